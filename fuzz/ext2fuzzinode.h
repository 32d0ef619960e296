#pragma once
// One ext2 inode over an in-memory volume of 1 KiB blocks, for the ext2 inode targets: the first 128 bytes
// of the input are the inode, the rest the volume's blocks (two more, zero, after them).

#include <cstring>
#include <memory>

#include "fs/ext2/ext2volume.h"
#include "tests/support/fakedisk.h"

struct TExt2FuzzInode {
  static constexpr uint32_t kBlockSize = 1024;

  // size is at least TEXT2Inode::kRawSize.
  TExt2FuzzInode(const uint8_t* data, size_t size)
      : Blocks(static_cast<int64_t>((size - TEXT2Inode::kRawSize) / kBlockSize) + 2), Disk(Blocks * 2, 512) {
    Disk.KeepCallLog = false;
    std::memset(Disk.Data.data(), 0, Disk.Data.size());
    std::memcpy(Disk.Data.data(), data + TEXT2Inode::kRawSize, size - TEXT2Inode::kRawSize);
    Disk.open(false);
    Volume = std::make_unique<TEXT2Volume>(&Disk, nullptr);
    Volume->setAllocBlockSize(kBlockSize);
    Volume->FBlockCount = static_cast<uint32_t>(Blocks);
    Inode = std::make_unique<TEXT2Inode>(Volume.get(), 12, data);
  }
  ~TExt2FuzzInode() {
    Inode.reset();
    Volume.reset();
    Disk.close();
  }

  const int64_t Blocks;
  TFakeDisk Disk;
  std::unique_ptr<TEXT2Volume> Volume;
  std::unique_ptr<TEXT2Inode> Inode;
};
