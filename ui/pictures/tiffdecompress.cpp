// The strip decompressors of the TIFF reader. Both stop at the expected strip length: damaged LZW data
// expand far more than 1,000:1, and nothing beyond that length is ever used. The output starts at twice
// the compressed size, not at the length the directory expects, which the data may never fill.

#include <algorithm>
#include <array>

#include "ui/pictures/readertiff.h"

std::vector<uint8_t> TiffPackBitsDecode(const uint8_t* data, size_t size, size_t limit) {
  std::vector<uint8_t> out;
  out.reserve(std::min(limit, 2 * size));  // grows with what the data produce
  size_t i = 0;
  while (i < size && out.size() < limit) {
    const auto n = static_cast<int8_t>(data[i++]);
    if (n >= 0) {
      const size_t count = std::min<size_t>({static_cast<size_t>(n) + 1, size - i, limit - out.size()});
      out.insert(out.end(), data + i, data + i + count);
      i += static_cast<size_t>(n) + 1;
    } else if (n != -128) {
      if (i >= size) break;
      const size_t count = std::min<size_t>(static_cast<size_t>(1 - n), limit - out.size());
      out.insert(out.end(), count, data[i++]);
    }
  }
  return out;
}

std::vector<uint8_t> TiffLzwDecode(const uint8_t* data, size_t size, size_t limit,
                                   void (*fail)(void* context, const char* message), void* context) {
  constexpr int kClear = 256, kEnd = 257, kFirst = 258, kTableSize = 4096;
  std::array<uint16_t, kTableSize> prefix{};
  std::array<uint8_t, kTableSize> suffix{}, first{};
  std::array<uint16_t, kTableSize> length{};
  for (int i = 0; i < 256; ++i) {
    suffix[static_cast<size_t>(i)] = first[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    length[static_cast<size_t>(i)] = 1;
  }
  std::vector<uint8_t> out;
  out.reserve(std::min(limit, 2 * size));  // grows with what the data produce

  const uint64_t totalBits = static_cast<uint64_t>(size) * 8;
  uint64_t bitPos = 0;
  int width = 9;
  int next = kFirst;
  int previous = -1;
  bool afterClear = false;

  // Appends the string of a table code, cut at the limit.
  auto put = [&](int code) {
    const size_t len = length[static_cast<size_t>(code)];
    const size_t room = limit - out.size();
    const size_t keep = std::min(len, room);
    const size_t base = out.size();
    out.resize(base + keep);
    size_t pos = len;
    for (int c = code; pos > 0; c = prefix[static_cast<size_t>(c)]) {
      --pos;
      if (pos < keep) out[base + pos] = suffix[static_cast<size_t>(c)];
      if (c < 256) break;
    }
  };

  while (out.size() < limit) {
    if (bitPos + static_cast<uint64_t>(width) > totalBits) { fail(context, "LZW stream overrun"); return out; }
    int code = 0;
    for (int b = 0; b < width; ++b, ++bitPos)
      code = (code << 1) | ((data[bitPos >> 3] >> (7 - (bitPos & 7))) & 1);
    if (code == kEnd) break;
    if (code == kClear) {
      if (afterClear) { fail(context, "LZW code out of bounds"); return out; }
      afterClear = true;
      width = 9;
      next = kFirst;
      previous = -1;
      continue;
    }
    afterClear = false;
    if (previous < 0) {
      if (code >= 256) { fail(context, "LZW code out of bounds"); return out; }
      put(code);
      previous = code;
      continue;
    }
    if (code > next || (code == next && next >= kTableSize)) { fail(context, "LZW code out of bounds"); return out; }
    if (next >= kTableSize) { fail(context, "LZW too many codes"); return out; }
    // The new entry is the previous string plus the first character of this one; a code equal to the
    // entry being made begins with the previous string's own first character.
    const uint8_t firstChar = code == next ? first[static_cast<size_t>(previous)] : first[static_cast<size_t>(code)];
    const auto n = static_cast<size_t>(next);
    prefix[n] = static_cast<uint16_t>(previous);
    suffix[n] = firstChar;
    first[n] = first[static_cast<size_t>(previous)];
    length[n] = static_cast<uint16_t>(length[static_cast<size_t>(previous)] + 1);
    ++next;
    put(code);
    previous = code;
    if (next == 511) width = 10;
    else if (next == 1023) width = 11;
    else if (next == 2047) width = 12;
  }
  return out;
}
