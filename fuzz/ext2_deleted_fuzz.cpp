// ctest-labels: ext2
// The ext2 deleted-file scan through the engine's scan loop over a disk holding the input (an ext2 volume
// of 1 KiB blocks; the disk reads zeros past the input up to 1 MiB): every deleted inode's blocks are
// walked and checked against the block bitmap and each other, and the listed files are read back.

#include <cstdint>

#include "core/logging.h"
#include "fs/ext2/ext2register.h"
#include "fuzz/support/fuzztarget.h"
#include "fuzz/support/lostscans.h"

KV_FUZZ_INIT(int*, char***) {
  // The engine logs without asking whether a logger exists.
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  RegisterExt2FileSystem();
  return 0;
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size > (256 << 10)) return 0;
  TRecovery& engine = fuzzsupport::ScanEngine();
  fuzzsupport::TMemoryDisk disk(data, size, 512, 2048);
  if (!engine.setDisk(&disk)) return 0;
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.doScan();
  int budget = 300;
  fuzzsupport::ReadBack(engine.FRootItem, 0, budget);
  engine.setDisk(nullptr);
  return 0;
}
