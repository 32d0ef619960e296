#include "engine/capturedate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "core/timestamps.h"

namespace {

// How far into a JPEG its Exif segment is looked for, and how many segments come before it at most.
constexpr int64_t kMaxJpegHead = 1 << 20;
constexpr int kMaxSegments = 64;
// Entries of one directory looked at: cameras write a few dozen.
constexpr uint32_t kMaxEntries = 1024;

constexpr uint16_t kDateTime = 0x0132;
constexpr uint16_t kExifIfd = 0x8769;
constexpr uint16_t kDateTimeOriginal = 0x9003;
constexpr uint16_t kDateTimeDigitized = 0x9004;

class TBytes {
public:
  TBytes(const TContentReader& read, int64_t size) : FRead(read), FSize(size) {}
  int64_t size() const { return FSize; }
  bool at(int64_t ofs, uint8_t* out, int64_t n) const {
    if (ofs < 0 || n < 0 || ofs > FSize || n > FSize - ofs) return false;
    for (int64_t done = 0; done < n;) {
      const int32_t got = FRead(ofs + done, out + done, static_cast<int32_t>(n - done));
      if (got <= 0) return false;
      done += got;
    }
    return true;
  }

private:
  const TContentReader& FRead;
  int64_t FSize;
};

// "YYYY:MM:DD HH:MM:SS" as cameras write it; 0 for anything else (blanks where a camera knew no time).
int64_t ParseExifTime(const uint8_t* s, size_t n) {
  if (n < 19) return 0;
  static const int kDigits[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  for (int i : kDigits)
    if (s[i] < '0' || s[i] > '9') return 0;
  const auto num = [&](int at, int len) {
    int v = 0;
    for (int i = 0; i < len; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
  };
  const int year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
            second = num(17, 2);
  if (year < 1970 || year > 2105 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 60)
    return 0;
  return EncodeDateTimeUTC(day, month, year, hour, minute, second);
}

// A TIFF structure from base to end of the file's bytes: its byte order and directories.
class TTiff {
public:
  TTiff(const TBytes& bytes, int64_t base, int64_t end) : FBytes(bytes), FBase(base), FEnd(end) {}

  bool open() {
    uint8_t h[8];
    if (!read(0, h, 8)) return false;
    if (std::memcmp(h, "II*\0", 4) == 0)
      FBigEndian = false;
    else if (std::memcmp(h, "MM\0*", 4) == 0)
      FBigEndian = true;
    else
      return false;
    FFirst = u32(h + 4);
    return true;
  }

  // The time the Exif directory keeps of when it was taken (or digitised), else the first directory's.
  int64_t time() {
    int64_t written = 0, original = 0;
    uint32_t exif = 0;
    walk(FFirst, [&](uint16_t tag, const uint8_t* e) {
      if (tag == kDateTime) written = ascii(e);
      if (tag == kExifIfd && u16(e + 2) == 4 && u32(e + 4) == 1) exif = u32(e + 8);
    });
    if (exif != 0) {
      int64_t digitized = 0;
      walk(exif, [&](uint16_t tag, const uint8_t* e) {
        if (tag == kDateTimeOriginal) original = ascii(e);
        if (tag == kDateTimeDigitized) digitized = ascii(e);
      });
      if (original == 0) original = digitized;
    }
    return original != 0 ? original : written;
  }

private:
  bool read(int64_t ofs, uint8_t* out, int64_t n) const {
    return ofs >= 0 && n >= 0 && n <= FEnd - FBase && ofs <= FEnd - FBase - n && FBytes.at(FBase + ofs, out, n);
  }
  uint16_t u16(const uint8_t* p) const { return FBigEndian ? BE16(p) : LE16(p); }
  uint32_t u32(const uint8_t* p) const { return FBigEndian ? BE32(p) : LE32(p); }

  template <typename F>
  void walk(uint32_t ifd, const F& each) {
    uint8_t n[2];
    if (ifd == 0 || !read(ifd, n, 2)) return;
    const uint32_t count = std::min<uint32_t>(u16(n), kMaxEntries);
    std::vector<uint8_t> entries(size_t(count) * 12);
    if (!read(int64_t(ifd) + 2, entries.data(), int64_t(entries.size()))) return;
    for (uint32_t i = 0; i < count; ++i) each(u16(entries.data() + 12 * i), entries.data() + 12 * i);
  }

  // An ASCII value of at least 19 characters, kept past the entry at its offset.
  int64_t ascii(const uint8_t* e) const {
    if (u16(e + 2) != 2 || u32(e + 4) < 19) return 0;
    uint8_t s[19];
    return read(u32(e + 8), s, sizeof s) ? ParseExifTime(s, sizeof s) : 0;
  }

  const TBytes& FBytes;
  int64_t FBase;
  int64_t FEnd;
  bool FBigEndian = false;
  uint32_t FFirst = 0;
};

// The Exif segment of a JPEG, among the segments before its first scan.
int64_t JpegTime(const TBytes& bytes) {
  int64_t pos = 2;
  for (int n = 0; n < kMaxSegments && pos < std::min(bytes.size(), kMaxJpegHead); ++n) {
    uint8_t m[4];
    if (!bytes.at(pos, m, 4) || m[0] != 0xFF) return 0;
    if (m[1] == 0xDA || m[1] == 0xD9) return 0;
    const int64_t length = BE16(m + 2);
    if (length < 2) return 0;
    uint8_t id[6];
    if (m[1] == 0xE1 && length >= 16 && bytes.at(pos + 4, id, 6) && std::memcmp(id, "Exif\0\0", 6) == 0) {
      TTiff tiff(bytes, pos + 10, std::min(bytes.size(), pos + 2 + length));
      if (tiff.open()) return tiff.time();
    }
    pos += 2 + length;
  }
  return 0;
}

}  // namespace

int64_t CaptureTimeOf(int64_t size, const TContentReader& read) {
  if (size < 8 || !read) return 0;
  const TBytes bytes(read, size);
  uint8_t head[4];
  if (!bytes.at(0, head, 4)) return 0;
  if (head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return JpegTime(bytes);
  TTiff tiff(bytes, 0, size);
  return tiff.open() ? tiff.time() : 0;
}
