// The time a camera kept in a file's bytes: in a TIFF's directories (camera RAW files, either byte order),
// in a JPEG's Exif segment as libjpeg writes it beside the camera's tags, the time it was taken before the
// time it was written; and nothing from damaged directories, blank times or other kinds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamps.h"
#include "engine/capturedate.h"
#include "tests/engine/jpegwriter.h"

namespace {

struct TEntry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  uint32_t Value;
};

class TTiffWriter {
public:
  explicit TTiffWriter(bool bigEndian) : FBig(bigEndian) {}

  void u16(std::string& s, uint32_t v) const {
    for (int i = 0; i < 2; ++i) s += static_cast<char>(v >> (8 * (FBig ? 1 - i : i)));
  }
  void u32(std::string& s, uint32_t v) const {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * (FBig ? 3 - i : i)));
  }
  std::string header(uint32_t firstIfd) const {
    std::string s = FBig ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    u32(s, firstIfd);
    return s;
  }
  std::string ifd(const std::vector<TEntry>& entries) const {
    std::string s;
    u16(s, static_cast<uint32_t>(entries.size()));
    for (const TEntry& e : entries) {
      u16(s, e.Tag);
      u16(s, e.Type);
      u32(s, e.Count);
      u32(s, e.Value);
    }
    u32(s, 0);
    return s;
  }

private:
  bool FBig;
};

// A TIFF as cameras write their RAW files: the first directory at 8 (size, a time written, the Exif
// directory after it holding the time taken), the texts, then the pixels.
std::string Raw(bool bigEndian, const std::string& written, const std::string& taken) {
  const TTiffWriter w(bigEndian);
  const uint32_t ifd0 = 8, exif = ifd0 + 2 + 3 * 12 + 4, texts = exif + 2 + 12 + 4;
  std::string s = w.header(ifd0);
  s += w.ifd({{256, 4, 1, 4000}, {306, 2, uint32_t(written.size() + 1), texts}, {0x8769, 4, 1, exif}});
  s += w.ifd({{0x9003, 2, uint32_t(taken.size() + 1), texts + uint32_t(written.size() + 1)}});
  s += written + '\0' + taken + '\0';
  return s + std::string(4096, '\x5A');
}

int64_t TimeOf(const std::string& bytes) {
  return CaptureTimeOf(int64_t(bytes.size()), [&](int64_t ofs, void* out, int32_t n) {
    const auto k = static_cast<int32_t>(std::min<int64_t>(n, int64_t(bytes.size()) - ofs));
    std::copy_n(bytes.data() + ofs, k, static_cast<char*>(out));
    return k;
  });
}

TEST(CaptureDate, TheTimeACameraKeptInItsPhotosAndRawFiles) {
  const int64_t reset = EncodeDateTimeUTC(1, 1, 2000, 0, 3, 15);
  const int64_t spring = EncodeDateTimeUTC(1, 5, 2024, 10, 7, 0);
  // A photo whose Exif segment libjpeg writes after its JFIF header.
  const TTiffWriter le(false);
  std::string exif = le.header(8) + le.ifd({{306, 2, 20, 8 + 2 + 12 + 4}}) + "2000:01:01 00:03:15" + '\0';
  std::vector<uint8_t> rgb(64 * 32 * 3, 0x80);
  const std::string photo = WriteJpeg(rgb, 64, 32, false, std::string("Exif\0\0", 6) + exif);
  std::string overRun = Raw(false, "2024:05:01 10:07:00", "2000:01:01 00:03:15");
  // The Exif directory's place past the end of the file.
  overRun[8 + 2 + 2 * 12 + 8 + 3] = '\x7F';
  std::string blank = Raw(true, "    :  :     :  :  ", "    :  :     :  :  ");
  std::string hugeCount = Raw(false, "2024:05:01 10:07:00", "2000:01:01 00:03:15");
  hugeCount[8] = '\xFF';
  hugeCount[9] = '\xFF';
  const struct {
    const char* What;
    std::string Bytes;
    int64_t Time;
  } rows[] = {
      {"a RAW file: the time it was taken", Raw(false, "2024:05:01 10:07:00", "2000:01:01 00:03:15"), reset},
      {"a RAW file of the other byte order", Raw(true, "2000:01:01 00:03:15", "2024:05:01 10:07:00"), spring},
      {"a photo's Exif segment", photo, reset},
      {"the time written where the Exif directory lies past the end", overRun, spring},
      {"blanks where a camera knew no time", blank, 0},
      {"a directory that says it holds more entries than the file", hugeCount, 0},
      {"another kind", std::string("%PDF-1.4\n") + std::string(500, 'x'), 0},
      {"too short for a header", std::string("II*\0", 4), 0},
  };
  for (const auto& row : rows) EXPECT_EQ(TimeOf(row.Bytes), row.Time) << row.What;
}

}  // namespace
