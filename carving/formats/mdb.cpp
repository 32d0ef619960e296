// Access databases.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kMDB{
    "TMDBStreamAnalyser",
    {
        {"application/mdb", "mdb", "ico_audio", "Microsoft MDB Access database"},
        {"application/accdb", "accdb", "ico_audio", "Microsoft Access database ACCDB"},
    },
    {},
};

class TMDBStreamAnalyser : public TFormatAnalyser {
public:
  TMDBStreamAnalyser() : TFormatAnalyser(kMDB) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateMDBStreamAnalyser(const TFormatContext&) { return new TMDBStreamAnalyser(); }
