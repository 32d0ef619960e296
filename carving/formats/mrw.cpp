// Minolta MRW camera RAW files.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kMRW{
    "TMRWStreamAnalyser",
    {
        {"image/mrw", "mrw", "ico_minolta", "Minolta RAW"},
    },
    {},
};

class TMRWStreamAnalyser : public TFormatAnalyser {
public:
  TMRWStreamAnalyser() : TFormatAnalyser(kMRW) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateMRWStreamAnalyser(const TFormatContext&) { return new TMRWStreamAnalyser(); }
