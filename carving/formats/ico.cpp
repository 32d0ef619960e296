// Icon and cursor files.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kICO{
    "TICOStreamAnalyser",
    {
        {"image/ico", "ico", "ico_image", "ICO icon"},
        {"image/cur", "cur", "ico_image", "ICO cursor"},
    },
    {},
};

class TICOStreamAnalyser : public TFormatAnalyser {
public:
  TICOStreamAnalyser() : TFormatAnalyser(kICO) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateICOStreamAnalyser(const TFormatContext&) { return new TICOStreamAnalyser(); }
