// The TGA measure of the bulk signatures over a disk holding the input, at its first byte and at 512.
// ctest-labels: carving
#include "fuzz/support/carveanalyser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::RunCarvingMeasure(MeasureTga, data, size);
}
