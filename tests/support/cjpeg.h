#pragma once
// Photos that cjpeg writes from pixels a test makes: a PPM of width x height, three bytes a pixel.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

// The JPEG cjpeg writes at the quality, with a restart marker after every row of blocks when asked; the
// PPM and the JPEG are stem.ppm and stem.jpg in dir. Empty when cjpeg fails.
inline std::string CjpegPhoto(const TTempDir& dir, const std::string& stem, int width, int height, const std::string& pixels,
                              int quality, bool restarts = false) {
  const std::string ppm =
      dir.WriteFile(stem + ".ppm", "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels);
  const std::string jpg = dir / (stem + ".jpg");
  std::vector<std::string> args{"cjpeg", "-quality", std::to_string(quality)};
  if (restarts) args.insert(args.end(), {"-restart", "1"});
  args.insert(args.end(), {"-outfile", jpg, ppm});
  int code = -1;
  RunCapture(args, &code);
  return code == 0 ? TTempDir::ReadFile(jpg) : std::string();
}

// Pixels of noise over a gradient along each row, so that a photo's data are as dense as a camera's: the
// column times slope plus the top bits of a generator from the seed (from bit noiseShift on).
inline std::string GradientNoise(int width, int height, uint32_t seed, uint32_t slope, int noiseShift) {
  std::string pixels(size_t(width) * height * 3, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < pixels.size(); ++i) {
    x = x * 1103515245u + 12345u;
    pixels[i] = static_cast<char>((i / 3 % size_t(width)) * slope + (x >> noiseShift));
  }
  return pixels;
}
