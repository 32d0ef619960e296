// The PCX measure of the bulk signatures over a disk holding the input, at its first byte and at 512.
// ctest-labels: carving
#include "carving/formats/measure.h"
#include "fuzz/support/carveanalyser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzsupport::RunOnCarvingStream(data, size, [](TComfortDataStream& stream) {
    const int64_t diskSize = stream.Size();
    for (int64_t at : {int64_t{0}, int64_t{512}}) {
      const TMeasure m = MeasurePcx(stream, at);
      if (m.Fits && (m.End <= at || m.End > diskSize)) std::abort();
    }
  });
}
