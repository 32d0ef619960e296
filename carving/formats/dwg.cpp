// AutoCAD DWG drawings: the section locators (R13 to R2000) or the R2004 file header give the size.

#include <algorithm>
#include <array>
#include <string>

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

// The mask of the R2004 file header: the published generator, a linear congruential sequence from 1.
std::array<uint8_t, 108> DwgR2004HeaderMask() {
  std::array<uint8_t, 108> mask{};
  uint32_t seed = 1;
  for (uint8_t& b : mask) {
    seed = seed * 0x343FDu + 0x269EC3u;
    // Each byte is bits 16 to 23 of the updated seed. The seed wraps modulo 2^32, so every call
    // yields the same mask.
    b = static_cast<uint8_t>(seed >> 16);
  }
  return mask;
}

namespace {
const TFormatDescription kDWG{
    "TDWGStreamAnalyser",
    {
        {"application/x-dwg", "dwg", "ico_bmp", "AutoCAD DWG"},
    },
    {{{0, Sig("AC10")}}},
};

// ReadSectionLocators requires these 16 bytes two bytes past the last locator record; any mismatch
// rejects the candidate.
constexpr uint8_t kSentinel[16] = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                   0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00};

class TDWGStreamAnalyser : public TFormatAnalyser {
public:
  TDWGStreamAnalyser() : TFormatAnalyser(kDWG) {
    SetFirstBytes(0, {'A'});
    SetSecondBytes(1, {'C'});
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    // Measure reads by absolute offset, and the stream is put back at start whether or not it
    // succeeds.
    const bool ok = Measure(stream, start);
    stream.Seek(start, 0);
    if (!ok) return false;
    result.MimeType = "application/x-dwg";
    result.Start = start;
    // A FileSize of 0 leaves the end open. Otherwise Stop is the last byte: start 1000 and
    // FileSize 5000 give 5999.
    result.StopIsMinimum = FileSize == 0;
    result.Stop = FileSize ? start + FileSize - 1 : 0;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }

  std::string VersionText = "  ";
  int32_t VersionIndex = 0;
  int64_t FileSize = 0;

private:
  bool Measure(TComfortDataStream& s, int64_t start) {
    uint8_t h[6];
    if (!ReadAt(s, start, h, 6) || std::memcmp(h, "AC10", 4) != 0) return false;
    VersionText.assign(reinterpret_cast<const char*>(h + 4), 2);
    static const char* const kVersions[] = {"06", "09", "12", "14", "15", "18", "21", "24"};
    VersionIndex = 0;
    for (int i = 0; i < 8; ++i)
      if (VersionText == kVersions[i]) VersionIndex = i + 1;
    FileSize = 0;
    if (VersionIndex == 0) return false;
    if (VersionIndex >= 3 && VersionIndex <= 5) return ReadSectionLocators(s, start);
    if (VersionIndex == 6 || VersionIndex == 8) return ReadR2004Header(s, start);
    return true;
  }

  bool ReadSectionLocators(TComfortDataStream& s, int64_t start) {
    uint8_t h[0x19];
    if (!ReadAt(s, start, h, sizeof h)) return false;
    // The locator count is at 0x15, and 9-byte records follow from 0x19, each with an offset at +1
    // and a size at +5. FileSize is the largest offset plus size. With 3 records, the sentinel is
    // read at 0x36.
    const uint32_t count = Le32(h + 0x15);
    if (count > 100000) return false;
    int64_t pos = start + 0x19;
    for (uint32_t i = 0; i < count; ++i, pos += 9) {
      uint8_t r[9];
      if (!ReadAt(s, pos, r, 9)) return false;
      FileSize = std::max<int64_t>(FileSize, static_cast<int64_t>(Le32(r + 1)) + Le32(r + 5));
    }
    uint8_t sentinel[16];
    if (!ReadAt(s, pos + 2, sentinel, 16) || std::memcmp(sentinel, kSentinel, 16) != 0) {
      FileSize = 0;
      return false;
    }
    return true;
  }

  bool ReadR2004Header(TComfortDataStream& s, int64_t start) {
    uint8_t h[0x2C];
    // The word at 0x28 must be 0x80; the masked 108-byte header is read there.
    if (!ReadAt(s, start, h, sizeof h) || Le32(h + 0x28) != 0x80) return false;
    uint8_t header[108];
    if (!ReadAt(s, start + 0x80, header, 108)) return false;
    static const std::array<uint8_t, 108> kMask = DwgR2004HeaderMask();
    for (size_t i = 0; i < 108; ++i) header[i] ^= kMask[i];
    if (std::memcmp(header, "AcFssFcAJMB\0", 12) != 0 || Le32(header + 0x0C) != 0 || Le32(header + 0x10) != 108 ||
        Le32(header + 0x14) != 4 || Le32(header + 0x44) != 32 || Le32(header + 0x48) != 128 ||
        Le32(header + 0x4C) != 64)
      return false;
    const uint64_t second = Le64(header + 0x34);
    // The cap keeps the addition of 108 from overflowing. FileSize is that value plus 108.
    if (second > (uint64_t{1} << 48)) return false;
    FileSize = static_cast<int64_t>(second) + 108;
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateDWGStreamAnalyser(const TFormatContext&) { return new TDWGStreamAnalyser(); }
