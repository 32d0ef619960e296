// The item locations of a HEIF picture (HEIC, AVIF): the input is an iloc box's payload. Every extent read
// must have come from bytes of the payload or from a zero-width field.
// ctest-labels: engine
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/contentkind_heif.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  std::vector<THeifExtent> extents;
  if (ReadItemLocations(data, size, extents))
    for (const THeifExtent& e : extents)
      if (e.Method > 2) std::abort();
  return 0;
}
