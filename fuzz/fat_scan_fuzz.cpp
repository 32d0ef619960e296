// ctest-labels: fat
// The FAT scanner through the engine's scan loop over a disk holding the input: a lost-file scan (tables and
// listings found at any sector, folders paired or placed alone by the root's listing, their files' clusters,
// a formatter's layouts and the kinds of their files, the listings an earlier volume left told where nothing
// places them, the files read back) and a lost-volume scan.

#include <cstdint>

#include "core/logging.h"
#include "fs/fat/fatregister.h"
#include "fuzz/support/fuzztarget.h"
#include "fuzz/support/lostscans.h"

KV_FUZZ_INIT(int*, char***) {
  // The engine logs without asking whether a logger exists.
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  RegisterFATFileSystem();
  return 0;
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::RunLostScans(data, size);
  return 0;
}
