// ctest-labels: hfs
// The HFS+ scanner through the engine's scan loop over a disk holding the input: a lost-file scan
// (headers, alternate headers, catalog leaf nodes, the rebuilt tree read back) and a lost-volume scan.

#include <cstdint>

#include "core/logging.h"
#include "fs/hfs/hfsregister.h"
#include "fuzz/support/fuzztarget.h"
#include "fuzz/support/lostscans.h"

KV_FUZZ_INIT(int*, char***) {
  // The engine logs without asking whether a logger exists.
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  RegisterHFSFileSystem();
  return 0;
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::RunLostScans(data, size);
  return 0;
}
