// RTF text: the file ends at the brace that closes its first group.

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
const TFormatDescription kRTF{
    "TRTFStreamAnalyser",
    {
        {"document/rtf", "rtf", "ico_word", "RTF text"},
    },
    {{{0, Sig("{\\rtf")}}},
};

class TRTFStreamAnalyser : public TFormatAnalyser {
public:
  TRTFStreamAnalyser() : TFormatAnalyser(kRTF) { SetFirstBytes(0, {'{'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (!stream.MatchString("{\\rtf")) {
      stream.Seek(start, 0);
      return false;
    }
    int64_t depth = 1;
    bool escaped = false;
    int64_t pos = start + 5;
    uint8_t chunk[4096];
    while (true) {
      const int32_t got = stream.Read(sizeof chunk, chunk);
      if (got <= 0) break;
      for (int32_t i = 0; i < got; ++i) {
        const uint8_t c = chunk[i];
        if (c == 0 || c > 0x7F) {
          stream.Seek(start, 0);
          return false;
        }
        if (escaped) {
          // The byte after a backslash is a literal, braces included.
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '{') {
          ++depth;
        } else if (c == '}' && --depth == 0) {
          stream.Seek(start, 0);
          result.MimeType = "document/rtf";
          result.Start = start;
          result.Stop = pos + i;
          result.StopIsMinimum = false;
          LogFmt(DEBUG, "mimeType: %s", result.MimeType);
          return true;
        }
      }
      pos += got;
    }
    stream.Seek(start, 0);
    return false;
  }
};
}  // namespace

TStreamAnalyser* CreateRTFStreamAnalyser(const TFormatContext&) { return new TRTFStreamAnalyser(); }
