#pragma once
// The common shape of the picture readers: a content check, then the read, on the same stream.

#include <cstdint>
#include <string>

#include "core/exceptions.h"
#include "core/streams.h"
#include "ui/pictures/rgba64image.h"

// Raised by the readers for pictures they cannot decode; rows written before it stay in the image.
KV_DECLARE_EXCEPTION(EImageReadError, Exception);

class ImageReader {
public:
  virtual ~ImageReader() = default;
  // Answers whether the stream looks like this reader's format. It may leave the stream moved on: the
  // read continues from wherever the check left it.
  virtual bool check(TStream& stream) = 0;
  virtual void read(TStream& stream, TRGBA64Image& image) = 0;

  // The picture is wanted only to be shown within width x height pixels (a thumbnail's box): a reader
  // that can decodes it reduced by a whole factor, never below what the box shows. 0 x 0, the start,
  // decodes at full size.
  void SetFitBox(int32_t width, int32_t height) {
    FFitWidth = width;
    FFitHeight = height;
  }
  // The largest whole factor by which a width x height picture can be reduced and still fill the fit
  // box (1 without a box).
  int32_t ReductionFor(int64_t width, int64_t height) const;

protected:
  int32_t FFitWidth = 0, FFitHeight = 0;
};

// Runs the reader's check and then its read on the stream, without restoring the position in between;
// raises "Wrong image format" when the check answers false.
void loadWithReader(TStream& stream, TRGBA64Image& image, ImageReader& reader);

// The message of an index beyond a palette, shared by the readers that raise it.
std::string PaletteIndexMessage(uint32_t index, size_t count);
