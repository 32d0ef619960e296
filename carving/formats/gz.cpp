// GZIP archives.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kGZ{
    "TGZStreamAnalyser",
    {
        {"application/x-gzip", "gz", "ico_zip", "GZIP archive"},
    },
    {},
};

class TGZStreamAnalyser : public TFormatAnalyser {
public:
  TGZStreamAnalyser() : TFormatAnalyser(kGZ) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateGZStreamAnalyser(const TFormatContext&) { return new TGZStreamAnalyser(); }
