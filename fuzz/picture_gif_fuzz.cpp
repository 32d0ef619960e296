// The GIF picture reader over the input, as the thumbnail generator runs it: content check, then read.
// ctest-labels: ui-pictures
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzztarget.h"
#include "ui/pictures/readergif.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  TBufMemoryStream stream(data, static_cast<int64_t>(size));
  TFPReaderGif reader;
  TRGBA64Image image;
  try {
    loadWithReader(stream, image, reader);
  } catch (const Exception&) {
    // Damaged pictures end in the readers' own errors; anything else reaches libFuzzer.
  }
  return 0;
}
