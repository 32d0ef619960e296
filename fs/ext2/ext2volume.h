#pragma once
// ext2 and ext3 read as ext2: the superblock, the block groups with their bitmaps, inodes with their
// direct and indirect block pointers, and the items of the folder tree. The journal is not read.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common.h"
#include "engine/volumes.h"

class TEXT2Volume;
class TEXT2VolumeItem;

// Incompatible features this reader understands: file type in directory entries, needs recovery.
constexpr uint32_t kEXT2KnownIncompat = 0x2 | 0x4;

class TEXT2Bitmap : public TBaseObject {
public:
  static constexpr uint32_t kMaxBitmapSize = 100000;
  explicit TEXT2Bitmap(uint32_t size);
  bool isSet(uint64_t bit) const;

  std::vector<uint8_t> FBits;
  uint32_t FBitmapSize;
};

// What a logical block of a file maps to.
enum class TEXT2BlockMap { Block, Hole, End };

// Why a read of a file ended before its size.
enum class TEXT2ReadEnd { None, PastVolume, Loop, IntoTables, Unreadable };

// What one block of a folder's listing gave.
enum class TEXT2DirBlock { Whole, Damaged, NotAFolder };

// Blocks first .. first + count - 1 of the volume.
struct TEXT2BlockRun {
  uint32_t first = 0;
  uint32_t count = 0;
};

class TEXT2Inode : public TBaseObject {
public:
  static constexpr uint32_t kRawSize = 128;
  TEXT2Inode(TEXT2Volume* volume, uint32_t inodeNo, const uint8_t* rawInode);

  uint16_t mode() const;
  uint16_t uid() const;
  uint16_t gid() const;
  uint32_t sizeLow() const;
  uint32_t sizeHigh() const;
  uint32_t atime() const;
  uint32_t ctime() const;
  uint32_t mtime() const;
  uint32_t dtime() const;
  uint16_t linksCount() const;
  uint32_t blocks512() const;
  uint32_t flags() const;
  uint32_t fileAcl() const;
  uint32_t blockWord(uint32_t index) const;
  bool isDirectory() const { return (mode() & 0xF000) == 0x4000; }
  bool isFastSymlink() const;
  // Device, fifo and socket inodes keep no data, whatever their block words hold.
  bool hasNoData() const;
  // Bytes of the file: 32 bits for hash-indexed folders, else i_size_high joins i_size.
  uint64_t fileSize() const;

  // The block holding byte offset; false for a hole, a pointer past the volume or a failed read.
  bool getBlockByOfs(uint64_t offset, uint32_t& block);
  // holeRun: for a hole, or a block below a pointer block that is missing or cannot be read, how many
  // logical blocks from index on share its fate.
  TEXT2BlockMap mapBlock(uint64_t index, uint32_t& block, uint64_t* holeRun = nullptr);
  // Bytes copied from offset, holes as zeros, never past the file size.
  uint32_t read(uint64_t offset, uint32_t count, void* buffer);
  // Every block a read of the whole file reads, pointer blocks (pointer true) and data blocks in the order
  // of the read, up to where the read ends; visit answers false to stop. False when maxBlocks blocks were
  // visited before the end, or visit stopped the walk.
  using TBlockVisit = std::function<bool(uint32_t block, bool pointer)>;
  bool walkBlocks(uint64_t maxBlocks, const TBlockVisit& visit);
  // The blocks of walkBlocks as runs, neighbours joined in the order they are read; false also when they
  // take more than maxRuns runs.
  bool claimedBlocks(uint64_t maxBlocks, size_t maxRuns, std::vector<TEXT2BlockRun>& runs);
  // The folder's entries; false when a block of it could not be read (no block on the volume, past the
  // disk, a failing read, unreadable blocks given as zeros) or holds a damaged entry: the entries of that
  // block are missing from list, those of the other blocks are there. A first block that is readable but
  // does not start with "." and ".." ends the walk.
  bool readDirectory(std::vector<TEXT2VolumeItem*>& list);
  // The entries of one block of the listing into list, up to a damaged one; first: the folder's first block,
  // whose first two entries must be "." and "..".
  TEXT2DirBlock parseDirectoryBlock(const uint8_t* data, uint32_t length, bool first,
                                    std::vector<TEXT2VolumeItem*>& list);
  // The inode its ".." entry names, from the folder's first block; 0 where that block does not start with
  // "." and ".." or cannot be read.
  uint32_t parentNamed();

  // Bytes a read of the file gives: its size, but where that is more than its whole volume holds, only up to
  // the end of its last data block past the volume's size (a sparse file's data stay its own; an inode whose
  // holes run on past its volume to a size of its own making would read as zeros without end).
  uint64_t readableSize() const;

  TEXT2Volume* FInodeVolume;
  uint32_t FInodeNo;
  uint8_t FRawInode[kRawSize];
  // First logical block whose pointer lies in FIndirectBlock; 0 = none. Only leaf pointer blocks are cached.
  uint64_t FCachedFirstIndex = 0;
  std::vector<uint32_t> FIndirectBlock;
  uint32_t FPointersPerBlock;
  // A pointer block named a block on its own way down (itself, or a pointer block above it): the read
  // ended there.
  bool FPointerLoop = false;
  // A pointer block would lie in the volume's tables (bitmaps, inode table): the read ended there.
  bool FPointerIntoTables = false;
  // Why the last look-up that answered End ended, and why the last read ended before its count.
  TEXT2ReadEnd FLastEnd = TEXT2ReadEnd::None;
  TEXT2ReadEnd FReadEnded = TEXT2ReadEnd::None;
  // readableSize's answer for a size past the volume, once looked for.
  mutable int64_t FReadable = -1;

private:
  // The pointer blocks a look-up passed on its way down, at most one per level.
  struct TPointerPath {
    uint32_t Blocks[3] = {};
    uint32_t Count = 0;
    bool holds(uint32_t block) const;
    void add(uint32_t block) {
      if (Count < 3) Blocks[Count++] = block;
    }
  };
  TEXT2BlockMap classify(uint32_t pointer) const;
  // End, and why noted, where a pointer lies past the volume, names a block of the path it was reached by,
  // or (pointerBlock: it names a pointer block) names a block of the volume's tables.
  TEXT2BlockMap classifyOnPath(uint32_t pointer, const TPointerPath& path, bool pointerBlock);
  enum class TWalk { Go, Ended, Stopped };
  TWalk walkPointerBlock(uint32_t pointer, uint32_t level, TPointerPath path, uint64_t& left, uint64_t& budget,
                         const TBlockVisit& visit);
  // The pointer blocks above the cached leaf pointer block, itself included.
  TPointerPath FCachedPath;
};

struct TEXT2GroupDescriptor {
  uint32_t blockBitmap = 0;
  uint32_t inodeBitmap = 0;
  uint32_t inodeTable = 0;
  uint16_t freeBlocks = 0;
  uint16_t freeInodes = 0;
  uint16_t usedDirs = 0;
};

class TEXT2BlockGroup : public TBaseObject {
public:
  static constexpr uint32_t kDescriptorSize = 32;
  // Raises on a failure; getBlockGroup catches it.
  TEXT2BlockGroup(TEXT2Volume* volume, uint32_t group);

  bool getGroupDescriptor(uint32_t group, TEXT2GroupDescriptor& descriptor);
  TEXT2Inode* getInode(uint32_t inodeNo);
  bool isInodeUsed(uint32_t inodeNo) const;
  void dump();

  TEXT2Volume* FGroupVolume;
  uint32_t FGroupNo;
  std::vector<uint8_t> FDescriptors;
  std::unique_ptr<TEXT2Bitmap> FBlockBitmap;
  std::unique_ptr<TEXT2Bitmap> FInodeBitmap;
  uint32_t FInodeCount = 0;
  TEXT2GroupDescriptor FDescriptor;

private:
  // One inode-table block kept, so that inodes read in ascending order cost one read per block.
  std::vector<uint8_t> FTableBlock;
  int64_t FTableBlockNo = -1;
};

class TEXT2Volume : public TVolume {
public:
  TEXT2Volume(TDisk* disk, TScanParams* scanParams);
  ~TEXT2Volume() override;
  // The label that mke2fs -L or e2label gave the volume, read from its 1024-byte superblock; "" for none.
  static std::string SuperblockLabel(const uint8_t* superblock);

  bool mount(bool addRootItem) override;
  bool isAllocationBlockUsed(int64_t block) override;
  int64_t getAllocBlockCount() override { return FBlockCount; }

  bool checkSuperblock(const uint8_t* superblock, uint32_t length);
  bool readSuperblock();
  TEXT2BlockGroup* getBlockGroup(uint32_t group);
  TEXT2Inode* getInode(uint32_t inodeNo);
  // False also when the inode's group cannot be loaded.
  bool isInodeUsed(uint32_t inodeNo);
  uint32_t getGroupOfInode(uint32_t inodeNo) const { return (inodeNo - 1) / FInodesPerGroup; }
  bool groupHasSuperblock(uint32_t group) const;
  // Byte offset in the volume of the first block of a group.
  uint64_t groupStartOfs(uint32_t group) const;
  // The block holds one of its group's tables (its block or inode bitmap, its inode table), where no
  // file's pointer block may lie; false where the group's descriptor cannot be had.
  bool isTableBlock(uint32_t block);
  uint32_t blockSize() const { return FAllocBlockSize; }

  uint8_t FSuperblock[1024] = {};
  int64_t FSuperblockOfs = 1024;
  uint32_t FDescGroup = 0;
  uint32_t FRevMajor = 0, FRevMinor = 0, FBlocksPerGroup = 0, FInodesPerGroup = 0, FInodeSize = 0, FGroupCount = 0,
           FBlockCount = 0;
  uint16_t FBlockGroupNo = 0;
  uint32_t FInodesCount = 0;
  uint32_t FFirstDataBlock = 0;
  std::map<uint32_t, std::unique_ptr<TEXT2BlockGroup>> FBlockGroups;
  int32_t FLoadedGroup = -1;
  // Items are read from more than one thread (the scan, the window, the thumbnail collector): the loaded
  // groups, their inode-table block and the group a look-up may drop are used under this lock.
  std::recursive_mutex FGroupLock;
  uint32_t FFeatureIncompat = 0, FFeatureROCompat = 0;
  uint8_t FSparseSuper = 0;
};

class TEXT2VolumeItem : public TVolumeItem {
public:
  TEXT2VolumeItem(const std::string& name, TVolume* volume, bool isContainer, uint32_t inodeNo);

  int64_t getID() override { return FInodeNumber; }
  // A folder's inode.
  int64_t folderPlace() override { return isContainer() && FInodeNumber > 0 ? int64_t(FInodeNumber) : kNoFolderPlace; }
  // The inode its listing's ".." names.
  int64_t parentPlaceNamed() override;
  int64_t getFirstDataBlock() override;
  uint32_t getModifiedTime() override { return FMTime; }
  uint32_t getCreatedTime() override { return FCTime; }
  uint32_t getLastAccessTime() override { return FATime; }
  void getAttributesText(std::string& text) override;
  int64_t calcSize() override { return FFileSize; }
  int32_t readData(int64_t offset, void* buffer, int32_t count) override;
  bool addChildren(int32_t level, int32_t maxLevel) override;
  // A listing reads the folder's entries and judges each inode's blocks; the deleted files a scan finds go
  // into folders the scan lists itself.
  bool listingRepeats() override { return true; }
  void PostSave(const std::string& targetPath) override;
  // Marks the file where its inode points past the volume's last block (the read ends there) or its blocks
  // lie past the end of the disk (an image cut short); the pointer blocks are read only in the latter case.
  void judgeBlocksEnd();

  uint32_t FInodeNumber;
  uint32_t FMode = 0;
  uint16_t FUID = 0, FGID = 0;
  int64_t FFileSize = 0;
  uint32_t FMTime = 0, FATime = 0, FCTime = 0;

private:
  TEXT2Volume* ext2Volume() const;
};

// The attribute text of an inode mode and its owners.
std::string EXT2AttributesText(uint16_t uid, uint16_t gid, uint32_t mode);
