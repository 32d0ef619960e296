// MPEG-1 and MPEG-2 program streams.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/mpeg.h"

namespace {
const TFormatDescription kMPEG{
    "TMPEGStreamAnalyser",
    {
        {"video/mpeg", "mpg", "ico_video", "MPEG-1/2 stream"},
    },
    {},
};
}  // namespace

TMPEGStreamAnalyser::TMPEGStreamAnalyser() : TFormatAnalyser(kMPEG) {}

bool TMPEGStreamAnalyser::Analyse(TComfortDataStream&, TAnalyseResult&) { return false; }

TStreamAnalyser* CreateMPEGStreamAnalyser(const TFormatContext&) { return new TMPEGStreamAnalyser(); }
