// Plain texts, whose bytes must be text through their whole read. Text proves nothing of whose bytes lie
// somewhere (another text may), so a text has no fixed start; a head that holds bytes no text holds is none.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

TContentFit TextCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) {
  return contentkind::CheckText(w, walk);
}

}  // namespace

const TKindDescription& TextKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Text,
      .Name = "text",
      .Forms = {{{"txt", "text", "log", "csv", "tsv", "ini", "cfg", "conf", "md", "json", "xml", "htm", "html", "srt",
                  "gpx", "kml", "nmea", "nfo", "tex"},
                 0,
                 nullptr,
                 contentkind::TextHeadRefuted}},
      .Mimes = {"text/plain", "text/plain; charset=us-ascii", "text/plain; charset=utf-8",
                "text/plain; charset=iso-8859-1", "text/plain; charset=unknown", "text/html"},
      .Check = TextCheck,
  };
  return kind;
}
