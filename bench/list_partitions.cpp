// Lists the partitions that the partition-table reader finds in an image file, one line each:
// start block, block count and name, in the image disk's block size (compare with mmls).
#include <cstdio>

#include "storage/imagedisk.h"
#include "storage/partition.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <image file>\n", argv[0]);
    return 2;
  }
  TImageDisk disk(argv[1]);
  if (disk.GetBlockCount() == 0) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  disk.scanPartitionTable();
  std::printf("block size %u\n", disk.GetBlockSize());
  for (int32_t i = 0; i < disk.GetPartitionCount(); ++i) {
    auto* p = static_cast<TPartition*>(disk.GetPartition(i));
    std::printf("%010lld %010lld %s\n", static_cast<long long>(p->firstBlock),
                static_cast<long long>(p->GetBlockCount()), p->GetName().c_str());
  }
  return 0;
}
