// Flash video.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kFLV{
    "TFLVStreamAnalyser",
    {
        {"video/x-flv", "flv", "ico_video", "Flash video"},
    },
    {},
};

class TFLVStreamAnalyser : public TFormatAnalyser {
public:
  TFLVStreamAnalyser() : TFormatAnalyser(kFLV) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateFLVStreamAnalyser(const TFormatContext&) { return new TFLVStreamAnalyser(); }
