/*
 * Reads the first frame of a GIF picture. check peeks at the 13-byte header and puts the stream
 * back. read parses the header and the global colour table, passes over extension blocks up to the
 * image descriptor, reads any local table and marks the transparent entry. DecodeImageData then
 * gathers the data sub-blocks and LZW-decodes them into FIndexes, and WriteImagePixels maps those
 * indexes through FPalette into the image, either row by row or in four interlace passes.
 * FPalette, FIndexes and the stored edges are the state these steps share, so they must run in
 * that order.
 */
#include "ui/pictures/readergif.h"

#include <algorithm>
#include <cstring>

namespace {

// Little-endian: the bytes 0x10 0x02 give 0x0210, which is 528.
uint16_t GifLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool KnownSignature(const std::array<uint8_t, 13>& header) {
  return std::memcmp(header.data(), "GIF87a", 6) == 0 || std::memcmp(header.data(), "GIF89a", 6) == 0;
}

uint8_t GifReadByte(TStream& stream) {
  uint8_t b = 0;
  stream.ReadBuffer(&b, 1);
  return b;
}

// LZW codes are at most 12 bits wide, so the string table never needs more than 4096 entries.
constexpr int kDictionarySize = 4096;

}  // namespace

bool TFPReaderGif::check(TStream& stream) {
  // The start position is restored whether or not the read throws, so the caller finds the stream
  // where it left it.
  const int64_t start = stream.Position();
  bool ok = false;
  try {
    stream.ReadBuffer(FHeader.data(), static_cast<int32_t>(FHeader.size()));
    ok = KnownSignature(FHeader);
  } catch (const EStreamError&) {
    ok = false;
  }
  stream.SetPosition(start);
  return ok;
}

// Replaces the palette, so a local table takes the place of the global one. Each 8-bit channel is
// multiplied by 257, which takes 255 to 65535.
void TFPReaderGif::ReadColourTable(TStream& stream, int entries) {
  std::vector<uint8_t> raw(static_cast<size_t>(entries) * 3);
  stream.ReadBuffer(raw.data(), static_cast<int32_t>(raw.size()));
  FPalette.clear();
  for (int i = 0; i < entries; ++i) {
    const uint8_t* p = raw.data() + i * 3;
    FPalette.push_back(OpaqueColour(static_cast<uint16_t>(p[0] * 257), static_cast<uint16_t>(p[1] * 257),
                                    static_cast<uint16_t>(p[2] * 257)));
  }
}

// Each sub-block is a length byte followed by that many bytes, and a zero length ends the chain.
void TFPReaderGif::SkipSubBlocks(TStream& stream, int limit) {
  for (int i = 0; i < limit; ++i) {
    const uint8_t length = GifReadByte(stream);
    if (length == 0) return;
    stream.Seek(length, TSeekOrigin::soCurrent);
  }
}

// Returns the introducer byte. For '!' the extension is consumed first, except that a comment or
// application block whose terminator is not found within MaxBlocks sub-blocks answers 0.
uint8_t TFPReaderGif::ReadBlock(TStream& stream) {
  const uint8_t introducer = GifReadByte(stream);
  if (introducer != '!') return introducer;
  const uint8_t label = GifReadByte(stream);
  switch (label) {
    case 0x01: {  // plain text: its own header, then sub-blocks
      const uint8_t length = GifReadByte(stream);
      stream.Seek(length, TSeekOrigin::soCurrent);
      // Bounded like the other skipped blocks; a stream that ends first raises the read error.
      SkipSubBlocks(stream, MaxBlocks);
      break;
    }
    case 0xF9:
      // The six bytes are the block size, the flags, two delay bytes, the transparent index and
      // the terminator; read uses flag bit 0 and the index.
      stream.ReadBuffer(FGraphicControl.data(), static_cast<int32_t>(FGraphicControl.size()));
      FGraphicControlSeen = true;
      break;
    case 0xFE:
    case 0xFF:
      for (int i = 0; i < MaxBlocks; ++i) {
        const uint8_t length = GifReadByte(stream);
        if (length == 0) return introducer;
        stream.Seek(length, TSeekOrigin::soCurrent);
      }
      return 0;
    default:
      break;
  }
  return introducer;
}

void TFPReaderGif::read(TStream& stream, TRGBA64Image& image) {
  FPalette.clear();
  FIndexes.clear();
  FGraphicControlSeen = false;
  FTransparent = false;
  stream.SetPosition(0);
  stream.ReadBuffer(FHeader.data(), static_cast<int32_t>(FHeader.size()));
  const uint8_t flags = FHeader[10];
  // The low three bits n give 2^(n+1) entries, so n = 5 gives 64.
  if (flags & 0x80) ReadColourTable(stream, 1 << ((flags & 7) + 1));

  bool found = false;
  // The search ends at an image descriptor ',' or at the trailer ';'.
  for (int i = 0; i < MaxBlocks && !found; ++i) {
    const uint8_t b = ReadBlock(stream);
    found = b == ',' || b == ';';
  }
  if (!found) return;

  // The descriptor holds left, top, width and height as 16-bit values, then the flags byte at
  // offset 8.
  stream.ReadBuffer(FDescriptor.data(), static_cast<int32_t>(FDescriptor.size()));
  const uint8_t localFlags = FDescriptor[8];
  if (localFlags & 0x80) ReadColourTable(stream, 1 << ((localFlags & 7) + 1));

  if (!KnownSignature(FHeader)) throw EImageReadError("Unknown/Unsupported GIF image type");
  const int32_t width = GifLe16(FDescriptor.data() + 4), height = GifLe16(FDescriptor.data() + 6);
  // A picture with an edge over MaxEdge leaves the image unsized and undecoded.
  if (width > MaxEdge || height > MaxEdge) return;
  FWidth = width;
  FHeight = height;
  FInterlaced = (localFlags & 0x40) != 0;
  if (FGraphicControlSeen) {
    FTransparent = (FGraphicControl[1] & 1) != 0;
    FBackground = FGraphicControl[4];
  } else {
    // Without a graphic control block, the header's background index is used, and any nonzero
    // value is taken as transparent.
    FBackground = FHeader[11];
    FTransparent = FBackground != 0;
  }
  // An index from the file that the palette does not hold makes nothing transparent.
  if (FTransparent && FBackground < FPalette.size()) FPalette[FBackground].Alpha = 0;

  image.SetSize(FWidth, FHeight);
  if (DecodeImageData(stream)) WriteImagePixels(image);
}

bool TFPReaderGif::DecodeImageData(TStream& stream) {
  // The minimum code size comes right before the data sub-blocks.
  const uint8_t minCodeSize = GifReadByte(stream);
  // Measure the data sub-blocks first, then read them into one buffer.
  const int64_t dataStart = stream.Position();
  const int64_t streamSize = stream.Size();
  int64_t total = 0;
  // First pass: seek past each sub-block and sum the lengths. Sub-blocks of 255, 40 and 0 bytes
  // give 295. Reaching the stream's end before the zero block answers false.
  for (;;) {
    const uint8_t length = GifReadByte(stream);
    stream.Seek(length, TSeekOrigin::soCurrent);
    if (stream.Position() >= streamSize) return false;
    total += length;
    if (length == 0) break;
  }
  stream.SetPosition(dataStart);
  std::vector<uint8_t> data(static_cast<size_t>(total));
  size_t filled = 0;
  for (;;) {
    const uint8_t length = GifReadByte(stream);
    if (length > 0) {
      if (filled + length > data.size()) return false;  // the stream changed under us
      stream.ReadBuffer(data.data() + filled, length);
      filled += length;
    }
    if (stream.Position() >= streamSize) return false;
    if (length == 0) break;
  }

  // Codes wider than 12 bits could not index the table.
  if (minCodeSize > 12) return false;
  // The buffer holds what these data can decode to: the n-th code since a clear stands for at most n + 1
  // indexes, so n codes give at most n (n + 3) / 2; indexes past the buffer read as 0.
  const uint64_t codes = data.size() * 8 / (minCodeSize + 1u);
  const uint64_t full = static_cast<uint64_t>(FWidth) * static_cast<uint64_t>(FHeight + 1);
  // The buffer is capped at one row more than the picture. For example, 100 data bytes with a
  // minimum code size of 2 give 800 / 3 = 266 codes, which can decode to at most 266 × 269 / 2 =
  // 35777 indexes.
  FIndexes.assign(static_cast<size_t>(std::min(full, codes * (codes + 3) / 2)), 0);
  // With a minimum code size of 8, the clear code is 256, the end code is 257, the first free
  // entry is 258, and codes start at 9 bits.
  const int clearCode = 1 << minCodeSize;
  const int endCode = clearCode + 1;
  int codeSize = minCodeSize + 1;
  int mask = (1 << codeSize) - 1;
  int nextFree = clearCode + 2;
  int previous = -1;
  uint8_t firstOfPrevious = 0;

  std::array<uint16_t, kDictionarySize> prefix{};
  std::array<uint8_t, kDictionarySize> suffix{};
  std::array<uint8_t, kDictionarySize> stack{};
  // Root codes stand for themselves; entries above them are filled in as codes arrive.
  for (int i = 0; i < clearCode && i < kDictionarySize; ++i) suffix[static_cast<size_t>(i)] = static_cast<uint8_t>(i);

  const size_t bufferSize = FIndexes.size();
  size_t out = 0;
  // The count drops even once the buffer is full, so the byte loop stops as soon as the picture is
  // covered.
  int64_t pixelsLeft = static_cast<int64_t>(FWidth) * FHeight;
  // Output stops at the end of the index buffer; what was written stays.
  auto emit = [&](uint8_t index) {
    if (out < bufferSize) FIndexes[out++] = index;
    --pixelsLeft;
  };

  uint32_t bits = 0;
  int heldBits = 0;
  for (size_t i = 0; i < data.size() && pixelsLeft > 0; ++i) {
    // Codes are packed starting from the least significant bit, so each new byte goes above the
    // bits already held.
    bits |= static_cast<uint32_t>(data[i]) << heldBits;
    heldBits += 8;
    while (heldBits >= codeSize) {
      const int code = static_cast<int>(bits & static_cast<uint32_t>(mask));
      bits >>= codeSize;
      heldBits -= codeSize;
      // The end code, and a code the table cannot hold yet, end the picture's data: decoding on
      // after them would only pile up bits that no code takes.
      if (code == endCode) return true;
      if (code == clearCode) {
        codeSize = minCodeSize + 1;
        mask = (1 << codeSize) - 1;
        nextFree = clearCode + 2;
        previous = -1;
        continue;
      }
      if (code > nextFree) return true;
      // The first code after a clear must be a root; it is emitted as is and becomes the prefix
      // for the next entry.
      if (previous < 0) {
        if (code >= clearCode) return true;  // nothing to build on yet
        emit(static_cast<uint8_t>(code));
        previous = code;
        firstOfPrevious = static_cast<uint8_t>(code);
        continue;
      }
      // Walk the prefix chain onto the stack; a code equal to the next free one is the previous
      // string followed by its own first character.
      size_t top = 0;
      int walk = code;
      if (code == nextFree) {
        stack[top++] = firstOfPrevious;
        walk = previous;
      }
      while (walk >= clearCode) {
        // A chain that reaches outside the table, or that would overflow the stack, means the data
        // is damaged.
        if (walk >= kDictionarySize) return false;
        if (top + 1 >= stack.size()) return false;
        stack[top++] = suffix[static_cast<size_t>(walk)];
        walk = prefix[static_cast<size_t>(walk)];
      }
      if (top + 1 >= stack.size()) return false;
      stack[top++] = static_cast<uint8_t>(walk);
      const uint8_t first = static_cast<uint8_t>(walk);
      while (top > 0) emit(stack[--top]);

      // Once all 4096 entries are used, no more are added and codes stay 12 bits wide until a
      // clear code.
      if (nextFree < kDictionarySize) {
        prefix[static_cast<size_t>(nextFree)] = static_cast<uint16_t>(previous);
        suffix[static_cast<size_t>(nextFree)] = first;
        ++nextFree;
        // Codes widen when the next entry no longer fits: with 9-bit codes, entry 512 moves
        // decoding to 10 bits.
        if (nextFree > mask && codeSize < 12) {
          ++codeSize;
          mask = (1 << codeSize) - 1;
        }
      }
      previous = code;
      firstOfPrevious = first;
    }
  }
  return true;
}

bool TFPReaderGif::WriteImagePixels(TRGBA64Image& image) {
  size_t next = 0;
  // Indexes past the buffer read as 0, but the counter still advances, so the order of rows is
  // kept.
  auto nextIndex = [&]() -> uint8_t { return next < FIndexes.size() ? FIndexes[next++] : (++next, 0); };
  auto colourAt = [&](uint8_t index, TRGBA64& colour) {
    if (index >= FPalette.size()) return false;
    colour = FPalette[index];
    return true;
  };
  if (!FInterlaced) {
    for (int32_t y = 0; y < FHeight; ++y) {
      for (int32_t x = 0; x < FWidth; ++x) {
        const uint8_t index = nextIndex();
        TRGBA64 colour;
        // A row-order picture with an index outside the palette ends the read with an error.
        if (!colourAt(index, colour)) throw EImageReadError(PaletteIndexMessage(index, FPalette.size()));
        image.SetPixel(x, y, colour);
      }
    }
    return true;
  }
  // Each pass is a start row and a step: rows 0, 8, 16 and so on, then 4, 12, and so on, then
  // every fourth row from 2, then every odd row.
  static constexpr int32_t kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto& pass : kPasses) {
    if (pass[0] >= FHeight) return false;
    for (int32_t y = pass[0]; y < FHeight; y += pass[1]) {
      for (int32_t x = 0; x < FWidth; ++x) {
        TRGBA64 colour;
        // In an interlaced picture, an index outside the palette stops writing and leaves the rows
        // already written in place.
        if (!colourAt(nextIndex(), colour)) return false;
        image.SetPixel(x, y, colour);
      }
    }
  }
  return true;
}
