// ctest-labels: exfat
// The exFAT scanner through the engine's scan loop over a disk holding the input: a lost-file scan (FAT
// starts, bitmaps, upcase tables and runs of entries found anywhere, the rebuilt volume placed and its
// FAT checked, the files read back) and a lost-volume scan.

#include <cstdint>

#include "core/logging.h"
#include "fs/exfat/exfatregister.h"
#include "fuzz/support/fuzztarget.h"
#include "fuzz/support/lostscans.h"

KV_FUZZ_INIT(int*, char***) {
  // The engine logs without asking whether a logger exists.
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  RegisterExFATFileSystem();
  return 0;
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::RunLostScans(data, size);
  return 0;
}
