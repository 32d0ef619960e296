#pragma once
// A read cache over a disk: lines of several blocks, replaced least recently used first; one line can
// be locked so that a pointer into it stays valid; every write empties the cache.

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/datablock.h"
#include "core/kvtypes.h"
#include "storage/disks.h"

class TCachedDisk : public TDisk {
public:
  // Sizes in bytes. The source is neither owned nor opened here.
  TCachedDisk(TDisk* source, int64_t cacheSize, int64_t readAheadSize, const char* className = "TCachedDisk");
  ~TCachedDisk() override;

  bool readBlocks(int64_t first, uint32_t count, void* buffer) override;
  bool read(int64_t offset, uint32_t size, void* buffer) override;
  bool writeBlocks(int64_t first, uint32_t count, const void* buffer) override;
  void invalidate();
  bool getOfsData(int64_t offset, uint32_t count, TDataBlock& dataBlock);
  // Address of the block inside its cached line; valid until the line is replaced.
  uint8_t* GetBlockPtr(int64_t block);

  uint32_t LastReadFailures() override { return FInnerDisk->LastReadFailures(); }

  bool openImpl(bool writable) override;
  void closeImpl() override;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override;
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override;

  int64_t cacheLines = 0;
  uint32_t blocksPerRead = 1;

private:
  uint8_t* GetBlockPtrUnlocked(int64_t block);
  void FreeLines();

  // Guards the line map, the use order and the remembered line: the collector thread and the window
  // thread may read through one cache.
  std::mutex FCacheLock;
  TMap<int64_t, uint8_t*> FLineMap;
  std::vector<int64_t> FLRU;
  int64_t FLockedLine = -1;
  int64_t FLastLine = 0;
  uint8_t* FLastLineBuf = nullptr;
  uint64_t FLineBytes = 0;
};
