// Canon CR3 RAW files, in ISO boxes of their own. Only their start is known: nothing checks the rest of their bytes.

#include "engine/kindregistry.h"

namespace {

// Its first box, of a type that may begin a file of ISO boxes.
bool Cr3Starts(const uint8_t* h, size_t n) {
  for (const char* box : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"})
    if (HeadHas(h, n, 4, box, 4)) return true;
  return false;
}

}  // namespace

const TKindDescription& Cr3Kind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Cr3,
      .Name = "Canon CR3",
      .Forms = {{{"cr3"}, 12, Cr3Starts}},
  };
  return kind;
}
