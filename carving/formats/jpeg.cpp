// JPEG pictures, and two JPEG images in a row as a stereo MPO file.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kJPEG{
    "TJPEGStreamAnalyser",
    {
        {"image/jpeg", "jpg", "ico_photoicon", "JPEG image"},
        {"image/mpo", "mpo", "ico_photoicon", "Fuji stereo image"},
    },
    {},
};

class TJPEGStreamAnalyser : public TFormatAnalyser {
public:
  TJPEGStreamAnalyser() : TFormatAnalyser(kJPEG) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateJPEGStreamAnalyser(const TFormatContext&) { return new TJPEGStreamAnalyser(); }
