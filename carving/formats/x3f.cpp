// Sigma X3F camera RAW files.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kX3F{
    "TX3FStreamAnalyser",
    {
        {"image/x3f", "x3f", "ico_sigma", "Sigma RAW"},
    },
    {},
};

class TX3FStreamAnalyser : public TFormatAnalyser {
public:
  TX3FStreamAnalyser() : TFormatAnalyser(kX3F) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateX3FStreamAnalyser(const TFormatContext&) { return new TX3FStreamAnalyser(); }
