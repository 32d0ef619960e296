// Flash video.

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
const TFormatDescription kFLV{
    "TFLVStreamAnalyser",
    {
        {"video/x-flv", "flv", "ico_video", "Flash video"},
    },
    {
        {{0, Sig("FLV")}},
    },
};

class TFLVStreamAnalyser : public TFormatAnalyser {
public:
  TFLVStreamAnalyser() : TFormatAnalyser(kFLV) { SetFirstBytes(0, {'F'}); SetSecondBytes(1, {'L'}); }
  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    TagEnd = 0;
    // The header needs "FLV", a version byte of at most 10 and a flags byte of at most 8, then a
    // big-endian header length counted from start.
    if (!stream.MatchString("FLV")) return false;
    uint8_t vf[2];
    if (stream.Read(2, vf) < 2 || vf[0] > 10 || vf[1] > 8) return false;
    {
      TBigEndianScope bigEndian(stream);
      const int64_t headerEnd = start + stream.ReadDWord();
      // A 4-byte field after the header is skipped, then tags are walked until one fails. TagEnd
      // keeps the end of the last good tag.
      if (stream.Seek(headerEnd, 0) == headerEnd) {
        stream.ReadDWord();
        while (ReadTag(stream)) {
        }
      }
    }
    result.MimeType = "video/x-flv";
    result.Start = start;
    result.Analyser = this;
    // With no verified tag, the end stays open.
    if (TagEnd > 0) {
      result.StopIsMinimum = false;
      result.Stop = TagEnd;
    } else {
      result.StopIsMinimum = true;
      result.Stop = 0;
    }
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }

  int64_t TagEnd = 0;

private:
  static uint32_t Read24(const uint8_t* b) { return uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2]; }

  bool ReadTag(TComfortDataStream& stream) {
    uint8_t h[11];
    if (stream.Read(11, h) < 11) return false;
    // Only type bytes 8, 9 and 18 pass, and bytes 8 to 10 must be zero.
    if (h[0] != 8 && h[0] != 9 && h[0] != 18) return false;
    const uint32_t dataSize = Read24(h + 1);
    if (Read24(h + 8) != 0) return false;
    // The tag body is skipped by its 24-bit size. The 4-byte value after it must equal that size
    // plus the 11 header bytes (100 needs 111), and TagEnd becomes its last byte.
    const int64_t target = stream.Position() + dataSize;
    if (stream.Seek(target, 0) != target) return false;
    uint8_t p[4];
    if (stream.Read(4, p) < 4) return false;
    const uint32_t previous = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    if (previous != dataSize + 11) return false;
    TagEnd = stream.Position() - 1;
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateFLVStreamAnalyser(const TFormatContext&) { return new TFLVStreamAnalyser(); }
