#pragma once
// One exFAT file or folder: lists its folder's entries on demand and reads its data, contiguous or
// along the FAT chain.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/volumes.h"
#include "fs/exfat/exfatdeletedwalk.h"

class TDirEntriesSeq;
class TExFATVolume;

class TExFATVolumeItem : public TVolumeItem {
public:
  TExFATVolumeItem(const std::string& name, TVolume* volume, uint32_t cluster, int64_t dataLength, bool isFolder);

  int64_t getID() override { return cluster; }
  // A folder's first cluster; the roots of a scan and its folder of orphans have none.
  int64_t folderPlace() override { return isContainer() && cluster >= 2 ? int64_t(cluster) : kNoFolderPlace; }
  bool liesInsideParent() override { return insideParent; }
  int64_t getFSEntryOffset() override { return fileofs; }
  int64_t getFSChainStart() override;
  int64_t getFirstDataBlock() override;
  int64_t getFirstDataCluster() override { return cluster; }
  uint32_t getModifiedTime() override { return datemodified; }
  uint32_t getCreatedTime() override { return datecreated; }
  uint32_t getLastAccessTime() override { return datelastacc; }
  int64_t calcSize() override { return datalen; }
  int32_t readData(int64_t offset, void* buffer, int32_t count) override;
  bool addChildren(int32_t level, int32_t maxLevel) override;
  // Each listing reads its entry sets again and judges its deleted files from the volume's bitmap, table and
  // claims (gathered once from the whole volume, by the sets' places): the same marks each time.
  bool listingRepeats() override { return true; }
  // The saved file gets the item's times and attributes, as a saved FAT file does.
  void PostSave(const std::string& targetPath) override;
  // A deleted or lost item: its data where the bitmap marks them free, then its entry set; a live one
  // through the mounted volume.
  int32_t wipe(TWipeParams* params) override;

  // Lists the entries of a run that the scanner found, as children of this item; remains: the run is what an
  // older structure left in the clusters of the volume living here now.
  // within, when given: the disk ranges the folder's own listing lies in; a set the run reaches past them is
  // another folder's.
  void addChildrenFromEntries(TDirEntriesSeq* sequence, uint64_t extraFlags, bool remains = false,
                              const std::vector<std::pair<int64_t, int64_t>>* within = nullptr);
  std::vector<std::pair<int64_t, int64_t>> readRanges() override;
  // Marks the file where its read takes bytes past the end of the disk (an image cut short: the read ends
  // there) or clusters past the volume's last; a live file's chain is walked only where the volume itself
  // goes on past the disk.
  void judgeRunsEnd();
  // A deleted file, before it is listed: where its data lie is decided (TExFATDeletedWalk), and it is marked
  // where a live file or a deleted file written later holds some of those clusters, or where the walk
  // stepped over live files' clusters and no check of its kind confirms it. Reads take the same clusters.
  void judgeDeletedData();

  // The small members first, so that they take the room the base leaves free at its end: a scan keeps
  // hundreds of thousands of items.
  // A folder whose first cluster is one its parent's listing was read from.
  bool insideParent = false;
  // Found in what an older structure left where the volume living here now keeps its clusters: its chain in
  // the table, if it had one, is no longer its own (see TExFATVolumeItemVisitor::remains).
  bool remains = false;
  uint16_t namehash = 0;
  uint16_t fileattr = 0;
  uint32_t cluster = 0;
  uint32_t datemodified = 0;
  uint32_t datecreated = 0;
  uint32_t datelastacc = 0;
  int64_t fileofs = 0;
  int64_t datalen = 0;
  // Bytes ever written (valid data length); past them a file reads zeros. -1: all of datalen.
  int64_t validlen() const { return FRareData ? FRareData->ValidLen : -1; }
  void setValidlen(int64_t bytes);
  // Where its read ends, in bytes, before its data length: a guessed read that meets the volume's last
  // cluster, a read that reaches the disk's end. -1: it reads all.
  int64_t readEnd() const { return FRareData ? FRareData->ReadEnd : -1; }

private:
  TExFATVolume* exfatVolume() const;
  int32_t readContiguous(TExFATVolume* volume, int64_t offset, uint8_t* buffer, int32_t count);
  int32_t readChained(TExFATVolume* volume, int64_t offset, uint8_t* buffer, int32_t count);
  int32_t readRuns(TExFATVolume* volume, int64_t offset, uint8_t* buffer, int32_t count);
  // Clears bytes 1 to 31 of each entry of the item's deleted entry set, after its data.
  int32_t wipeEntrySet(TWipeParams* params);
  // Overwrites the clusters of the data (a folder's: of its listing) that the bitmap marks free and no
  // other deleted file keeps from it; written counts the file's bytes overwritten of fileBytes. False
  // when a write failed.
  bool wipeData(TWipeParams* params, int64_t& written, int64_t& fileBytes);
  bool mayOverwrite(TExFATVolume* volume, int64_t cluster);
  // Its read ends there (the item is listed incomplete).
  void endReadAt(int64_t bytes);
  // Judging its data met blocks that could not be read: the marks a judging that read them gave, kept by its
  // entry set's place, or unreadable where none did.
  void tellAsJudgedBefore();
  // One step along the chain; false at its end.
  bool advance(TExFATVolume* volume, uint32_t& current);

  // Where the last chained read stopped: file cluster index (high half) and its cluster (low half), or
  // kNoCursor. One word, so that a save and a thumbnail reader of the same item never mix two cursors.
  static constexpr uint64_t kNoCursor = ~uint64_t{0};
  std::atomic<uint64_t> cursor{kNoCursor};
  void setCursor(int64_t index, uint32_t cluster);
  // What few files have, made only for them: a listing of a card keeps an item for each of its files.
  // Runs are set once, before the item is listed, and only for a deleted file whose walk stepped over other
  // files' clusters; Starts[i] is the file cluster index where run i begins. ValidLen only where it is
  // short of the data length (at or past it, the file reads all its bytes).
  struct TRareData {
    std::vector<TExFATClusterRun> Runs;
    std::vector<int64_t> Starts;
    int64_t ValidLen = -1;
    int64_t ReadEnd = -1;
  };
  std::unique_ptr<TRareData> FRareData;
  TRareData& rareData() {
    if (!FRareData) FRareData = std::make_unique<TRareData>();
    return *FRareData;
  }
  static const std::vector<TExFATClusterRun>& NoRuns();
  const std::vector<TExFATClusterRun>& runs() const { return FRareData ? FRareData->Runs : NoRuns(); }
};
