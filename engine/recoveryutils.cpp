/*
 * Holds the name tables for scan kinds, file systems and disk tools, and looks up an enum value's
 * entry by its ordinal. Apart from TriStateNames, each table lists its enum's values in ordinal
 * order, so a new enumerator needs its entry at the same place.
 */
#include "engine/recoveryutils.h"

const char* const ScanTypeNames[7] = {"scanBrowse",    "scanDeletedFiles", "scanLostFiles", "scanLostVolumes",
                                      "scanWipe",      "scanDiskDiags",    "scanDiskTools"};
const char* const TriStateNames[3] = {"yes", "no", "auto"};
const char* const FileSystemDisplayNames[13] = {"FAT", "HFS",    "ISO", "UDF",   "NTFS", "EXT2/3", "Raw",
                                                "Foo", "XFS",    "Reiser", "OS", "exFAT", "None"};
const char* const FileSystemKeys[13] = {"fat", "hfs", "iso",    "udf", "ntfs",  "ext2", "raw",
                                        "foo", "xfs", "reiser", "os",  "exfat", "dummy"};
const char* const DiskToolNames[7] = {"diskTools_CreateImg",   "diskTools_RestoreImg", "diskTools_CopyDisk",
                                      "diskTools_CleanupDisk", "diskTools_WipeDisk",   "diskTools_ViewDisk",
                                      "diskTools_RefreshDisk"};

namespace {
template <size_t N>
const char* Lookup(const char* const (&table)[N], uint32_t index) {
  // N comes from the array itself, so the bound follows each table's size: FileSystemName of value
  // 13 gives "?" because that table ends at index 12.
  return index < N ? table[index] : "?";
}
}  // namespace

const char* ScanTypeName(TScanType t) { return Lookup(ScanTypeNames, static_cast<uint32_t>(t)); }
const char* FileSystemName(TFileSystemType t) { return Lookup(FileSystemDisplayNames, static_cast<uint32_t>(t)); }
const char* FileSystemKey(TFileSystemType t) { return Lookup(FileSystemKeys, static_cast<uint32_t>(t)); }
const char* DiskToolName(TDiskTool t) { return Lookup(DiskToolNames, static_cast<uint32_t>(t)); }
