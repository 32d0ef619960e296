// MP3 recordings.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

// An ID3v2 tag, or a frame's sync bits.
bool Mp3Starts(const uint8_t* h, size_t n) {
  // The sync test takes 0xFF followed by a byte whose top three bits are set; for example, FF FB
  // passes. Only two bytes are read, though the form asks for 4.
  return HeadHas(h, n, 0, "ID3", 3) || (n >= 2 && h[0] == 0xFF && (h[1] & 0xE0) == 0xE0);
}

bool Mp3Named(const uint8_t* h, size_t n) { return HeadHas(h, n, 0, "ID3", 3); }

TContentFit Mp3Check(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) { return contentkind::CheckMp3(w, walk); }

}  // namespace

const TKindDescription& Mp3Kind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Mp3,
      .Name = "MP3",
      .Forms = {{{"mp3"}, 4, Mp3Starts}},
      .Mimes = {"audio/mp3"},
      .Named = Mp3Named,
      .Search = TKindSearch::Whole,
      .Check = Mp3Check,
  };
  return kind;
}
