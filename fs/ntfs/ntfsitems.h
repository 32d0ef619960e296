#pragma once
// One file or folder of an NTFS volume: made from a record, from its parent's index entry, or as a
// stand-in for a folder without record.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/volumes.h"
#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsvolume.h"

class TNTFSVolumeItem : public TVolumeItem {
public:
  static TNTFSVolumeItem* CreateVirtual(int64_t mftNo, int64_t parentMftNo, TVolume* volume, bool isFolder,
                                        int64_t reserved, const std::string& name);
  static TNTFSVolumeItem* CreateFromRecord(TFileRecord* record, TVolume* volume);
  static TNTFSVolumeItem* CreateFromMFTNo(int64_t mftNo, TVolume* volume, uint32_t parseFlags);
  static TNTFSVolumeItem* CreateFromDirEntry(const TIdxDirEntry* dirEntry, TVolume* volume);
  ~TNTFSVolumeItem() override;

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
  TNTFSVolume* FRootOf = nullptr;

private:
  TNTFSVolumeItem(const std::string& name, TVolume* volume, bool isFolder);
  TNTFSVolume* NtfsVolume() const;
  // Of a file listed from its folder's entry, the record to take for rec just read: where rec is another file's
  // (a damaged entry), the record in use that names itself so in that folder; rec, told, where none does.
  TFileRecord* FollowLyingEntry(TFileRecord* rec);
  // Lists the records in use that name this folder and that none of its children holds (one walk over $MFT for
  // the volume); an entry of pointsBack that holds a name a record gives is renamed. Answers how many it added.
  int AddRecordsNamingIt(int32_t level, int32_t maxLevel, const std::vector<TVolumeItem*>& pointsBack);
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
  std::unique_ptr<TSaveState> fSave;
  TSaveState& SaveState() {
    if (!fSave) fSave = std::make_unique<TSaveState>();
    return *fSave;
  }
  // What the list asks of an item whose record was let go.
  struct TSummary {
    int64_t MFTNo = 0, ParentMFTNo = 0, DataSize = 0;
    uint32_t Times[4] = {};
    uint32_t Attributes = 0;
    // The state the scan gave the record, given back when it is read again.
    uint16_t State = 0;
  };
  std::optional<TSummary> fSummary;

  TFileRecord* fFileRecord = nullptr;
  std::unique_ptr<TVirtualRec> fVirtual;
  // A copy of the entry it was made from: the parent's index may be read again.
  std::unique_ptr<TIdxDirEntry> fDirEntry;
  // The data size the record gives, read by judgeRecordOnce where the record itself was let go.
  std::optional<int64_t> fRecordSize;
  bool fRecordJudged = false;
  // Its folder's entry named a record in use that names itself otherwise: another file's. OnOther: no record in
  // use names itself so, and it is read from that other file's record (told).
  bool fEntryLied = false;
  bool fEntryOnOther = false;
  // Its record gives it more bytes than the clusters its runs map.
  bool fSizePastRuns = false;
};

// The name of the sibling file that holds stream of the file saved at targetPath.
std::string StreamSiblingPath(const std::string& targetPath, const std::string& stream);
