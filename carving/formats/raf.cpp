// Fuji RAF camera RAW files.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kRAF{
    "TRAFStreamAnalyser",
    {
        {"image/x-raf", "raf", "ico_fuji", "Fuji RAW"},
    },
    {},
};

class TRAFStreamAnalyser : public TFormatAnalyser {
public:
  TRAFStreamAnalyser() : TFormatAnalyser(kRAF) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateRAFStreamAnalyser(const TFormatContext&) { return new TRAFStreamAnalyser(); }
