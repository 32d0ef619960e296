// What tells other bytes inside a file's data, block by block: blank clusters, another photo's scan data,
// lines of text and another file's start in coded data; in uncompressed pictures and sound, noise where
// their own first block is smooth and blank space that begins abruptly. Nothing in the file's own data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "engine/contentwindow.h"

namespace foreignbytes_test {

using contentkind::FirstForeignBytes;
using contentkind::kForeignBlock;
using contentkind::TDataShape;
using contentkind::TWindow;
using Bytes = std::string;

Bytes Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

// JPEG scan data: random bytes with each 0xFF stuffed.
Bytes ScanData(size_t n, uint32_t seed) {
  Bytes out;
  for (char c : Random(n, seed)) {
    out += c;
    if (uint8_t(c) == 0xFF) out += '\0';
  }
  out.resize(n);
  if (uint8_t(out.back()) == 0xFF) out.back() = 1;
  return out;
}

Bytes Lines(size_t n) {
  Bytes out;
  for (int i = 0; out.size() < n; ++i) out += "line " + std::to_string(i) + " of a text that another file held\n";
  out.resize(n);
  return out;
}

// A smooth picture of 24-bit pixels, `width` wide, `rows` high; bright: its samples lie far from black,
// else near it.
Bytes Picture(int width, int rows, bool bright) {
  Bytes out;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        out += static_cast<char>((bright ? 120 : 0) + int((bright ? 60 : 16) * (1 + std::sin((x + 2 * y) / 40.0 + c))) / 2);
  return out;
}

// Stereo PCM of 16 bits: a loud tone.
Bytes Tone(size_t frames) {
  Bytes out;
  for (size_t i = 0; i < frames; ++i) {
    const int16_t v = static_cast<int16_t>(20000 * std::sin(double(i) / 12));
    for (int channel = 0; channel < 2; ++channel) {
      out += static_cast<char>(v & 0xFF);
      out += static_cast<char>((v >> 8) & 0xFF);
    }
  }
  return out;
}

int64_t First(const Bytes& data, int64_t from, const TDataShape& shape) {
  const TContentReader read = [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs + count > int64_t(data.size())) return 0;
    std::memcpy(buffer, data.data() + ofs, size_t(count));
    return count;
  };
  TWindow w(read, int64_t(data.size()));
  return FirstForeignBytes(w, from, int64_t(data.size()), shape);
}

TEST(ForeignBytes, EachKindOfOtherBytesIsToldWhereItBegins) {
  TDataShape coded;
  coded.Coded = true;
  TDataShape pixels;
  pixels.SampleBytes = 1;
  pixels.Next = 3;
  pixels.Row = 3 * 640;
  TDataShape sound;
  sound.SampleBytes = 2;
  sound.Sound = true;
  sound.Next = 4;
  TDataShape unjudged;  // palette indices: only what no picture holds
  const Bytes own = Random(16 * kForeignBlock, 1);
  const Bytes picture = Picture(640, 60, true);
  const Bytes dark = Picture(640, 60, false);
  const Bytes tone = Tone(40000);
  // A logo on black: bright on the left of its first 30 rows, black everywhere else.
  Bytes logo = picture;
  for (size_t i = 0; i < logo.size(); ++i)
    if (i / (3 * 640) >= 30 || i % (3 * 640) >= 3 * 300) logo[i] = '\0';
  const int64_t k = kForeignBlock;
  struct TRow {
    const char* name;
    Bytes data;
    TDataShape shape;
    int64_t first;  // -1: none
  };
  const TRow rows[] = {
      {"coded data alone", own, coded, -1},
      {"a blank cluster in coded data, from where its zeros begin",
       own.substr(0, 5 * k - 100) + Bytes(k + 100, '\0') + own.substr(6 * k), coded, 5 * k - 100},
      {"erased flash in coded data", own.substr(0, 3 * k) + Bytes(k, '\xFF') + own.substr(4 * k), coded, 3 * k},
      {"another photo's scan data in coded data", own.substr(0, 7 * k) + ScanData(2 * k, 2) + own.substr(9 * k), coded,
       7 * k},
      {"lines of text in coded data", own.substr(0, 2 * k) + Lines(k) + own.substr(3 * k), coded, 2 * k},
      {"a PNG's start at a sector in coded data",
       own.substr(0, 9 * 512) + "\x89PNG\r\n\x1A\n" + own.substr(9 * 512 + 8), coded, 9 * 512},
      {"a PNG's signature between sectors", own.substr(0, 9 * 512 + 7) + "\x89PNG\r\n\x1A\n" + own.substr(9 * 512 + 15),
       coded, -1},
      {"a JPEG's start at a sector in pixels", picture.substr(0, 4 * k) + "\xFF\xD8\xFF\xE1" + picture.substr(4 * k + 4),
       pixels, 4 * k},
      {"a smooth picture", picture, pixels, -1},
      {"random bytes in a smooth picture", picture.substr(0, 6 * k) + own.substr(0, 2 * k) + picture.substr(8 * k),
       pixels, 6 * k},
      {"a picture that is noise from its start", own.substr(0, 3 * k) + picture.substr(3 * k), pixels, -1},
      {"blank pixels from within a row after bright ones",
       picture.substr(0, 5 * k + 7) + Bytes(picture.size() - 5 * k - 7, '\0'), pixels, 5 * k + 7},
      {"blank rows after bright ones, from a row's start",
       picture.substr(0, 3 * 640 * 20) + Bytes(picture.size() - 3 * 640 * 20, '\0'), pixels, -1},
      {"a black area whose edge follows the picture (the row before is black there too)", logo, pixels, -1},
      {"blank pixels after dark ones", dark.substr(0, 5 * k + 7) + Bytes(dark.size() - 5 * k - 7, '\0'), pixels, -1},
      {"text in pixels", picture.substr(0, 2 * k) + Lines(k) + picture.substr(3 * k), pixels, 2 * k},
      {"a loud tone", tone, sound, -1},
      {"silence after a loud tone", tone.substr(0, 9 * k + 2) + Bytes(tone.size() - 9 * k - 2, '\0'), sound, 9 * k + 2},
      {"random bytes in a tone", tone.substr(0, 10 * k) + own.substr(0, k) + tone.substr(11 * k), sound, 10 * k},
      {"scan data among palette indices", picture.substr(0, 2 * k) + ScanData(k, 3) + picture.substr(3 * k), unjudged,
       2 * k},
      {"blank space among palette indices", picture.substr(0, 2 * k) + Bytes(k, '\0') + picture.substr(3 * k), unjudged,
       -1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(First(row.data, 0, row.shape), row.first);
  }
  // Silence in PCM of 8 bits rests at 128: zeros stand for no sound.
  TDataShape sound8;
  sound8.SampleBytes = 1;
  sound8.Sound = true;
  Bytes quiet(8 * k, '\x80');
  EXPECT_EQ(First(quiet, 0, sound8), -1);
  quiet.replace(size_t(3 * k), size_t(k), Bytes(size_t(k), '\0'));
  EXPECT_EQ(First(quiet, 0, sound8), 3 * k);
}

}  // namespace foreignbytes_test
