// The kind check of files read as one run: whole files fit, files holding another file's bytes where a
// part of theirs should stand do not.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/contentkind.h"
#include "tests/engine/jpegwriter.h"

namespace contentkind_test {

using Bytes = std::string;

// Entropy-coded bytes as a coder writes them: every 0xFF followed by a stuffed 0x00.
Bytes ScanData(size_t n, uint32_t seed) {
  Bytes out;
  uint32_t x = seed * 2654435761u + 7;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    const char b = static_cast<char>(x >> 16);
    out += b;
    if (static_cast<uint8_t>(b) == 0xFF) out += '\0';
  }
  return out;
}

// A photo as cameras write it, by libjpeg: SOI, an Exif segment holding a small preview with its own SOI
// and EOI, tables, the frame, one scan of noise over a gradient (about `bytes` long), EOI; restart
// markers after every row of blocks when asked.
Bytes Jpeg(size_t bytes, uint32_t seed, bool restarts = false) {
  const int width = 512;
  const int height = std::max<int>(16, static_cast<int>(bytes / 350));
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < rgb.size(); ++i) {
    x = x * 1103515245u + 12345u;
    rgb[i] = static_cast<uint8_t>((i / 3 % width) / 4 + (x >> 25));
  }
  const Bytes exif = Bytes("Exif\0\0", 6) + "\xFF\xD8\xFF\xDB thumbnail \xFF\xD9";
  return WriteJpeg(rgb, width, height, restarts, exif);
}

void Be32(Bytes& s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s += static_cast<char>(v >> (8 * k));
}

Bytes PngChunk(const char* type, const Bytes& data) {
  Bytes c;
  Be32(c, static_cast<uint32_t>(data.size()));
  const Bytes typed = Bytes(type, 4) + data;
  c += typed;
  Be32(c, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
  return c;
}

Bytes Png(size_t idatBytes) {
  Bytes p("\x89PNG\r\n\x1A\n", 8);
  p += PngChunk("IHDR", Bytes("\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 13));
  p += PngChunk("IDAT", ScanData(idatBytes, 3));
  return p + PngChunk("IEND", "");
}

void Le16(Bytes& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Le32(Bytes& s, uint32_t v) {
  Le16(s, v & 0xFFFF);
  Le16(s, v >> 16);
}

void Le64(Bytes& s, uint64_t v) {
  Le32(s, static_cast<uint32_t>(v));
  Le32(s, static_cast<uint32_t>(v >> 32));
}

// How a ZIP's end is written: its end record alone, or with a ZIP64 end record and locator before it (the
// end record's count 0xFFFF), its entries' offsets then kept in their ZIP64 extra fields where asked.
enum class TZipEnd { Plain, Zip64, Zip64Offsets };

// A ZIP of stored entries, each with its checksum.
Bytes Zip(const std::vector<std::pair<Bytes, Bytes>>& entries, TZipEnd end = TZipEnd::Plain) {
  Bytes z, dir;
  for (const auto& [name, data] : entries) {
    const uint32_t at = static_cast<uint32_t>(z.size());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    Le32(z, 0x04034B50);
    Le16(z, 20), Le16(z, 0), Le16(z, 0), Le16(z, 0), Le16(z, 0);
    Le32(z, crc), Le32(z, uint32_t(data.size())), Le32(z, uint32_t(data.size()));
    Le16(z, uint32_t(name.size())), Le16(z, 0);
    z += name + data;
    Le32(dir, 0x02014B50);
    Le16(dir, 20), Le16(dir, 20), Le16(dir, 0), Le16(dir, 0), Le16(dir, 0), Le16(dir, 0);
    Le32(dir, crc), Le32(dir, uint32_t(data.size())), Le32(dir, uint32_t(data.size()));
    const bool extra = end == TZipEnd::Zip64Offsets;
    Le16(dir, uint32_t(name.size())), Le16(dir, extra ? 12 : 0), Le16(dir, 0), Le16(dir, 0), Le16(dir, 0);
    Le32(dir, 0), Le32(dir, extra ? 0xFFFFFFFF : at);
    dir += name;
    if (extra) Le16(dir, 1), Le16(dir, 8), Le64(dir, at);
  }
  const uint32_t dirOfs = static_cast<uint32_t>(z.size());
  z += dir;
  const bool zip64 = end != TZipEnd::Plain;
  if (zip64) {
    const uint64_t record = z.size();
    Le32(z, 0x06064B50), Le64(z, 44), Le16(z, 45), Le16(z, 45), Le32(z, 0), Le32(z, 0);
    Le64(z, entries.size()), Le64(z, entries.size()), Le64(z, dir.size()), Le64(z, dirOfs);
    Le32(z, 0x07064B50), Le32(z, 0), Le64(z, record), Le32(z, 1);
  }
  const uint32_t count = zip64 ? 0xFFFF : uint32_t(entries.size());
  Le32(z, 0x06054B50);
  Le16(z, 0), Le16(z, 0), Le16(z, count), Le16(z, count);
  Le32(z, uint32_t(dir.size())), Le32(z, dirOfs), Le16(z, 0);
  return z;
}

// What a read as one run gives when the file's clusters were not one run: its bytes up to `at`, then
// the other file's bytes from `from`, to the size of the first.
Bytes Spliced(const Bytes& file, size_t at, const Bytes& other, size_t from) {
  Bytes s = file.substr(0, at) + other.substr(from);
  s.resize(file.size(), '\0');
  return s;
}

TContentFit Check(const std::string& name, const Bytes& bytes, int64_t readableEnd = -1) {
  const int64_t end = readableEnd < 0 ? static_cast<int64_t>(bytes.size()) : readableEnd;
  return CheckContentKind(name, static_cast<int64_t>(bytes.size()), [&](int64_t ofs, void* b, int32_t n) -> int32_t {
    if (ofs < 0 || ofs + n > end) return 0;
    std::memcpy(b, bytes.data() + ofs, static_cast<size_t>(n));
    return n;
  });
}

struct TRow {
  const char* what;
  std::string name;
  Bytes bytes;
  TContentFit want;
};

TEST(ContentKind, WholeFilesFitAndFilesWithOtherBytesDoNot) {
  const Bytes a = Jpeg(3 << 20, 1), b = Jpeg(3 << 20, 2), r = Jpeg(200000, 4, true);
  const Bytes mpo = Jpeg(50000, 5) + Jpeg(40000, 6);
  const Bytes png = Png(300000);
  const Bytes zip = Zip({{"word/document.xml", Bytes(90000, 'w')}, {"word/styles.xml", Bytes(70000, 's')}});
  // The second entry's header lies at 90047: two clusters of 4 KiB around it hold another file's bytes.
  Bytes zipOther = zip;
  zipOther.replace(86016, 8192, Bytes(8192, 'q'));
  // The first entry's data: a cluster of 4 KiB in them holds another file's bytes.
  Bytes zipData = zip;
  zipData.replace(40960, 4096, Bytes(4096, 'q'));
  Bytes badCrc = png;
  badCrc[100000] ^= 0x01;
  // Its last 17 bytes lie in a cluster of their own, elsewhere: another file's text stands from the end
  // record's sixth byte on, up to where the record's comment length (that text's "qq") would end it.
  const Bytes zipForeignEnd = zip.substr(0, zip.size() - 17) + Bytes(17 + 0x7171, 'q');
  // The end record counts one entry of the directory's two.
  Bytes zipFewer = zip;
  zipFewer[zip.size() - 12] = zipFewer[zip.size() - 14] = 1;
  // An archive's true count and directory in its ZIP64 end record (the record 98 bytes before the end, its
  // total count at 32 of it, its locator's pointer to it 8 bytes into the locator).
  const std::vector<std::pair<Bytes, Bytes>> members = {{"a.txt", Bytes(30000, 'a')}, {"b.txt", Bytes(20000, 'b')}};
  const Bytes zip64 = Zip(members, TZipEnd::Zip64), zip64Offsets = Zip(members, TZipEnd::Zip64Offsets);
  Bytes zip64Fewer = zip64, zip64Vast = zip64, zip64Lost = zip64, zip64Data = zip64Offsets;
  zip64Fewer[zip64.size() - 98 + 32] = 1;
  zip64Vast[zip64.size() - 98 + 32 + 5] = 1;  // 2^40 entries
  zip64Lost[zip64.size() - 42 + 8] ^= 0x10;
  zip64Data.replace(4096, 4096, Bytes(4096, 'q'));
  const std::vector<TRow> rows = {
      {"a whole picture", "IMG_0001.JPG", a, TContentFit::Fits},
      {"a picture with restart markers in turn", "r.jpg", r, TContentFit::Fits},
      {"two pictures in one file", "s.mpo.jpg", mpo, TContentFit::Fits},
      {"a picture padded with zeros", "p.jpg", a + Bytes(3000, '\0'), TContentFit::Fits},
      {"a picture whose read runs into another picture's start", "IMG_0001.JPG", Spliced(a, 1 << 20, b, 0),
       TContentFit::DoesNotFit},
      {"a picture whose read runs into the middle of another picture", "IMG_0001.JPG",
       Spliced(a, 1 << 20, b, 2 << 20), TContentFit::DoesNotFit},
      {"a picture whose read runs into another's last part and then blank clusters", "IMG_0001.JPG",
       Spliced(a, 1 << 20, b, b.size() - 100000), TContentFit::DoesNotFit},
      {"a picture whose read runs into zeros", "IMG_0001.JPG", Spliced(a, 1 << 20, Bytes(), 0),
       TContentFit::DoesNotFit},
      {"restart markers of another picture", "r.jpg", Spliced(r, 32768, r, 65536 + 100), TContentFit::DoesNotFit},
      {"a picture's first cluster taken by another file", "IMG_0002.JPG", Spliced(a, 0, Bytes(40000, 'x'), 0),
       TContentFit::DoesNotFit},
      {"a picture by its first bytes, without extension", "FILE0001", a, TContentFit::Fits},
      {"a PNG whole", "a.png", png, TContentFit::Fits},
      {"a PNG whose data holds other bytes", "a.png", badCrc, TContentFit::DoesNotFit},
      {"a PNG cut by other bytes before its end chunk", "a.png", Spliced(png, 65536, Bytes(), 0),
       TContentFit::DoesNotFit},
      {"a ZIP whole", "report.docx", zip, TContentFit::Fits},
      {"a ZIP whose second entry's header is another file's bytes", "report.docx",
       zipOther, TContentFit::DoesNotFit},
      {"a ZIP whose first entry's data hold another file's bytes", "report.docx", zipData,
       TContentFit::DoesNotFit},
      {"a ZIP without its end record", "a.zip", zip.substr(0, zip.size() - 22) + Bytes(22, 'z'),
       TContentFit::DoesNotFit},
      {"a ZIP whose end record's fields are another file's bytes", "report.docx", zipForeignEnd,
       TContentFit::DoesNotFit},
      {"a ZIP whose end record counts fewer entries than its directory holds", "a.zip", zipFewer,
       TContentFit::DoesNotFit},
      {"a ZIP64 whole", "a.zip", zip64, TContentFit::Fits},
      {"a ZIP64 whose entries keep their offsets in their extra fields", "a.zip", zip64Offsets, TContentFit::Fits},
      {"a ZIP64 whose first entry's data hold another file's bytes", "a.zip", zip64Data, TContentFit::DoesNotFit},
      {"a ZIP64 whose end record counts fewer entries than its directory holds", "a.zip", zip64Fewer,
       TContentFit::DoesNotFit},
      {"a ZIP64 whose end record counts more entries than its directory can hold", "a.zip", zip64Vast,
       TContentFit::DoesNotFit},
      // Nothing tells its true count: no verdict.
      {"a ZIP64 whose locator leads elsewhere", "a.zip", zip64Lost, TContentFit::Unknown},
      {"a kind not checked", "data.bin", Bytes(5000, 't'), TContentFit::Unknown},
      {"a text, text through its size", "notes.txt", Bytes(5000, 't'), TContentFit::Fits},
      {"an empty picture", "e.jpg", Bytes(), TContentFit::Unknown},
  };
  for (const TRow& row : rows) EXPECT_EQ(Check(row.name, row.bytes), row.want) << row.what;
}

// Bytes the disk does not give are the save's to tell: the check does not take them for other bytes.
TEST(ContentKind, AReadThatFailsIsNoVerdict) {
  const Bytes a = Jpeg(1 << 20, 9);
  EXPECT_EQ(Check("a.jpg", a, 500000), TContentFit::Unknown);
  EXPECT_EQ(Check("a.png", Png(300000), 100000), TContentFit::Unknown);
}

}  // namespace contentkind_test
