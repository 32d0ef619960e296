#pragma once
// One fork of an HFS+ file: its logical size and the extents (runs of allocation blocks) in hand.

#include <cstdint>

#include "core/common.h"
#include "core/kvtypes.h"

class THFSVolume;

struct THFSPlusExtentDescriptor {
  uint32_t startBlock = 0;
  uint32_t blockCount = 0;
  bool operator==(const THFSPlusExtentDescriptor&) const = default;
};

// Bytes of a fork-data record and of the eight extent descriptors of a record.
constexpr uint32_t kHFSForkRecordSize = 80;
constexpr uint32_t kHFSExtentRecordSize = 64;

class THFSForkData : public TBaseObject {
public:
  THFSForkData();
  // record holds kHFSForkRecordSize bytes.
  static THFSForkData* CreateFromForkRecord(THFSVolume* volume, const uint8_t* record);

  void parse(THFSVolume* volume, const uint8_t* record);
  // descriptors holds n × 8 bytes of an extents-overflow record.
  void parseExtentRecord(THFSVolume* volume, const uint8_t* descriptors, uint32_t n);
  // Maps a byte of the fork onto the volume; length is what is left of the extent from there.
  bool getVolumeOfs(int64_t fileOffset, int64_t& volumeOffset, int64_t& length);
  void dump();

  THFSVolume* FForkVolume = nullptr;
  TRecordVector<THFSPlusExtentDescriptor> FExtents{16};
  int64_t FLogicalSize = 0;
  uint64_t FClumpSize = 0;
  uint64_t FTotalBlocks = 0;
};
