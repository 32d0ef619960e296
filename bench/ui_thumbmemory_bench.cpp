// Peak memory (and time) of making the thumbnail of one 8000 x 8000 picture, beside ImageMagick's
// `convert -thumbnail 260x260` of the same file in the same run: a JPEG, a TIFF in ImageMagick's strips and
// a TIFF in one strip, each LZW, a 24-bit BMP, a PNG of 8 and one of 16 bits a sample, and four such JPEGs
// one after another (a folder of photos). Every
// measurement runs in a child process of its own, so its peak RSS is its own; the baseline is the child
// that reads the file and makes no thumbnail.
//   ui_thumbmemory_bench [ROUNDS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/childrun.h"
#include "core/streams.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "ui/views/thumbgenerator.h"

extern char** environ;

namespace {

using TResult = TChildResult;

// Runs body in a child with its own window library.
TResult InChild(const std::function<std::string(double&)>& body) {
  return RunTimedInChild([&](double& seconds) {
    static int argc = 1;
    static char name[] = "ui_thumbmemory_bench";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    return body(seconds);
  });
}

// The thumbnails of the files one after another, as the thumbnail view makes them; thumbnails false
// only reads the files (the baseline).
TResult Ours(const std::vector<std::string>& paths, bool thumbnails, int rounds) {
  return InChild([&](double& best) {
    std::vector<std::string> files;
    for (const std::string& p : paths) files.push_back(TTempDir::ReadFile(p));
    std::string note = "read only";
    best = 1e9;
    for (int i = 0; i < rounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (thumbnails)
        for (size_t f = 0; f < files.size(); ++f) {
          TBufMemoryStream stream(files[f].data(), static_cast<int64_t>(files[f].size()));
          QImage thumb;
          GenerateThumbnail(paths[f], stream, thumb, 260, 260, true, "");
          note = "thumbnail " + std::to_string(thumb.width()) + "x" + std::to_string(thumb.height());
        }
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return note;
  });
}

// ImageMagick's own program, not a wrapper around it, where it is installed under its versioned name.
std::string Convert() {
  for (const char* name : {"convert-im6.q16", "convert-im7.q16", "magick", "convert"}) {
    int code = -1;
    RunCapture({"sh", "-c", std::string("command -v ") + name}, &code);
    if (code == 0) return name;
  }
  return "";
}

TResult Peer(const std::string& convert, const std::vector<std::string>& paths, const std::string& outDir, int rounds) {
  TResult best;
  best.Seconds = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    double peak = 0;
    for (size_t f = 0; f < paths.size(); ++f) {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      std::vector<std::string> args{convert, paths[f], "-thumbnail", "260x260", outDir + "/thumb" + std::to_string(f) + ".png"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      const int rc = posix_spawnp(&pid, convert.c_str(), &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) return {};
      int status = 0;
      rusage usage{};
      wait4(pid, &status, 0, &usage);
      peak = std::max(peak, usage.ru_maxrss / 1024.0);
    }
    best.Seconds = std::min(best.Seconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    best.PeakMiB = peak;
  }
  best.Note = convert + " -thumbnail";
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string convert = Convert();
  if (convert.empty()) {
    std::fprintf(stderr, "ImageMagick's convert is needed to make the pictures and as the peer\n");
    return 1;
  }
  TTempDir dir;
  // Pictures as a camera or ImageMagick writes them: a JPEG, a TIFF in ImageMagick's strips, and a TIFF
  // whose one strip holds the whole picture.
  struct TInput {
    const char* File;
    std::vector<std::string> Options;
  };
  const std::vector<TInput> inputs = {
      {"photo.jpg", {"-quality", "85"}},
      {"strips.tif", {"-compress", "LZW"}},
      {"onestrip.tif", {"-compress", "LZW", "-define", "tiff:rows-per-strip=8000"}},
      {"photo.bmp", {"-type", "TrueColor"}},
      // Noise, so that the PNG files are as large as photos' are (the compressed data are never held whole).
      {"photo8.png", {"-attenuate", "0.4", "+noise", "Uniform"}},
      {"photo16.png", {"-attenuate", "0.4", "+noise", "Uniform", "-depth", "16"}},
  };
  for (const TInput& in : inputs) {
    std::vector<std::string> args{convert, "-size", "8000x8000", "gradient:navy-orange", "-depth", "8"};
    args.insert(args.end(), in.Options.begin(), in.Options.end());
    args.push_back(dir / in.File);
    int code = -1;
    RunCapture(args, &code);
    if (code != 0) {
      std::fprintf(stderr, "making %s failed\n", in.File);
      return 1;
    }
  }
  for (int i = 1; i < 4; ++i) RunCapture({"cp", dir / "photo.jpg", dir / ("photo" + std::to_string(i) + ".jpg")});

  struct TCase {
    std::string Name;
    std::vector<std::string> Files;
  };
  const std::vector<TCase> cases = {
      {"JPEG 8000x8000", {dir / "photo.jpg"}},
      {"TIFF 8000x8000 LZW, strips", {dir / "strips.tif"}},
      {"TIFF 8000x8000 LZW, one strip", {dir / "onestrip.tif"}},
      {"BMP 8000x8000 24 bits", {dir / "photo.bmp"}},
      {"PNG 8000x8000 8 bits", {dir / "photo8.png"}},
      {"PNG 8000x8000 16 bits", {dir / "photo16.png"}},
      {"4 JPEGs 8000x8000 in a row",
       {dir / "photo.jpg", dir / "photo1.jpg", dir / "photo2.jpg", dir / "photo3.jpg"}},
  };
  std::printf("%-32s %9s %10s %9s %9s  %-22s | %9s %9s  %s\n", "input", "MiB", "seconds", "peak MiB", "baseline",
              "result", "seconds", "peak MiB", "peer");
  for (const TCase& c : cases) {
    double mib = 0;
    for (const std::string& f : c.Files) mib += TTempDir::ReadFile(f).size() / 1048576.0;
    const TResult base = Ours(c.Files, false, 1);
    const TResult ours = Ours(c.Files, true, rounds);
    const TResult peer = Peer(convert, c.Files, dir.Path, rounds);
    std::printf("%-32s %9.2f %10.3f %9.1f %9.1f  %-22s | %9.3f %9.1f  %s\n", c.Name.c_str(), mib, ours.Seconds,
                ours.PeakMiB, base.PeakMiB, ours.Note.c_str(), peer.Seconds, peer.PeakMiB, peer.Note.c_str());
  }
  return 0;
}
