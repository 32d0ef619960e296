// The zip carving analyser over a disk holding the input.
// ctest-labels: carving
#include "fuzz/support/carveanalyser.h"

TStreamAnalyser* CreateZipStreamAnalyser(const TFormatContext&);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::RunCarvingAnalyser(CreateZipStreamAnalyser, data, size, 0);
}
