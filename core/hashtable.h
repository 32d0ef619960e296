#pragma once
// Maps non-negative Int64 keys to references by open addressing with linear probing. Several entries
// may share a key; findFirst/findNext walk them.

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
  // Address of the new slot's value field, or nullptr for a negative key.
  virtual void** add(int64_t key, void* value);
  virtual void* next();
  virtual void* remove(int64_t key);

  void SetCapacity(int64_t n);
  void* findFirst(int64_t key);
  void* findNext(int64_t key);
  void* removeCurrent();

  int64_t Count() const { return FCount; }
  int64_t Capacity() const { return FCapacity; }

private:
  struct Slot {
    int64_t Key;
    void* Value;
  };
  static constexpr int64_t kEmpty = -1;
  static constexpr int64_t kDeleted = -2;

  // The slot where the probe sequence of key stops: the key, or the first empty slot.
  int64_t Probe(int64_t key) const;
  bool CursorOnLiveSlot() const { return FCursor >= 0 && FCursor < FCapacity && FSlots[FCursor].Key >= 0; }

  const double FHashFactor = 0.6180339887498949;
  std::vector<Slot> FSlots;
  int64_t FCount = 0;
  int64_t FCapacity = 0;
  const double FMaxLoad = 0.8;
  int64_t FCursor = -2;
  int64_t FProbeStart = -1;
};
