#pragma once
// A file or folder of a FAT volume, made from one short directory entry.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/volumes.h"

class TFATVolume;

class TFATVolumeItem : public TVolumeItem {
public:
  TFATVolumeItem(const std::string& name, TVolume* volume, bool isFolder, const char* className = "TFATVolumeItem");

  int64_t getID() override { return FDataCluster; }
  int64_t getParentID() override { return FParentCluster; }
  int64_t getFSEntryOffset() override;
  int64_t getFSChainStart() override;
  int64_t getFirstDataBlock() override;
  int64_t getFirstDataCluster() override { return FDataCluster; }
  uint32_t getModifiedTime() override { return FModified; }
  uint32_t getCreatedTime() override { return FCreated; }
  uint32_t getLastAccessTime() override { return FLastAccess; }
  void getAttributesText(std::string& text) override;
  int64_t calcSize() override { return FSize; }
  int32_t readData(int64_t offset, void* buffer, int32_t count) override;
  bool addChildren(int32_t level, int32_t maxLevel) override;
  void PostSave(const std::string& targetPath) override;
  int32_t wipe(TWipeParams* params) override;

  void SetFirstCluster(uint32_t value) { FDataCluster = value; }

  // What the check of a file read without a live chain found, before the file is listed.
  enum class TReadJudgement {
    // Read along its chain, or nothing to read: not judged.
    NotJudged,
    // One run of free clusters from its first (or one run where the volume has no table): as ever.
    OneFreeRun,
    // Marked possibly damaged: a live file holds a cluster it is read from, or another deleted file
    // claims one.
    Told,
    // It stepped over live clusters and the check of its kind confirms the bytes read.
    Confirmed,
    // It stepped over live clusters and nothing confirms the bytes: marked guessed.
    Guessed,
  };
  // Judges where a read without a live chain takes the file's bytes from, the same walk the read takes,
  // and marks the file by what it found.
  TReadJudgement judgeRead();
  // Whether this folder's entries must name real moments to be listed: a live folder of a volume mounted
  // from its boot sector is one of its own tree and lists every entry, whatever its times; anything else
  // (a deleted or lost folder, whose clusters may hold other data now, or a rebuilt volume) is a guess.
  bool checksEntryTimes() const;
  // Rebuilds the high word of the first cluster of a deleted FAT32 item; once per item.
  void fixHighCluster();
  TFATVolume* fatVolume() const;

  uint32_t FDataCluster = 0;
  int64_t FDataOfs = 0;
  uint32_t FDirCluster = 0;
  uint32_t FModified = 0;
  uint32_t FCreated = 0;
  uint32_t FLastAccess = 0;
  int64_t FSize = 0;
  uint32_t FParentCluster = 0;
  uint8_t FAttr = 0;
  uint32_t FEntryOfs = 0;
  // Disk byte offset of the entry, recorded when it was parsed; -1 when not known.
  int64_t FEntryDiskOfs = -1;
  // A file joined from pieces after its table was lost is read through these runs, in file order;
  // empty for a file read along its chain or as one run.
  struct TRun {
    uint32_t Cluster;
    uint32_t Count;
  };
  std::vector<TRun> FJoinedRuns;

private:
  // Where the data at fileOffset lie: the cluster and how many clusters (at most most) follow it on the
  // disk; along the joined runs where there are some, else as a read of the file takes them.
  bool runAt(int64_t fileOffset, uint32_t most, uint32_t& cluster, uint32_t& run);
  int32_t readJoined(int64_t offset, uint8_t* buffer, int32_t count);
  // Overwrites a deleted file's data and clears its entry and long-name entries on disk; 0 wiped, 4 wiped
  // in part, 3 write failed, 20 not wiped.
  int32_t wipeEntry(TWipeParams* params);
  // Overwrites the clusters of a deleted or lost file's data that the table marks free; written counts
  // the file's bytes overwritten of fileBytes. False when a write failed.
  bool wipeData(TWipeParams* params, int64_t& written, int64_t& fileBytes);
  // Overwrites a deleted or lost folder's listing where the table marks it free, on the volume v of the
  // disk that wipeData checked. False when a write failed.
  bool wipeListing(TWipeParams* params, TFATVolume* v, TDisk* disk);
};
