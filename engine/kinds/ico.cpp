// Icons and cursors.

#include "core/byteorder.h"
#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// A reserved word of 0, the type (1: icon, 2: cursor) and a count of pictures.
bool IcoStarts(const uint8_t* h, size_t n) {
  return n >= 6 && h[0] == 0 && h[1] == 0 && (LE16(h + 2) == 1 || LE16(h + 2) == 2) && LE16(h + 4) >= 1;
}

TContentFit IcoCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) { return contentkind::CheckIco(w, walk); }

}  // namespace

const TKindDescription& IcoKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Ico,
      .Name = "icon",
      .Forms = {{{"ico", "cur"}, 6, IcoStarts}},
      .Mimes = {"image/ico", "image/cur"},
      .Search = TKindSearch::Whole,
      .Check = IcoCheck,
  };
  return kind;
}
