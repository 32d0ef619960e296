// Decode time and peak memory of the picture readers on large and hostile inputs, each beside a peer:
// djpeg (-dct fast -nosmooth, output to /dev/null) for JPEG, Pillow's decoder for the others.
// Every measurement runs in a child process of its own, so its peak RSS is its own.
//   ui_pictures_bench [ROUNDS]     (from the source folder, or with KV_SOURCE_DIR set to it)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/childrun.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "ui/pictures/readerbmp.h"
#include "ui/pictures/readergif.h"
#include "ui/pictures/readerjpeg.h"
#include "ui/pictures/readerpng.h"
#include "ui/pictures/readertiff.h"

namespace {

// Measures decode time and peak memory of each picture reader against a peer decoder, on inputs
// that a Python script writes into a temporary folder. SourceDir gives the folder holding that
// script: KV_SOURCE_DIR if set, else the current folder. main makes the inputs, then for each case
// runs Ours<TReader>, which decodes in a child process through RunTimedInChild, and then the peer:
// Djpeg spawns djpeg and reads its rusage, while Pillow lets the script report seconds and MiB. Of
// the rounds, only the fastest time is kept, while the peak memory is that of the last round; each
// case prints one table row.
std::string SourceDir() {
  const char* dir = std::getenv("KV_SOURCE_DIR");
  return dir ? dir : ".";
}

using TResult = TChildResult;

// Gives the readers and the peers one TResult shape; the body sets the best seconds through its
// reference and returns the note.
TResult InChild(const std::function<std::string(double&)>& body) { return RunTimedInChild(body); }

template <class TReader>
TResult Ours(const std::string& path, int rounds) {
  // The file is read into memory once per child, before any timing, so every round decodes from a
  // memory stream; best starts at 1e9 so the first round always replaces it.
  return InChild([&](double& best) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string note;
    best = 1e9;
    for (int i = 0; i < rounds; ++i) {
      TBufMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
      TReader reader;
      TRGBA64Image image;
      // The clock starts after the stream and reader are built, so only loadWithReader is timed,
      // including a decode that throws.
      const auto start = std::chrono::steady_clock::now();
      try {
        loadWithReader(stream, image, reader);
        note = std::to_string(image.Width()) + "x" + std::to_string(image.Height());
      } catch (const Exception& e) {
        // A rejected input still records the size the image had reached, plus the message, and its
        // round still counts toward the best time.
        note = std::to_string(image.Width()) + "x" + std::to_string(image.Height()) + " (" + e.Message + ")";
      }
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return note;
  });
}

TResult Djpeg(const std::string& path, int rounds) {
  TResult best;
  best.Seconds = 1e9;
  // Each round spawns a fresh djpeg, so its time includes process start and exit, not only the
  // decode.
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors go to /dev/null, so writing the decoded picture costs no pipe.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"djpeg", "-dct", "fast", "-nosmooth", path};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "djpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A djpeg that cannot be spawned yields a default TResult for the whole case.
    if (rc != 0) return {};
    int status = 0;
    rusage usage{};
    // wait4 returns the child's own rusage; ru_maxrss is in KiB and is overwritten each round.
    wait4(pid, &status, 0, &usage);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (s < best.Seconds) best.Seconds = s;
    best.PeakMiB = usage.ru_maxrss / 1024.0;
    best.Note = "djpeg";
  }
  return best;
}

TResult Pillow(const std::string& path, int rounds) {
  TResult best;
  best.Seconds = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const std::string out =
        RunCapture({"/usr/bin/python3", SourceDir() + "/bench/ui_pictures_inputs.py", "pillow", path});
    double s = 0, mib = 0;
    // The script's pillow mode must print seconds and peak MiB; anything that does not parse as
    // two numbers yields a default TResult.
    if (std::sscanf(out.c_str(), "%lf %lf", &s, &mib) != 2) return {};
    if (s < best.Seconds) best.Seconds = s;
    best.PeakMiB = mib;
  }
  best.Note = "Pillow";
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  // A ROUNDS argument of 0, a negative one or one that does not parse (atoi gives 0) becomes 1;
  // with no argument, 3 rounds run.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TTempDir dir;
  int rc = -1;
  RunCapture({"/usr/bin/python3", SourceDir() + "/bench/ui_pictures_inputs.py", "make", dir.Path}, &rc);
  if (rc != 0) {
    std::fprintf(stderr, "making the inputs failed\n");
    return 1;
  }
  struct TCase {
    const char* Name;
    std::string File;
    // Ours and Peer share one signature, so the table can mix template instances and plain
    // functions.
    std::function<TResult(const std::string&, int)> Ours, Peer;
  };
  const std::vector<TCase> cases = {
      {"JPEG 6000x4000 baseline", "jpeg_baseline.jpg", Ours<TFPReaderJPEG>, Djpeg},
      {"JPEG 6000x4000 progressive", "jpeg_progressive.jpg", Ours<TFPReaderJPEG>, Djpeg},
      {"JPEG SOF 65500x65500", "jpeg_sof65500.jpg", Ours<TFPReaderJPEG>, Djpeg},
      {"PNG 2000x2000 RGBA", "png_plain.png", Ours<TFPReaderPNG>, Pillow},
      {"PNG 2000x2000 RGBA Adam7", "png_adam7.png", Ours<TFPReaderPNG>, Pillow},
      {"BMP 2000x2000 RLE8", "bmp_rle8.bmp", Ours<TFPReaderBMP>, Pillow},
      {"TIFF 4000x4000 RGB LZW+predictor", "tiff_lzw_pred.tif", Ours<TFPReaderTiff>, Pillow},
      {"TIFF 1 MiB LZW strip (100x100)", "tiff_lzw_bomb.tif", Ours<TFPReaderTiff>, Pillow},
  };
  std::printf("%-34s %10s %10s  %-40s | %10s %10s  %s\n", "input", "seconds", "peak MiB", "result", "seconds",
              "peak MiB", "peer");
  for (const auto& c : cases) {
    const std::string path = dir / c.File;
    const TResult ours = c.Ours(path, rounds);
    const TResult peer = c.Peer(path, rounds);
    // The note is cut to 40 characters to fit its column.
    std::printf("%-34s %10.3f %10.1f  %-40s | %10.3f %10.1f  %s\n", c.Name, ours.Seconds, ours.PeakMiB,
                ours.Note.substr(0, 40).c_str(), peer.Seconds, peer.PeakMiB, peer.Note.c_str());
  }
  return 0;
}
