#pragma once
// The layouts FAT formatters give a volume: reserved sectors, one or two tables as large as its clusters
// need, a fixed root for FAT12/16, then the clusters. A folder of an older volume found on the disk names its
// own cluster; where no second folder places the clusters, the layouts a formatter could have made narrow
// the cluster sizes that put it there.

#include <cstdint>

// Whether a formatter makes a volume of volumeBytes whose cluster 2 lies dataOfs bytes from its start with
// clusters of clusterSize (sectors of sectorSize): some reserved sectors as formatters reserve them, then one
// or two tables each of the size the clusters after them need (a formatter may round it up, to align the
// clusters or by its own estimate), then the fixed root where the cluster count makes FAT12/16.
bool FormatterMakes(int64_t volumeBytes, int64_t dataOfs, uint32_t clusterSize, uint32_t sectorSize);

// The table's bytes a volume needs for this many clusters, by the entry width its cluster count gives
// (FAT12 below 4085, FAT16 below 65525); fat32 asks for 32-bit entries whatever the count (a formatter told
// to make FAT32 does so with fewer clusters too).
int64_t FatTableBytes(int64_t clusters, bool fat32);
