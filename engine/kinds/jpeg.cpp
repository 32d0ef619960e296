// JPEG pictures, and the pictures of several an MPF index joins (MPO).

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"
#include "engine/kindsignature.h"

namespace {

// Its start-of-image marker and the segment after it, where the next marker stands.
bool JpegStarts(const uint8_t* h, size_t n) {
  const int64_t end = JpegFirstSegmentEnd(h, n);
  return end >= 0 && (static_cast<uint64_t>(end) >= n || h[end] == 0xFF);
}

bool JpegNamed(const uint8_t* h, size_t n) { return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF; }

TContentFit JpegCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin join) {
  return contentkind::CheckJpeg(w, walk, true, nullptr, join);
}

}  // namespace

const TKindDescription& JpegKind() {
  static const TKindDescription kind{
      .Kind = TContentKind::Jpeg,
      .Name = "JPEG",
      .Forms = {{{"jpg", "jpeg", "jpe", "jfif", "mpo"}, 6, JpegStarts}},
      .Mimes = {"image/jpeg", "image/mpo"},
      .Named = JpegNamed,
      .Search = TKindSearch::Prefix,
      .Check = JpegCheck,
      .Vouches = true,
      .Thumbnail = "jpeg",
  };
  return kind;
}
