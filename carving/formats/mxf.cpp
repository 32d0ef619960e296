// MXF generic containers.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kMXF{
    "TMXFStreamAnalyser",
    {
        {"video/mxf", "mxf", "ico_video", "MXF format generic container"},
    },
    {},
};

class TMXFStreamAnalyser : public TFormatAnalyser {
public:
  TMXFStreamAnalyser() : TFormatAnalyser(kMXF) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateMXFStreamAnalyser(const TFormatContext&) { return new TMXFStreamAnalyser(); }
