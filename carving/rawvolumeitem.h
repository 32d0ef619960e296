#pragma once
// One carved file: a run of bytes on the scanned disk from its start offset, less the blocks stepped over
// in it, for its size.

#include <cstdint>
#include <string>

#include "carving/extindirect.h"
#include "engine/volumes.h"

class TRawVolumeItem : public TVolumeItem {
public:
  // start is the byte offset of the first byte on the scanned disk; StartBlock is its disk block.
  TRawVolumeItem(const std::string& name, TVolume* volume, int64_t size, int64_t start, int64_t startBlock);

  int64_t getID() override { return StartBlock; }
  int64_t getFirstDataBlock() override { return StartBlock; }
  bool foundByContent() const override { return true; }
  uint32_t getModifiedTime() override { return 0; }
  int64_t calcSize() override { return FSize; }
  // Reads the scanned disk itself: the volume's own disk offset does not apply to carved offsets.
  int32_t readData(int64_t offset, void* buffer, int32_t count) override;
  bool addChildren(int32_t level, int32_t maxLevel) override;
  // Overwrites every block the file occupies.
  int32_t wipe(TWipeParams* params) override;

  // The blocks of the run that are not the file's (an ext2 or ext3 block map): read past.
  void SetSkips(TBlockSkips skips) { FSkips = std::move(skips); }
  const TBlockSkips& Skips() const { return FSkips; }

  const std::string& mimeType() const override { return FMimeType; }
  void setMimeType(const std::string& mime) override { FMimeType = mime; }

  int64_t StartBlock;
  int64_t StartOffset;

private:
  int64_t FSize;
  TBlockSkips FSkips;
  std::string FMimeType;
};
