// Matroska and WebM movies. Only their start is known: nothing checks the rest of their bytes.

#include "engine/kindregistry.h"

namespace {

bool MatroskaStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "\x1A\x45\xDF\xA3", 4); }

}  // namespace

const TKindDescription& MatroskaKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Matroska,
      .Name = "Matroska",
      .Forms = {{{"mkv", "mka", "webm"}, 4, MatroskaStarts}},
  };
  return kind;
}
