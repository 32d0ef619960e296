// Cameras' RAW files built on TIFF. The content search takes only the previews they place: their sensor
// data run to where the next find begins.

#include "engine/contentwindow.h"
#include "engine/kindregistry.h"

namespace {

bool TiffRawStarts(const uint8_t* h, size_t n) {
  // This accepts both byte orders, each with '*' or '+' as its version byte.
  return HeadHas(h, n, 0, "II*\0", 4) || HeadHas(h, n, 0, "MM\0*", 4) || HeadHas(h, n, 0, "II+\0", 4) ||
         HeadHas(h, n, 0, "MM\0+", 4);
}
bool OlympusRawStarts(const uint8_t* h, size_t n) {
  // Olympus forms take their own marks, or a plain little-endian TIFF start.
  return HeadHas(h, n, 0, "IIRO", 4) || HeadHas(h, n, 0, "IIRS", 4) || HeadHas(h, n, 0, "MMOR", 4) ||
         HeadHas(h, n, 0, "II*\0", 4);
}
bool PanasonicRawStarts(const uint8_t* h, size_t n) {
  // Panasonic forms take their own 'U' version byte, or a plain little-endian TIFF start.
  return HeadHas(h, n, 0, "IIU\0", 4) || HeadHas(h, n, 0, "II*\0", 4);
}

TContentFit CameraRawCheck(contentkind::TWindow& w, TContentWalk& walk, TJpegJoin) {
  return contentkind::CheckCameraRaw(w, walk);
}

}  // namespace

const TKindDescription& CameraRawKind() {
  // One kind carries three forms, and the extension picks which start test applies, so "orf" uses
  // OlympusRawStarts. A plain little-endian TIFF start fits all three. With no Named test and no
  // Thumbnail, first bytes never name a RAW and the window draws none.
  static const TKindDescription kind{
      .Kind = TContentKind::CameraRaw,
      .Name = "camera RAW",
      .Forms = {{{"nef", "nrw", "cr2", "dng", "arw", "srf", "sr2", "pef", "srw", "erf", "kdc", "dcr", "3fr", "mef",
                  "mos"},
                 4,
                 TiffRawStarts},
                {{"orf"}, 4, OlympusRawStarts},
                {{"rw2"}, 4, PanasonicRawStarts}},
      .Mimes = {"image/mef", "image/orf", "image/nef", "image/nrw", "image/kdc", "image/cr2", "image/dcr",
                "image/phaseone", "image/mos", "image/dng", "image/dcs", "image/sti", "image/3fr", "image/arw",
                "image/panasonic", "image/pef", "image/sr2", "image/srf", "image/erf", "image/leica", "image/fff",
                "image/rw2"},
      .Search = TKindSearch::Parts,
      .Check = CameraRawCheck,
  };
  return kind;
}
