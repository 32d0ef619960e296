// MPEG transport streams as camcorders write them (M2TS, MTS). Their packets may begin after a time code,
// so no fixed start is kept.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

TContentFit TransportStreamCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) {
  return contentkind::CheckTransportStream(w, walk);
}

}  // namespace

const TKindDescription& TransportStreamKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::TransportStream,
      .Name = "transport stream",
      .Forms = {{{"m2ts", "mts"}}},
      .Mimes = {"video/m2ts"},
      .Search = TKindSearch::Headers,
      .Check = TransportStreamCheck,
  };
  return kind;
}
