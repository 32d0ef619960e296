// Text files, classified by content; registers no signature.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kText{
    "TTextStreamAnalyser",
    {
        {"text/plain; charset=us-ascii", "txt", "ico_photoicon", "ASCII text"},
        {"text/plain; charset=utf-8", "txt", "ico_photoicon", "UTF-8 text"},
        {"text/plain; charset=utf-16", "txt", "ico_photoicon", "UTF-16 text"},
        {"text/plain; charset=iso-8859-1", "txt", "ico_photoicon", "ISO-8859-1 text"},
        {"text/plain; charset=unknown", "txt", "ico_photoicon", "Unkown text"},
        {"text/plain; charset=ebcdic", "txt", "ico_photoicon", "EBCDIC text"},
        {"text/c", "c", "photoicon.gif", "C code"},
        {"text/c++", "cpp", "ico_photoicon", "C++ code"},
        {"text/fortran", "for", "ico_photoicon", "Fortran code"},
        {"text/makefile", "", "ico_photoicon", "Makefile code"},
        {"text/pl1", "pl1", "ico_photoicon", "PL1 code"},
        {"text/asm", "asm", "ico_photoicon", "ASM code"},
        {"text/plain", "txt", "ico_photoicon", "Plain text"},
        {"text/mail", "txt", "ico_photoicon", "Mail text"},
        {"text/news", "txt", "ico_photoicon", "News text"},
        {"text/java", "java", "ico_photoicon", "Java code"},
        {"text/html", "html", "ico_photoicon", "HTML code"},
        {"text/bcpl", "bcpl", "ico_photoicon", "BCPL code"},
        {"text/m4", "m4", "ico_photoicon", "M4 code"},
        {"text/po", "po", "ico_photoicon", "PO code"},
        {"text/troff", "t", "ico_photoicon", "TROFF code"},
    },
    {},
};

class TTextStreamAnalyser : public TFormatAnalyser {
public:
  explicit TTextStreamAnalyser(TRecovery* engine) : TFormatAnalyser(kText), FEngine(engine) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }

private:
  TRecovery* FEngine;
};
}  // namespace

TStreamAnalyser* CreateTextStreamAnalyser(const TFormatContext& context) { return new TTextStreamAnalyser(context.Engine); }
