// ctest-labels: exfat
// The exFAT scanner through the engine's scan loop over a disk holding the input: a lost-file scan (FAT
// starts, bitmaps, upcase tables and runs of entries found anywhere, the rebuilt volume placed and its
// FAT checked, the files read back) and a lost-volume scan.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/logging.h"
#include "engine/recovery.h"
#include "fs/exfat/exfatregister.h"
#include "fuzz/support/fuzzsupport.h"

namespace {

void ReadBack(TVolumeItem* folder, int depth, int& budget) {
  if (!folder || depth > 6 || budget <= 0) return;
  if (!folder->hasChildren()) folder->addChildren(0, 0);
  std::vector<uint8_t> buffer(4096);
  for (uint32_t i = 0; i < folder->getChildCount(true) && budget > 0; ++i, --budget) {
    TVolumeItem* child = folder->getChild(i, true);
    if (child->isContainer()) {
      ReadBack(child, depth + 1, budget);
    } else {
      child->readData(0, buffer.data(), static_cast<int32_t>(std::clamp<int64_t>(child->getSize(), 1, 4096)));
      if (child->getSize() > 4096) child->readData(child->getSize() - 100, buffer.data(), 100);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The engine logs without asking whether a logger exists.
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  RegisterExFATFileSystem();
  return 0;
}

// One engine for the process, with caches sized for a disk of a few hundred KiB.
TRecovery& Engine() {
  static TRecovery* engine = [] {
    auto* e = new TRecovery();
    for (TCacheSizes& sizes : e->FCacheSizes) sizes = {65536, 16384};
    return e;
  }();
  return *engine;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256 << 10)) return 0;
  TRecovery& engine = Engine();
  for (TScanType type : {TScanType::scanLostFiles, TScanType::scanLostVolumes}) {
    fuzzsupport::TMemoryDisk disk(data, size, 512, 4);
    if (!engine.setDisk(&disk)) return 0;
    engine.FScanType = type;
    engine.doScan();
    int budget = 300;
    ReadBack(engine.FRootItem, 0, budget);
    engine.setDisk(nullptr);
  }
  return 0;
}
