#pragma once
// An HFS+ or HFSX volume, directly or inside an HFS wrapper, or a plain HFS volume (bitmap only).

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/volumes.h"
#include "fs/hfs/hfsbtree.h"
#include "fs/hfs/hfsforkdata.h"

constexpr uint16_t kHFSSigWord = 0x4244;      // "BD"
constexpr uint16_t kHFSPlusSigWord = 0x482B;  // "H+"
constexpr uint16_t kHFSXSigWord = 0x4858;     // "HX"
constexpr int64_t kHFSVolumeHeaderOfs = 1024;
constexpr uint32_t kHFSVolumeHeaderSize = 512;

bool validHFSBlockSize(uint32_t size, TDisk* disk);

class THFSVolume : public TVolume {
public:
  THFSVolume(TDisk* disk, TScanParams* scanParams, const char* className = "THFSVolume");
  ~THFSVolume() override;

  bool isAllocationBlockUsed(int64_t block) override;
  bool mount(bool addRootItem) override;
  int64_t getAllocBlockCount() override { return FAllocBlockCount; }

  // Reads count bytes from byte offset of a fork; forkType 0 data, 255 resource.
  bool readFileAt(int64_t fileID, uint32_t forkType, uint8_t* buffer, int64_t offset, int64_t count,
                  THFSForkData* forkData);

  bool FVolumeNameFound = false;
  int64_t FAllocBlockCount = 0;
  uint32_t RFARecursiveCounter = 0;
  uint32_t FRecCatFileNodeSize = 0;
  std::unique_ptr<THFSBTree> FCatalogFile;
  std::unique_ptr<THFSBTree> FExtentsOverflowFile;
  std::unique_ptr<THFSForkData> FAllocationFile;
  std::vector<uint8_t> FAllocFileContents;
  int64_t FAllocFileContentsSize = 0;
  int64_t FVolumeHeaderOfs = kHFSVolumeHeaderOfs;
  std::unique_ptr<THFSBTreeNode> FExtentsFileRootNode;

private:
  bool mountImpl(bool addRootItem);
  bool mountPlainHFS(const uint8_t* mdb);
  void mountHFSPlusFiles(const uint8_t* header);
  void loadVolumeName(bool addRootItem);
};
