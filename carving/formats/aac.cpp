// Raw AAC audio (ADTS frames); registers no signature.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kAAC{
    "TAACStreamAnalyser",
    {
        {"audio/aac", "aac", "ico_audio", "AAC Advanced Audio Coding (raw?)"},
    },
    {},
};

class TAACStreamAnalyser : public TFormatAnalyser {
public:
  TAACStreamAnalyser() : TFormatAnalyser(kAAC) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateAACStreamAnalyser(const TFormatContext&) { return new TAACStreamAnalyser(); }
