// AIFF recordings: their check takes the pictures their tags place and judges nothing else.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

bool AiffStarts(const uint8_t* h, size_t n) {
  return HeadHas(h, n, 0, "FORM", 4) && (HeadHas(h, n, 8, "AIFF", 4) || HeadHas(h, n, 8, "AIFC", 4));
}

TContentFit AiffCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) {
  return contentkind::CheckAiff(w, walk);
}

}  // namespace

const TKindDescription& AiffKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Aiff,
      .Name = "AIFF",
      .Forms = {{{"aif", "aiff", "aifc"}, 12, AiffStarts}},
      .Mimes = {"application/x-aif"},
      .Search = TKindSearch::Parts,
      .Check = AiffCheck,
      .Judges = false,
  };
  return kind;
}
