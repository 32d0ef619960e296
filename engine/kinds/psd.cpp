// Photoshop documents.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// Only the four-byte mark is tested, which is exactly what the form's StartBytes asks for.
bool PsdStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "8BPS", 4); }

TContentFit PsdCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) { return contentkind::CheckPsd(w, walk); }

}  // namespace

const TKindDescription& PsdKind() {
  // With no Named test and no Thumbnail, a Photoshop document is found only by its name, and a
  // Whole search leaves larger finds unchecked.
  static const TKindDescription kind{
      .Kind = TContentKind::Psd,
      .Name = "Photoshop document",
      .Forms = {{{"psd"}, 4, PsdStarts}},
      .Mimes = {"image/psd"},
      .Search = TKindSearch::Whole,
      .Check = PsdCheck,
  };
  return kind;
}
