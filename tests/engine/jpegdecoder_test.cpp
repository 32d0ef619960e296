// The decode the picture checks use. Row by row at the smallest scale it judges every picture as reading
// all of its coefficients does, whole or damaged, in memory or through a reader in pieces of any size, and
// the quick walk of a sequential picture's codes as libjpeg's decode alone does; a sequential picture takes
// no memory its size, and the coefficients of a progressive one stay with the thread for the next.
#include "tests/support/largestallocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/jpegdecoder.h"
#include "engine/jpegjoin.h"
#include "tests/engine/jpegwriter.h"

namespace jpegdecoder_test {

using Bytes = std::string;

// A gradient with noise of noiseBits bits over it.
std::vector<uint8_t> Pixels(int width, int height, uint32_t seed, int noiseBits = 5) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < rgb.size(); ++i) {
    x = x * 1103515245u + 12345u;
    rgb[i] = static_cast<uint8_t>((i / 3 % width) + (i / 3 / width) + (x >> (32 - noiseBits)));
  }
  return rgb;
}

Bytes Picture(int width, int height, uint32_t seed, bool restarts, const TJpegForm& form) {
  return WriteJpeg(Pixels(width, height, seed), width, height, restarts, {}, form);
}

const uint8_t* Data(const Bytes& b) { return reinterpret_cast<const uint8_t*>(b.data()); }

bool CoefficientsClean(const Bytes& b) {
  TJpegDecompressor d(Data(b), b.size());
  return ReadJpegHeader(d) && ReadJpegCoefficients(d) && FinishJpeg(d);
}

// Through a reader that hands out at most piece bytes a call.
bool ReaderClean(const Bytes& b, int64_t piece = 4000) {
  const TContentReader read = [&b, piece](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs >= int64_t(b.size())) return 0;
    const int32_t n = int32_t(std::min<int64_t>({count, piece, int64_t(b.size()) - ofs}));
    std::memcpy(buffer, b.data() + ofs, size_t(n));
    return n;
  };
  TJpegDecompressor d(int64_t(b.size()), read);
  return DecodeJpegCleanly(d);
}

// libjpeg's decode alone; and whether the quick walk gave the verdict.
bool LibjpegClean(const Bytes& b) {
  TJpegDecompressor d(Data(b), b.size());
  return DecodeJpegCleanly(d, false);
}
bool WalkedQuickly(const Bytes& b) {
  TJpegDecompressor d(Data(b), b.size());
  DecodeJpegCleanly(d);
  return d.walkedQuickly();
}
bool WalkedInTwo(const Bytes& b) {
  TJpegDecompressor d(Data(b), b.size());
  return DecodeJpegCleanly(d) && d.walkedQuickly() && d.walkedInTwo();
}

// Scans from this many bytes on are walked in two lanes while it lives.
class TTwoLanesFrom {
public:
  explicit TTwoLanesFrom(int64_t bytes) { SetJpegTwoLanesFrom(bytes); }
  ~TTwoLanesFrom() { SetJpegTwoLanesFrom(256 << 10); }
};

// Where the data of the (first) scan begin.
size_t ScanData(const Bytes& b) {
  size_t pos = 2;
  while (pos + 4 <= b.size() && uint8_t(b[pos]) == 0xFF) {
    const size_t length = size_t(uint8_t(b[pos + 2])) << 8 | uint8_t(b[pos + 3]);
    if (uint8_t(b[pos + 1]) == 0xDA) return pos + 2 + length;
    pos += 2 + length;
  }
  return b.size();
}

struct TDamage {
  const char* What;
  bool Clean;  // what both decodes must say
  Bytes (*Apply)(const Bytes&);
  bool MayGoUnseen = false;  // the damage may happen to decode
};

const TDamage kDamages[] = {
    {"whole", true, [](const Bytes& b) { return b; }},
    {"cut in its scan data", false, [](const Bytes& b) { return b.substr(0, b.size() * 2 / 3); }},
    {"without its end marker", false, [](const Bytes& b) { return b.substr(0, b.size() - 2); }},
    {"other bytes after its end marker", false, [](const Bytes& b) { return b + "other"; }},
    // Bytes no code takes: libjpeg sees them only where it has not read ahead into them.
    {"four bytes before its end marker", false,
     [](const Bytes& b) { return b.substr(0, b.size() - 2) + Bytes(4, '\x12') + b.substr(b.size() - 2); }, true},
    {"a run of 0xFF in its scan data", false,
     [](const Bytes& b) {
       Bytes out = b;
       const size_t at = ScanData(b) + (b.size() - ScanData(b)) / 2;
       out.replace(at, 600, 600, '\xFF');
       return out;
     }},
    {"a run of zeros in its scan data", false,
     [](const Bytes& b) {
       Bytes out = b;
       const size_t at = ScanData(b) + (b.size() - ScanData(b)) / 3;
       out.replace(at, 3000, 3000, '\0');
       return out;
     },
     true},
    // libjpeg reads any fill of 0xFF before a marker, and before the zero of a stuffed byte.
    {"fill bytes before its end marker", true,
     [](const Bytes& b) { return b.substr(0, b.size() - 2) + Bytes(5, '\xFF') + b.substr(b.size() - 2); }},
    {"a fill byte inside a stuffed byte", true,
     [](const Bytes& b) {
       Bytes out = b;
       const size_t at = out.find(Bytes("\xFF\0", 2), ScanData(b));
       if (at != Bytes::npos) out.insert(at, 1, '\xFF');
       return out;
     }},
    {"one bit of its scan data flipped", false,
     [](const Bytes& b) {
       Bytes out = b;
       out[ScanData(b) + 40] ^= 0x10;
       return out;
     },
     true},
    {"a byte of its scan data dropped", false,
     [](const Bytes& b) {
       const size_t at = ScanData(b) + (b.size() - ScanData(b)) / 2;
       return b.substr(0, at) + b.substr(at + 1);
     },
     true},
    {"a byte before its first restart marker", false,
     [](const Bytes& b) {
       Bytes out = b;
       const size_t first = out.find("\xFF\xD0", ScanData(b));
       if (first != Bytes::npos) out.insert(first, 1, '\x12');
       return out;
     },
     true},
    {"its second restart marker dropped", false,
     [](const Bytes& b) {
       Bytes out = b;
       const size_t second = out.find("\xFF\xD1", ScanData(b));
       if (second != Bytes::npos) out.erase(second, 2);
       return out;
     }},
    {"its first two restart markers swapped", false,
     [](const Bytes& b) {
       Bytes out = b;
       const size_t first = out.find("\xFF\xD0", ScanData(b));
       const size_t second = out.find("\xFF\xD1", ScanData(b));
       if (first != Bytes::npos && second != Bytes::npos) std::swap(out[first + 1], out[second + 1]);
       return out;
     }},
};

TEST(JpegDecoder, RowsJudgeEveryPictureAsItsCoefficientsDo) {
  struct TForm {
    const char* What;
    bool Restarts;
    TJpegForm Form;
  };
  const TForm forms[] = {
      {"baseline 4:2:0", false, {}},
      {"baseline 4:2:0 with restarts", true, {}},
      {"baseline 4:4:4", false, {.FullChroma = true}},
      {"baseline 4:2:2 with restarts", true, {.Horizontal = true}},
      {"baseline 4:2:0, its own Huffman tables", false, {.Optimized = true}},
      {"baseline 4:4:4, its own Huffman tables, with restarts", true, {.FullChroma = true, .Optimized = true}},
      {"grey", true, {.Gray = true}},
      {"grey, its own Huffman tables", false, {.Gray = true, .Optimized = true}},
      {"progressive", false, {.Progressive = true}},
      {"progressive with restarts", true, {.Progressive = true}},
      {"arithmetic", true, {.Arithmetic = true}},
      {"progressive arithmetic", false, {.Progressive = true, .Arithmetic = true}},
  };
  for (const TForm& form : forms) {
    SCOPED_TRACE(form.What);
    const Bytes picture = Picture(333, 250, 7, form.Restarts, form.Form);
    ASSERT_GT(picture.size(), 10000u);
    for (const TDamage& damage : kDamages) {
      if (!form.Restarts && std::strstr(damage.What, "restart")) continue;
      SCOPED_TRACE(damage.What);
      const Bytes bytes = damage.Apply(picture);
      ASSERT_NE(bytes, damage.Clean ? Bytes() : picture);
      const bool rows = JpegDecodesCleanly(Data(bytes), bytes.size());
      EXPECT_EQ(rows, CoefficientsClean(bytes));
      EXPECT_EQ(rows, LibjpegClean(bytes));
      // The quick walk answers for every whole sequential picture; a damaged one that libjpeg lets pass
      // (bytes it read ahead without a word) is libjpeg's to judge.
      if (damage.Clean && !form.Form.Progressive && !form.Form.Arithmetic) {
        EXPECT_TRUE(WalkedQuickly(bytes));
      }
      // One verdict, whatever the pieces the reader hands out.
      for (const int64_t piece : {1, 97, 550, 4000}) EXPECT_EQ(ReaderClean(bytes, piece), rows) << piece << "-byte pieces";
      {
        // And walked from the start and the middle at once.
        const TTwoLanesFrom small(2);
        EXPECT_EQ(JpegDecodesCleanly(Data(bytes), bytes.size()), rows) << "in two lanes";
        for (const int64_t piece : {97, 4000}) EXPECT_EQ(ReaderClean(bytes, piece), rows) << piece << "-byte pieces, two lanes";
        if (damage.Clean && !form.Restarts && !form.Form.Progressive && !form.Form.Arithmetic) {
          EXPECT_TRUE(WalkedInTwo(bytes));
        }
      }
      if (!damage.MayGoUnseen) {
        EXPECT_EQ(rows, damage.Clean);
      }
    }
  }
}

TEST(JpegDecoder, APictureTakesNoMemoryItsSizeAndProgressiveCoefficientsAreKept) {
  const Bytes sequential = Picture(1600, 1200, 3, false, {});
  ASSERT_GT(sequential.size(), 500000u);
  // What every picture's decode keeps (the piece of input, the quick walk's window and tables) is taken.
  EXPECT_TRUE(ReaderClean(Picture(64, 48, 2, false, {})));
  const size_t before = JpegKeptMemory();
  EXPECT_LE(before, size_t(1) << 20);
  {
    kvtest::TAllocationWatch watch;
    EXPECT_TRUE(ReaderClean(sequential));
    EXPECT_LT(watch.Largest(), sequential.size() / 4) << "the picture was copied whole";
  }
  EXPECT_EQ(JpegKeptMemory(), before) << "a sequential picture left coefficients behind";

  const Bytes progressive = Picture(1600, 1200, 4, false, {.Progressive = true});
  const Bytes other = Picture(1600, 1200, 5, false, {.Progressive = true});
  EXPECT_TRUE(ReaderClean(progressive));
  const size_t kept = JpegKeptMemory();
  // 4:2:0: 200 x 150 blocks of brightness and two of 100 x 75 of colour, 128 bytes each.
  EXPECT_GE(kept, (200 * 150 + 2 * 100 * 75) * 128u);
  EXPECT_TRUE(ReaderClean(other));
  EXPECT_EQ(JpegKeptMemory(), kept) << "the next picture of that size took fresh memory";
  EXPECT_FALSE(ReaderClean(other.substr(0, other.size() / 2)));
  EXPECT_EQ(JpegKeptMemory(), kept);
}

// A photo's scan is walked from its start and its middle at once; where another photo's coded data, random
// bytes or zeros stand in 4 KiB of it (before, across and after the middle), the verdict is libjpeg's own,
// in memory and through a reader.
TEST(JpegDecoder, APhotoWalkedInTwoLanesIsJudgedAsLibjpegJudgesIt) {
  const Bytes photo = WriteJpeg(Pixels(960, 720, 99, 6), 960, 720, false, {}, {.FullChroma = true});
  const Bytes other = Picture(960, 720, 11, false, {.FullChroma = true});
  const size_t scan = ScanData(photo), otherScan = ScanData(other);
  ASSERT_GT(photo.size() - scan, size_t(256) << 10);
  ASSERT_GT(other.size() - otherScan, size_t(64) << 10);
  EXPECT_TRUE(WalkedInTwo(photo));
  EXPECT_TRUE(ReaderClean(photo, 550));
  Bytes random(4096, '\0');
  uint32_t x = 99;
  for (char& c : random) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  const Bytes parts[] = {other.substr(otherScan + 20000, 4096), random, Bytes(4096, '\0')};
  int told = 0, cases = 0;
  for (const int percent : {3, 30, 47, 49, 50, 51, 53, 70, 97}) {
    const size_t at = scan + (photo.size() - scan - 4096 - 2) * size_t(percent) / 100;
    for (const Bytes& part : parts) {
      SCOPED_TRACE(testing::Message() << percent << "%, part " << (&part - parts));
      Bytes bytes = photo;
      bytes.replace(at, part.size(), part);
      const bool libjpeg = LibjpegClean(bytes);
      EXPECT_EQ(JpegDecodesCleanly(Data(bytes), bytes.size()), libjpeg);
      EXPECT_EQ(ReaderClean(bytes, 550), libjpeg);
      told += libjpeg ? 0 : 1;
      ++cases;
    }
  }
  // Libjpeg tells (nearly) all of them: the rows above compared real verdicts.
  EXPECT_GE(told, cases - 2);
}

// A scan's bits as its bytes (the last filled with ones, each 0xFF stuffed) and the end marker.
Bytes ScanBytes(std::vector<bool> bits) {
  while (bits.size() % 8) bits.push_back(true);
  Bytes out;
  for (size_t i = 0; i < bits.size(); i += 8) {
    int byte = 0;
    for (size_t k = 0; k < 8; ++k) byte = byte << 1 | int(bits[i + k]);
    out += char(byte);
    if (byte == 0xFF) out += '\0';
  }
  return out + "\xFF\xD9";
}

// A grey picture of wide x high blocks in Huffman tables of its own (one DC code, for a difference of 0; two
// AC codes, "0" ending a block and "10"), each block coded as a difference of 0 and its end: a block in
// `unknown` codes its end with 17 one bits instead, a code no table holds, which libjpeg takes for an end.
Bytes UnknownCodePicture(int wide, int high, const std::vector<int>& unknown) {
  const auto be16 = [](int v) { return Bytes{char(v >> 8), char(v & 0xFF)}; };
  Bytes out = "\xFF\xD8";
  out += "\xFF\xDB" + be16(67) + Bytes(1, '\0') + Bytes(64, '\x01');
  out += "\xFF\xC0" + be16(11) + "\x08" + be16(high * 8) + be16(wide * 8) + Bytes("\x01\x01\x11\x00", 4);
  out += "\xFF\xC4" + be16(20) + Bytes(1, '\0') + "\x01" + Bytes(15, '\0') + Bytes(1, '\0');
  out += "\xFF\xC4" + be16(21) + "\x10\x01\x01" + Bytes(14, '\0') + Bytes("\x00\x01", 2);
  out += "\xFF\xDA" + be16(8) + Bytes("\x01\x01\x00\x00\x3F\x00", 6);
  std::vector<bool> bits;
  for (int block = 0; block < wide * high; ++block) {
    bits.push_back(false);
    const bool odd = std::find(unknown.begin(), unknown.end(), block) != unknown.end();
    bits.insert(bits.end(), odd ? 17 : 1, odd);
  }
  return out + ScanBytes(bits);
}

// A grey picture of wide x high blocks whose AC codes take all the bits they may: each block a difference
// of 0, then a code of 16 bits with a value of 15, a code of 11 bits with a value of 15, and its end.
Bytes LongCodePicture(int wide, int high) {
  const auto be16 = [](int v) { return Bytes{char(v >> 8), char(v & 0xFF)}; };
  Bytes out = "\xFF\xD8";
  out += "\xFF\xDB" + be16(67) + Bytes(1, '\0') + Bytes(64, '\x01');
  out += "\xFF\xC0" + be16(11) + "\x08" + be16(high * 8) + be16(wide * 8) + Bytes("\x01\x01\x11\x00", 4);
  out += "\xFF\xC4" + be16(20) + Bytes(1, '\0') + "\x01" + Bytes(15, '\0') + Bytes(1, '\0');
  // Codes: "0" the end of a block, 11 bits (10000000000) run 1 of size 15, 16 bits (1000000000100000) size 15.
  Bytes counts(16, '\0');
  counts[0] = 1;
  counts[10] = 1;
  counts[15] = 1;
  out += "\xFF\xC4" + be16(22) + "\x10" + counts + Bytes("\x00\x1F\x0F", 3);
  out += "\xFF\xDA" + be16(8) + Bytes("\x01\x01\x00\x00\x3F\x00", 6);
  std::vector<bool> bits;
  const auto put = [&bits](uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back((v >> i) & 1);
  };
  for (int block = 0; block < wide * high; ++block) {
    put(0, 1);
    put(0b1000000000100000, 16);
    put(0x4000 | uint32_t(block & 0x3FFF), 15);
    put(0b10000000000, 11);
    put(0x7FFF - uint32_t(block & 0xFFF), 15);
    put(0, 1);
  }
  return out + ScanBytes(bits);
}

// Codes that take all the bits a step may take, one after the other, are walked as libjpeg reads them, in
// one lane and in two.
TEST(JpegDecoder, TheLongestCodesAreWalkedWhole) {
  const Bytes picture = LongCodePicture(64, 16);
  ASSERT_TRUE(LibjpegClean(picture));
  EXPECT_TRUE(WalkedQuickly(picture));
  const TTwoLanesFrom small(2);
  EXPECT_TRUE(WalkedInTwo(picture));
  EXPECT_TRUE(ReaderClean(picture, 97));
}

// libjpeg's fast decode, which it takes where it holds enough input, reads a code no table holds as an end
// of block without a word: wherever such a code stands (here with bytes enough behind it for that path),
// the picture is damaged, in every decode and whatever the pieces its reader hands out.
TEST(JpegDecoder, ACodeNoTableHoldsIsDamageWhereverItStands) {
  const Bytes whole = UnknownCodePicture(512, 32, {});
  ASSERT_GT(whole.size(), 4000u);
  EXPECT_TRUE(JpegDecodesCleanly(Data(whole), whole.size()));
  EXPECT_TRUE(WalkedQuickly(whole));
  for (const int block : {100, 8000, 16383}) {
    SCOPED_TRACE(block);
    const Bytes bytes = UnknownCodePicture(512, 32, {block});
    EXPECT_FALSE(JpegDecodesCleanly(Data(bytes), bytes.size()));
    EXPECT_FALSE(CoefficientsClean(bytes));
    EXPECT_FALSE(LibjpegClean(bytes));
    for (const int64_t piece : {1, 97, 550, 4000, 1 << 20})
      EXPECT_FALSE(ReaderClean(bytes, piece)) << piece << "-byte pieces";
  }
}

}  // namespace jpegdecoder_test
