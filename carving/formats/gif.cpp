// GIF pictures.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kGIF{
    "TGIFStreamAnalyser",
    {
        {"image/gif", "gif", "ico_photoicon", "GIF image"},
    },
    {},
};

class TGIFStreamAnalyser : public TFormatAnalyser {
public:
  TGIFStreamAnalyser() : TFormatAnalyser(kGIF) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateGIFStreamAnalyser(const TFormatContext&) { return new TGIFStreamAnalyser(); }
