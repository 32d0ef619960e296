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
#include "tests/support/tiffwriter.h"

namespace capturedate_test {

// A camera RAW file of 40 x 30 pixels.
std::string Raw(bool bigEndian, const std::string& written, const std::string& taken) {
  return CameraRawFile(bigEndian, written, taken, 40, 30, std::string(40 * 30 * 3, '\x5A'));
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
  std::vector<uint8_t> rgb(64 * 32 * 3, 0x80);
  const std::string exif = Raw(false, "2000:01:01 00:03:15", "    :  :     :  :  ").substr(0, 300);
  const std::string photo = WriteJpeg(rgb, 64, 32, false, std::string("Exif\0\0", 6) + exif);
  std::string overRun = Raw(false, "2024:05:01 10:07:00", "2000:01:01 00:03:15");
  // The Exif directory's place (the last entry's value, its highest byte) past the end of the file.
  overRun[8 + 2 + (kCameraRawEntries - 1) * 12 + 8 + 3] = '\x7F';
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

}  // namespace capturedate_test
