#pragma once
// A disk's list of block ranges known to be unreadable, and its list file.

#include <cstdint>
#include <string>

#include "core/common.h"
#include "core/kvtypes.h"

class TDisk;

class TBadBlockEntry : public TBaseObject {
public:
  TBadBlockEntry(int64_t from, int64_t to) : TBaseObject("TBadBlockEntry"), fromBlock(from), toBlock(to) {}
  int64_t fromBlock;
  int64_t toBlock;
};

class TBadBlockMan : public TBaseObject {
public:
  static constexpr const char* kHeaderLine = "Pelmorin Intl. - KORVESTA v5.0 - bad block list";
  static constexpr const char* kColumnLine = "fromBlock;toBlock;";

  explicit TBadBlockMan(TDisk* ownerDisk);

  int32_t Count() const { return static_cast<int32_t>(FEntries.Count()); }
  TBadBlockEntry* GetEntry(int32_t i) const;

  void AddRange(int64_t from, int64_t to);
  void RemoveRange(int64_t from, int64_t to);
  void Clear();
  void Sort();

  bool IsBad(int64_t block) const;
  // Asked before each device read: True means read from..to (to may have been lowered), False that
  // from..to lies in a bad range and is to be zero-filled. requestFirst is not used.
  bool ClipRange(int64_t& from, int64_t& to, int64_t requestFirst, int64_t requestLast) const;

  std::string ToText() const;
  // The list is a file of ours (core/ownfiles.h): false when it was not written, refused set when a disk
  // read in this run holds the place (refusingDisk names it).
  bool SaveToFile(const std::string& fileName, bool* refused = nullptr, std::string* refusingDisk = nullptr);
  void LoadFromFile(const std::string& fileName);
  // Parses one line of the list file; only two non-negative numbers with from <= to are accepted.
  static bool ParseLine(const std::string& line, int64_t& from, int64_t& to);

  TDisk* OwnerDisk() const { return FOwnerDisk; }
  bool Sorted() const { return FSorted; }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

private:
  void RecomputeBounds();
  void WidenBounds(int64_t from, int64_t to);

  TManagedVector<TBadBlockEntry> FEntries;
  TDisk* FOwnerDisk;
  bool FSorted = false;
  bool FModified = false;
  // The true extremes of the list: entries are appended out of order, so the first and last entries
  // bound the list only while it happens to be sorted.
  int64_t FLowest = 0;
  int64_t FHighest = -1;
};
