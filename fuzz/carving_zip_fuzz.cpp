// The zip carving analyser over a disk holding the input.
// ctest-labels: carving
#include "fuzz/support/carveanalyser.h"
#include "fuzz/support/fuzztarget.h"

TStreamAnalyser* CreateZipStreamAnalyser(const TFormatContext&);

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  return fuzzsupport::RunCarvingAnalyser(CreateZipStreamAnalyser, data, size, 0);
}
