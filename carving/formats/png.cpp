// PNG pictures.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kPNG{
    "TPNGStreamAnalyser",
    {
        {"image/png", "png", "ico_photoicon", "PNG image"},
    },
    {},
};

class TPNGStreamAnalyser : public TFormatAnalyser {
public:
  TPNGStreamAnalyser() : TFormatAnalyser(kPNG) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreatePNGStreamAnalyser(const TFormatContext&) { return new TPNGStreamAnalyser(); }
