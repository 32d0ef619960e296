// TIFF pictures (a camera's RAW built on TIFF is a kind of its own).

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// Either byte order, classic or big TIFF.
bool TiffStarts(const uint8_t* h, size_t n) {
  return HeadHas(h, n, 0, "II*\0", 4) || HeadHas(h, n, 0, "MM\0*", 4) || HeadHas(h, n, 0, "II+\0", 4) ||
         HeadHas(h, n, 0, "MM\0+", 4);
}

TContentFit TiffCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) {
  return contentkind::CheckTiff(w, walk);
}

}  // namespace

const TKindDescription& TiffKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Tiff,
      .Name = "TIFF",
      .Forms = {{{"tif", "tiff"}, 4, TiffStarts}},
      .Mimes = {"image/tiff"},
      .Search = TKindSearch::Whole,
      .Check = TiffCheck,
      .Thumbnail = "tiff",
  };
  return kind;
}
