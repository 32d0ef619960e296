// RealMedia audio.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kRM{
    "TRMStreamAnalyser",
    {
        {"audio/x-rm", "rm", "ico_audio", "Realmedia audio"},
    },
    {},
};

class TRMStreamAnalyser : public TFormatAnalyser {
public:
  TRMStreamAnalyser() : TFormatAnalyser(kRM) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateRMStreamAnalyser(const TFormatContext&) { return new TRMStreamAnalyser(); }
