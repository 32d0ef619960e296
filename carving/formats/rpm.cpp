// RPM packages: the end comes from the size tag of the signature header.

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
const TFormatDescription kRPM{
    "TRPMStreamAnalyser",
    {
        {"application/x-rpm", "rpm", "ico_bmp", "RPM archive"},
    },
    {{{96, Sig("\x8E\xAD\xE8")}}},
};

// The 96-byte lead is followed by a signature header whose 16-byte index entries point into a data
// store. The value of tag 1000 gives the number of bytes that follow the padded signature section.
class TRPMStreamAnalyser : public TFormatAnalyser {
public:
  TRPMStreamAnalyser() : TFormatAnalyser(kRPM) { SetFirstBytes(0, {0xED}); SetSecondBytes(1, {0xAB}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t lead[6];
    // Bytes 4 and 5, the major and minor version, must each be at most 10.
    if (!ReadAt(stream, start, lead, 6) || std::memcmp(lead, "\xED\xAB\xEE\xDB", 4) != 0 || lead[4] > 10 ||
        lead[5] > 10) {
      stream.Seek(start, 0);
      return false;
    }
    ArchiveEnd = 0;
    // A signature header that cannot be read leaves ArchiveEnd at 0, so the end stays open.
    ReadSignatureHeader(stream, start + 96);
    stream.Seek(start, 0);
    result.MimeType = "application/x-rpm";
    result.Start = start;
    result.Stop = ArchiveEnd;
    result.StopIsMinimum = ArchiveEnd == 0;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }

  int64_t ArchiveEnd = 0;

private:
  void ReadSignatureHeader(TComfortDataStream& s, int64_t at) {
    uint8_t h[16];
    if (!ReadAt(s, at, h, 16) || std::memcmp(h, "\x8E\xAD\xE8", 3) != 0) return;
    // Bytes 8 to 11 count the index entries, and bytes 12 to 15 give the size of the data store
    // that follows them.
    const uint32_t n = Be32(h + 8), storeSize = Be32(h + 12);
    if (n > 100000) return;
    const int64_t store = at + 16 + static_cast<int64_t>(n) * 16;
    int64_t valueOffset = -1;
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t e[16];
      if (!ReadAt(s, at + 16 + static_cast<int64_t>(i) * 16, e, 16)) return;
      // The last entry with tag 1000 wins. Its offset is read as signed, so a negative offset is
      // ignored.
      if (Be32(e) == 1000) valueOffset = static_cast<int32_t>(Be32(e + 8));
    }
    bool haveValue = false;
    uint32_t v = 0;
    uint8_t b[4];
    if (valueOffset >= 0 && ReadAt(s, store + valueOffset, b, 4)) {
      v = Be32(b);
      haveValue = true;
    }
    // The main header starts at the next multiple of 8 after the signature section.
    const int64_t sectionEnd = store + ((static_cast<int64_t>(storeSize) + 7) & ~int64_t{7});
    if (s.Seek(sectionEnd, 0) != sectionEnd) return;
    // Example: a section end of 224 and a value of 5000 give an ArchiveEnd of 5223.
    if (haveValue && v > 0) ArchiveEnd = sectionEnd + v - 1;
  }
};
}  // namespace

TStreamAnalyser* CreateRPMStreamAnalyser(const TFormatContext&) { return new TRPMStreamAnalyser(); }
