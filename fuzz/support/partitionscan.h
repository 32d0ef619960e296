#pragma once
// The path a disk takes when the program lists it: the partition table is scanned, the partitions are
// sorted and each one is opened and read at both ends through its window on the disk.

#include <vector>

#include "fuzz/support/fuzzsupport.h"
#include "storage/partition.h"

namespace fuzzsupport {

// A disk of at least 1 MiB (whatever the block size) so that a seed need only hold a table's blocks.
inline void ScanPartitionTable(const uint8_t* data, size_t size, uint32_t blockSize) {
  InstallLogger();
  TMemoryDisk disk(data, size, blockSize, (1 << 20) / blockSize);
  disk.scanPartitionTable();
  disk.sortPartitionList();
  std::vector<uint8_t> block(blockSize);
  for (int32_t i = 0; i < disk.GetPartitionCount(); ++i) {
    auto* p = static_cast<TPartition*>(disk.GetPartition(i));
    (void)p->GetID();
    if (!p->open(false)) continue;
    p->readBlocks(0, 1, block.data());
    p->readBlocks(p->GetBlockCount() - 1, 1, block.data());
    p->close();
  }
  disk.clearPartitionList();
}

}  // namespace fuzzsupport
