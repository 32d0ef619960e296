// The pst carving analyser over a disk holding the input.
// ctest-labels: carving
#include "fuzz/support/carveanalyser.h"
#include "fuzz/support/fuzztarget.h"

TStreamAnalyser* CreatePSTStreamAnalyser(const TFormatContext&);

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  return fuzzsupport::RunCarvingAnalyser(CreatePSTStreamAnalyser, data, size, 0);
}
