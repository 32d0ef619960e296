// Flash files.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kSWF{
    "TSWFStreamAnalyser",
    {
        {"video/x-swf", "swf", "ico_photoicon", "Flash file"},
    },
    {},
};

class TSWFStreamAnalyser : public TFormatAnalyser {
public:
  TSWFStreamAnalyser() : TFormatAnalyser(kSWF) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateSWFStreamAnalyser(const TFormatContext&) { return new TSWFStreamAnalyser(); }
