// Movies and pictures in QuickTime's and ISO's boxes: MP4, MOV, 3GP, M4A, HEIC and AVIF.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// The first box, of a type that may begin such a file.
bool IsoMediaStarts(const uint8_t* h, size_t n) {
  for (const char* box : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"})
    if (HeadHas(h, n, 4, box, 4)) return true;
  return false;
}

bool IsoMediaNamed(const uint8_t* h, size_t n) { return HeadHas(h, n, 4, "ftyp", 4); }

TContentFit QuickTimeCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) {
  return contentkind::CheckQuickTime(w, walk);
}

}  // namespace

const TKindDescription& QuickTimeKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::QuickTime,
      .Name = "QuickTime/MP4",
      .Forms = {{{"mp4", "m4v", "m4a", "m4b", "m4p", "f4v", "mov", "qt", "3gp", "3g2", "heic", "heif", "avif"}, 12,
                 IsoMediaStarts}},
      .Mimes = {"video/quicktime", "video/mp4", "video/3gpp", "video/3gpp2", "video/m4v", "audio/m4a", "audio/m4b",
                "audio/m4p", "video/f4v", "image/heic", "image/avif"},
      .Named = IsoMediaNamed,
      .Search = TKindSearch::Headers,
      .Check = QuickTimeCheck,
  };
  return kind;
}
