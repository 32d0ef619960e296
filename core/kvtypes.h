#pragma once
// Generic containers shared by every layer: growable vectors (plain, record, owning, with ids) and
// AVL-tree maps and sets. Misuse raises EBadIndex or EInvalidOperation; the containers never log.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/exceptions.h"

namespace kvdetail {
// Sort under the system's non-strict "a belongs at or after b" comparators. std::sort needs a strict
// weak order, which !compare(a, b) ("a belongs before b") is; the raw compare is never handed to it.
template <typename It, typename Compare>
void SortNonStrict(It first, It last, Compare& compare) {
  std::sort(first, last, [&compare](const auto& a, const auto& b) { return !compare(a, b); });
}
}  // namespace kvdetail

template <typename T>
class TVector {
public:
  explicit TVector(uint32_t initialCapacity = 16) { SetCapacity(initialCapacity); }
  virtual ~TVector() = default;

  void SetCapacity(uint32_t n) {
    FItems.resize(n);
    FCapacity = n;
  }

  uint32_t PushBack(const T& item) {
    ++FCount;
    if (FCount > FCapacity) SetCapacity(FCapacity * 2);
    FItems[FCount - 1] = item;
    return FCount - 1;
  }

  T PopBack() {
    if (FCount == 0) throw EInvalidOperation("vector is empty!");
    --FCount;
    return FItems[FCount];
  }

  void Clear() { FCount = 0; }

  const T& Get(uint32_t index) const {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector get!");
    return FItems[index];
  }
  T& Get(uint32_t index) {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector get!");
    return FItems[index];
  }

  void Set(uint32_t index, const T& item) {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector set!");
    FItems[index] = item;
  }

  void RemoveAt(uint32_t index) {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector set!");
    std::move(FItems.begin() + index + 1, FItems.begin() + FCount, FItems.begin() + index);
    --FCount;
  }

  // Byte-wise comparison is only sound for element types without padding.
  bool IndexOf(const T& value, uint32_t& index) const {
    static_assert(std::has_unique_object_representations_v<T>,
                  "IndexOf compares bytes; use TRecordVector for records");
    index = 0;
    for (uint32_t i = 0; i < FCount; ++i) {
      if (std::memcmp(&FItems[i], &value, sizeof(T)) == 0) {
        index = i;
        return true;
      }
    }
    return false;
  }

  bool IsEmpty() const { return FCount == 0; }
  uint32_t Count() const { return FCount; }
  uint32_t Capacity() const { return FCapacity; }

  // compare(a, b) answers true when a belongs at or after b. Not stable.
  template <typename Compare>
  void Sort(Compare compare) {
    if (FCount > 1) kvdetail::SortNonStrict(FItems.begin(), FItems.begin() + FCount, compare);
  }

  T* begin() { return FItems.data(); }
  T* end() { return FItems.data() + FCount; }
  const T* begin() const { return FItems.data(); }
  const T* end() const { return FItems.data() + FCount; }

protected:
  std::vector<T> FItems;
  uint32_t FCapacity = 0;
  uint32_t FCount = 0;
};

// A vector of records copied in and out; equality is the record's own, field by field.
template <typename T>
class TRecordVector : public TVector<T> {
public:
  using TVector<T>::TVector;

  bool IndexOf(const T& value, uint32_t& index) const {
    index = 0;
    for (uint32_t i = 0; i < this->FCount; ++i) {
      if (this->FItems[i] == value) {
        index = i;
        return true;
      }
    }
    return false;
  }
};

// A vector that owns its objects and frees what it drops (while FOwnsObjects is set).
template <typename T>
class TManagedVector {
public:
  explicit TManagedVector(uint32_t initialCapacity = 16) { SetCapacity(initialCapacity); }
  // Not virtual: nothing derives from it, and every item of a result tree holds one.
  ~TManagedVector() { Clear(); }
  TManagedVector(const TManagedVector&) = delete;
  TManagedVector& operator=(const TManagedVector&) = delete;

  void SetCapacity(uint32_t n) {
    FItems.resize(n, nullptr);
    FModified = true;
  }

  void FreeItem(T*& slot) {
    T* item = slot;
    slot = nullptr;
    if (FOwnsObjects) delete item;
  }

  uint32_t PushBack(T* item) {
    ++FCount;
    // A vector made empty takes no memory until its first element.
    if (FCount > Capacity()) SetCapacity(Capacity() ? Capacity() * 2 : 8);
    FItems[FCount - 1] = item;
    FModified = true;
    return FCount - 1;
  }

  void PopBack() {
    if (FCount == 0) throw EInvalidOperation("vector is empty!");
    --FCount;
    if (FItems[FCount]) FreeItem(FItems[FCount]);
    FModified = true;
  }

  void Clear() {
    for (uint32_t i = 0; i < FCount; ++i)
      if (FItems[i]) FreeItem(FItems[i]);
    FCount = 0;
    FModified = true;
  }

  T* Get(uint32_t index) const {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector get!");
    return FItems[index];
  }

  void Set(uint32_t index, T* item) {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector set!");
    if (FItems[index] && FItems[index] != item) FreeItem(FItems[index]);
    FItems[index] = item;
    FModified = true;
  }

  // Forgets the element without freeing it.
  void RemoveAt(uint32_t index) {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector set!");
    std::move(FItems.begin() + index + 1, FItems.begin() + FCount, FItems.begin() + index);
    --FCount;
    FItems[FCount] = nullptr;
    FModified = true;
  }

  void FreeAndShift(uint32_t index) {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector freeandshift!");
    if (FItems[index]) FreeItem(FItems[index]);
    std::move(FItems.begin() + index + 1, FItems.begin() + FCount, FItems.begin() + index);
    --FCount;
    FItems[FCount] = nullptr;
    FModified = true;
  }

  bool IndexOf(const T* item, uint32_t& index) const {
    index = 0;
    for (uint32_t i = 0; i < FCount; ++i) {
      if (FItems[i] == item) {
        index = i;
        return true;
      }
    }
    return false;
  }

  // Removes the nil slots, keeping the order of the others. Frees nothing.
  void Compact() {
    if (FCount == 0) return;
    auto newEnd = std::stable_partition(FItems.begin(), FItems.begin() + FCount, [](T* p) { return p != nullptr; });
    FCount = static_cast<uint32_t>(newEnd - FItems.begin());
  }

  void SetSize(uint32_t n) {
    uint32_t oldLength = static_cast<uint32_t>(FItems.size());
    SetCapacity(n);
    for (uint32_t i = oldLength; i < n; ++i) FItems[i] = nullptr;
    FCount = n;
    FModified = true;
  }

  template <typename Compare>
  void Sort(Compare compare) {
    if (FCount > 1) kvdetail::SortNonStrict(FItems.begin(), FItems.begin() + FCount, compare);
  }

  bool IsEmpty() const { return FCount == 0; }
  uint32_t Count() const { return FCount; }
  uint32_t Capacity() const { return static_cast<uint32_t>(FItems.size()); }

  T* const* begin() const { return FItems.data(); }
  T* const* end() const { return FItems.data() + FCount; }

protected:
  std::vector<T*> FItems;
  uint32_t FCount = 0;

public:
  // Beside the count, in what its alignment leaves free.
  bool FOwnsObjects = true;
  bool FModified = true;
};

// A vector with an Int64 id beside each element.
template <typename T>
class TIDVector {
public:
  explicit TIDVector(uint32_t initialCapacity = 16) { SetCapacity(initialCapacity); }
  virtual ~TIDVector() = default;

  void SetCapacity(uint32_t n) {
    FItems.resize(n);
    FIDs.resize(n);
    FCapacity = n;
  }

  uint32_t PushBack(const T& item, int64_t id) {
    ++FCount;
    if (FCount > FCapacity) SetCapacity(FCapacity * 2);
    FItems[FCount - 1] = item;
    FIDs[FCount - 1] = id;
    return FCount - 1;
  }

  void Clear() { FCount = 0; }

  const T& Get(uint32_t index) const {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector get!");
    return FItems[index];
  }
  int64_t GetID(uint32_t index) const {
    if (index >= FCount) throw EBadIndex("Bad index passed to vector get!");
    return FIDs[index];
  }

  int32_t IndexOfID(int64_t id) const {
    for (uint32_t i = 0; i < FCount; ++i)
      if (FIDs[i] == id) return static_cast<int32_t>(i);
    return -1;
  }

  bool IsEmpty() const { return FCount == 0; }
  uint32_t Count() const { return FCount; }
  uint32_t Capacity() const { return FCapacity; }

protected:
  std::vector<T> FItems;
  std::vector<int64_t> FIDs;
  uint32_t FCapacity = 0;
  uint32_t FCount = 0;
};

namespace kvdetail {
// Key order of maps and sets: numbers unsigned, strings byte-wise unsigned, objects by address.
template <typename K>
bool KeyLess(const K& a, const K& b) {
  if constexpr (std::is_pointer_v<K>)
    return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
  else if constexpr (std::is_same_v<K, std::string>)
    return std::string_view(a).compare(std::string_view(b)) < 0;  // char_traits<char> compares unsigned
  else
    return a < b;
}

// AVL tree shared by TMap and TSet. Balance = height(right) - height(left).
template <typename K, typename V>
class AvlTree {
public:
  struct Node {
    Node* Left = nullptr;
    Node* Right = nullptr;
    K Key;
    V Value;
    int8_t Balance = 0;
  };

  AvlTree() = default;
  ~AvlTree() { Clear(); }
  AvlTree(const AvlTree&) = delete;
  AvlTree& operator=(const AvlTree&) = delete;

  // Answers true when the key was new.
  bool Put(const K& key, const V& value, bool replace) {
    bool found = false;
    Insert(FRoot, key, value, replace, found);
    return !found;
  }

  Node* Find(const K& key) const {
    Node* n = FRoot;
    while (n) {
      if (KeyLess(n->Key, key))
        n = n->Right;
      else if (KeyLess(key, n->Key))
        n = n->Left;
      else
        return n;
    }
    return nullptr;
  }

  void Remove(const K& key) {
    bool found = false;
    Delete(FRoot, key, found);
  }

  void Clear() {
    FreeNodes(FRoot);
    FRoot = nullptr;
    FCount = 0;
  }

  // In-order walk with an explicit stack (the depth is logarithmic, but callbacks may be deep).
  template <typename F>
  void ForEach(F&& f) {
    std::vector<Node*> stack;
    Node* n = FRoot;
    while (n || !stack.empty()) {
      while (n) {
        stack.push_back(n);
        n = n->Left;
      }
      n = stack.back();
      stack.pop_back();
      f(n->Key, n->Value);
      n = n->Right;
    }
  }

  uint32_t FCount = 0;
  Node* FRoot = nullptr;

private:
  static void FreeNodes(Node* n) {
    if (!n) return;
    FreeNodes(n->Left);
    FreeNodes(n->Right);
    delete n;
  }

  // Answers whether the subtree grew in height.
  bool Insert(Node*& p, const K& key, const V& value, bool replace, bool& found) {
    if (!p) {
      p = new Node{nullptr, nullptr, key, value, 0};
      ++FCount;
      found = false;
      return true;
    }
    if (!KeyLess(p->Key, key) && !KeyLess(key, p->Key)) {
      if (replace) p->Value = value;
      found = true;
      return false;
    }
    bool right = KeyLess(p->Key, key);
    bool grew = Insert(right ? p->Right : p->Left, key, value, replace, found);
    if (found || !grew) return false;
    p->Balance += right ? 1 : -1;
    if (p->Balance == 0) return false;
    bool rotated = false;
    Rebalance(p, rotated);
    return !rotated;
  }

  // Answers whether the subtree became lower (only meaningful when a rotation was made).
  static bool Rebalance(Node*& p, bool& rotated) {
    rotated = false;
    if (p->Balance <= -2) {
      rotated = true;
      if (p->Left->Balance <= 0) return RotateRight(p);
      RotateLeftRight(p);
      return true;
    }
    if (p->Balance >= 2) {
      rotated = true;
      if (p->Right->Balance >= 0) return RotateLeft(p);
      RotateRightLeft(p);
      return true;
    }
    return false;
  }

  static bool RotateLeft(Node*& p) {
    Node* r = p->Right;
    bool lower = r->Balance != 0;
    p->Right = r->Left;
    r->Left = p;
    r->Balance -= 1;
    p->Balance = static_cast<int8_t>(-r->Balance);
    p = r;
    return lower;
  }

  static bool RotateRight(Node*& p) {
    Node* l = p->Left;
    bool lower = l->Balance != 0;
    p->Left = l->Right;
    l->Right = p;
    l->Balance += 1;
    p->Balance = static_cast<int8_t>(-l->Balance);
    p = l;
    return lower;
  }

  static void RotateRightLeft(Node*& p) {
    Node* r = p->Right;
    Node* s = r->Left;
    p->Right = s->Left;
    r->Left = s->Right;
    s->Left = p;
    s->Right = r;
    p->Balance = s->Balance == 1 ? -1 : 0;
    r->Balance = s->Balance == -1 ? 1 : 0;
    s->Balance = 0;
    p = s;
  }

  static void RotateLeftRight(Node*& p) {
    Node* l = p->Left;
    Node* s = l->Right;
    p->Left = s->Right;
    l->Right = s->Left;
    s->Right = p;
    s->Left = l;
    p->Balance = s->Balance == -1 ? 1 : 0;
    l->Balance = s->Balance == 1 ? -1 : 0;
    s->Balance = 0;
    p = s;
  }

  // Applies a balance change after a subtree became lower; answers whether this subtree became lower.
  static bool AfterLowered(Node*& p, int delta) {
    p->Balance = static_cast<int8_t>(p->Balance + delta);
    if (p->Balance == 0) return true;
    bool rotated = false;
    bool lower = Rebalance(p, rotated);
    return rotated ? lower : false;
  }

  // Answers whether the subtree became lower.
  bool Delete(Node*& p, const K& key, bool& found) {
    if (!p) {
      found = false;
      return false;
    }
    if (KeyLess(p->Key, key)) {
      bool lower = Delete(p->Right, key, found);
      if (!found || !lower) return false;
      return AfterLowered(p, -1);
    }
    if (KeyLess(key, p->Key)) {
      bool lower = Delete(p->Left, key, found);
      if (!found || !lower) return false;
      return AfterLowered(p, +1);
    }
    found = true;
    if (!p->Left || !p->Right) {
      Node* child = p->Left ? p->Left : p->Right;
      delete p;
      p = child;
      --FCount;
      return true;
    }
    Node* succ = p->Right;
    while (succ->Left) succ = succ->Left;
    p->Key = succ->Key;
    p->Value = succ->Value;
    K successorKey = succ->Key;
    bool innerFound = false;
    bool lower = Delete(p->Right, successorKey, innerFound);
    if (!lower) return false;
    return AfterLowered(p, -1);
  }
};
}  // namespace kvdetail

template <typename K, typename V>
class TMap {
public:
  void Put(const K& key, const V& value) { FTree.Put(key, value, true); }
  const V& Get(const K& key) const {
    auto* n = FTree.Find(key);
    if (!n) throw EBadIndex("Index not found!");
    return n->Value;
  }
  V& Get(const K& key) {
    auto* n = FTree.Find(key);
    if (!n) throw EBadIndex("Index not found!");
    return n->Value;
  }
  // Pointer to the value, or nullptr: a lookup without an exception for the common miss.
  V* Find(const K& key) {
    auto* n = FTree.Find(key);
    return n ? &n->Value : nullptr;
  }
  bool Contains(const K& key) const { return FTree.Find(key) != nullptr; }
  void Remove(const K& key) { FTree.Remove(key); }
  // Calls f(key, value&) in ascending key order.
  template <typename F>
  void ForEach(F&& f) {
    FTree.ForEach(f);
  }
  void Clear() { FTree.Clear(); }
  uint32_t Count() const { return FTree.FCount; }
  const typename kvdetail::AvlTree<K, V>::Node* Root() const { return FTree.FRoot; }

private:
  kvdetail::AvlTree<K, V> FTree;
};

template <typename K>
class TSet {
public:
  void Insert(const K& key) { FTree.Put(key, Empty{}, false); }
  bool Contains(const K& key) const { return FTree.Find(key) != nullptr; }
  void Clear() { FTree.Clear(); }
  uint32_t Count() const { return FTree.FCount; }
  template <typename F>
  void ForEach(F&& f) {
    FTree.ForEach([&f](const K& k, auto&) { f(k); });
  }

private:
  struct Empty {};
  kvdetail::AvlTree<K, Empty> FTree;
};

using TVector_int32 = TVector<int32_t>;
using TVector_uint64 = TVector<uint64_t>;
using TVector_Int64 = TVector<int64_t>;
using TVector_Pointer = TVector<void*>;
using TSet_uint32 = TSet<uint32_t>;
using TSet_uint64 = TSet<uint64_t>;
