// ctest-labels: hfs
// An HFS, HFS wrapper or HFS+ volume on an in-memory disk: mount, list the tree a few levels deep, read
// the start of every fork. The input is the volume from its byte 0.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/hfs/hfsvolume.h"
#include "fs/hfs/hfsvolumeitem.h"
#include "storage/disks.h"

namespace {

class TMemoryDisk : public TDisk {
public:
  TMemoryDisk(const uint8_t* data, size_t size) : TDisk("TMemoryDisk") {
    SetBlockSize(512);
    Bytes.assign(data, data + size);
    Bytes.resize(std::max<size_t>(2048, (size + 511) / 512 * 512), 0);
    FBlockCount = static_cast<int64_t>(Bytes.size() / 512);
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

void Walk(TVolumeItem* folder, int depth, int& budget) {
  if (depth > 4 || budget <= 0) return;
  folder->addChildren(0, 0);
  std::vector<uint8_t> buffer(4096);
  for (uint32_t i = 0; i < folder->getChildCount(true) && budget > 0; ++i, --budget) {
    TVolumeItem* child = folder->getChild(i, true);
    std::string text;
    child->getStreamInfoText(text);
    child->getAttributesText(text);
    if (child->isContainer()) {
      Walk(child, depth + 1, budget);
    } else {
      child->readData(0, buffer.data(), static_cast<int32_t>(std::min<int64_t>(4096, std::max<int64_t>(child->getSize(), 1))));
      if (auto* hfs = dynamic_cast<THFSVolumeItem*>(child)) hfs->readResourceFork(0, buffer.data(), 512);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  TMemoryDisk disk(data, size);
  disk.open(false);
  {
    THFSVolume volume(&disk, nullptr);
    if (volume.mount(true) && volume.getRootItem()) {
      int budget = 200;
      Walk(volume.getRootItem(), 0, budget);
      for (int64_t b = 0; b < 64; ++b) volume.isAllocationBlockUsed(b);
    }
    delete volume.getRootItem();
  }
  disk.close();
  return 0;
}
