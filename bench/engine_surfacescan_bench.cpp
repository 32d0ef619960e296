// The surface scan of a file-backed disk (default 1 GiB in /dev/shm, so the figures are the scan's own
// cost per burst rather than a drive's), in MiB/s for read bursts of 4 KiB, 64 KiB, 1 MiB and 16 MiB.
// The block-state handler counts each block, as the window's map does. KV_BENCH_IMAGE_MIB sets the
// disk size, KV_BENCH_DIR the folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/logging.h"
#include "engine/recoverydiags.h"
#include "storage/imagedisk.h"

namespace {

std::string BenchDir() {
  const char* dir = std::getenv("KV_BENCH_DIR");
  return dir && *dir ? dir : "/dev/shm";
}

int64_t DiskBytes() {
  const char* mib = std::getenv("KV_BENCH_IMAGE_MIB");
  return (mib && *mib ? std::atoll(mib) : 1024) * 1048576;
}

bool gDiskMade = false;

// One disk file for every run, removed at the end of the program.
const std::string& DiskFile() {
  static const std::string path = [] {
    const std::string p = BenchDir() + "/kv_bench_surface.bin";
    gDiskMade = true;
    std::mt19937_64 rng(3);
    std::vector<uint64_t> buf(1 << 17);
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (int64_t done = 0; done < DiskBytes(); done += static_cast<int64_t>(buf.size() * 8)) {
      for (auto& v : buf) v = rng();
      if (::write(fd, buf.data(), buf.size() * 8) < 0) break;
    }
    ::close(fd);
    return p;
  }();
  return path;
}

void BM_SurfaceScan(benchmark::State& state) {
  if (!Logger) Logger = new TLogger();
  const int32_t burst = static_cast<int32_t>(state.range(0));
  int64_t blocks = 0;
  for (auto _ : state) {
    TImageDisk disk(DiskFile());
    TRecoveryDiags diags;
    diags.OnBlockState = [&blocks](TRecoveryDiags*, int64_t, int32_t) { ++blocks; };
    diags.SetDisk(&disk);
    diags.SetScanBurstSize(burst);
    diags.Reset();
    diags.Scan();
    if (!diags.FFinished) state.SkipWithError("the scan did not reach the last block");
    diags.SetDisk(nullptr);
  }
  benchmark::DoNotOptimize(blocks);
  state.SetBytesProcessed(state.iterations() * DiskBytes());
  state.counters["MiB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * DiskBytes()) / 1048576.0,
                                               benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SurfaceScan)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(1048576)
    ->Arg(16777216)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gDiskMade) ::unlink(DiskFile().c_str());
  return 0;
}
