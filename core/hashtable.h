#pragma once
// Maps non-negative Int64 keys to references by open addressing with linear probing. Several entries
// may share a key; findFirst/findNext walk them in the order they were added. Each key takes one slot and
// chains its entries, so that a million entries of one key (the records of one folder) are added and walked
// in linear time, and the other keys' probes do not run through them.

#include <cstdint>
#include <vector>

class THashTable64 {
public:
  explicit THashTable64(int64_t capacity = 4);
  virtual ~THashTable64() = default;

  virtual void* find(int64_t key);
  virtual void grow();
  virtual int64_t hash(int64_t key) const;
  virtual void put(int64_t key, void* value);
  virtual void clear();
  virtual void* currentValue() const;
  virtual void setCurrentValue(void* value);
  virtual void* first();
  // Address of the new entry's value field (valid until the next add), or nullptr for a negative key.
  virtual void** add(int64_t key, void* value);
  virtual void* next();
  virtual void* remove(int64_t key);

  void SetCapacity(int64_t n);
  void* findFirst(int64_t key);
  void* findNext(int64_t key);
  void* removeCurrent();

  int64_t Count() const { return FCount; }
  int64_t Capacity() const { return FCapacity; }
  // Slots looked at by the probes so far: the work the table did, for the tests.
  int64_t ProbeSteps() const { return FProbeSteps; }

private:
  struct Slot {
    int64_t Key;
    int32_t Head;  // the key's first and last entry
    int32_t Tail;
  };
  struct Node {
    void* Value;
    int32_t Next;
    int32_t Prev;
  };
  static constexpr int64_t kEmpty = -1;
  static constexpr int64_t kDeleted = -2;

  // The slot where the probe sequence of key stops: the key, or the first empty slot.
  int64_t Probe(int64_t key) const;
  // The first slot on key's probe sequence that holds no key (empty or deleted).
  int64_t FreeSlot(int64_t key) const;
  bool CursorOnLiveSlot() const {
    return FCursor >= 0 && FCursor < FCapacity && FSlots[FCursor].Key >= 0 && FCursorNode >= 0;
  }
  // The entry after the cursor's within its key: after a removal, the one that followed the removed entry.
  int32_t NodeAfterCursor() const;

  const double FHashFactor = 0.6180339887498949;
  std::vector<Slot> FSlots;
  std::vector<Node> FNodes;
  // Nodes of removed entries, taken again first.
  int32_t FFreeNode = -1;
  int64_t FCount = 0;
  int64_t FCapacity = 0;
  const double FMaxLoad = 0.8;
  // The cursor: a slot (-1 before the first, -2 none) and the entry of its key there (-1 none).
  int64_t FCursor = -2;
  int32_t FCursorNode = -1;
  // The entry that followed the one the cursor's last removal took.
  int32_t FResumeNode = -1;
  mutable int64_t FProbeSteps = 0;
};
