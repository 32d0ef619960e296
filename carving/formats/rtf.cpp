// RTF text: the file ends at the brace that closes its first group, and the line end its writer puts
// after that brace.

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
  TRTFStreamAnalyser() : TFormatAnalyser(kRTF) { SetFirstBytes(0, {'{'}); SetSecondBytes(1, {'\\'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    // The control word carries its version: "{\rtf1".
    const bool head = stream.MatchString("{\\rtf");
    const uint8_t version = head ? stream.ReadByte() : 0;
    if (!head || version < '0' || version > '9') {
      stream.Seek(start, 0);
      return false;
    }
    int64_t depth = 1;
    bool escaped = false;
    int64_t pos = start + 6;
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
          const int64_t brace = pos + i;
          result.MimeType = "document/rtf";
          result.Start = start;
          result.Stop = brace + LineEndAfter(stream, brace + 1);
          stream.Seek(start, 0);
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

private:
  // The bytes of a line end ("\r\n", "\n" or "\r") at at; 0 where none stands there.
  static int64_t LineEndAfter(TComfortDataStream& stream, int64_t at) {
    uint8_t eol[2] = {};
    const int64_t left = stream.Size() - at;
    if (left <= 0 || stream.Seek(at, 0) != at) return 0;
    const int32_t got = stream.Read(left < 2 ? 1 : 2, eol);
    if (got >= 1 && eol[0] == '\n') return 1;
    if (got >= 1 && eol[0] == '\r') return got == 2 && eol[1] == '\n' ? 2 : 1;
    return 0;
  }
};
}  // namespace

TStreamAnalyser* CreateRTFStreamAnalyser(const TFormatContext&) { return new TRTFStreamAnalyser(); }
