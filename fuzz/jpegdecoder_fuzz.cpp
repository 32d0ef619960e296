// The picture checks' decode: the first byte picks the size of the pieces a reader hands out, the rest is
// the picture. Decoding it row by row (with the quick walk of its codes first, in one lane and in two, and
// by libjpeg alone), in memory or through the reader, and reading its coefficients must give one verdict; a
// difference aborts.
// ctest-labels: engine
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/jpegdecoder.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t piece = 1 + data[0] * 61;
  const uint8_t* picture = data + 1;
  const int64_t n = static_cast<int64_t>(size - 1);
  bool rows = false, libjpegRows = false, coefficients = false, pieces = false, rowsInTwo = false,
       piecesInTwo = false;
  {
    TJpegDecompressor d(picture, static_cast<size_t>(n));
    rows = DecodeJpegCleanly(d);
  }
  const TContentReader read = [&](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    if (ofs < 0 || count <= 0 || ofs >= n) return 0;
    const int32_t got = static_cast<int32_t>(std::min<int64_t>({count, piece, n - ofs}));
    std::memcpy(buffer, picture + ofs, static_cast<size_t>(got));
    return got;
  };
  // Every scan without restart markers in two lanes.
  SetJpegTwoLanesFrom(2);
  {
    TJpegDecompressor d(picture, static_cast<size_t>(n));
    rowsInTwo = DecodeJpegCleanly(d);
  }
  {
    TJpegDecompressor d(n, read);
    piecesInTwo = DecodeJpegCleanly(d);
  }
  SetJpegTwoLanesFrom(256 << 10);
  {
    TJpegDecompressor d(picture, static_cast<size_t>(n));
    libjpegRows = DecodeJpegCleanly(d, false);
  }
  {
    TJpegDecompressor d(picture, static_cast<size_t>(n));
    coefficients = ReadJpegHeader(d) && ReadJpegCoefficients(d) && FinishJpeg(d);
  }
  {
    TJpegDecompressor d(n, read);
    pieces = DecodeJpegCleanly(d);
  }
  if (rows != libjpegRows || rows != coefficients || rows != pieces || rows != rowsInTwo || rows != piecesInTwo)
    std::abort();
  return 0;
}
