// The strip decompressors of the TIFF reader. Both stop at the expected strip length: damaged LZW data
// expand far more than 1,000:1, and nothing beyond that length is ever used. They hand their output out
// piece by piece, so that a strip as large as the whole picture never stands in memory at once.

#include <algorithm>
#include <cstring>

#include "ui/pictures/readertiff.h"

namespace {
// Reads the decoder dry into one buffer: what the one-call forms answer.
std::vector<uint8_t> ReadAll(TTiffStripDecoder& decoder, size_t limit, size_t inputSize) {
  std::vector<uint8_t> out;
  out.reserve(std::min(limit, 2 * inputSize));  // grows with what the data produce
  uint8_t piece[65536];
  for (;;) {
    const size_t got = decoder.Read(piece, sizeof piece);
    if (got == 0) break;
    out.insert(out.end(), piece, piece + got);
  }
  return out;
}
}  // namespace

// ---- PackBits ----

TTiffPackBitsDecoder::TTiffPackBitsDecoder(const uint8_t* data, size_t size, size_t limit)
    : FData(data), FSize(size), FLimit(limit) {}

size_t TTiffPackBitsDecoder::Read(uint8_t* out, size_t want) {
  size_t done = 0;
  while (done < want && FProduced < FLimit) {
    if (FRunLeft == 0 && FLiteralLeft == 0) {
      // The next run: a signed count byte n, 0 to 127 copies n + 1 bytes, -1 to -127 repeats the next
      // byte 1 - n times, -128 is passed over.
      if (FAt >= FSize) break;
      const auto n = static_cast<int8_t>(FData[FAt++]);
      if (n >= 0) {
        FLiteralLeft = std::min<size_t>(static_cast<size_t>(n) + 1, FSize - FAt);
        // A literal cut by the end of the data still moves past its whole length.
        FLiteralSkip = static_cast<size_t>(n) + 1 - FLiteralLeft;
      } else if (n != -128) {
        if (FAt >= FSize) break;
        FRunByte = FData[FAt++];
        FRunLeft = static_cast<size_t>(1 - n);
      }
      continue;
    }
    const size_t room = std::min(want - done, FLimit - FProduced);
    if (FLiteralLeft > 0) {
      const size_t count = std::min(FLiteralLeft, room);
      std::memcpy(out + done, FData + FAt, count);
      FAt += count;
      FLiteralLeft -= count;
      if (FLiteralLeft == 0) FAt += FLiteralSkip;
      done += count;
      FProduced += count;
    } else {
      const size_t count = std::min(FRunLeft, room);
      std::memset(out + done, FRunByte, count);
      FRunLeft -= count;
      done += count;
      FProduced += count;
    }
  }
  return done;
}

std::vector<uint8_t> TiffPackBitsDecode(const uint8_t* data, size_t size, size_t limit) {
  TTiffPackBitsDecoder decoder(data, size, limit);
  return ReadAll(decoder, limit, size);
}

// ---- LZW ----

TTiffLzwDecoder::TTiffLzwDecoder(const uint8_t* data, size_t size, size_t limit,
                                 void (*fail)(void* context, const char* message), void* context)
    : FData(data), FTotalBits(static_cast<uint64_t>(size) * 8), FLimit(limit), FFail(fail), FContext(context) {
  for (int i = 0; i < 256; ++i) {
    FSuffix[static_cast<size_t>(i)] = FFirst[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    FLength[static_cast<size_t>(i)] = 1;
  }
}

void TTiffLzwDecoder::Fail(const char* message) {
  FEnded = true;
  FFail(FContext, message);
}

void TTiffLzwDecoder::Expand(int code) {
  const size_t len = FLength[static_cast<size_t>(code)];
  FPending.resize(len);
  size_t pos = len;
  for (int c = code; pos > 0; c = FPrefix[static_cast<size_t>(c)]) {
    FPending[--pos] = FSuffix[static_cast<size_t>(c)];
    if (c < 256) break;
  }
  FPendingAt = 0;
}

bool TTiffLzwDecoder::NextString() {
  constexpr int kClear = 256, kEnd = 257, kFirst = 258, kTableSize = 4096;
  for (;;) {
    if (FBitPos + static_cast<uint64_t>(FWidth) > FTotalBits) {
      Fail("LZW stream overrun");
      return false;
    }
    int code = 0;
    for (int b = 0; b < FWidth; ++b, ++FBitPos)
      code = (code << 1) | ((FData[FBitPos >> 3] >> (7 - (FBitPos & 7))) & 1);
    if (code == kEnd) {
      FEnded = true;
      return false;
    }
    if (code == kClear) {
      if (FAfterClear) {
        Fail("LZW code out of bounds");
        return false;
      }
      FAfterClear = true;
      FWidth = 9;
      FNext = kFirst;
      FPrevious = -1;
      continue;
    }
    FAfterClear = false;
    if (FPrevious < 0) {
      if (code >= 256) {
        Fail("LZW code out of bounds");
        return false;
      }
      Expand(code);
      FPrevious = code;
      return true;
    }
    if (code > FNext || (code == FNext && FNext >= kTableSize)) {
      Fail("LZW code out of bounds");
      return false;
    }
    if (FNext >= kTableSize) {
      Fail("LZW too many codes");
      return false;
    }
    // The new entry is the previous string plus the first character of this one; a code equal to the
    // entry being made begins with the previous string's own first character.
    const uint8_t firstChar =
        code == FNext ? FFirst[static_cast<size_t>(FPrevious)] : FFirst[static_cast<size_t>(code)];
    const auto n = static_cast<size_t>(FNext);
    FPrefix[n] = static_cast<uint16_t>(FPrevious);
    FSuffix[n] = firstChar;
    FFirst[n] = FFirst[static_cast<size_t>(FPrevious)];
    FLength[n] = static_cast<uint16_t>(FLength[static_cast<size_t>(FPrevious)] + 1);
    ++FNext;
    Expand(code);
    FPrevious = code;
    if (FNext == 511) FWidth = 10;
    else if (FNext == 1023) FWidth = 11;
    else if (FNext == 2047) FWidth = 12;
    return true;
  }
}

size_t TTiffLzwDecoder::Read(uint8_t* out, size_t want) {
  size_t done = 0;
  while (done < want && FProduced < FLimit) {
    if (FPendingAt >= FPending.size()) {
      if (FEnded || !NextString()) break;
    }
    const size_t count = std::min({FPending.size() - FPendingAt, want - done, FLimit - FProduced});
    std::memcpy(out + done, FPending.data() + FPendingAt, count);
    FPendingAt += count;
    done += count;
    FProduced += count;
  }
  return done;
}

std::vector<uint8_t> TiffLzwDecode(const uint8_t* data, size_t size, size_t limit,
                                   void (*fail)(void* context, const char* message), void* context) {
  TTiffLzwDecoder decoder(data, size, limit, fail, context);
  return ReadAll(decoder, limit, size);
}
