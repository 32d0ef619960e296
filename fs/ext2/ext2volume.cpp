/*
 * Reads the layout of an ext2/ext3 volume. checkSuperblock validates the 1024-byte superblock and
 * derives the block size, the group count and the feature words from it; readSuperblock loads that
 * superblock and then builds the descriptor group. getBlockGroup keeps TEXT2BlockGroup objects in
 * FBlockGroups: the descriptor group (FDescGroup) plus at most one other, all under the recursive
 * FGroupLock. Each group reads the descriptor table when it keeps a superblock copy, then its own
 * descriptor, then its block and inode bitmaps. Look-ups of inodes and blocks go from the volume
 * to a group and then to a bitmap or an inode-table block, so mount must succeed in readSuperblock
 * before any of them.
 */
#include "fs/ext2/ext2volume.h"

#include <algorithm>
#include <cstring>

#include "core/byteorder.h"
#include "core/exceptions.h"
#include "core/lang.h"
#include "core/unicodestream.h"
#include "storage/disks.h"

using enum TLogLevel;

namespace {

// Widened to 64 bits so that a + b - 1 cannot wrap; e.g. ceilDiv(4097, 8) = 4104 / 8 = 513.
uint32_t ceilDiv(uint32_t a, uint32_t b) { return static_cast<uint32_t>((uint64_t{a} + b - 1) / b); }

bool isPowerOf(uint32_t value, uint32_t base) {
  // Zero is refused first: 0 % base is always 0, so the loop below would never end.
  if (value == 0) return false;
  while (value % base == 0) value /= base;
  // True when value is base to some power, 1 included; e.g. for base 3, 27 → 9 → 3 → 1 is true,
  // while 18 → 6 → 2 is false.
  return value == 1;
}

std::string featureText(uint32_t bits, std::initializer_list<std::pair<uint32_t, const char*>> names) {
  // The names of the set bits, joined in list order; empty when no listed bit is set.
  std::string text;
  for (const auto& [bit, name] : names)
    if (bits & bit) text += name;
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TEXT2Bitmap

TEXT2Bitmap::TEXT2Bitmap(uint32_t size) : TBaseObject("TEXT2Bitmap"), FBitmapSize(std::min(size, kMaxBitmapSize)) {
  // Zero-filled, so bytes the group never reads (no bitmap block, or bytes past one block) report
  // their bits as clear.
  FBits.assign(FBitmapSize, 0);
}

bool TEXT2Bitmap::isSet(uint64_t bit) const {
  // Bit n is bit n % 8 of byte n / 8, least significant first; bits past the capped size read as
  // clear instead of out of range.
  const uint64_t byte = bit / 8;
  if (byte >= FBitmapSize) return false;
  return (FBits[byte] >> (bit % 8)) & 1;
}

// ---------------------------------------------------------------------------------------------------
// TEXT2BlockGroup

TEXT2BlockGroup::TEXT2BlockGroup(TEXT2Volume* volume, uint32_t group)
    : TBaseObject("TEXT2BlockGroup"), FGroupVolume(volume), FGroupNo(group) {
  // Built in this order: the descriptor table (only in groups with a superblock copy), the group's
  // own descriptor, its inode count, then both bitmaps; every failure raises.
  LogFmt(DEBUG, "reading block group %d", group);
  if (volume->FInodeSize < 128) RaiseException(Exception(Sprintf("invalid inode size %d", volume->FInodeSize)));
  const uint32_t blockSize = volume->blockSize();
  if (volume->groupHasSuperblock(group)) {
    // The table follows the group's superblock copy, at the next block boundary.
    uint64_t p = group == 0 ? 1024 : volume->groupStartOfs(group);
    // The table starts after the 1024-byte superblock copy; group 0's superblock always lies at
    // byte 1024.
    p += 1024;
    // Rounded up to a block boundary: with 4096-byte blocks, group 0 gives 2048 → 4096 (block 1);
    // with 1024-byte blocks, 2048 stays as it is (block 2).
    p = (p + blockSize - 1) / blockSize * blockSize;
    // One 32-byte entry per group in the volume.
    const uint64_t bytes = uint64_t{volume->FGroupCount} * kDescriptorSize;
    // Checked before the table's memory is taken: a damaged group count must not cost megabytes.
    TDisk* disk = volume->getDisk();
    if (bytes > TDisk::kMaxReadSize || !disk ||
        static_cast<uint64_t>(volume->getDiskOffset()) + p + bytes > static_cast<uint64_t>(disk->GetSize()))
      RaiseException(Exception(Sprintf("cannot read block group %d", group)));
    FDescriptors.resize(bytes);
    if (!volume->read(static_cast<int64_t>(p), static_cast<uint32_t>(bytes), FDescriptors.data()))
      RaiseException(Exception(Sprintf("cannot read block group %d", group)));
    dump();
  }
  // A group without a table borrows the descriptor group's; with neither one loaded the lookup
  // fails and the group raises.
  if (!getGroupDescriptor(group, FDescriptor))
    RaiseException(Exception(Sprintf("cannot get group decriptor for group %d", group)));
  FInodeCount = volume->FInodesPerGroup;
  // Only the last group may hold fewer inodes.
  if (group + 1 == volume->FGroupCount) {
    Log(DEBUG, "this is the last blockgroup - limiting blocks/inodes");
    // This applies only when the whole volume has fewer inodes than one group; the modulo then
    // gives FInodesCount itself, e.g. 1000 of 2048 gives 1000. Otherwise the last group keeps
    // FInodesPerGroup.
    if (volume->FInodesCount < volume->FInodesPerGroup) FInodeCount = volume->FInodesCount % volume->FInodesPerGroup;
  }
  // One bit per block or inode, rounded up to whole bytes (8192 bits → 1024 bytes). At most one
  // block is read, and only when the descriptor names a nonzero block inside the volume; any other
  // case leaves the bitmap all clear.
  auto loadBitmap = [&](uint32_t bits, uint32_t block) {
    LogFmt(DEBUG, "allocating bitmap (%d bytes)", ceilDiv(bits, 8));
    auto bitmap = std::make_unique<TEXT2Bitmap>(ceilDiv(bits, 8));
    if (block != 0 && block < volume->FBlockCount)
      volume->read(static_cast<int64_t>(block) * blockSize, std::min(bitmap->FBitmapSize, blockSize),
                   bitmap->FBits.data());
    return bitmap;
  };
  FBlockBitmap = loadBitmap(volume->FBlocksPerGroup, FDescriptor.blockBitmap);
  FInodeBitmap = loadBitmap(volume->FInodesPerGroup, FDescriptor.inodeBitmap);
}

// Reads from the descriptor group's table when that group is loaded with one, otherwise from this
// group's own. Returns false for a group past FGroupCount or a table too short to hold the entry.
bool TEXT2BlockGroup::getGroupDescriptor(uint32_t group, TEXT2GroupDescriptor& d) {
  TEXT2Volume* v = FGroupVolume;
  if (group >= v->FGroupCount) return false;
  const std::vector<uint8_t>* table = &FDescriptors;
  if (v->FDescGroup != FGroupNo) {
    // getBlockGroup makes the descriptor group first; when that failed, this group's own copy serves.
    auto owner = v->FBlockGroups.find(v->FDescGroup);
    if (owner != v->FBlockGroups.end() && owner->second && !owner->second->FDescriptors.empty())
      table = &owner->second->FDescriptors;
  }
  // Group 5's entry is bytes 160 to 191 of the table; the fields are little-endian at fixed
  // offsets inside it.
  const uint64_t at = uint64_t{group} * kDescriptorSize;
  if (table->size() < at + kDescriptorSize) return false;
  const uint8_t* p = table->data() + at;
  d.blockBitmap = LE32(p);
  d.inodeBitmap = LE32(p + 4);
  d.inodeTable = LE32(p + 8);
  d.freeBlocks = LE16(p + 12);
  d.freeInodes = LE16(p + 14);
  d.usedDirs = LE16(p + 16);
  return true;
}

// Returns a new TEXT2Inode that nothing else holds, or null for inode 0, an index past this
// group's FInodeCount, a missing inode table, a block past the volume or a failed read.
TEXT2Inode* TEXT2BlockGroup::getInode(uint32_t inodeNo) {
  TEXT2Volume* v = FGroupVolume;
  if (inodeNo == 0) return nullptr;
  // Inodes count from 1: with 2048 per group, inode 1 is index 0 of group 0 and inode 2049 is
  // index 0 of group 1.
  const uint32_t index = (inodeNo - 1) % v->FInodesPerGroup;
  if (index >= FInodeCount) return nullptr;
  const uint32_t blockSize = v->blockSize();
  // Example: a table at block 100, 4096-byte blocks, 256-byte inodes and index 20 give 409600 +
  // 5120 = 414720, which is block 101, at byte 1024 inside it.
  const uint64_t offset = uint64_t{FDescriptor.inodeTable} * blockSize + uint64_t{index} * v->FInodeSize;
  const int64_t blockNo = static_cast<int64_t>(offset / blockSize);
  if (FDescriptor.inodeTable == 0 || static_cast<uint64_t>(blockNo) >= v->FBlockCount) return nullptr;
  if (blockNo != FTableBlockNo) {
    FTableBlock.resize(blockSize);
    // Invalidated before the read, so that a failed read never leaves an old block marked as
    // cached under the new number.
    FTableBlockNo = -1;
    if (!v->read(blockNo * blockSize, blockSize, FTableBlock.data())) return nullptr;
    FTableBlockNo = blockNo;
  }
  return new TEXT2Inode(v, inodeNo, FTableBlock.data() + offset % blockSize);
}

bool TEXT2BlockGroup::isInodeUsed(uint32_t inodeNo) const {
  // The bit index is the inode's place inside its group; this relies on the caller having picked
  // the inode's own group.
  return inodeNo != 0 && FInodeBitmap->isSet((inodeNo - 1) % FGroupVolume->FInodesPerGroup);
}

void TEXT2BlockGroup::dump() {
  // Logs nothing unless DEBUG logging is on, and then at most the first 10 descriptors, each only
  // when the table holds it whole.
  if (!Logger || !Logger->WouldLog(DEBUG)) return;
  LogFmt(DEBUG, "--------- group descriptors of group %d ----------", FGroupNo);
  Log(DEBUG, "group  block_bitmap  inode_bitmap  inode_table  free_blocks  free_inodes  used_dirs");
  const uint32_t rows = std::min<uint32_t>(FGroupVolume->FGroupCount, 10);
  LogFmt(DEBUG, "limiting to %d", rows);
  for (uint32_t g = 0; g < rows && (g + 1) * kDescriptorSize <= FDescriptors.size(); ++g) {
    const uint8_t* p = FDescriptors.data() + g * kDescriptorSize;
    LogFmt(DEBUG, "%6d  %10d  %10d  %10d  %10d  %10d  %10d", g, LE32(p), LE32(p + 4), LE32(p + 8), LE16(p + 12),
           LE16(p + 14), LE16(p + 16));
  }
}

// ---------------------------------------------------------------------------------------------------
// TEXT2Volume

TEXT2Volume::TEXT2Volume(TDisk* disk, TScanParams* scanParams) : TVolume(disk, scanParams, "TEXT2Volume") {}

// The groups are freed in the destructor body, before the base volume is destroyed.
TEXT2Volume::~TEXT2Volume() { FBlockGroups.clear(); }

// Checks the fields in order and sets members as it goes, so a false return may leave some of them
// changed. All offsets are little-endian superblock fields.
bool TEXT2Volume::checkSuperblock(const uint8_t* sb, uint32_t length) {
  if (length < 1024) return false;
  LogFmt(DEBUG, "superblock magic: %04X", LE16(sb + 56));
  if (LE16(sb + 56) != 0xEF53) {
    Log(DEBUG, "not an EXT2/3 superblock!");
    return false;
  }
  FRevMajor = LE32(sb + 76);
  FRevMinor = LE16(sb + 62);
  LogFmt(DEBUG, "revision: %d.%d", FRevMajor, FRevMinor);
  if (FRevMajor >= 2) {
    Log(DEBUG, "major revision not supported!");
    return false;
  }
  FFirstDataBlock = LE32(sb + 20);
  LogFmt(DEBUG, "firstDataBlock: %d", FFirstDataBlock);
  // Checked before the shift, which would overflow for large values.
  const uint32_t logBlockSize = LE32(sb + 24);
  if (logBlockSize >= 7) {
    Log(DEBUG, "we think there's a problem with blocksize");
    return false;
  }
  // Example: a log value of 2 gives 1024 << 2 = 4096-byte blocks; 6 gives the largest accepted, 64
  // KiB.
  setAllocBlockSize(1024u << logBlockSize);
  LogFmt(DEBUG, "allocBlockSize: %d", FAllocBlockSize);
  FBlocksPerGroup = LE32(sb + 32);
  LogFmt(DEBUG, "blocksPerGroup: %d", FBlocksPerGroup);
  if (FBlocksPerGroup == 0 || FBlocksPerGroup > 0x80000) {
    Log(DEBUG, "we think there's a problem with blocksPerGroup");
    return false;
  }
  FInodesPerGroup = LE32(sb + 40);
  LogFmt(DEBUG, "inodesPerGroup: %d", FInodesPerGroup);
  if (FInodesPerGroup == 0 || FInodesPerGroup > 0x80000) {
    Log(DEBUG, "we think there's a problem with inodesPerGroup");
    return false;
  }
  FSparseSuper = 0;
  FBlockGroupNo = 0;
  FBlockCount = LE32(sb + 4);
  LogFmt(DEBUG, "blockcount: %d", FBlockCount);
  FFeatureIncompat = 0;
  FFeatureROCompat = 0;
  // Revision 0 has no group number or feature words: they stay 0, and FDescGroup keeps whatever
  // value it had.
  if (FRevMajor == 1) {
    FBlockGroupNo = LE16(sb + 90);
    // The superblock copy names the group it lies in, and that group's descriptor table is the one
    // used.
    FDescGroup = FBlockGroupNo;
    LogFmt(DEBUG, "blockgroupno: %d", FBlockGroupNo);
    FFeatureROCompat = LE32(sb + 100);
    // Read-only feature bit 0x1: only some groups keep superblock copies (see groupHasSuperblock).
    FSparseSuper = FFeatureROCompat & 0x1;
    LogFmt(DEBUG, "Features required for writing: %d (%s)", FFeatureROCompat,
           featureText(FFeatureROCompat, {{0x1, "Sparse Superblock, "},
                                          {0x2, ",Large file support/64-bit file size, "},
                                          {0x4, "Binary tree sorted directory files, "}}));
    FFeatureIncompat = LE32(sb + 96);
    LogFmt(DEBUG, "Features required for reading: %d (%s)", FFeatureIncompat,
           featureText(FFeatureIncompat, {{0x1, "Disk/File compression is used, "}}));
    if (FFeatureIncompat & 0x1) {
      Log(DEBUG, "disk compression not supported!");
      return false;
    }
    // Extents, 64-bit descriptors, flexible groups and the like change the layout this reader assumes.
    if (FFeatureIncompat & ~kEXT2KnownIncompat) {
      LogFmt(DEBUG, "incompatible features not supported! (%d)", FFeatureIncompat & ~kEXT2KnownIncompat);
      return false;
    }
  }
  // The free count at offset 16 must not exceed the inode count at 0, and the free blocks at 12
  // must not exceed the blocks at 4.
  if (LE32(sb + 16) > LE32(sb + 0)) {
    Log(DEBUG, "free_inodes_count > superblock^.s_inodes_count");
    return false;
  }
  if (LE32(sb + 12) > LE32(sb + 4)) {
    Log(DEBUG, "free_blocks_count > superblock^.s_blocks_count");
    return false;
  }
  // Revision 0 has no inode-size field; its inodes are 128 bytes.
  FInodeSize = FRevMajor == 0 ? 128 : LE16(sb + 88);
  if (FInodeSize != 128 && FInodeSize != 256) {
    Log(DEBUG, "inode size should be a power of 2 and >= 128");
    return false;
  }
  FInodesCount = LE32(sb + 0);
  // Also keeps the subtraction below from wrapping.
  if (FFirstDataBlock >= FBlockCount) {
    Log(DEBUG, "first data block lies past the block count");
    return false;
  }
  // Example: 20000 blocks from first data block 0 with 8192 per group gives ceil(20000 / 8192) = 3
  // groups.
  FGroupCount = ceilDiv(FBlockCount - FFirstDataBlock, FBlocksPerGroup);
  LogFmt(DEBUG, "block groups: %d", FGroupCount);
  // Every group that keeps a descriptor table holds it whole.
  if (uint64_t{FGroupCount} * TEXT2BlockGroup::kDescriptorSize > uint64_t{FBlocksPerGroup} * FAllocBlockSize) {
    Log(DEBUG, "we think there's a problem with the block group count");
    return false;
  }
  // The journal fields are only logged.
  if (LE32(sb + 224) != 0) {
    LogFmt(DEBUG, "journal inum: %d", LE32(sb + 224));
    LogFmt(DEBUG, "journal dev: %d", LE32(sb + 228));
    LogFmt(DEBUG, "journal last orphan: %d", LE32(sb + 232));
  }
  return true;
}

// 16 bytes from offset 120, ended by a zero where shorter; bytes that are no UTF-8 are taken as Latin-1.
std::string TEXT2Volume::SuperblockLabel(const uint8_t* sb) {
  std::string raw(reinterpret_cast<const char*>(sb + 120), 16);
  // Cut at the first zero; with none, find gives npos and all 16 bytes stay, before trailing
  // spaces are trimmed.
  raw = raw.substr(0, raw.find('\0'));
  while (!raw.empty() && raw.back() == ' ') raw.pop_back();
  if (IsValidUtf8(raw)) return raw;
  std::string text;
  for (unsigned char c : raw) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      // Each Latin-1 byte becomes two UTF-8 bytes, e.g. 0xE9 → C3 A9.
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

bool TEXT2Volume::readSuperblock() {
  // Reads 1024 bytes at FSuperblockOfs.
  if (!read(FSuperblockOfs, sizeof FSuperblock, FSuperblock)) return false;
  if (!checkSuperblock(FSuperblock, sizeof FSuperblock)) return false;
  std::lock_guard<std::recursive_mutex> guard(FGroupLock);
  // Groups built from an earlier superblock are dropped, so none mixes with the new counts. The
  // result is true even when the descriptor group then fails to load.
  FBlockGroups.clear();
  FLoadedGroup = -1;
  if (TEXT2BlockGroup* g = getBlockGroup(FDescGroup)) g->dump();
  return true;
}

bool TEXT2Volume::mount(bool addRootItem) {
  // The base mount runs first. A nonzero start block on the base disk replaces the default
  // FSuperblockOfs of 1024.
  TVolume::mount(addRootItem);
  bool result = false;
  try {
    TDisk* base = FDisk ? FDisk->GetBaseDisk() : nullptr;
    if (base && base->GetStartBlock() != 0) {
      LogFmt(INFO, "fileSystemOfsHint=%d", base->GetStartBlock());
      FSuperblockOfs = base->GetStartBlock();
    }
    LogFmt(INFO, "EXT2Volume::mount (superblockofs=%d)", FSuperblockOfs);
    if (!readSuperblock()) {
      Log(INFO, "not an EXT2/3 volume!");
    } else {
      // Allocation blocks count from the volume's own start.
      FFirstAllocBlockOfs = FDiskOffset;
      if (const std::string label = SuperblockLabel(FSuperblock); !label.empty()) FName = label;
      // Inode 2 is the root folder.
      if (addRootItem) setRootItem(new TEXT2VolumeItem(TrOr("core_Root", "Root"), this, true, 2));
      result = true;
    }
  } catch (const std::exception& e) {
    // Any exception from reading is logged and reported as a failed mount. Both flags below are
    // set however the mount ends.
    LogCaught(e);
    result = false;
  }
  setFlag(TVolumeFlag::flag_mountSuccess, result);
  setFlag(TVolumeFlag::flag_notyetmounted, false);
  return result;
}

bool TEXT2Volume::groupHasSuperblock(uint32_t group) const {
  // Without sparse superblocks every group keeps a copy. With them only groups 0 and 1 and the
  // powers of 3, 5 and 7 do, e.g. 25 yes, 6 no.
  if (!FSparseSuper || group <= 1) return true;
  return isPowerOf(group, 3) || isPowerOf(group, 5) || isPowerOf(group, 7);
}

uint64_t TEXT2Volume::groupStartOfs(uint32_t group) const {
  // Example: first data block 1, 8192 blocks per group and 1024-byte blocks put group 1 at 8193 ×
  // 1024 = 8389632.
  return (uint64_t{FFirstDataBlock} + uint64_t{group} * FBlocksPerGroup) * FAllocBlockSize;
}

bool TEXT2Volume::isTableBlock(uint32_t block) {
  if (FBlocksPerGroup == 0 || FInodesPerGroup == 0 || FAllocBlockSize == 0 || block < FFirstDataBlock) return false;
  // The group is the one whose block range holds this block, counted from the first data block.
  const uint64_t group = (uint64_t{block} - FFirstDataBlock) / FBlocksPerGroup;
  if (group >= FGroupCount) return false;
  std::lock_guard<std::recursive_mutex> guard(FGroupLock);
  // The descriptor group keeps every group's descriptor; without flexible groups a group's tables lie in it.
  TEXT2BlockGroup* owner = getBlockGroup(FDescGroup);
  TEXT2GroupDescriptor d;
  if (!owner || !owner->getGroupDescriptor(static_cast<uint32_t>(group), d)) return false;
  // Whole blocks taken by the group's inode table, e.g. 2048 inodes × 256 bytes / 4096 = 128.
  const uint64_t tableBlocks = (uint64_t{FInodesPerGroup} * FInodeSize + FAllocBlockSize - 1) / FAllocBlockSize;
  return (d.blockBitmap != 0 && block == d.blockBitmap) || (d.inodeBitmap != 0 && block == d.inodeBitmap) ||
         (d.inodeTable != 0 && block >= d.inodeTable && block - uint64_t{d.inodeTable} < tableBlocks);
}

// Returns a cached group or builds one; construction failures are logged and give null. A pointer
// returned for a group other than the descriptor group stays valid only until a call builds
// another group, which erases it, so callers keep FGroupLock while they use it.
TEXT2BlockGroup* TEXT2Volume::getBlockGroup(uint32_t group) {
  std::lock_guard<std::recursive_mutex> guard(FGroupLock);
  if (group >= FGroupCount) return nullptr;
  auto it = FBlockGroups.find(group);
  if (it != FBlockGroups.end()) return it->second.get();
  try {
    // Only one group stays loaded beside the one that holds the descriptor table in use.
    if (FLoadedGroup >= 0 && static_cast<uint32_t>(FLoadedGroup) != FDescGroup)
      FBlockGroups.erase(static_cast<uint32_t>(FLoadedGroup));
    FLoadedGroup = -1;
    // The descriptor group is made first, so a group being made never finds itself half-built.
    if (group != FDescGroup && FDescGroup < FGroupCount && !FBlockGroups.count(FDescGroup)) {
      try {
        FBlockGroups[FDescGroup] = std::make_unique<TEXT2BlockGroup>(this, FDescGroup);
      } catch (const std::exception& e) {
        FBlockGroups.erase(FDescGroup);
        LogCaught(e);
      }
    }
    auto made = std::make_unique<TEXT2BlockGroup>(this, group);
    TEXT2BlockGroup* result = made.get();
    FBlockGroups[group] = std::move(made);
    // Only a group other than the descriptor group is tracked as the one a later call may evict.
    if (group != FDescGroup) FLoadedGroup = static_cast<int32_t>(group);
    return result;
  } catch (const std::exception& e) {
    LogCaught(e);
    return nullptr;
  }
}

TEXT2Inode* TEXT2Volume::getInode(uint32_t inodeNo) {
  if (inodeNo == 0 || inodeNo > FInodesCount || FInodesPerGroup == 0) return nullptr;
  // Held across the group look-up and the inode read, so the group cannot be evicted in between.
  std::lock_guard<std::recursive_mutex> guard(FGroupLock);
  TEXT2BlockGroup* g = getBlockGroup(getGroupOfInode(inodeNo));
  return g ? g->getInode(inodeNo) : nullptr;
}

bool TEXT2Volume::isInodeUsed(uint32_t inodeNo) {
  if (inodeNo == 0 || inodeNo > FInodesCount || FInodesPerGroup == 0) return false;
  std::lock_guard<std::recursive_mutex> guard(FGroupLock);
  TEXT2BlockGroup* g = getBlockGroup(getGroupOfInode(inodeNo));
  // Also false when the group cannot be loaded.
  return g && g->isInodeUsed(inodeNo);
}

bool TEXT2Volume::isAllocationBlockUsed(int64_t block) {
  if (FBlocksPerGroup == 0 || block < 0) return false;
  // Blocks before the first data block (the boot block of 1 KiB volumes) belong to no group.
  if (static_cast<uint64_t>(block) < FFirstDataBlock) return true;
  // The bit index is the block's distance from its group's first block: with first data block 1
  // and 8192 per group, block 8193 is bit 0 of group 1.
  const uint64_t relative = static_cast<uint64_t>(block) - FFirstDataBlock;
  const uint64_t group = relative / FBlocksPerGroup;
  // Blocks past the last group count as free.
  if (group >= FGroupCount) return false;
  std::lock_guard<std::recursive_mutex> guard(FGroupLock);
  TEXT2BlockGroup* g = getBlockGroup(static_cast<uint32_t>(group));
  return g && g->FBlockBitmap->isSet(relative % FBlocksPerGroup);
}
