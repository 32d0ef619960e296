#pragma once
// The clusters the live entries of an exFAT volume name: its system files, the listings of its folders and
// the data of its files, along their FAT chains or as one run. A stick pulled out before the allocation
// bitmap was written leaves some of them marked free while the entries and the FAT still give them to live
// files: such clusters are held whatever the bitmap says.

#include <cstdint>
#include <vector>

class TExFATVolume;

// Sets bit (cluster - 2) of bits (sized to the volume's cluster count) for each cluster the live tree from
// the root folder names; where structures is given, also there for the clusters of the folders' listings
// and of the system files (all but the files' data). Bounded on any volume: folders walked, chain steps taken.
void GatherExFATLiveClusters(TExFATVolume& volume, std::vector<uint64_t>& bits,
                             std::vector<uint64_t>* structures = nullptr);
