// RIFF files: AVI movies, WAV recordings and WebP pictures.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

bool AviStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "RIFF", 4) && HeadHas(h, n, 8, "AVI ", 4); }
// A recording past 4 GiB is an RF64.
bool WavStarts(const uint8_t* h, size_t n) {
  return (HeadHas(h, n, 0, "RIFF", 4) || HeadHas(h, n, 0, "RF64", 4)) && HeadHas(h, n, 8, "WAVE", 4);
}
bool WebpStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "RIFF", 4) && HeadHas(h, n, 8, "WEBP", 4); }

bool RiffNamed(const uint8_t* h, size_t n) {
  return HeadHas(h, n, 0, "RIFF", 4) && (HeadHas(h, n, 8, "AVI ", 4) || HeadHas(h, n, 8, "WAVE", 4));
}

TContentFit RiffCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) {
  return contentkind::CheckRiff(w, walk);
}

}  // namespace

const TKindDescription& RiffKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Riff,
      .Name = "RIFF",
      .Forms = {{{"avi"}, 12, AviStarts}, {{"wav"}, 12, WavStarts}, {{"webp"}, 12, WebpStarts}},
      // A RIFF of a form the carving has no type of its own for is judged where the check knows its form.
      .Mimes = {"video/avi", "audio/wav", "image/webp", "images/riff"},
      .Named = RiffNamed,
      .Search = TKindSearch::Headers,
      .Check = RiffCheck,
  };
  return kind;
}
