// The ext2 superblock and the group descriptor table that follows it, mounted and browsed.
// ctest-labels: ext2

#include <cstring>
#include <memory>

#include "fs/ext2/ext2volume.h"
#include "fuzz/support/fuzztarget.h"
#include "tests/support/fakedisk.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  // The input starts at byte 1024 of a 256 KiB disk: superblock, then the descriptors at 2048.
  constexpr size_t kDiskSize = 256 * 1024;
  TFakeDisk disk(kDiskSize / 512, 512);
  std::memset(disk.Data.data(), 0, disk.Data.size());
  std::memcpy(disk.Data.data() + 1024, data, std::min(size, kDiskSize - 1024));
  disk.open(false);
  TEXT2Volume volume(&disk, nullptr);
  if (volume.mount(true)) {
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    root->addChildren(0, 1);
    for (int64_t b = 0; b < 300; b += 7) volume.isAllocationBlockUsed(b);
    for (uint32_t n = 1; n < 40; ++n) delete volume.getInode(n);
  }
  disk.close();
  return 0;
}
