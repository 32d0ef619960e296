// ISO 9660 volume descriptors from sector 16 on, with the directory records they lead to.
// ctest-labels: iso9660

#include <cstring>
#include <memory>
#include <vector>

#include "fs/iso9660/isovolume.h"
#include "fuzz/support/fuzztarget.h"
#include "tests/support/fakedisk.h"

namespace iso_descriptor_fuzz {
void Walk(TVolumeItem* folder, int depth, std::vector<uint8_t>& buffer) {
  if (depth > 4) return;
  folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (child->isContainer())
      Walk(child, depth + 1, buffer);
    else
      child->readData(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  }
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  // The input starts at sector 16 of a disk of 64 sectors.
  constexpr size_t kDiskSize = 64 * 2048, kStart = 16 * 2048;
  TFakeDisk disk(kDiskSize / 2048, 2048);
  std::memset(disk.Data.data(), 0, disk.Data.size());
  std::memcpy(disk.Data.data() + kStart, data, std::min(size, kDiskSize - kStart));
  disk.open(false);
  std::vector<uint8_t> buffer(4096);
  {
    TISOVolume volume(&disk, nullptr);
    if (volume.mount(true)) {
      std::unique_ptr<TVolumeItem> root(volume.getRootItem());
      Walk(root.get(), 0, buffer);
    }
  }
  // The lost-file scan's reading of records of unknown origin and size.
  std::vector<TISOVolumeItem*> list;
  const TISOReader read = [&disk](int64_t offset, uint32_t count, void* out) {
    return offset >= 0 && offset + count <= disk.GetSize() && disk.read(offset, count, out);
  };
  for (int64_t sector = 16; sector < 24; ++sector)
    TISOAnalyserRoutines::parseDir(read, sector * 2048, list, 0, TISONameMode::Guess);
  for (TISOVolumeItem* item : list) delete item;
  disk.close();
  return 0;
}

}  // namespace iso_descriptor_fuzz
