/*
 * Decides whether a byte range is free for the placeholder volume by checking its block span
 * against each partition's block span on the disk.
 */
#include "engine/placeholdervolume.h"

#include "storage/partition.h"

TPlaceholderVolume::TPlaceholderVolume(TDisk* disk, TScanParams* scanParams, const char* className)
    : TVolume(disk, scanParams, className) {}

bool TPlaceholderVolume::isDiskRangeFree(int64_t diskOffset, int64_t count) {
  if (!FDisk || diskOffset < 0 || count <= 0 || FDisk->GetBlockSize() == 0) return false;
  const int64_t bs = FDisk->GetBlockSize();
  // With 512-byte blocks, offset 1000 and count 100 give blocks 1 to 2, since (1000+99)/512 is 2.
  const int64_t first = diskOffset / bs, last = (diskOffset + count - 1) / bs;
  for (int32_t i = 0; i < FDisk->GetPartitionCount(); ++i) {
    auto* part = dynamic_cast<TPartition*>(FDisk->GetPartition(i));
    if (!part) return false;
    if (part->firstBlock <= last && part->lastBlock >= first) return false;
  }
  return true;
}
