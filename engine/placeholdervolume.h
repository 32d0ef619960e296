#pragma once
// The volume the engine analyses when no file system mounts: it starts at byte 0, its allocation
// block is the disk block, and no block is in use, so a scan examines the whole disk.

#include "engine/volumes.h"

class TPlaceholderVolume : public TVolume {
public:
  TPlaceholderVolume(TDisk* disk, TScanParams* scanParams, const char* className = "TPlaceholderVolume");

  bool isAllocationBlockUsed(int64_t) override { return false; }
  // Free unless a partition of the disk, found or listed, covers a byte of it: what lies there is unknown.
  bool isDiskRangeFree(int64_t diskOffset, int64_t count) override;
  // Never mounts: there is no file system to read.
  bool mount(bool) override { return false; }
};
