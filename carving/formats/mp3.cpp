// MPEG audio frames with optional ID3 tags.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kMP3{
    "TMP3StreamAnalyser",
    {
        {"audio/mp3", "mp3", "ico_audio", "MP3 audio"},
    },
    {},
};

class TMP3StreamAnalyser : public TFormatAnalyser {
public:
  TMP3StreamAnalyser() : TFormatAnalyser(kMP3) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateMP3StreamAnalyser(const TFormatContext&) { return new TMP3StreamAnalyser(); }
