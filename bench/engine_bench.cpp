// Sorting a large folder by each key, and saving one large file-backed item next to cp.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/osvolume.h"
#include "engine/volumes.h"

extern char** environ;

namespace {

// Volume with no disk or parent whose allocation blocks all read as free; the sort benchmark sets
// its FSortType and FSortDir before each sortChildren.
class TBenchVolume : public TVolume {
public:
  TBenchVolume() : TVolume(nullptr, nullptr, "TBenchVolume") {}
  bool isAllocationBlockUsed(int64_t) override { return false; }
};

// Item whose size, time and ID are the values given and whose reads return no bytes, so sorting
// never touches a disk.
class TBenchItem : public TVolumeItem {
public:
  TBenchItem(const std::string& name, TVolume* volume, bool folder, int64_t size, uint32_t time, int64_t id)
      : TVolumeItem(name, volume, folder, "TBenchItem"), Size(size), Time(time), Id(id) {}
  int64_t calcSize() override { return Size; }
  int32_t readData(int64_t, void*, int32_t) override { return 0; }
  uint32_t getModifiedTime() override { return Time; }
  int64_t getID() override { return Id; }
  int64_t Size;
  uint32_t Time;
  int64_t Id;
};

// The sort key is the benchmark's argument: 0 none, 1 name, 2 size, 3 time, 4 ID.
void BM_SortChildren(benchmark::State& state) {
  TBenchVolume volume;
  TBenchItem folder("folder", &volume, true, 0, 0, 0);
  std::mt19937 random(42);
  // 100000 children: names drawn from 50000 numbers repeat, each name with i divisible by 3 ends
  // in upper-case .TXT, every twentieth child is a folder, and IDs below 70000 repeat, so each
  // sort key meets ties.
  for (int i = 0; i < 100000; ++i) {
    std::string name = "file_" + std::to_string(random() % 50000) + (i % 3 ? ".jpg" : ".TXT");
    folder.addChild(new TBenchItem(name, &volume, i % 20 == 0, random() % 1000000, random(), random() % 70000));
  }
  volume.FSortType = static_cast<uint32_t>(state.range(0));
  uint32_t dir = 0;
  for (auto _ : state) {
    // Alternate the direction so that every pass sorts.
    dir ^= 1;
    volume.FSortDir = dir;
    folder.sortChildren();
    benchmark::DoNotOptimize(folder.getChild(0, true));
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_SortChildren)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// One file on tmpfs, saved to tmpfs. Its size in MiB comes from KV_BENCH_SAVE_MB (1024 by default).
struct TSaveFixture {
  TSaveFixture() {
    const char* mb = getenv("KV_BENCH_SAVE_MB");
    // Megabytes to bytes: KV_BENCH_SAVE_MB=256 gives 268435456; the file is written in whole 1 MiB
    // blocks, one random block repeated.
    Size = (mb ? std::atoll(mb) : 1024) * 1024 * 1024;
    std::string tmpl = "/dev/shm/kvbench-XXXXXX";
    // If the folder cannot be made, Dir stays empty and both file benchmarks skip.
    if (!mkdtemp(tmpl.data())) return;
    Dir = tmpl;
    std::ofstream out(Dir + "/source.bin", std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    for (auto& c : block) c = static_cast<char>(random());
    for (int64_t done = 0; done < Size; done += static_cast<int64_t>(block.size())) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  ~TSaveFixture() {
    std::error_code ec;
    if (!Dir.empty()) std::filesystem::remove_all(Dir, ec);
  }
  std::string Dir;
  int64_t Size = 0;
};

// Built on first use and shared by the save and cp benchmarks, so the file is written once; the
// destructor removes the folder at program exit.
TSaveFixture& SaveFixture() {
  static TSaveFixture fixture;
  return fixture;
}

void BM_SaveFileBackedItem(benchmark::State& state) {
  auto& f = SaveFixture();
  if (f.Dir.empty()) {
    state.SkipWithError("no tmpfs");
    return;
  }
  TBenchVolume volume;
  std::vector<uint8_t> buffer(4 * 1024 * 1024);
  for (auto _ : state) {
    // A fresh item each pass reads source.bin from the fixture folder with the fixture's size.
    TOSVolumeItem item("source.bin", f.Dir, &volume, false, f.Size);
    const std::string target = f.Dir + "/out/";
    std::filesystem::create_directories(target);
    TSaveParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
    params.Reset();
    params.FBaseTargetFolder = target;
    params.FTargetFolder = target;
    if (!item.saveItem(&params)) state.SkipWithError("save failed");
    // Removing the saved copy is kept out of the timing, and each pass saves into an emptied
    // folder.
    state.PauseTiming();
    std::filesystem::remove_all(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.Size);
}
BENCHMARK(BM_SaveFileBackedItem)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CpSameFile(benchmark::State& state) {
  auto& f = SaveFixture();
  if (f.Dir.empty()) {
    state.SkipWithError("no tmpfs");
    return;
  }
  const std::string source = f.Dir + "/source.bin", target = f.Dir + "/cp.bin";
  for (auto _ : state) {
    // posix_spawnp wants a null-terminated array of non-const strings, hence the casts; cp is
    // looked up on PATH.
    std::vector<char*> argv{const_cast<char*>("cp"), const_cast<char*>(source.c_str()),
                            const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    int status = 0;
    // A spawn failure, a wait that does not return this child, or a non-zero exit status skips the
    // benchmark.
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        status != 0)
      state.SkipWithError("cp failed");
    state.PauseTiming();
    std::filesystem::remove(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * f.Size);
}
// Real time, since cp's work runs in a child process whose processor time this thread would not
// count.
BENCHMARK(BM_CpSameFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
