// Gzip archives. Only their start is known: nothing checks the rest of their bytes.

#include "engine/kindregistry.h"

namespace {

bool GzipStarts(const uint8_t* h, size_t n) { return n >= 2 && h[0] == 0x1F && h[1] == 0x8B; }

}  // namespace

const TKindDescription& GzipKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Gzip,
      .Name = "gzip",
      .Forms = {{{"gz", "tgz"}, 4, GzipStarts}},
      .Mimes = {"application/x-gzip"},
  };
  return kind;
}
