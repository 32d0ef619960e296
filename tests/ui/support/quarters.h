#pragma once
// Pictures of four quarters, each of its own colour, written at test time as BMP or PNG files of any
// size, and the check that a picture shown of one is the whole of it: the middle of each quarter shows
// that quarter's colour (a part of the picture, magnified, shows one or two of them).

#include <zlib.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/streams.h"

namespace kvtest {

// Top left, top right, bottom left, bottom right.
inline constexpr std::array<std::array<uint8_t, 3>, 4> kQuarterColours = {
    {{200, 30, 30}, {30, 170, 40}, {40, 60, 210}, {230, 200, 40}}};

inline int QuarterOf(int64_t x, int64_t y, int64_t w, int64_t h) { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); }

// A w x h four-quarter picture as a BMP file of 8 bits (a palette of the four colours), 24 or 32 bits
// (the fourth byte, padding in a plain 32-bit file, as given), stored bottom-up or top-down, its bytes
// made as they are read: a picture of 8000 x 8000 takes no memory of its size.
class TQuarterBmpStream : public TStream {
public:
  TQuarterBmpStream(int32_t width, int32_t height, int bits, bool topDown, uint8_t fourthByte = 0)
      : FHeight(height), FTopDown(topDown) {
    const int bytesPerPixel = bits / 8;
    FRowSize = (static_cast<int64_t>(width) * bits + 31) / 32 * 4;
    std::string palette;
    if (bits == 8)
      for (const auto& c : kQuarterColours) palette += std::string{char(c[2]), char(c[1]), char(c[0]), '\0'};
    const uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size());
    FSize = offset + FRowSize * height;
    auto le32 = [](std::string& s, uint32_t v) {
      for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    FHeader = "BM";
    le32(FHeader, static_cast<uint32_t>(FSize));
    le32(FHeader, 0);
    le32(FHeader, offset);
    le32(FHeader, 40);
    le32(FHeader, static_cast<uint32_t>(width));
    le32(FHeader, static_cast<uint32_t>(topDown ? -height : height));
    FHeader += std::string("\x01\x00", 2);
    FHeader.push_back(static_cast<char>(bits));
    FHeader.push_back('\0');
    le32(FHeader, 0);
    le32(FHeader, static_cast<uint32_t>(FRowSize * height));
    le32(FHeader, 2835);
    le32(FHeader, 2835);
    le32(FHeader, bits == 8 ? 4 : 0);  // colours used: the palette holds the four
    le32(FHeader, 0);
    FHeader += palette;
    for (int half = 0; half < 2; ++half) {
      std::string& row = half == 0 ? FTopRow : FBottomRow;
      row.assign(static_cast<size_t>(FRowSize), '\0');
      for (int32_t x = 0; x < width; ++x) {
        const int q = QuarterOf(x, half * height, width, height);
        char* p = row.data() + static_cast<size_t>(x) * static_cast<size_t>(bytesPerPixel);
        if (bits == 8) {
          p[0] = static_cast<char>(q);
        } else {
          p[0] = static_cast<char>(kQuarterColours[q][2]);
          p[1] = static_cast<char>(kQuarterColours[q][1]);
          p[2] = static_cast<char>(kQuarterColours[q][0]);
          if (bits == 32) p[3] = static_cast<char>(fourthByte);
        }
      }
    }
  }

  int32_t Read(void* buffer, int32_t count) override {
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count && FPos < FSize) {
      const std::string* from = &FHeader;
      int64_t at = FPos;
      if (FPos >= static_cast<int64_t>(FHeader.size())) {
        const int64_t o = FPos - static_cast<int64_t>(FHeader.size());
        const int64_t stored = o / FRowSize;
        const int64_t row = FTopDown ? stored : FHeight - 1 - stored;
        from = row >= FHeight / 2 ? &FBottomRow : &FTopRow;
        at = o % FRowSize;
      }
      const auto n = static_cast<int32_t>(std::min<int64_t>(count - done, static_cast<int64_t>(from->size()) - at));
      std::memcpy(out + done, from->data() + at, static_cast<size_t>(n));
      done += n;
      FPos += n;
    }
    return done;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : FSize;
    if (base + offset < 0) return -1;
    FPos = base + offset;
    return FPos;
  }
  // Writes the whole file, a piece at a time.
  bool WriteTo(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string piece(1 << 20, '\0');
    SetPosition(0);
    for (int32_t got; (got = Read(piece.data(), static_cast<int32_t>(piece.size()))) > 0;) out.write(piece.data(), got);
    return static_cast<bool>(out);
  }

private:
  std::string FHeader, FTopRow, FBottomRow;
  int64_t FRowSize = 0, FSize = 0, FPos = 0;
  int32_t FHeight;
  bool FTopDown;
};

// A w x h four-quarter picture as a PNG file, RGB or RGBA (opaque), of 8 or 16 bits a sample. The rows
// are deflated as they are made, each row after the first of its half filtered "up" to zeros.
inline std::string QuarterPng(uint32_t width, uint32_t height, int depth, bool alpha = false) {
  const int channels = alpha ? 4 : 3;
  const size_t bytesPerPixel = static_cast<size_t>(channels * depth / 8);
  auto be32 = [](std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<uint32_t>(data.size()));
    const std::string both = type + data;
    out += both;
    be32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(both.data()), static_cast<uInt>(both.size()))));
  };
  std::string header;
  be32(header, width);
  be32(header, height);
  header += std::string{static_cast<char>(depth), static_cast<char>(alpha ? 6 : 2), '\0', '\0', '\0'};
  std::string rows[2];
  for (int half = 0; half < 2; ++half) {
    std::string& row = rows[half];
    row.assign(1 + width * bytesPerPixel, '\0');
    for (uint32_t x = 0; x < width; ++x) {
      const auto& c = kQuarterColours[static_cast<size_t>(QuarterOf(x, half * height, width, height))];
      char* p = row.data() + 1 + x * bytesPerPixel;
      for (int k = 0; k < channels; ++k) {
        const uint8_t v = k < 3 ? c[static_cast<size_t>(k)] : 255;
        if (depth == 16) {
          p[2 * k] = static_cast<char>(v);
          p[2 * k + 1] = static_cast<char>(v);
        } else {
          p[k] = static_cast<char>(v);
        }
      }
    }
  }
  const std::string up = std::string(1, '\x02') + std::string(width * bytesPerPixel, '\0');
  z_stream z{};
  deflateInit(&z, 1);
  std::string compressed;
  std::string out(1 << 16, '\0');
  auto pump = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      compressed.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
  };
  for (uint32_t y = 0; y < height; ++y) {
    const bool firstOfHalf = y == 0 || y == height / 2;
    pump(firstOfHalf ? rows[y >= height / 2 ? 1 : 0] : up, Z_NO_FLUSH);
  }
  pump(std::string(), Z_FINISH);
  deflateEnd(&z);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  chunk(png, "IHDR", header);
  for (size_t at = 0; at < compressed.size(); at += 1 << 16) chunk(png, "IDAT", compressed.substr(at, 1 << 16));
  chunk(png, "IEND", "");
  return png;
}

// "" when the picture shows the whole four-quarter picture: the middle of each quarter shows its
// quarter's colour, and the colours turn in the middle of the picture, across and down (a part of the
// picture, magnified, turns them elsewhere or not at all).
inline std::string WholeQuartersShown(const QImage& picture, int tolerance = 8) {
  if (picture.isNull() || picture.width() < 8 || picture.height() < 8) return "no picture";
  const int w = picture.width(), h = picture.height();
  std::string wrong;
  for (int q = 0; q < 4; ++q) {
    const int x = w * ((q & 1) ? 3 : 1) / 4, y = h * ((q & 2) ? 3 : 1) / 4;
    const QRgb got = picture.pixel(x, y);
    const auto& want = kQuarterColours[static_cast<size_t>(q)];
    if (std::abs(qRed(got) - want[0]) > tolerance || std::abs(qGreen(got) - want[1]) > tolerance ||
        std::abs(qBlue(got) - want[2]) > tolerance)
      wrong += "quarter " + std::to_string(q) + " at " + std::to_string(x) + "," + std::to_string(y) + " shows " +
               std::to_string(qRed(got)) + "/" + std::to_string(qGreen(got)) + "/" + std::to_string(qBlue(got)) + "; ";
  }
  auto nearer = [](QRgb p, int q) {
    const auto& c = kQuarterColours[static_cast<size_t>(q)];
    return (qRed(p) - c[0]) * (qRed(p) - c[0]) + (qGreen(p) - c[1]) * (qGreen(p) - c[1]) + (qBlue(p) - c[2]) * (qBlue(p) - c[2]);
  };
  // Along each line through the middle of two quarters, the first pixel nearer the second quarter's colour.
  struct TLine {
    bool Across;
    int At, From, To;
  } lines[] = {{true, h / 4, 0, 1}, {true, 3 * h / 4, 2, 3}, {false, w / 4, 0, 2}, {false, 3 * w / 4, 1, 3}};
  for (const TLine& l : lines) {
    const int length = l.Across ? w : h;
    int turn = length;
    for (int i = 0; i < length && turn == length; ++i) {
      const QRgb p = l.Across ? picture.pixel(i, l.At) : picture.pixel(l.At, i);
      if (nearer(p, l.To) < nearer(p, l.From)) turn = i;
    }
    if (std::abs(turn - length / 2) > std::max(2, length / 50))
      wrong += std::string(l.Across ? "across at row " : "down at column ") + std::to_string(l.At) + " the colour turns at " +
               std::to_string(turn) + " of " + std::to_string(length) + "; ";
  }
  return wrong;
}

// The smallest rectangle of the picture that holds every pixel of one of the four colours: where a
// window shows a four-quarter picture.
inline QRect QuartersBounds(const QImage& shot, int tolerance = 8) {
  QRect box;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      const QRgb p = shot.pixel(x, y);
      for (const auto& c : kQuarterColours)
        if (std::abs(qRed(p) - c[0]) <= tolerance && std::abs(qGreen(p) - c[1]) <= tolerance &&
            std::abs(qBlue(p) - c[2]) <= tolerance) {
          box |= QRect(x, y, 1, 1);
          break;
        }
    }
  return box;
}

}  // namespace kvtest
