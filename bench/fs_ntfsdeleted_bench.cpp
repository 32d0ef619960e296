// fs_ntfsdeleted_bench IMAGE [RUNS]: the NTFS deleted-file scan of IMAGE with only the NTFS scanner, as a user
// starts it: its seconds (best of RUNS), the deleted files it lists, and the heap it keeps for them once the
// scan is done (what the result tree, its records and the volume's claims hold, per deleted file), with the
// process's peak resident size beside.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/logging.h"
#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"

namespace {
size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

int64_t DeletedFiles(TVolumeItem* folder) {
  int64_t n = 0;
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (child->isContainer())
      n += DeletedFiles(child);
    else if (child->isDeleted())
      ++n;
  }
  return n;
}

struct TRun {
  double Seconds = 0;
  int64_t Files = 0;
  double KeptBytes = 0;
};

TRun ScanOnce(const std::string& image) {
  TRun run;
  auto* disk = new TImageDisk(image);
  TRecovery engine;
  if (!engine.setDisk(disk)) {
    delete disk;
    return run;
  }
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
  malloc_trim(0);
  const size_t before = HeapInUse();
  const auto start = std::chrono::steady_clock::now();
  engine.doScan();
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  malloc_trim(0);
  const size_t after = HeapInUse();
  run.Files = engine.FRootItem ? DeletedFiles(engine.FRootItem) : 0;
  // The cache and the mounted volume were there before the scan; what the scan added stays with its results.
  run.KeptBytes = static_cast<double>(after) - static_cast<double>(before);
  return run;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fs_ntfsdeleted_bench IMAGE [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::ERROR);
  RegisterAllReaders();
  TRun best;
  for (int i = 0; i < runs; ++i) {
    const TRun run = ScanOnce(argv[1]);
    std::printf("run %d: %.3f s, %lld deleted files, %.0f bytes kept per deleted file\n", i + 1, run.Seconds,
                static_cast<long long>(run.Files), run.Files ? run.KeptBytes / run.Files : 0.0);
    if (i == 0 || run.Seconds < best.Seconds) best = run;
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("best: %.3f s, %lld deleted files, %.0f bytes kept per deleted file, peak resident %.1f MiB\n",
              best.Seconds, static_cast<long long>(best.Files), best.Files ? best.KeptBytes / best.Files : 0.0,
              usage.ru_maxrss / 1024.0);
  return 0;
}
