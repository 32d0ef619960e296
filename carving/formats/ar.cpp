// ar archives: Debian packages, libraries and plain archives, measured by walking the members.

#include <charconv>
#include <string>

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
const TFormatDescription kAR{
    "TARStreamAnalyser",
    {
        {"application/x-ar", "ar", "ico_bmp", "TAR archive"},
        {"application/x-deb", "deb", "ico_bmp", "TAR debian software package"},
        {"application/x-lib", "lib", "ico_bmp", "TAR lib archive"},
    },
    {{{0, Sig("!<arch>\n")}}},
};

// Bounds the member walk on a damaged archive.
constexpr uint32_t kMaxMembers = 1u << 20;

// The size field: a plain decimal number between blanks; no sign, no locale, no other prefix.
bool ParseSize(const uint8_t* field, size_t n, int64_t& size) {
  // Bytes up to 0x20 are trimmed on both ends, so a field such as 1234 followed by blanks gives
  // 1234.
  size_t b = 0, e = n;
  while (b < e && field[b] <= 0x20) ++b;
  while (e > b && field[e - 1] <= 0x20) --e;
  if (b == e) return false;
  const char* first = reinterpret_cast<const char*>(field + b);
  const char* last = reinterpret_cast<const char*>(field + e);
  // The leading digit rules out a minus sign, which from_chars accepts for a signed type.
  if (*first < '0' || *first > '9') return false;
  auto [ptr, ec] = std::from_chars(first, last, size);
  // ptr must reach the trimmed end, so a field such as 12a is refused.
  return ec == std::errc() && ptr == last;
}

class TARStreamAnalyser : public TFormatAnalyser {
public:
  TARStreamAnalyser() : TFormatAnalyser(kAR) { SetFirstBytes(0, {'!'}); SetSecondBytes(1, {'<'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    DetectedMime = "application/x-ar";
    uint8_t magic[8];
    if (!ReadAt(stream, start, magic, 8) || std::memcmp(magic, "!<arch>\n", 8) != 0) return false;
    ArchiveEnd = 0;
    MemberCount = 0;
    int64_t p = start + 8;
    for (uint32_t i = 0; i < kMaxMembers; ++i) {
      uint8_t h[60];
      if (!ReadAt(stream, p, h, 60)) break;
      // Only the first member's name decides between a library, a Debian package and a plain
      // archive.
      if (i == 0) {
        if (std::memcmp(h, "/               ", 16) == 0) DetectedMime = "application/x-lib";
        else if (std::memcmp(h, "debian-binary   ", 16) == 0) DetectedMime = "application/x-deb";
      }
      int64_t size = 0;
      // The size field lies at byte 48 of the header, and the header must end in a backquote and a
      // newline.
      if (!ParseSize(h + 48, 10, size) || h[58] != '`' || h[59] != '\n') break;
      // Member data is padded to an even length: size 5 puts the next header 6 bytes on.
      if (size & 1) ++size;
      const int64_t next = p + 60 + size;
      // A member reaching past the stream's end ends the walk.
      if (stream.Seek(next, 0) != next) break;
      ArchiveEnd = next - 1;
      ++MemberCount;
      p = next;
    }
    stream.Seek(start, 0);
    result.MimeType = DetectedMime;
    result.Start = start;
    result.Stop = ArchiveEnd;
    // ArchiveEnd 0 means no member was walked: the stop is then only a minimum, yet the match
    // still counts.
    result.StopIsMinimum = ArchiveEnd == 0;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }

  int64_t ArchiveEnd = 0;
  uint32_t MemberCount = 0;
  std::string DetectedMime;
};
}  // namespace

TStreamAnalyser* CreateARStreamAnalyser(const TFormatContext&) { return new TARStreamAnalyser(); }
