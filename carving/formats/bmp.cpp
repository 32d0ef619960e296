// Windows bitmaps.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kBMP{
    "TBMPStreamAnalyser",
    {
        {"image/bitmap", "bmp", "ico_bmp", "Bitmap file"},
    },
    {},
};

class TBMPStreamAnalyser : public TFormatAnalyser {
public:
  TBMPStreamAnalyser() : TFormatAnalyser(kBMP) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateBMPStreamAnalyser(const TFormatContext&) { return new TBMPStreamAnalyser(); }
