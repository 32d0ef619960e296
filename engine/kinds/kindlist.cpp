#include "engine/kindregistry.h"

// The one list that names every kind. A new kind is one file in this folder, defining NameKind(), and its
// word here (and in TContentKind). The order decides only which kind first bytes name where two would.
#define KV_FILE_KINDS(X) \
  X(Jpeg) X(Png) X(Zip) X(Gif) X(Pdf) X(QuickTime) X(Riff) X(Mp3) X(Bmp) X(TransportStream) X(Tiff) X(Psd) \
  X(CameraRaw) X(Aiff) X(Ico) X(Tar) X(Compound) X(Text) X(Gzip) X(SevenZip) X(Rar) X(Flac) X(Ogg) X(Matroska) \
  X(Asf) X(Flv) X(FujiRaw) X(Cr3)

#define KV_DECLARE_KIND(Name) const TKindDescription& Name##Kind();
KV_FILE_KINDS(KV_DECLARE_KIND)
#undef KV_DECLARE_KIND

const std::vector<const TKindDescription*>& FileKinds() {
#define KV_KIND_ENTRY(Name) &Name##Kind(),
  static const std::vector<const TKindDescription*> kinds = {KV_FILE_KINDS(KV_KIND_ENTRY)};
#undef KV_KIND_ENTRY
  return kinds;
}
