#pragma once
// Boot-sector parameters of an NTFS volume.

#include <cstdint>

#include "core/common.h"

class TDisk;

class TNTFSParams : public TBaseObject {
public:
  explicit TNTFSParams(TDisk* disk);

  // Derives the parameters from BootSector; true when no correction was needed.
  bool CalcParamsFromBootB();
  void PrepareParams(uint32_t indexBlockSize, uint32_t bytesPerClus, int64_t totalBytes);
  void OutputValuesToLog();

  uint8_t BootSector[512] = {};
  TDisk* Disk = nullptr;
  uint32_t BytesPerFileRecord = 1024;
  uint32_t ClusPerFileRecordMinOneClus = 1;
  uint32_t BytesPerIndexBlock = 4096;
  uint32_t BytesPerClus = 4096;
  uint16_t BytesPerSectorBPB = 512;
  int64_t TotalBytes = 0;
  int64_t CountOfClusters = 0;
  int64_t MetaMftStartLcn = 0;
  int64_t MetaMftMirrorStartLcn = 0;
  bool BootSectorValid = false;
  int64_t BootSectorOfs = -1;
  int64_t BackupBootSectorOfs = -1;
};

// The largest NTFS cluster; a larger one marks the boot sector invalid.
constexpr uint32_t kNTFSMaxClusterSize = 2097152;
// Sectors per cluster from boot-sector byte 0x0D: a count up to 128, or for 0xF4 to 0xFF the power of two
// 2^(256 - b) that newer formatters write for clusters above 64 KiB; other values are answered as they are.
inline uint32_t NtfsSectorsPerCluster(uint8_t b) { return b >= 0xF4 ? uint32_t(1) << (256 - b) : b; }
// The largest record the reader accepts.
constexpr uint32_t kNTFSMaxRecordSize = 65536;
