// Windows bitmaps.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// Only the two-byte mark is tested, but the form asks for 4 bytes, so StartFitsExtension judges a
// shorter head Unknown before this runs.
bool BmpStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "BM", 2); }

TContentFit BmpCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) { return contentkind::CheckBmp(w, walk); }

}  // namespace

// With no Named test, first bytes alone never name a bitmap. A Whole search leaves larger finds
// unchecked.
const TKindDescription& BmpKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Bmp,
      .Name = "bitmap",
      .Forms = {{{"bmp"}, 4, BmpStarts}},
      .Mimes = {"image/bitmap"},
      .Search = TKindSearch::Whole,
      .Check = BmpCheck,
      .Thumbnail = "bmp",
  };
  return kind;
}
