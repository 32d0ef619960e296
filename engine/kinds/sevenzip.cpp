// 7-Zip archives. Only their start is known: nothing checks the rest of their bytes.

#include "engine/kindregistry.h"

namespace {

bool SevenZipStarts(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "7z\xBC\xAF\x27\x1C", 6); }

}  // namespace

const TKindDescription& SevenZipKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::SevenZip,
      .Name = "7-Zip",
      .Forms = {{{"7z"}, 6, SevenZipStarts}},
  };
  return kind;
}
