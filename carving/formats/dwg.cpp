// AutoCAD drawings.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kDWG{
    "TDWGStreamAnalyser",
    {
        {"application/x-dwg", "dwg", "ico_bmp", "AutoCAD DWG"},
    },
    {},
};

class TDWGStreamAnalyser : public TFormatAnalyser {
public:
  TDWGStreamAnalyser() : TFormatAnalyser(kDWG) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateDWGStreamAnalyser(const TFormatContext&) { return new TDWGStreamAnalyser(); }
