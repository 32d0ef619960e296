// GIF pictures.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// Both versions are accepted. The same test serves as Named, so any head starting with either
// version names a GIF.
bool GifStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "GIF87a", 6) || HeadHas(h, n, 0, "GIF89a", 6); }

TContentFit GifCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) { return contentkind::CheckGif(w, walk); }

}  // namespace

const TKindDescription& GifKind() {
  // As a Prefix kind that vouches, its check walks to the end marker and looks at every byte on
  // the way, so a prefix of a long find is checked.
  static const TKindDescription kind{
      .Kind = TContentKind::Gif,
      .Name = "GIF",
      .Forms = {{{"gif"}, 6, GifStarts}},
      .Mimes = {"image/gif"},
      .Named = GifStarts,
      .Search = TKindSearch::Prefix,
      .Check = GifCheck,
      .Vouches = true,
      .Thumbnail = "gif",
  };
  return kind;
}
