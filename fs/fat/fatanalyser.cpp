#include "fs/fat/fatanalyser.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/byteorder.h"
#include "core/printf.h"
#include "core/utils.h"
#include "engine/checkplace.h"
#include "engine/contentkind.h"
#include "engine/jpegjoin.h"
#include "engine/kindregistry.h"
#include "engine/recovery.h"
#include "fs/common/clusterpacking.h"
#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatformatlayout.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatliveclusters.h"
#include "fs/fat/fatvolume.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using enum TLogLevel;

namespace {
// A fixed FAT12/16 root lies before the data area: 512 entries of 32 bytes at most in the usual case.
constexpr int64_t kRootDirWindow = 512 * 32;

// 0xFF is no media byte: an erased or fully used block of 0xFF bytes is no FAT start.
bool IsMediaByte(uint8_t b) { return b == 0xF0 || (b >= 0xF8 && b <= 0xFE); }
}  // namespace

bool IsFatTableStart(const uint8_t* b, TFatType fatType) {
  if (!IsMediaByte(b[0])) return false;
  switch (fatType) {
    case FAT12:
      for (int i = 1; i <= 7; ++i)
        if (b[i] != 0xFF) return false;
      return true;
    case FAT16: return LE16(b + 2) == 0xFFFF && LE16(b + 4) == 0xFFFF && LE16(b + 6) == 0xFFFF;
    case FAT32:
      // Formatters end the root's chain with 0x0FFFFFF8 as often as with 0x0FFFFFFF: any end mark counts.
      return (LE32(b) & 0x0FFFFF00) == 0x0FFFFF00 && (LE32(b + 4) & 0x0FFFFFFF) >= 0x0FFFFFF8 &&
             (LE32(b + 8) & 0x0FFFFFFF) >= 0x0FFFFFF8;
    default: return false;
  }
}

bool IsAnyFatTableStart(const uint8_t* b) {
  return IsFatTableStart(b, FAT32) || IsFatTableStart(b, FAT12) || IsFatTableStart(b, FAT16);
}

bool IsFatHead(const uint8_t* b, TFatType fatType) {
  if (!IsMediaByte(b[0])) return false;
  switch (fatType) {
    case FAT12: return b[1] == 0xFF && b[2] == 0xFF;
    case FAT16: return b[1] == 0xFF && (LE16(b + 2) | 0xC000) == 0xFFFF;
    case FAT32:
      return (LE32(b) & 0x0FFFFF00) == 0x0FFFFF00 && ((LE32(b + 4) | 0x0C000000) & 0x0FFFFFFF) == 0x0FFFFFFF;
    default: return false;
  }
}

bool IsAnyFatHead(const uint8_t* b) { return IsFatHead(b, FAT32) || IsFatHead(b, FAT12) || IsFatHead(b, FAT16); }

uint32_t GetFatEntryFromBuffer(const uint8_t* b, uint32_t size, TFatType fatType, uint32_t n) {
  const uint64_t ofs = fatType == FAT16 ? uint64_t(n) * 2 : fatType == FAT32 ? uint64_t(n) * 4 : uint64_t(n) + n / 2;
  const uint64_t lastByte = ofs + (fatType == FAT32 ? 3 : 1);
  if (lastByte >= size) return 0;
  switch (fatType) {
    case FAT12: {
      const uint16_t w = LE16(b + ofs);
      return (n & 1) ? (w >> 4) : (w & 0xFFF);
    }
    case FAT16: return LE16(b + ofs);
    default: return LE32(b + ofs) & 0x0FFFFFFF;
  }
}

namespace {
// The link targets a probe has seen: open addressing stamped with a probe number, so every probe starts
// empty without clearing and a scan that probes many blocks allocates once per thread. The table grows
// with the targets a probe puts in, not with the window: a window of a large cluster holds millions of
// entries, but most probes end after a few, and a table sized for the window would take hundreds of
// MiB (and their clearing) for each thread.
class TSeenLinks {
public:
  TSeenLinks() {
    // A table grown by one large probe is not kept for the rest of the scan.
    if (FSlots.size() < kFirstSlots || FSlots.size() > kKeptSlots) {
      FSlots.assign(kFirstSlots, 0);
      FStamp = 0;
    }
    FMask = FSlots.size() - 1;
    if (++FStamp == 0) {
      std::fill(FSlots.begin(), FSlots.end(), 0);
      FStamp = 1;
    }
  }
  bool contains(uint32_t value) const {
    for (size_t i = Hash(value) & FMask;; i = (i + 1) & FMask) {
      if ((FSlots[i] >> 32) != FStamp) return false;
      if (static_cast<uint32_t>(FSlots[i]) == value) return true;
    }
  }
  void insert(uint32_t value) {
    // At most half full, so that a look-up finds an empty slot soon.
    if ((FCount + 1) * 2 > FSlots.size()) Grow();
    if (Place(value)) ++FCount;
  }

private:
  static constexpr size_t kFirstSlots = 1024;
  static constexpr size_t kKeptSlots = size_t(1) << 16;

  bool Place(uint32_t value) {
    for (size_t i = Hash(value) & FMask;; i = (i + 1) & FMask) {
      if ((FSlots[i] >> 32) != FStamp) {
        FSlots[i] = (uint64_t(FStamp) << 32) | value;
        return true;
      }
      if (static_cast<uint32_t>(FSlots[i]) == value) return false;
    }
  }
  void Grow() {
    std::vector<uint64_t> old(FSlots.size() * 2, 0);
    old.swap(FSlots);
    FMask = FSlots.size() - 1;
    for (uint64_t slot : old)
      if ((slot >> 32) == FStamp) Place(static_cast<uint32_t>(slot));
  }
  static size_t Hash(uint32_t v) { return (uint64_t(v) * 0x9E3779B97F4A7C15ull) >> 20; }
  static thread_local std::vector<uint64_t> FSlots;
  static thread_local uint32_t FStamp;
  size_t FMask = 0;
  size_t FCount = 0;
};
thread_local std::vector<uint64_t> TSeenLinks::FSlots;
thread_local uint32_t TSeenLinks::FStamp = 0;
}  // namespace

bool ProbeFatFragment(const uint8_t* b, uint32_t size, bool& isStart, TFatType& fatType, uint32_t& maxEntry) {
  for (TFatType t : {FAT32, FAT16, FAT12}) {
    // Each pass reads the bytes at another width: what an earlier pass saw repeats nothing of this one.
    TSeenLinks seen;
    const uint32_t entries = t == FAT32 ? size / 4 : t == FAT16 ? size / 2 : 3 * size / 4;
    isStart = IsFatTableStart(b, t);
    uint32_t pairs = 0, maxValue = 0;
    // Each entry is decoded once: the second of a pair is the first of the next.
    const uint32_t from = isStart ? 2 : 0;
    uint32_t va = from + 1 < entries ? GetFatEntryFromBuffer(b, size, t, from) : 0;
    for (uint32_t a = from; a + 1 < entries; ++a) {
      const uint32_t vb = GetFatEntryFromBuffer(b, size, t, a + 1);
      const bool aUsed = GetFatEntryClass(t, va) == TFatEntryClass::Used;
      if (aUsed && GetFatEntryClass(t, vb) == TFatEntryClass::Used && vb == va + 1) ++pairs;
      maxValue = std::max(maxValue, std::max(va, vb));
      if (aUsed && seen.contains(va)) {
        pairs = 0;
        break;
      }
      seen.insert(va);
      va = vb;
    }
    if (pairs > 32) {
      fatType = t;
      maxEntry = maxValue;
      return true;
    }
  }
  return false;
}

int32_t ValidateDirCluster(const uint8_t* b, uint32_t size, uint32_t bound, bool datesChecked) {
  const uint32_t count = size / FatEntrySize;
  uint32_t k = count >= 2 && IsDotDotPair(b) ? 2 : 0;
  uint32_t checked = 0;
  for (; k < count; ++k) {
    const uint8_t* e = b + k * FatEntrySize;
    if (e[0] == 0) break;
    ++checked;
    const int32_t at = int32_t(k) * 256;
    if (!IsValidDirEntryAttr(e)) return at + 6;
    if (IsLfnEntry(e)) {
      if (LE16(e + 26) != 0) return at + 1;
      if (!IsValidLfnPiece(e)) return at + 2;
      continue;
    }
    int32_t blanks = 0;
    if (!IsValidShortName(e, blanks)) return at + 3;
    if (datesChecked && CheckDirEntryDates(e) != 0) return at + 4;
    if (EntryFirstCluster(e) >= bound) return at + 5;
  }
  return checked > 0 ? 0 : 7;
}

bool PairDirectories(int64_t blockI, uint32_t clusterI, int64_t blockJ, uint32_t clusterJ, int64_t diskBlocks,
                     int64_t& blocksPerCluster, int64_t& firstDataBlock) {
  const int64_t dc = int64_t(clusterI) - int64_t(clusterJ);
  if (dc == 0) return false;
  const int64_t db = blockI - blockJ;
  // An inexact quotient means that one of the two directories is not at its cluster.
  if (db % dc != 0) return false;
  blocksPerCluster = db / dc;
  if (blocksPerCluster < 1 || blocksPerCluster > 128 || !IsPowerOfTwo(uint64_t(blocksPerCluster))) return false;
  firstDataBlock = blockI - (int64_t(clusterI) - 2) * blocksPerCluster;
  return firstDataBlock >= 0 && firstDataBlock < diskBlocks;
}

TFATAnalyser::TFATAnalyser(TRecovery* engine) : TAbstractAnalyser(engine, "TFATAnalyser") {}

TFATAnalyser::~TFATAnalyser() = default;

uint32_t TFATAnalyser::getPreferredAnalyseSize() {
  TVolume* v = FEngine->FAnalyseVolume;
  return v ? v->getAllocBlockSize() : 0;
}

const TFATLiveClusters* TFATAnalyser::liveClusters(bool& otherKind) {
  TFATVolume* intact = intactVolume();
  // Another kind of volume: its used blocks hold its own structures and files, no FAT's.
  otherKind = !intact && FEngine->FAnalyseVolume && !dynamic_cast<TFATVolume*>(FEngine->FAnalyseVolume);
  if (!intact) return nullptr;
  if (!FLiveClusters || FLiveClustersOf != intact) {
    FLiveClusters = std::make_unique<TFATLiveClusters>(*intact);
    FLiveClustersOf = intact;
  }
  return FLiveClusters.get();
}

bool TFATAnalyser::canSkipBlock(int64_t allocBlock, bool used) {
  if (!used) return false;
  bool otherKind = false;
  const TFATLiveClusters* live = liveClusters(otherKind);
  if (!live) return otherKind;
  // Allocation block n is cluster n.
  return allocBlock >= 0 && allocBlock <= UINT32_MAX && live->holdsFileDataOnly(static_cast<uint32_t>(allocBlock));
}

int64_t TFATAnalyser::skippableUsedRun(int64_t allocBlock, int64_t count) {
  bool otherKind = false;
  const TFATLiveClusters* live = liveClusters(otherKind);
  if (!live) return otherKind ? count : 0;
  if (allocBlock < 0 || count <= 0) return 0;
  return static_cast<int64_t>(live->fileDataRun(uint64_t(allocBlock), uint64_t(count)));
}

void TFATAnalyser::scanBegin() {
  const TScanType type = FEngine->FScanType;
  DefaultParseDeleted = type == TScanType::scanDeletedFiles ||
                        (type == TScanType::scanLostFiles && FEngine->hasOption(0x2));
  // Listings of a volume formatted over with larger clusters name the older, smaller ones: a cluster may be
  // as small as a disk block, wherever the analysed volume's are larger.
  int64_t maxClusters = FEngine->FDisk ? FEngine->FDisk->GetBlockCount() : 0;
  TVolume* v = FEngine->FAnalyseVolume;
  if (v && v->getDisk() && v->getDisk()->GetBlockSize() > 0) maxClusters = v->getDisk()->GetBlockCount();
  MaxClusterCount = static_cast<uint32_t>(std::clamp<int64_t>(maxClusters, 0, UINT32_MAX));
  FQuietWholeChecks = 0;
  FLastDirEnd = 0;
  FBackupBootBlocks.clear();
  FFoundBootOffsets.clear();
  FChainClusters.clear();
  FIntactRebuilt = nullptr;
  // With the content search the carving checks what it finds from the scan's bytes, deleted photos among them,
  // and keeps the cache's lines for that itself.
  FChecksInScan = type == TScanType::scanDeletedFiles && DefaultParseDeleted &&
                  !(HasFs(FEngine->FEnabledFileSystems, TFileSystemType::Raw) && FEngine->FRawAnalyser);
  FPending.clear();
  FPendingStarts.clear();
  FPlanned.clear();
  FKeptForChecks = {-1, -1};
  FLiveClusters.reset();
  FLiveClustersOf = nullptr;
  // A volume freed since the last scan may have left its address to another one.
  FCastOf = nullptr;
  FCast = nullptr;
  // The analysed volume's backup boot sector is no other volume.
  const int64_t bs = FEngine->FDisk ? FEngine->FDisk->GetBlockSize() : 0;
  if (TFATVolume* intact = intactVolume();
      intact && bs > 0 && intact->getFat()->fatType == FAT32 && intact->FBootBCopyLoc > intact->FBootBlock)
    FBackupBootBlocks.insert(intact->getDiskOffset() / bs +
                             (intact->FBootBCopyLoc - intact->FBootBlock) * intact->FBytesPerSector / bs);
  LogFmt(INFO, "DefaultParseDeleted=%d, MaxClusterCount=%d", DefaultParseDeleted ? 1 : 0, MaxClusterCount);
}

void TFATAnalyser::scan() {
  const uint32_t size = FEngine->FScanBuffer.getSize();
  const auto* data = static_cast<const uint8_t*>(FEngine->FScanBuffer.data());
  if (!data || size < 512 || size < FEngine->scanEngineBlockSize) {
    Log(DEBUG, "buf too small! nothing to do!");
    return;
  }
  if (FEngine->FScanType == TScanType::scanLostVolumes) {
    scanLostVolume(data, size);
    return;
  }
  scanDirectories(data, size);
  if (!FPending.empty()) runDueChecks(FEngine->scanDiskOfs + std::min(size, FEngine->scanEngineBlockSize));
}

void TFATAnalyser::planChecks(TFATVolume* volume, TFATVolumeItem& item) {
  TCachedDisk* disk = FEngine->FDisk;
  const int64_t cs = volume->clusterSize();
  // The judging's places are on the volume's disk; the scan's lines are the cache's.
  if (!disk || static_cast<TDisk*>(disk) != volume->getDisk() || cs <= 0 || !volume->getFat()) return;
  const int64_t size = item.getSize();
  const int64_t clusters = (size + cs - 1) / cs;
  for (const uint32_t first : item.judgedPlaces()) {
    if (int64_t(first) + clusters > int64_t(volume->FClusterCount) + 2) continue;
    const int64_t start = volume->getDiskOffset() + volume->clusterOffset(first);
    // Bytes the scan has passed are gone from its lines: they are left to the judging.
    if (start <= FEngine->scanDiskOfs || start + size > disk->GetSize()) continue;
    bool free = true;
    for (int64_t k = 0; k < clusters && free; ++k) free = volume->isClusterFree(first + static_cast<uint32_t>(k));
    if (!free) continue;
    if (!FPlanned.emplace(start, start + size, KindExtension(item.getName())).second) continue;
    FPending.emplace(start + size, TPendingCheck{start, start + size, item.getName()});
    FPendingStarts.insert(start);
  }
  keepPending();
}

void TFATAnalyser::runDueChecks(int64_t scannedTo) {
  TCachedDisk* disk = FEngine->FDisk;
  if (!disk) return;
  bool ran = false;
  while (!FPending.empty() && FPending.begin()->first <= scannedTo) {
    const TPendingCheck check = std::move(FPending.begin()->second);
    FPending.erase(FPending.begin());
    FPendingStarts.erase(FPendingStarts.find(check.Start));
    ran = true;
    if (FEngine->cancelOperation) continue;
    const TContentReader read = [disk, &check](int64_t ofs, void* buffer, int32_t count) -> int32_t {
      if (ofs < 0 || count <= 0 || ofs >= check.End - check.Start) return 0;
      const auto n = static_cast<uint32_t>(std::min<int64_t>({count, check.End - check.Start - ofs, TDisk::kMaxReadSize}));
      return disk->readThrough(check.Start + ofs, n, buffer) ? static_cast<int32_t>(n) : 0;
    };
    const TCheckPlace placed(read, static_cast<const TDisk*>(disk), check.Start);
    // The answer is kept by its place for the judging.
    JudgeByKind(check.Name, check.End - check.Start, read);
  }
  if (ran) keepPending();
}

void TFATAnalyser::keepPending() {
  TCachedDisk* disk = FEngine->FDisk;
  if (!disk) return;
  std::pair<int64_t, int64_t> kept{-1, -1};
  // The cache keeps no more than its bound in all: the lines from the first file's start on.
  if (!FPendingStarts.empty())
    kept = {*FPendingStarts.begin(),
            std::min(FPending.rbegin()->first - 1, *FPendingStarts.begin() + TCachedDisk::kKeptBytes)};
  if (kept == FKeptForChecks) return;
  FKeptForChecks = kept;
  disk->keepForRereads(kept.first, kept.second);
}

bool TFATAnalyser::probeBootSector(int64_t diskOffset, const uint8_t* b, uint32_t size) {
  if (size < 512 || b[510] != 0x55 || b[511] != 0xAA) return false;
  const uint32_t bps = LE16(b + 11);
  if (bps == 0 || bps % 512 != 0 || b[13] == 0 || (b[16] != 1 && b[16] != 2)) return false;
  TFATVolume probe(FEngine->FDisk, FEngine->scanParams.get());
  LogFmt(INFO, "potential fat boot sector at %d", diskOffset);
  probe.setDiskOffset(diskOffset);
  return probe.mount(false);
}

int64_t TFATAnalyser::copyOf(int64_t ofs, const uint8_t* b) {
  const uint32_t bps = LE16(b + 11);
  if (!TFATVolume::NamesItsCopy(b)) return -1;
  const int64_t from = ofs - int64_t(TFATVolume::kBootSectorCopy) * bps;
  if (from < 0) return -1;
  // Most often this is a volume's own boot sector, its copy where it names it: known without a mount.
  uint8_t copy[512];
  const int64_t copyOfs = ofs + int64_t(TFATVolume::kBootSectorCopy) * bps;
  if (FEngine->FDisk->read(copyOfs, sizeof copy, copy) && std::memcmp(copy, b, sizeof copy) == 0) return -1;
  TFATVolume here(FEngine->FDisk, FEngine->scanParams.get());
  here.setDiskOffset(ofs);
  if (here.mount(false) && here.getFat() && here.clusterSize() != 0 && tableAndRootAgree(&here)) return -1;
  TFATVolume there(FEngine->FDisk, FEngine->scanParams.get());
  there.setDiskOffset(from);
  // Mounted from the copy where its first sector is destroyed, from its own where that holds the same BPB.
  if (!there.mount(false) || !there.getFat() || there.clusterSize() == 0 || !tableAndRootAgree(&there)) return -1;
  return from;
}

void TFATAnalyser::scanLostVolume(const uint8_t* data, uint32_t size) {
  // The backup boot sector of a FAT32 volume already found repeats its BPB, shifted by a few sectors.
  if (FBackupBootBlocks.count(FEngine->scanDiskBlock)) return;
  if (!probeBootSector(FEngine->scanDiskOfs, data, size)) return;
  TDisk* disk = FEngine->FDisk;
  const int64_t diskBlockSize = disk->GetBlockSize();
  int64_t volumeOfs = FEngine->scanDiskOfs;
  int64_t block = FEngine->scanDiskBlock;
  // The copy of a FAT32 boot sector reads as a boot sector six sectors late: where the table and the root
  // lie from there only, and not from here, this is the copy of a volume whose first sector is destroyed.
  if (const int64_t from = copyOf(volumeOfs, data); from >= 0 && from % diskBlockSize == 0) {
    LogFmt(INFO, "FAT boot sector copy at %d: the volume starts at %d", volumeOfs, from);
    volumeOfs = from;
    block = from / diskBlockSize;
    if (FBackupBootBlocks.count(block)) return;
  }
  auto volume = std::make_unique<TFATVolume>(disk, FEngine->scanParams.get());
  volume->setDiskOffset(volumeOfs);
  if (!volume->mount(true)) return;
  TDisk* base = disk->GetBaseDisk();
  // Both ends are inclusive, and the BPB counts sectors, which need not be disk blocks.
  const int64_t blocks = int64_t(volume->fBlockCount) * volume->FBytesPerSector / diskBlockSize;
  const int64_t last = std::min(block + blocks - 1, base->GetBlockCount() - 1);
  if (blocks <= 0 || last < block) return;
  if (volume->getFat() && volume->getFat()->fatType == FAT32 && volume->FBootBCopyLoc > volume->FBootBlock) {
    const int64_t backup = (volume->FBootBCopyLoc - volume->FBootBlock) * volume->FBytesPerSector / diskBlockSize;
    FBackupBootBlocks.insert(block + backup);
  }
  addLostVolumePartition(volume->FName, block, last);
}

void TFATAnalyser::scanDirectories(const uint8_t* data, uint32_t size) {
  const int64_t ofs = FEngine->scanDiskOfs;
  const int64_t block = FEngine->scanDiskBlock;
  if (noteFoundBootSector(data, size)) return;
  // A FAT whose first clusters hold longer chains starts with its two reserved entries only.
  if (IsAnyFatHead(data)) {
    noteFatStart(data, size, ofs, block);
    return;
  }
  const uint32_t engineBlock = std::min(size, FEngine->scanEngineBlockSize);
  if (ofs >= FLastDirEnd) {
    // On a volume with its boot sector a live directory is read along its chain, so that its entries
    // (and a long name split over two of its clusters) come out whole and its later clusters once.
    TFATVolume* intact = intactVolume();
    uint32_t cluster = 0;
    bool clusterStart = false;
    if (intact) {
      const int64_t rel = ofs - intact->getDiskOffset() - intact->FVolDataOfs;
      const int64_t cs = intact->clusterSize();
      if (rel >= 0 && rel / cs + 2 < int64_t(intact->FClusterCount) + 2) {
        cluster = static_cast<uint32_t>(rel / cs + 2);
        clusterStart = rel % cs == 0;
        if (FChainClusters.count(cluster)) return;
      }
    }
    if (clusterStart && scanLiveDirectory(intact, cluster, data, engineBlock)) return;
    if (ValidateDirCluster(data, engineBlock, MaxClusterCount) == 0) {
      LogFmt(DEBUG, "dir at block %d", block);
      parseFoundListing(ofs, engineBlock);
    } else if (IsDotDotPair(data)) {
      LogFmt(DEBUG, "*** no dir entries found at block: %d", block);
      if (Logger) Logger->LogHexDump("*** not detected", data, 512);
    }
  }
  lookInsideBlock(data, size, engineBlock);
}

uint32_t TFATAnalyser::sectorStep() const {
  const int64_t bs = FEngine->FDisk ? FEngine->FDisk->GetBlockSize() : 0;
  return bs >= 512 && bs <= UINT32_MAX ? static_cast<uint32_t>(bs) : 512;
}

bool TFATAnalyser::mayStartListing(const uint8_t* b, uint32_t window) const {
  // No dot entry, and the first entry ends the folder or has no attribute a folder's entry has: most
  // places are told so, without the whole check.
  if (b[0] != '.' && (b[0] == 0 || !IsValidDirEntryAttr(b))) return false;
  // A first short entry whose cluster lies past any volume's fails the whole check too, before its name.
  if (b[0] != '.' && !IsLfnEntry(b) && EntryFirstCluster(b) >= MaxClusterCount) return false;
  ++FQuietWholeChecks;
  return ValidateDirCluster(b, window, MaxClusterCount) == 0;
}

void TFATAnalyser::lookInsideBlock(const uint8_t* data, uint32_t size, uint32_t engineBlock) {
  // A volume formatted again with larger clusters holds the older one's tables and listings at every
  // sector, not only at its own clusters' starts. The first sector is looked at once more by itself: a
  // full listing of an older volume's small cluster is followed by other bytes in the same block.
  const uint32_t step = sectorStep();
  if (engineBlock <= step) return;
  const int64_t ofs = FEngine->scanDiskOfs;
  for (uint32_t k = 0; k < engineBlock; k += step) {
    const int64_t at = ofs + k;
    if (at < FLastDirEnd) continue;
    const uint8_t* b = data + k;
    if (k > 0 && IsAnyFatHead(b)) {
      noteFatStart(b, size - k, at, at / step);
      continue;
    }
    if (!mayStartListing(b, step)) continue;
    // The block's own start was checked over the whole block first.
    if (k == 0 && ValidateDirCluster(data, engineBlock, MaxClusterCount) == 0) continue;
    LogFmt(DEBUG, "dir at ofs %d inside a block", at);
    parseFoundListing(at, step);
  }
}

void TFATAnalyser::noteFatStart(const uint8_t* data, uint32_t size, int64_t ofs, int64_t block) {
  bool isStart = false;
  TFatType type = FATnone;
  uint32_t maxEntry = 0;
  // A small FAT's copy follows it within the window: its links are no repeats within one table.
  uint32_t probeSize = size;
  for (uint32_t at = 512; at + 12 <= size; at += 512)
    if (IsAnyFatHead(data + at)) {
      probeSize = at;
      break;
    }
  if (ProbeFatFragment(data, probeSize, isStart, type, maxEntry)) {
    LogFmt(DEBUG, "%s begin at block %d (ofs %d)", FatTypeName(type), block, ofs);
    fatStartList.emplace_back(type, ofs);
  }
}

void TFATAnalyser::parseFoundListing(int64_t ofs, uint32_t pieceSize) {
  TVolume* volume = FEngine->FAnalyseVolume;
  if (!volume) return;
  const int64_t block = ofs / sectorStep();
  // Entries may name clusters past the analysed volume's: an older volume's clusters may have been smaller.
  TFATDirParser parser(volume, pieceSize, 0, ofs - volume->getDiskOffset(), DefaultParseDeleted, true, -1, true,
                       MaxClusterCount);
  FLastDirEnd = parser.FDirOfs + volume->getDiskOffset();
  LogFmt(DEBUG, "currentDirCluster=%d, parentDirCluster=%d", parser.FThisDirCluster, parser.FParentDirCluster);
  if (parser.FRecords.empty()) return;
  auto dir = std::make_unique<TFATDir>(block, parser.FThisDirCluster, parser.FParentDirCluster);
  dir->FBytes = parser.FDirOfs - (ofs - volume->getDiskOffset());
  found(dir.get());
  for (TFATDirRecord& rec : parser.FRecords) {
    LogFmt(DEBUG, "child: %s , cluster=%d", rec.item->getName(), rec.item->FDataCluster);
    found(rec.item.get());
    dir->FItems.push_back(std::move(rec.item));
  }
  dirList.push_back(std::move(dir));
}

uint32_t TFATAnalyser::quietBlocks(const TQuietRun& run) {
  // The block that holds the last byte of a file planned for its check is scanned: the check runs there.
  uint32_t count = run.Count;
  if (!FPending.empty()) {
    const int64_t last = FPending.begin()->first - 1;
    if (last < run.Ofs + int64_t(count) * run.Step)
      count = last < run.Ofs ? 0 : static_cast<uint32_t>((last - run.Ofs) / run.Step);
  }
  if (run.Window < 512 || run.Window < FEngine->scanEngineBlockSize) return count;
  if (FEngine->FScanType == TScanType::scanLostVolumes) return 0;
  TFATVolume* intact = intactVolume();
  const uint32_t engineBlock = std::min(run.Window, FEngine->scanEngineBlockSize);
  const uint32_t step = sectorStep();
  uint32_t i = 0;
  for (const uint8_t* b = run.Data; i < count; ++i, b += run.Step) {
    // A boot sector's signature or a table's head: scanned.
    if ((b[510] == 0x55 && b[511] == 0xAA) || IsAnyFatHead(b)) break;
    const int64_t ofs = run.Ofs + static_cast<int64_t>(i) * run.Step;
    if (ofs >= FLastDirEnd) {
      if (intact) {
        const int64_t rel = ofs - intact->getDiskOffset() - intact->FVolDataOfs;
        const int64_t cs = intact->clusterSize();
        if (rel >= 0 && rel / cs + 2 < int64_t(intact->FClusterCount) + 2) {
          if (FChainClusters.count(static_cast<uint32_t>(rel / cs + 2))) continue;
          if (rel % cs == 0) break;
        }
      }
      if (mayStartListing(b, engineBlock)) break;
    }
    // An older volume's table or listing inside the block (see lookInsideBlock).
    bool inside = false;
    for (uint32_t k = 0; engineBlock > step && k < engineBlock && !inside; k += step)
      inside = ofs + k >= FLastDirEnd && ((k > 0 && IsAnyFatHead(b + k)) || mayStartListing(b + k, step));
    if (inside) break;
  }
  return i;
}

bool TFATAnalyser::scanLiveDirectory(TFATVolume* volume, uint32_t cluster, const uint8_t* data, uint32_t size) {
  TFAT* fat = volume->getFat();
  const bool isRoot = cluster == volume->FRootDirCluster;
  uint32_t self = 0, parent = 0;
  if (!isRoot) {
    if (size < 2 * FatEntrySize || !IsDotDotPair(data)) return false;
    GetDotDotClusters(data, self, parent);
    if (self != cluster) return false;
  }
  const int32_t cls = GetFatEntryClass(fat->fatType, fat->getFatEntry(cluster));
  if (cls != TFatEntryClass::Used && cls != TFatEntryClass::Eof) return false;
  // A live folder of the volume's own tree: its entries are listed whatever their times.
  if (ValidateDirCluster(data, size, MaxClusterCount, false) != 0) return false;
  LogFmt(DEBUG, "live dir at cluster %d", cluster);
  TFATDirParser parser(volume, volume->clusterSize(), cluster, 0, DefaultParseDeleted, true, -1, false, 0, FChecksInScan);
  uint32_t c = cluster;
  for (uint32_t steps = 0; c >= 2 && steps <= volume->FClusterCount; ++steps) {
    if (!FChainClusters.insert(c).second) break;
    const uint32_t next = fat->getFatEntry(c);
    if (GetFatEntryClass(fat->fatType, next) != TFatEntryClass::Used) break;
    c = next;
  }
  if (parser.FRecords.empty()) return true;
  auto dir = std::make_unique<TFATDir>(FEngine->scanDiskBlock, isRoot ? 0 : cluster, parser.FParentDirCluster);
  found(dir.get());
  for (TFATDirRecord& rec : parser.FRecords) {
    found(rec.item.get());
    if (FChecksInScan && rec.item->isDeleted() && !rec.item->isContainer()) planChecks(volume, *rec.item);
    dir->FItems.push_back(std::move(rec.item));
  }
  dirList.push_back(std::move(dir));
  return true;
}

void TFATAnalyser::scanEnd() {
  LogFmt(DEBUG, "dirList size: %d, places checked whole as folder listings: %d", dirList.size(),
         FQuietWholeChecks);
  // Files the scan did not pass to their ends are checked when they are judged.
  FPending.clear();
  FPendingStarts.clear();
  FPlanned.clear();
  if (FKeptForChecks.first >= 0 && FEngine->FDisk) FEngine->FDisk->keepForRereads(-1, -1);
  FKeptForChecks = {-1, -1};
  if (FEngine->FScanType == TScanType::scanDeletedFiles || FEngine->FScanType == TScanType::scanLostFiles)
    rebuildVolumes();
  dirList.clear();
}

TFATVolume* TFATAnalyser::intactVolume() const {
  if (FEngine->FAnalyseVolume != FCastOf || !FCastOf) {
    FCastOf = FEngine->FAnalyseVolume;
    FCast = dynamic_cast<TFATVolume*>(FEngine->FAnalyseVolume);
  }
  TFATVolume* v = FCast;
  if (!v || !v->getFat() || !v->hasFlag(TVolumeFlag::flag_mountSuccess) || !v->hasFlag(TVolumeFlag::flag_bsondisk) ||
      v->clusterSize() == 0)
    return nullptr;
  return v;
}

bool TFATAnalyser::noteFoundBootSector(const uint8_t* b, uint32_t size) {
  // What the boot sector's BPB must hold before a mount is tried; most blocks fail at the signature.
  if (size < 512 || b[510] != 0x55 || b[511] != 0xAA) return false;
  const uint32_t bps = LE16(b + 11);
  if (bps == 0 || bps % 512 != 0 || b[13] == 0 || !IsPowerOfTwo(b[13]) || (b[16] != 1 && b[16] != 2) ||
      LE16(b + 14) == 0)
    return false;
  const int64_t ofs = FEngine->scanDiskOfs;
  const int64_t block = FEngine->scanDiskBlock;
  if (FBackupBootBlocks.count(block)) return true;
  if (TFATVolume* intact = intactVolume(); intact && intact->getDiskOffset() == ofs) return false;
  for (int64_t known : FFoundBootOffsets)
    if (known == ofs) return true;
  TFATVolume v(FEngine->FDisk, FEngine->scanParams.get());
  v.setDiskOffset(ofs);
  if (!v.mount(false) || !v.getFat() || v.clusterSize() == 0 || !tableAndRootAgree(&v)) return false;
  LogFmt(INFO, "FAT boot sector at %d: its table and root agree, the volume is read from it", ofs);
  FFoundBootOffsets.push_back(ofs);
  const int64_t diskBlockSize = FEngine->FDisk->GetBlockSize();
  if (v.getFat()->fatType == FAT32 && v.FBootBCopyLoc > v.FBootBlock && diskBlockSize > 0)
    FBackupBootBlocks.insert(block + (v.FBootBCopyLoc - v.FBootBlock) * v.FBytesPerSector / diskBlockSize);
  return true;
}

bool TFATAnalyser::tableAndRootAgree(TFATVolume* v) {
  TFAT* fat = v->getFat();
  uint8_t head[12];
  if (!v->read(fat->fatOfs, sizeof head, head) || !IsFatHead(head, fat->fatType)) return false;
  std::vector<uint8_t> root;
  if (fat->fatType == FAT32) {
    const int32_t cls = GetFatEntryClass(FAT32, fat->getFatEntry(v->FRootDirCluster));
    if (v->FRootDirCluster < 2 || (cls != TFatEntryClass::Used && cls != TFatEntryClass::Eof)) return false;
    root.resize(v->clusterSize());
    if (!v->read(v->clusterOffset(v->FRootDirCluster), static_cast<uint32_t>(root.size()), root.data())) return false;
  } else {
    root.resize(std::min<uint32_t>(std::max<uint32_t>(v->fRootDirSize, 32), 16384));
    if (!v->read(v->FRootDirOfs, static_cast<uint32_t>(root.size()), root.data())) return false;
  }
  // An empty root is a root too. The boot sector names it: its entries are the volume's whatever their times.
  return root[0] == 0 ||
         ValidateDirCluster(root.data(), static_cast<uint32_t>(root.size()), v->FClusterCount + 2, false) == 0;
}

bool TFATAnalyser::livesAtItsPlace(TFATVolume* v) {
  if (!v || v->clusterSize() == 0) return false;
  const int64_t data = v->getDiskOffset() + v->FVolDataOfs;
  int64_t base = 0;
  auto* live = dynamic_cast<TFATVolume*>(FEngine->liveSpace().volumeAt(data, &base));
  return live && base + live->getDiskOffset() + live->FVolDataOfs == data && live->clusterSize() == v->clusterSize();
}

int64_t TFATAnalyser::markRemains(TFATVolume* v, TFATDir* dir) {
  const int64_t bs = FEngine->FDisk ? FEngine->FDisk->GetBlockSize() : 0;
  const int64_t cs = v->clusterSize();
  // A listing read along its live chain, or the root the volume names, is the volume's own.
  if (!dir || dir->FBytes <= 0 || bs <= 0 || cs <= 0) return 0;
  const int64_t rel = dir->FBlock * bs - v->getDiskOffset() - v->FVolDataOfs;
  if (rel < 0 || rel / cs + 2 > int64_t(v->FClusterCount) + 1) return 0;
  if (!v->isClusterFree(static_cast<uint32_t>(rel / cs + 2))) return 0;
  int64_t marked = 0;
  for (auto& item : dir->FItems)
    if (item && !item->isDeleted() && !item->isLost()) {
      item->setFlag(TVolumeItemFlag::LOST, true);
      ++marked;
    }
  if (marked > 0) {
    LogFmt(INFO, "listing at block %d lies in free clusters: its %d entries in use are what an older structure left",
           dir->FBlock, marked);
    FEngine->FEarlierVolume = TFileSystemType::FAT;
  }
  return marked;
}

bool TFATAnalyser::rebuildFromBootSector(int64_t diskOffset, bool analysed) {
  TDisk* disk = FEngine->FDisk;
  auto v = std::make_unique<TFATVolume>(disk, FEngine->scanParams.get());
  v->setDiskOffset(diskOffset);
  v->FParseDeleted = DefaultParseDeleted;
  // Mounted with its own root item first: that root is the folder of the root directory's entries. A disk
  // that stopped answering gives no boot sector any more: the analysed volume's mount read it.
  bool mounted = v->mountFAT(true, false, false);
  if (!mounted && analysed && FEngine->FDiskGone)
    if (TFATVolume* intact = intactVolume()) mounted = v->mountLike(*intact, true);
  if (!mounted || !v->getFat() || !dynamic_cast<TFATVolumeItem*>(v->getRootItem())) {
    LogFmt(WARNING, "FAT volume at %d did not mount again; rebuilding from the directories found", diskOffset);
    return false;
  }
  // The analysed volume has read its table for the scan: the volume mounted again at its place reads the same.
  if (TFATVolume* intact = analysed ? intactVolume() : nullptr) v->shareReadsOf(*intact);
  // The scan lists the root directory itself (deleted entries included); the window must not list it a
  // second time when it looks at the root before the scan's items are linked.
  v->getRootItem()->setFlag(TVolumeItemFlag::NOADDCHILDREN, true);
  if (!FEngine->addVolume(TFileSystemType::FAT, v.get())) return false;
  TFATVolume* volume = v.release();
  volume->setFlag(TVolumeFlag::flag_fsreconstructed, true);
  LogFmt(INFO, "processing volume %s (boot sector intact)", volume->FName);
  found(volume);
  FEngine->fireItemChanged(FEngine->FRootItem);

  TFAT* fat = volume->getFat();
  const int64_t cs = volume->clusterSize();
  const int64_t bs = disk->GetBlockSize();
  const uint32_t clusterEnd = volume->FClusterCount + 2;
  // The volume living at this place now: its table tells which found listings are its own.
  const bool live = analysed || livesAtItsPlace(volume);
  // A directory whose "." names another cluster than the one it lies at belongs to another volume (an
  // image file inside this one, say): it is left to the pairing of the volumes without boot sector.
  std::vector<std::unique_ptr<TFATDir>> foreign;
  {
    std::vector<std::unique_ptr<TFATDir>> own;
    for (auto& dir : dirList) {
      const int64_t rel = dir->FBlock * bs - volume->getDiskOffset() - volume->FVolDataOfs;
      const bool elsewhere =
          dir->FCluster >= 2 && (rel < 0 || rel % cs != 0 || rel / cs + 2 != int64_t(dir->FCluster));
      (elsewhere ? foreign : own).push_back(std::move(dir));
    }
    dirList = std::move(own);
  }
  // Which directory a cluster belongs to, by following the chains of the root (0) and of the directories
  // found: a run without "." entry is one of their later clusters.
  std::unordered_map<uint32_t, uint32_t> owner;
  auto follow = [&](uint32_t first, uint32_t as) {
    uint32_t c = first;
    for (uint32_t steps = 0; c >= 2 && c < clusterEnd && steps < volume->FClusterCount; ++steps) {
      if (!owner.emplace(c, as).second) break;
      const uint32_t next = fat->getFatEntry(c);
      if (GetFatEntryClass(fat->fatType, next) != TFatEntryClass::Used) break;
      c = next;
    }
  };
  if (volume->FRootDirCluster >= 2) follow(volume->FRootDirCluster, 0);
  for (auto& dir : dirList)
    if (dir->FCluster >= 2) follow(dir->FCluster, dir->FCluster);

  // The root directory: a fixed FAT12/16 root lies before the data area and is not scanned.
  const bool fixedRoot = volume->FRootDirCluster == 0;
  auto inFixedRoot = [&](int64_t rel) {
    return fixedRoot && rel >= volume->FRootDirOfs && rel < volume->FRootDirOfs + int64_t(volume->fRootDirSize);
  };
  // The chains read during the scan are the analysed volume's; another volume's root was seen when a
  // run without "." was found at its first cluster.
  bool rootSeen = analysed && !fixedRoot && FChainClusters.count(volume->FRootDirCluster);
  const int64_t rootAt = fixedRoot ? volume->FRootDirOfs : volume->clusterOffset(volume->FRootDirCluster);
  for (auto& dir : dirList) {
    const int64_t rel = dir->FBlock * bs - volume->getDiskOffset();
    if (inFixedRoot(rel) || (!analysed && !fixedRoot && dir->FCluster == 0 && rel == rootAt)) rootSeen = true;
  }
  if (!rootSeen) {
    TFATDirParser parser(volume, volume->clusterSize(), volume->FRootDirCluster, volume->FRootDirOfs,
                         DefaultParseDeleted, true, fixedRoot ? int64_t(volume->fRootDirSize) : -1, false);
    const int64_t at = volume->getDiskOffset() +
                       (fixedRoot ? volume->FRootDirOfs : volume->clusterOffset(volume->FRootDirCluster));
    auto dir = std::make_unique<TFATDir>(at / bs, 0, 0);
    for (TFATDirRecord& rec : parser.FRecords) {
      found(rec.item.get());
      dir->FItems.push_back(std::move(rec.item));
    }
    dirList.push_back(std::move(dir));
  }

  std::map<uint32_t, TFATVolumeItem*> folderMap;
  auto* root = dynamic_cast<TFATVolumeItem*>(volume->getRootItem());
  if (root) folderMap[0] = root;
  if (root && volume->FRootDirCluster >= 2) folderMap[volume->FRootDirCluster] = root;
  TLinkList items;
  for (auto& dir : dirList) {
    uint32_t dirCluster = dir->FCluster;
    if (dirCluster == 0) {
      const int64_t rel = dir->FBlock * bs - volume->getDiskOffset();
      if (inFixedRoot(rel)) {
        dirCluster = 0;
      } else {
        const int64_t c = rel >= volume->FVolDataOfs ? (rel - volume->FVolDataOfs) / cs + 2 : -1;
        auto it = c >= 2 && c < clusterEnd ? owner.find(static_cast<uint32_t>(c)) : owner.end();
        if (it == owner.end()) {
          // Of no directory of this volume (the root of an image inside it, say): its clusters are
          // another volume's.
          foreign.push_back(std::move(dir));
          continue;
        }
        dirCluster = it->second;
      }
    }
    // A listing found in free space lies where no deleted file's data can.
    volume->noteFoundListing(dir->FBlock * bs - volume->getDiskOffset(), dir->FBytes);
    // An older folder whose "." names the cluster it lies at in this volume's layout: what the older volume
    // left lies where this layout puts it.
    if (live && markRemains(volume, dir.get()) > 0 && analysed && dir->FCluster >= 2) {
      if (!FRemainsAtLiveLayout)
        LogFmt(INFO, "folder at block %d names cluster %d where the live layout places it: its remains lie by that layout",
               dir->FBlock, dir->FCluster);
      FRemainsAtLiveLayout = true;
    }
    for (auto& item : dir->FItems) {
      item->setVolume(volume);
      item->FDirCluster = dirCluster;
      item->fixHighCluster();
      // A folder whose first cluster is one of the directory's that holds its entry lies inside it.
      if (item->isContainer() && item->FDataCluster >= 2) {
        const auto o = owner.find(item->FDataCluster);
        item->FInsideParent = o != owner.end() && o->second == dirCluster;
      }
      if (item->isContainer() && item->FDataCluster >= 2 && !folderMap.count(item->FDataCluster))
        folderMap[item->FDataCluster] = item.get();
      items.emplace_back(std::move(item), dirCluster);
    }
    dir->FItems.clear();
  }
  dirList = std::move(foreign);
  if (analysed) {
    // Pieces of listings that no other volume takes come back to this one at the end: their folders
    // join the same map, so that a folder found in such a piece holds what its own listing holds.
    FIntactRebuilt = volume;
    FIntactItems = std::move(items);
    FIntactFolders = std::move(folderMap);
    return true;
  }
  linkWithFolders(volume, items, folderMap);
  return true;
}

void TFATAnalyser::linkWithFolders(TFATVolume* volume, TLinkList& items, std::map<uint32_t, TFATVolumeItem*>& folderMap) {
  // A folder whose directory the scan read holds the scan's items only: listing it again from the disk
  // (the window expands folders as they appear) would show each of its entries twice. A folder whose
  // directory was not read still lists itself.
  std::set<uint32_t> listed;
  for (const auto& [item, dirCluster] : items) listed.insert(dirCluster);
  for (auto& [item, dirCluster] : items)
    if (item->isContainer() && item->FDataCluster >= 2 && listed.count(item->FDataCluster))
      item->setFlag(TVolumeItemFlag::NOADDCHILDREN, true);
  dumpFolderMap(folderMap);
  linkItems(volume, items, folderMap);
  FEngine->fireItemChanged(FEngine->FRootItem);
}

void TFATAnalyser::rebuildVolumes() {
  FLinked.clear();
  FIntactItems.clear();
  FIntactFolders.clear();
  FUnplaced.clear();
  FRemainsAtLiveLayout = false;
  linkFoundDirectories();
  linkIntact();
  judgeLinked();
}

void TFATAnalyser::linkFoundDirectories() {
  LogFmt(DEBUG, "comparing %d items...", dirList.size());
  TDisk* disk = FEngine->FDisk;
  if (!disk || !FEngine->FRootItem) return;
  // With the boot sector intact the geometry is known: the tree hangs under the volume's own root.
  if (TFATVolume* analysed = intactVolume()) rebuildFromBootSector(analysed->getDiskOffset(), true);
  // Boot sectors found elsewhere on the disk give their volumes as the analysed one's does, whether or
  // not two of their folders would pair.
  for (int64_t ofs : FFoundBootOffsets) rebuildFromBootSector(ofs, false);
  if (dirList.empty()) return;
  const int64_t bs = disk->GetBlockSize();
  const int64_t diskBlocks =
      FEngine->FAnalyseVolume && FEngine->FAnalyseVolume->getDisk() ? FEngine->FAnalyseVolume->getDisk()->GetBlockCount()
                                                                     : disk->GetBlockCount();
  std::vector<bool> processed(dirList.size(), false);
  std::vector<size_t> orphaned;
  std::map<int64_t, TFATVolume*> byFirstBlock;
  std::vector<TFATVolume*> volumes;
  std::map<TFATVolume*, std::vector<size_t>> dirsOf;
  // The volume whose clusters start at this block, with clusters of this many blocks; made at first need.
  auto volumeAt = [&](int64_t first, int64_t bpc) -> TFATVolume* {
    TFATVolume*& volume = byFirstBlock[first];
    if (volume) return volume;
    LogFmt(DEBUG, "new FAT volume - dirfirstDataBlk=%d", first);
    auto* v = new TFATVolume(disk, FEngine->scanParams.get());
    if (!FEngine->addVolume(TFileSystemType::FAT, v)) {
      delete v;
      byFirstBlock.erase(first);
      return nullptr;
    }
    v->setFlag(TVolumeFlag::flag_fsreconstructed, true);
    v->FVolDataOfs = first * bs;
    v->setAllocBlockSize(static_cast<uint32_t>(bpc * bs));
    v->FParseDeleted = DefaultParseDeleted;
    v->mountFAT(false, true, true);
    found(v);
    FEngine->fireItemChanged(FEngine->FRootItem);
    volume = v;
    volumes.push_back(v);
    return v;
  };

  for (size_t i = 0; i < dirList.size(); ++i) {
    if (processed[i]) continue;
    TFATDir* di = dirList[i].get();
    if (di->FCluster == 0) {
      orphaned.push_back(i);
      processed[i] = true;
      continue;
    }
    for (size_t j = i + 1; j < dirList.size(); ++j) {
      TFATDir* dj = dirList[j].get();
      if (processed[j] || dj->FCluster == 0 || dj->FCluster == di->FCluster) continue;
      int64_t bpc = 0, first = 0;
      if (!PairDirectories(di->FBlock, di->FCluster, dj->FBlock, dj->FCluster, diskBlocks, bpc, first)) continue;
      TFATVolume* volume = volumeAt(first, bpc);
      if (!volume) continue;
      std::vector<size_t>& list = dirsOf[volume];
      if (!processed[i]) list.push_back(i);
      list.push_back(j);
      processed[i] = processed[j] = true;
    }
  }

  // Folders whose "." places them in another layout than the live volume's: an earlier file system's.
  if (intactVolume() && std::find(processed.begin(), processed.end(), false) != processed.end())
    FEngine->FEarlierVolume = TFileSystemType::FAT;
  if (intactVolume() && !volumes.empty()) FEngine->FEarlierVolume = TFileSystemType::FAT;
  // A folder that no other one pairs with: the older volume's layout from what else the disk shows of it.
  for (size_t i = 0; i < dirList.size(); ++i) {
    if (processed[i]) continue;
    int64_t bpc = 0, first = 0;
    if (!placeLoneFolder(i, orphaned, diskBlocks, bpc, first)) continue;
    TFATVolume* volume = volumeAt(first, bpc);
    if (!volume) continue;
    // Every other lone folder this layout puts at its own cluster is the same volume's.
    for (size_t j = i; j < dirList.size(); ++j)
      if (!processed[j] && dirList[j]->FBlock == first + (int64_t(dirList[j]->FCluster) - 2) * bpc) {
        dirsOf[volume].push_back(j);
        processed[j] = true;
      }
  }

  LogFmt(DEBUG, "orphanedDirList: %d", orphaned.size());
  // Runs that no rebuilt volume takes stay with the volume of the boot sector, under "OrphanedFolders".
  for (size_t index : orphaned) {
    TFATVolume* best = nullptr;
    int64_t bestDistance = 0;
    for (TFATVolume* v : volumes) {
      const int64_t d = dirList[index]->FBlock * bs - (v->FVolDataOfs - kRootDirWindow);
      if (d >= 0 && (!best || d < bestDistance)) {
        best = v;
        bestDistance = d;
      }
    }
    if (best)
      dirsOf[best].push_back(index);
    else if (FIntactRebuilt)
      FUnplaced.push_back(std::move(dirList[index]));
    else
      LogFmt(DEBUG, "could not assign orphaned item index: %d", index);
  }

  // Folders whose "." places them in no layout the disk proves: what they list is told, not read where the
  // live volume would put it.
  for (size_t i = 0; i < dirList.size(); ++i)
    if (!processed[i] && dirList[i] && FIntactRebuilt) {
      LogFmt(INFO, "folder at block %d (cluster %d): no layout places it; its files are not located",
             dirList[i]->FBlock, dirList[i]->FCluster);
      dirList[i]->FLayoutUnknown = true;
      FUnplaced.push_back(std::move(dirList[i]));
    }

  for (TFATVolume* v : volumes) {
    LogFmt(INFO, "processing volume %s", v->FName);
    const std::pair<TFatType, int64_t>* fat = nullptr;
    for (const auto& start : fatStartList)
      if (start.second < v->FVolDataOfs && (!fat || start.second > fat->second)) fat = &start;
    if (fat) {
      v->setFat(std::make_unique<TFAT>(v, fat->first, fat->second, 0, 1));
      v->getFat()->dump();
      LogFmt(INFO, "FAT at %d (type=%s) assigned to volume %s", fat->second, FatTypeName(fat->first), v->FName);
    } else {
      LogFmt(ERROR, "could not assign FAT to volume %s", v->FName);
    }
    TLinkList items;
    std::map<uint32_t, TFATVolumeItem*> folderMap;
    const bool live = livesAtItsPlace(v);
    for (size_t index : dirsOf[v]) {
      TFATDir* dir = dirList[index].get();
      v->noteFoundListing(dir->FBlock * bs - v->getDiskOffset(), dir->FBytes);
      if (live) markRemains(v, dir);
      for (auto& item : dir->FItems) {
        // The high word of a deleted FAT32 folder is rebuilt on this volume before it is indexed.
        item->setVolume(v);
        item->fixHighCluster();
        if (item->isContainer() && !folderMap.count(item->FDataCluster)) folderMap[item->FDataCluster] = item.get();
        items.emplace_back(std::move(item), dir->FCluster);
      }
      dir->FItems.clear();
    }
    dumpFolderMap(folderMap);
    linkItems(v, items, folderMap);
    FEngine->fireItemChanged(FEngine->FRootItem);
  }
  dirList.clear();
}

bool TFATAnalyser::placeLoneFolder(size_t index, const std::vector<size_t>& pieces, int64_t diskBlocks,
                                   int64_t& blocksPerCluster, int64_t& firstDataBlock) {
  TFATDir* dir = dirList[index].get();
  TDisk* disk = FEngine->FDisk;
  const int64_t bs = disk ? disk->GetBlockSize() : 0;
  if (!dir || dir->FCluster < 2 || bs < 512) return false;
  // The older volume is taken to have had the place the analysed one has: formatted again where it was.
  int64_t volumeOfs = 0, volumeBytes = disk->GetSize();
  if (TFATVolume* intact = intactVolume()) {
    volumeOfs = intact->getDiskOffset();
    volumeBytes = int64_t(intact->fBlockCount) * intact->FBytesPerSector;
  } else if (TVolume* analysed = FEngine->FAnalyseVolume) {
    volumeOfs = analysed->getDiskOffset();
    volumeBytes = disk->GetSize() - volumeOfs;
  }
  struct TCandidate {
    int64_t BlocksPerCluster;
    int64_t FirstDataBlock;
    bool Marked;
    bool Formatter;
  };
  std::vector<TCandidate> candidates;
  // FAT clusters hold up to 64 KiB.
  for (int64_t bpc = 1; bpc * bs <= 65536; bpc *= 2) {
    const int64_t first = dir->FBlock - (int64_t(dir->FCluster) - 2) * bpc;
    if (first < 0) break;
    if (first >= diskBlocks) continue;
    const int64_t dataOfs = first * bs;
    const int64_t cs = bpc * bs;
    // Its files as this layout places them: sharing a cluster, or holding the folder's own, they are not its.
    std::vector<TPackedFile> files;
    for (const auto& item : dir->FItems)
      if (item && !item->isContainer() && !item->isDeleted()) files.push_back({item->FDataCluster, item->getSize()});
    const TPacking packing = PackingOf(std::move(files), cs, dir->FCluster);
    if (packing == TPacking::Overlaps) continue;
    // Files written one after another lie cluster after cluster in this size only.
    bool marked = packing == TPacking::Packed;
    // The root of FAT32 lies in the clusters, from cluster 2 on as formatters make it: its listing there
    // names the folder whose ".." names the root.
    if (dir->FParentCluster == 0)
      for (size_t p : pieces) {
        const TFATDir* piece = dirList[p].get();
        if (!piece || piece->FBlock != first) continue;
        for (const auto& item : piece->FItems)
          if (item && item->isContainer() && !item->isDeleted() && item->FDataCluster == dir->FCluster) marked = true;
      }
    // A file of a kind whose check fits where this layout puts it (a wrong layout puts no such file there).
    int checked = 0;
    for (const auto& item : dir->FItems) {
      if (marked || checked >= 4 || FEngine->cancelOperation) break;
      if (!item || item->isContainer() || item->isDeleted() || item->FDataCluster < 2 || item->getSize() <= 0) continue;
      const int64_t at = dataOfs + (int64_t(item->FDataCluster) - 2) * cs;
      const int64_t size = item->getSize();
      if (at + size > disk->GetSize()) continue;
      const auto read = [disk, at, size](int64_t ofs, void* b, int32_t n) -> int32_t {
        if (ofs < 0 || n <= 0 || ofs >= size) return 0;
        const auto count = static_cast<uint32_t>(std::min<int64_t>(n, size - ofs));
        return disk->read(at + ofs, count, b) ? static_cast<int32_t>(count) : -1;
      };
      const TContentFit fit = CheckContentKind(item->getName(), size, read);
      if (fit != TContentFit::Unknown) ++checked;
      marked = fit == TContentFit::Fits;
    }
    const bool formatter = dataOfs > volumeOfs && FormatterMakes(volumeBytes, dataOfs - volumeOfs, uint32_t(cs), uint32_t(bs));
    candidates.push_back({bpc, first, marked, formatter});
  }
  const auto pick = [&](bool TCandidate::*mark) {
    const TCandidate* chosen = nullptr;
    for (const TCandidate& c : candidates)
      if (c.*mark) {
        if (chosen) return false;
        chosen = &c;
      }
    if (!chosen) return false;
    blocksPerCluster = chosen->BlocksPerCluster;
    firstDataBlock = chosen->FirstDataBlock;
    return true;
  };
  const bool anyMarked = std::any_of(candidates.begin(), candidates.end(), [](const TCandidate& c) { return c.Marked; });
  // Two marks for one folder that put it in two layouts prove neither; a formatter's layout counts only where
  // nothing else marks one.
  const bool placed = anyMarked ? pick(&TCandidate::Marked) : pick(&TCandidate::Formatter);
  if (placed)
    LogFmt(INFO, "folder at block %d (cluster %d) lies in an older volume with %d blocks a cluster from block %d (%s)",
           dir->FBlock, dir->FCluster, blocksPerCluster, firstDataBlock,
           anyMarked ? "its root or a file it lists marks the layout" : "the one layout a formatter makes");
  return placed;
}

void TFATAnalyser::linkIntact() {
  if (!FIntactRebuilt || !FEngine->FDisk) return;
  TFATVolume* v = FIntactRebuilt;
  const int64_t bs = FEngine->FDisk->GetBlockSize();
  const int64_t cs = v->clusterSize();
  TLinkList items = std::move(FIntactItems);
  std::vector<bool> remains(FUnplaced.size(), false);
  for (size_t i = 0; i < FUnplaced.size(); ++i) {
    TFATDir* dir = FUnplaced[i].get();
    remains[i] = markRemains(v, dir) > 0;
    if (!remains[i] || dir->FLayoutUnknown) continue;
    for (auto& item : dir->FItems) item->setVolume(v);
  }
  // Listings an older volume left, none of whose folders names its own cluster where this volume's layout
  // puts it: a file of a kind whose check fits where this layout puts it shows the older volume had it too.
  if (!FRemainsAtLiveLayout) FRemainsAtLiveLayout = remainsFitLiveLayout(remains);
  for (size_t i = 0; i < FUnplaced.size(); ++i) {
    auto& dir = FUnplaced[i];
    // Nothing places the older volume's clusters: its files are listed, not read from this layout's places.
    const bool unlocated = dir->FLayoutUnknown || (remains[i] && !FRemainsAtLiveLayout);
    if (unlocated && !dir->FLayoutUnknown)
      LogFmt(INFO, "listing at block %d: nothing places the older volume it is part of; its files are not located",
             dir->FBlock);
    const int64_t rel = dir->FBlock * bs - v->getDiskOffset() - v->FVolDataOfs;
    const uint32_t at = rel >= 0 ? static_cast<uint32_t>(std::min<int64_t>(rel / cs + 2, UINT32_MAX)) : 0;
    for (auto& item : dir->FItems) {
      item->setVolume(v);
      if (unlocated) {
        if (!item->isContainer()) item->setFlag(TVolumeItemFlag::DATA_UNLOCATED, true);
      } else {
        item->fixHighCluster();
      }
      if (item->isContainer()) {
        // A folder whose listing the scan found on this volume takes the files found there. Of the
        // others nothing tells whether their clusters are this volume's (a listing piece of another
        // volume inside it, say): they do not read them. One of no known layout names no cluster of it.
        if (!unlocated && item->FDataCluster >= 2 && !FIntactFolders.count(item->FDataCluster))
          FIntactFolders[item->FDataCluster] = item.get();
        item->setFlag(TVolumeItemFlag::NOADDCHILDREN, true);
      }
      items.emplace_back(std::move(item), at);
    }
    dir->FItems.clear();
  }
  FUnplaced.clear();
  linkWithFolders(v, items, FIntactFolders);
  FIntactFolders.clear();
}

bool TFATAnalyser::remainsFitLiveLayout(const std::vector<bool>& remains) {
  // A few files are enough: each check reads its file.
  constexpr int kMostChecked = 8;
  int checked = 0;
  for (size_t i = 0; i < FUnplaced.size() && checked < kMostChecked; ++i) {
    if (!remains[i] || FUnplaced[i]->FLayoutUnknown) continue;
    for (auto& item : FUnplaced[i]->FItems) {
      if (checked >= kMostChecked || FEngine->cancelOperation) break;
      if (item->isContainer() || item->isDeleted() || item->FDataCluster < 2 || item->getSize() <= 0) continue;
      TFATVolumeItem* file = item.get();
      const auto read = [file](int64_t ofs, void* b, int32_t n) { return file->readData(ofs, b, n); };
      const TContentFit fit = CheckContentKind(file->getName(), file->getSize(), read);
      if (fit == TContentFit::Unknown) continue;
      ++checked;
      if (fit == TContentFit::Fits) {
        LogFmt(INFO, "%s, found in what an older volume left, fits its kind where the live layout puts it", file->getName());
        return true;
      }
    }
  }
  return false;
}

void TFATAnalyser::linkItems(TFATVolume* volume, TLinkList& items, std::map<uint32_t, TFATVolumeItem*>& folderMap) {
  if (items.empty()) return;
  LogFmt(INFO, "linking %d items...", items.size());
  FEngine->fireProgressEvent(-1.0);
  TVolumeItem* root = volume->getRootItem();
  if (!root) return;
  int64_t linked = 0, orphans = 0;
  auto judged = std::find_if(FLinked.begin(), FLinked.end(), [volume](const auto& v) { return v.first == volume; });
  if (judged == FLinked.end()) judged = FLinked.insert(FLinked.end(), {volume, {}});
  for (auto& [owned, dirCluster] : items) {
    TFATVolumeItem* item = owned.get();
    item->setVolume(volume);
    item->fixHighCluster();
    TVolumeItem* parent;
    auto it = folderMap.find(dirCluster);
    if (it != folderMap.end()) {
      // A folder listed inside itself or inside its own subtree would make a cycle.
      parent = it->second->isInParentChain(item) ? root : it->second;
      ++linked;
    } else {
      auto* folder = new TFATVolumeItem(Sprintf("Cluster %d", dirCluster), volume, true);
      TVolumeItem* orphanRoot = root->findOrCreateFolder(FEngine->getText("OrphanedFolders"));
      orphanRoot->addChild(folder);
      folderMap[dirCluster] = folder;
      parent = folder;
      ++orphans;
    }
    if (parent->addChild(item)) {
      owned.release();
      judged->second.push_back(item);
    }
  }
  LogFmt(INFO, "nonOrphanedItemCount: %d", linked);
  LogFmt(INFO, "orphanedItemCount:    %d", orphans);
  Log(INFO, "done!");
}

void TFATAnalyser::judgeLinked() {
  // Every volume's items are linked before any is judged: a deleted file found in one place claims
  // clusters that a file found in another is read from.
  for (auto& [volume, linked] : FLinked) {
    if (FEngine->cancelOperation) break;
    // Files whose place is not known claim nothing and are not read.
    std::vector<TFATVolumeItem*> items;
    for (TFATVolumeItem* item : linked)
      if (!item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) items.push_back(item);
    volume->noteFoundDeleted(items);
    std::vector<TFATVolumeItem*> files;
    for (TFATVolumeItem* item : items)
      if (!item->isContainer()) files.push_back(item);
    markPossiblyDamaged(volume, files);
    // A volume that no longer lives at its place: what lives there now may hold its files' clusters.
    if (!livesAtItsPlace(volume) && FEngine->liveSpace().coversAnyOf(volume))
      FEngine->liveSpace().tellFilesBelow(volume->getRootItem(), [this] { return bool(FEngine->cancelOperation); });
  }
  if (!FLinked.empty()) FEngine->fireItemChanged(FEngine->FRootItem);
  FLinked.clear();
}

void TFATAnalyser::markPossiblyDamaged(TFATVolume* volume, const std::vector<TFATVolumeItem*>& files) {
  if (volume->clusterSize() == 0) return;
  // The judging reads a few bytes of each of many files all over the disk.
  const TFATVolume::TBesideCache beside(*volume);
  std::vector<TFATVolumeItem*> damaged;
  std::vector<TJpegToJoin> pieced;
  std::vector<TFATVolumeItem*> piecedItems;
  std::vector<std::pair<int64_t, int64_t>> taken;
  for (TFATVolumeItem* item : files) {
    if (FEngine->cancelOperation) return;
    if (item->FDataCluster < 2 || item->getSize() <= 0) continue;
    // A file whose chain the FAT still holds reads along it. A file read from the free clusters after its
    // first is judged by what that walk meets; one read as one free run goes on to the check of its kind.
    if (item->judgeRead() != TFATVolumeItem::TReadJudgement::OneFreeRun) continue;
    // A run that would reach past the volume's last cluster cannot be the file: it wrapped around.
    const int64_t clusters = (item->getSize() + volume->clusterSize() - 1) / volume->clusterSize();
    const bool pastEnd =
        volume->FClusterCount > 0 && int64_t(item->FDataCluster) + clusters > int64_t(volume->FClusterCount) + 2;
    const TContentReader read = [item](int64_t ofs, void* b, int32_t n) { return item->readData(ofs, b, n); };
    const TCheckPlace placed(read, static_cast<const TDisk*>(volume->getDisk()),
                             pastEnd ? -1 : item->oneRunPlace(item->getSize()));
    // The judgement a read that steps over live clusters gets for the same bytes.
    TContentFit fit = TContentFit::DoesNotFit;
    const TKindVerdict verdict =
        pastEnd ? TKindVerdict::Refuted : JudgeByKind(item->getName(), item->getSize(), read, &fit);
    if (fit == TContentFit::Fits) taken.emplace_back(int64_t(item->FDataCluster) - 2, int64_t(item->FDataCluster) - 3 + clusters);
    if (verdict != TKindVerdict::Refuted) continue;
    damaged.push_back(item);
    uint8_t head[3] = {};
    if (!pastEnd && item->readData(0, head, 3) == 3 && ContentKindOf(item->getName(), head, 3) == TContentKind::Jpeg) {
      pieced.push_back({item->getName(), int64_t(item->FDataCluster) - 2, item->getSize()});
      piecedItems.push_back(item);
    }
  }
  joinPieces(volume, pieced, piecedItems, taken);
  int64_t marked = 0;
  for (TFATVolumeItem* item : damaged) {
    if (!item->FJoinedRuns.empty()) continue;
    item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::KindMismatch);
    LogFmt(INFO, "%s read as one run from cluster %d does not fit its kind: possibly damaged", item->getName(),
           item->FDataCluster);
    ++marked;
  }
  if (marked > 0) LogFmt(INFO, "possibly damaged files on volume %s: %d", volume->FName, marked);
}

void TFATAnalyser::joinPieces(TFATVolume* volume, std::vector<TJpegToJoin>& pieced,
                              const std::vector<TFATVolumeItem*>& items,
                              const std::vector<std::pair<int64_t, int64_t>>& taken) {
  if (pieced.empty() || !volume->getDisk()) return;
  const int64_t cs = volume->clusterSize();
  // A rebuilt volume may not know its cluster count: the disk's end bounds the search then.
  int64_t clusterCount = (volume->getDisk()->GetSize() - volume->getDiskOffset() - volume->FVolDataOfs) / cs;
  if (volume->FClusterCount > 0) clusterCount = std::min<int64_t>(clusterCount, volume->FClusterCount);
  const auto read = [volume](int64_t ofs, void* b, int32_t n) {
    return volume->read(volume->FVolDataOfs + ofs, static_cast<uint32_t>(n), b);
  };
  const int joined = JoinJpegPieces(pieced, cs, clusterCount, taken, read, [this] { return bool(FEngine->cancelOperation); });
  for (size_t i = 0; i < pieced.size(); ++i) {
    const TJpegToJoin& p = pieced[i];
    if (p.SecondCluster < 0) continue;
    const int64_t clusters = (p.Size + cs - 1) / cs;
    TFATVolumeItem* item = items[i];
    item->FJoinedRuns = {{uint32_t(p.FirstCluster + 2), uint32_t(p.FirstRunClusters)},
                         {uint32_t(p.SecondCluster + 2), uint32_t(clusters - p.FirstRunClusters)}};
    LogFmt(INFO, "%s joined from two pieces: %d clusters from cluster %d, %d clusters from cluster %d", p.Name,
           p.FirstRunClusters, p.FirstCluster + 2, clusters - p.FirstRunClusters, p.SecondCluster + 2);
  }
  if (joined > 0) LogFmt(INFO, "photos joined from two pieces on volume %s: %d", volume->FName, joined);
}

void TFATAnalyser::dumpFolderMap(const std::map<uint32_t, TFATVolumeItem*>& folderMap) {
  if (!Logger || !Logger->WouldLog(DEBUG)) return;
  Log(DEBUG, "---------dumpFolderMap begin---------");
  for (const auto& [cluster, item] : folderMap) {
    LogFmt(DEBUG, "folderMap %d: %s", cluster, item->getName());
    LogFmt(DEBUG, "parentList %s, cluster: %d", item->getName(), item->FParentCluster);
  }
  Log(DEBUG, "---------dumpFolderMap end---------");
}
