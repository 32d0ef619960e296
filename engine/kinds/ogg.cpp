// Ogg recordings and movies. Only their start is known: nothing checks the rest of their bytes.

#include "engine/kindregistry.h"

namespace {

bool OggStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "OggS", 4); }

}  // namespace

const TKindDescription& OggKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Ogg,
      .Name = "Ogg",
      .Forms = {{{"ogg", "oga", "ogv", "opus"}, 4, OggStarts}},
      .Mimes = {"audio/ogg"},
  };
  return kind;
}
