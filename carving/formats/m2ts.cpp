// MPEG transport streams of 192-byte packets (AVCHD video).
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kM2TS{
    "TM2TSStreamAnalyser",
    {
        {"video/m2ts", "m2ts", "ico_video", "AVCHD video container (M2TS)"},
    },
    {},
};

class TM2TSStreamAnalyser : public TFormatAnalyser {
public:
  TM2TSStreamAnalyser() : TFormatAnalyser(kM2TS) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateM2TSStreamAnalyser(const TFormatContext&) { return new TM2TSStreamAnalyser(); }
