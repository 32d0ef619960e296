// FLAC recordings (an ID3 tag may stand before their mark). Only their start is known: nothing checks the
// rest of their bytes.

#include "engine/kindregistry.h"

namespace {

bool FlacStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "fLaC", 4) || HeadHas(h, n, 0, "ID3", 3); }

}  // namespace

const TKindDescription& FlacKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Flac,
      .Name = "FLAC",
      .Forms = {{{"flac"}, 4, FlacStarts}},
  };
  return kind;
}
