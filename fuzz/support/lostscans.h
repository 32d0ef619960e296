#pragma once
// The path a file-system scanner takes in a fuzz target: a lost-file and a lost-volume scan through the
// engine's scan loop over a disk holding the input, each result tree read back a little.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/recovery.h"
#include "fuzz/support/fuzzsupport.h"

namespace fuzzsupport {

// One engine for the process, as the program keeps one for all its scans, with caches sized for a disk of
// a few hundred KiB instead of a real drive's megabytes.
inline TRecovery& ScanEngine() {
  static TRecovery* engine = [] {
    auto* e = new TRecovery();
    for (TCacheSizes& sizes : e->FCacheSizes) sizes = {65536, 16384};
    return e;
  }();
  return *engine;
}

// Lists the folders below folder and reads the start (and, of a larger file, the end) of each file.
inline void ReadBack(TVolumeItem* folder, int depth, int& budget) {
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

// Inputs above 256 KiB are left alone.
inline void RunLostScans(const uint8_t* data, size_t size) {
  if (size > (256 << 10)) return;
  TRecovery& engine = ScanEngine();
  for (TScanType type : {TScanType::scanLostFiles, TScanType::scanLostVolumes}) {
    TMemoryDisk disk(data, size, 512, 4);
    if (!engine.setDisk(&disk)) return;
    engine.FScanType = type;
    engine.doScan();
    int budget = 300;
    ReadBack(engine.FRootItem, 0, budget);
    engine.setDisk(nullptr);
  }
}

}  // namespace fuzzsupport
