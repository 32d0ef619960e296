// Photoshop files.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kPSD{
    "TPSDStreamAnalyser",
    {
        {"image/psd", "psd", "ico_bmp", "Photoshop file"},
    },
    {},
};

class TPSDStreamAnalyser : public TFormatAnalyser {
public:
  TPSDStreamAnalyser() : TFormatAnalyser(kPSD) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreatePSDStreamAnalyser(const TFormatContext&) { return new TPSDStreamAnalyser(); }
