#pragma once
// Parameter objects of the long item operations: one object per operation, handed down the recursion
// unchanged, carrying the callbacks, the counters, the current item and the depth state.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/common.h"
#include "engine/recoveryoptions.h"

class TVolume;
class TVolumeItem;
class TDisk;
class TStream;
class TTextReaderWriter;
class TGeneralParams;
class TSaveParams;
class ICleanupFileLayer;
class TFolderNames;

// The callbacks are engine methods; an empty function is an unset callback.
using TItemCallback = std::function<void(TVolumeItem* item, TGeneralParams* params)>;
using TCheckCancelCallback = std::function<bool(TVolumeItem* item, TGeneralParams* params)>;
// Disk full: 0 = retry in the folder the parameters now name, anything else cancels.
// Confirm overwrite: 1 overwrite, 2 skip, 3 cancel, 4 yes to all, 5 no to all.
using TSaveQuestionCallback = std::function<int32_t(TVolumeItem* item, TSaveParams* params)>;

// Walks deeper than this stop their branch (saves, size counts, wipes).
constexpr int32_t MaxWalkDepth = 4096;

// Why a listed file's bytes may not all be its own. The list marks such a file, and the save's message
// names the reason beside it.
enum class TDoubtReason : uint8_t {
  None,
  // Read as one run where its chain is lost, and its bytes do not fit its kind.
  KindMismatch,
  // Its chain is kept nowhere: read as one run from its first cluster.
  ChainLost,
  // Its chain is kept nowhere: read from the free clusters after its first, stepping over clusters that
  // live files hold, and no check of its kind confirms it.
  SteppedOverLive,
  // A live file now holds some of the clusters it is read from.
  NewerFileTook,
  // Found by its content: its structure breaks before the end it is read to.
  StructureBroken,
  // Found by its content: a part it cannot be used without is missing (a movie without its movie box, a
  // stream that stops short of its end).
  EndMissing,
  // Found by its content without a known end: the size limit for lost files cut it, and it may go on.
  CutAtSizeLimit,
  // Its entry kept only part of its first cluster's number, and nothing proves which place is its start.
  FirstClusterGuessed,
  // It shares clusters with another deleted file, and its bytes are not those of its kind (they begin or
  // break otherwise).
  SharedNotItsKind,
  // It shares clusters with another deleted file whose bytes its kind's check proves there.
  OtherDeletedProven,
  // A deleted folder's listing, known by its own entries, lies on some of its clusters.
  FolderListingThere,
  // It shares clusters with another deleted file, and their bytes do not tell whose bytes lie there (time
  // stamps never do: they are copied with files and clocks are reset).
  SharedOrderUnknown,
  // Found by its content, of a kind whose format gives no end: read up to the next file found.
  SizeNotKnown,
  // Found by its content: the scan was stopped before its structure was checked.
  NotChecked,
  // Its chain is kept nowhere, and its size runs past the volume's last cluster: its read ends there, and
  // the rest most likely lies at the volume's start, where the writing went on.
  WrapsAtVolumeEnd,
  // Its folder lists the first parts of its data only: the records of the rest are missing.
  PartsMissing,
  // A part of its data lies past the end of the disk (an image cut short): it is read up to there.
  PastDiskEnd,
  // A part of its data lies past the end of its volume, where the bytes are no part of it.
  PastVolumeEnd,
  // Its cluster chain comes back to a cluster it already passed: it is read up to there.
  ChainLoops,
  // Its cluster chain runs into a cluster that another chain runs into too: from there its bytes may be
  // another file's.
  ChainCrossed,
  // Found in what an older volume left, it is read from clusters that the volume now at that place holds.
  LiveVolumeHolds,
  // Found by its content, it runs into the cluster a deleted file's entry names as its first: it ends before
  // that one, and the rest lies elsewhere.
  RunsIntoOtherFile,
  // Its record gives it more bytes than the clusters its runs map hold (a size that lies): it is read only as
  // far as they go.
  SizePastRuns,
  // The records that held the rest of its data hold another file's now, or are gone: it is read only as far as
  // its own records go.
  PartRecordsGone,
  // Its folder still names the record of a deleted file that another file, deleted since, took again; the
  // record does not fit this name (its kind, or the time its folder last changed): its bytes are most
  // likely the other file's.
  NameOfReusedRecord,
  // A part of its data lies where the disk cannot be read (sectors that fail, or a part the disk's image
  // file no longer holds): it reads as zeros there.
  Unreadable,
  // Found by its content: another file found by its content begins inside the size its format gives, where
  // its check does not vouch for its bytes; it ends before that file, and its rest lies elsewhere or is lost.
  AnotherFileInside,
  // Its block pointers lead back to a pointer block on their own way down: it is read up to there.
  PointersLoop,
  // Its inode gives it more bytes than its whole volume holds: it is read up to the volume's size.
  SizePastVolume,
  // Its folder lists it with another size than its record gives it (a record or an entry that lies): it is read
  // as its record gives it, up to the size listed.
  SizeNotAsListed,
  // Its block pointers lead into the volume's own tables (its inodes or bitmaps), where none of its blocks
  // are named: it is read up to there.
  PointersIntoTables,
};

// The other deleted files a told file shares clusters with, by the names the list shows, and the one their
// dates (entry times, a photo's own capture time) make likelier to hold those clusters where the dates
// agree. Dates never make a file whole; they only say which claimant to look at first.
struct TDoubtPeers {
  static constexpr size_t kNamed = 3;
  // At most kNamed of them; More when there are others.
  std::vector<std::string> Names;
  bool More = false;
  // The likelier one's name, or empty where the dates do not agree; LikelierSelf when it is the file itself.
  std::string Likelier;
  bool LikelierSelf = false;
  bool empty() const { return Names.empty(); }
  bool operator==(const TDoubtPeers&) const = default;
};

// The reason in words, for the log: what a person reading the log is told of the file.
const char* DoubtReasonWords(TDoubtReason why);

// The reasons that tell a file incomplete rather than holding other files' bytes.
constexpr bool DoubtMeansIncomplete(TDoubtReason why) {
  return why == TDoubtReason::EndMissing || why == TDoubtReason::CutAtSizeLimit || why == TDoubtReason::WrapsAtVolumeEnd ||
         why == TDoubtReason::PastDiskEnd || why == TDoubtReason::ChainLoops || why == TDoubtReason::PartsMissing ||
         why == TDoubtReason::RunsIntoOtherFile || why == TDoubtReason::SizePastRuns ||
         why == TDoubtReason::PartRecordsGone || why == TDoubtReason::Unreadable ||
         why == TDoubtReason::AnotherFileInside || why == TDoubtReason::PointersLoop ||
         why == TDoubtReason::SizePastVolume || why == TDoubtReason::PointersIntoTables;
}

class TGeneralParams : public TBaseObject {
public:
  explicit TGeneralParams(uint64_t options, const char* className = "TGeneralParams");

  virtual void Reset();

  bool hasOption(uint64_t bits) const { return (FOptions & bits) != 0; }
  // Stores the OnCheckCancel answer in cancelOperation when the callback is set.
  bool checkCancel(TVolumeItem* item);
  void progress(TVolumeItem* item) {
    if (OnProgress) OnProgress(item, this);
  }
  void itemBegin(TVolumeItem* item) {
    if (OnItemBegin) OnItemBegin(item, this);
  }
  void itemDone(TVolumeItem* item) {
    if (OnItemDone) OnItemDone(item, this);
  }

  bool cancelOperation = false;
  double FProgressValue = 0.0;
  TItemCallback OnProgress;
  TCheckCancelCallback OnCheckCancel;
  TItemCallback OnItemBegin;
  TItemCallback OnItemDone;
  uint64_t FOptions = 0;
  TVolumeItem* FCurrentItem = nullptr;
  std::string FCurrentItemText;
  int64_t TotalBytesProcessed = 0;
  int64_t FItemsProcessed = 0;
  bool FRecursive = true;
  int32_t FDepth = 0;
  bool FUnwinding = false;
};

class TCalcOverAllSizeParams : public TGeneralParams {
public:
  explicit TCalcOverAllSizeParams(uint64_t options, const char* className = "TCalcOverAllSizeParams");
  void Reset() override;

  int64_t overallSize = 0;
  int64_t overAllCount = 0;
  int64_t FOverAllFolders = 0;
};

// A set filled far more often than it is asked (what a save made: one element per file, asked only where a
// name is found taken): a plain vector, sorted when it is first asked after a change, so that an element
// takes its own bytes and no tree node (a save of 150,000 files kept 18 MB in two sets of nodes).
template <typename T>
class TSortedOnAsk {
public:
  void insert(const T& value) {
    FItems.push_back(value);
    FSorted = false;
  }
  void clear() {
    std::vector<T>().swap(FItems);
    FSorted = true;
  }
  size_t size() const {
    settle();
    return FItems.size();
  }
  bool contains(const T& value) const {
    settle();
    return std::binary_search(FItems.begin(), FItems.end(), value);
  }
  // The elements e with first <= e <= last, in order.
  std::pair<typename std::vector<T>::const_iterator, typename std::vector<T>::const_iterator> range(
      const T& first, const T& last) const {
    settle();
    return {std::lower_bound(FItems.begin(), FItems.end(), first), std::upper_bound(FItems.begin(), FItems.end(), last)};
  }

private:
  void settle() const {
    if (FSorted) return;
    std::sort(FItems.begin(), FItems.end());
    FItems.erase(std::unique(FItems.begin(), FItems.end()), FItems.end());
    FSorted = true;
  }
  mutable std::vector<T> FItems;
  mutable bool FSorted = true;
};

class TSaveParams : public TGeneralParams {
public:
  TSaveParams(uint64_t options, void* buffer, int32_t bufferSize, const char* className = "TSaveParams");
  void Reset() override;

  std::string FTargetFolder;
  std::string FBaseTargetFolder;
  void* FBuffer = nullptr;
  int32_t FBufferSize = 0;
  // The files are written through this layer; nullptr for the file system itself.
  ICleanupFileLayer* FFiles = nullptr;
  // Items that failed: exceptions, files that could not be created, copies that ended early or short,
  // and the file a cancel cut short.
  int32_t FErrorCount = 0;
  // The disk saved from stopped answering (it was removed, or its reads fail): the save ended at the file
  // that could not be read, and stopped as a cancel stops it.
  bool FSourceGone = false;
  // Files the walk came to (saved, failed or skipped by the user); with FFilesToSave, the number of files
  // a stopped save never tried. FFilesToSave is -1 when the selection was not counted.
  int64_t FFilesReached = 0;
  int64_t FFilesToSave = -1;
  // The one listed item saved under another name than its own (the name typed in the save dialog).
  TVolumeItem* FSaveAsItem = nullptr;
  std::string FSaveAsName;
  // Where the first listed item went (a file or a folder), once the walk has come to it.
  std::string FTopTarget;
  // Why the first few failed, for the finished message (FErrorCount counts them all).
  enum class TFailure : int32_t {
    ReadEnded, ZeroFilled, CreateFolder, CreateFile, WriteShort, OutsideFolder, Exception, Cancelled, Unlocated,
    // A named stream of the file whose record was not found: nothing was written for it.
    StreamLost,
    // Saved whole in length, but a part of its data could not be decoded and stands as zeros.
    DataIncomplete,
    // An encrypted file whose raw encrypted form could not be written whole.
    RawFormFailed,
    // A folder nested as deep as a walk goes (a damaged disk): what lies deeper was not saved.
    TooDeep
  };
  struct TFailureNote {
    std::string Path;
    TFailure Kind;
    std::string SystemText;  // the system's error text, where there is one
    int64_t Done = 0;        // bytes written before it ended (ReadEnded, WriteShort, Cancelled); blocks read as zeros (ZeroFilled)
    int64_t Size = 0;
    bool Removed = false;    // the part written was removed again (WriteShort on a full volume, Cancelled)
  };
  // The finished message names the first MaxFailureNotes of a list (MaxRenameNotes of the renamed and moved
  // ones); the scan report names every note kept, and up to MaxReportedNotes are kept.
  static constexpr size_t MaxFailureNotes = 5;
  static constexpr size_t MaxReportedNotes = 10000;
  // A save not begun because the folder's volume had less room than the selection needs (in bytes);
  // FNoRoomNeeded is 0 otherwise.
  int64_t FNoRoomNeeded = 0;
  int64_t FNoRoomFree = 0;
  std::vector<TFailureNote> FFailures;
  // Of the failures, those whose file stays in the save folder, saved incomplete (zeros where the disk
  // did not read, a read or write that ended early and was kept): saved files all the same.
  int32_t FSavedIncompleteCount = 0;
  // Counts the failure and keeps its note while there is room.
  void noteFailure(TFailureNote note);
  // Saved folders whose listing could not be read whole: files listed in the unread part are missing
  // from the save without a failure of their own. Counted apart from the files; the first few kept.
  int32_t FIncompleteFolderCount = 0;
  std::vector<std::string> FIncompleteFolders;
  void noteIncompleteFolder(const std::string& target);
  // Folders of the save that lie where a folder above them, one saved before, or one at its own path lies
  // (a damaged entry pointing back): each is listed empty, and made so on the destination up to
  // MaxPointsBackMade of them; the rest are only counted. Path: the first such folder, At: the one it points
  // back at, Count: the folders pointing back at At alike, Path among them.
  struct TPointsBackNote {
    std::string Path;
    std::string At;
    // At was saved before in this save, elsewhere; else it lies above Path, or at its own path (CrossLink).
    bool SavedBefore = false;
    // At lies elsewhere, at its own path, and Path's own listing names At's parent: Path links At in.
    bool CrossLink = false;
    int32_t Count = 1;
    bool operator==(const TPointsBackNote&) const = default;
  };
  static constexpr int32_t MaxPointsBackMade = 100;
  int32_t FPointsBackCount = 0;
  // Of them, those not made on the destination.
  int32_t FPointsBackNotMade = 0;
  std::vector<TPointsBackNote> FPointsBack;
  // Counts the folder with those pointing back at the same folder alike; made: an empty folder was made for it.
  void notePointsBack(const std::string& target, const std::string& at, bool savedBefore, bool crossLink = false,
                      bool made = true);
  // Whether the save makes another empty folder for one that points back.
  bool makesPointsBack() const { return FPointsBackCount - FPointsBackNotMade < MaxPointsBackMade; }
  // A saved file the list marked, with the reason it was marked for.
  struct TDoubtNote {
    std::string Path;
    TDoubtReason Why = TDoubtReason::None;
    // The files it shares clusters with, where its reason is a shared cluster.
    TDoubtPeers Peers = {};
    bool operator==(const TDoubtNote&) const = default;
  };
  // Files saved whose bytes may be other files' (POSSIBLY_DAMAGED): saved and counted, and told apart
  // from the failures; the first few kept.
  int32_t FPossiblyDamagedCount = 0;
  std::vector<TDoubtNote> FPossiblyDamaged;
  void notePossiblyDamaged(const std::string& target, TDoubtReason why, const TDoubtPeers* peers = nullptr);
  // Saved files whose data were read where they most likely lie (DATA_GUESSED): saved, but possibly
  // holding other files' bytes. Counted apart from the failures; the first few kept.
  int32_t FGuessedFileCount = 0;
  std::vector<TDoubtNote> FGuessedFiles;
  void noteGuessedFile(const std::string& target, TDoubtReason why, const TDoubtPeers* peers = nullptr);
  // Encrypted files saved in their raw encrypted form (Path: the file, Raw: the raw form written beside
  // it in its place): saved and counted, but opened only with their owner's key; the first few kept.
  struct TRawFormNote {
    std::string Path;
    std::string Raw;
    bool operator==(const TRawFormNote&) const = default;
  };
  int32_t FRawFormCount = 0;
  std::vector<TRawFormNote> FRawForms;
  void noteRawForm(const std::string& target, const std::string& raw);
  // Items saved under another name than their own (Own: the path under the own name, Saved: where it
  // went): the destination refused the own name, another item of the folder has it, or a file of that
  // name was there before. Counted, the first few kept.
  struct TRenameNote {
    std::string Own;
    std::string Saved;
    // A file of the own name was in the destination before the save (and is kept).
    bool Existed = false;
    bool operator==(const TRenameNote&) const = default;
  };
  static constexpr size_t MaxRenameNotes = 20;
  int32_t FRenamedCount = 0;
  std::vector<TRenameNote> FRenamed;
  void noteRenamed(const std::string& own, const std::string& saved, bool existed = false);
  // The folder the save began to write into (FBaseTargetFolder as the walk started).
  std::string FFirstFolder;
  // The folders the save went on into after the destination had no room left, in that order.
  std::vector<std::string> FMovedTo;
  // For each of FMovedTo, the files saved (whole or incomplete) before the save went on into it.
  std::vector<int64_t> FMovedAfter;
  int64_t savedSoFar() const { return FItemsProcessed + std::max(FSavedIncompleteCount, 0); }
  void noteMovedTo(const std::string& folder) {
    FMovedTo.push_back(folder);
    FMovedAfter.push_back(savedSoFar());
  }
  // Folders nested so deep that below them a path would be longer than the system allows: each is saved
  // right in the save folder instead (Own: the path it belongs at, Saved: where it went). Counted, the
  // first few kept.
  int32_t FMovedUpCount = 0;
  std::vector<TRenameNote> FMovedUp;
  void noteMovedUp(const std::string& own, const std::string& saved);
  // The names of the items in the save folder itself while the selection is saved: a folder moved up
  // takes one free among them.
  TFolderNames* FTopNames = nullptr;
  // The files and folders this save made (device and inode): a name found taken by one of them is
  // another item's of the same save, never a file to ask about or to write over.
  TSortedOnAsk<std::pair<uint64_t, uint64_t>> FMadeBySave;
  // Their paths, for a destination that answers a name it takes for one of them ("a.txt" for "A.txt")
  // with a node of its own: for each, the hash of its folder and its name with a-z folded onto A-Z, and
  // the hash of the path as made.
  TSortedOnAsk<std::pair<uint64_t, uint64_t>> FMadePaths;
  // The folder the last folder saved went to, once its name was settled.
  std::string FLastFolderTarget;
  TSaveQuestionCallback OnDiskFull;
  TSaveQuestionCallback OnConfirmOverwrite;
};

// Whether files can be made in folder (made first, with its missing parents): a file is created there
// and removed again. False with the system's error text in why.
bool SaveFolderWritable(const std::string& folder, std::string& why);

class TWipeParams : public TGeneralParams {
public:
  TWipeParams(uint64_t options, void* buffer, int32_t bufferSize, const char* className = "TWipeParams");
  void Reset() override;

  // Fills the wipe buffer with the pattern of FWipeMethod: 0 zeros, 1 random bytes, else 0xAA.
  void FillWipeBuffer();
  // Writes the wipe buffer over count whole disk blocks from firstBlock; false when a write failed.
  bool writePattern(TDisk* disk, int64_t firstBlock, int64_t count);
  // Writes the wipe buffer over count bytes at a disk byte offset; the rest of the blocks it touches is
  // read and written back as it was. False when a read or a write failed.
  bool writePatternAt(TDisk* disk, int64_t offset, int64_t count);
  // What the wipe of a deleted or lost file overwrote of its size bytes, before its item-done callback;
  // a file of which a live file holds a part is noted as wiped in part.
  void noteFileBytes(const std::string& path, int64_t written, int64_t size, bool inPart);

  // A deleted or lost file of which only written of its size bytes could be overwritten.
  struct TInPart {
    std::string Path;
    int64_t Written = 0;
    int64_t Size = 0;
  };
  static constexpr size_t MaxInPartNotes = 5;

  bool FWriteReport = false;
  TStream* FReportStream = nullptr;
  std::string FReportDate;
  TTextReaderWriter* FReportWriter = nullptr;
  std::string FReportHeader;
  std::string FReportFooter;
  int32_t FWipeMethod = 2;
  int64_t FFoldersError = 0;
  int64_t FFoldersWiped = 0;
  int64_t FFilesError = 0;
  int64_t FFilesWiped = 0;
  void* FBuffer = nullptr;
  int32_t FBufferSize = 0;
  int32_t FResult = 0;
  void* FAuxBuffer = nullptr;
  int32_t FAuxBufferSize = 0;
  int32_t FBlockSize = 1048576;
  // The bytes the current file's wipe wrote over its data, for its report line; -1 when its wipe wrote
  // the whole file as it is (the wipe of a live file).
  int64_t FItemBytesWritten = -1;
  int64_t FInPartCount = 0;
  std::vector<TInPart> FInPart;
  // The system's reason why the current item's wipe failed, set before its item-done callback; empty
  // where the system gave none.
  std::string FSystemText;
  // An item the wipe left in place, with its result code and the system's reason.
  struct TLeftNote {
    std::string Path;
    int32_t Result = 0;
    std::string SystemText;
    bool Folder = false;
    bool Cancelled = false;
  };
  static constexpr size_t MaxLeftNotes = 5;
  // The first few items left in place (FFilesError and FFoldersError count them all).
  std::vector<TLeftNote> FLeft;
  // Counts the item as wiped or as left in place by FResult, keeping the first few notes of those left.
  void countItemDone(TVolumeItem* item);

  // An item the system removed for the wipe: its folder as the system names it (ending in its separator) and
  // the name it had. A bounded number are kept; those past the bound are counted.
  struct TRemoved {
    std::string Folder;
    std::string Name;
  };
  static constexpr size_t MaxRemovedKept = 1 << 16;
  std::vector<TRemoved> FRemoved;
  int64_t FRemovedNotKept = 0;
  void noteRemoved(const std::string& folder, const std::string& name);
  // Removed items whose names the file system keeps in their folders' removed entries, where a scan for
  // deleted files finds them: all of them counted, the first few by path.
  static constexpr size_t MaxNamesLeftNotes = 5;
  int64_t FNamesLeftCount = 0;
  std::vector<std::string> FNamesLeft;

private:
  std::unique_ptr<uint8_t[]> FAuxStore;
};

class TScanParams : public TGeneralParams {
public:
  explicit TScanParams(uint64_t options, const char* className = "TScanParams");

  void setScanRangePercent(TDisk* disk, uint8_t startPercent, uint8_t endPercent);
  void setScanRangeOfs(TDisk* disk, int64_t start, int64_t end);

  TTriState skipUsedAllocBlocks = TTriState::No;
  int64_t MaxLostFileSize = 2147483647;
  int64_t MinLostFileSize = 0;
  int64_t FScanRangeStart = 0;
  int64_t FScanRangeEnd = 0;
  uint32_t ScanBurstSize = 8388608;
};

// Wipe result codes; only WipeOk counts as wiped.
namespace TWipeResult {
constexpr int32_t WipeOk = 0;
constexpr int32_t NotOverwrittenCompletely = 3;
// A deleted or lost file whose entries are gone and whose data were overwritten except where a live
// file now keeps its own data.
constexpr int32_t WipedInPart = 4;
constexpr int32_t OverwrittenNotDeleted = 5;
constexpr int32_t EmptyFolderNotRemoved = 7;
constexpr int32_t NotWiped = 20;
constexpr int32_t CancelledBeforeBegin = 21;
constexpr int32_t VolumeRoot = 22;
constexpr int32_t NotWritable = 23;
constexpr int32_t FolderHasChildren = 24;
// The item is gone from what a scan finds, whole or in part: its folder may go too.
inline bool Done(int32_t result) { return result == WipeOk || result == WipedInPart; }
}  // namespace TWipeResult
