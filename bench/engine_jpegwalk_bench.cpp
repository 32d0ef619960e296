// The whole-picture check of photos held in memory, as the deleted-file scan asks it of each deleted photo
// read as one free run: the quick walk of every block's codes (libjpeg's decode only where the walk is unsure).
// Beside it in the same run, the reference: libjpeg's own entropy decoding of the same photos (every block's
// coefficients read, nothing put out). Prints each one's processor time and the photos' bytes per second.
//
//     engine_jpegwalk_bench [--rounds N] PHOTO.jpg ...

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/jpegdecoder.h"

int main(int argc, char** argv) {
  int rounds = 3;
  std::vector<std::vector<uint8_t>> photos;
  size_t bytes = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    photos.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bytes += photos.back().size();
  }
  if (photos.empty()) {
    std::fprintf(stderr, "usage: %s [--rounds N] PHOTO.jpg ...\n", argv[0]);
    return 2;
  }
  const auto report = [&](const char* what, std::clock_t start, int clean) {
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    std::printf("%-28s %zu photos, %.1f MB, %d rounds: %.3f s processor time, %.1f MB/s, %d clean\n", what,
                photos.size(), double(bytes) / 1e6, rounds, seconds, double(bytes) * rounds / 1e6 / seconds, clean);
  };
  for (int pass = 0; pass < 2; ++pass) {
    int clean = 0, walked = 0, inTwo = 0;
    std::clock_t start = std::clock();
    for (int r = 0; r < rounds; ++r)
      for (const auto& p : photos) {
        TJpegDecompressor d(p.data(), p.size());
        clean += DecodeJpegCleanly(d) ? 1 : 0;
        walked += d.walkedQuickly() ? 1 : 0;
        inTwo += d.walkedInTwo() ? 1 : 0;
      }
    report("the check", start, clean);
    std::printf("%-28s %d by the quick walk, %d of them in two lanes\n", "", walked, inTwo);
    clean = 0;
    start = std::clock();
    for (int r = 0; r < rounds; ++r)
      for (const auto& p : photos) {
        TJpegDecompressor d(p.data(), p.size());
        clean += ReadJpegHeader(d) && ReadJpegCoefficients(d) && FinishJpeg(d) ? 1 : 0;
      }
    report("libjpeg's entropy decoding", start, clean);
  }
  return 0;
}
