// ctest-labels: hfs
// An HFS, HFS wrapper or HFS+ volume on an in-memory disk: mount, list the tree a few levels deep, read
// the start of every fork. The input is the volume from its byte 0.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fs/hfs/hfsvolume.h"
#include "fs/hfs/hfsvolumeitem.h"
#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/fuzztarget.h"
#include "storage/disks.h"

namespace hfs_volume_header_fuzz {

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
      // The fork's end too: past its first eight extents the extents-overflow records are read.
      if (child->getSize() > 4096) child->readData(child->getSize() - 512, buffer.data(), 512);
      if (auto* hfs = dynamic_cast<THFSVolumeItem*>(child)) hfs->readResourceFork(0, buffer.data(), 512);
    }
  }
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  fuzzsupport::TMemoryDisk disk(data, size, 512, 4);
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

}  // namespace hfs_volume_header_fuzz
