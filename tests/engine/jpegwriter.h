#pragma once
// Photos written by libjpeg from pixels the test makes, as a camera's encoder writes them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

// How the encoder writes the picture, beyond its defaults (sequential, Huffman coded, 4:2:0).
struct TJpegForm {
  bool Progressive = false;
  bool Arithmetic = false;
  bool Gray = false;       // one component
  bool FullChroma = false;  // 4:4:4
  bool Horizontal = false;  // 4:2:2
  bool Optimized = false;   // Huffman tables made for the picture (codes of up to 16 bits)
};

// rgb holds width x height pixels of three bytes. Quality 90, restart markers after every row of blocks
// when asked, and an APP1 segment of those bytes after the JFIF header when app1 is not empty.
inline std::string WriteJpeg(const std::vector<uint8_t>& rgb, int width, int height, bool restarts,
                             const std::string& app1 = {}, const TJpegForm& form = {}) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  if (restarts) c.restart_in_rows = 1;
  if (form.Gray) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  if (form.FullChroma)
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (form.Horizontal) c.comp_info[0].v_samp_factor = 1;
  if (form.Optimized) c.optimize_coding = TRUE;
  if (form.Arithmetic) c.arith_code = TRUE;
  if (form.Progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  if (!app1.empty())
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), unsigned(app1.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(rgb.data()) + size_t(c.next_scanline) * width * 3;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string photo(reinterpret_cast<char*>(out), outSize);
  jpeg_destroy_compress(&c);
  std::free(out);
  return photo;
}
