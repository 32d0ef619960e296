// RAR archives.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kRAR{
    "TRARStreamAnalyser",
    {
        {"archive/rar", "rar", "ico_zip", "RAR archive"},
    },
    {},
};

class TRARStreamAnalyser : public TFormatAnalyser {
public:
  TRARStreamAnalyser() : TFormatAnalyser(kRAR) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateRARStreamAnalyser(const TFormatContext&) { return new TRARStreamAnalyser(); }
