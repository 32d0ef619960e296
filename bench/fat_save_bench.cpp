// fat_save_bench IMAGE [SAVE_DIR]
// Saves the largest file of the FAT image's root (live, or deleted when it is listed so) through
// readData in 1 MiB chunks, as the save does, and then copies the saved bytes with cat, the reference,
// in the same run. Prints MB/s of both.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/logging.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"

namespace {

// Wall-clock seconds from since to now on the steady clock, which does not jump when the system
// clock is changed.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fat_save_bench IMAGE [SAVE_DIR]\n");
    return 2;
  }
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::ERROR);
  int rc = 0;
  {
    TImageDisk disk(argv[1]);
    TFATVolume volume(&disk, nullptr);
    if (!volume.mount(true)) {
      std::fprintf(stderr, "not a FAT volume\n");
      return 1;
    }
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    // Lists the root, then picks its largest non-container child; among equal sizes the first one
    // found stays.
    root->addChildren(0, 0);
    TVolumeItem* file = nullptr;
    for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
      TVolumeItem* c = root->getChild(i, true);
      if (!c->isContainer() && (!file || c->getSize() > file->getSize())) file = c;
    }
    if (!file) return 1;
    const std::string saved = dir + "/fat_save_bench.out";
    const std::string copied = dir + "/fat_save_bench.cat";
    std::vector<char> buffer(1 << 20);
    auto start = std::chrono::steady_clock::now();
    {
      std::ofstream out(saved, std::ios::binary | std::ios::trunc);
      for (int64_t ofs = 0; ofs < file->getSize();) {
        // Each read asks for at most 1 MiB: a 2.5 MiB file is read as 1 MiB, 1 MiB, then 0.5 MiB.
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(buffer.size(), file->getSize() - ofs));
        const int32_t got = file->readData(ofs, buffer.data(), want);
        // A read of zero or fewer bytes ends the save with exit code 1, leaving the output short.
        if (got <= 0) {
          std::fprintf(stderr, "read failed at %lld\n", static_cast<long long>(ofs));
          rc = 1;
          break;
        }
        out.write(buffer.data(), got);
        ofs += got;
      }
    }
    // The output stream closes at the end of the block above, so its flush falls inside the save's
    // time.
    const double ours = Seconds(start);
    start = std::chrono::steady_clock::now();
    if (pid_t pid = fork(); pid == 0) {
      // In the child, stdout is reopened onto the copy file so that cat writes there; _exit(127)
      // runs only if execlp fails.
      FILE* target = std::freopen(copied.c_str(), "wb", stdout);
      (void)target;
      execlp("cat", "cat", saved.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    } else {
      int status = 0;
      waitpid(pid, &status, 0);
    }
    const double cat = Seconds(start);
    // Decimal megabytes; each rate is size over seconds, e.g. 500 MB in 2 s gives 250 MB/s.
    const double mb = static_cast<double>(file->getSize()) / 1e6;
    std::printf("%s (%s, %.0f MB): save %.1f MB/s, cat %.1f MB/s\n", file->getName().c_str(),
                file->isDeleted() ? "deleted" : "live", mb, mb / ours, mb / cat);
    std::remove(saved.c_str());
    std::remove(copied.c_str());
  }
  delete Logger;
  Logger = nullptr;
  return rc;
}
