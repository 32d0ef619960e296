#include "fs/fat/fatformatlayout.h"

#include <algorithm>

namespace {
// Reserved sectors: FAT32 formatters reserve 32, FAT12/16 ones a single sector; a formatter that aligns the
// clusters to their size (mkfs.fat as it formats by default) reserves up to a cluster's sectors more.
constexpr int64_t kFat32Reserved = 32;
constexpr int64_t kSmallReserved = 1;
// Sectors of the fixed FAT12/16 root: 512 entries on disks, 224 on floppies.
constexpr int64_t kRootSectors[] = {32, 14};

// Whether rest = reserved + tables x size for one or two tables of a size from least to most, reserved from
// firstReserved (exactly that one where the clusters are not aligned to their size).
bool TablesFit(int64_t rest, int64_t firstReserved, int64_t reservedSpan, int64_t least, int64_t most) {
  for (int64_t tables = 1; tables <= 2; ++tables)
    for (int64_t reserved = firstReserved; reserved < firstReserved + reservedSpan; ++reserved) {
      const int64_t tableSectors = rest - reserved;
      if (tableSectors <= 0 || tableSectors % tables != 0) continue;
      const int64_t size = tableSectors / tables;
      if (size >= least && size <= most) return true;
    }
  return false;
}
}  // namespace

int64_t FatTableBytes(int64_t clusters, bool fat32) {
  // Entries 0 and 1 are reserved.
  const int64_t entries = clusters + 2;
  if (fat32) return entries * 4;
  if (clusters < 4085) return (entries * 3 + 1) / 2;
  if (clusters < 65525) return entries * 2;
  return entries * 4;
}

bool FormatterMakes(int64_t volumeBytes, int64_t dataOfs, uint32_t clusterSize, uint32_t sectorSize) {
  if (sectorSize < 512 || clusterSize < sectorSize || clusterSize % sectorSize != 0 || dataOfs <= 0 ||
      dataOfs % sectorSize != 0 || volumeBytes <= dataOfs)
    return false;
  const int64_t perCluster = clusterSize / sectorSize;
  const int64_t before = dataOfs / sectorSize;
  const int64_t clusters = (volumeBytes / sectorSize - before) / perCluster;
  if (clusters < 1) return false;
  // A formatter that aligns the clusters to their size puts the first at a multiple of it.
  const bool aligned = before % perCluster == 0;
  const int64_t reservedSpan = aligned ? perCluster : 1;
  const auto sectorsOf = [sectorSize](int64_t bytes) { return (bytes + sectorSize - 1) / sectorSize; };
  // FAT32 (mkfs.fat makes it with fewer clusters too when told to).
  if (clusters >= 4085) {
    const int64_t need = sectorsOf(FatTableBytes(clusters, true));
    // Tables rounded up to align the clusters, or by an estimate that counts their own sectors as clusters.
    const int64_t most = need + perCluster + 2 + need / (128 * perCluster);
    if (TablesFit(before, kFat32Reserved, reservedSpan, need, most)) return true;
  }
  if (clusters < 65525) {
    const int64_t need = sectorsOf(FatTableBytes(clusters, false));
    const int64_t most = (need + perCluster - 1) / perCluster * perCluster + 2 + need / (256 * perCluster);
    for (const int64_t root : kRootSectors) {
      // An aligning formatter rounds the root up to whole clusters too.
      const int64_t rootSectors = aligned ? (root + perCluster - 1) / perCluster * perCluster : root;
      if (TablesFit(before - rootSectors, kSmallReserved, reservedSpan, need, most)) return true;
    }
  }
  return false;
}
