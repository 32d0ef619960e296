/*
 * Times the project's containers with Google Benchmark. It covers TVector sorting of a million
 * 32-bit values in four input shapes, and a put, get and remove cycle over a million random 64-bit
 * keys in TMap, with std::map doing the same on the same keys. It also times adding 100000 random
 * ranges to a TRangeCollection, and adding then finding ten million keys in THashTable64. Every
 * input comes from a fixed seed, so each run sees the same data.
 */
#include <benchmark/benchmark.h>

#include <map>
#include <random>

#include "core/hashtable.h"
#include "core/kvtypes.h"
#include "core/ranges.h"

namespace {

constexpr int kSortSize = 1000000;

// Appends kSortSize values: shape 0 is random (the cast can give negatives), 1 ascending
// 0..999999, 2 descending 1000000..1, and any other shape all 7.
void FillSortInput(TVector<int32_t>& v, int shape) {
  std::mt19937 rng(1);
  for (int i = 0; i < kSortSize; ++i) {
    int32_t x = shape == 0 ? static_cast<int32_t>(rng()) : shape == 1 ? i : shape == 2 ? kSortSize - i : 7;
    v.PushBack(x);
  }
}

// Arg: 0 random, 1 sorted, 2 reversed, 3 all equal.
void BM_VectorSort(benchmark::State& state) {
  for (auto _ : state) {
    // Building the input is paused out of the timing, so only Sort is measured.
    state.PauseTiming();
    TVector<int32_t> v(16);
    FillSortInput(v, static_cast<int>(state.range(0)));
    state.ResumeTiming();
    v.Sort([](int32_t a, int32_t b) { return a >= b; });
    benchmark::DoNotOptimize(v.Get(0));
  }
}
BENCHMARK(BM_VectorSort)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

constexpr uint64_t kMapKeys = 1000000;

std::vector<uint64_t> MapKeys() {
  std::vector<uint64_t> keys(kMapKeys);
  std::mt19937_64 rng(2);
  for (auto& k : keys) k = rng();
  return keys;
}

void BM_TMapPutGetRemove(benchmark::State& state) {
  auto keys = MapKeys();
  for (auto _ : state) {
    TMap<uint64_t, uint64_t> m;
    for (auto k : keys) m.Put(k, k);
    uint64_t sum = 0;
    for (auto k : keys) sum += m.Get(k);
    for (auto k : keys) m.Remove(k);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_TMapPutGetRemove)->Unit(benchmark::kMillisecond);

void BM_StdMapPutGetRemove(benchmark::State& state) {
  auto keys = MapKeys();
  for (auto _ : state) {
    std::map<uint64_t, uint64_t> m;
    for (auto k : keys) m[k] = k;
    uint64_t sum = 0;
    for (auto k : keys) sum += m.at(k);
    for (auto k : keys) m.erase(k);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_StdMapPutGetRemove)->Unit(benchmark::kMillisecond);

void BM_RangeAddRandom(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::vector<std::pair<int64_t, int64_t>> ranges(100000);
  for (auto& r : ranges) {
    // Each range spans up to 1000 values from a start below 100000000, e.g. 500 to at most 1499;
    // the ranges are built before the loop, so only AddRange is timed.
    r.first = static_cast<int64_t>(rng() % 100000000);
    r.second = r.first + static_cast<int64_t>(rng() % 1000);
  }
  for (auto _ : state) {
    TRangeCollection c;
    for (auto& [f, l] : ranges) c.AddRange(f, l, 0);
    benchmark::DoNotOptimize(c.Count());
  }
}
BENCHMARK(BM_RangeAddRandom)->Unit(benchmark::kMillisecond);

void BM_HashTableAddFind(benchmark::State& state) {
  const int64_t n = 10000000;
  for (auto _ : state) {
    THashTable64 t(4);
    // Values are k + 1 and so never null, which makes each successful find below count one hit; k
    // = 0 stores 1.
    for (int64_t k = 0; k < n; ++k) t.add(k * 7, reinterpret_cast<void*>(k + 1));
    int64_t found = 0;
    for (int64_t k = 0; k < n; ++k) found += t.find(k * 7) != nullptr;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_HashTableAddFind)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
