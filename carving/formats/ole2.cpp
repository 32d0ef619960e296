// OLE2 compound files: Word, Excel, PowerPoint, Publisher and Ichitaro documents.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kOLE2{
    "TOLE2StreamAnalyser",
    {
        {"application/ole2", "ole2", "ico_word", "OLE2/Word file"},
        {"application/msword", "doc", "ico_word", "OLE2/Word file"},
        {"application/msexcel", "xls", "ico_excel", "OLE2/Excel file"},
        {"application/mspowerpoint", "ppt", "ico_pwrpoint", "OLE2/Powerpoint file"},
        {"application/mspublisher", "pub", "ico_word", "OLE2/Publisher file"},
        {"application/ichitaro", "jtd", "ico_word", "OLE2/Ichitaro file"},
    },
    {},
};

class TOLE2StreamAnalyser : public TFormatAnalyser {
public:
  TOLE2StreamAnalyser() : TFormatAnalyser(kOLE2) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateOLE2StreamAnalyser(const TFormatContext&) { return new TOLE2StreamAnalyser(); }
