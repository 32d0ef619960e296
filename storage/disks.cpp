/*
 * Gives each disk one way to be read, written and opened, whatever its kind. Any disk that wraps
 * an inner disk passes nearly every call on to it. Otherwise it keeps the block geometry, an open
 * count, read-error counts and a record of blocks it could not read. A read goes through
 * readBlocks, which tries quickRead without the lock first. If that is refused, it runs the locked
 * retry loop: readAttempt, then readBlocksImplCaller or readTranslated, then the kind's
 * readBlocksImpl. Blocks that will not read are zero-filled, noted and may be listed in the
 * bad-block table. Once a disk is noted gone, reads are answered only from the copies KeepBlocks
 * took earlier.
 */
#include "storage/disks.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/environment.h"
#include "core/utils.h"
#include "storage/partition.h"
#include "storage/partitions.h"

using enum TLogLevel;

// A display name for each partition kind, looked up by index.
const char* const PartitionTypeNames[14] = {
    "Unknown",  "Other",     "Linux_Data",   "Linux_Swap",     "Linux_RAID",   "Linux_LVM",    "FAT",
    "NTFS/HPFS/exFAT", "Apple_HFS", "Apple_RAID", "Win_Reserved", "Win_Basic_Data", "Win_LVM_Meta", "Win_LVM_Data"};
const char* const MediaTypeNames[4] = {"Unknown", "Removable", "CD_DVD", "Fixed"};

// Test switches, turned on only by ParseDiskTestSwitches; SimCounter spreads the simulated damage
// and picks which reads fail, and it is reset to zero whenever block 0 is read.
std::atomic<bool> SimReadErrors{false};
std::atomic<bool> SimCorruptDisk{false};
std::atomic<int64_t> SimCounter{0};
// Per-thread report of the last readBlocks: how many blocks it put into the buffer, read or
// zero-filled.
thread_local uint32_t LastReadBlocksWritten = kReadBlocksUnknown;
// Running count of the blocks this thread's reads zero-filled instead of reading; KeepBytes
// compares it before and after its read.
thread_local uint64_t ReadBlocksFilled = 0;
// When a caller sets both of these for one disk, NoteFilled also records that disk's zero-filled
// ranges into the vector.
thread_local const TDisk* ReadFillOwner = nullptr;
thread_local std::vector<TReadFillRange>* ReadFillRanges = nullptr;

namespace {
// Example: first 10, last 12 adds 3 to this thread's fill count; the range is pushed only for the
// disk named in ReadFillOwner.
void NoteFilled(const TDisk* disk, int64_t first, int64_t last) {
  ReadBlocksFilled += static_cast<uint64_t>(last - first + 1);
  if (ReadFillOwner == disk && ReadFillRanges) ReadFillRanges->push_back({first, last});
}

// Clears the request's place when the request ends, however it ends.
struct TReadingAtScope {
  // The disk's FReadingAt, reset to -1 when the scope ends, so ReadingAt reads -1 between
  // requests.
  std::atomic<int64_t>& At;
  ~TReadingAtScope() { At.store(-1, std::memory_order_relaxed); }
};
}  // namespace

// The block the current locked readBlocks request is on; quick reads do not set it.
int64_t TDisk::ReadingAt() {
  if (FInnerDisk) return FInnerDisk->ReadingAt();
  return FReadingAt.load(std::memory_order_relaxed);
}

// Forgets every unread block noted so far, both the runs and their total.
void TDisk::ResetUnreadMet() {
  if (FInnerDisk) return FInnerDisk->ResetUnreadMet();
  std::lock_guard<std::mutex> guard(FUnreadLock);
  FUnreadMet.clear();
  FUnreadMetBlocks.store(0, std::memory_order_relaxed);
}

int64_t TDisk::UnreadMetCount() {
  if (FInnerDisk) return FInnerDisk->UnreadMetCount();
  return FUnreadMetBlocks.load(std::memory_order_relaxed);
}

// A copy taken under the lock, in ascending order of first block because the runs are keyed by it.
std::vector<TReadFillRange> TDisk::UnreadMetRanges() {
  if (FInnerDisk) return FInnerDisk->UnreadMetRanges();
  std::lock_guard<std::mutex> guard(FUnreadLock);
  std::vector<TReadFillRange> ranges;
  ranges.reserve(FUnreadMet.size());
  for (const auto& [first, last] : FUnreadMet) ranges.push_back({first, last});
  return ranges;
}

// Keeps FUnreadMet as disjoint, non-touching runs and adds only newly covered blocks to the total.
// Example: with run 10→20, noting 15..25 adds 11 - 6 = 5 blocks and leaves the single run 10→25.
void TDisk::NoteUnreadMet(int64_t first, int64_t last) {
  if (first > last) return;
  std::lock_guard<std::mutex> guard(FUnreadLock);
  int64_t added = last - first + 1;
  // Joined with the run before it where that run reaches or touches it.
  auto it = FUnreadMet.upper_bound(first);
  if (it != FUnreadMet.begin()) {
    auto before = std::prev(it);
    if (before->second + 1 >= first) {
      // Takes off the blocks already counted in the run before. The max with 0 keeps a run that
      // only touches from taking anything off.
      added -= std::max<int64_t>(0, std::min(before->second, last) - first + 1);
      first = before->first;
      last = std::max(last, before->second);
      it = FUnreadMet.erase(before);
    }
  }
  // And with every run it reaches or touches after it.
  while (it != FUnreadMet.end() && it->first <= last + 1) {
    // Takes off the overlap with each later run before that run is merged in.
    added -= std::max<int64_t>(0, std::min(it->second, last) - std::max(it->first, first) + 1);
    last = std::max(last, it->second);
    it = FUnreadMet.erase(it);
  }
  FUnreadMet[first] = last;
  FUnreadMetBlocks.fetch_add(added, std::memory_order_relaxed);
}

// Only turns the switches on; nothing here turns them off.
void ParseDiskTestSwitches() {
  if (HasCmdLineParam("-SIMREADERRORS")) SimReadErrors = true;
  if (HasCmdLineParam("-SIMCORRUPTDISK")) SimCorruptDisk = true;
}

// Frees the page-aligned memory that readTranslated gets from GetMemPageAligned.
void TDisk::FreeDeleter::operator()(void* p) const { FreeMemPageAligned(p); }

// Every disk starts with 512-byte blocks, shift 9, mask 511 and a one-block bounce buffer, until
// the kind sets its real geometry.
TDisk::TDisk(const char* className) : TBaseObject(className), badBlockTable(this) {
  SetBlockSize(512);
}

TDisk::~TDisk() {
  // The inner disk is owned only by a filtering disk; clearing FInnerDisk first makes
  // clearPartitionList below act on this disk's own partitions instead of forwarding.
  if (FIsFilteredDisk) delete FInnerDisk;
  FInnerDisk = nullptr;
  // The kind has released its device already; partitions that still hold an open of this disk must
  // not reach the kind's closeImpl, which no longer exists.
  FLockCount = 0;
  clearPartitionList();
}

// Drops every holder at once, unlike close, which drops one; an unheld disk is left alone.
void TDisk::releaseDevice() {
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  if (FLockCount > 0) {
    FLockCount = 0;
    closeWhenQuiet();
  }
}

void TDisk::closeWhenQuiet() {
  // The disk is held: no read starts without it, and those running end soon.
  while (FQuickReaders.load(std::memory_order_acquire) > 0) std::this_thread::yield();
  closeImpl();
}

// ---------------------------------------------------------------------------------------------------
// Accessors

int64_t TDisk::GetSize() { return static_cast<int64_t>(GetBlockSize()) * GetBlockCount(); }

// Geometry, identity and state come from the inner disk when there is one, so a wrapper reports
// what the wrapped device has.
int64_t TDisk::GetReadErrorCount() { return FInnerDisk ? FInnerDisk->GetReadErrorCount() : FReadErrorCount; }

// The ID changes when path, name, size or block sizes do; addPartition refuses a partition whose
// ID is listed already.
std::string TDisk::GetID() {
  if (FInnerDisk) return FInnerDisk->GetID();
  return Sprintf("Disk_%s_%s_%d_%d_%d", devicePath, FName, GetBlockCount(), GetBlockSize(), FPhysicalBlockSize);
}

uint32_t TDisk::GetBlockSize() { return FInnerDisk ? FInnerDisk->GetBlockSize() : FBlockSize; }
uint32_t TDisk::GetBlockShift() { return FInnerDisk ? FInnerDisk->GetBlockShift() : FBlockShift; }
uint32_t TDisk::GetBlockMask() { return FInnerDisk ? FInnerDisk->GetBlockMask() : FBlockMask; }
int64_t TDisk::GetBlockCount() { return FInnerDisk ? FInnerDisk->GetBlockCount() : FBlockCount; }

// A size of 0 becomes 512. The shift is log2 rounded to nearest: 2048 gives 11, 2352 gives 11 (the
// excess 304, doubled to 608, is under 2048), and 3072 gives 12 (1024 doubled reaches 2048).
void TDisk::SetBlockSize(uint32_t n) {
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  if (n == 0) n = 512;
  FBlockSize = n;
  // log2 rounded to the nearest integer
  uint32_t shift = std::bit_width(n) - 1;
  if (shift < 31 && (uint64_t(n) - (uint64_t(1) << shift)) * 2 >= (uint64_t(1) << shift)) ++shift;
  FBlockShift = shift;
  FBlockMask = n - 1;
  // The bounce buffer of read holds one block, whatever the block size.
  FBounceBuf.assign(n, 0);
}

// A 2352-byte physical block carries 2048 data bytes starting at byte 16. Any other size becomes
// the logical block size too, so readAttempt reads those directly.
void TDisk::SetPhysicalBlockSize(uint32_t n) {
  FPhysicalBlockSize = n;
  physicalBlockOfs = 0;
  if (n == 2352) {
    physicalBlockOfs = 16;
    SetBlockSize(2048);
  } else {
    SetBlockSize(n);
  }
}

// Like the other setters, this writes to the inner disk when one exists.
void TDisk::SetBlockCount(int64_t n) {
  if (FInnerDisk) return FInnerDisk->SetBlockCount(n);
  FBlockCount = n;
}
bool TDisk::IsMountedOSVolume() { return FInnerDisk ? FInnerDisk->IsMountedOSVolume() : IsMountedOSVolumeImpl(); }

// A mount point starting with a letter and a colon, such as "C:", counts as a mounted system
// volume.
bool TDisk::IsMountedOSVolumeImpl() {
  return mountpoint.size() >= 2 && std::isalpha(static_cast<unsigned char>(mountpoint[0])) && mountpoint[1] == ':';
}

// The path is the mount point; the display path is the device path.
std::string TDisk::GetPath() { return FInnerDisk ? FInnerDisk->GetPath() : mountpoint; }
std::string TDisk::GetDisplayPath() { return FInnerDisk ? FInnerDisk->GetDisplayPath() : devicePath; }
std::string TDisk::GetName() { return FInnerDisk ? FInnerDisk->GetName() : FName; }
void TDisk::SetName(const std::string& name) {
  if (FInnerDisk) return FInnerDisk->SetName(name);
  FName = name;
}
int32_t TDisk::GetMediaType() { return FInnerDisk ? FInnerDisk->GetMediaType() : FMediaType; }
void TDisk::SetMediaType(int32_t type) {
  if (FInnerDisk) return FInnerDisk->SetMediaType(type);
  FMediaType = type;
}
bool TDisk::GetIsLostVolume() { return FInnerDisk ? FInnerDisk->GetIsLostVolume() : FIsLostVolume; }
void TDisk::SetIsLostVolume(bool value) {
  if (FInnerDisk) return FInnerDisk->SetIsLostVolume(value);
  FIsLostVolume = value;
}
bool TDisk::GetIsPhysical() { return FInnerDisk ? FInnerDisk->GetIsPhysical() : FIsPhysical; }
void TDisk::SetIsPhysical(bool value) {
  if (FInnerDisk) return FInnerDisk->SetIsPhysical(value);
  FIsPhysical = value;
}
int64_t TDisk::GetStartBlock() { return FInnerDisk ? FInnerDisk->GetStartBlock() : FFileSystemOffset; }
void TDisk::SetStartBlock(int64_t value) {
  if (FInnerDisk) return FInnerDisk->SetStartBlock(value);
  FFileSystemOffset = value;
}

namespace {
// Set while a thread reads without holding the disk: a failure is counted by the careful read after it.
thread_local bool tQuickRead = false;
}  // namespace

// Not counted while error counting is off (PerformTestWrite turns it off) or during a quick read.
// readBlocks passes a negative n to take back the errors of a failed multi-block attempt.
void TDisk::IncReadErrorCount(int64_t n) {
  if (!FCountReadErrors || tQuickRead) return;
  if (FInnerDisk) return FInnerDisk->IncReadErrorCount(n);
  FReadErrorCount += n;
}

// Follows the chain of inner disks to the innermost one, at most 1024 steps.
TDisk* TDisk::GetBaseDisk() {
  TDisk* d = this;
  // The chain is built by the program, but a bound costs nothing.
  for (int i = 0; i < 1024 && d->FInnerDisk; ++i) d = d->FInnerDisk;
  return d;
}

// ---------------------------------------------------------------------------------------------------
// Opening

const char* const kReadOnlyDeviceText = "Device is read-only";
const char* const kOtherDiskText = "The device now holds another disk";
const char* const kDiskRemovedText = "The device was removed or no longer answers";
const char* const kImageCutText = "The image file was cut short or removed";
const char* const kDiskStoppedText = "The disk stopped answering: reads fail even where it read before";

// True once NoteGone has run on the base disk; it never goes back to false here.
bool TDisk::IsGone() { return FInnerDisk ? FInnerDisk->IsGone() : FGone.load(std::memory_order_acquire); }

std::string TDisk::GoneReason() {
  if (FInnerDisk) return FInnerDisk->GoneReason();
  std::lock_guard<std::mutex> guard(FGoneLock);
  return FGoneReason;
}

// The first reason is kept; later calls return without changing it or logging again.
void TDisk::NoteGone(const std::string& why) {
  if (FInnerDisk) return FInnerDisk->NoteGone(why);
  // Not the disk's own lock: a read that runs without it (quickRead) tells it, while a close may hold
  // the disk waiting for that read.
  {
    std::lock_guard<std::mutex> guard(FGoneLock);
    if (FGone.load(std::memory_order_relaxed)) return;
    FGoneReason = why;
    FGone.store(true, std::memory_order_release);
  }
  LogFmt(ERROR, "disk %s is gone: %s; its reads fail from now on", FName, why);
}

// Answers a gone disk's read from the kept copies, and only when the kept block size matches the
// current one. Blocks not kept become zeros, reported to NoteFilled in runs. Blocks past the
// disk's end are neither written nor counted, so a request running past the end answers false.
bool TDisk::goneRead(int64_t first, uint32_t count, void* buffer) {
  const uint64_t blocks = std::min<uint64_t>(count, static_cast<uint64_t>(std::max<int64_t>(GetBlockCount() - first, 0)));
  const uint32_t blockSize = GetBlockSize();
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t unread = 0;
  // With a negative first block or nothing on the disk, the buffer is left untouched and the
  // answer is false.
  if (first >= 0 && blocks > 0) {
    std::lock_guard<std::mutex> guard(FGoneLock);
    int64_t fillFrom = -1;
    const int64_t end = first + static_cast<int64_t>(blocks);
    for (int64_t b = first; b < end; ++b, out += blockSize) {
      const uint8_t* kept = FKeptBlockSize == blockSize ? keptBlock(b) : nullptr;
      const bool have = kept != nullptr;
      if (have) std::memcpy(out, kept, blockSize);
      else std::memset(out, 0, blockSize);
      if (!have && fillFrom < 0) fillFrom = b;
      if (have && fillFrom >= 0) {
        NoteFilled(this, fillFrom, b - 1);
        fillFrom = -1;
      }
      if (!have) ++unread;
    }
    if (fillFrom >= 0) NoteFilled(this, fillFrom, end - 1);
  }
  FLastReadFailures = unread;
  // Counts the zero-filled blocks as written too; FLastReadFailures tells how many of them were
  // not kept.
  LastReadBlocksWritten = static_cast<uint32_t>(blocks);
  return blocks == count && blocks > 0 && unread == 0;
}

namespace {
// The copies a gone disk answers from: the structures of a scan, a small part of any disk.
constexpr uint64_t kMaxKeptBytes = uint64_t{256} << 20;
// Copies are stored in 256 KiB chunks: 512 blocks each with 512-byte blocks, one block each if a
// block is larger.
constexpr uint32_t kKeptChunkBytes = 256 << 10;
}  // namespace

// Each run maps its first block to a Count and a starting Slot, and a run's blocks sit in
// consecutive slots. Example with 512-byte blocks: run 100 with Count 3 and Slot 510 puts block
// 102 in slot 512, which is chunk 1 at offset 0. Both callers hold FGoneLock.
const uint8_t* TDisk::keptBlock(int64_t block) const {
  auto it = FKeptRuns.upper_bound(block);
  if (it == FKeptRuns.begin()) return nullptr;
  --it;
  if (block - it->first >= it->second.Count) return nullptr;
  const uint32_t perChunk = std::max<uint32_t>(1, kKeptChunkBytes / FKeptBlockSize);
  const uint64_t slot = it->second.Slot + static_cast<uint64_t>(block - it->first);
  return FKeptChunks[slot / perChunk].get() + (slot % perChunk) * FKeptBlockSize;
}

// Example with shift 9: offset 1000 and size 100 cover blocks 1 and 2. If the read zero-filled any
// block, ReadBlocksFilled moves and nothing is kept, so only data that was really read is kept.
bool TDisk::KeepBytes(int64_t offset, uint32_t size) {
  if (offset < 0 || size == 0 || IsGone()) return false;
  const uint32_t shift = GetBlockShift();
  const int64_t first = offset >> shift;
  const int64_t last = (offset + size - 1) >> shift;
  if (last >= GetBlockCount()) return false;
  const auto count = static_cast<uint32_t>(last - first + 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(count) << shift);
  const uint64_t filledBefore = ReadBlocksFilled;
  if (!readBlocks(first, count, bytes.data()) || ReadBlocksFilled != filledBefore) return false;
  return KeepBlocks(first, count, bytes.data());
}

// The first call fixes the kept block size, and later calls with another size are refused. A block
// kept already keeps its first copy. When the ceiling is reached, the blocks of this call already
// stored stay, and the call answers false.
bool TDisk::KeepBlocks(int64_t first, uint32_t count, const uint8_t* bytes) {
  if (FInnerDisk) return FInnerDisk->KeepBlocks(first, count, bytes);
  const uint32_t blockSize = GetBlockSize();
  if (first < 0 || blockSize == 0) return false;
  std::lock_guard<std::mutex> guard(FGoneLock);
  if (FKeptBlockSize == 0) FKeptBlockSize = blockSize;
  if (FKeptBlockSize != blockSize) return false;
  const uint32_t perChunk = std::max<uint32_t>(1, kKeptChunkBytes / blockSize);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t b = first + i;
    if (keptBlock(b)) continue;
    if (FKeptBytes + blockSize > kMaxKeptBytes) {
      LogFmt(WARNING, "disk %s: %d bytes of structures kept; no more are kept", FName, FKeptBytes);
      return false;
    }
    const uint32_t slot = FKeptSlots++;
    // Slots are handed out in order, so a new chunk is needed only when the slot passes the last
    // chunk.
    if (slot / perChunk >= FKeptChunks.size())
      FKeptChunks.push_back(std::make_unique<uint8_t[]>(static_cast<size_t>(perChunk) * blockSize));
    std::memcpy(FKeptChunks[slot / perChunk].get() + static_cast<size_t>(slot % perChunk) * blockSize,
                bytes + static_cast<size_t>(i) * blockSize, blockSize);
    FKeptBytes += blockSize;
    // The block after a run whose copies end right before this one's lengthens it.
    auto run = FKeptRuns.upper_bound(b);
    if (run != FKeptRuns.begin()) {
      --run;
      // Example: run 50 with Count 2 and Slot 7 grows to Count 3 for block 52 in slot 9. If slot 9
      // went to another block first, block 52 starts a new run.
      if (run->first + run->second.Count == b && run->second.Slot + run->second.Count == slot) {
        ++run->second.Count;
        continue;
      }
    }
    FKeptRuns.emplace(b, TKeptRun{1, slot});
  }
  return true;
}

// Tries one block through readAttempt, skipping the retry loop, the bad-block table and the gone
// replay. It answers true only if the read worked and the disk was not noted gone during it.
bool TDisk::StillAnswers(int64_t block) {
  if (FInnerDisk) return FInnerDisk->StillAnswers(block);
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  if (IsGone() || block < 0 || block >= GetBlockCount()) return false;
  std::vector<uint8_t> bytes(GetBlockSize());
  ForgetKeptBytes(block);
  bool read = false;
  try {
    read = readAttempt(block, 1, bytes.data());
  } catch (const std::exception& e) {
    LogFmt(ERROR, "Exception in StillAnswers: %s", e.what());
  }
  return read && !IsGone();
}

// The reason the last write or flush failed; it is cleared at the start of each.
std::string TDisk::WriteFailure() {
  if (FInnerDisk) return FInnerDisk->WriteFailure();
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  return FWriteFailure;
}

// PerformTestWrite uses this to clear the reason with "" and to set why its test failed.
void TDisk::noteTestWriteFailure(const std::string& why) {
  if (FInnerDisk) return FInnerDisk->noteTestWriteFailure(why);
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  FWriteFailure = why;
}

std::string TDisk::OpenFailure() {
  if (FInnerDisk) return FInnerDisk->OpenFailure();
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  return FOpenFailure;
}

// Opens are counted. A request that the current mode already satisfies just counts: any request
// when writable, a read-only request when read-only. Example: held read-only twice, then
// open(true), closes the device, reopens it writable and sets the count to 3. If that fails it
// reopens read-only with the count at 2.
bool TDisk::open(bool writable) {
  if (FInnerDisk) return FInnerDisk->open(writable);
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  LogFmt(INFO, "TDisk.open (%s) - FLockCount %d", FName, FLockCount);
  if (FLockCount > 0 && (FWritable == writable || (FWritable && !writable))) {
    ++FLockCount;
    return true;
  }
  const int32_t remembered = FLockCount;
  const bool wasWritable = FWritable;
  while (FLockCount > 0) close();
  FOpenFailure.clear();
  if (openImpl(writable)) {
    FLockCount = remembered + 1;
    return true;
  }
  // Every holder still thinks the disk is open: give it back in the mode it had.
  if (remembered > 0) {
    if (openImpl(wasWritable)) {
      FLockCount = remembered;
    } else {
      LogFmt(ERROR, "TDisk.open (%s) - could not reopen in the previous mode", FName);
    }
  }
  return false;
}

// A close with no holds does nothing, so an extra close cannot make the count negative.
void TDisk::close() {
  if (FInnerDisk) return FInnerDisk->close();
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  LogFmt(INFO, "TDisk.close (%s) - FLockCount %d", FName, FLockCount);
  if (FLockCount == 0) return;
  if (--FLockCount == 0) closeWhenQuiet();
}

// ---------------------------------------------------------------------------------------------------
// Reading

bool TDisk::readBlocksImplCaller(int64_t first, uint32_t count, void* buffer) {
  // Refuses a range outside the disk before the kind is asked. After the read, the switches may
  // damage or fail the result, but only for reads past block 0.
  if (first < 0 || static_cast<uint64_t>(first) + count > static_cast<uint64_t>(std::max<int64_t>(GetBlockCount(), 0)))
    return false;
  bool result = readBlocksImpl(first, count, buffer);
  const bool corrupt = SimCorruptDisk.load();
  const bool failReads = SimReadErrors.load();
  if (corrupt) {
    if (first == 0) {
      Log(WARNING, "disk implementation will simulate a corrupt disk!");
      SimCounter = 0;
    }
    if (result && count > 0 && first > 0 && FPhysicalBlockSize > 0) {
      const uint64_t span = static_cast<uint64_t>(count) * FPhysicalBlockSize;
      auto* bytes = static_cast<uint8_t*>(buffer);
      // Sets 101 bytes to 0xFF, 33 bytes apart, wrapping within count × physical block size. Each
      // damaged read moves SimCounter on by 101.
      for (int i = 0; i < 101; ++i) bytes[(static_cast<uint64_t>(SimCounter.fetch_add(1)) * 33) % span] = 0xFF;
    }
  }
  if (failReads) {
    if (first == 0) {
      Log(WARNING, "disk implementation will simulate read errors!");
      SimCounter = 0;
    }
    // SimCounter moves only under the corrupt switch. So with read errors alone it stays at its
    // reset value of 0 and fails every such read; with both switches on, the odd step of 101 fails
    // every other read.
    if (result && count > 0 && first > 0 && FPhysicalBlockSize > 0 && SimCounter.load() % 2 == 0) {
      IncReadErrorCount(1);
      result = false;
    }
  }
  return result;
}

// Reads physical blocks into a page-aligned buffer allocated once, then copies each logical block
// from byte ofs of its physical block. Example: if the buffer holds 10 physical blocks and the
// data spills over, 9 logical blocks are done per piece from 10 physical ones.
bool TDisk::readTranslated(int64_t from, uint32_t n, uint8_t* out) {
  const uint32_t phys = FPhysicalBlockSize;
  const uint32_t ofs = physicalBlockOfs;
  const uint32_t bs = FBlockSize;
  if (!FTranslationBuf) {
    FTranslationBuf.reset(static_cast<uint8_t*>(GetMemPageAligned(kTranslationBufSize)));
    FTranslationBufSize = FTranslationBuf ? kTranslationBufSize : 0;
  }
  if (!FTranslationBuf || phys == 0) return false;
  // With 2352-byte blocks the 2048 data bytes lie inside each physical block; with a detected offset
  // they run on into the next one, which must be read as well.
  const bool spills = static_cast<uint64_t>(ofs) + bs > phys;
  const uint64_t fit = FTranslationBufSize / phys;
  if (fit < 2) {
    LogFmt(ERROR, "readBlocks - physicalBlockSize=%d * RangeCount=%d > FAlignedTranslationBufSize=%d. Use smaller block sizes.",
           phys, n, FTranslationBufSize);
    return false;
  }
  const uint32_t perPiece = static_cast<uint32_t>(fit - (spills ? 1 : 0));
  uint8_t* buf = FTranslationBuf.get();
  const int64_t blockCount = GetBlockCount();
  while (n > 0) {
    const uint32_t k = std::min(n, perPiece);
    const int64_t want = static_cast<int64_t>(k) + (spills ? 1 : 0);
    // The spill block is not read past the disk's end; the missing bytes of the last logical block
    // are zeroed below.
    const uint32_t m = static_cast<uint32_t>(std::min<int64_t>(want, blockCount - from));
    if (!readBlocksImplCaller(from, m, buf)) return false;
    const uint64_t have = static_cast<uint64_t>(m) * phys;
    for (uint32_t i = 0; i < k; ++i) {
      const uint64_t src = ofs + static_cast<uint64_t>(i) * phys;
      const uint64_t avail = src < have ? std::min<uint64_t>(bs, have - src) : 0;
      uint8_t* dst = out + static_cast<uint64_t>(i) * bs;
      if (avail) std::memcpy(dst, buf + src, avail);
      // The part of the disk's last block that lies beyond the disk's end.
      if (avail < bs) std::memset(dst + avail, 0, bs - avail);
    }
    out += static_cast<uint64_t>(k) * bs;
    from += k;
    n -= k;
  }
  return true;
}

// Chooses the route: the inner disk's own readBlocks with its retries, a direct read when logical
// and physical blocks agree, or translation otherwise. An exception counts as a failed attempt.
bool TDisk::readAttempt(int64_t from, uint32_t n, uint8_t* out) {
  if (FInnerDisk) {
    try {
      return FInnerDisk->readBlocks(from, n, out);
    } catch (const std::exception& e) {
      LogFmt(ERROR, "Exception in filteredDisk.readBlocks: %s", e.what());
      return false;
    }
  }
  if (FPhysicalBlockSize == 0 || (FPhysicalBlockSize == GetBlockSize() && physicalBlockOfs == 0)) {
    try {
      return readBlocksImplCaller(from, n, out);
    } catch (const std::exception& e) {
      LogFmt(ERROR, "Exception in readBlocksImplCaller: %s", e.what());
      return false;
    }
  }
  try {
    return readTranslated(from, n, out);
  } catch (const std::exception& e) {
    LogFmt(ERROR, "Exception in readBlocksImplCaller blk size translation: %s", e.what());
    return false;
  }
}

// A read for a caller that holds the disk; it answers false wherever quickRead refuses.
bool TDisk::readHeld(int64_t first, uint32_t count, void* buffer) {
  if (FGone.load(std::memory_order_acquire)) return false;
  return quickRead(first, count, buffer, true);
}

// Reads without holding the disk lock, only when all of these hold: the kind reads concurrently,
// there is no inner disk, no bad blocks and no switch, no translation is needed, the disk is open
// and the range fits. The lock is held only to check these and to join FQuickReaders, which
// closeWhenQuiet waits on. Nested calls are refused by tQuickRead.
bool TDisk::quickRead(int64_t first, uint32_t count, void* buffer, bool held) {
  if (count == 0 || first < 0 || !readsConcurrently() || tQuickRead) return false;
  {
    std::lock_guard<std::recursive_mutex> guard(FDiskLock);
    if (FInnerDisk || badBlockTable.Count() > 0 || SimReadErrors.load() || SimCorruptDisk.load()) return false;
    if (FPhysicalBlockSize != 0 && (FPhysicalBlockSize != GetBlockSize() || physicalBlockOfs != 0)) return false;
    if (FLockCount == 0 ||
        static_cast<uint64_t>(first) + count > static_cast<uint64_t>(std::max<int64_t>(GetBlockCount(), 0)))
      return false;
    FQuickReaders.fetch_add(1, std::memory_order_acq_rel);
  }
  tQuickRead = true;
  bool done = false;
  try {
    done = held ? readHeldImpl(first, count, buffer) : readBlocksImpl(first, count, buffer);
  } catch (const std::exception& e) {
    LogFmt(ERROR, "Exception in readBlocks: %s", e.what());
  }
  tQuickRead = false;
  FQuickReaders.fetch_sub(1, std::memory_order_acq_rel);
  // A failed quick read leaves nothing set, so readBlocks goes on to the locked loop, where a
  // failure is counted.
  if (done) LastReadBlocksWritten = count;
  return done;
}

bool TDisk::readBlocks(int64_t first, uint32_t count, void* buffer) {
  // A disk already gone answers only from its kept copies.
  if (FGone.load(std::memory_order_acquire)) return goneRead(first, count, buffer);
  if (quickRead(first, count, buffer)) return true;
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  const int64_t blockCount = GetBlockCount();
  LastReadBlocksWritten = 0;
  // An empty request answers whether its position lies on the disk, from 0 up to and including the
  // end.
  if (count == 0) return first >= 0 && first <= blockCount;
  if (first < 0) return false;
  const uint64_t ulast = static_cast<uint64_t>(first) + count - 1;
  if (static_cast<uint64_t>(std::max<int64_t>(blockCount, 0)) <= ulast) return false;
  const int64_t last = static_cast<int64_t>(ulast);
  const uint32_t shift = GetBlockShift();
  const uint64_t blockBytes = GetBlockSize();

  int64_t from = first;
  int64_t to = last;
  auto* out = static_cast<uint8_t*>(buffer);
  uint8_t* const end = out + (static_cast<uint64_t>(count) << shift);
  uint32_t failures = 0;
  int64_t skip = 0;
  int64_t attemptErrors = 0;
  // FReadCounter measures trust: 0 reads one block per attempt, 100 reads all the rest at once. A
  // clean request raises it by min(count, 100), capped at 100; a failure drops it to 0.
  TReadingAtScope reading{FReadingAt};
  do {
    FReadingAt.store(from, std::memory_order_relaxed);
    bool done = false;
    if (autoSkipBadBlocks && badBlockTable.Count() > 0) {
      // ClipRange narrows from..to to a part the table marks all bad or all good. A bad part is
      // zero-filled and noted without a read.
      const bool readable = badBlockTable.ClipRange(from, to, first, last);
      if (to - from + 1 < 1) break;
      if (!readable) {
        std::memset(out, 0, static_cast<size_t>((to - from + 1) * blockBytes));
        NoteFilled(this, from, to);
        NoteUnreadMet(from, to);
        done = true;
      } else if (FReadCounter == 0) {
        to = from;
      }
    } else if (FReadCounter == 0) {
      to = from;
    }
    const uint32_t n = static_cast<uint32_t>(to - from + 1);
    if (!done) {
      const int64_t errorsBefore = n > 1 ? GetReadErrorCount() : 0;
      try {
        done = readAttempt(from, n, out);
      } catch (const std::exception& e) {
        LogFmt(ERROR, "Exception in readBlocks: %s", e.what());
        done = false;
      }
      attemptErrors = !done && n > 1 ? GetReadErrorCount() - errorsBefore : 0;
    }
    if (done) {
      out += static_cast<uint64_t>(n) << shift;
      from += n;
      // After a success, the next attempt covers the rest only at full trust; otherwise it is one
      // block.
      to = FReadCounter == 100 ? last : from;
      continue;
    }
    // A disk found gone meanwhile answers no further block of the request.
    if (FGone.load(std::memory_order_acquire)) {
      const bool kept = goneRead(from, static_cast<uint32_t>(last - from + 1), out);
      LastReadBlocksWritten = count;
      return kept && failures == 0;
    }
    // A failed attempt of several blocks does not say which block failed: retry them one by one, and
    // do not count the attempt, so good blocks are neither skipped nor recorded as bad.
    if (n > 1) {
      // The errors count blocks that do not read: those of the failed attempt are counted when they fail
      // again one by one.
      if (attemptErrors > 0) IncReadErrorCount(-attemptErrors);
      FReadCounter = 0;
      to = from;
      continue;
    }
    // Here a single block has failed; failures counts these single-block failures.
    ++failures;
    // At full trust the first failure gives up only a one-block request's block; otherwise the
    // same block is tried again at trust 0.
    if (failures == 1 && FReadCounter == 100) {
      FReadCounter = 0;
      skip = count == 1 ? 1 : 0;
    } else {
      FReadCounter = 0;
      // Only a request of which no block reads is given up, and only the blocks that failed are listed:
      // a readable block is never handed out as zeros because its neighbours failed.
      if (failures >= count) {
        FLastReadFailures = failures;
        if (autoAddBadBlocks) badBlockTable.AddRange(from, from);
        // The caller fills it: it is one more block the operation could not read.
        NoteUnreadMet(from, from);
        // Example: a three-block request whose blocks all fail, skipping one at a time, ends on
        // the third failure with 2 blocks reported written.
        LogFmt(ERROR, "%d bad blks between blk %d and %d: none of them reads.", failures, first, last);
        LastReadBlocksWritten = static_cast<uint32_t>(from - first);
        return false;
      }
      // Fast skipping doubles the stretch zero-filled after each failure, 1, 2, 4 and on;
      // otherwise one block at a time.
      skip = fastSkipBadBlocks ? std::max<int64_t>(1, skip * 2) : 1;
    }
    if (skip > 0) {
      // The skip is cut at the request's end. The skipped blocks are listed as bad (when
      // autoAddBadBlocks), zeroed and noted, and reading goes on after them.
      skip = std::min(skip, last - from + 1);
      if (autoAddBadBlocks) badBlockTable.AddRange(from, from + skip - 1);
      std::memset(out, 0, static_cast<size_t>(static_cast<uint64_t>(skip) << shift));
      NoteFilled(this, from, from + skip - 1);
      NoteUnreadMet(from, from + skip - 1);
      out += static_cast<uint64_t>(skip) << shift;
      from += skip;
      to = from;
    }
  } while (out < end);
  FLastReadFailures = failures;
  LastReadBlocksWritten = count;
  if (failures == 0) FReadCounter = std::min<uint32_t>(100, FReadCounter + std::min<uint32_t>(count, 100));
  return true;
}

// Reads any byte range through the one-block bounce buffer. Example with 512-byte blocks: offset
// 1000 and size 100 take 24 bytes from block 1 at position 488, then 76 from block 2. It stops at
// the first block readBlocks refuses; zero-filled blocks come through as zeros.
bool TDisk::read(int64_t offset, uint32_t size, void* buffer) {
  if (!buffer) {
    Log(ERROR, "read parameter mismatch");
    return false;
  }
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  const uint64_t diskBytes = static_cast<uint64_t>(std::max<int64_t>(GetBlockCount(), 0)) * GetBlockSize();
  if (size > kMaxReadSize || offset < 0 || static_cast<uint64_t>(offset) + size > diskBytes) {
    LogFmt(ERROR, "incorrect parameters (ofs=%d, size=%d)", offset, size);
    return false;
  }
  const uint32_t blockSize = GetBlockSize();
  if (FBounceBuf.size() < blockSize) FBounceBuf.assign(blockSize, 0);
  int64_t block = offset >> GetBlockShift();
  uint32_t pos = static_cast<uint32_t>(offset & GetBlockMask());
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t remaining = size;
  while (remaining > 0) {
    if (!readBlocks(block, 1, FBounceBuf.data())) break;
    const uint32_t n = std::min(remaining, blockSize - pos);
    std::memcpy(out, FBounceBuf.data() + pos, n);
    out += n;
    remaining -= n;
    pos = 0;
    ++block;
  }
  return remaining == 0;
}

// ---------------------------------------------------------------------------------------------------
// Writing

bool TDisk::writeBlocks(int64_t first, uint32_t count, const void* buffer) {
  // Refuses ranges off the disk, and writes where logical and physical block sizes differ.
  if (FInnerDisk) return FInnerDisk->writeBlocks(first, count, buffer);
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  if (first < 0 || static_cast<uint64_t>(first) + count > static_cast<uint64_t>(std::max<int64_t>(GetBlockCount(), 0)))
    return false;
  // Data read under a simulation switch are damaged or missing: writing them back would make the
  // simulated damage real.
  if (SimReadErrors || SimCorruptDisk) {
    Log(ERROR, "writeBlocks - refused while a disk simulation switch is on");
    return false;
  }
  if (FPhysicalBlockSize != 0 && FPhysicalBlockSize != FBlockSize) {
    Log(ERROR, "writeBlocks - feature not yet supported!");
    return false;
  }
  FWriteFailure.clear();
  if (!FWritable) {
    // Upgrade the open for this write, then drop the extra count again: holders keep their count,
    // and a disk that nobody held is closed after the write.
    if (!open(true)) {
      FWriteFailure = FOpenFailure;
      return false;
    }
    const bool ok = writeBlocksImpl(first, count, buffer);
    close();
    return ok;
  }
  return writeBlocksImpl(first, count, buffer);
}

// The base offers no byte-level write: it always answers false.
bool TDisk::write(int64_t, uint32_t, const void*) { return false; }

void TDisk::finishWriteOperation() {
  if (FInnerDisk) return FInnerDisk->finishWriteOperation();
  finishWriteOperationImpl();
}

// Combines the kind's MissingRanges with the bad-block table, sorted by first block and merged.
// Example: 5-9, 10-12 and 11-20 become 5-20.
std::vector<TReadFillRange> TDisk::UnreadableRanges() {
  if (FInnerDisk) return FInnerDisk->UnreadableRanges();
  std::vector<TReadFillRange> ranges = MissingRanges();
  {
    std::lock_guard<std::recursive_mutex> guard(FDiskLock);
    for (int32_t i = 0; i < badBlockTable.Count(); ++i)
      if (const TBadBlockEntry* e = badBlockTable.GetEntry(i); e && e->fromBlock <= e->toBlock)
        ranges.push_back({e->fromBlock, e->toBlock});
  }
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Overlapping and touching ranges become one.
  std::vector<TReadFillRange> merged;
  for (const TReadFillRange& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().last + 1)
      merged.back().last = std::max(merged.back().last, r.last);
    else
      merged.push_back(r);
  }
  return merged;
}

// Clears the last write failure, then lets the kind flush.
bool TDisk::flushWrites() {
  if (FInnerDisk) return FInnerDisk->flushWrites();
  std::lock_guard<std::recursive_mutex> guard(FDiskLock);
  FWriteFailure.clear();
  return flushWritesImpl();
}

// Reads the next-to-last block and writes the same bytes back, with read errors not counted
// meanwhile. On a disk of fewer than two blocks the block number is negative, so readBlocks
// refuses and the test fails.
bool TDisk::PerformTestWrite() {
  const bool oldCount = FCountReadErrors;
  FCountReadErrors = false;
  bool result = false;
  noteTestWriteFailure("");
  try {
    std::vector<uint8_t> block(GetBlockSize());
    if (!open(true)) {
      const std::string why = OpenFailure();
      LogFmt(ERROR,
             "Error opening disk \"%s (%s)\". Check that you have administrator privileges for writing to destination disk.%s",
             FName, FormatSize(static_cast<uint64_t>(std::max<int64_t>(GetSize(), 0))), why.empty() ? why : " (" + why + ")");
      noteTestWriteFailure(why);
      FCountReadErrors = oldCount;
      return false;
    }
    const int64_t blockNo = GetBlockCount() - 2;
    LogFmt(INFO, "Performing test read an re-write operation on disk \"%s\" at block %d", FName, blockNo);
    // A failing or listed block comes back zero-filled with the answer True; writing those zeros back
    // would overwrite data that a later read might still recover.
    if (badBlockTable.IsBad(blockNo) || !readBlocks(blockNo, 1, block.data()) || LastReadFailures() > 0) {
      LogFmt(ERROR, "test-reading block %d failed", blockNo);
      noteTestWriteFailure(std::strerror(EIO));
    } else {
      result = writeBlocks(blockNo, 1, block.data());
      if (!result) {
        const std::string why = WriteFailure();
        LogFmt(ERROR, "test-writing block %d failed%s", blockNo, why.empty() ? why : " (" + why + ")");
      }
    }
    // Drops the writable hold taken above; the counted open keeps other holders open.
    close();
  } catch (const std::exception& e) {
    LogFmt(ERROR, "Exception in TDisk.PerformTestWrite: %s", e.what());
    result = false;
  }
  FCountReadErrors = oldCount;
  return result;
}

// ---------------------------------------------------------------------------------------------------
// Partitions

int32_t TDisk::GetPartitionCount() {
  if (FInnerDisk) return FInnerDisk->GetPartitionCount();
  return static_cast<int32_t>(FPartitions.size());
}

TDisk* TDisk::GetPartition(int32_t i) {
  if (FInnerDisk) return FInnerDisk->GetPartition(i);
  // A bad index throws EBadIndex rather than answering null.
  if (i < 0 || static_cast<size_t>(i) >= FPartitions.size()) throw EBadIndex("Bad index passed to vector get!");
  return FPartitions[static_cast<size_t>(i)].get();
}

TDisk* TDisk::FindPartitionByID(const std::string& id) {
  if (FInnerDisk) return FInnerDisk->FindPartitionByID(id);
  for (auto& p : FPartitions)
    if (p->GetID() == id) return p.get();
  return nullptr;
}

// A partition whose ID is listed already is refused and destroyed when the call returns. The
// parent is set only if the partition has none, and a system partition marks its disk as system
// too.
bool TDisk::addPartition(std::unique_ptr<TDisk> partition) {
  if (FInnerDisk) return FInnerDisk->addPartition(std::move(partition));
  if (!partition) return false;
  partition->SetIsPhysical(false);
  const std::string id = partition->GetID();
  LogFmt(DEBUG, "addPartition ID=%s", id);
  if (FindPartitionByID(id)) {
    LogFmt(WARNING, "addPartition - partition already in list ID=%s", id);
    return false;
  }
  if (!partition->FParentDisk) partition->FParentDisk = this;
  if (partition->FIsSystem) FIsSystem = true;
  FPartitions.push_back(std::move(partition));
  return true;
}

void TDisk::clearPartitionList() {
  if (FInnerDisk) return FInnerDisk->clearPartitionList();
  Log(DEBUG, "TDisk.clearPartitionList");
  // Freed last to first, each while it is still in no list.
  while (!FPartitions.empty()) {
    std::unique_ptr<TDisk> p = std::move(FPartitions.back());
    FPartitions.pop_back();
  }
}

// Erasing the owning pointer destroys the partition; answers false if it is not this disk's.
bool TDisk::removePartition(TDisk* partition) {
  if (FInnerDisk) return FInnerDisk->removePartition(partition);
  for (auto it = FPartitions.begin(); it != FPartitions.end(); ++it) {
    if (it->get() == partition) {
      FPartitions.erase(it);
      return true;
    }
  }
  return false;
}

void TDisk::sortPartitionList() {
  if (FInnerDisk) return FInnerDisk->sortPartitionList();
  Log(DEBUG, "TDisk.sortPartitionList");
  // A strict order: ascending first block, other kinds of entry ahead of the partitions.
  std::stable_sort(FPartitions.begin(), FPartitions.end(), [](const auto& a, const auto& b) {
    auto* pa = dynamic_cast<TPartition*>(a.get());
    auto* pb = dynamic_cast<TPartition*>(b.get());
    if (!pa || !pb) return !pa && pb;
    return pa->firstBlock < pb->firstBlock;
  });
}

// Stores the table's structure ranges and adds the found partitions, each marked lost when this
// disk is. Duplicates are dropped by addPartition.
void TDisk::scanPartitionTable() {
  if (FInnerDisk) return FInnerDisk->scanPartitionTable();
  Log(DEBUG, "TDisk.scanPartitionTable - entered");
  TPartitionTableParser parser;
  parser.parsePartitionTable(this);
  FStructureRanges.Assign(parser.structureRanges);
  for (auto& p : parser.partitions) {
    p->SetIsLostVolume(GetIsLostVolume());
    addPartition(std::move(p));
  }
  parser.partitions.clear();
  Log(DEBUG, "TDisk.scanPartitionTable - done");
}

// Logs only the disk's ID.
void TDisk::dump() { LogFmt(INFO, "dump: ID=%s", GetID()); }
