/*
 * Parses the payloads of a HEIF meta box's iloc, iinf, ipco and ipma boxes into extents, item ids
 * and types, and each item's property places. A bounded big-endian cursor does every field read.
 * Each reader clears its output first and appends as it goes, so on a false return the output may
 * hold the entries read before the failure. A fourth function checks a major brand against a fixed
 * list.
 */
#include "engine/contentkind_heif.h"

#include <cstring>

namespace {

// Reads big-endian fields of the widths the box gives, never past its end.
class TFields {
public:
  TFields(const uint8_t* p, size_t n) : FP(p), FN(n) {}
  bool take(int bytes, uint64_t& v) {
    // FAt only grows by amounts checked here, so FN - FAt never wraps. A width of 0 reads nothing
    // and yields 0; with 3 bytes left, take(4) fails.
    if (bytes < 0 || static_cast<size_t>(bytes) > FN - FAt) return false;
    v = 0;
    // Big-endian: bytes 01 02 give 0x0102, which is 258.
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
  // The 16-bit widths field packs four 4-bit sizes. For example, 0x4400 gives offsets and lengths
  // of 4 bytes and no base offset.
  if (!f.take(1, version) || !f.take(3, flags) || !f.take(2, widths) || version > 2) return false;
  const unsigned offsetSize = (widths >> 12) & 15, lengthSize = (widths >> 8) & 15, baseSize = (widths >> 4) & 15;
  // In version 0 the low nibble is reserved, so the index size is forced to 0.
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
      // Only the low 4 bits are the construction method; the upper 12 are masked off before the
      // check.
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
      // Refuses a base plus offset that would wrap past 2^64. It also caps extents whose fields
      // take no bytes, since the payload size cannot bound those.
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

bool ReadItemInfos(const uint8_t* payload, size_t size, std::vector<THeifItemInfo>& items) {
  items.clear();
  TFields f(payload, size);
  uint64_t version = 0, flags = 0, count = 0;
  if (!f.take(1, version) || !f.take(3, flags) || !f.take(version == 0 ? 2 : 4, count)) return false;
  // Mirrors f's position after the header and count. Entries are read as whole boxes from this
  // offset, not through f.
  size_t at = version == 0 ? 6 : 8;
  // Each entry takes at least a box header: its count never outgrows what was read.
  for (uint64_t i = 0; i < count; ++i) {
    // 12 bytes are the 8-byte box header plus version and flags; boxSize never exceeds size - at,
    // so at never passes size.
    if (size - at < 12 || std::memcmp(payload + at + 4, "infe", 4) != 0) return false;
    const uint32_t boxSize = uint32_t(payload[at]) << 24 | uint32_t(payload[at + 1]) << 16 |
                             uint32_t(payload[at + 2]) << 8 | payload[at + 3];
    if (boxSize < 12 || boxSize > size - at) return false;
    TFields e(payload + at + 8, boxSize - 8);
    uint64_t entryVersion = 0, entryFlags = 0, id = 0, protection = 0;
    if (!e.take(1, entryVersion) || !e.take(3, entryFlags) || !e.take(entryVersion >= 3 ? 4 : 2, id) ||
        !e.take(2, protection))
      return false;
    THeifItemInfo item;
    item.Item = static_cast<uint32_t>(id);
    if (entryVersion >= 2) {
      uint64_t type = 0;
      if (!e.take(4, type)) return false;
      // The top byte goes to Type[0], so the four letters keep their file order.
      for (int k = 0; k < 4; ++k) item.Type[k] = static_cast<char>(type >> (24 - 8 * k));
    }
    items.push_back(item);
    at += boxSize;
  }
  return true;
}

bool ReadItemProperties(const uint8_t* ipco, size_t ipcoSize, const uint8_t* ipma, size_t ipmaSize,
                        THeifProperties& properties) {
  properties = {};
  for (size_t at = 0; at < ipcoSize;) {
    if (ipcoSize - at < 8) return false;
    const uint32_t boxSize =
        uint32_t(ipco[at]) << 24 | uint32_t(ipco[at + 1]) << 16 | uint32_t(ipco[at + 2]) << 8 | ipco[at + 3];
    if (boxSize < 8 || boxSize > ipcoSize - at) return false;
    THeifProperties::TBox box;
    std::memcpy(box.Type, ipco + at + 4, 4);
    // Payload is relative to the start of the ipco payload, not to the file.
    box.Payload = at + 8;
    box.Size = boxSize - 8;
    properties.Boxes.push_back(box);
    at += boxSize;
  }
  TFields f(ipma, ipmaSize);
  uint64_t version = 0, flags = 0, count = 0;
  if (!f.take(1, version) || !f.take(3, flags) || !f.take(4, count)) return false;
  // Each entry takes bytes of the payload: its count never outgrows what was read.
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t id = 0, associations = 0;
    if (!f.take(version < 1 ? 2 : 4, id) || !f.take(1, associations)) return false;
    std::vector<uint16_t> places;
    for (uint64_t k = 0; k < associations; ++k) {
      uint64_t a = 0;
      // Flag bit 0 selects 2-byte associations with a 15-bit index, else 1-byte ones with a 7-bit
      // index.
      if (!f.take(flags & 1 ? 2 : 1, a)) return false;
      // The essential bit on top, then the property's index from 1; 0 names none.
      const uint64_t index = a & (flags & 1 ? 0x7FFF : 0x7F);
      // Indices count from 1, so an index equal to Boxes.size() names the last box: with 3 boxes,
      // index 3 becomes place 2.
      if (index > properties.Boxes.size()) return false;
      if (index > 0) places.push_back(static_cast<uint16_t>(index - 1));
    }
    // Entries stay in ipma order; a repeated item id gets a second entry.
    properties.ByItem.emplace_back(static_cast<uint32_t>(id), std::move(places));
  }
  return true;
}

bool IsHeifPictureBrand(const char brand[4]) {
  // Single pictures and collections, of one layer or more (heim, heis).
  for (const char* b : {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif"})
    if (std::memcmp(brand, b, 4) == 0) return true;
  return false;
}
