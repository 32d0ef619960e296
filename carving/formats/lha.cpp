// LHA archives.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kLHA{
    "TLHAStreamAnalyser",
    {
        {"archive/lha", "lha", "ico_zip", "LHA archive"},
    },
    {},
};

class TLHAStreamAnalyser : public TFormatAnalyser {
public:
  TLHAStreamAnalyser() : TFormatAnalyser(kLHA) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateLHAStreamAnalyser(const TFormatContext&) { return new TLHAStreamAnalyser(); }
