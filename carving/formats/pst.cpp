// Outlook PST and OST files.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kPST{
    "TPSTStreamAnalyser",
    {
        {"application/pst", "pst", "ico_video", "Outlook file"},
        {"application/ost", "ost", "ico_video", "Outlook file"},
    },
    {},
};

class TPSTStreamAnalyser : public TFormatAnalyser {
public:
  TPSTStreamAnalyser() : TFormatAnalyser(kPST) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreatePSTStreamAnalyser(const TFormatContext&) { return new TPSTStreamAnalyser(); }
