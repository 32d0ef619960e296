/*
 * Builds the extent list of one fork and maps byte offsets within the fork onto byte offsets in
 * the volume. parse takes a full fork record (logical size, clump size, block count and eight
 * descriptors), while parseExtentRecord takes only the descriptors of an extents-overflow record
 * and zeroes the sizes. getVolumeOfs walks the extents in order, so a mapping counts from the
 * first block the extents in hand cover. It needs FForkVolume and its allocation block size, so it
 * fails until parse or parseExtentRecord has set the volume.
 */
#include "fs/hfs/hfsforkdata.h"

#include "core/byteorder.h"
#include "fs/hfs/hfsvolume.h"

using enum TLogLevel;

THFSForkData::THFSForkData() : TBaseObject("THFSForkData") {}

THFSForkData* THFSForkData::CreateFromForkRecord(THFSVolume* volume, const uint8_t* record) {
  auto* fork = new THFSForkData();
  fork->parse(volume, record);
  return fork;
}

void THFSForkData::parse(THFSVolume* volume, const uint8_t* record) {
  FForkVolume = volume;
  FExtents.Clear();
  // The 64-bit logical size is stored as two big-endian 32-bit halves, high half first.
  FLogicalSize = static_cast<int64_t>(uint64_t(BE32(record)) << 32 | BE32(record + 4));
  FClumpSize = BE32(record + 8);
  FTotalBlocks = BE32(record + 12);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    const uint8_t* d = record + 16 + 8 * i;
    THFSPlusExtentDescriptor e{BE32(d), BE32(d + 4)};
    // Empty descriptors are dropped, but later non-empty ones are still kept, so FExtents holds
    // only runs with blocks.
    if (e.blockCount == 0) continue;
    FExtents.PushBack(e);
    sum += e.blockCount;
  }
  // The block count is only ever lowered to what the kept extents cover, never raised. For
  // example, a record claiming 100 blocks with extents summing to 60 ends with 60, so readFileAt
  // turns to the overflow tree from block 60.
  if (sum < FTotalBlocks) {
    LogFmt(DEBUG, "parse correcting totalBlocks (%d instead %d)", sum, FTotalBlocks);
    FTotalBlocks = sum;
  }
}

void THFSForkData::parseExtentRecord(THFSVolume* volume, const uint8_t* descriptors, uint32_t n) {
  FForkVolume = volume;
  FExtents.Clear();
  FLogicalSize = 0;
  FClumpSize = 0;
  FTotalBlocks = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* d = descriptors + 8 * i;
    THFSPlusExtentDescriptor e{BE32(d), BE32(d + 4)};
    LogFmt(DEBUG, "startBlock=%d, blockCount=%d", e.startBlock, e.blockCount);
    // A descriptor with start block 0 or no blocks is skipped and not counted.
    if (e.startBlock == 0 || e.blockCount == 0) continue;
    FExtents.PushBack(e);
    FTotalBlocks += e.blockCount;
  }
}

bool THFSForkData::getVolumeOfs(int64_t fileOffset, int64_t& volumeOffset, int64_t& length) {
  const uint32_t bs = FForkVolume ? FForkVolume->getAllocBlockSize() : 0;
  if (bs == 0) {
    LogFmt(ERROR, "getVolumeOfs error - incorrect vol.allocBlockSize (%d)", bs);
    return false;
  }
  if (fileOffset < 0) return false;
  // Example with bs 4096 and fileOffset 10000: b is 2 and r is 1808.
  const int64_t b = fileOffset / bs;
  const int64_t r = fileOffset % bs;
  if (FExtents.IsEmpty()) {
    LogFmt(DEBUG, "getVolumeOfs error - tried to map behind physical end of file (extentOfs=%d)", r);
    return false;
  }
  int64_t sum = 0;
  const THFSPlusExtentDescriptor* reached = nullptr;
  // The loop stops at the first extent whose running end passes b. If none does, reached is the
  // last extent and length comes out zero or negative.
  for (const THFSPlusExtentDescriptor& e : FExtents) {
    if (e.blockCount == 0) {
      Log(DEBUG, "getVolumeOfs error - tried to map past physical end of file blockCount=0");
      return false;
    }
    sum += e.blockCount;
    reached = &e;
    if (sum > b) break;
  }
  const int64_t c = reached->blockCount;
  // Extents {100,2},{500,3} with b 2 and r 1808: the loop stops at the second extent with sum 5
  // and c 3, so volumeOffset is (500+2-2)*4096+1808 = 2049808 and length is 3*4096-1808 = 10480.
  volumeOffset = (static_cast<int64_t>(reached->startBlock) + b - (sum - c)) * bs + r;
  length = (sum - b) * bs - r;
  return true;
}

void THFSForkData::dump() {
  // Returns at once unless a logger exists and would print DEBUG lines.
  if (!Logger || !Logger->WouldLog(DEBUG)) return;
  Log(DEBUG, "========HFSForkData::dump=======");
  LogFmt(DEBUG, "  logicalSize=%d, totalBlocks=%d, clumpSize=%d, extents:", FLogicalSize, FTotalBlocks, FClumpSize);
  uint32_t i = 0;
  for (const THFSPlusExtentDescriptor& e : FExtents)
    LogFmt(DEBUG, "  extent #%d: startBlock %d, blockCount %d", i++, e.startBlock, e.blockCount);
}
