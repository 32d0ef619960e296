#include "ui/pictures/readerjpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include "core/streams.h"
#include "ui/pictures/scaledpicture.h"

namespace {

// libjpeg's fatal errors must not unwind through its C frames: they jump back into the small step
// function that called the library, which answers false. None of those functions keeps an object with
// a destructor alive across the jump.
struct TJpegError {
  jpeg_error_mgr Pub;
  jmp_buf Jump;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegError*>(cinfo->err);
  std::longjmp(err->Jump, 1);
}
// Warnings, such as the note that the data ended early, are dropped.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }
void ResetErrorMgr(j_common_ptr cinfo) {
  cinfo->err->num_warnings = 0;
  cinfo->err->msg_code = 0;
}

__attribute__((noinline)) bool StepCreate(jpeg_decompress_struct* cinfo, TJpegError* err, const uint8_t* data,
                                          size_t size) {
  if (setjmp(err->Jump)) return false;
  jpeg_create_decompress(cinfo);
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  return true;
}

__attribute__((noinline)) bool StepHeader(jpeg_decompress_struct* cinfo, TJpegError* err) {
  if (setjmp(err->Jump)) return false;
  jpeg_read_header(cinfo, TRUE);
  return true;
}

__attribute__((noinline)) bool StepPlan(jpeg_decompress_struct* cinfo, TJpegError* err) {
  if (setjmp(err->Jump)) return false;
  jpeg_calc_output_dimensions(cinfo);
  return true;
}

__attribute__((noinline)) bool StepStart(jpeg_decompress_struct* cinfo, TJpegError* err) {
  if (setjmp(err->Jump)) return false;
  jpeg_start_decompress(cinfo);
  return true;
}

__attribute__((noinline)) bool StepReadLine(jpeg_decompress_struct* cinfo, TJpegError* err, JSAMPROW row,
                                            JDIMENSION* got) {
  if (setjmp(err->Jump)) return false;
  *got = jpeg_read_scanlines(cinfo, &row, 1);
  return true;
}

__attribute__((noinline)) bool StepFinish(jpeg_decompress_struct* cinfo, TJpegError* err) {
  if (setjmp(err->Jump)) return false;
  jpeg_finish_decompress(cinfo);
  return true;
}

// Owns the decompression record so that every way out of the read destroys it.
class TDecompressor {
public:
  TDecompressor() {
    std::memset(&Info, 0, sizeof Info);
    std::memset(&Error, 0, sizeof Error);
    Info.err = jpeg_std_error(&Error.Pub);
    Error.Pub.error_exit = ErrorExit;
    Error.Pub.emit_message = EmitMessage;
    Error.Pub.output_message = OutputMessage;
    Error.Pub.format_message = FormatMessage;
    Error.Pub.reset_error_mgr = ResetErrorMgr;
  }
  ~TDecompressor() {
    if (Created) jpeg_destroy_decompress(&Info);
  }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;

  // Every failed step ends the read with the one message of this reader.
  void Check(bool ok) {
    if (ok) return;
    if (Created) jpeg_destroy_decompress(&Info);
    Created = false;
    throw EImageReadError("JPEG error");
  }

  jpeg_decompress_struct Info;
  TJpegError Error;
  bool Created = false;
};

}  // namespace

int TFPReaderJPEG::ScaleFor(uint32_t width, uint32_t height) {
  for (int denom : {1, 2, 4, 8}) {
    // libjpeg rounds a scaled edge up.
    const int64_t w = (static_cast<int64_t>(width) + denom - 1) / denom;
    const int64_t h = (static_cast<int64_t>(height) + denom - 1) / denom;
    if (w * h <= MaxPixels) return denom;
  }
  return 0;
}

bool TFPReaderJPEG::DataCanCode(uint32_t width, uint32_t height, size_t bytes) {
  const uint64_t blocks = ((static_cast<uint64_t>(width) + 7) / 8) * ((static_cast<uint64_t>(height) + 7) / 8);
  return blocks <= static_cast<uint64_t>(bytes) * 8;
}

TRGBA64 TFPReaderJPEG::CmykColour(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  int n = std::min({c, m, y});
  if (n + k > 255) n = 255 - k;
  return OpaqueColour(static_cast<uint16_t>((c - n) * 256), static_cast<uint16_t>((m - n) * 256),
                      static_cast<uint16_t>((y - n) * 256));
}

std::vector<uint8_t> TFPReaderJPEG::CopyPicture(TStream& stream, const uint8_t*& data, size_t& size) {
  std::vector<uint8_t> copy;
  // A memory stream is decoded in place, from its start whatever its position.
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream)) {
    data = memory->Memory();
    size = static_cast<size_t>(std::min<int64_t>(memory->Size(), MaxCopyBytes));
    return copy;
  }
  // Other streams (files, sub-streams over an item) from the current position on, in growing reads
  // until one comes back short or the copy limit is reached.
  size_t filled = 0;
  size_t ask = 1024;
  while (filled < static_cast<size_t>(MaxCopyBytes)) {
    ask = std::min(ask, static_cast<size_t>(MaxCopyBytes) - filled);
    copy.resize(filled + ask);
    const int32_t got = stream.Read(copy.data() + filled, static_cast<int32_t>(ask));
    if (got > 0) filled += static_cast<size_t>(got);
    if (got < static_cast<int32_t>(ask)) break;
    ask = std::min<size_t>(ask * 2, 8u * 1024 * 1024);
  }
  copy.resize(filled);
  data = copy.data();
  size = filled;
  return copy;
}

void TFPReaderJPEG::read(TStream& stream, TRGBA64Image& image) {
  Width = Height = 0;
  PlannedWidth = PlannedHeight = 0;
  Greyscale = Progressive = false;

  const uint8_t* data = nullptr;
  size_t size = 0;
  const std::vector<uint8_t> copy = CopyPicture(stream, data, size);
  if (size == 0) return;

  TDecompressor d;
  d.Created = true;  // jpeg_create_decompress only fails on a library version mismatch
  d.Check(StepCreate(&d.Info, &d.Error, data, size));
  d.Check(StepHeader(&d.Info, &d.Error));
  Width = d.Info.image_width;
  Height = d.Info.image_height;
  Greyscale = d.Info.jpeg_color_space == JCS_GRAYSCALE;
  Progressive = jpeg_has_multiple_scans(&d.Info);

  int denom = ScaleFor(Width, Height);
  if (denom == 0 || !DataCanCode(Width, Height, size)) return;
  // libjpeg reduces by up to 8 while it decodes, the cheapest way to a thumbnail: as far as the box allows.
  const int32_t reduction = ReductionFor(Width, Height);
  while (denom < 8 && denom * 2 <= reduction) denom *= 2;
  d.Info.scale_num = 1;
  d.Info.scale_denom = static_cast<unsigned int>(denom);
  // Progressive pictures go through the same scan-line loop as baseline ones (buffered-image mode off).
  d.Info.do_fancy_upsampling = FALSE;
  d.Info.dct_method = JDCT_IFAST;
  d.Info.quantize_colors = FALSE;
  if (Greyscale) d.Info.out_color_space = JCS_GRAYSCALE;
  d.Check(StepPlan(&d.Info, &d.Error));
  if (static_cast<int64_t>(d.Info.output_width) * d.Info.output_height > MaxPixels) return;

  d.Check(StepStart(&d.Info, &d.Error));
  const uint32_t outWidth = d.Info.output_width, outHeight = d.Info.output_height;
  const int components = d.Info.output_components;
  const J_COLOR_SPACE space = d.Info.out_color_space;
  PlannedWidth = outWidth;
  PlannedHeight = outHeight;
  // What libjpeg's scale leaves above the box is reduced while the lines come.
  TScaledPicture picture(image, static_cast<int32_t>(outWidth), static_cast<int32_t>(outHeight),
                         ReductionFor(outWidth, outHeight));

  std::vector<uint8_t> line(static_cast<size_t>(outWidth) * static_cast<size_t>(components));
  for (uint32_t y = 0; y < outHeight; ++y) {
    JDIMENSION got = 0;
    d.Check(StepReadLine(&d.Info, &d.Error, line.data(), &got));
    if (got == 0) break;
    const uint8_t* p = line.data();
    for (uint32_t x = 0; x < outWidth; ++x, p += components) {
      TRGBA64 colour;
      // YCCK pictures come out of libjpeg as CMYK as well.
      if (space == JCS_CMYK && components == 4) {
        colour = CmykColour(p[0], p[1], p[2], p[3]);
      } else if (components == 1) {
        const auto grey = static_cast<uint16_t>(p[0] * 256);
        colour = OpaqueColour(grey, grey, grey);
      } else {
        colour = OpaqueColour(static_cast<uint16_t>(p[0] * 256), static_cast<uint16_t>(p[1] * 256),
                              static_cast<uint16_t>(p[2] * 256));
      }
      picture.Put(static_cast<int32_t>(x), static_cast<int32_t>(y), colour);
    }
  }
  d.Check(StepFinish(&d.Info, &d.Error));
}
