#include "fs/fat/fatformatlayout.h"

#include <algorithm>

namespace {
// Reserved sectors: FAT32 formatters reserve 32 (more where they align the clusters to their size); FAT12/16
// ones a single sector (more where they align).
constexpr int64_t kFat32Reserved = 32;
constexpr int64_t kSmallReserved = 1;
// Sectors of the fixed FAT12/16 root: 512 entries on disks, 224 on floppies.
constexpr int64_t kRootSectors[] = {32, 14};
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
  for (const bool fat32 : {true, false}) {
    // A FAT32 volume has no fixed root; FAT12/16 ones one of the usual sizes.
    if (!fat32 && clusters >= 65525) continue;
    const int64_t need = (FatTableBytes(clusters, fat32) + sectorSize - 1) / sectorSize;
    // Formatters round the table up: to align the clusters to their size (at most a cluster's sectors), or by
    // an estimate that counts the tables' own sectors as clusters (a 64th at most).
    const int64_t most = need + need / 64 + perCluster + 2;
    const int64_t reservedLeast = fat32 ? kFat32Reserved : kSmallReserved;
    // Reserved sectors grow by up to a cluster's where the formatter aligns with them, and by a few more.
    const int64_t reservedMost = reservedLeast + perCluster + 32;
    for (const int64_t root : kRootSectors)
      for (int64_t tables = 1; tables <= 2; ++tables) {
        if (fat32 && root != kRootSectors[0]) continue;
        const int64_t rest = before - (fat32 ? 0 : root);
        // rest = reserved + tables x size, with size in [need, most] and reserved in [least, most].
        const int64_t sizeLeast = std::max(need, (rest - reservedMost + tables - 1) / tables);
        const int64_t sizeMost = std::min(most, (rest - reservedLeast) / tables);
        if (sizeLeast <= sizeMost) return true;
      }
  }
  return false;
}
