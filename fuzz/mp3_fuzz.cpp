// The TMP3StreamAnalyser over a disk holding the input, tried at its first byte.
// ctest-labels: carving
#include "fuzz/support/carvemedia.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  return carvemedia::Run("TMP3StreamAnalyser", data, size);
}
