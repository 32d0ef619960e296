// Microsoft ASF streaming containers.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kASF{
    "TASFStreamAnalyser",
    {
        {"video/x-ms-asf", "asf", "ico_audio", "Microsoft ASF streaming container format"},
    },
    {},
};

class TASFStreamAnalyser : public TFormatAnalyser {
public:
  TASFStreamAnalyser() : TFormatAnalyser(kASF) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateASFStreamAnalyser(const TFormatContext&) { return new TASFStreamAnalyser(); }
