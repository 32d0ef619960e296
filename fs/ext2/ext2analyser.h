#pragma once
// The ext2/ext3 scanner: lost volumes from superblocks and their copies, lost folder trees rebuilt from
// every directory inode, and deleted inodes that keep their block list, each checked before it is listed
// against the block bitmap and the other deleted inodes and named as their folders still name them.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/analyser.h"

class TEXT2Volume;
class TVolumeItem;
class TDisk;
class TScanParams;

struct TEXT2Probe {
  uint32_t blockCount = 0;
  uint16_t groupNo = 0;
  uint32_t blockSize = 0;
  uint32_t blocksPerGroup = 0;
  int64_t volumeOffset = 0;
  std::string label;  // "" for a volume without one
};

// Where the volume of a superblock found at disk byte diskOfs starts; -1 when it would lie before the disk.
int64_t EXT2VolumeOffset(int64_t diskOfs, uint16_t groupNo, uint32_t firstDataBlock, uint32_t blocksPerGroup,
                         uint32_t blockSize);

class TEXT2Analyser : public TAbstractAnalyser {
public:
  explicit TEXT2Analyser(TRecovery* engine);

  void scanBegin() override;
  void scan() override;
  // Blocks without a superblock's magic at its place.
  uint32_t quietBlocks(const TQuietRun& run) override;
  void scanEnd() override;
  uint32_t getPreferredAnalyseSize() override;
  // A deleted-file scan of an ext volume reads its inodes when it is first given a block: until then it
  // needs one, used or not.
  bool canSkipBlock(int64_t, bool used) override;
  // The answer is the same for every used block.
  int64_t skippableUsedRun(int64_t allocBlock, int64_t count) override { return canSkipBlock(allocBlock, true) ? count : 0; }

  // A superblock at the start of buffer (disk byte diskOfs of disk) that passes the volume's checks.
  static bool probeSuperblock(TDisk* disk, TScanParams* scanParams, int64_t diskOfs, const uint8_t* buffer,
                              uint32_t length, TEXT2Probe& probe);
  void recoverTree(TEXT2Volume* volume, TVolumeItem* root);
  // Lists every free inode that keeps a size and a block pointer, under the name and in the folders its
  // folder still holds for it where one does, else as "inode N". A block a live file holds marks the
  // deleted file possibly damaged (a newer file took it); free blocks two deleted inodes claim are weighed
  // by their bytes.
  void recoverDeleted(TEXT2Volume* volume, TVolumeItem* root);

  uint32_t FLastBlockCount = 0;
  uint16_t FLastGroupNo = 0;
  bool FDeletedDone = false;
  std::vector<TEXT2Volume*> FFoundVolumes;

private:
  void addLostPartition(const TEXT2Probe& probe);
  void addLostVolume(const TEXT2Probe& probe);
};
