// ctest-labels: ntfs
// The boot sector of a volume: parameters, then the mount that follows them to $MFT, $Volume,
// $Bitmap and the root folder of an in-memory disk, and the structure check over the same records.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fs/ntfs/ntfsitems.h"
#include "fs/ntfs/ntfsvolume.h"
#include "fuzz/support/fuzztarget.h"
#include "tests/support/fakedisk.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 512 || size > 65536) return 0;
  static TFakeDisk disk(4096);
  static bool opened = (disk.KeepCallLog = false, disk.open(false));
  (void)opened;
  std::memset(disk.Data.data(), 0, disk.Data.size());
  std::memcpy(disk.Data.data(), data, size);
  TNTFSVolume volume(&disk, nullptr);
  if (volume.mount(true) && volume.getRootItem()) {
    volume.checkStructures();
    volume.getRootItem()->addChildren(0, 0);
    volume.LoadMFTBitmap();
  }
  return 0;
}
