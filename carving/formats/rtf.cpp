// RTF documents.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kRTF{
    "TRTFStreamAnalyser",
    {
        {"document/rtf", "rtf", "ico_word", "RTF text"},
    },
    {},
};

class TRTFStreamAnalyser : public TFormatAnalyser {
public:
  TRTFStreamAnalyser() : TFormatAnalyser(kRTF) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateRTFStreamAnalyser(const TFormatContext&) { return new TRTFStreamAnalyser(); }
