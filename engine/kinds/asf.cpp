// Windows Media movies and recordings (ASF). Only their start is known: nothing checks the rest of their bytes.

#include "engine/kindregistry.h"

namespace {

// The header object's GUID.
bool AsfStarts(const uint8_t* h, size_t n) {
  return HeadHas(h, n, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
}

}  // namespace

const TKindDescription& AsfKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Asf,
      .Name = "ASF",
      .Forms = {{{"wmv", "wma", "asf"}, 16, AsfStarts}},
      .Mimes = {"video/x-ms-asf"},
  };
  return kind;
}
