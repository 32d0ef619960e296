// Wall time and bytes read per thumbnail of the generator: a 20 MiB file without pictures (the search
// must read at most its 20 MiB), a 6 MB camera JPEG with an EXIF thumbnail (only the inner picture is
// decoded) and a 2000 x 2000 PNG.
//   ui_thumbnails_bench [ROUNDS]     (KV_SOURCE_DIR set to the source folder, for the fixture script)
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/streams.h"
#include "tests/ui/views/thumbs_support.h"
#include "ui/views/thumbgenerator.h"

namespace {

// Counts the bytes the generator reads.
class TCountingStream : public TBufMemoryStream {
public:
  explicit TCountingStream(const std::string& bytes)
      : TBufMemoryStream(bytes.data(), static_cast<int64_t>(bytes.size())) {}
  int32_t Read(void* buffer, int32_t count) override {
    const int32_t got = TBufMemoryStream::Read(buffer, count);
    if (got > 0) BytesRead += got;
    return got;
  }
  int64_t BytesRead = 0;
};

void Measure(const char* what, const std::string& name, const std::string& bytes, int rounds) {
  double best = 1e30;
  int64_t read = 0;
  QSize size;
  for (int r = 0; r < rounds; ++r) {
    TCountingStream stream(bytes);
    QImage thumb;
    const auto start = std::chrono::steady_clock::now();
    GenerateThumbnail(name, stream, thumb, 260, 260, true, "");
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    read = stream.BytesRead;
    size = thumb.size();
  }
  std::printf("%-34s %10.1f ms %12lld bytes read (%.2f MiB) of %.2f MiB, thumbnail %dx%d\n", what, best * 1000,
              static_cast<long long>(read), read / 1048576.0, bytes.size() / 1048576.0, size.width(), size.height());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const TThumbFixtures& f = TThumbFixtures::Get();
  if (!f.Error.empty()) {
    std::fprintf(stderr, "%s\n", f.Error.c_str());
    return 1;
  }
  std::string noPictures(20 * 1024 * 1024, '\0');
  uint32_t seed = 1;
  for (char& c : noPictures) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('a' + (seed >> 16) % 26);  // text: no signature can match
  }
  Measure("20 MiB without pictures", "data.bin", noPictures, rounds);
  Measure("6 MB camera JPEG with EXIF thumb", "DSC0001.JPG", f.Bytes("exif.jpg"), rounds);

  QImage big(2000, 2000, QImage::Format_RGB32);
  for (int y = 0; y < 2000; ++y)
    for (int x = 0; x < 2000; ++x) big.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  big.save(&buffer, "PNG");
  Measure("2000 x 2000 PNG", "big.png", png.toStdString(), rounds);
  return 0;
}
