// The kind checks of AVI and WAV files (chunks, lists, index, motion JPEG frames) and of bitmaps (their
// sizes): the first byte picks the check, the rest is the file.
// ctest-labels: engine
#include "fuzz/kindcheckfuzz.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  return WalkInputAs(data[0] % 2 ? TContentKind::Bmp : TContentKind::Riff, data + 1, size - 1);
}
