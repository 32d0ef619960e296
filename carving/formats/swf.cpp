// Flash files.

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
const TFormatDescription kSWF{
    "TSWFStreamAnalyser",
    {
        {"video/x-swf", "swf", "ico_photoicon", "Flash file"},
    },
    {
        {{0, Sig("FWS")}},
        {{0, Sig("CWS")}},
    },
};

class TSWFStreamAnalyser : public TFormatAnalyser {
public:
  TSWFStreamAnalyser() : TFormatAnalyser(kSWF) { SetFirstBytes(0, {'F', 'C'}); SetSecondBytes(1, {'W'}); }
  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    const uint8_t kind = stream.ReadByte();
    if ((kind != 'F' && kind != 'C') || !stream.MatchString("WS") || stream.ReadByte() > 20) return false;
    const uint32_t length = stream.ReadDWord();
    // The header goes on with the frame's rectangle (a 5-bit field size, then four fields), the frame rate
    // and count, and the file ends with an end tag: a length short of those is no file.
    const int64_t rect = (5 + 4 * (stream.ReadByte() >> 3) + 7) / 8;
    if (kind == 'F' && int64_t{length} < 8 + rect + 4 + 2) return false;
    result.MimeType = "video/x-swf";
    result.Start = start;
    result.Analyser = this;
    if (kind == 'F') {
      result.StopIsMinimum = false;
      result.Stop = start + int64_t{length} - 1;
    } else {
      // The length counts the uncompressed file.
      result.StopIsMinimum = true;
      result.Stop = 0;
    }
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateSWFStreamAnalyser(const TFormatContext&) { return new TSWFStreamAnalyser(); }
