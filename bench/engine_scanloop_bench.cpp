// The scan loop over a 4 GiB sparse image with one scanner that only asks for 64 KiB per engine
// block: what the engine costs on top of reading. Compare with dd if=img of=/dev/null bs=8M.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "storage/imagedisk.h"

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

void BM_DoScanSparse4GiB(benchmark::State& state) {
  const char* env = std::getenv("KV_SCAN_BENCH_IMAGE");
  const std::string path = env ? env : "/tmp/kv_scanloop_4g.img";
  const int64_t size = 4LL << 30;
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, size) != 0) {
    state.SkipWithError("cannot create the sparse image");
    return;
  }
  ::close(fd);
  if (!Logger) Logger = new TLogger();
  ClearFileSystemKinds();
  RegisterCarvingAnalyser([](TRecovery* e) { return new TNullScanner(e); });
  for (auto _ : state) {
    TImageDisk disk(path);
    TRecovery engine;
    engine.setDisk(&disk);
    engine.FScanType = TScanType::scanLostFiles;
    engine.doScan();
    benchmark::DoNotOptimize(engine.FScannedBytes);
  }
  state.SetBytesProcessed(state.iterations() * size);
  ClearFileSystemKinds();
  if (!env) ::unlink(path.c_str());
}
BENCHMARK(BM_DoScanSparse4GiB)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
