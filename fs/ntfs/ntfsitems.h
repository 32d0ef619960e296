#pragma once
// One file or folder of an NTFS volume: made from a record, from its parent's index entry, or as a
// stand-in for a folder without record.

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/volumes.h"
#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsvolume.h"

class TNTFSDeletedList;

class TNTFSVolumeItem : public TVolumeItem {
  // Declared first, so that they take the room the base leaves free at its end: a scan keeps hundreds of
  // thousands of items.
  bool fRecordJudged = false;
  // Its folder's entry named a record in use that names itself otherwise: another file's. OnOther: no record in
  // use names itself so, and it is read from that other file's record (told).
  bool fEntryLied = false;
  bool fEntryOnOther = false;
  // Its record gives it more bytes than the clusters its runs map.
  bool fSizePastRuns = false;

public:
  static TNTFSVolumeItem* CreateVirtual(int64_t mftNo, int64_t parentMftNo, TVolume* volume, bool isFolder,
                                        int64_t reserved, const std::string& name);
  static TNTFSVolumeItem* CreateFromRecord(TFileRecord* record, TVolume* volume);
  static TNTFSVolumeItem* CreateFromMFTNo(int64_t mftNo, TVolume* volume, uint32_t parseFlags);
  static TNTFSVolumeItem* CreateFromDirEntry(const TIdxDirEntry* dirEntry, TVolume* volume);
  // What the list asks of an item whose record was let go.
  struct TSummary {
    int64_t MFTNo = 0, ParentMFTNo = 0, DataSize = 0;
    uint32_t Times[4] = {};
    uint32_t Attributes = 0;
    // The state the scan gave the record, given back when it is read again.
    uint16_t State = 0;
    // Whether the slot holds one: in the summary's own padding, where an optional would take 8 bytes more
    // in every item.
    bool Set = false;
  };
  class TSummarySlot {
  public:
    explicit operator bool() const { return FSummary.Set; }
    bool has_value() const { return FSummary.Set; }
    const TSummary* operator->() const { return &FSummary; }
    TSummarySlot& operator=(const TSummary& summary) {
      FSummary = summary;
      FSummary.Set = true;
      return *this;
    }

  private:
    TSummary FSummary;
  };
  // An item whose record was let go, made again from what it kept of it (its record is read again when asked).
  static TNTFSVolumeItem* CreateFromSummary(const std::string& name, bool isFolder, const TSummary& summary,
                                            TVolume* volume);
  ~TNTFSVolumeItem() override;

  // What the item kept of its record where it let it go, or null.
  const TSummary* summary() const { return fSummary ? fSummary.operator->() : nullptr; }
  // Gives the item the marks an earlier item of the same record had: its flags, its doubt's reason and the
  // files that reason names.
  void takeMarks(uint64_t status, TDoubtReason why, const TDoubtPeers* peers);
  // A folder of the deleted-file scan whose children are made from what the scan kept when it is listed.
  void listFrom(std::shared_ptr<const TNTFSDeletedList> list, uint32_t node);
  bool listsFromScan() const { return fRareParts && fRareParts->Listed; }

  // The item's record; one let go is read again from its number.
  TFileRecord* FileRecord() {
    if (!fFileRecord && fSummary) EnsureFileRecord();
    return fFileRecord;
  }
  // Lets the record of a deleted file go, keeping what the list asks of it: a scan of a million deleted
  // files keeps their items small. Records that cannot be read again as they are (their parts found in
  // extension records their list lacks, records of a record pool) stay.
  void LetRecordGo();
  bool RecordLetGo() const { return fSummary.has_value() && !fFileRecord; }
  // Whether the item holds its record in memory now.
  bool RecordHeld() const { return fFileRecord != nullptr; }
  const TIdxDirEntry* DirEntry() const { return fDirEntry.get(); }
  void EnsureFileRecord();
  uint32_t GetFileAttributes();
  static void CopyDeletedLostFlags(TVolumeItem* from, TVolumeItem* to);
  // Marks an item listed from the records a scan found deleted where its record is free.
  static void MarkDeletedIfFree(TNTFSVolumeItem* item);

  int64_t getID() override;
  // A folder's record number; a folder that stands in for records a scan found (virtual) has none.
  int64_t folderPlace() override;
  int64_t getParentID() override;
  int64_t getFSEntryOffset() override;
  int64_t getFSChainStart() override;
  int64_t getFirstDataBlock() override;
  uint32_t getModifiedTime() override;
  uint32_t getCreatedTime() override;
  uint32_t getLastWriteTime() override;
  uint32_t getLastAccessTime() override;
  void getStreamInfoText(std::string& text) override;
  void getAttributesText(std::string& text) override;
  int64_t calcSize() override;
  int32_t readData(int64_t offset, void* buffer, int32_t count) override;
  bool addChildren(int32_t level, int32_t maxLevel) override;
  bool PreSave(const std::string& targetPath) override;
  void PostSave(const std::string& targetPath) override;
  std::vector<TSaveParams::TFailureNote> TakeSideFailures() override;
  TRawForm TakeRawForm() override;
  int32_t wipe(TWipeParams* params) override;
  std::vector<std::pair<int64_t, int64_t>> readRanges() override;
  std::pair<int64_t, int64_t> entryRange() override;
  void releaseDetails() override;
  // A folder of the deleted-file scan makes its items from the scan's nodes, marks and all, each time.
  bool listingRepeats() override { return listsFromScan(); }
  // ... and counts them from the nodes without making them.
  bool knownChildCounts(uint32_t& all, uint32_t& folders) override;
  // Marks the file where its data runs reach past the end of the disk (the read ends there) or of its volume
  // (other data stand there); called when the item is made from a record.
  void judgeRunsEnd();
  // Marks the file whose record gives its data more bytes than the clusters its runs map hold (a size that
  // lies, parts whose records are gone), or a size and no data to read; called when the record is taken.
  void judgeLengths();
  // Reads the record of a file listed from its folder's entry once: the size the list shows and the save writes
  // is the record's (what the mounted volume shows), and what its lengths tell is told when it is listed. The
  // record is let go again, as the list keeps thousands of items.
  void judgeRecordOnce();

  // The volume this item is the root of (it may belong to another volume); cleared when either goes.
  TNTFSVolume* rootOf() const { return fRareParts ? fRareParts->RootOf : nullptr; }
  void setRootOf(TNTFSVolume* volume) {
    if (volume || fRareParts) rareParts().RootOf = volume;
  }

private:
  TNTFSVolumeItem(const std::string& name, TVolume* volume, bool isFolder);
  TNTFSVolume* NtfsVolume() const;
  // Of a file listed from its folder's entry, the record to take for rec just read: where rec is another file's
  // (a damaged entry), the record in use that names itself so in that folder; rec, told, where none does.
  TFileRecord* FollowLyingEntry(TFileRecord* rec);
  // Lists the records in use that name this folder and that none of its children holds (one walk over $MFT for
  // the volume); an entry of pointsBack that holds a name a record gives is renamed. Answers how many it added.
  int AddRecordsNamingIt(int32_t level, int32_t maxLevel, const std::vector<TVolumeItem*>& pointsBack);
  // An entry of the index left out because another entry names its record, under a name that record does not
  // hold in this folder: the entry is damaged, and the file it was written for is missing from the listing.
  bool LeftOutEntryLied(const TAttributeIndexRoot* ir);
  // Times in order: creation, modification, record change, access.
  void Times(uint32_t out[4]);
  void TakeRecord(TFileRecord* record);
  int32_t WipeRecord(TWipeParams* params);
  // Overwrites the clusters of the record's streams (a folder's: of its index blocks) that $Bitmap marks
  // free; written counts the file's bytes overwritten of fileBytes, its streams' sizes. False when a write
  // failed.
  bool WipeData(TWipeParams* params, int64_t& written, int64_t& fileBytes);
  // The same for one attribute of that type and name, whose first part is first; written counts its
  // bytes of size overwritten.
  bool WipeRuns(TWipeParams* params, TAttribute* first, uint32_t type, const std::string& name, int64_t size,
                int64_t& written);
  // What the last save of the item left to tell: the streams PostSave could not write whole, the raw form
  // PreSave of an encrypted file wrote or why it could not. Made by a save only.
  struct TSaveState {
    std::vector<TSaveParams::TFailureNote> SideFailures;
    TRawForm RawForm;
  };
  TSaveState& SaveState() {
    TRareParts& parts = rareParts();
    if (!parts.Save) parts.Save = std::make_unique<TSaveState>();
    return *parts.Save;
  }
  TSaveState* saveState() const { return fRareParts ? fRareParts->Save.get() : nullptr; }
  TSummarySlot fSummary;

  TFileRecord* fFileRecord = nullptr;
  // What few items have, made only for them: the volume it is the root of, the numbers of a stand-in
  // without a record, what a save left to tell.
  struct TRareParts {
    TNTFSVolume* RootOf = nullptr;
    std::unique_ptr<TVirtualRec> Virtual;
    std::unique_ptr<TSaveState> Save;
    // Where a folder of the deleted-file scan lists its children from.
    std::shared_ptr<const TNTFSDeletedList> Listed;
    uint32_t ListedNode = 0;
  };
  std::unique_ptr<TRareParts> fRareParts;
  TRareParts& rareParts() {
    if (!fRareParts) fRareParts = std::make_unique<TRareParts>();
    return *fRareParts;
  }
  const TVirtualRec* virtualRec() const { return fRareParts ? fRareParts->Virtual.get() : nullptr; }
  // A copy of the entry it was made from: the parent's index may be read again.
  std::unique_ptr<TIdxDirEntry> fDirEntry;
  // The data size the record gives, read by judgeRecordOnce where the record itself was let go.
  // kNoRecordSize: not read. Not an optional: it would take twice the bytes in every item.
  static constexpr int64_t kNoRecordSize = INT64_MIN;
  int64_t fRecordSize = kNoRecordSize;
};

// The name of the sibling file that holds stream of the file saved at targetPath.
std::string StreamSiblingPath(const std::string& targetPath, const std::string& stream);
