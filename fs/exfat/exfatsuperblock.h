#pragma once
// The exFAT boot sector: its fields, validation, and the cluster sizes a volume may have.

#include <cstdint>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/streams.h"

class TDisk;

// A little-endian unsigned field of 1, 2, 4 or 8 bytes at the stream's position; 0 for other widths or a
// short read.
uint64_t ReadExFATField(TStream& stream, int32_t width);
uint64_t ReadExFATField(TStream& stream, int64_t offset, int32_t width);

// 4096 below 256 MiB, 32768 below 32 GiB, 131072 below 256 TiB; 0 beyond (no valid size).
uint32_t ExFatDefaultClusterSize(int64_t volumeSize);
bool ExFatIsValidClusterSize(uint64_t size);
// The default size first, then every size that keeps the cluster count within 32 bits and lies below
// the volume size, ascending.
void ExFatClusterSizeList(int64_t volumeSize, std::vector<uint32_t>* list);

class TExFATSuperBlock : public TBaseObject {
public:
  static constexpr uint32_t kBootSectorSize = 512;

  TExFATSuperBlock();

  void setDisk(TDisk* disk);
  void setClusterSize(uint32_t size);
  void setBlockSizeLogical(uint32_t size);
  bool readFromDisk(TDisk* disk, int64_t offset);
  bool readFromBuffer(const void* buffer, int64_t length);
  // Answers whether a whole boot sector was read; otherwise every field is back at its default.
  bool readFromStream(TStream& stream);
  bool isValid() const;
  void dump() const;
  // Fields as a new superblock has them (disk and offset are kept).
  void clearFields();

  TDisk* disk = nullptr;
  std::string oemname;
  uint8_t fatcount = 0;
  int64_t blockstart = 0;
  int64_t blockcount = 0;
  int64_t fatblockstart = 0;
  int64_t fatblockcount = 0;
  int64_t clusterblockstart = 0;
  int64_t clustercount = 0;
  int64_t rootdircluster = 4;
  uint32_t volumeserial = 0;
  uint8_t versionmajor = 0;
  uint8_t versionminor = 0;
  uint16_t volumestate = 0;
  uint8_t blockbits = 9;
  uint8_t blocksperclusterbits = 6;
  // Bytes 510 and 511 in reading order, first byte high: a valid sector gives 0x55AA.
  uint16_t signature = 0;
  uint32_t clustersize = 32768;
  uint32_t blocksizeLogical = 512;
  int64_t superblockOfs = 0;

private:
  // Sector and cluster shifts that give sizes of 512..4096 bytes and clusters of at most 32 MiB.
  bool geometryInBounds() const;
};
