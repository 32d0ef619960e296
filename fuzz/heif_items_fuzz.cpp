// The item information (iinf) and the item properties (ipco and ipma) of a HEIF picture. The first byte
// picks the reader; for the properties the next two (big-endian) tell how many of the bytes after them are
// the ipco box's payload, the rest the ipma box's. Every property an item has must be one of the container's.
// ctest-labels: engine
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/contentkind_heif.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (data[0] % 2 == 0) {
    std::vector<THeifItemInfo> items;
    ReadItemInfos(data + 1, size - 1, items);
    return 0;
  }
  if (size < 3) return 0;
  const size_t split = std::min<size_t>(size - 3, size_t(data[1]) << 8 | data[2]);
  THeifProperties properties;
  if (ReadItemProperties(data + 3, split, data + 3 + split, size - 3 - split, properties))
    for (const auto& [item, places] : properties.ByItem)
      for (uint16_t place : places)
        if (place >= properties.Boxes.size()) std::abort();
  return 0;
}
