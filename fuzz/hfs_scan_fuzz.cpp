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
#include "storage/disks.h"

namespace {

class TMemoryDisk : public TDisk {
public:
  TMemoryDisk(const uint8_t* data, size_t size) : TDisk("TMemoryDisk") {
    SetBlockSize(512);
    Bytes.assign(data, data + size);
    Bytes.resize(std::max<size_t>(4096, (size + 511) / 512 * 512), 0);
    FBlockCount = static_cast<int64_t>(Bytes.size() / 512);
    SetName("fuzz");
  }
  ~TMemoryDisk() override { releaseDevice(); }
  bool openImpl(bool) override { return true; }
  void closeImpl() override {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    if (first < 0 || first + count > FBlockCount) return false;
    std::memcpy(buffer, Bytes.data() + first * 512, size_t(count) * 512);
    return true;
  }
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }
  std::vector<uint8_t> Bytes;
};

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (256 << 10)) return 0;
  for (TScanType type : {TScanType::scanLostFiles, TScanType::scanLostVolumes}) {
    TMemoryDisk disk(data, size);
    TRecovery engine;
    if (!engine.setDisk(&disk)) return 0;
    engine.FScanType = type;
    engine.doScan();
    int budget = 300;
    ReadBack(engine.FRootItem, 0, budget);
    engine.setDisk(nullptr);
  }
  return 0;
}
