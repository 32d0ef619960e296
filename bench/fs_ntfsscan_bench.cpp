// fs_ntfsscan_bench IMAGE: the NTFS lost-file scanner's cost. First the time per engine block of the
// scanner alone on windows that hold no NTFS structure (zeros and random bytes), then a whole lost-file
// scan and a whole lost-volume scan of IMAGE with only the NTFS scanner.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "readers/registerreaders.h"
#include "core/logging.h"
#include "engine/recovery.h"
#include "fs/ntfs/ntfsanalyser.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"

namespace {
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double ScanMBs(const std::string& image, TScanType type) {
  TImageDisk disk(image);
  TRecovery engine;
  if (!engine.setDisk(&disk)) return 0;
  engine.FScanType = type;
  engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
  const auto start = std::chrono::steady_clock::now();
  engine.doScan();
  return static_cast<double>(disk.GetSize()) / 1e6 / Seconds(start);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fs_ntfsscan_bench IMAGE\n");
    return 2;
  }
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::ERROR);
  RegisterAllReaders();
  {
    TImageDisk disk(argv[1]);
    TRecovery engine;
    if (!engine.setDisk(&disk)) return 1;
    engine.FScanType = TScanType::scanLostFiles;
    engine.scanEngineBlockSize = 512;
    TNTFSAnalyser analyser(&engine);
    analyser.scanBegin();
    std::vector<uint8_t> zeros(8192, 0), noise(8192);
    std::mt19937 rng(1);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    for (auto* window : {&zeros, &noise}) {
      engine.FScanBuffer.setPtr(window->data(), 1, static_cast<int32_t>(window->size()));
      const int n = 20000000;
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < n; ++i) {
        engine.scanDiskOfs = int64_t(i) * 512;
        engine.scanDiskBlock = i;
        analyser.scan();
      }
      std::printf("%s windows: %.1f ns per 512-byte engine block\n", window == &zeros ? "zero" : "random",
                  Seconds(start) * 1e9 / n);
    }
    engine.FScanBuffer.setPtr(nullptr, 0, 0);
    analyser.scanEnd();
  }
  const double lost = ScanMBs(argv[1], TScanType::scanLostFiles);
  const double volumes = ScanMBs(argv[1], TScanType::scanLostVolumes);
  std::printf("NTFS scanner only: lost-file scan %.1f MB/s, lost-volume scan %.1f MB/s\n", lost, volumes);
  return 0;
}
