// Tar archives: their check places their members and judges nothing else. Old archives carry no mark at
// their start.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

TContentFit TarCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) { return contentkind::CheckTar(w, walk); }

}  // namespace

const TKindDescription& TarKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Tar,
      .Name = "tar",
      .Forms = {{{"tar"}}},
      .Mimes = {"application/x-tar"},
      .Search = TKindSearch::Parts,
      .Check = TarCheck,
      .Judges = false,
  };
  return kind;
}
