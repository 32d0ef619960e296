// Flash videos. Only their start is known: nothing checks the rest of their bytes.

#include "engine/kindregistry.h"

namespace {

bool FlvStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "FLV", 3); }

}  // namespace

const TKindDescription& FlvKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Flv,
      .Name = "Flash video",
      .Forms = {{{"flv"}, 4, FlvStarts}},
      .Mimes = {"video/x-flv"},
  };
  return kind;
}
