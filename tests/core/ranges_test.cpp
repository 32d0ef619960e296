/*
 * Tests three core containers against fixed cases and a random model: TRangeCollection, which
 * merges overlapping position ranges and looks positions up; THashTable64, a table from 64-bit
 * keys to pointers that keeps several entries per key in the order added and has a cursor shared
 * by find, first, next and removeCurrent; and TDataBlock, a byte block whose size is element size
 * times count. Range tests add through AddRange exactly as callers would, so merging order
 * matters. Data block tests check each refused request through the captured log.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <vector>

#include "core/datablock.h"
#include "core/hashtable.h"
#include "core/ranges.h"
#include "tests/support/capture_sink.h"

namespace ranges_test {

// Items() turns the collection into a vector, so whole results compare with one EXPECT_EQ.
std::vector<TRange> RangesOf(const TRangeCollection& c) { return c.Items(); }

// Ranges go in one by one, so later ones merge into earlier ones just as in real use.
TRangeCollection Make(std::initializer_list<TRange> ranges) {
  TRangeCollection c;
  for (auto& r : ranges) c.AddRange(r.First, r.Last, r.Tag);
  return c;
}

TEST(RangeCollection, AddRangeTable) {
  struct Case {
    const char* name;
    std::vector<TRange> start;
    TRange added;
    std::vector<TRange> expected;
  } cases[] = {
      {"swallow a middle range", {{10, 20, 1}, {30, 40, 2}, {50, 60, 3}}, {25, 45, 9},
       {{10, 20, 1}, {25, 45, 9}, {50, 60, 3}}},
      {"span everything", {{10, 20, 1}, {25, 45, 9}, {50, 60, 3}}, {15, 55, 7}, {{10, 60, 1}}},
      {"inside one range", {{10, 60, 1}}, {12, 18, 5}, {{10, 60, 1}}},
      {"extend the last", {{10, 20, 1}, {30, 40, 2}, {50, 60, 3}}, {25, 55, 4}, {{10, 20, 1}, {25, 60, 3}}},
      {"extend the first", {{10, 20, 1}, {30, 40, 2}}, {15, 25, 4}, {{10, 25, 1}, {30, 40, 2}}},
      {"adjoining stays apart", {{10, 20, 1}}, {21, 30, 2}, {{10, 20, 1}, {21, 30, 2}}},
      {"before all", {{10, 20, 1}}, {1, 5, 2}, {{1, 5, 2}, {10, 20, 1}}},
      {"single position", {}, {5, 5, 0}, {{5, 5, 0}}},
      {"inverted is ignored", {{10, 20, 1}}, {20, 10, 0}, {{10, 20, 1}}},
      {"new range holds last only", {{10, 20, 1}, {30, 40, 2}}, {5, 35, 6}, {{5, 40, 2}}},
  };
  // The cases show which range's start and tag survive a merge: "extend the last" adds {25,55}
  // over {30,40,2} and {50,60,3}, and gets start 25 from the new range, end 60 and tag 3 from the
  // last range it overlaps; when the new start lies inside a range, as in "extend the first", that
  // range keeps its start and tag.
  for (auto& c : cases) {
    TRangeCollection col;
    for (auto& r : c.start) col.AddRange(r.First, r.Last, r.Tag);
    col.AddRange(c.added.First, c.added.Last, c.added.Tag);
    EXPECT_EQ(RangesOf(col), c.expected) << c.name;
  }
}

// Sixteen adds fill a capacity of 16 exactly; the seventeenth grows it to 22.
TEST(RangeCollection, CapacityGrowsByOnePointThree) {
  TRangeCollection c;
  for (int i = 0; i < 16; ++i) c.AddRange(i * 10, i * 10 + 1, 0);
  EXPECT_EQ(c.Capacity(), 16u);
  c.AddRange(1000, 1001, 0);
  EXPECT_EQ(c.Capacity(), 22u);
}

// Distance is measured back from the range's Last: 45 in {25,60} gives 60 - 45 = 15, and 10 in
// {10,20} gives 10. Gaps, positions past the end or before the first range, and an empty
// collection all give -1.
TEST(RangeCollection, FindRange) {
  TRangeCollection c = Make({{10, 20, 0}, {25, 60, 0}});
  int64_t distance = -7;
  EXPECT_EQ(c.FindRange(45, distance), 1);
  EXPECT_EQ(distance, 15);
  EXPECT_EQ(c.FindRange(10, distance), 0);
  EXPECT_EQ(distance, 10);
  EXPECT_EQ(c.FindRange(22, distance), -1);
  EXPECT_EQ(c.FindRange(61, distance), -1);
  EXPECT_EQ(c.FindRange(9, distance), -1);
  TRangeCollection empty;
  EXPECT_EQ(empty.FindRange(0, distance), -1);
}

// IndexOf matches the tag as well as the bounds, so {50,60,4} is not found.
TEST(RangeCollection, AssignCopiesSoLaterMergesStayPrivate) {
  TRangeCollection a = Make({{10, 20, 1}, {30, 40, 2}, {50, 60, 3}});
  TRangeCollection b;
  b.Assign(a);
  a.AddRange(15, 55, 0);
  EXPECT_EQ(RangesOf(a), (std::vector<TRange>{{10, 60, 1}}));
  EXPECT_EQ(RangesOf(b), (std::vector<TRange>{{10, 20, 1}, {30, 40, 2}, {50, 60, 3}}));
  int64_t d;
  EXPECT_EQ(b.FindRange(35, d), 1);
  EXPECT_EQ(b.IndexOf(TRange{50, 60, 3}), 2);
  EXPECT_EQ(b.IndexOf(TRange{50, 60, 4}), -1);
}

// From capacity 4, the third entry doubles the table to 8 and the sixth to 16: growth comes when
// the count reaches three quarters of the slots.
TEST(HashTable, GrowsAtLoadAndFindsEveryKey) {
  THashTable64 t(4);
  int values[3];
  t.add(1, &values[0]);
  t.add(2, &values[1]);
  EXPECT_EQ(t.Capacity(), 4);
  t.add(3, &values[2]);
  EXPECT_EQ(t.Capacity(), 8);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t.find(i + 1), &values[i]);
  for (int i = 4; i <= 6; ++i) t.add(i, nullptr);
  EXPECT_EQ(t.Capacity(), 16);
}

// remove takes the earliest entry of a key, so find then returns the next one added.
TEST(HashTable, DuplicatesAreWalkedAndRemovedInOrder) {
  THashTable64 t(4);
  int a, b;
  t.add(7, &a);
  t.add(7, &b);
  EXPECT_EQ(t.findFirst(7), &a);
  EXPECT_EQ(t.findNext(7), &b);
  EXPECT_EQ(t.findNext(7), nullptr);
  EXPECT_EQ(t.remove(7), &a);
  EXPECT_EQ(t.find(7), &b);
  EXPECT_EQ(t.remove(7), &b);
  EXPECT_EQ(t.find(7), nullptr);
  EXPECT_EQ(t.Count(), 0);
}

// A negative key is refused by every call: find and add give nullptr, put stores nothing, remove
// throws. A capacity of 0 or of 2^28 is refused with EHashTableError.
TEST(HashTable, NegativeKeysAndCapacityErrors) {
  THashTable64 t(4);
  EXPECT_EQ(t.find(-1), nullptr);
  EXPECT_EQ(t.add(-1, nullptr), nullptr);
  t.put(-1, nullptr);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_THROW(t.remove(-1), EHashTableError);
  try {
    t.SetCapacity(0);
    FAIL();
  } catch (const EHashTableError& e) {
    EXPECT_EQ(e.Message, "Invalid capacity");
  }
  EXPECT_THROW(t.SetCapacity(1LL << 28), EHashTableError);
}

// put on a key already present replaces its entry, so the count stays 50.
TEST(HashTable, PutReplacesAndWalkVisitsEachOnce) {
  THashTable64 t(4);
  std::vector<int> vals(50);
  for (int i = 0; i < 50; ++i) t.put(i * 1000003LL, &vals[i]);
  t.put(5 * 1000003LL, &vals[0]);  // replace
  EXPECT_EQ(t.Count(), 50);
  EXPECT_EQ(t.find(5 * 1000003LL), &vals[0]);
  int visited = 0;
  for (void* v = t.first(); v; v = t.next()) ++visited;
  EXPECT_EQ(visited, 50);
  // find leaves the cursor on the found slot, which removeCurrent then empties.
  t.find(7 * 1000003LL);
  EXPECT_EQ(t.removeCurrent(), &vals[7]);
  EXPECT_EQ(t.removeCurrent(), nullptr);  // the cursor's slot is no longer live
  t.clear();
  EXPECT_EQ(t.first(), nullptr);
}

TEST(HashTable, DeletedSlotsDoNotEndTheSearch) {
  THashTable64 t(64);
  // Keys that hash to neighbouring slots form one probe run; removing the first keeps the rest findable.
  std::vector<int64_t> keys;
  // Searches for three keys that share a home slot, so they lie in one probe run.
  for (int64_t k = 0; keys.size() < 3 && k < 100000; ++k)
    if (t.hash(k) == t.hash(0)) keys.push_back(k);
  ASSERT_EQ(keys.size(), 3u);
  int x;
  for (auto k : keys) t.add(k, &x);
  t.remove(keys[0]);
  EXPECT_EQ(t.find(keys[2]), &x);
}

// The records of one folder share their key: adding a hundred thousand of them, walking them and taking them
// out again steps over a few slots each, not over all of those added before (which takes minutes).
TEST(HashTable, ManyEntriesOfOneKeyCostLinearWork) {
  // n entries of key 42 must cost at most 20 probe steps each in all, counted by ProbeSteps over
  // adds, the walk and the removals.
  constexpr int64_t n = 100000;
  for (const bool otherKeys : {false, true}) {
    SCOPED_TRACE(otherKeys ? "beside other keys" : "one key");
    THashTable64 t(4);
    std::vector<int64_t> values(n);
    int64_t other = 0;
    for (int64_t i = 0; i < n; ++i) {
      t.add(42, &values[i]);
      // Keys whose probes would run through the entries of 42 where they lay one a slot.
      if (otherKeys && i % 10 == 0) t.add(43 + i, &other);
      if (otherKeys && i % 10 == 5) EXPECT_EQ(t.find(43 + i - 5), &other);
    }
    int64_t walked = 0;
    for (void* v = t.findFirst(42); v; v = t.findNext(42), ++walked)
      if (v != &values[walked]) {
        ADD_FAILURE() << "entry " << walked << " out of the order added";
        break;
      }
    EXPECT_EQ(walked, n);
    // The first added goes first.
    for (int64_t i = 0; i < n / 2; ++i) ASSERT_EQ(t.remove(42), &values[i]) << i;
    // Half of the 42 entries are removed; the n / 10 other keys stay, so with n = 100000 the count
    // is 50000 + 10000.
    EXPECT_EQ(t.Count(), n - n / 2 + (otherKeys ? n / 10 : 0));
    EXPECT_LE(t.ProbeSteps(), 20 * n) << "slots stepped over for " << n << " entries of one key";
  }
}

// The table against a plain model: entries of a key come in the order added, whatever was removed or grown
// between; a walk over all visits each entry once; removing at the cursor while walking goes on after it.
TEST(HashTable, BehavesAsAMultimapInAddedOrder) {
  THashTable64 t(4);
  std::map<int64_t, std::deque<void*>> model;
  // A fixed seed makes each failing step number repeat from run to run.
  std::mt19937 rng(94);
  std::vector<int> storage(4096);
  int64_t count = 0;
  for (int step = 0; step < 20000; ++step) {
    const int64_t key = rng() % 64;
    const uint32_t op = rng() % 10;
    // Of the ten op values, five add, two remove, one puts and two walk a key against the model.
    if (op < 5) {
      void* v = &storage[rng() % storage.size()];
      t.add(key, v);
      model[key].push_back(v);
      ++count;
    } else if (op < 7) {
      void* got = t.remove(key);
      void* want = model[key].empty() ? nullptr : model[key].front();
      ASSERT_EQ(got, want) << "step " << step;
      if (want) {
        model[key].pop_front();
        --count;
      }
    } else if (op < 8) {
      void* v = &storage[rng() % storage.size()];
      t.put(key, v);
      if (model[key].empty()) {
        model[key].push_back(v);
        ++count;
      } else {
        // put on a key with entries replaces the earliest one, which is the model's front.
        model[key].front() = v;
      }
    } else {
      std::deque<void*> walked;
      for (void* v = t.findFirst(key); v; v = t.findNext(key)) walked.push_back(v);
      ASSERT_EQ(walked, model[key]) << "step " << step << " key " << key;
    }
    ASSERT_EQ(t.Count(), count) << "step " << step;
  }
  // Each entry once; then every entry taken out at the cursor while walking.
  int64_t visited = 0;
  for (void* v = t.first(); v; v = t.next()) ++visited;
  EXPECT_EQ(visited, count);
  int64_t removed = 0;
  // removeCurrent at each step of the walk must leave next able to go on to the following entry.
  for (void* v = t.first(); v; v = t.next()) removed += t.removeCurrent() == v;
  EXPECT_EQ(removed, count);
  EXPECT_EQ(t.Count(), 0);
  EXPECT_EQ(t.first(), nullptr);
}

class DataBlockTest : public LoggedTest {};

TEST_F(DataBlockTest, AllocCopyAndBounds) {
  TDataBlock b;
  // 512 bytes times 8 gives a block of 4096.
  ASSERT_TRUE(b.alloc(512, 8));
  EXPECT_EQ(b.getSize(), 4096);
  std::vector<uint8_t> src(200, 0x5A);
  Capture->Clear();
  // Offset 4000 plus 100 bytes passes the end of 4096 and logs exactly one ERROR; 3996 plus 4 ends
  // at 4000 and fits.
  EXPECT_FALSE(b.initWithData(src.data(), 4000, 1, 100));
  EXPECT_EQ(Capture->Levels.size(), 1u);
  EXPECT_EQ(Capture->Levels[0], TLogLevel::ERROR);
  EXPECT_FALSE(b.initWithData(src.data(), -1, 1, 10));
  EXPECT_TRUE(b.initWithData(src.data(), 3996, 1, 4));
  EXPECT_EQ(b.data()[3999], 0x5A);
  // Growing to 1024 times 8 keeps the bytes already written; a refused realloc keeps the size of
  // 8192.
  ASSERT_TRUE(b.realloc(1024, 8));
  EXPECT_EQ(b.data()[3999], 0x5A);
  EXPECT_FALSE(b.realloc(-1, 8));
  EXPECT_EQ(b.getSize(), 8192);
  // A negative size or count is refused, never a block of negative size.
  for (auto [size, count] : {std::pair{-1, 8}, std::pair{8, -1}, std::pair{-512, -8}}) {
    // A refused alloc leaves the block at size 0 rather than keeping the old one.
    EXPECT_FALSE(b.alloc(size, count)) << size << " x " << count;
    EXPECT_EQ(b.getSize(), 0);
  }
}

TEST_F(DataBlockTest, LargeProductsDoNotWrap) {
  TDataBlock b;
  ASSERT_TRUE(b.alloc(16, 16));
  std::vector<uint8_t> src(16);
  // 0x10000 * 0x10000 wraps to 0 in 32 bits; the bound must see 4 GiB.
  EXPECT_FALSE(b.initWithData(src.data(), 0, 0x10000, 0x10000));
}

TEST_F(DataBlockTest, AdoptedMemoryIsNeverFreed) {
  std::vector<uint8_t> mine(64, 1);
  {
    TDataBlock b;
    // The block takes a pointer it does not own, with size 1 times count 64.
    ASSERT_TRUE(b.setPtr(mine.data(), 1, 64));
    EXPECT_FALSE(b.ownsData());
    EXPECT_EQ(b.getSize(), 64);
    EXPECT_FALSE(b.setPtr(mine.data(), -4, 1));
  }
  EXPECT_EQ(mine[63], 1);  // ASan would flag a free of memory the block did not own
}

}  // namespace ranges_test
