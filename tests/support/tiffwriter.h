#pragma once
// TIFF files as cameras write their RAW files: a header, the first directory at 8 (the picture's size and
// layout, the time the camera wrote it, a pointer to the Exif directory), the Exif directory (the time the
// shot was taken), the two times' texts, then the pixels, uncompressed.

#include <cstdint>
#include <string>

// Its first directory holds this many entries; the pointer to the Exif directory is the last of them.
constexpr uint32_t kCameraRawEntries = 11;

// written and taken are 19 characters each ("YYYY:MM:DD HH:MM:SS"); pixels hold width x height x 3 bytes.
inline std::string CameraRawFile(bool bigEndian, const std::string& written, const std::string& taken, uint32_t width,
                                 uint32_t height, const std::string& pixels) {
  std::string s = bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
  auto u16 = [&](uint32_t v) {
    for (int i = 0; i < 2; ++i) s += static_cast<char>(v >> (8 * (bigEndian ? 1 - i : i)));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * (bigEndian ? 3 - i : i)));
  };
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    u16(tag);
    u16(type);
    u32(count);
    u32(value);
  };
  const uint32_t ifd0 = 8, exif = ifd0 + 2 + kCameraRawEntries * 12 + 4, bits = exif + 2 + 12 + 4, texts = bits + 6;
  const uint32_t writtenAt = texts, takenAt = texts + uint32_t(written.size() + 1);
  const uint32_t pixelsAt = takenAt + uint32_t(taken.size() + 1);
  u32(ifd0);
  u16(kCameraRawEntries);
  entry(256, 4, 1, width);
  entry(257, 4, 1, height);
  entry(258, 3, 3, bits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, pixelsAt);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, height);
  entry(279, 4, 1, width * height * 3);
  entry(306, 2, uint32_t(written.size() + 1), writtenAt);
  entry(0x8769, 4, 1, exif);
  u32(0);
  u16(1);
  entry(0x9003, 2, uint32_t(taken.size() + 1), takenAt);
  u32(0);
  for (int i = 0; i < 3; ++i) u16(8);
  return s + written + '\0' + taken + '\0' + pixels;
}
