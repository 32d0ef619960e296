// ctest-labels: hfs
// The HFS+ scanner through the engine's scan loop over a disk holding the input: a lost-file scan
// (headers, alternate headers, catalog leaf nodes, the rebuilt tree read back) and a lost-volume scan.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "core/logging.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "fs/hfs/hfsregister.h"
#include "fuzz/support/fuzzsupport.h"
#include "storage/disks.h"

namespace {


void ReadBack(TVolumeItem* folder, int depth, int& budget) {
  if (!folder || depth > 6 || budget <= 0) return;
  std::vector<uint8_t> buffer(4096);
  for (uint32_t i = 0; i < folder->getChildCount(true) && budget > 0; ++i, --budget) {
    TVolumeItem* child = folder->getChild(i, true);
    if (child->isContainer())
      ReadBack(child, depth + 1, budget);
    else
      child->readData(0, buffer.data(), static_cast<int32_t>(std::clamp<int64_t>(child->getSize(), 1, 4096)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The engine logs without asking whether a logger exists.
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  RegisterHFSFileSystem();
  return 0;
}

// One engine for the process, as the program keeps one for all its scans, with caches sized for a disk of
// a few hundred KiB instead of a real drive's megabytes.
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
