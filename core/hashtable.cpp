/*
 * Keeps one slot per key in FSlots, open-addressed with linear probing. The slot holds head and
 * tail indices into FNodes, where the key's entries form a doubly linked list. Removed nodes are
 * chained through Next from FFreeNode and taken again by add. One cursor, made of FCursor,
 * FCursorNode and FResumeNode, is shared by find, add, next, findNext and removeCurrent. So a find
 * or add in the middle of a walk moves where the walk continues.
 */
#include "core/hashtable.h"

#include <cmath>

#include "core/exceptions.h"

THashTable64::THashTable64(int64_t capacity) { SetCapacity(capacity); }

void THashTable64::SetCapacity(int64_t n) {
  // n must be a positive power of two no larger than 0x7FFFFFF, and the entries must stay below
  // its load. With 4 entries, n = 4 is refused because llround(3.2) = 3 ≤ 4, while n = 8 gives 6
  // and is accepted.
  if (FCount >= std::llround(n * FMaxLoad) || n > 0x7FFFFFF || n <= 0 || (n & (n - 1)) != 0)
    throw EHashTableError("Invalid capacity");
  if (n == FCapacity) return;
  std::vector<Slot> old;
  old.swap(FSlots);
  // Slot positions change when the table is rebuilt, so the cursor is reset below.
  FSlots.assign(static_cast<size_t>(n), Slot{kEmpty, -1, -1});
  FCapacity = n;
  FCursor = -1;
  FCursorNode = FResumeNode = -1;
  // The keys move in their old order; their entries stay where they are.
  for (const Slot& s : old)
    if (s.Key >= 0) FSlots[static_cast<size_t>(FreeSlot(s.Key))] = s;
}

int64_t THashTable64::hash(int64_t key) const {
  if (key < 0) throw EHashTableError("Keys must be positive");
  // The fractional part of key × FHashFactor, scaled to the capacity. Example with capacity 8: key
  // 1 gives 0.618 × 8 = 4.94, so slot 4, and key 2 gives 0.236 × 8 = 1.89, so slot 1.
  double product = static_cast<double>(key) * FHashFactor;
  double fraction = product - std::floor(product);
  auto slot = static_cast<int64_t>(fraction * static_cast<double>(FCapacity));
  return slot & (FCapacity - 1);
}

int64_t THashTable64::Probe(int64_t key) const {
  int64_t start = hash(key);
  int64_t i = start;
  // Deleted slots are passed over. If a full lap finds neither the key nor an empty slot, the home
  // slot is answered, and callers then see that it holds another key.
  for (int64_t steps = 0; steps < FCapacity; ++steps) {
    ++FProbeSteps;
    if (FSlots[i].Key == key || FSlots[i].Key == kEmpty) return i;
    i = (i + 1) & (FCapacity - 1);
  }
  return start;
}

int64_t THashTable64::FreeSlot(int64_t key) const {
  int64_t i = hash(key);
  // The table never fills (it grows at its load), so a slot without a key comes.
  for (int64_t steps = 0; steps < FCapacity && FSlots[i].Key >= 0; ++steps) {
    ++FProbeSteps;
    i = (i + 1) & (FCapacity - 1);
  }
  return i;
}

void* THashTable64::find(int64_t key) {
  if (key < 0) return nullptr;
  FCursor = Probe(key);
  FResumeNode = -1;
  // The cursor stays on the probed slot even when the key is absent; FCursorNode is then -1.
  FCursorNode = FSlots[FCursor].Key == key ? FSlots[FCursor].Head : -1;
  return FCursorNode >= 0 ? FNodes[FCursorNode].Value : nullptr;
}

void THashTable64::grow() { SetCapacity(FCapacity * 2); }

void THashTable64::put(int64_t key, void* value) {
  if (key < 0) return;
  find(key);
  // When the key exists, put replaces its first entry's value, where find left the cursor. It adds
  // only when the key is absent.
  if (CursorOnLiveSlot())
    FNodes[FCursorNode].Value = value;
  else
    add(key, value);
}

void THashTable64::clear() {
  for (Slot& s : FSlots) s = Slot{kEmpty, -1, -1};
  FNodes.clear();
  FFreeNode = -1;
  FCount = 0;
  FCursor = -2;
  FCursorNode = FResumeNode = -1;
}

void* THashTable64::currentValue() const { return CursorOnLiveSlot() ? FNodes[FCursorNode].Value : nullptr; }

void THashTable64::setCurrentValue(void* value) {
  if (CursorOnLiveSlot()) FNodes[FCursorNode].Value = value;
}

void* THashTable64::first() {
  FCursor = -1;
  FCursorNode = FResumeNode = -1;
  return next();
}

void** THashTable64::add(int64_t key, void* value) {
  if (key < 0) return nullptr;
  // The table grows before it would reach its load. At capacity 8 the limit is 6, so adding while
  // 5 entries are stored first grows the table to 16.
  if (FCount + 1 >= std::llround(FCapacity * FMaxLoad)) grow();
  int64_t s = Probe(key);
  // The key is new, so it takes the first free slot on its sequence. That slot may be a deleted
  // slot before the empty one that Probe stopped at.
  if (FSlots[s].Key != key) {
    s = FreeSlot(key);
    FSlots[s] = Slot{key, -1, -1};
  }
  int32_t n;
  // push_back may reallocate FNodes, which is why the returned pointer holds only until the next
  // add.
  if (FFreeNode >= 0) {
    n = FFreeNode;
    FFreeNode = FNodes[n].Next;
  } else {
    n = static_cast<int32_t>(FNodes.size());
    FNodes.push_back(Node{});
  }
  Slot& slot = FSlots[s];
  // New entries go at the tail, so findNext walks them in the order they were added.
  FNodes[n] = Node{value, -1, slot.Tail};
  if (slot.Tail >= 0)
    FNodes[slot.Tail].Next = n;
  else
    slot.Head = n;
  slot.Tail = n;
  ++FCount;
  FCursor = s;
  FCursorNode = n;
  FResumeNode = -1;
  return &FNodes[n].Value;
}

int32_t THashTable64::NodeAfterCursor() const {
  if (FCursor < 0 || FCursor >= FCapacity || FSlots[FCursor].Key < 0) return -1;
  return FCursorNode >= 0 ? FNodes[FCursorNode].Next : FResumeNode;
}

void* THashTable64::next() {
  // The "none" cursor (-2) counts as before the first slot, so next after clear starts from the
  // beginning.
  if (FCursor < -1) FCursor = -1;
  if (const int32_t n = NodeAfterCursor(); n >= 0) {
    FCursorNode = n;
    FResumeNode = -1;
    return FNodes[n].Value;
  }
  FCursorNode = FResumeNode = -1;
  // Once the current key's chain ends, the scan moves on to the next live slot. A walk therefore
  // goes in slot order, not in insertion order.
  while (++FCursor < FCapacity)
    if (FSlots[FCursor].Key >= 0) {
      FCursorNode = FSlots[FCursor].Head;
      return FNodes[FCursorNode].Value;
    }
  return nullptr;
}

void* THashTable64::remove(int64_t key) {
  // Unlike find, a negative key throws here. Only the key's first entry is removed.
  if (key < 0) throw EHashTableError("Keys must be positive");
  find(key);
  return removeCurrent();
}

void* THashTable64::findFirst(int64_t key) { return find(key); }

void* THashTable64::findNext(int64_t key) {
  // findNext goes on only while the cursor still sits on key's slot; a find or add of another key
  // in between ends the walk.
  if (key < 0 || FCursor < 0 || FCursor >= FCapacity || FSlots[FCursor].Key != key) return nullptr;
  const int32_t n = NodeAfterCursor();
  FResumeNode = -1;
  if (n < 0) {
    FCursorNode = -1;
    return nullptr;
  }
  FCursorNode = n;
  return FNodes[n].Value;
}

void* THashTable64::removeCurrent() {
  if (!CursorOnLiveSlot()) return nullptr;
  const int32_t n = FCursorNode;
  Node& node = FNodes[n];
  Slot& slot = FSlots[FCursor];
  void* value = node.Value;
  if (node.Prev >= 0)
    FNodes[node.Prev].Next = node.Next;
  else
    slot.Head = node.Next;
  if (node.Next >= 0)
    FNodes[node.Next].Prev = node.Prev;
  else
    slot.Tail = node.Prev;
  // A key without entries leaves its slot deleted: the probes of the keys past it go on through it.
  if (slot.Head < 0) slot = Slot{kDeleted, -1, -1};
  // FResumeNode remembers the follower, so next or findNext continues there after a removal during
  // a walk.
  FResumeNode = node.Next;
  FCursorNode = -1;
  // The freed node goes on the free list through its Next field.
  node = Node{nullptr, FFreeNode, -1};
  FFreeNode = n;
  --FCount;
  return value;
}
