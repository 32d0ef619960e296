// A directory's blocks read through readDirectory (and the parent its ".." names), and each block's entries with the deleted ones left in
// the room of the entries before them: the input is the directory's data.
// ctest-labels: ext2

#include <cstring>
#include <vector>

#include "fs/ext2/ext2deletednames.h"
#include "fs/ext2/ext2volume.h"
#include "fuzz/support/fuzztarget.h"
#include "tests/support/fakedisk.h"

namespace ext2_dirblock_fuzz {
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  constexpr uint32_t kBlockSize = 1024;
  const uint32_t dirBlocks = static_cast<uint32_t>(std::min<size_t>((size + kBlockSize - 1) / kBlockSize, 12));
  TFakeDisk disk((dirBlocks + 2) * 2, 512);
  std::memset(disk.Data.data(), 0, disk.Data.size());
  std::memcpy(disk.Data.data() + kBlockSize, data, std::min<size_t>(size, dirBlocks * kBlockSize));
  disk.open(false);
  TEXT2Volume volume(&disk, nullptr);
  volume.setAllocBlockSize(kBlockSize);
  volume.FBlockCount = dirBlocks + 2;
  uint8_t raw[TEXT2Inode::kRawSize] = {};
  raw[1] = 0x41;  // directory, 0755
  raw[0] = 0xED;
  Put32(raw + 4, dirBlocks * kBlockSize);
  for (uint32_t i = 0; i < dirBlocks; ++i) Put32(raw + 40 + 4 * i, i + 1);
  TEXT2Inode inode(&volume, 2, raw);
  std::vector<TEXT2VolumeItem*> items;
  inode.readDirectory(items);
  for (TEXT2VolumeItem* item : items) delete item;
  (void)inode.parentNamed();
  std::vector<TEXT2BlockEntry> entries;
  for (size_t at = 0; at < size; at += kBlockSize)
    EXT2BlockEntries(data + at, static_cast<uint32_t>(std::min<size_t>(kBlockSize, size - at)), 1000, entries);
  for (const TEXT2BlockEntry& e : entries) (void)EXT2EntryTypeFits(e.FileType, 0x8000);
  disk.close();
  return 0;
}

}  // namespace ext2_dirblock_fuzz
