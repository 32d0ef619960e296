#include "engine/contentkind_heif.h"

#include <cstring>

namespace {

// Reads big-endian fields of the widths the box gives, never past its end.
class TFields {
public:
  TFields(const uint8_t* p, size_t n) : FP(p), FN(n) {}
  bool take(int bytes, uint64_t& v) {
    if (bytes < 0 || static_cast<size_t>(bytes) > FN - FAt) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | FP[FAt++];
    return true;
  }

private:
  const uint8_t* FP;
  size_t FN;
  size_t FAt = 0;
};

bool Width(unsigned w) { return w == 0 || w == 4 || w == 8; }

// Extents of zero-width fields take no bytes: their number is bounded here, far above any picture's.
constexpr size_t kMaxExtents = 1 << 20;

}  // namespace

bool ReadItemLocations(const uint8_t* payload, size_t size, std::vector<THeifExtent>& extents) {
  extents.clear();
  TFields f(payload, size);
  uint64_t version = 0, flags = 0, widths = 0;
  if (!f.take(1, version) || !f.take(3, flags) || !f.take(2, widths) || version > 2) return false;
  const unsigned offsetSize = (widths >> 12) & 15, lengthSize = (widths >> 8) & 15, baseSize = (widths >> 4) & 15;
  const unsigned indexSize = version >= 1 ? widths & 15 : 0;
  if (!Width(offsetSize) || !Width(lengthSize) || !Width(baseSize) || !Width(indexSize)) return false;
  uint64_t items = 0;
  if (!f.take(version < 2 ? 2 : 4, items)) return false;
  // Each item takes bytes of the payload: its count never outgrows what was read.
  for (uint64_t i = 0; i < items; ++i) {
    uint64_t id = 0, method = 0, reference = 0, base = 0, count = 0;
    if (!f.take(version < 2 ? 2 : 4, id)) return false;
    if (version >= 1) {
      if (!f.take(2, method)) return false;
      method &= 15;
      if (method > 2) return false;
    }
    if (!f.take(2, reference) || !f.take(static_cast<int>(baseSize), base) || !f.take(2, count) || count == 0)
      return false;
    for (uint64_t e = 0; e < count; ++e) {
      uint64_t index = 0, offset = 0, length = 0;
      if (!f.take(static_cast<int>(indexSize), index) || !f.take(static_cast<int>(offsetSize), offset) ||
          !f.take(static_cast<int>(lengthSize), length))
        return false;
      if (offset > UINT64_MAX - base || extents.size() >= kMaxExtents) return false;
      THeifExtent x;
      x.Item = static_cast<uint32_t>(id);
      x.Method = static_cast<uint8_t>(method);
      x.DataReference = static_cast<uint16_t>(reference);
      x.Offset = base + offset;
      x.Length = length;
      extents.push_back(x);
    }
  }
  return true;
}

bool IsHeifPictureBrand(const char brand[4]) {
  for (const char* b : {"heic", "heix", "mif1", "msf1", "avif"})
    if (std::memcmp(brand, b, 4) == 0) return true;
  return false;
}
