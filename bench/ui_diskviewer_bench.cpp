// Disk viewer figures: the find over a 4 GiB image of text written whole (a disk has no holes) (2- and 16-byte patterns, with and without
// ignore case), the save of a 1 GiB selection against dd bs=1M, and the time and peak memory of the
// text rendering of a 16 MiB selection. Prints one line per figure.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/logging.h"
#include "core/streams.h"
#include "storage/diskstream.h"
#include "storage/imagedisk.h"
#include "ui/views/diskviewer.h"
#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"
#include "ui/views/hexeditor.h"
#include "ui/views/hexfind.h"
#include "ui/views/hexgridtext.h"

namespace {
double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// Every byte written, with letters that hold no M in either case, so that the planted words below are the
// only matches of both patterns.
std::string TextImage(const std::string& dir, int64_t size) {
  const std::string path = dir + "/text.img";
  {
    std::ofstream out(path, std::ios::binary);
    static constexpr char kLetters[] = "abcdefghijklnopqrstuvwxyz \n";
    std::string piece(size_t(16) << 20, ' ');
    uint32_t x = 2463534242u;
    for (char& c : piece) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = kLetters[x % (sizeof(kLetters) - 1)];
    }
    for (int64_t left = size; left > 0; left -= int64_t(piece.size()))
      out.write(piece.data(), static_cast<std::streamsize>(std::min<int64_t>(left, int64_t(piece.size()))));
  }
  // A few bytes of content so that matches exist at all.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  for (int64_t at : {int64_t(1000), size / 2, size - 100}) {
    f.seekp(at);
    f << "Magic-Bench-Word";
  }
  return path;
}
}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  const std::string dir = (std::filesystem::temp_directory_path() / "kv-diskviewer-bench").string();
  std::filesystem::create_directories(dir);
  const int64_t size = int64_t(4) << 30;
  const std::string image = TextImage(dir, size);
  TImageDisk disk(image);
  disk.open(false);
  // The first pass over a new file pays for the page cache; every case below reads it warm.
  if (std::system(("dd if=" + image + " of=/dev/null bs=1M status=none").c_str()) != 0) return 1;

  for (const std::string pattern : {std::string("Magic-Bench-Word"), std::string("Ma")}) {
    for (bool ignoreCase : {false, true}) {
      // Twice: the first pass over the image warms caches below the find, the second is reported.
      for (int pass = 0; pass < 2; ++pass) {
        TDiskStream stream(&disk);
        hexgrid::THexFinder find;
        find.CaseSensitive = !ignoreCase;
        find.StopSearch = false;
        int64_t matches = 0;
        find.OnFound = [&](int64_t, int32_t) {
          ++matches;
          return true;
        };
        const auto start = std::chrono::steady_clock::now();
        find.Find(ignoreCase ? hexgrid::FoldCase(pattern) : pattern, size, [&](int64_t p, uint8_t* b, int32_t n) {
          stream.Seek(p, TSeekOrigin::soBeginning);
          return stream.Read(b, n);
        });
        const double s = Since(start);
        if (pass == 1)
          std::printf("find pattern=%zu bytes ignoreCase=%d: %.0f MB/s (%.2f s, %lld matches)\n", pattern.size(),
                      ignoreCase ? 1 : 0, size / 1e6 / s, s, static_cast<long long>(matches));
      }
    }
  }

  {
    TFormSearch search;
    TFormOfs ofs;
    TFormDiskViewer viewer(&search, &ofs);
    viewer.ShowDisk(&disk);
    const int64_t n = int64_t(1) << 30;
    viewer.HexEditor()->SetSelStart(0);
    viewer.HexEditor()->SetSelEnd(n - 1);
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    THandleStream out(fd);
    auto start = std::chrono::steady_clock::now();
    const bool ok = viewer.SaveSelToStream(out);
    const double saveSeconds = Since(start);
    ::close(fd);
    start = std::chrono::steady_clock::now();
    const int rc = std::system(("dd if=" + image + " of=/dev/null bs=1M count=1024 status=none").c_str());
    const double ddSeconds = Since(start);
    std::printf("save 1 GiB selection: %.0f MB/s (%.2f s, ok=%d); dd bs=1M: %.0f MB/s (%.2f s, rc=%d)\n",
                n / 1e6 / saveSeconds, saveSeconds, ok ? 1 : 0, n / 1e6 / ddSeconds, ddSeconds, rc);
    viewer.close();
  }

  {
    hexgrid::TTextLayout layout;
    layout.RowCount = 40;
    // Column widths of the grid in DejaVu Sans Mono at 12 pixels.
    for (int32_t c = 0; c < hexgrid::kColumns; ++c) layout.Widths[c] = c == 0 ? 89 : c == 1 ? 110 : c < 18 ? 18 : 11;
    TDiskStream stream(&disk);
    const double before = PeakMiB();
    const auto start = std::chrono::steady_clock::now();
    const std::string text = hexgrid::SelectionText(
        layout, size,
        [&](int64_t p, uint8_t* b, int32_t n) {
          stream.Seek(p, TSeekOrigin::soBeginning);
          return stream.Read(b, n);
        },
        hexgrid::TSelection::From(0, (int64_t(16) << 20) - 1), false, 0);
    const double s = Since(start);
    std::printf("SelectionText 16 MiB: %.2f s, text %.1f MiB, peak RSS %.1f MiB (%.1f MiB before)\n", s,
                text.size() / 1048576.0, PeakMiB(), before);
  }
  disk.close();
  std::filesystem::remove_all(dir);
  delete Logger;
  return 0;
}
