// ar archives: Debian packages and static libraries.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kAR{
    "TARStreamAnalyser",
    {
        {"application/x-ar", "ar", "ico_bmp", "TAR archive"},
        {"application/x-deb", "deb", "ico_bmp", "TAR debian software package"},
        {"application/x-lib", "lib", "ico_bmp", "TAR lib archive"},
    },
    {},
};

class TARStreamAnalyser : public TFormatAnalyser {
public:
  TARStreamAnalyser() : TFormatAnalyser(kAR) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateARStreamAnalyser(const TFormatContext&) { return new TARStreamAnalyser(); }
