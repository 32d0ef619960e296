/*
 * Builds the bytes of a small PNG for tests: the eight-byte signature, then IHDR, IDAT and IEND
 * chunks. Each chunk is framed by its data length and a zlib CRC-32, both written most significant
 * byte first. The IDAT data is a zlib-compressed four-byte row.
 */
#pragma once
// A PNG of one row of pixels with its chunk checksums, as a writer puts it down.

#include <zlib.h>

#include <cstdint>
#include <string>

inline std::string SmallPng() {
  const auto chunk = [](const std::string& type, const std::string& data) {
    std::string c;
    for (int k = 3; k >= 0; --k) c += static_cast<char>(data.size() >> (8 * k));
    const std::string typed = type + data;
    // The CRC covers the chunk type and the data but not the length, so it is taken over the
    // joined string.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    c += typed;
    for (int k = 3; k >= 0; --k) c += static_cast<char>(crc >> (8 * k));
    return c;
  };
  uLongf packedSize = compressBound(4);
  std::string packed(packedSize, '\0');
  const Bytef row[4] = {0, 10, 20, 30};
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, row, 4);
  // compress sets packedSize to the bytes it actually wrote, so the zero padding past them is cut.
  packed.resize(packedSize);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", std::string("\0\0\0\x03\0\0\0\x01\x08\0\0\0\0", 13)) +
         chunk("IDAT", packed) + chunk("IEND", "");
}
