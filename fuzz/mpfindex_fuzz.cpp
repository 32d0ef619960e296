// The MPF index of a multi-picture JPEG; the input is the APP2 segment's payload after "MPF\0".
// ctest-labels: engine
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/mpfindex.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  std::vector<TMpfPicture> pictures;
  if (ReadMpfIndex(data, size, pictures)) {
    if (pictures.empty() || pictures.size() > kMaxMpfPictures || pictures.front().Offset != 0) __builtin_trap();
    MpfMultiView(pictures);
  }
  return 0;
}
