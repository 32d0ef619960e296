// The BMP picture reader over the input, as the thumbnail generator runs it: content check, then read.
// ctest-labels: ui-pictures
#include <cstddef>
#include <cstdint>

#include "ui/pictures/readerbmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBufMemoryStream stream(data, static_cast<int64_t>(size));
  TFPReaderBMP reader;
  TRGBA64Image image;
  try {
    loadWithReader(stream, image, reader);
  } catch (const Exception&) {
    // Damaged pictures end in the readers' own errors; anything else reaches libFuzzer.
  }
  return 0;
}
