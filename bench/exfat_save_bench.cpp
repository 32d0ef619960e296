// Saving one 1 GiB file of an exFAT volume whose FAT chain is fragmented throughout (4 KiB clusters,
// every pair of clusters chained in reverse), through the engine's cached disk and the save walk, with
// the number of FAT entries read; compared with `cp` of a plain 1 GiB file in the same folder.
// The image is made by mkfs.exfat and tests/fs/exfat/exfatwriter.py (python3). KV_BENCH_DIR sets the
// folder (default /dev/shm), KV_SOURCE_DIR the source tree (default the current folder).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../tests/support/run_capture.h"
#include "core/logging.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatregister.h"
#include "fs/exfat/exfatvolume.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"

namespace {

constexpr int64_t kFileBytes = 1LL << 30;

std::string BenchDir() {
  const char* dir = std::getenv("KV_BENCH_DIR");
  return dir && *dir ? dir : "/dev/shm";
}

// Counts the four-byte reads of FAT entries that reach the disk through the volume.
class TCountingDisk : public TCachedDisk {
public:
  using TCachedDisk::TCachedDisk;
  bool read(int64_t offset, uint32_t size, void* buffer) override {
    if (size == 4 && offset >= FatFirst && offset < FatEnd) ++FatReads;
    return TCachedDisk::read(offset, size, buffer);
  }
  int64_t FatFirst = 0, FatEnd = 0, FatReads = 0;
};

std::string MakeImage() {
  const std::string image = BenchDir() + "/kv_exfat_bench.img";
  const std::string spec = BenchDir() + "/kv_exfat_bench.json";
  std::ofstream(image).close();
  if (truncate(image.c_str(), kFileBytes + (64LL << 20)) != 0) return "";
  int rc = -1;
  RunCapture({"mkfs.exfat", "-c", "4K", image}, &rc);
  if (rc != 0) return "";
  std::ofstream(spec) << R"([{"op":"file","path":"/big.bin","size":1073741824,"layout":"swapped","seed":7}])";
  const char* src = std::getenv("KV_SOURCE_DIR");
  RunCapture({"python3", std::string(src ? src : ".") + "/tests/fs/exfat/exfatwriter.py", image, spec}, &rc);
  ::unlink(spec.c_str());
  return rc == 0 ? image : "";
}

void BM_SaveFragmentedChainedFile(benchmark::State& state) {
  Logger = new TLogger();
  RegisterExFATFileSystem();
  const std::string image = MakeImage();
  if (image.empty()) {
    state.SkipWithError("mkfs.exfat or python3 failed");
    return;
  }
  const std::string target = BenchDir() + "/kv_exfat_bench_save";
  std::vector<uint8_t> buffer(4 << 20);
  int64_t fatReads = 0;
  {
    TImageDisk file(image);
    TCountingDisk disk(&file, 64LL << 20, 1 << 20);
    disk.open(false);
    TExFATVolume volume(&disk, nullptr);
    if (!volume.mount(true)) state.SkipWithError("mount failed");
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    disk.FatFirst = volume.fatEntryDiskOffset(0);
    disk.FatEnd = volume.fatEntryDiskOffset(static_cast<uint32_t>(volume.superBlock->clustercount + 2));
    root->addChildren(0, 0);
    for (auto _ : state) {
      std::filesystem::remove_all(target);
      std::filesystem::create_directories(target);
      TSaveParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
      params.Reset();
      params.FBaseTargetFolder = target;
      TVolumeItemList list;
      list.PushBack(root->getChild(0, true));
      disk.FatReads = 0;
      list.saveItems(&params);
      fatReads = disk.FatReads;
    }
    disk.close();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
  state.counters["fat_reads"] = static_cast<double>(fatReads);
  state.counters["clusters"] = static_cast<double>(kFileBytes / 4096);
  // The reference: a plain copy of the saved file in the same folder.
  const auto start = std::chrono::steady_clock::now();
  int rc = -1;
  RunCapture({"cp", target + "/big.bin", target + "/copy.bin"}, &rc);
  state.counters["cp_MiB_per_s"] =
      1024.0 / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::filesystem::remove_all(target);
  ::unlink(image.c_str());
  delete Logger;
  Logger = nullptr;
}
BENCHMARK(BM_SaveFragmentedChainedFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
