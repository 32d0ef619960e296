// A VMDK file as the disk list opens it: the sparse header, the embedded descriptor, the grain
// directory and tables, read through the disk's own sectors and judged for the grains the file lacks.
// ctest-labels: storage
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/logging.h"
#include "fuzz/support/fuzztarget.h"
#include "storage/vmdkdisk.h"

// The reader logs through the global logger; no sink, nothing written.
KV_FUZZ_INIT(int*, char***) {
  if (!Logger) Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  return 0;
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/kvfuzz-vmdk-" + std::to_string(::getpid()) + ".vmdk";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  {
    TVmdkDisk disk(path);
    std::vector<uint8_t> sector(512);
    const int64_t count = std::min<int64_t>(disk.GetBlockCount(), 2048);
    for (int64_t b = 0; b < count; ++b) disk.readBlocksImpl(b, 1, sector.data());
    disk.UnreadableRanges();
  }
  std::remove(path.c_str());
  return 0;
}
