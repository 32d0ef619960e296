/*
 * Decompresses LZNT1 data: chunks whose two-byte header gives the data length minus one in its low
 * 12 bits and a compressed flag in bit 15. Each chunk decodes into its own window of up to 4096
 * bytes in dest. Flag bytes, read low bit first, choose literal bytes or back-references.
 */
#include "fs/ntfs/lznt1.h"

#include <cstring>

#include "core/byteorder.h"
#include "core/logging.h"

// Logs the reason at debug level and answers false, so callers can return it directly.
static bool Fail(const char* text) {
  if (Logger) Logger->Log(TLogLevel::DEBUG, text);
  return false;
}

bool DecompressBufLZ77(const uint8_t* source, uint8_t* dest, uint32_t length, uint32_t destSize, uint32_t& produced) {
  produced = 0;
  if (!source || !dest) return false;
  uint64_t out = 0;  // chunk start in dest
  uint64_t q = 0;    // chunk header in source
  // Each chunk consumes at least 3 source bytes, so the walk ends.
  while (q + 2 <= length) {
    const uint16_t hdr = LE16(source + q);
    const uint32_t sizeField = hdr & 0x0FFF;
    // A zero size field ends the data; what is decoded so far stands.
    if (sizeField == 0) return true;
    const uint64_t dataStart = q + 2;
    const uint64_t dataEnd = dataStart + sizeField;  // last data byte
    // dataEnd is inclusive, so it must lie below length.
    if (dataEnd >= length) return Fail("DecompressBufLZ77: Error 6");
    if ((hdr & 0x8000) == 0) {
      if (dataStart + 4096 > length) return Fail("DecompressBufLZ77: Error 7");
      if (out + 4096 > destSize) return false;
      std::memcpy(dest + out, source + dataStart, 4096);
      produced += 4096;
      out += 4096;
      q = dataStart + 4096;
      if (produced >= length) return true;
      continue;
    }
    uint64_t d = dataStart;
    uint32_t p = 0;
    uint32_t flagBits = 0;
    uint8_t flags = 0;
    while (d <= dataEnd) {
      if (p >= 4096) return Fail("DecompressBufLZ77: Error 1");
      if (flagBits == 0) {
        flags = source[d++];
        flagBits = 8;
        if (d > dataEnd) break;
      }
      const bool backRef = (flags & 1) != 0;
      flags >>= 1;
      --flagBits;
      if (backRef) {
        if (d + 1 > dataEnd) return Fail("DecompressBufLZ77: Error 8");
        const uint16_t tok = LE16(source + d);
        d += 2;
        if (p == 0) return Fail("DecompressBufLZ77: Error 2");
        uint32_t offBits = 4;
        // The offset width grows with the position in the chunk. At p = 100, v runs 99, 49, 24,
        // 12, giving 7 offset bits: the low 9 bits plus 3 are the length, the top 7 plus 1 the
        // distance.
        for (uint32_t v = p - 1; v >= 16 && offBits < 12; v >>= 1) ++offBits;
        const uint32_t lenBits = 16 - offBits;
        const uint32_t len = (tok & ((1u << lenBits) - 1)) + 3;
        const uint32_t disp = (tok >> lenBits) + 1;
        if (disp > p) return Fail("DecompressBufLZ77: Error 9");
        if (p + len > 4096 || out + p + len > destSize) return Fail("DecompressBufLZ77: Error 3");
        for (uint32_t i = 0; i < len; ++i) {
          // The copy goes byte by byte, so a distance shorter than the length repeats recent
          // bytes.
          dest[out + p] = dest[out + p - disp];
          ++p;
          if (++produced >= length) return true;
        }
      } else {
        if (out + p >= destSize) return Fail("DecompressBufLZ77: Error 4");
        dest[out + p] = source[d++];
        ++p;
        if (++produced >= length) return true;
      }
    }
    // A chunk may decode to fewer than 4096 bytes; the next one follows directly.
    out += p;
    if (out > destSize) return Fail("DecompressBufLZ77: Error 5");
    q = dataEnd + 1;
  }
  return true;
}
