/*
 * Mounts HFS, HFS+ and HFSX volumes, including an HFS+ volume embedded in an HFS wrapper, and
 * reads file forks through their extents. mount wraps mountImpl, which turns any exception into a
 * failed mount and records the result as the mount flag. mountImpl reads the volume header. For a
 * wrapper it either loads the plain HFS bitmap or moves the disk offset to the embedded volume. It
 * then builds the extents-overflow tree, the catalog tree and the allocation bitmap, and last
 * looks up the volume name. readFileAt is the common read path: it maps blocks through a fork's
 * own extents and, beyond them, through records of the extents-overflow tree found via one shared
 * root node.
 */
#include "fs/hfs/hfsvolume.h"

#include <algorithm>
#include <exception>
#include <new>

#include "core/byteorder.h"
#include "fs/hfs/hfsvolumeitem.h"

using enum TLogLevel;

namespace {
// Above this many bitmap bits a bitmap must not claim more blocks than the disk has.
constexpr int64_t kLargeBitmapBits = 0x50000;
// Nested extents-overflow lookups (reading a tree node may itself need a lookup).
constexpr uint32_t kMaxNestedLookups = 20;
constexpr const char* kSeparator = "-------------------------------------------------";
}  // namespace

// The size must lie between 512 and 65536 bytes and be a whole multiple of the disk's sector size.
// For example, 4096 on a 512-byte disk passes, while 1000 fails.
bool validHFSBlockSize(uint32_t size, TDisk* disk) {
  if (size < 512 || size > 65536 || !disk || disk->GetBlockSize() == 0) return false;
  return size % disk->GetBlockSize() == 0;
}

// Until mount reads a header, the allocation block size and count default to the disk's, so block
// arithmetic never divides by zero.
THFSVolume::THFSVolume(TDisk* disk, TScanParams* scanParams, const char* className)
    : TVolume(disk, scanParams, className) {
  if (disk) {
    setAllocBlockSize(disk->GetBlockSize());
    FAllocBlockCount = disk->GetBlockCount();
  }
}

THFSVolume::~THFSVolume() {
  // Trees and the shared node read through this volume: free them while it is whole.
  FExtentsFileRootNode.reset();
  // The root node keeps a pointer to the extents tree (FTree), so the node is released before the
  // trees.
  FCatalogFile.reset();
  FExtentsOverflowFile.reset();
  FAllocationFile.reset();
}

// One bit per allocation block, most significant bit first. For example, block 10 is tested in
// byte 1 with mask 0x80>>2 = 0x20. With no bitmap loaded, every block reads as unused.
bool THFSVolume::isAllocationBlockUsed(int64_t block) {
  if (FAllocFileContents.empty() || block < 0) return false;
  const int64_t index = block / 8;
  if (index >= FAllocFileContentsSize) {
    Log(DEBUG, "isAllocationBlockUsed error: index out of range!");
    return false;
  }
  return (FAllocFileContents[static_cast<size_t>(index)] & (0x80 >> (block % 8))) != 0;
}

bool THFSVolume::mount(bool addRootItem) {
  // The base mount's result is not used; success depends only on mountImpl.
  TVolume::mount(addRootItem);
  bool result = false;
  try {
    result = mountImpl(addRootItem);
  } catch (const std::exception& e) {
    LogCaught(e);
    result = false;
  }
  setFlag(TVolumeFlag::flag_mountSuccess, result);
  return result;
}

bool THFSVolume::mountImpl(bool addRootItem) {
  Log(DEBUG, "mount");
  uint8_t header[kHFSVolumeHeaderSize];
  if (!read(FVolumeHeaderOfs, kHFSVolumeHeaderSize, header)) return false;
  FFirstAllocBlockOfs = FDiskOffset;

  // An HFS signature means the header is an HFS master directory block, whose block count is only
  // 16 bits.
  if (BE16(header) == kHFSSigWord) {
    const uint8_t* mdb = header;
    LogFmt(INFO, "================== Mount HFS volume header ====================");
    LogFmt(INFO, "diskOfs:        %d", FDiskOffset);
    LogFmt(INFO, "signature:      $%x", BE16(mdb));
    const uint32_t alBlkSiz = BE32(mdb + 20);
    setAllocBlockSize(alBlkSiz);
    LogFmt(INFO, "folderCount:    %d", BE32(mdb + 88));
    LogFmt(INFO, "fileCount:      %d", BE32(mdb + 84));
    LogFmt(INFO, "allocBlockSize: %d", alBlkSiz);
    FAllocBlockCount = BE16(mdb + 18);
    LogFmt(INFO, "allocBlocks:    %d", FAllocBlockCount);
    LogFmt(INFO, "allocationFileFirstBlock: %d", BE16(mdb + 14));
    if (!validHFSBlockSize(alBlkSiz, FDisk)) {
      Log(ERROR, "invalid allocBlockSize");
      return false;
    }
    // Without an HFS+ signature in the embedded-volume field, this is a plain HFS volume and
    // mounting ends after its bitmap and name.
    if (BE16(mdb + 124) != kHFSPlusSigWord) {
      if (!mountPlainHFS(mdb)) return false;
      loadVolumeName(addRootItem);
      return true;
    }
    const uint32_t alBlSt = BE16(mdb + 28);
    const uint32_t embedStart = BE16(mdb + 126);
    LogFmt(INFO, "drAlBlSt:       %d", alBlSt);
    LogFmt(INFO, "drEmbedExtend.startBlock: %d", embedStart);
    LogFmt(INFO, "drAlBlkSiz:     %d", alBlkSiz);
    // 64 bits: an embedded volume may begin beyond 4 GiB.
    const int64_t embedded = static_cast<int64_t>(alBlSt) * 512 + static_cast<int64_t>(embedStart) * alBlkSiz;
    LogFmt(INFO, "embeddded HFS+ volume at offset: %d", embedded);
    // The header is replaced by the embedded volume's, and the HFS+/HFSX signature check below
    // applies to it.
    if (!read(embedded + FVolumeHeaderOfs, kHFSVolumeHeaderSize, header)) return false;
    const int64_t before = FDiskOffset;
    setDiskOffset(FDiskOffset + embedded);
    // If the volume does not end up exactly at the embedded offset, the mount fails rather than
    // reading from a shifted position.
    if (FDiskOffset != before + embedded) return false;
    FFirstAllocBlockOfs = FDiskOffset;
  }

  const uint16_t sig = BE16(header);
  if (sig != kHFSPlusSigWord && sig != kHFSXSigWord) {
    LogFmt(ERROR, "not an HFS volume (diskOfs=%d, volumeHeaderOfs=%d, sig=%02x,%02x)!", FDiskOffset, FVolumeHeaderOfs,
           header[0], header[1]);
    return false;
  }
  LogFmt(INFO, "================== Mount HFS Plus volume header ====================");
  LogFmt(INFO, "diskOfs:   %d", FDiskOffset);
  LogFmt(INFO, "signature: $%x", sig);
  const uint32_t blockSize = BE32(header + 40);
  setAllocBlockSize(blockSize);
  LogFmt(INFO, "folderCount:    %d", BE32(header + 36));
  LogFmt(INFO, "fileCount:      %d", BE32(header + 32));
  LogFmt(INFO, "allocBlockSize: %d", blockSize);
  FAllocBlockCount = BE32(header + 44);
  LogFmt(INFO, "allocBlocks:    %d", FAllocBlockCount);
  if (!validHFSBlockSize(blockSize, FDisk)) {
    Log(ERROR, "invalid allocBlockSize");
    return false;
  }
  // Problems with the allocation file are only logged, so the mount still succeeds with an empty
  // bitmap.
  mountHFSPlusFiles(header);
  loadVolumeName(addRootItem);
  return true;
}

// Always answers true; a bad or unreadable bitmap only leaves FAllocFileContents empty.
bool THFSVolume::mountPlainHFS(const uint8_t* mdb) {
  Log(INFO, "non embedded HFS+");
  Log(DEBUG, kSeparator);
  // Allocation block 0 lies drAlBlSt sectors into the volume, not at its start.
  FFirstAllocBlockOfs = FDiskOffset + static_cast<int64_t>(BE16(mdb + 28)) * 512;
  const int64_t blocks = BE16(mdb + 18);
  // Above 0x50000 bits, a bitmap claiming more blocks than the disk has sectors is rejected.
  if (blocks > kLargeBitmapBits && FDisk->GetBlockCount() < blocks) {
    LogFmt(ERROR, "mount error: allocation file blocks (%d) > total disk blocks (%d)", blocks, FDisk->GetBlockCount());
  } else if (blocks == 0) {
    Log(ERROR, "error allocation file size is zero");
  } else {
    // One byte per eight blocks, rounded up: 1000 blocks give 125 bytes.
    FAllocFileContentsSize = (blocks + 7) / 8;
    FAllocFileContents.assign(static_cast<size_t>(FAllocFileContentsSize), 0);
    if (!read(static_cast<int64_t>(BE16(mdb + 14)) * 512, static_cast<uint32_t>(FAllocFileContentsSize),
              FAllocFileContents.data())) {
      Log(ERROR, "error reading allocation file!");
      FAllocFileContents.clear();
      FAllocFileContentsSize = 0;
    }
  }
  Log(DEBUG, kSeparator);
  return true;
}

// The extents tree and its root node are built first, because the later read of the allocation
// file through readFileAt may need overflow records. The fork records sit at header offsets 192
// (extents), 272 (catalog) and 112 (allocation). The trees take their forks; FAllocationFile holds
// the allocation fork.
void THFSVolume::mountHFSPlusFiles(const uint8_t* header) {
  Log(DEBUG, "------------------ Extents Overflow File ------------------");
  THFSForkData* extents = THFSForkData::CreateFromForkRecord(this, header + 192);
  extents->dump();
  FExtentsOverflowFile = std::make_unique<THFSBTree>(extents, kHFSExtentsFileID, "ExtentsOverflowFile");
  // This one node object is shared by every overflow lookup in readFileAt.
  FExtentsFileRootNode = std::make_unique<THFSBTreeNode>(FExtentsOverflowFile.get(), FExtentsOverflowFile->FHeader.rootNode);

  Log(DEBUG, "------------------ Catalog File ------------------");
  THFSForkData* catalog = THFSForkData::CreateFromForkRecord(this, header + 272);
  catalog->dump();
  FCatalogFile = std::make_unique<THFSBTree>(catalog, kHFSCatalogFileID, "CatalogFile");

  Log(DEBUG, "------------------ Allocation File ------------------");
  FAllocationFile.reset(THFSForkData::CreateFromForkRecord(this, header + 112));
  FAllocationFile->dump();
  const int64_t logicalSize = FAllocationFile->FLogicalSize;
  LogFmt(DEBUG, "allocationFile logicalSize=%d", logicalSize);
  // A size beyond 2^59 bytes would overflow the bit count below; no disk has that many blocks.
  const bool huge = logicalSize > (int64_t{1} << 59);
  if (logicalSize <= 0) {
    Log(ERROR, "error allocation file size is zero");
  } else if (huge || (logicalSize * 8 > kLargeBitmapBits && FDisk->GetBlockCount() < logicalSize * 8)) {
    LogFmt(ERROR, "mount error: allocation file blocks (%d) > total disk blocks (%d)", huge ? logicalSize : logicalSize * 8,
           FDisk->GetBlockCount());
  } else {
    try {
      FAllocFileContents.assign(static_cast<size_t>(logicalSize), 0);
      FAllocFileContentsSize = logicalSize;
      // Reads the data fork (type 0) of the allocation file, so bitmap blocks past the header's
      // eight extents come from the overflow tree.
      if (!readFileAt(kHFSAllocationFileID, 0, FAllocFileContents.data(), 0, logicalSize, FAllocationFile.get())) {
        Log(ERROR, "error reading allocation file!");
        FAllocFileContents.clear();
        FAllocFileContentsSize = 0;
      }
    } catch (const std::bad_alloc&) {
      Log(ERROR, "error allocating memory for allocation file!");
      FAllocFileContents.clear();
      FAllocFileContentsSize = 0;
    }
  }
  Log(DEBUG, kSeparator);
}

void THFSVolume::loadVolumeName(bool addRootItem) {
  // The root folder's record is the one child of the root's parent; its name is the volume's.
  THFSVolumeItem parent("", this, true, kHFSRootParentID);
  parent.addChildren(0, 0);
  if (parent.getChildCount(true) > 0) {
    // If the root's parent has no child, FName keeps its earlier value, and the root item below is
    // still created with it.
    FName = parent.getChild(0, true)->getName();
    LogFmt(INFO, "volume name: %s", FName);
    FVolumeNameFound = true;
  }
  if (addRootItem) setRootItem(THFSVolumeItem::CreateRoot(FName, this));
  Log(DEBUG, "testing");
}

// Copies count bytes starting at offset of the given fork into buffer, one extent piece per pass.
// A count of 0 answers true without reading.
bool THFSVolume::readFileAt(int64_t fileID, uint32_t forkType, uint8_t* buffer, int64_t offset, int64_t count,
                            THFSForkData* forkData) {
  const int64_t bs = getAllocBlockSize();
  if (!forkData || !buffer || offset < 0 || count < 0 || bs == 0) return false;
  THFSForkData work;
  TExtentsFileComparator comparator;
  // Lets the search settle on the highest record below the key, so the start block need not match
  // exactly.
  comparator.FReturnHighest = true;
  // forkStart is the first fork block covered by current: 0 for the fork's own extents, or the
  // start block of the last overflow record found.
  int64_t forkStart = 0;
  THFSForkData* current = forkData;
  bool firstLookup = true;
  int32_t overflowRecord = -1;

  while (count >= 1) {
    const int64_t b = offset / bs;
    // Example: a fork whose own extents cover 60 blocks, with bs 4096 and offset 245760, gives b
    // 60, so the key (fileID, forkType, 60) is looked up.
    if (b - forkStart >= static_cast<int64_t>(current->FTotalBlocks)) {
      if (!FExtentsFileRootNode || !FExtentsOverflowFile) {
        Log(ERROR, "need to use Extents Overflow File, but FExtentsFileRootNode=nil for volume!");
        return false;
      }
      // Reading a tree node can itself lead back into readFileAt, so the nesting depth is counted
      // and capped.
      if (RFARecursiveCounter > kMaxNestedLookups) {
        Log(ERROR, "readFileAt - error! RFARecursiveCounter has maximum recursion reached! exiting");
        return false;
      }
      ++RFARecursiveCounter;
      THFSBTreeNode& node = *FExtentsFileRootNode;
      comparator.setSearchKey(fileID, forkType, b);
      bool found = true;
      // Only the first lookup re-reads the root and starts a walk. Later lookups in the same call
      // continue after overflowRecord, so successive records are found in order and each node is
      // entered at most once.
      if (firstLookup) {
        found = node.read(FExtentsOverflowFile->FHeader.rootNode);
        node.beginWalk();
        overflowRecord = -1;
        firstLookup = false;
      }
      found = found && node.findLeafRecord(comparator, overflowRecord);
      --RFARecursiveCounter;
      if (!found) {
        LogFmt(DEBUG, "readFileAt - error finding startBlock in Extents Overflow File=%d", b);
        Log(DEBUG, "---- search failed ---------");
        return false;
      }
      const TKeyedRecord& r = node.getRecord(static_cast<uint32_t>(overflowRecord));
      const THFSExtentKey key = node.extentKey(r);
      // The highest record below the key may belong to another file or to the other fork.
      if (key.fileID != fileID || key.forkType != forkType) {
        LogFmt(ERROR, "readFileAt - overflow record of file %d fork %d found for file %d fork %d", key.fileID,
               key.forkType, fileID, forkType);
        return false;
      }
      if (r.dataLength() < kHFSExtentRecordSize) {
        LogFmt(ERROR, "readFileAt - overflow record too short (%d bytes)", r.dataLength());
        return false;
      }
      // The 64 bytes checked above hold the eight descriptors, which replace the extents in work.
      work.parseExtentRecord(this, node.buffer() + r.FData, 8);
      work.dump();
      current = &work;
      // Offsets are then taken relative to this record. For example, with start block 60, fork
      // offset 245760+100 maps to offset 100 within work.
      forkStart = key.startBlock;
      if (b < forkStart || b >= forkStart + static_cast<int64_t>(work.FTotalBlocks)) {
        Log(ERROR, "error - wrong key has been given in findLeafRecord!");
        return false;
      }
    }
    int64_t volumeOffset = 0, length = 0;
    if (!current->getVolumeOfs(offset - forkStart * bs, volumeOffset, length)) {
      Log(ERROR, "getVolumeOfs result=false. Breaking.");
      return false;
    }
    // Length is zero or less when the block lies past every extent of current.
    if (length <= 0) {
      LogFmt(ERROR, "getVolumeOfs physLength=0 => exit(false)! FileID=%x, physOffset=%d, offset=%d, forkFileStartBlock=%d",
             fileID, volumeOffset, offset, forkStart);
      return false;
    }
    // Each read is limited to the rest of the extent, the bytes still wanted and the disk's
    // maximum read size; the next pass continues where this one stopped.
    length = std::min<int64_t>({length, count, TDisk::kMaxReadSize});
    if (!read(volumeOffset, static_cast<uint32_t>(length), buffer)) return false;
    count -= length;
    offset += length;
    buffer += length;
  }
  return true;
}
