// LHA archives: the members are walked up to the archive's end byte.

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
const TFormatDescription kLHA{
    "TLHAStreamAnalyser",
    {
        {"archive/lha", "lha", "ico_zip", "LHA archive"},
    },
    {{{2, Sig("-lh")}}},
};

constexpr uint32_t kMaxLhaMembers = 1u << 20;

bool IsLhaHeader(const uint8_t* h) {
  const uint8_t m = h[5];
  // Bytes 2 to 6 must be "-lh", a digit 0 to 7 or 'd', then a dash. Byte 20 must be at most 2.
  return std::memcmp(h + 2, "-lh", 3) == 0 && ((m >= '0' && m <= '7') || m == 'd') && h[6] == '-' && h[20] <= 2;
}

// Header plus data of the member whose header is h; 0 when the header cannot be measured.
int64_t MemberSize(const uint8_t* h) {
  // When byte 20 is 2, the length is the word at 0; otherwise it is byte 0 plus 2. The value at 7
  // is added: 40 gives 42, and with 1000 at 7 the member is 1042 bytes.
  const int64_t header = h[20] == 2 ? Le16(h) : h[0] + 2;
  if (header < 22) return 0;
  return header + static_cast<int64_t>(Le32(h + 7));
}

class TLHAStreamAnalyser : public TFormatAnalyser {
public:
  TLHAStreamAnalyser() : TFormatAnalyser(kLHA) {
    SetFirstBytes(3, {'l'});
    SetSecondBytes(2, {'-'});
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t h[22];
    if (!ReadAt(stream, start, h, 22) || !IsLhaHeader(h)) return false;
    int64_t p = start;
    int64_t stop = 0;
    for (uint32_t i = 0; i < kMaxLhaMembers; ++i) {
      const int64_t size = MemberSize(h);
      // An unmeasurable member ends the walk at the previous stop. If it is the first member, stop
      // stays 0 and the end is open.
      if (size == 0) break;
      p += size;
      stop = p - 1;
      uint8_t next[22];
      if (!ReadAt(stream, p, next, 1)) break;
      // A zero byte where a header would start ends the archive and is counted in it. The disk
      // ending, or bytes that are not a header, end the archive just before that point.
      if (next[0] == 0) {
        stop = p;  // the end byte
        break;
      }
      if (!ReadAt(stream, p, next, 22) || !IsLhaHeader(next)) break;
      std::memcpy(h, next, 22);
    }
    stream.Seek(start, 0);
    result.MimeType = "archive/lha";
    result.Start = start;
    result.StopIsMinimum = stop == 0;
    result.Stop = stop;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateLHAStreamAnalyser(const TFormatContext&) { return new TLHAStreamAnalyser(); }
