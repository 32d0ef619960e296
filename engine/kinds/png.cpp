// PNG pictures.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// This tests the full eight-byte signature. The same test serves as Named, so every head that fits
// a .png name also names a PNG.
bool PngStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "\x89PNG\r\n\x1a\n", 8); }

TContentFit PngCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) { return contentkind::CheckPng(w, walk); }

}  // namespace

const TKindDescription& PngKind() {
  // As a Prefix kind that vouches, its check reads every byte up to the end marker, so a prefix of
  // a long find is checked. It has a thumbnail reader.
  static const TKindDescription kind{
      .Kind = TContentKind::Png,
      .Name = "PNG",
      .Forms = {{{"png"}, 8, PngStarts}},
      .Mimes = {"image/png"},
      .Named = PngStarts,
      .Search = TKindSearch::Prefix,
      .Check = PngCheck,
      .Vouches = true,
      .Thumbnail = "png",
  };
  return kind;
}
