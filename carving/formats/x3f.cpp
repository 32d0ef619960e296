// Sigma X3F files: the section directory closes the file, so the end follows from its entry count.

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

const TFormatDescription kX3F{
    "TX3FStreamAnalyser",
    {
        {"image/x3f", "x3f", "ico_sigma", "Sigma RAW"},
    },
    {{{0, Sig("FOVb")}}},
};

constexpr uint32_t kDirectoryVersion2 = 0x00020000;

class TX3FStreamAnalyser : public TFormatAnalyser {
public:
  TX3FStreamAnalyser() : TFormatAnalyser(kX3F) { SetFirstBytes(0, {'F'}); SetSecondBytes(1, {'O'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (!stream.MatchString("FOVb")) return false;
    if (stream.ReadWord() >= 10 || stream.ReadWord() >= 10) return false;
    // Every hit moves on by 8 bytes and the whole search stays within the stream limit.
    const int64_t limit = start + static_cast<int64_t>(MaxStreamSize);
    for (;;) {
      const int64_t here = stream.Position();
      if (here >= limit || !stream.SearchPattern("SECd", limit - here)) return false;
      stream.ReadDWord();
      if (stream.ReadDWord() == kDirectoryVersion2) break;
    }
    const uint32_t entries = stream.ReadDWord();
    Log(DEBUG, "X3F found");
    result.MimeType = "image/x3f";
    result.Start = start;
    result.Stop = stream.Position() + 12 * int64_t{entries} + 4 - 1;
    result.StopIsMinimum = false;
    result.Analyser = this;
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateX3FStreamAnalyser(const TFormatContext&) { return new TX3FStreamAnalyser(); }
