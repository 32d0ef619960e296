// The XML text check of a photo's XMP packet; the input is the packet.
// ctest-labels: engine
#include <cstddef>
#include <cstdint>

#include "engine/contentwindow.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  contentkind::XmlWellFormed(data, size);
  return 0;
}
