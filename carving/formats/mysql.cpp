// MySQL form and data files.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kMySQL{
    "TMySQLStreamAnalyser",
    {
        {"application/x-mysql-frm", "frm", "ico_access", "MySQL form"},
        {"application/x-mysql", "myd", "ico_access", "MySQL DB"},
    },
    {},
};

class TMySQLStreamAnalyser : public TFormatAnalyser {
public:
  TMySQLStreamAnalyser() : TFormatAnalyser(kMySQL) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateMySQLStreamAnalyser(const TFormatContext&) { return new TMySQLStreamAnalyser(); }
