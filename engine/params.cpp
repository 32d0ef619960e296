/*
 * Implements the parameter objects that the long item operations carry through their walks. Each
 * object is Reset before a walk. Its note methods count every event but keep only the first few
 * entries, so a count can exceed the list beside it. A wipe works in three steps: FillWipeBuffer
 * lays down the pattern, writePattern and writePatternAt put it on the disk, and countItemDone
 * files each item by the FResult and FSystemText its wipe left. The scan range setters, the save
 * folder probe and the doubt reason words stand apart from the walks.
 */
#include "engine/params.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "engine/volumes.h"
#include "storage/disks.h"

using enum TLogLevel;

TGeneralParams::TGeneralParams(uint64_t options, const char* className)
    : TBaseObject(className), FOptions(options) {}

// Progress goes back to -1 here, where the field starts at 0. FOptions, the callbacks and
// FRecursive are kept across a reset.
void TGeneralParams::Reset() {
  cancelOperation = false;
  FProgressValue = -1.0;
  FCurrentItem = nullptr;
  FCurrentItemText.clear();
  TotalBytesProcessed = 0;
  FItemsProcessed = 0;
  FDepth = 0;
  FUnwinding = false;
}

// Without OnCheckCancel the answer is whatever the walk itself set earlier.
bool TGeneralParams::checkCancel(TVolumeItem* item) {
  // A cancel stays set: a later "go on" answer must not undo a stop that a walk decided itself.
  if (OnCheckCancel && OnCheckCancel(item, this)) cancelOperation = true;
  return cancelOperation;
}

TCalcOverAllSizeParams::TCalcOverAllSizeParams(uint64_t options, const char* className)
    : TGeneralParams(options, className) {}

void TCalcOverAllSizeParams::Reset() {
  TGeneralParams::Reset();
  overallSize = 0;
  overAllCount = 0;
  FOverAllFolders = 0;
}

TSaveParams::TSaveParams(uint64_t options, void* buffer, int32_t bufferSize, const char* className)
    : TGeneralParams(options, className), FBuffer(buffer), FBufferSize(bufferSize) {}

// FBaseTargetFolder, the buffer, FFiles and the two question callbacks survive a reset.
// FFilesToSave returns to -1, meaning the selection is not counted.
void TSaveParams::Reset() {
  TGeneralParams::Reset();
  FTargetFolder.clear();
  FErrorCount = 0;
  FSourceGone = false;
  FFilesReached = 0;
  FFilesToSave = -1;
  FSaveAsItem = nullptr;
  FSaveAsName.clear();
  FTopTarget.clear();
  FFailures.clear();
  FSavedIncompleteCount = 0;
  FIncompleteFolderCount = 0;
  FIncompleteFolders.clear();
  FPointsBackCount = 0;
  FPointsBackNotMade = 0;
  FPointsBack.clear();
  FPossiblyDamagedCount = 0;
  FPossiblyDamaged.clear();
  FGuessedFileCount = 0;
  FGuessedFiles.clear();
  FRawFormCount = 0;
  FRawForms.clear();
  FRenamedCount = 0;
  FRenamed.clear();
  FFirstFolder.clear();
  FMovedTo.clear();
  FMovedAfter.clear();
  FMovedUpCount = 0;
  FMovedUp.clear();
  FTopNames = nullptr;
  FMadeBySave.clear();
  FMadePaths.clear();
  FLastFolderTarget.clear();
  FNoRoomNeeded = 0;
  FNoRoomFree = 0;
}

// Every failure adds to FErrorCount. ZeroFilled and DataIncomplete always count as saved
// incomplete. ReadEnded, WriteShort and Cancelled count that way only when the written part
// stayed; a Cancelled note with Removed set adds to FErrorCount alone.
void TSaveParams::noteFailure(TFailureNote note) {
  ++FErrorCount;
  switch (note.Kind) {
    case TFailure::ZeroFilled:
    case TFailure::DataIncomplete: ++FSavedIncompleteCount; break;
    case TFailure::ReadEnded:
    case TFailure::WriteShort:
    case TFailure::Cancelled:
      if (!note.Removed) ++FSavedIncompleteCount;
      break;
    default: break;
  }
  if (FFailures.size() < MaxReportedNotes) FFailures.push_back(std::move(note));
}

void TSaveParams::notePossiblyDamaged(const std::string& target, TDoubtReason why, const TDoubtPeers* peers) {
  ++FPossiblyDamagedCount;
  if (FPossiblyDamaged.size() < MaxReportedNotes) FPossiblyDamaged.push_back({target, why, peers ? *peers : TDoubtPeers()});
}

// Notes merge by At and both flags, never by target, and at most MaxFailureNotes of them are kept.
// For example, three folders pointing back at one folder with the same flags give one note with
// Count 3, keeping the first folder's Path, and FPointsBackCount 3. Once five distinct notes
// exist, a new At is counted only.
void TSaveParams::notePointsBack(const std::string& target, const std::string& at, bool savedBefore, bool crossLink,
                                 bool made) {
  ++FPointsBackCount;
  if (!made) ++FPointsBackNotMade;
  // A damaged table points many folders at one: they are told together.
  for (TPointsBackNote& note : FPointsBack)
    if (note.At == at && note.SavedBefore == savedBefore && note.CrossLink == crossLink) {
      ++note.Count;
      return;
    }
  if (FPointsBack.size() < MaxFailureNotes) FPointsBack.push_back({target, at, savedBefore, crossLink});
}

void TSaveParams::noteIncompleteFolder(const std::string& target) {
  ++FIncompleteFolderCount;
  if (FIncompleteFolders.size() < MaxReportedNotes) FIncompleteFolders.push_back(target);
}

void TSaveParams::noteGuessedFile(const std::string& target, TDoubtReason why, const TDoubtPeers* peers) {
  ++FGuessedFileCount;
  if (FGuessedFiles.size() < MaxReportedNotes) FGuessedFiles.push_back({target, why, peers ? *peers : TDoubtPeers()});
}

void TSaveParams::noteRawForm(const std::string& target, const std::string& raw) {
  ++FRawFormCount;
  if (FRawForms.size() < MaxReportedNotes) FRawForms.push_back({target, raw});
}

void TSaveParams::noteMovedUp(const std::string& own, const std::string& saved) {
  ++FMovedUpCount;
  if (FMovedUp.size() < MaxReportedNotes) FMovedUp.push_back({own, saved});
}

void TSaveParams::noteRenamed(const std::string& own, const std::string& saved, bool existed) {
  ++FRenamedCount;
  if (FRenamed.size() < MaxReportedNotes) FRenamed.push_back({own, saved, existed});
}

// FAuxBuffer borrows FAuxStore's bytes, so it stays valid for the object's life. Nothing here
// frees FBuffer.
TWipeParams::TWipeParams(uint64_t options, void* buffer, int32_t bufferSize, const char* className)
    : TGeneralParams(options, className), FBuffer(buffer), FBufferSize(bufferSize) {
  FAuxBufferSize = 262140;
  FAuxStore = std::make_unique<uint8_t[]>(static_cast<size_t>(FAuxBufferSize));
  FAuxBuffer = FAuxStore.get();
}

// FWipeMethod, the buffers and the report settings survive a reset. FItemBytesWritten returns to
// -1, the value for a live file's whole wipe.
void TWipeParams::Reset() {
  TGeneralParams::Reset();
  FReportDate.clear();
  FFoldersError = 0;
  FFoldersWiped = 0;
  FFilesError = 0;
  FFilesWiped = 0;
  FItemBytesWritten = -1;
  FInPartCount = 0;
  FInPart.clear();
  FSystemText.clear();
  FLeft.clear();
  FRemoved.clear();
  FRemovedNotKept = 0;
  FNamesLeftCount = 0;
  FNamesLeft.clear();
}

// FRemoved.size() plus FRemovedNotKept gives the number of items removed.
void TWipeParams::noteRemoved(const std::string& folder, const std::string& name) {
  if (FRemoved.size() < MaxRemovedKept)
    FRemoved.push_back({folder, name});
  else
    ++FRemovedNotKept;
}

// A null item counts nothing and leaves FSystemText for the next call.
void TWipeParams::countItemDone(TVolumeItem* item) {
  if (!item) return;
  const bool folder = item->isContainer();
  // The reason belongs to this item only; the next item's wipe sets its own.
  const std::string why = std::exchange(FSystemText, std::string());
  // Done accepts WipeOk and WipedInPart. FResult 4 counts as a wiped file, while 5 (overwritten,
  // not deleted) counts as an error.
  if (TWipeResult::Done(FResult)) {
    ++(folder ? FFoldersWiped : FFilesWiped);
    return;
  }
  ++(folder ? FFoldersError : FFilesError);
  // The log and the note take FCurrentItemText, so the walk must set it and FResult before this
  // call.
  LogFmt(WARNING, "wipe: %s left in place (result %d)%s", FCurrentItemText, FResult, why.empty() ? why : ": " + why);
  // Cancelled records whether a stop was in force when the item was left.
  if (FLeft.size() < MaxLeftNotes) FLeft.push_back({FCurrentItemText, FResult, why, folder, cancelOperation});
}

// Each write sends FBufferSize / bs blocks from the start of the buffer, so every chunk carries
// the same bytes. With a 1 MiB buffer and 512-byte blocks, 5000 blocks go out as 2048, 2048 and
// 904. A buffer smaller than one block is refused, and a count of 0 writes nothing and answers
// true.
bool TWipeParams::writePattern(TDisk* disk, int64_t firstBlock, int64_t count) {
  const uint32_t bs = disk ? disk->GetBlockSize() : 0;
  if (!FBuffer || bs == 0 || FBufferSize < static_cast<int32_t>(bs) || firstBlock < 0 || count < 0) return false;
  const int64_t chunk = FBufferSize / bs;
  for (int64_t done = 0; done < count;) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(chunk, count - done));
    if (!disk->writeBlocks(firstBlock + done, n, FBuffer)) {
      LogFmt(ERROR, "wipe: writing blocks %d to %d failed", firstBlock + done, firstBlock + done + n - 1);
      return false;
    }
    done += n;
  }
  return true;
}

// Aligned runs go to writePattern, and edge blocks are read, patched and written back. With bs
// 512, offset 1000 and count 2000, bytes 488..511 of block 1 are patched, blocks 2..4 are written
// whole, and bytes 0..439 of block 5 are patched, ending at 3000.
bool TWipeParams::writePatternAt(TDisk* disk, int64_t offset, int64_t count) {
  const int64_t bs = disk ? disk->GetBlockSize() : 0;
  if (!FBuffer || bs == 0 || FBufferSize < bs || offset < 0 || count < 0) return false;
  const auto* pattern = static_cast<const uint8_t*>(FBuffer);
  std::vector<uint8_t> block(static_cast<size_t>(bs));
  // A block the range covers only in part keeps its other bytes.
  auto patchBlock = [&](int64_t b, int64_t from, int64_t to) {
    // A read that reports failed sectors counts as failed, so bytes that were never read are not
    // written back over the disk.
    if (!disk->readBlocks(b, 1, block.data()) || disk->LastReadFailures() > 0) {
      LogFmt(ERROR, "wipe: reading block %d failed; not written", b);
      return false;
    }
    // The pattern is taken from the same offset in the buffer as in the block. A patched block
    // therefore holds what a whole-block write would have put there.
    std::memcpy(block.data() + from, pattern + from, static_cast<size_t>(to - from));
    if (!disk->writeBlocks(b, 1, block.data())) {
      LogFmt(ERROR, "wipe: writing block %d failed", b);
      return false;
    }
    return true;
  };
  const int64_t end = offset + count;
  int64_t at = offset;
  while (at < end) {
    const int64_t b = at / bs;
    const int64_t from = at % bs;
    if (from == 0 && end - at >= bs) {
      const int64_t whole = (end - at) / bs;
      if (!writePattern(disk, b, whole)) return false;
      at += whole * bs;
      continue;
    }
    const int64_t to = std::min<int64_t>(bs, from + (end - at));
    if (!patchBlock(b, from, to)) return false;
    at = b * bs + to;
  }
  return true;
}

// Every byte written adds to TotalBytesProcessed. Only a wipe in part is logged and noted, at most
// MaxInPartNotes of them.
void TWipeParams::noteFileBytes(const std::string& path, int64_t written, int64_t size, bool inPart) {
  FItemBytesWritten = written;
  TotalBytesProcessed += written;
  if (!inPart) return;
  LogFmt(WARNING, "wipe: %s: %d of %d bytes overwritten; the rest now belongs to other files", path, written, size);
  ++FInPartCount;
  if (FInPart.size() < MaxInPartNotes) FInPart.push_back({path, written, size});
}

// The pattern must be laid down after FWipeMethod is chosen and before any write. A missing or
// empty buffer is left as it is. The default method 2 takes the last branch.
void TWipeParams::FillWipeBuffer() {
  if (!FBuffer || FBufferSize <= 0) return;
  auto* bytes = static_cast<uint8_t*>(FBuffer);
  const size_t size = static_cast<size_t>(FBufferSize);
  if (FWipeMethod == 0) {
    std::memset(bytes, 0, size);
  } else if (FWipeMethod == 1) {
    // The generator is seeded from the steady clock, so each fill gives other bytes.
    std::mt19937 random(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(byte(random));
  } else {
    std::memset(bytes, 0xAA, size);
  }
}

TScanParams::TScanParams(uint64_t options, const char* className) : TGeneralParams(options, className) {}

// Dividing first keeps the product small. For a size of 1050 at 50%, this gives 10*50 + 50*50/100
// = 500 + 25 = 525.
void TScanParams::setScanRangePercent(TDisk* disk, uint8_t startPercent, uint8_t endPercent) {
  LogFmt(DEBUG, "setScanRangePercent %d-%d%%", startPercent, endPercent);
  if (!disk) return;
  const uint64_t size = static_cast<uint64_t>(disk->GetSize());
  // Percent of a size near 2^63 would overflow when multiplied first.
  auto part = [size](uint8_t percent) {
    return static_cast<int64_t>(size / 100 * percent + size % 100 * percent / 100);
  };
  setScanRangeOfs(disk, part(startPercent), part(endPercent));
}

void TScanParams::setScanRangeOfs(TDisk* disk, int64_t start, int64_t end) {
  LogFmt(DEBUG, "setScanRangeOfs %d-%d%%", start, end);
  if (!disk) return;
  // The unsigned comparison also turns away a negative start against a nonnegative end. An empty
  // or reversed range leaves the previous range unchanged.
  if (static_cast<uint64_t>(start) >= static_cast<uint64_t>(end)) return;
  const int64_t size = disk->GetSize();
  // Only the start is clamped at 0; both ends are capped at the disk size. For a size of 1000, the
  // range 200..5000 becomes 200..1000.
  FScanRangeStart = std::clamp<int64_t>(start, 0, size);
  FScanRangeEnd = std::min(end, size);
}

bool SaveFolderWritable(const std::string& folder, std::string& why) {
  why.clear();
  // An empty name reports the text of ENOENT, since there is no folder to make.
  if (folder.empty()) {
    why = std::strerror(ENOENT);
    return false;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    why = ec.message();
    return false;
  }
  std::string probe = folder;
  // back() is reached only for a non-empty folder, so a separator is added only where one is
  // missing.
  if (probe.back() != '/') probe += '/';
  probe += ".korvesta-write-test-XXXXXX";
  // mkostemp rewrites the six X's in place, which is why the string's own buffer is passed. The
  // unique name keeps any file already in the folder untouched. O_CLOEXEC keeps the descriptor out
  // of child processes.
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Each enumerator returns inside the switch. The last return answers a value outside the enum.
const char* DoubtReasonWords(TDoubtReason why) {
  switch (why) {
    case TDoubtReason::None: return "no reason known";
    case TDoubtReason::KindMismatch: return "read as one run where its chain is lost, and its bytes do not fit its kind";
    case TDoubtReason::ChainLost: return "its chain is lost; read as one run from its first cluster";
    case TDoubtReason::SteppedOverLive: return "its chain is lost; read from the free clusters after its first";
    case TDoubtReason::NewerFileTook: return "a newer file took some of its clusters";
    case TDoubtReason::StructureBroken: return "found by its content, its structure breaks before its end";
    case TDoubtReason::EndMissing: return "found by its content, a part it needs is missing";
    case TDoubtReason::CutAtSizeLimit: return "cut at the size limit for lost files";
    case TDoubtReason::FirstClusterGuessed: return "where its data begin is a guess";
    case TDoubtReason::SharedNotItsKind: return "another deleted file lay on its clusters, and its bytes do not fit its kind";
    case TDoubtReason::OtherDeletedProven: return "another deleted file, proven by its kind's check, lies on its clusters";
    case TDoubtReason::FolderListingThere: return "a deleted folder's listing lies on some of its clusters";
    case TDoubtReason::SharedOrderUnknown: return "it shares clusters with other deleted files, and no one's bytes tell whose they are";
    case TDoubtReason::SizeNotKnown: return "found by its content, its format gives no size";
    case TDoubtReason::NotChecked: return "found by its content, not checked: the scan was stopped";
    case TDoubtReason::WrapsAtVolumeEnd: return "its size runs past the end of the volume";
    case TDoubtReason::PartsMissing: return "its folder lists only the first parts of its data";
    case TDoubtReason::PastDiskEnd: return "a part of its data lies past the end of the disk";
    case TDoubtReason::PastVolumeEnd: return "a part of its data lies past the end of its volume";
    case TDoubtReason::ChainLoops: return "its cluster chain loops";
    case TDoubtReason::ChainCrossed: return "its cluster chain runs into another file's";
    case TDoubtReason::LiveVolumeHolds: return "the volume now in its place holds some of its clusters";
    case TDoubtReason::RunsIntoOtherFile: return "read on, it would run into another deleted file's first cluster";
    case TDoubtReason::SizePastRuns: return "its record gives it more bytes than its runs hold";
    case TDoubtReason::PartRecordsGone: return "the records of the rest of its data are gone";
    case TDoubtReason::NameOfReusedRecord: return "its name points to a record another file took";
    case TDoubtReason::Unreadable: return "a part of its data lies where the disk cannot be read";
    case TDoubtReason::AnotherFileInside: return "another file found by its content begins inside it";
    case TDoubtReason::PointersLoop: return "its block pointers loop";
    case TDoubtReason::SizePastVolume: return "its size is larger than its whole volume";
    case TDoubtReason::SizeNotAsListed: return "its folder lists another size than its record gives";
    case TDoubtReason::PointersIntoTables: return "its block pointers lead into the volume's tables";
  }
  return "no reason known";
}
