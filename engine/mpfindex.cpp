/*
 * Reads a multi-picture index. The TIFF-style header picks the byte order, and the first directory
 * gives the picture count and where its 16-byte entries lie. Each entry yields attribute, size and
 * offset, in that order. MpfMultiView then looks only at the kind bits of those attributes.
 */
#include "engine/mpfindex.h"

#include <cstring>

#include "core/byteorder.h"

namespace {
constexpr uint16_t kNumberOfImages = 0xB001;
constexpr uint16_t kEntries = 0xB002;
constexpr uint32_t kEntrySize = 16;
// Multi-frame kinds (disparity, multi-angle, panorama): bits 16-23 of the kind code are 2.
constexpr uint32_t kMultiFrameClass = 0x020000;
}  // namespace

bool ReadMpfIndex(const uint8_t* p, size_t n, std::vector<TMpfPicture>& pictures) {
  pictures.clear();
  if (n < 8) return false;
  const bool little = std::memcmp(p, "II*\0", 4) == 0;
  if (!little && std::memcmp(p, "MM\0*", 4) != 0) return false;
  const auto u16 = [&](size_t at) { return little ? LE16(p + at) : BE16(p + at); };
  const auto u32 = [&](size_t at) { return little ? LE32(p + at) : BE32(p + at); };
  const uint64_t ifd = u32(4);
  if (ifd < 8 || ifd + 2 > n) return false;
  const uint32_t count = u16(size_t(ifd));
  // Each directory entry takes 12 bytes after the 2-byte count, and the whole directory must lie
  // inside the n bytes before any entry is read.
  if (ifd + 2 + 12 * uint64_t(count) > n) return false;
  uint64_t listed = 0, entriesAt = 0, entriesBytes = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t e = size_t(ifd) + 2 + 12 * size_t(i);
    const uint16_t tag = u16(e);
    if (tag == kNumberOfImages) listed = u32(e + 8);
    if (tag == kEntries) {
      entriesBytes = u32(e + 4);
      entriesAt = u32(e + 8);
    }
  }
  // Example: 3 pictures need exactly 48 entry bytes, and with entries at 50, n must be at least
  // 98. A zero count or a mismatched byte count rejects the index.
  if (listed == 0 || listed > kMaxMpfPictures || entriesBytes != listed * kEntrySize || entriesAt < 8 ||
      entriesAt + entriesBytes > n)
    return false;
  for (uint64_t i = 0; i < listed; ++i) {
    const size_t e = size_t(entriesAt + i * kEntrySize);
    pictures.push_back({u32(e), u32(e + 4), u32(e + 8)});
  }
  // The first picture is the one the index stands in.
  if (pictures.front().Offset != 0) {
    pictures.clear();
    return false;
  }
  return true;
}

bool MpfMultiView(const std::vector<TMpfPicture>& pictures) {
  for (const TMpfPicture& p : pictures)
    if ((p.Attribute & 0xFF0000) == kMultiFrameClass) return true;
  return false;
}
