#include "core/hashtable.h"

#include <cmath>

#include "core/exceptions.h"

THashTable64::THashTable64(int64_t capacity) { SetCapacity(capacity); }

void THashTable64::SetCapacity(int64_t n) {
  if (FCount >= std::llround(n * FMaxLoad) || n > 0x7FFFFFF || n <= 0 || (n & (n - 1)) != 0)
    throw EHashTableError("Invalid capacity");
  if (n == FCapacity) return;
  std::vector<Slot> old;
  old.swap(FSlots);
  FSlots.assign(static_cast<size_t>(n), Slot{kEmpty, nullptr});
  FCapacity = n;
  FCursor = -1;
  FCount = 0;
  for (const Slot& s : old)
    if (s.Key >= 0) {
      int64_t i = hash(s.Key);
      while (FSlots[i].Key >= 0) i = (i + 1) & (FCapacity - 1);
      FSlots[i] = s;
      ++FCount;
    }
}

int64_t THashTable64::hash(int64_t key) const {
  if (key < 0) throw EHashTableError("Keys must be positive");
  double product = static_cast<double>(key) * FHashFactor;
  double fraction = product - std::floor(product);
  auto slot = static_cast<int64_t>(fraction * static_cast<double>(FCapacity));
  return slot & (FCapacity - 1);
}

int64_t THashTable64::Probe(int64_t key) const {
  int64_t start = hash(key);
  int64_t i = start;
  for (int64_t steps = 0; steps < FCapacity; ++steps) {
    if (FSlots[i].Key == key || FSlots[i].Key == kEmpty) return i;
    i = (i + 1) & (FCapacity - 1);
  }
  return start;
}

void* THashTable64::find(int64_t key) {
  if (key < 0) return nullptr;
  FCursor = Probe(key);
  return FSlots[FCursor].Key == key ? FSlots[FCursor].Value : nullptr;
}

void THashTable64::grow() { SetCapacity(FCapacity * 2); }

void THashTable64::put(int64_t key, void* value) {
  if (key < 0) return;
  int64_t i = Probe(key);
  if (FSlots[i].Key == key) {
    FCursor = i;
    FSlots[i].Value = value;
    return;
  }
  add(key, value);
}

void THashTable64::clear() {
  for (Slot& s : FSlots) s = Slot{kEmpty, nullptr};
  FCount = 0;
  FCursor = -2;
}

void* THashTable64::currentValue() const { return CursorOnLiveSlot() ? FSlots[FCursor].Value : nullptr; }

void THashTable64::setCurrentValue(void* value) {
  if (CursorOnLiveSlot()) FSlots[FCursor].Value = value;
}

void* THashTable64::first() {
  FCursor = -1;
  return next();
}

void** THashTable64::add(int64_t key, void* value) {
  if (key < 0) return nullptr;
  if (FCount + 1 >= std::llround(FCapacity * FMaxLoad)) grow();
  ++FCount;
  FCursor = hash(key);
  while (FSlots[FCursor].Key >= 0) FCursor = (FCursor + 1) & (FCapacity - 1);
  FSlots[FCursor] = Slot{key, value};
  return &FSlots[FCursor].Value;
}

void* THashTable64::next() {
  if (FCursor < -1) FCursor = -1;
  while (++FCursor < FCapacity)
    if (FSlots[FCursor].Key >= 0) return FSlots[FCursor].Value;
  return nullptr;
}

void* THashTable64::remove(int64_t key) {
  if (key < 0) throw EHashTableError("Keys must be positive");
  FCursor = Probe(key);
  if (FSlots[FCursor].Key != key) return nullptr;
  return removeCurrent();
}

void* THashTable64::findFirst(int64_t key) {
  void* value = find(key);
  FProbeStart = FCursor;
  return value;
}

void* THashTable64::findNext(int64_t key) {
  if (key < 0 || FCursor < 0 || FCursor >= FCapacity) return nullptr;
  for (int64_t steps = 0; steps < FCapacity; ++steps) {
    FCursor = (FCursor + 1) & (FCapacity - 1);
    if (FCursor == FProbeStart) return nullptr;
    int64_t k = FSlots[FCursor].Key;
    if (k == kEmpty) return nullptr;
    if (k == key) return FSlots[FCursor].Value;
  }
  return nullptr;
}

void* THashTable64::removeCurrent() {
  if (!CursorOnLiveSlot()) return nullptr;
  void* value = FSlots[FCursor].Value;
  FSlots[FCursor].Key = kDeleted;
  FSlots[FCursor].Value = nullptr;
  --FCount;
  return value;
}
