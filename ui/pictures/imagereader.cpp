#include "ui/pictures/imagereader.h"

#include "core/printf.h"

#include <algorithm>
#include <climits>

void loadWithReader(TStream& stream, TRGBA64Image& image, ImageReader& reader) {
  if (!reader.check(stream)) throw EImageReadError("Wrong image format");
  reader.read(stream, image);
}

std::string PaletteIndexMessage(uint32_t index, size_t count) {
  return Sprintf("Palette index %d out of range (%d colours)", index, count);
}

int32_t ImageReader::ReductionFor(int64_t width, int64_t height) const {
  if (FFitWidth <= 0 || FFitHeight <= 0 || width <= 0 || height <= 0) return 1;
  // The picture fitted into the box keeps its aspect: the edge that fills the box decides.
  int64_t factor = std::max(width / FFitWidth, height / FFitHeight);
  // A long thin picture keeps its short edge at 10 pixels at least: smaller pictures are not shown.
  constexpr int64_t kShortestKept = 10;
  if (const int64_t shortest = std::min(width, height); shortest >= kShortestKept)
    factor = std::min(factor, shortest / kShortestKept);
  return static_cast<int32_t>(std::clamp<int64_t>(factor, 1, INT32_MAX));
}
