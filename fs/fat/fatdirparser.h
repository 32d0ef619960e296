#pragma once
// Parses a FAT directory into items: cluster by cluster along the FAT, or piece by piece from a byte
// offset (the fixed FAT12/16 root, and directory runs that the scanner finds).

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common.h"

class TVolume;
class TFATVolume;
class TFATVolumeItem;

struct TFATDirRecord {
  uint32_t index = 0;
  std::unique_ptr<TFATVolumeItem> item;
  std::array<uint8_t, 32> entry{};
};

class TFATDirParser : public TBaseObject {
public:
  // byteLimit bounds a walk from dirOfs (the fixed root); -1 leaves it open. With timesChecked an entry
  // whose times name no real moment is taken for chance bytes, as where directory pieces are searched
  // for; without it (a folder of the volume's own tree) it is listed, its times not known. clusterBound: the
  // first cluster numbers an entry may name; 0 for the volume's own (a piece found on the disk may be an
  // older volume's, whose clusters were smaller). With filesPlacedLater the first clusters of deleted files
  // kept only as their low words are placed when the files are linked, not here (fixHighCluster): a scan
  // that checks them from the bytes it reads on would otherwise read them ahead of itself.
  TFATDirParser(TVolume* volume, uint32_t clusterSize, uint32_t cluster, int64_t dirOfs, bool parseDeleted,
                bool followChain, int64_t byteLimit = -1, bool timesChecked = true, uint32_t clusterBound = 0,
                bool filesPlacedLater = false);
  ~TFATDirParser() override;
  // The volume label a directory's first piece (its first cluster, or the fixed root's first piece) names;
  // empty without one. Every mount asks: no items are made, and the first cluster is read where the entry
  // names it, without the table, a sector at a time up to the end mark.
  static std::string ReadLabel(TVolume* volume, uint32_t clusterSize, uint32_t cluster, int64_t dirOfs,
                               int64_t byteLimit, bool timesChecked);

  bool FParseDeleted;
  bool FFollowChain;
  int64_t FDirOfs;
  int64_t FNextCluster = 0;
  TVolume* FVolume;
  int64_t FCurCluster = 0;
  uint32_t FClusterSize;
  int64_t FCurOfs = 0;
  std::vector<uint8_t> FBuffer;
  uint32_t FThisDirCluster = 0;
  uint32_t FParentDirCluster = 0;
  std::vector<TFATDirRecord> FRecords;
  uint32_t FEntryOfs = 0;
  std::string FLabel;
  // A piece of the directory before its end could not be read (past the disk's end, or unreadable
  // blocks that came back as zeros and end the parse): entries may be missing from FRecords.
  bool FIncomplete = false;
  // The clusters the listing was read from.
  std::set<int64_t> FClustersRead;

private:
  struct TLabelOnly {};
  // The entries from dirOfs on, byteLimit bytes, read pieceSize bytes at a time up to the end mark.
  TFATDirParser(TLabelOnly, TVolume* volume, uint32_t pieceSize, int64_t dirOfs, int64_t byteLimit, bool timesChecked);
  void parse(uint32_t cluster, int64_t dirOfs);
  bool readCluster(int64_t cluster, int64_t ofs);
  void getRecords();
  // Disk byte offset of the entry at index in the buffer.
  int64_t entryDiskOffset(uint32_t index) const;

  int64_t FByteLimit;
  bool FTimesChecked;
  uint32_t FClusterBound;
  bool FFilesPlacedLater;
  int64_t FStartOfs;
  TFATVolume* FFatVolume;
  bool FLabelOnly = false;
};

// A directory found by the scanner, with the items of its entries (held until they are linked).
class TFATDir : public TBaseObject {
public:
  TFATDir(int64_t block, uint32_t cluster, uint32_t parentCluster)
      : TBaseObject("TFATDir"), FBlock(block), FCluster(cluster), FParentCluster(parentCluster) {}
  ~TFATDir() override;

  int64_t FBlock;
  uint32_t FCluster;
  uint32_t FParentCluster;
  // Bytes of the run of entries found from FBlock on; 0 for a directory read along its chain.
  int64_t FBytes = 0;
  // Its "." places it in no layout the scan proved: where its files lie is not known.
  bool FLayoutUnknown = false;
  std::vector<std::unique_ptr<TFATVolumeItem>> FItems;
};
