// RPM packages.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kRPM{
    "TRPMStreamAnalyser",
    {
        {"application/x-rpm", "rpm", "ico_bmp", "RPM archive"},
    },
    {},
};

class TRPMStreamAnalyser : public TFormatAnalyser {
public:
  TRPMStreamAnalyser() : TFormatAnalyser(kRPM) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateRPMStreamAnalyser(const TFormatContext&) { return new TRPMStreamAnalyser(); }
