// The TIFF picture reader over the input, at full size and, as the thumbnail
// generator runs it, for a 260 x 260 box: content check, then read.
// ctest-labels: ui-pictures
#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzztarget.h"
#include "ui/pictures/readertiff.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  for (const int32_t box : {0, 260}) {
    TBufMemoryStream stream(data, static_cast<int64_t>(size));
    TFPReaderTiff reader;
    reader.SetFitBox(box, box);
    TRGBA64Image image;
    try {
      loadWithReader(stream, image, reader);
    } catch (const Exception&) {
      // Damaged pictures end in the readers' own errors; anything else reaches libFuzzer.
    }
  }
  return 0;
}
