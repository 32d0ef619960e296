// Canon CRW camera RAW files.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kCRW{
    "TCRWStreamAnalyser",
    {
        {"image/crw", "crw", "ico_bmp", "Canon RAW"},
    },
    {},
};

class TCRWStreamAnalyser : public TFormatAnalyser {
public:
  TCRWStreamAnalyser() : TFormatAnalyser(kCRW) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateCRWStreamAnalyser(const TFormatContext&) { return new TCRWStreamAnalyser(); }
