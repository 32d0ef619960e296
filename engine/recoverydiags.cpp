/*
 * Runs a surface scan of one disk: it reads the disk in bursts, enters blocks that fail to read
 * into the disk's bad-block table, and reports each block's state through OnBlockState. On a
 * physical disk it mounts the partition under the current block before each burst, and cuts bursts
 * at partition boundaries so that every block of a burst can be judged against one volume. It then
 * asks that volume whether each allocation block is used. Scan runs the loop on the calling thread
 * and keeps FCurrentBlock between runs. Pause, Stop and a SetDisk during a scan only set
 * FStopRequested, which the loop checks between bursts.
 */
#include "engine/recoverydiags.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/lang.h"
#include "core/logging.h"
#include "core/powermanagement.h"
#include "core/ranges.h"
#include "core/utils.h"
#include "engine/recoverymounter.h"
#include "engine/volumes.h"
#include "storage/disks.h"
#include "storage/partition.h"

using enum TLogLevel;

// Text keys naming the six kinds of block the diagnostics map shows.
const char* const DiagBlockStateKeys[6] = {"diskdiag_unknownblocktype", "diskdiag_useddiskblock", "diskdiag_fsblock",
                                           "diskdiag_freediskblock",    "diskdiag_badblock",      "diskdiag_pttable"};

namespace {
// Elapsed time reported for a watch never started, so the first check of any interval finds it
// already passed.
constexpr int64_t kLongAgoMs = INT64_MAX / 4;
}  // namespace

// The mounter lives as long as the object; the destructor frees only the mounted volume and its
// root item.
TRecoveryDiags::TRecoveryDiags() : FMounter(std::make_unique<TRecoveryMounter>(nullptr)) {}

TRecoveryDiags::~TRecoveryDiags() { ReleaseVolume(); }

// While a scan runs, FDiagDisk must not change under the loop: the new disk is parked, the loop is
// told to stop after its burst, and Scan ends by calling SetDisk again. Reset returns at once for
// a null disk, so a null disk keeps the old position fields.
void TRecoveryDiags::SetDisk(TDisk* disk) {
  if (FRunning) {
    Logger->Log(INFO, "TRecoveryDiags.SetDisk: scan running, the disk is taken when it returns");
    FPendingDisk = disk;
    FDiskPending = true;
    FStopRequested = true;
    return;
  }
  FDiskPending = false;
  FPendingDisk = nullptr;
  ReleaseVolume();
  FDiagDisk = disk;
  Reset();
}

void TRecoveryDiags::SetScanBurstSize(int32_t bytes) {
  // A burst of less than one block would never advance the scan.
  const int32_t minimum = FDiagDisk ? static_cast<int32_t>(FDiagDisk->GetBlockSize()) : 512;
  // For example, 100 bytes on a 512-byte-block disk becomes 512.
  FScanBurstSize = std::max(bytes, minimum);
  Logger->LogFmt(INFO, "Setting scanBurstSize to %d bytes", FScanBurstSize);
}

// Sizes below 1024 are shown in bytes, others in whole kB: 4096 bytes with 512-byte blocks gives 4
// kB and 8 blocks. A block size of 0 shows 0 blocks.
std::string TRecoveryDiags::BurstSizeText(int64_t size, int64_t blockSize) {
  const int64_t blocks = blockSize > 0 ? size / blockSize : 0;
  if (size < 1024) return TrFmtOr("diskdiag_burstsize_bytes", "%d bytes/ %d block(s)", size, blocks);
  return TrFmtOr("diskdiag_burstsize_kb", "%d kB/ %d block(s)", size / 1024, blocks);
}

// Offers block size times 1 to 32768: with 512-byte blocks, 512 bytes up to 16 MiB. index is set
// only where an entry equals FScanBurstSize. Without a disk, FBurstSizes stays empty, so
// SetSelectedIdxScanBurstSize rejects every index.
void TRecoveryDiags::FillBurstSizeList(std::vector<std::string>& strings, int32_t& index) {
  strings.clear();
  FBurstSizes.clear();
  if (!FDiagDisk) {
    strings.push_back(BurstSizeText(FScanBurstSize, 512));
    index = 0;
    return;
  }
  const int64_t b = FDiagDisk->GetBlockSize();
  for (int32_t i = 0; i < 16; ++i) {
    const int64_t size = b << i;
    strings.push_back(BurstSizeText(size, b));
    FBurstSizes.push_back(static_cast<int32_t>(size));
    if (size == FScanBurstSize) index = i;
  }
}

// The index is into the list made by the last FillBurstSizeList; a wrong one is only logged.
void TRecoveryDiags::SetSelectedIdxScanBurstSize(int32_t index) {
  if (index >= 0 && index < static_cast<int32_t>(FBurstSizes.size()))
    SetScanBurstSize(FBurstSizes[static_cast<size_t>(index)]);
  else
    Logger->LogFmt(ERROR, "TRecoveryDiags.SetSelectedIdxScanBurstSize: wrong idx=%d", index);
}

void TRecoveryDiags::ReleaseVolume() {
  // Mounted without a root item, so any root the reader made belongs to no tree: free it too.
  if (FDiagVolume) delete FDiagVolume->getRootItem();
  FDiagVolume.reset();
  // Cleared so that MountPartitionAt looks for a partition again.
  FMountedPartition = nullptr;
}

// Starts the scan over at block 0. FMountFailed is cleared so a partition that failed before is
// tried again, and FLastSpeedBlock -1 makes the next speed report 0.
void TRecoveryDiags::Reset() {
  if (!FDiagDisk) return;
  Logger->Log(INFO, "Resetting diagnostics scan");
  FCurrentBlock = 0;
  FPartitionNr = 0;
  ReleaseVolume();
  FPartitionStart = 0;
  FMountFailed = false;
  FBlocksPerAllocBlock = 1;
  FPaused = false;
  FLastSpeedBlock = -1;
  FUnreadableBlocks = 0;
}

void TRecoveryDiags::MarkBadBlocks() {
  if (!FDiagDisk || !OnBlockState) return;
  const TBadBlockMan& table = FDiagDisk->badBlockTable;
  const int64_t last = FDiagDisk->GetBlockCount() - 1;
  for (int32_t i = 0; i < table.Count(); ++i) {
    const TBadBlockEntry* e = table.GetEntry(i);
    // A list loaded from a file may name blocks past this disk's end.
    for (int64_t b = std::max<int64_t>(0, e->fromBlock); b <= std::min(e->toBlock, last); ++b) OnBlockState(this, b, dbsBad);
  }
}

// Bad blocks are reported first, then the table ranges as partition-table blocks, so a block in
// both is reported bad and then partition table. A logical disk is mounted here because the scan
// loop mounts only on physical disks.
void TRecoveryDiags::InitBlockMap() {
  if (!FDiagDisk) return;
  MarkBadBlocks();
  if (OnBlockState) {
    const int64_t last = FDiagDisk->GetBlockCount() - 1;
    const TRangeCollection& ranges = FDiagDisk->StructureRanges();
    for (uint32_t i = 0; i < ranges.Count(); ++i)
      for (int64_t b = std::max<int64_t>(0, ranges[i].First); b <= std::min(ranges[i].Last, last); ++b)
        OnBlockState(this, b, dbsPartitionTable);
  }
  if (!FDiagDisk->GetIsPhysical()) {
    Logger->LogFmt(INFO, "automounting logical disk %s", FDiagDisk->GetName());
    MountPartitionAt();
  }
}

// Also sets FPartitionStart to the matching entry's first block. For example, a partition of
// blocks 2048 to 206847 with FCurrentBlock 4096 gives true and 2048. A TPartition's lastBlock is
// inclusive; other disks use ParentBaseBlock plus their block count, exclusive.
bool TRecoveryDiags::IsBlockInPartition(TDisk* p) {
  if (p->GetIsPhysical()) return FCurrentBlock < p->GetBlockCount();
  if (p->IsMountedOSVolume()) return false;
  if (auto* part = dynamic_cast<TPartition*>(p)) {
    if (part->firstBlock <= FCurrentBlock && FCurrentBlock <= part->lastBlock) {
      FPartitionStart = part->firstBlock;
      return true;
    }
    return false;
  }
  if (p->ParentBaseBlock <= FCurrentBlock && FCurrentBlock < p->ParentBaseBlock + p->GetBlockCount()) {
    FPartitionStart = p->ParentBaseBlock;
    return true;
  }
  return false;
}

// The mount stays while the block lies inside it: start 2048 with 204800 blocks keeps it up to
// block 206847 and drops it at 206848. A logical disk is mounted once, and not tried again after a
// failure.
void TRecoveryDiags::MountPartitionAt() {
  if (FMountedPartition) {
    const int64_t rel = FCurrentBlock - FPartitionStart;
    if (rel >= 0 && rel < FMountedPartition->GetBlockCount()) return;
    Logger->LogFmt(INFO, "Unmounting diagnostics volume \"%s\", partition nr. %d",
                   FDiagVolume ? FDiagVolume->FName : std::string(), FPartitionNr);
    ReleaseVolume();
    FPartitionStart = 0;
  }
  TDisk* candidate = nullptr;
  if (!FDiagDisk->GetIsPhysical()) {
    if (FMountedPartition || FMountFailed) return;
    candidate = FDiagDisk;
  } else {
    // The list is in table order, not disk order: look at every entry, not only those after the
    // partition mounted last.
    const int32_t count = FDiagDisk->GetPartitionCount();
    int32_t found = -1;
    for (int32_t i = 0; i < count && found < 0; ++i)
      if (IsBlockInPartition(FDiagDisk->GetPartition(i))) found = i;
    if (found < 0) {
      // A block outside every partition clears the failure, so a later partition is tried.
      FMountFailed = false;
      return;
    }
    // The partition whose mount failed is not tried again at every burst.
    if (FMountFailed && found == FPartitionNr) return;
    FPartitionNr = found;
    candidate = FDiagDisk->GetPartition(found);
  }
  TryMount(candidate);
}

// Returns the nearest block above FCurrentBlock where a partition starts, or where the one holding
// it ends, or where the mounted one ends; INT64_MAX when there is none. For a partition of blocks
// 2048 to 4095, block 1000 gives 2048 and block 3000 gives 4096.
int64_t TRecoveryDiags::NextPartitionBoundary() {
  int64_t boundary = INT64_MAX;
  if (FMountedPartition) boundary = FPartitionStart + FMountedPartition->GetBlockCount();
  const int32_t count = FDiagDisk->GetPartitionCount();
  for (int32_t i = 0; i < count; ++i) {
    TDisk* p = FDiagDisk->GetPartition(i);
    int64_t first = 0, end = 0;
    if (auto* part = dynamic_cast<TPartition*>(p)) {
      first = part->firstBlock;
      end = part->lastBlock + 1;
    } else if (p && !p->GetIsPhysical()) {
      first = p->ParentBaseBlock;
      end = first + p->GetBlockCount();
    } else {
      continue;
    }
    if (first > FCurrentBlock)
      boundary = std::min(boundary, first);
    else if (end > FCurrentBlock)
      boundary = std::min(boundary, end);
  }
  return boundary;
}

// A throw from automount counts as a failed mount. On success the volume is owned here.
// FBlocksPerAllocBlock comes from the volume's allocation size, for example 4096-byte clusters on
// 512-byte blocks give 8, and never less than 1.
void TRecoveryDiags::TryMount(TDisk* candidate) {
  Logger->LogFmt(INFO, "Trying to mount disk \"%s\" (partition nr. %d) at physical block %d", candidate->GetName(),
                 FPartitionNr, FCurrentBlock);
  TVolume* volume = nullptr;
  TFileSystemType kind = TFileSystemType::None;
  bool mounted = false;
  try {
    mounted = FMounter->automount(candidate, false, volume, kind);
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "Exception while mounting %s: %s", candidate->GetName(), e.what());
  }
  if (!mounted || !volume) {
    ReleaseVolume();
    FMountFailed = true;
    FPartitionStart = 0;
    FBlocksPerAllocBlock = 1;
    Logger->LogFmt(ERROR, "Mount error on %s", candidate->GetName());
    return;
  }
  FDiagVolume.reset(volume);
  FMountFailed = false;
  FMountedPartition = candidate;
  FBlockUsed = false;
  const uint32_t partBlockSize = std::max<uint32_t>(1, candidate->GetBlockSize());
  FBlocksPerAllocBlock = std::max<int32_t>(1, static_cast<int32_t>(volume->getAllocBlockSize() / partBlockSize));
  TRangeCollection ranges;
  try {
    volume->addSystemRanges(ranges);
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "Exception in addSystemRanges: %s", e.what());
  }
  if (OnBlockState) {
    // The ranges come from the file system: keep them inside the partition.
    const int64_t last = candidate->GetBlockCount() - 1;
    for (uint32_t i = 0; i < ranges.Count(); ++i)
      for (int64_t b = std::max<int64_t>(0, ranges[i].First); b <= std::min(ranges[i].Last, last); ++b)
        OnBlockState(this, FPartitionStart + b, dbsFileSystem);
  }
  Logger->LogFmt(INFO, "Mount success: disk blocks per allocation block=%d; BlockCount=%d", FBlocksPerAllocBlock,
                 candidate->GetBlockCount());
}

// After a volume throws, it is dropped and marked failed, so the same partition is not mounted
// again and its blocks are reported unknown.
void TRecoveryDiags::DropFailedVolume(const char* what, const std::exception* e) {
  Logger->LogFmt(ERROR, "Exception in %s of the diagnostics volume: %s", what, e ? e->what() : "unknown");
  ReleaseVolume();
  FMountFailed = true;
  FPartitionStart = 0;
  FBlocksPerAllocBlock = 1;
}

// The burst is rounded down to whole blocks, at least one: 3000 bytes on 512-byte blocks gives 5
// blocks and a 2560-byte buffer.
void TRecoveryDiags::AllocScanBuffer() {
  const uint32_t bs = FDiagDisk->GetBlockSize();
  FBurstBlocks = std::max<int32_t>(1, static_cast<int32_t>(static_cast<uint32_t>(FScanBurstSize) / bs));
  FBurstBufferSize = FBurstBlocks * static_cast<int32_t>(bs);
  Logger->LogFmt(DEBUG, "Allocating scan buffer (%d bytes)", FBurstBufferSize);
  FBurstBuffer.assign(static_cast<size_t>(FBurstBufferSize), 0);
}

void TRecoveryDiags::FreeScanBuffer() {
  Logger->Log(DEBUG, "Freeing scan buffer");
  FBurstBuffer.clear();
  // Gives the burst buffer's memory back between scans.
  FBurstBuffer.shrink_to_fit();
}

// Stops the watch to read it; callers start it again once the interval is handled.
int64_t TRecoveryDiags::SpeedWatchElapsedMs() {
  FSpeedWatch.Stop();
  return FSpeedWatchStarted ? FSpeedWatch.ElapsedMilliseconds() : kLongAgoMs;
}

int64_t TRecoveryDiags::TickWatchElapsedMs() {
  FTickWatch.Stop();
  return FTickWatchStarted ? FTickWatch.ElapsedMilliseconds() : kLongAgoMs;
}

// For a logical disk on a parent with the same block size, only the blocks the parent holds can be
// read. For example, 1000 blocks at base 500 on a 1200-block parent gives 700. The result is
// clamped to 0 up to the disk's own count.
int64_t TRecoveryDiags::ReachableBlockEnd(TDisk* disk) {
  const int64_t end = disk->GetBlockCount();
  TDisk* below = disk->ParentDisk();
  if (disk->GetIsPhysical() || !below || below == disk || below->GetBlockSize() != disk->GetBlockSize()) return end;
  return std::clamp<int64_t>(below->GetBlockCount() - disk->ParentBaseBlock, 0, end);
}

void TRecoveryDiags::ReadBurst(TDisk* disk, int64_t first, uint32_t count, uint8_t* buffer,
                               std::vector<std::pair<int64_t, int64_t>>& unreadable) {
  if (count == 0) return;
  // The disk tells which blocks it handed out as zeros (in its own numbers, also through a partition).
  const uint64_t filledBefore = ReadBlocksFilled;
  std::vector<TReadFillRange> filled;
  const TDisk* const outerOwner = ReadFillOwner;
  std::vector<TReadFillRange>* const outerRanges = ReadFillRanges;
  ReadFillOwner = disk;
  ReadFillRanges = &filled;
  bool ok = false;
  try {
    ok = disk->readBlocks(first, count, buffer);
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "Exception reading blocks %d to %d: %s", first, first + count - 1, e.what());
  }
  ReadFillOwner = outerOwner;
  ReadFillRanges = outerRanges;
  uint64_t placed = 0;
  for (const TReadFillRange& r : filled) placed += static_cast<uint64_t>(r.last - r.first + 1);
  // The ranges are trusted only when the read succeeded and they account for every block the
  // global fill counter grew by. They are clipped to this burst.
  if (ok && placed == ReadBlocksFilled - filledBefore) {
    const int64_t last = first + count - 1;
    for (const TReadFillRange& r : filled)
      if (r.last >= first && r.first <= last) unreadable.emplace_back(std::max(r.first, first), std::min(r.last, last));
    return;
  }
  if (count == 1) {
    unreadable.emplace_back(first, first);
    return;
  }
  // A failed read does not say which blocks failed: halves until each failing block is found.
  const uint32_t half = count / 2;
  // For example, a failing 8-block burst is read as 4 and 4, then 2 and 2, until each failing
  // block is read alone and listed.
  ReadBurst(disk, first, half, buffer, unreadable);
  ReadBurst(disk, first + half, count - half, buffer + static_cast<uint64_t>(half) * disk->GetBlockSize(), unreadable);
}

// Only blocks not yet listed are added, in runs. Unreadable 10 to 20 with 15 already bad adds 10
// to 14 and 16 to 20. Nothing is added while autoAddBadBlocks is off.
void TRecoveryDiags::NoteUnreadable(TDisk* disk, const std::vector<std::pair<int64_t, int64_t>>& unreadable) {
  for (const auto& [from, to] : unreadable) {
    for (int64_t b = from; b <= to; ++b)
      if (!disk->badBlockTable.IsBad(b)) {
        // Runs of blocks the list has not got yet enter it as one range.
        int64_t end = b;
        while (end < to && !disk->badBlockTable.IsBad(end + 1)) ++end;
        if (disk->autoAddBadBlocks) disk->badBlockTable.AddRange(b, end);
        b = end;
      }
  }
}

// Each block is reported bad when listed, and counted. Otherwise a block of the mounted partition
// is reported as file system before the first allocation block, and as used or free after it. Any
// other block is unknown. With 8 blocks per allocation block, relative blocks 16 to 23 share the
// answer for allocation block 2.
void TRecoveryDiags::ReportBurst(int64_t first, int64_t count) {
  const TBadBlockMan& bad = FDiagDisk->badBlockTable;
  for (int64_t b = first; b < first + count; ++b) {
    int32_t state = dbsUnknown;
    if (bad.IsBad(b)) {
      state = dbsBad;
      ++FUnreadableBlocks;
    } else {
      FVolumeBlock = b - FPartitionStart;
      if (FMountedPartition && FDiagVolume && FVolumeBlock >= 0 && FVolumeBlock < FMountedPartition->GetBlockCount()) {
        const int64_t rel = FVolumeBlock - (FDiagVolume->FFirstAllocBlockOfs >> FMountedPartition->GetBlockShift());
        if (rel < 0) {
          state = dbsFileSystem;
        } else {
          bool asked = true;
          // Asked once per allocation block; a block in the middle of one keeps the last answer.
          if (rel % FBlocksPerAllocBlock == 0 || b == first) {
            try {
              FBlockUsed = FDiagVolume->isAllocationBlockUsed(rel / FBlocksPerAllocBlock);
            } catch (const std::exception& e) {
              DropFailedVolume("isAllocationBlockUsed", &e);
              asked = false;
            }
          }
          if (asked) state = FBlockUsed ? dbsUsed : dbsFree;
        }
      }
    }
    OnBlockState(this, b, state);
  }
}

// Reports at most once a second, from the real elapsed time: 204800 blocks of 512 bytes (100 MiB)
// in 2000 ms gives 50. The first report after Reset is 0. Every 120th report is also logged, and
// none goes out once a stop was asked.
void TRecoveryDiags::SpeedEvent(int64_t blockCount, int32_t& speedEvents) {
  const int64_t ms = SpeedWatchElapsedMs();
  if (ms < 1000) return;
  if (FLastSpeedBlock == -1) {
    FSpeed = 0;
  } else {
    // MiB per second over the time that really passed, not the MiB of the interval.
    const double mib = static_cast<double>(std::abs(FCurrentBlock - FLastSpeedBlock)) *
                       FDiagDisk->GetBlockSize() / 1048576.0;
    FSpeed = static_cast<int32_t>(mib * 1000.0 / static_cast<double>(ms));
  }
  FLastSpeedBlock = FCurrentBlock;
  if (++speedEvents >= 120) {
    Logger->LogFmt(INFO, "Scan progress %d/%d (%d percent)", FCurrentBlock, blockCount,
                   blockCount > 0 ? FCurrentBlock * 100 / blockCount : 0);
    speedEvents = 0;
  }
  if (!FStopRequested && OnSpeed) OnSpeed(this, FCurrentBlock, blockCount, FSpeed);
  FSpeedWatch.Start();
  FSpeedWatchStarted = true;
}

// Continues from FCurrentBlock, so a second Scan after Pause or Stop resumes; only Reset or
// SetDisk start it over.
void TRecoveryDiags::Scan() {
  if (FRunning || !FDiagDisk) return;
  TDisk* disk = FDiagDisk;
  Logger->Log(INFO, "Stopping powerManagement shutdown, stopping OS update services");
  powerManagement.StartActivity();
  stopOSUpdater();

  FRunning = true;
  FPaused = false;
  FStopRequested = false;
  const bool oldAutoAdd = disk->autoAddBadBlocks;
  bool allocated = false;
  const int64_t blockCount = disk->GetBlockCount();

  // Whatever ends the loop, the keep-awake, the bad-block switch, the buffer and FRunning are put back.
  try {
    AllocScanBuffer();
    allocated = true;
    // Forced on so that NoteUnreadable enters failed blocks; the old value is restored after the
    // loop.
    disk->autoAddBadBlocks = true;
    disk->badBlockTable.SetModified(false);

    Logger->LogFmt(INFO, disk->GetIsPhysical() ? "starting diagnostics scan on physical disk %s"
                                               : "Starting diagnostics scan on logical disk %s",
                   disk->GetName());
    if (OnStart) OnStart(this);
    Logger->LogFmt(INFO, "Disk size=%s", FormatSize(static_cast<uint64_t>(disk->GetSize())));
    Logger->LogFmt(INFO, "Current scanblock is %d of %d", FCurrentBlock, blockCount);
    FSpeedWatch.Start();
    FSpeedWatchStarted = true;
    int32_t speedEvents = 0;

    while (FCurrentBlock < blockCount && !FStopRequested) {
      if (disk->GetIsPhysical()) {
        try {
          MountPartitionAt();
        } catch (const std::exception& e) {
          DropFailedVolume("mount", &e);
        }
      }
      // The last burst is shorter: 10 blocks left with 8-block bursts gives 8, then 2.
      int64_t n = std::min<int64_t>(FBurstBlocks, blockCount - FCurrentBlock);
      // A burst that ran on into the next partition would show its first blocks as unknown: the
      // volume is mounted only before a burst.
      if (disk->GetIsPhysical()) n = std::max<int64_t>(1, std::min(n, NextPartitionBoundary() - FCurrentBlock));
      // Blocks a volume's table places past the end of its disk are not tried: they cannot be read.
      std::vector<std::pair<int64_t, int64_t>> unreadable;
      // For example, the reachable end 700 with a burst of blocks 640 to 767 reads 60 blocks.
      const int64_t reachable = std::clamp<int64_t>(ReachableBlockEnd(disk) - FCurrentBlock, 0, n);
      ReadBurst(disk, FCurrentBlock, static_cast<uint32_t>(reachable), FBurstBuffer.data(), unreadable);
      if (reachable < n) {
        // Logged at the first burst that crosses the reachable end, or starts exactly on it, and
        // not for later bursts wholly past it.
        if (reachable > 0 || FCurrentBlock == ReachableBlockEnd(disk))
          Logger->LogFmt(ERROR, "Blocks %d to %d of %s lie past the end of the disk below it: they cannot be read",
                         FCurrentBlock + reachable, blockCount - 1, disk->GetName());
        // The unreachable rest counts as unreadable, so it enters the bad-block list like a failed
        // read.
        unreadable.emplace_back(FCurrentBlock + reachable, FCurrentBlock + n - 1);
      }
      NoteUnreadable(disk, unreadable);
      if (OnBlockState) {
        ReportBurst(FCurrentBlock, n);
      } else {
        // Without a block map only the unreadable count is kept.
        for (int64_t b = FCurrentBlock; b < FCurrentBlock + n; ++b) FUnreadableBlocks += disk->badBlockTable.IsBad(b);
      }
      disk->badBlockTable.SetModified(false);

      // Progress goes out at most every 500 ms.
      if (TickWatchElapsedMs() >= 500) {
        if (OnProgress) OnProgress(this);
        FTickWatch.Start();
        FTickWatchStarted = true;
      }
      SpeedEvent(blockCount, speedEvents);
      // Advanced only after the burst is reported, so a stop leaves FCurrentBlock on the first
      // block not scanned.
      FCurrentBlock += n;
    }
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "Exception in diagnostics scan at block %d: %s", FCurrentBlock, e.what());
  } catch (...) {
    Logger->LogFmt(ERROR, "Exception in diagnostics scan at block %d: unknown", FCurrentBlock);
  }

  FSpeedWatch.Stop();
  powerManagement.StopActivity();
  disk->autoAddBadBlocks = oldAutoAdd;
  if (allocated) FreeScanBuffer();

  // Finished only when the last block was read: a scan stopped one block short is not.
  FFinished = FCurrentBlock >= blockCount;
  // A finished scan is no longer paused, so OnPause is not fired with OnFinish.
  if (FFinished) FPaused = false;
  try {
    if (OnStop) OnStop(this);
    Logger->LogFmt(INFO, "Scan engine stopped at block %d/%d (%d percent)", FCurrentBlock, blockCount,
                   blockCount > 0 ? FCurrentBlock * 100 / blockCount : 0);
    if (FPaused && !FFinished) {
      Logger->Log(INFO, "Status: pause");
      if (OnPause) OnPause(this);
    }
    if (FFinished) {
      Logger->Log(INFO, "Status: scan finished");
      if (OnFinish) OnFinish(this);
    }
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "Exception in a diagnostics end event: %s", e.what());
  }
  // Cleared before taking the parked disk, or SetDisk would park it again.
  FRunning = false;
  if (FDiskPending) SetDisk(FPendingDisk);
}

// Like Stop, but marks the scan paused so its end fires OnPause; the position is kept.
void TRecoveryDiags::Pause() {
  if (!FRunning) return;
  Logger->Log(INFO, "Pausing scan...");
  FStopRequested = true;
  FPaused = true;
}

// The loop ends after the burst it is reading; FPaused stays false, since Scan cleared it, so no
// pause event follows.
void TRecoveryDiags::Stop() {
  if (!FRunning) return;
  Logger->Log(INFO, "Stopping scan...");
  FStopRequested = true;
}
