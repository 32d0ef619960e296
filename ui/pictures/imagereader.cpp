#include "ui/pictures/imagereader.h"

#include "core/printf.h"

void loadWithReader(TStream& stream, TRGBA64Image& image, ImageReader& reader) {
  if (!reader.check(stream)) throw EImageReadError("Wrong image format");
  reader.read(stream, image);
}

std::string PaletteIndexMessage(uint32_t index, size_t count) {
  return Sprintf("Palette index %d out of range (%d colours)", index, count);
}
