// Sequential readBlocks through the read cache over an image file, for request sizes from 4 KiB to
// 4 MiB; compare with "dd if=<file> of=/dev/null bs=<size>" on the same file.
//
// Recorded (release build, 8 x 2600 MHz, the 256 MiB file in the page cache), cache / dd in GB/s:
//   4 KiB 4.9 / 4.7, 16 KiB 5.0 / 6.7, 64 KiB 5.6 / 6.9, 256 KiB 5.4 / 8.0, 1 MiB 4.1 / 7.7,
//   4 MiB 2.7 / 2.9. Requests of a line or more cost one extra copy out of the cache line.
// Open descriptors after 2000 rounds of adding an image disk and rescanning: unchanged (the
// diskmanager test asserts it).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"

namespace {

// KV_BENCH_IMAGE names an existing image; otherwise a 256 MiB file is made in the temporary folder.
std::string ImagePath() {
  static std::string path = [] {
    if (const char* p = std::getenv("KV_BENCH_IMAGE")) return std::string(p);
    std::string made = "/tmp/kv_storage_bench.img";
    std::ofstream f(made, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31);
    for (int i = 0; i < 256; ++i) f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    return made;
  }();
  return path;
}

void BM_CachedReadBlocks(benchmark::State& state) {
  const uint32_t requestBytes = static_cast<uint32_t>(state.range(0));
  TImageDisk disk(ImagePath());
  // The engine's usual sizes for fixed disks: a 16 MiB cache of 1 MiB lines.
  TCachedDisk cache(&disk, 16 << 20, 1 << 20);
  cache.open(false);
  const uint32_t blocks = requestBytes / disk.GetBlockSize();
  std::vector<uint8_t> buf(requestBytes);
  int64_t block = 0;
  for (auto _ : state) {
    if (block + blocks > cache.GetBlockCount()) block = 0;
    benchmark::DoNotOptimize(cache.readBlocks(block, blocks, buf.data()));
    block += blocks;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * requestBytes);
  cache.close();
}
BENCHMARK(BM_CachedReadBlocks)->RangeMultiplier(4)->Range(4 << 10, 4 << 20);

}  // namespace

BENCHMARK_MAIN();
