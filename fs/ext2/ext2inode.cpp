/*
 * Reads one ext2 inode from a copy of its raw bytes: little-endian fields at fixed offsets, its
 * size, and its data. The data is reached through twelve direct block words and the single, double
 * and triple pointer trees. mapBlock turns a logical block index into a volume block, a hole or an
 * end, and read, readableSize and readDirectory all rely on it. walkBlocks and walkPointerBlock
 * make the same descent over every slot for claimedBlocks. A descent keeps the pointer blocks it
 * passed, so that a repeated pointer block, a pointer block in the volume's tables or a block past
 * the volume ends the read, with the reason recorded in FLastEnd and then FReadEnded. Folder
 * blocks are parsed into new TEXT2VolumeItem entries appended to the caller's list.
 */
#include <algorithm>
#include <cstring>

#include "core/byteorder.h"
#include "fs/ext2/ext2volume.h"
#include "storage/disks.h"

using enum TLogLevel;

namespace {
// Block words 0-11 name data blocks; words 12, 13 and 14 are the roots of the single, double and
// triple pointer trees.
constexpr uint32_t kDirectPointers = 12;
}

TEXT2Inode::TEXT2Inode(TEXT2Volume* volume, uint32_t inodeNo, const uint8_t* rawInode)
    : TBaseObject("TEXT2Inode"), FInodeVolume(volume), FInodeNo(inodeNo) {
  std::memcpy(FRawInode, rawInode, kRawSize);
  // Each pointer block holds 4-byte block numbers: 1024-byte blocks give 256 per block.
  FPointersPerBlock = volume->blockSize() / 4;
}

uint16_t TEXT2Inode::mode() const { return LE16(FRawInode + 0); }
uint16_t TEXT2Inode::uid() const { return LE16(FRawInode + 2); }
uint32_t TEXT2Inode::sizeLow() const { return LE32(FRawInode + 4); }
uint32_t TEXT2Inode::atime() const { return LE32(FRawInode + 8); }
uint32_t TEXT2Inode::ctime() const { return LE32(FRawInode + 12); }
uint32_t TEXT2Inode::mtime() const { return LE32(FRawInode + 16); }
uint32_t TEXT2Inode::dtime() const { return LE32(FRawInode + 20); }
uint16_t TEXT2Inode::gid() const { return LE16(FRawInode + 24); }
uint16_t TEXT2Inode::linksCount() const { return LE16(FRawInode + 26); }
uint32_t TEXT2Inode::blocks512() const { return LE32(FRawInode + 28); }
uint32_t TEXT2Inode::flags() const { return LE32(FRawInode + 32); }
// Index 15 and above reads as 0, which classify takes as a hole.
uint32_t TEXT2Inode::blockWord(uint32_t index) const { return index < 15 ? LE32(FRawInode + 40 + 4 * index) : 0; }
uint32_t TEXT2Inode::fileAcl() const { return LE32(FRawInode + 104); }
uint32_t TEXT2Inode::sizeHigh() const { return LE32(FRawInode + 108); }

bool TEXT2Inode::isFastSymlink() const {
  if ((mode() & 0xF000) != 0xA000 || sizeLow() >= 60) return false;
  // The only block a fast symlink may own is its extended-attribute block.
  const uint32_t eaBlocks = fileAcl() ? FInodeVolume->blockSize() / 512 : 0;
  return blocks512() == eaBlocks;
}

bool TEXT2Inode::hasNoData() const {
  const uint16_t type = mode() & 0xF000;
  return type == 0x2000 || type == 0x6000 || type == 0x1000 || type == 0xC000;
}

uint64_t TEXT2Inode::fileSize() const {
  // A fast symlink's text lives in the 60 bytes of i_block, whatever the high word says.
  if ((flags() & 0x1000) || isFastSymlink()) return sizeLow();
  // Example: high word 1 and low word 16 give 4294967312 bytes.
  return (uint64_t{sizeHigh()} << 32) | sizeLow();
}

uint64_t TEXT2Inode::readableSize() const {
  const uint64_t size = fileSize();
  const uint64_t blockSize = FInodeVolume->blockSize();
  const uint64_t volumeBytes = uint64_t{FInodeVolume->FBlockCount} * blockSize;
  // A size within the volume's bytes is taken as it stands; only a larger one is checked against
  // the blocks the inode maps.
  if (size <= volumeBytes || blockSize == 0) return size;
  if (FReadable >= 0) return static_cast<uint64_t>(FReadable);
  // Holes are skipped a whole missing pointer tree at a time; the data blocks met are at most the volume's.
  auto* self = const_cast<TEXT2Inode*>(this);
  // Rounded up: a 2,000,000-byte file in 1024-byte blocks covers 1954 blocks.
  const uint64_t count = size / blockSize + (size % blockSize != 0);
  uint64_t last = volumeBytes;
  // The walk starts past the volume's bytes, which last already counts. Example: a 1000-block
  // volume of 1024-byte blocks and a mapped block at index 1500 give last = 1501 * 1024 =
  // 1,537,024.
  for (uint64_t index = volumeBytes / blockSize; index < count;) {
    uint32_t block = 0;
    uint64_t run = 1;
    const TEXT2BlockMap kind = self->mapBlock(index, block, &run);
    if (kind == TEXT2BlockMap::End) break;
    if (kind == TEXT2BlockMap::Block) {
      last = std::min(size, (index + 1) * blockSize);
      run = 1;
    }
    // A hole run skips its whole missing subtree; after a mapped block run was reset to 1, so the
    // walk advances one index.
    index += std::max<uint64_t>(run, 1);
  }
  FReadable = static_cast<int64_t>(last);
  return last;
}

TEXT2BlockMap TEXT2Inode::classify(uint32_t pointer) const {
  if (pointer == 0) return TEXT2BlockMap::Hole;
  // Zero is a hole; a number at or past the volume's block count ends the read.
  if (pointer >= FInodeVolume->FBlockCount) return TEXT2BlockMap::End;
  return TEXT2BlockMap::Block;
}

bool TEXT2Inode::TPointerPath::holds(uint32_t block) const {
  for (uint32_t i = 0; i < Count; ++i)
    if (Blocks[i] == block) return true;
  return false;
}

TEXT2BlockMap TEXT2Inode::classifyOnPath(uint32_t pointer, const TPointerPath& path, bool pointerBlock) {
  const TEXT2BlockMap kind = classify(pointer);
  if (kind == TEXT2BlockMap::End) FLastEnd = TEXT2ReadEnd::PastVolume;
  if (kind != TEXT2BlockMap::Block) return kind;
  // A pointer naming a pointer block already passed on this descent ends the read; only the first
  // such case per inode is logged.
  if (path.holds(pointer)) {
    if (!FPointerLoop) LogFmt(INFO, "inode %d: a pointer block names block %d on its own way down; the read ends there", FInodeNo, pointer);
    FPointerLoop = true;
    FLastEnd = TEXT2ReadEnd::Loop;
    return TEXT2BlockMap::End;
  }
  // Its entries would be inodes or bitmap bits taken for block numbers: no file's blocks follow from there.
  if (pointerBlock && FInodeVolume->isTableBlock(pointer)) {
    if (!FPointerIntoTables)
      LogFmt(INFO, "inode %d: a pointer block would lie in block %d of the volume's tables; the read ends there", FInodeNo, pointer);
    FPointerIntoTables = true;
    FLastEnd = TEXT2ReadEnd::IntoTables;
    return TEXT2BlockMap::End;
  }
  return kind;
}

TEXT2BlockMap TEXT2Inode::mapBlock(uint64_t index, uint32_t& block, uint64_t* holeRun) {
  block = 0;
  if (holeRun) *holeRun = 1;
  // The first twelve indices come straight from the inode, with no pointer block read and no cache
  // use.
  if (index < kDirectPointers) {
    block = blockWord(static_cast<uint32_t>(index));
    const TEXT2BlockMap kind = classify(block);
    if (kind == TEXT2BlockMap::End) FLastEnd = TEXT2ReadEnd::PastVolume;
    return kind;
  }
  const uint64_t p = FPointersPerBlock;
  // FCachedFirstIndex 0 means no cached leaf block, which can't clash with a real first index
  // since indirect indices start at 12; a hit needs no read.
  if (FCachedFirstIndex != 0 && index >= FCachedFirstIndex && index < FCachedFirstIndex + p) {
    block = FIndirectBlock[index - FCachedFirstIndex];
    return classifyOnPath(block, FCachedPath, false);
  }
  // Find the tree (single, double, triple) that holds the index; past the triple one there is nothing.
  uint64_t relative = index - kDirectPointers;
  uint64_t span = p;
  uint32_t level = 1;
  // Example with p = 256: index 300 gives relative 288, past the single tree's 256, so relative
  // 32, level 2, span 65536, root word 13 and first 268.
  for (;;) {
    if (relative < span) break;
    relative -= span;
    if (++level > 3) return TEXT2BlockMap::End;
    span *= p;
  }
  uint32_t pointer = blockWord(kDirectPointers - 1 + level);
  uint64_t first = index - relative;
  const uint32_t blockSize = FInodeVolume->blockSize();
  TPointerPath path;
  while (level > 0) {
    const TEXT2BlockMap kind = classifyOnPath(pointer, path, true);
    if (kind != TEXT2BlockMap::Block) {
      // A missing pointer block makes its whole subtree a hole.
      if (holeRun) *holeRun = first + span - index;
      FCachedFirstIndex = 0;
      return kind;
    }
    // The cache is dropped before FIndirectBlock is overwritten, so a failed read never leaves it
    // pointing at other contents.
    FCachedFirstIndex = 0;
    path.add(pointer);
    // Sized on first use: most inodes read in a scan never reach an indirect block.
    FIndirectBlock.resize(FPointersPerBlock);
    if (!FInodeVolume->read(static_cast<int64_t>(pointer) * blockSize, blockSize, FIndirectBlock.data())) {
      LogFmt(DEBUG, "getBlockByOfs: cannot read pointer block %d of inode %d", pointer, FInodeNo);
      if (holeRun) *holeRun = first + span - index;
      FLastEnd = TEXT2ReadEnd::Unreadable;
      return TEXT2BlockMap::End;
    }
    span /= p;  // entries below one slot of this pointer block
    // Decoded in place: each word's bytes sit at its own slot, so converting slot k never touches
    // a later one.
    for (uint32_t k = 0; k < FPointersPerBlock; ++k)
      FIndirectBlock[k] = LE32(reinterpret_cast<const uint8_t*>(FIndirectBlock.data()) + 4 * k);
    // Continuing the example: at level 2 span becomes 256, slot 0 and relative 32; at level 1 span
    // is 1 and slot 32, so the data block is entry 32.
    const uint64_t slot = relative / span;
    relative %= span;
    if (level == 1) {
      // Only the last pointer block above the data is cached, with its path, so a cached hit still
      // checks for loops.
      FCachedFirstIndex = first;
      FCachedPath = path;
    }
    first += slot * span;
    pointer = FIndirectBlock[slot];
    --level;
  }
  block = pointer;
  return classifyOnPath(block, path, false);
}

bool TEXT2Inode::getBlockByOfs(uint64_t offset, uint32_t& block) {
  // True only for a mapped block; holes and ends both give false.
  return mapBlock(offset / FInodeVolume->blockSize(), block) == TEXT2BlockMap::Block;
}

uint32_t TEXT2Inode::read(uint64_t offset, uint32_t count, void* buffer) {
  auto* out = static_cast<uint8_t*>(buffer);
  if (hasNoData()) return 0;
  const uint64_t size = readableSize();
  // Reads are clamped to readableSize, so nothing past the last mapped block is returned.
  if (offset >= size) return 0;
  count = static_cast<uint32_t>(std::min<uint64_t>(count, size - offset));
  if (isFastSymlink()) {
    // The target text lives in the block words themselves.
    std::memcpy(out, FRawInode + 40 + offset, count);
    return count;
  }
  const uint32_t blockSize = FInodeVolume->blockSize();
  uint32_t done = 0;
  while (done < count) {
    const uint64_t pos = offset + done;
    const uint32_t within = static_cast<uint32_t>(pos % blockSize);
    const uint32_t piece = std::min(blockSize - within, count - done);
    uint32_t block = 0;
    uint64_t holeRun = 1;
    const TEXT2BlockMap kind = mapBlock(pos / blockSize, block, &holeRun);
    if (kind == TEXT2BlockMap::End) {
      // The read stops short and records why; the bytes done so far are returned.
      FReadEnded = FLastEnd;
      break;
    }
    if (kind == TEXT2BlockMap::Hole) {
      // Zeros cover the rest of this block and the run's further blocks: within 100, holeRun 3 and
      // 1024-byte blocks give 2 * 1024 + 924 = 2972 bytes, capped at what is left.
      const uint64_t holeBytes = (holeRun - 1) * blockSize + (blockSize - within);
      const uint32_t zeros = static_cast<uint32_t>(std::min<uint64_t>(holeBytes, count - done));
      std::memset(out + done, 0, zeros);
      done += zeros;
      continue;
    } else if (!FInodeVolume->read(static_cast<int64_t>(block) * blockSize + within, piece, out + done)) {
      // An unreadable data block stops the read there instead of giving zeros for it.
      FReadEnded = TEXT2ReadEnd::Unreadable;
      break;
    }
    done += piece;
  }
  return done;
}

bool TEXT2Inode::walkBlocks(uint64_t maxBlocks, const TBlockVisit& visit) {
  if (hasNoData() || isFastSymlink()) return true;
  const uint32_t blockSize = FInodeVolume->blockSize();
  const uint64_t size = readableSize();
  uint64_t left = size / blockSize + (size % blockSize != 0);  // logical blocks a read of the file covers
  // Each visit, whether of a pointer block or a data block, costs one from the budget; a visit the
  // budget can't pay returns false.
  uint64_t budget = maxBlocks;
  for (uint32_t i = 0; i < kDirectPointers && left > 0; ++i, --left) {
    const uint32_t block = blockWord(i);
    const TEXT2BlockMap kind = classify(block);
    if (kind == TEXT2BlockMap::Hole) continue;
    if (kind == TEXT2BlockMap::End) return true;  // the read ends there
    if (budget == 0) return false;
    --budget;
    if (!visit(block, false)) return false;
  }
  for (uint32_t level = 1; level <= 3 && left > 0; ++level) {
    // A tree is entered only while left shows the file's size reaches into it.
    switch (walkPointerBlock(blockWord(kDirectPointers - 1 + level), level, TPointerPath(), left, budget, visit)) {
      case TWalk::Go: break;
      case TWalk::Ended: return true;
      case TWalk::Stopped: return false;
    }
  }
  return true;
}

// The same walk as mapBlock's, over every slot of the tree below pointer in turn.
TEXT2Inode::TWalk TEXT2Inode::walkPointerBlock(uint32_t pointer, uint32_t level, TPointerPath path, uint64_t& left,
                                               uint64_t& budget, const TBlockVisit& visit) {
  const TEXT2BlockMap kind = classifyOnPath(pointer, path, true);
  if (kind == TEXT2BlockMap::End) return TWalk::Ended;
  if (kind == TEXT2BlockMap::Hole) {
    // A missing pointer block uses up its whole subtree: a missing double root with 256 pointers
    // per block takes 65536 from left.
    uint64_t span = 1;
    for (uint32_t l = 0; l < level; ++l) span *= FPointersPerBlock;
    left -= std::min(left, span);
    return TWalk::Go;
  }
  if (budget == 0) return TWalk::Stopped;
  --budget;
  // The pointer block is visited before the blocks below it, so claimedBlocks counts the tree's
  // own blocks too.
  if (!visit(pointer, true)) return TWalk::Stopped;
  // path is a copy in each call: siblings see only their common ancestors, not each other's
  // pointer blocks.
  path.add(pointer);
  const uint32_t blockSize = FInodeVolume->blockSize();
  std::vector<uint8_t> pointers(blockSize);
  if (!FInodeVolume->read(static_cast<int64_t>(pointer) * blockSize, blockSize, pointers.data())) return TWalk::Ended;
  for (uint32_t k = 0; k < FPointersPerBlock && left > 0; ++k) {
    const uint32_t below = LE32(pointers.data() + 4 * k);
    if (level > 1) {
      const TWalk next = walkPointerBlock(below, level - 1, path, left, budget, visit);
      if (next != TWalk::Go) return next;
      continue;
    }
    // Each leaf slot uses up one logical block before it is classified, so holes count too.
    --left;
    const TEXT2BlockMap leaf = classifyOnPath(below, path, false);
    if (leaf == TEXT2BlockMap::Hole) continue;
    if (leaf == TEXT2BlockMap::End) return TWalk::Ended;
    if (budget == 0) return TWalk::Stopped;
    --budget;
    if (!visit(below, false)) return TWalk::Stopped;
  }
  return TWalk::Go;
}

bool TEXT2Inode::claimedBlocks(uint64_t maxBlocks, size_t maxRuns, std::vector<TEXT2BlockRun>& runs) {
  runs.clear();
  return walkBlocks(maxBlocks, [&runs, maxRuns](uint32_t block, bool) {
    TEXT2BlockRun* last = runs.empty() ? nullptr : &runs.back();
    // A block right after the last run extends it: blocks 100, 101, 102, 200 give runs {100,3} and
    // {200,1}. The cap keeps count from wrapping.
    if (last && uint64_t{last->first} + last->count == block && last->count < UINT32_MAX) {
      ++last->count;
      return true;
    }
    // A new run beyond maxRuns stops the walk, and the result is false.
    if (runs.size() >= maxRuns) return false;
    runs.push_back({block, 1});
    return true;
  });
}

bool TEXT2Inode::readDirectory(std::vector<TEXT2VolumeItem*>& list) {
  if (hasNoData() || isFastSymlink()) {
    // An entry typed as a folder over an inode that keeps no blocks: there is no listing to read.
    LogFmt(ERROR, "readDirectory: inode %d keeps no listing (mode %o)", FInodeNo, mode());
    return false;
  }
  const uint32_t blockSize = FInodeVolume->blockSize();
  // Only the low size word is used for a folder.
  const uint32_t size = sizeLow();
  const uint64_t blocks = (uint64_t{size} + blockSize - 1) / blockSize;
  std::vector<uint8_t> chunk(blockSize);
  bool whole = true;
  // Entries never cross a block, so a block that cannot be read or parsed costs only its own entries: the
  // walk goes on with the next one.
  for (uint64_t index = 0; index < blocks; ++index) {
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(blockSize, size - index * blockSize));
    uint32_t block = 0;
    uint64_t run = 1;
    const TEXT2BlockMap kind = mapBlock(index, block, &run);
    if (kind != TEXT2BlockMap::Block) {
      // A folder keeps no holes; an unreachable pointer block loses every block below it.
      LogFmt(ERROR, "readDirectory: blocks %d to %d of folder inode %d have no block on the volume", index,
             std::min(index + run, blocks) - 1, FInodeNo);
      whole = false;
      // With the loop's ++index, this skips every block the missing pointer covered.
      index += run - 1;
      continue;
    }
    const uint64_t filledBefore = ReadBlocksFilled;
    // A change in ReadBlocksFilled during the read counts the block as unreadable even where read
    // returned true.
    if (!FInodeVolume->read(static_cast<int64_t>(block) * blockSize, want, chunk.data()) ||
        ReadBlocksFilled != filledBefore) {
      // Zeros in place of unreadable blocks would read as a damaged entry.
      LogFmt(ERROR, "readDirectory: block %d of folder inode %d could not be read", index, FInodeNo);
      whole = false;
      continue;
    }
    // Only block 0 is checked for . and .. at its head.
    switch (parseDirectoryBlock(chunk.data(), want, index == 0, list)) {
      case TEXT2DirBlock::Whole: break;
      case TEXT2DirBlock::Damaged:
        LogFmt(ERROR, "readDirectory: block %d of folder inode %d holds a damaged entry", index, FInodeNo);
        whole = false;
        break;
      case TEXT2DirBlock::NotAFolder:
        // Its first block is readable and is no listing of a folder: its blocks hold other data now.
        LogFmt(DEBUG, "readDirectory: inode %d does not start with . and ..", FInodeNo);
        return false;
    }
  }
  return whole;
}

uint32_t TEXT2Inode::parentNamed() {
  if (!isDirectory() || hasNoData() || isFastSymlink()) return 0;
  // "." takes 12 bytes as the system writes it, ".." follows it in the first block.
  uint8_t head[64] = {};
  // Example: a 12-byte "." puts ".." at offset 12, so at least 24 bytes must be read to see the
  // inode, length and name of "..".
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(sizeof head, fileSize()));
  if (length < 24 || read(0, length, head) != length) return 0;
  const uint16_t dotLength = LE16(head + 4);
  // The rec_len of "." must be at least 12, a multiple of 4, and leave a 12-byte ".." head within
  // the bytes read.
  if (head[6] != 1 || head[8] != '.' || dotLength < 12 || dotLength % 4 != 0 || dotLength + 12u > length) return 0;
  const uint8_t* dotDot = head + dotLength;
  if (dotDot[6] != 2 || dotDot[8] != '.' || dotDot[9] != '.') return 0;
  // Every failed check above gives 0; only this line returns the inode that ".." names.
  return LE32(dotDot);
}

TEXT2DirBlock TEXT2Inode::parseDirectoryBlock(const uint8_t* data, uint32_t length, bool first,
                                              std::vector<TEXT2VolumeItem*>& list) {
  uint32_t p = 0;
  uint32_t entryNo = 0;
  while (p + 8 <= length) {
    const uint8_t* e = data + p;
    const uint32_t inode = LE32(e);
    const uint16_t recLen = LE16(e + 4);
    const uint8_t nameLen = e[6];
    const uint8_t fileType = e[7];
    // p + 8 <= length keeps length - p from wrapping; rec_len must hold the 8-byte head and the
    // name and stay inside the block. Entries pushed before a damaged one stay in list.
    if (recLen < 8 || recLen > length - p || 8u + nameLen > recLen) return TEXT2DirBlock::Damaged;
    // In block 0 the first entry's name must be 1 byte long and the second's 2; their bytes are
    // not compared here.
    if (first && ((entryNo == 0 && nameLen != 1) || (entryNo == 1 && nameLen != 2))) return TEXT2DirBlock::NotAFolder;
    ++entryNo;
    // An entry with an empty name is not listed but still counts for the check above.
    if (nameLen > 0) {
      const std::string name(reinterpret_cast<const char*>(e + 8), nameLen);
      // Type 2 marks a folder; each item is allocated here and handed to the caller through list.
      if (name != "." && name != "..") list.push_back(new TEXT2VolumeItem(name, FInodeVolume, fileType == 2, inode));
    }
    p += recLen;
  }
  return TEXT2DirBlock::Whole;
}
