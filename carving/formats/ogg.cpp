// Ogg audio streams.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kOGG{
    "TOGGStreamAnalyser",
    {
        {"audio/ogg", "ogg", "ico_audio", "OGG audio"},
    },
    {},
};

class TOGGStreamAnalyser : public TFormatAnalyser {
public:
  TOGGStreamAnalyser() : TFormatAnalyser(kOGG) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateOGGStreamAnalyser(const TFormatContext&) { return new TOGGStreamAnalyser(); }
