// fs_ext2rebuild_bench IMAGE: inodes per second of the ext2 lost-file tree rebuild over a whole volume,
// with the time `fls -r` takes to list the same image as the reference.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "readers/registerreaders.h"
#include "core/logging.h"
#include "engine/recovery.h"
#include "fs/ext2/ext2analyser.h"
#include "fs/ext2/ext2volume.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"
#include "tests/support/run_capture.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: fs_ext2rebuild_bench IMAGE\n");
    return 2;
  }
  const std::string image = argv[1];
  // The global Logger must exist before the readers are registered and the engine runs; ERROR
  // keeps the output to the result line.
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::ERROR);
  RegisterAllReaders();
  {
    TImageDisk disk(image);
    TRecovery engine;
    // This fails before any timing starts, and the tool exits with 1.
    if (!engine.setDisk(&disk)) return 1;
    engine.FScanType = TScanType::scanLostFiles;
    // The volume reads through the engine's own FDisk and uses its scan parameters, so it sees the
    // disk exactly as the scan does.
    TEXT2Volume volume(engine.FDisk, engine.scanParams.get());
    if (!volume.mount(false)) {
      std::fprintf(stderr, "not an ext2 volume: %s\n", image.c_str());
      return 1;
    }
    // This placeholder root is where recoverTree attaches the rebuilt tree.
    TDummyVolumeItem root("root", &volume, true);
    TEXT2Analyser analyser(&engine);
    analyser.scanBegin();
    // Only recoverTree is timed; scanBegin and scanEnd fall outside the measured span.
    const auto start = std::chrono::steady_clock::now();
    analyser.recoverTree(&volume, &root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    analyser.scanEnd();
    // Inodes per second is printed as 0 when the measured time is zero.
    std::printf("recoverTree: inodes=%u seconds=%.3f inodes/s=%.0f\n", volume.FInodesCount, seconds,
                seconds > 0 ? volume.FInodesCount / seconds : 0.0);
  }
  const auto start = std::chrono::steady_clock::now();
  // The reference run comes after the block closes, so the image disk and engine are already
  // destroyed; its time includes starting the fls process.
  const std::string listing = RunCapture({"fls", "-r", "-f", "ext2", image});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("reference fls -r: seconds=%.3f (%zu bytes listed)\n", seconds, listing.size());
  delete Logger;
  Logger = nullptr;
  return 0;
}
