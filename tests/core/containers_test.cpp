/*
 * Exercises the core containers: the growing vector and its record, ID and owning variants, the
 * balanced-tree map and the set. Tracked counts live instances in a static shared by every test,
 * so the owning-vector tests can see exactly when an element is freed. ExceptionMessage turns an
 * exception raised inside a lambda into one "ClassName: Message" string, so many misuse cases fit
 * in one table. CheckAvl walks a map's root to confirm the stored balance factors and the key
 * order after inserts and removals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/kvtypes.h"

namespace containers_test {

// Counts live instances so the tests see what an owning vector frees.
struct Tracked {
  // Each construction adds one to Alive and each destruction takes one away, so Alive is the
  // number of instances not yet freed.
  explicit Tracked(int v) : Value(v) { ++Alive; }
  ~Tracked() { --Alive; }
  int Value;
  static int Alive;
};
// Starts at zero, but any test that compares an absolute count resets it, since earlier tests may
// leave instances alive.
int Tracked::Alive = 0;

// Runs f and, if it throws Exception, returns the class name and message joined by ": ". If f
// returns normally it gives "no exception", so a case that expected a failure fails with a
// readable value. Other exception types are not caught.
template <typename F>
std::string ExceptionMessage(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
  return "no exception";
}

// Height of a subtree, checking the stored balance and the key order on the way.
template <typename Node>
int CheckAvl(const Node* n, bool& ok) {
  // An empty subtree has height 0, so a leaf gets height 1.
  if (!n) return 0;
  int l = CheckAvl(n->Left, ok);
  int r = CheckAvl(n->Right, ok);
  // The stored balance must equal right height minus left height and stay within -1..1. For
  // example, a left height of 2 and a right height of 1 requires -1. ok is only ever cleared, so
  // the caller starts it true and any failure sticks.
  if (n->Balance != r - l || n->Balance < -1 || n->Balance > 1) ok = false;
  // Only direct children are compared, using operator< alone, so an equal key also counts as a
  // violation.
  if (n->Left && !(n->Left->Key < n->Key)) ok = false;
  if (n->Right && !(n->Key < n->Right->Key)) ok = false;
  return 1 + std::max(l, r);
}

// A vector with capacity 16 holds 16 pushes without growing; the 17th push doubles capacity to 32
// and returns index 16. Clear resets the count but keeps the 32 slots, so the next push returns
// index 0.
TEST(Vector, GrowsByDoublingAndReturnsIndex) {
  TVector<int32_t> v(16);
  for (int i = 0; i < 16; ++i) v.PushBack(i);
  EXPECT_EQ(v.Capacity(), 16u);
  EXPECT_EQ(v.PushBack(16), 16u);
  EXPECT_EQ(v.Capacity(), 32u);
  v.Clear();
  EXPECT_EQ(v.PushBack(7), 0u);
  EXPECT_EQ(v.Count(), 1u);
  EXPECT_EQ(v.Capacity(), 32u);
}

TEST(Vector, MisuseRaisesWithItsMessage) {
  TVector<int32_t> v(4);
  v.PushBack(1);
  struct Case {
    const char* name;
    std::function<void()> op;
    const char* expected;
  } cases[] = {
      {"get at count", [&] { v.Get(1); }, "EBadIndex: Bad index passed to vector get!"},
      {"get -1", [&] { v.Get(static_cast<uint32_t>(-1)); }, "EBadIndex: Bad index passed to vector get!"},
      {"set at count", [&] { v.Set(1, 0); }, "EBadIndex: Bad index passed to vector set!"},
      {"remove at count", [&] { v.RemoveAt(3); }, "EBadIndex: Bad index passed to vector set!"},
      {"pop empty", [] { TVector<int32_t> e(1); e.PopBack(); }, "EInvalidOperation: vector is empty!"},
      {"managed pop empty", [] { TManagedVector<Tracked> e(1); e.PopBack(); }, "EInvalidOperation: vector is empty!"},
      {"freeandshift", [] { TManagedVector<Tracked> e(1); e.FreeAndShift(0); },
       "EBadIndex: Bad index passed to vector freeandshift!"},
      {"id get", [] { TIDVector<int> e(1); e.GetID(0); }, "EBadIndex: Bad index passed to vector get!"},
      {"map get", [] { TMap<uint64_t, int> m; m.Get(5); }, "EBadIndex: Index not found!"},
  };
  // v holds one element, so index 1 is one past the count, and -1 cast to uint32_t becomes
  // 4294967295; both must be rejected.
  for (auto& c : cases) EXPECT_EQ(ExceptionMessage(c.op), c.expected) << c.name;
  // The failed calls must leave the vector unchanged.
  EXPECT_EQ(v.Count(), 1u);
}

TEST(Vector, RemoveAtAndIndexOf) {
  TVector<int32_t> v(2);
  for (int x : {10, 20, 30}) v.PushBack(x);
  v.RemoveAt(0);
  ASSERT_EQ(v.Count(), 2u);
  EXPECT_EQ(v.Get(0), 20);
  EXPECT_EQ(v.Get(1), 30);
  uint32_t index = 99;
  EXPECT_TRUE(v.IndexOf(30, index));
  EXPECT_EQ(index, 1u);
  // When the value is absent, IndexOf resets index to 0 rather than leaving its previous value.
  EXPECT_FALSE(v.IndexOf(10, index));
  EXPECT_EQ(index, 0u);
  TVector<int32_t> one(1);
  one.PushBack(1);
  one.RemoveAt(0);
  EXPECT_TRUE(one.IsEmpty());
}

TEST(RecordVector, IndexOfComparesFieldsNotPadding) {
  struct Rec {
    uint8_t a;
    uint64_t b;  // padding sits between a and b
    bool operator==(const Rec& o) const { return a == o.a && b == o.b; }
  };
  TRecordVector<Rec> v(2);
  Rec r1;
  // Fills every byte, padding included, before the fields are set. A match therefore shows that
  // IndexOf compares with operator== and not raw bytes.
  std::memset(&r1, 0xAB, sizeof r1);  // garbage in the padding
  r1.a = 1;
  r1.b = 2;
  v.PushBack(r1);
  Rec probe{1, 2};
  uint32_t index = 9;
  EXPECT_TRUE(v.IndexOf(probe, index));
  EXPECT_EQ(index, 0u);
}

// Capacity 1 grows to 2 on the second push and to 4 on the third. IDs are 64-bit and may be
// negative, as 1LL << 40 and -5 show, and IndexOfID returns -1 for an ID it does not hold.
TEST(IDVector, IdsTravelWithTheirElements) {
  TIDVector<char> v(1);
  v.PushBack('a', 100);
  v.PushBack('b', -5);
  v.PushBack('c', 1LL << 40);
  EXPECT_EQ(v.Capacity(), 4u);
  EXPECT_EQ(v.Get(2), 'c');
  EXPECT_EQ(v.GetID(2), 1LL << 40);
  EXPECT_EQ(v.IndexOfID(-5), 1);
  EXPECT_EQ(v.IndexOfID(7), -1);
}

TEST(ManagedVector, FreesWhatItDrops) {
  Tracked::Alive = 0;
  {
    TManagedVector<Tracked> v(2);
    for (int i = 0; i < 5; ++i) v.PushBack(new Tracked(i));
    EXPECT_EQ(Tracked::Alive, 5);
    // Six objects have been made and the replaced one is freed, so five remain alive.
    v.Set(0, new Tracked(100));  // replaced element freed
    EXPECT_EQ(Tracked::Alive, 5);
    // Trace: [100,1,2,3,4] becomes [100,2,3,4], with 1 freed. PopBack then frees 4, and Set(1,
    // nullptr) frees 2. Compact leaves [100,3].
    v.FreeAndShift(1);
    EXPECT_EQ(Tracked::Alive, 4);
    EXPECT_EQ(v.Get(1)->Value, 2);
    v.PopBack();
    EXPECT_EQ(Tracked::Alive, 3);
    v.Set(1, nullptr);  // a hole, freed in place
    EXPECT_EQ(Tracked::Alive, 2);
    v.Compact();
    ASSERT_EQ(v.Count(), 2u);
    EXPECT_EQ(v.Get(0)->Value, 100);
    EXPECT_EQ(v.Get(1)->Value, 3);
  }
  EXPECT_EQ(Tracked::Alive, 0);  // the rest freed on destruction
}

TEST(ManagedVector, NotOwningOnlyForgets) {
  Tracked a(1), b(2);
  TManagedVector<Tracked> v(2);
  // The objects live on the stack, so the vector must not delete them; with ownership off, Clear
  // only drops the pointers.
  v.FOwnsObjects = false;
  v.PushBack(&a);
  v.PushBack(&b);
  v.Clear();
  EXPECT_EQ(v.Count(), 0u);
  EXPECT_EQ(Tracked::Alive, 2);
}

TEST(ManagedVector, CompactAndSetSize) {
  Tracked::Alive = 0;
  struct Case {
    std::vector<int> values;  // -1 is a hole
    std::vector<int> expected;
  } cases[] = {
      {{1, -1, -1, 2, 3}, {1, 2, 3}},
      {{-1, -1}, {}},
      {{4, 5, 6}, {4, 5, 6}},
      {{-1, 7}, {7}},
  };
  for (auto& c : cases) {
    TManagedVector<Tracked> v(16);
    for (int x : c.values) v.PushBack(x < 0 ? nullptr : new Tracked(x));
    // Clears FModified, and modifiedBefore is set to false as well, so the check below shows that
    // Compact does not set the flag.
    bool modifiedBefore = v.FModified = false;
    v.Compact();
    EXPECT_EQ(v.FModified, modifiedBefore);
    std::vector<int> got;
    for (uint32_t i = 0; i < v.Count(); ++i) got.push_back(v.Get(i)->Value);
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(Tracked::Alive, 0);

  TManagedVector<Tracked> v(16);
  v.PushBack(new Tracked(1));
  v.PushBack(new Tracked(2));
  // Growing the count to 5 fills the new slots with null.
  v.SetSize(5);
  EXPECT_EQ(v.Count(), 5u);
  for (uint32_t i = 2; i < 5; ++i) EXPECT_EQ(v.Get(i), nullptr);
}

// Non-strict comparators as the program writes them: true when a belongs at or after b.
TEST(Vector, SortLargeInputsOfEveryShape) {
  const int n = 1000000;
  std::mt19937 rng(42);
  for (const char* shape : {"random", "sorted", "reversed", "all equal"}) {
    TVector<int32_t> v(16);
    for (int i = 0; i < n; ++i) {
      int32_t x = 0;
      if (std::string(shape) == "random") x = static_cast<int32_t>(rng() % 1000);
      if (std::string(shape) == "sorted") x = i;
      // Counts down from n to 1. The "all equal" shape leaves every x at 0.
      if (std::string(shape) == "reversed") x = n - i;
      v.PushBack(x);
    }
    // The comparator returns true when a belongs at or after b, so a >= b gives ascending order.
    v.Sort([](int32_t a, int32_t b) { return a >= b; });
    ASSERT_EQ(v.Count(), static_cast<uint32_t>(n));
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << shape;
  }
}

TEST(Vector, SortDescendingAndTiny) {
  TVector<int32_t> v(4);
  v.Sort([](int32_t a, int32_t b) { return a >= b; });  // empty: nothing happens
  v.PushBack(3);
  v.Sort([](int32_t a, int32_t b) { return a >= b; });
  EXPECT_EQ(v.Get(0), 3);
  for (int x : {1, 5, 2, 5}) v.PushBack(x);
  // With a <= b the order is descending: [3,1,5,2,5] becomes [5,5,3,2,1].
  v.Sort([](int32_t a, int32_t b) { return a <= b; });
  std::vector<int32_t> got(v.begin(), v.end());
  EXPECT_EQ(got, (std::vector<int32_t>{5, 5, 3, 2, 1}));
}

TEST(ManagedVector, SortsOwnedObjects) {
  TManagedVector<Tracked> v(4);
  for (int x : {3, 1, 2}) v.PushBack(new Tracked(x));
  // The comparison goes through the pointers to Value, giving 1, 2, 3 while the vector keeps
  // ownership.
  v.Sort([](const Tracked* a, const Tracked* b) { return a->Value >= b->Value; });
  EXPECT_EQ(v.Get(0)->Value, 1);
  EXPECT_EQ(v.Get(2)->Value, 3);
}

TEST(Map, PutReplacesGetRemove) {
  TMap<uint64_t, int> m;
  m.Put(5, 1);
  // Put on an existing key replaces its value, so the count stays 1. Removing the absent key 6
  // changes nothing.
  m.Put(5, 2);
  EXPECT_EQ(m.Count(), 1u);
  EXPECT_EQ(m.Get(5), 2);
  m.Remove(6);
  EXPECT_EQ(m.Count(), 1u);
  m.Remove(5);
  EXPECT_EQ(m.Count(), 0u);
  EXPECT_FALSE(m.Contains(5));
  int calls = 0;
  m.ForEach([&](uint64_t, int&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(Map, StaysBalancedThroughInsertsAndRemovals) {
  TMap<uint32_t, uint32_t> m;
  // Inserting keys in ascending order would make a plain binary tree a single chain, so the
  // balance check here matters most.
  for (uint32_t k = 1; k <= 1000; ++k) m.Put(k, k * 10);
  bool ok = true;
  CheckAvl(m.Root(), ok);
  EXPECT_TRUE(ok);
  std::vector<uint32_t> seen;
  m.ForEach([&](uint32_t k, uint32_t& v) {
    seen.push_back(k);
    v += 1;  // the callback may change values in place
  });
  ASSERT_EQ(seen.size(), 1000u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // 7 * 10, plus the 1 added by the callback, gives 71.
  EXPECT_EQ(m.Get(7), 71u);
  // Removes the 500 even keys, leaving the odd ones.
  for (uint32_t k = 2; k <= 1000; k += 2) m.Remove(k);
  EXPECT_EQ(m.Count(), 500u);
  CheckAvl(m.Root(), ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(m.Contains(500));
  EXPECT_TRUE(m.Contains(501));
}

TEST(Map, RandomOperationsMatchStdMap) {
  std::mt19937 rng(7);
  TMap<uint64_t, uint64_t> m;
  std::map<uint64_t, uint64_t> ref;
  // With a fixed seed, about one in three of 20000 steps over 2000 keys is a remove; the result is
  // compared against std::map.
  for (int i = 0; i < 20000; ++i) {
    uint64_t k = rng() % 2000;
    if (rng() % 3 == 0) {
      m.Remove(k);
      ref.erase(k);
    } else {
      m.Put(k, i);
      ref[k] = i;
    }
  }
  bool ok = true;
  CheckAvl(m.Root(), ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(m.Count(), ref.size());
  for (auto& [k, v] : ref) EXPECT_EQ(m.Get(k), v);
}

TEST(Map, StringKeysOrderByUnsignedBytes) {
  TMap<std::string, int> m;
  for (const char* k : {"abc", "a", "B", "ab", "\xC3\xA9"}) m.Put(k, 0);
  std::vector<std::string> order;
  m.ForEach([&](const std::string& k, int&) { order.push_back(k); });
  // Keys order by unsigned byte values: 'B' comes before 'a', a prefix comes before its longer
  // forms, and the key whose first byte is above 0x7F comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "a", "ab", "abc", "\xC3\xA9"}));
}

TEST(Set, InsertOnceAndContains) {
  TSet<uint32_t> s;
  s.Insert(3);
  // A duplicate Insert is ignored, so two keys remain.
  s.Insert(3);
  s.Insert(1);
  EXPECT_EQ(s.Count(), 2u);
  EXPECT_TRUE(s.Contains(1));
  EXPECT_FALSE(s.Contains(2));
}

}  // namespace containers_test
