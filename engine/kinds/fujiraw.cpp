// Fujifilm RAW files. Only their start is known: nothing checks the rest of their bytes.

#include "engine/kindregistry.h"

namespace {

bool FujiRawStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "FUJIFILMCCD-RAW", 15); }

}  // namespace

const TKindDescription& FujiRawKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::FujiRaw,
      .Name = "Fujifilm RAW",
      .Forms = {{{"raf"}, 16, FujiRawStarts}},
      .Mimes = {"image/x-raf"},
  };
  return kind;
}
