// The PCX measure of the bulk signatures over a disk holding the input, at its first byte and at 512.
// ctest-labels: carving
#include "fuzz/support/carveanalyser.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  return fuzzsupport::RunCarvingMeasure(MeasurePcx, data, size);
}
