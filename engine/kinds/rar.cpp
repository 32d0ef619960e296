// RAR archives. Only their start is known: nothing checks the rest of their bytes.

#include "engine/kindregistry.h"

namespace {

bool RarStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "Rar!\x1A\x07", 6); }

}  // namespace

const TKindDescription& RarKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Rar,
      .Name = "RAR",
      .Forms = {{{"rar"}, 6, RarStarts}},
      .Mimes = {"archive/rar"},
  };
  return kind;
}
