// The scan loop over a 4 GiB image with one scanner that only asks for 64 KiB per engine block: what
// the engine costs on top of reading. The reference, dd if=IMG of=/dev/null bs=8M, runs beside it on
// the same file. KV_SCAN_BENCH_IMAGE names the image (a file of random bytes, say, read once so that
// it sits in the page cache); without it a 4 GiB image of pseudo-random bytes is written and removed again
// (written whole: a disk has no holes, and a hole costs its reader nothing).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "storage/imagedisk.h"

extern char** environ;

namespace {

class TNullScanner : public TCarvingAnalyser {
public:
  explicit TNullScanner(TRecovery* engine) : TCarvingAnalyser(engine, "TNullScanner") {}
  void scanBegin() override {}
  void scan() override {}
  void scanEnd() override {}
  uint32_t getPreferredAnalyseSize() override { return 65536; }
  bool canSkipBlock(int64_t, bool isUsed) override { return isUsed; }
  void setMimeFilter(const std::string&) override {}
  bool getUseSigMatcher() const override { return false; }
  void setUseSigMatcher(bool) override {}
};

// size bytes of xorshift output, in pieces of 16 MiB.
bool WriteRandom(int fd, int64_t size) {
  std::vector<uint64_t> piece((16 << 20) / sizeof(uint64_t));
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int64_t left = size; left > 0;) {
    for (uint64_t& w : piece) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const auto n = static_cast<size_t>(std::min<int64_t>(left, int64_t(piece.size() * sizeof(uint64_t))));
    if (::write(fd, piece.data(), n) != static_cast<ssize_t>(n)) return false;
    left -= int64_t(n);
  }
  return true;
}

struct TBenchImage {
  TBenchImage() {
    const char* env = std::getenv("KV_SCAN_BENCH_IMAGE");
    Path = env ? env : "/tmp/kv_scanloop_4g.img";
    Made = !env;
    int fd = ::open(Path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size == 0 && !WriteRandom(fd, int64_t{4} << 30)) {
      ::close(fd);
      ::unlink(Path.c_str());
      return;
    }
    ::close(fd);
    Size = ::stat(Path.c_str(), &st) == 0 ? st.st_size : 0;
  }
  ~TBenchImage() {
    if (Made) ::unlink(Path.c_str());
  }
  std::string Path;
  int64_t Size = 0;
  bool Made = false;
};

TBenchImage& Image() {
  static TBenchImage image;
  return image;
}

void BM_DoScanNullScanner64KiB(benchmark::State& state) {
  TBenchImage& image = Image();
  if (image.Size <= 0) {
    state.SkipWithError("cannot make or open the image");
    return;
  }
  if (!Logger) Logger = new TLogger();
  ClearFileSystemKinds();
  RegisterCarvingAnalyser([](TRecovery* e) { return new TNullScanner(e); });
  for (auto _ : state) {
    TImageDisk disk(image.Path);
    TRecovery engine;
    engine.setDisk(&disk);
    engine.FScanType = TScanType::scanLostFiles;
    engine.doScan();
    benchmark::DoNotOptimize(engine.FScannedBytes);
  }
  state.SetBytesProcessed(state.iterations() * image.Size);
  ClearFileSystemKinds();
}

void BM_DdBs8M(benchmark::State& state) {
  TBenchImage& image = Image();
  const std::string in = "if=" + image.Path;
  for (auto _ : state) {
    std::vector<char*> argv{const_cast<char*>("dd"), const_cast<char*>(in.c_str()), const_cast<char*>("of=/dev/null"),
                            const_cast<char*>("bs=8M"), const_cast<char*>("status=none"), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, "dd", nullptr, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
        status != 0)
      state.SkipWithError("dd failed");
  }
  state.SetBytesProcessed(state.iterations() * image.Size);
}

// Alternating, so that both see the same load on a shared machine.
BENCHMARK(BM_DdBs8M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DoScanNullScanner64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DdBs8M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DoScanNullScanner64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DdBs8M)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_DoScanNullScanner64KiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
