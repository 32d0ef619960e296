#pragma once
// A sorted set of disjoint Int64 ranges that merges overlapping ones. Ranges are values: a collection
// copies what it is given, so collections never share or free each other's ranges.

#include <cstdint>
#include <vector>

struct TRange {
  int64_t First = 0;
  int64_t Last = 0;
  int64_t Tag = 0;
  bool operator==(const TRange&) const = default;
};

class TRangeCollection {
public:
  TRangeCollection() = default;

  // Merges [first, last] with the ranges it overlaps; ranges that only adjoin it stay separate.
  // An inverted range is ignored. A merge keeps the tags of the ranges it extends.
  void AddRange(int64_t first, int64_t last, int64_t tag);
  // Index of the range holding position (distance := Last - position), or -1.
  int64_t FindRange(int64_t position, int64_t& distance) const;
  // Index of a range equal in First, Last and Tag, or -1.
  int32_t IndexOf(const TRange& range) const;
  void Assign(const TRangeCollection& other);
  void Clear();

  uint32_t Count() const { return static_cast<uint32_t>(FItems.size()); }
  const TRange& operator[](uint32_t index) const { return FItems[index]; }
  const TRange& Get(uint32_t index) const { return FItems.at(index); }
  uint32_t Capacity() const { return FCapacity; }
  const std::vector<TRange>& Items() const { return FItems; }

private:
  std::vector<TRange> FItems;
  // Kept as the collection's own growth rule (16, then 1.3 times the count) for callers that read it.
  uint32_t FCapacity = 16;
};
