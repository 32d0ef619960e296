// IFF files: AIFF sound and ILBM pictures.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kIFF{
    "TIFFStreamAnalyser",
    {
        {"application/x-aif", "aif", "ico_audio", "Interchange bitmap"},
        {"application/x-iff", "iff", "ico_audio", "Interchange bitmap"},
    },
    {},
};

class TIFFStreamAnalyser : public TFormatAnalyser {
public:
  TIFFStreamAnalyser() : TFormatAnalyser(kIFF) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateIFFStreamAnalyser(const TFormatContext&) { return new TIFFStreamAnalyser(); }
