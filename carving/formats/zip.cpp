// ZIP archives and the office formats built on them.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kZip{
    "TZipStreamAnalyser",
    {
        {"application/zip-compressed", "zip", "ico_zip", "ZIP archive"},
        {"application/zip-msword", "docx", "ico_word", "Word file"},
        {"application/zip-msexcel", "xlsx", "ico_excel", "Excel file"},
        {"application/zip-mspowerpoint", "pptx", "ico_pwrpoint", "Powerpoint file"},
        {"image/cdr", "cdr", "ico_bmp", "Corel file"},
    },
    {},
};

class TZipStreamAnalyser : public TFormatAnalyser {
public:
  TZipStreamAnalyser() : TFormatAnalyser(kZip) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateZipStreamAnalyser(const TFormatContext&) { return new TZipStreamAnalyser(); }
