#pragma once
// Kinds of scan, file system and disk tool, with the name tables that serve as translation keys,
// settings keys and log texts.

#include <cstdint>
#include <string>

enum class TScanType : uint32_t {
  scanBrowse = 0,
  scanDeletedFiles = 1,
  scanLostFiles = 2,
  scanLostVolumes = 3,
  scanWipe = 4,
  scanDiskDiags = 5,
  scanDiskTools = 6
};

enum class TFileSystemType : uint32_t {
  FAT = 0,
  HFS = 1,
  ISO = 2,
  UDF = 3,
  NTFS = 4,
  EXT2 = 5,
  Raw = 6,
  Foo = 7,
  XFS = 8,
  Reiser = 9,
  OS = 10,
  ExFAT = 11,
  None = 12
};
constexpr uint32_t FileSystemTypeCount = 13;

enum class TDiskTool : uint32_t {
  CreateImg = 0,
  RestoreImg = 1,
  CopyDisk = 2,
  CleanupDisk = 3,
  WipeDisk = 4,
  ViewDisk = 5,
  RefreshDisk = 6
};

// Sets over the kinds: bit = ordinal.
using TFileSystemSet = uint32_t;
using TScanTypeSet = uint32_t;
constexpr TFileSystemSet FsBit(TFileSystemType t) { return 1u << static_cast<uint32_t>(t); }
constexpr TScanTypeSet ScanBit(TScanType t) { return 1u << static_cast<uint32_t>(t); }
constexpr bool HasFs(TFileSystemSet set, TFileSystemType t) { return (set & FsBit(t)) != 0; }
constexpr bool HasScanType(TScanTypeSet set, TScanType t) { return (set & ScanBit(t)) != 0; }

extern const char* const ScanTypeNames[7];
extern const char* const TriStateNames[3];
extern const char* const FileSystemDisplayNames[13];
extern const char* const FileSystemKeys[13];
extern const char* const DiskToolNames[7];

// Out-of-range values give "?" rather than reading past a table.
const char* ScanTypeName(TScanType t);
const char* FileSystemName(TFileSystemType t);
const char* FileSystemKey(TFileSystemType t);
const char* DiskToolName(TDiskTool t);

// Disk blocks of one quick-scan range, both included.
struct TScanRange {
  int64_t first = 0;
  int64_t last = 0;
  bool operator==(const TScanRange&) const = default;
};
