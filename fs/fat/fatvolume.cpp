#include "fs/fat/fatvolume.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <set>

#include "core/byteorder.h"
#include "core/printf.h"
#include "engine/kindsignature.h"
#include "engine/recoveryoptions.h"
#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatitem.h"
#include "storage/cacheddisk.h"

using enum TLogLevel;

namespace {

// Bounds of the structure check: table sectors compared, folders walked, FAT entries followed, files
// whose first bytes are read.
constexpr int64_t kTableSamples = 256;
constexpr size_t kFoldersChecked = 4096;
constexpr uint64_t kChainStepBudget = 262144;
constexpr uint32_t kHeadsChecked = 4096;

// Folders walked for the clusters deleted files claim.
constexpr size_t kClaimFoldersWalked = size_t(1) << 20;

// The extension of a name, ASCII only (others say no kind).
std::string AsciiExtension(const std::u16string& name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string::npos) return {};
  std::string ext;
  for (size_t i = dot + 1; i < name.size(); ++i) ext += name[i] < 0x80 ? static_cast<char>(name[i]) : '?';
  return ext;
}

// The extension of an 8.3 entry, blanks cut.
std::string ShortExtension(const uint8_t* e) {
  std::string ext(reinterpret_cast<const char*>(e + 8), 3);
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext;
}

bool AllZero(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

bool IsValidSecPerClus(int64_t n) {
  return n == 1 || n == 2 || n == 4 || n == 8 || n == 16 || n == 32 || n == 64 || n == 128;
}
}  // namespace

TFATVolume::TFATVolume(TDisk* disk, TScanParams* scanParams, const char* className)
    : TVolume(disk, scanParams, className) {}

TFATVolume::~TFATVolume() {
  // A root item that no tree took (a probing mount) is still ours.
  if (FRoot && !FRoot->getParent()) {
    TVolumeItem* root = FRoot;
    FRoot = nullptr;
    delete root;
  }
}

void TFATVolume::setFat(std::unique_ptr<TFAT> fat) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  // The map and the claims were read from the table replaced.
  FClusterMap.reset();
  FChainCheck.reset();
  FClaims = TClaims();
  FFat = std::move(fat);
}

bool TFATVolume::mount(bool addRootItem) {
  TVolume::mount(addRootItem);
  return mountFAT(addRootItem, false, false);
}

bool TFATVolume::mountFAT(bool addRootItem, bool forced, bool rebuilt) {
  return mountFAT(addRootItem, forced, rebuilt, nullptr);
}

bool TFATVolume::mountLike(const TFATVolume& mounted, bool addRootItem) {
  if (!mounted.FBootSectorRead || mounted.getDiskOffset() != getDiskOffset()) return false;
  return mountFAT(addRootItem, false, false, mounted.FBootSector.data());
}

bool TFATVolume::NamesItsCopy(const uint8_t* bs) {
  return LE16(bs + 22) == 0 && LE32(bs + 36) != 0 && LE16(bs + 50) == kBootSectorCopy && LE16(bs + 14) > kBootSectorCopy;
}

bool TFATVolume::ReadBootSectorCopy(uint8_t* bs) {
  // The copy's sector size is its own BPB's: both usual ones are tried.
  for (const uint32_t sector : {512u, 4096u}) {
    uint8_t copy[512];
    if (!read(int64_t(kBootSectorCopy) * sector, sizeof copy, copy)) continue;
    if (copy[510] != 0x55 || copy[511] != 0xAA || LE16(copy + 11) != sector || !NamesItsCopy(copy) ||
        !IsValidSecPerClus(copy[13]) || (copy[16] != 1 && copy[16] != 2))
      continue;
    std::memcpy(bs, copy, sizeof copy);
    return true;
  }
  return false;
}

bool TFATVolume::mountFAT(bool addRootItem, bool forced, bool rebuilt, const uint8_t* bootSector) {
  bool ok = false;
  auto finish = [&](bool success) {
    setFlag(TVolumeFlag::flag_bsondisk, !rebuilt);
    setFlag(TVolumeFlag::flag_mountSuccess, success);
    return success;
  };
  if (!FDisk) return finish(false);
  const int64_t diskBlockSize = FDisk->GetBlockSize();
  uint8_t bs[512] = {};
  if (!rebuilt) {
    if (bootSector) {
      std::memcpy(bs, bootSector, sizeof bs);
    } else if (!read(0, 512, bs)) {
      Log(ERROR, "error reading bootblock");
      return finish(false);
    }
    LogFmt(DEBUG, "FATVolume::mount sig: %02X, %02X, media: %02X", bs[510], bs[511], bs[21]);
    bool valid = bs[510] == 0x55 && bs[511] == 0xAA && (bs[21] == 0xF0 || bs[21] >= 0xF8);
    // A FAT32 volume whose first sector is destroyed keeps a copy of it in sector 6.
    if (!valid && !bootSector && !forced && ReadBootSectorCopy(bs)) {
      Log(INFO, "the boot sector is damaged: the volume is read from its copy in sector 6");
      valid = true;
    }
    std::memcpy(FBootSector.data(), bs, sizeof bs);
    FBootSectorRead = true;
    if (!valid) {
      Log(DEBUG, "$55AA bootblock signature is missing");
      if (!forced) return finish(false);
    }
    LogFmt(INFO, "BPB_BytesPSec: %d, BPB_SecPerClus: %d", LE16(bs + 11), bs[13]);
    LogFmt(INFO, "BPB_RootEntCnt: %d, BPB_FATsz16: %d, BPB_FATsz32: %d", LE16(bs + 17), LE16(bs + 22), LE32(bs + 36));
    LogFmt(INFO, "BPB_TotSec16: %d, BPB_TotSec32: %d, BPB_NumFATs: %d, BPB_RootClus: %d", LE16(bs + 19),
           LE32(bs + 32), bs[16], LE32(bs + 44));
  }
  // Step 2-4: sector and cluster geometry.
  int64_t bytesPerSector = rebuilt ? diskBlockSize : LE16(bs + 11);
  if (bytesPerSector <= 0 || bytesPerSector % 512 != 0) {
    if (!forced) {
      LogFmt(ERROR, "bootb blockSize=%d => exiting", bytesPerSector);
      return finish(false);
    }
    bytesPerSector = 512;
  }
  int64_t secPerClus = rebuilt ? (diskBlockSize ? FAllocBlockSize / diskBlockSize : 0) : bs[13];
  if (!IsValidSecPerClus(secPerClus)) {
    if (!forced) {
      LogFmt(ERROR, "secPerClus=%d => exiting", secPerClus);
      return finish(false);
    }
    secPerClus = 8;
  }
  const int64_t clusterSize = bytesPerSector * secPerClus;
  setAllocBlockSize(static_cast<uint32_t>(clusterSize));
  FBytesPerSector = static_cast<uint32_t>(bytesPerSector);

  // Step 5: sectors of the volume; all products below are 64-bit, volumes pass 4 GiB.
  int64_t blockCount;
  if (rebuilt)
    blockCount = FDisk->GetBlockCount();
  else
    blockCount = LE16(bs + 19) ? LE16(bs + 19) : LE32(bs + 32);
  if (blockCount == 0) {
    if (!forced) {
      Log(ERROR, "fBlockCount=0 => exiting");
      return finish(false);
    }
    blockCount = FDisk->GetBlockCount();
  }
  blockCount = std::min<int64_t>(blockCount, UINT32_MAX);
  fBlockCount = static_cast<uint32_t>(blockCount);
  const int64_t volumeBytes = blockCount * bytesPerSector;

  // Step 6: fixed root directory.
  int64_t rootEntries = rebuilt ? ((FFat && FFat->fatType != FAT32) ? 64 : 0) : LE16(bs + 17);
  int64_t rootDirSize = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
  if (rootDirSize >= volumeBytes) {
    if (!forced) {
      LogFmt(ERROR, "fRootDirSize=%d => exiting", rootDirSize);
      return finish(false);
    }
    rootDirSize = 0;
  }
  fRootDirSize = static_cast<uint32_t>(rootDirSize);

  // Steps 7-8: tables.
  int64_t fatSize = 0, reserved = 0, fatCount = 1;
  if (!rebuilt) {
    fatSize = int64_t(LE16(bs + 22) ? LE16(bs + 22) : LE32(bs + 36)) * bytesPerSector;
    reserved = int64_t(LE16(bs + 14)) * bytesPerSector;
    fatCount = bs[16];
  }
  if (volumeBytes < fatSize) {
    if (!forced) {
      LogFmt(ERROR, "fatSize=%d => exiting", fatSize);
      return finish(false);
    }
    fatSize = 0;
  }
  if (fatCount != 1 && fatCount != 2) {
    if (!forced) {
      LogFmt(ERROR, "fatCount=%d => exiting", fatCount);
      return finish(false);
    }
    fatCount = 2;
  }

  // Steps 9-10: data area and cluster count.
  if (!rebuilt) FVolDataOfs = fatCount * fatSize + reserved + rootDirSize;
  FFirstAllocBlockOfs = std::max<int64_t>(0, FVolDataOfs - 2 * clusterSize);
  int64_t clusters = (blockCount - FVolDataOfs / bytesPerSector) / secPerClus;
  if (clusters <= 0) {
    LogFmt(ERROR, "not a FAT volume (countOfclusters=%d)!", clusters);
    if (!forced) return finish(false);
    clusters = blockCount / secPerClus;
  }
  FClusterCount = static_cast<uint32_t>(std::min<int64_t>(clusters, 0x0FFFFFF5));
  TFatType type = clusters < 4085 ? FAT12 : clusters < 65525 ? FAT16 : FAT32;
  // A FAT32 BPB (no 16-bit table size, no fixed root) makes a FAT32 volume whatever its cluster count: its
  // formatter wrote 32-bit entries and a root in the clusters (mkfs.fat does so below 65525 clusters when
  // asked for FAT32 with large clusters, and the systems read it so).
  if (!rebuilt && LE16(bs + 22) == 0 && LE32(bs + 36) != 0 && LE16(bs + 17) == 0 && clusters >= 4085) type = FAT32;
  LogFmt(INFO, "countOfClusters: %d", clusters);

  // Steps 11-12: boot block and root directory.
  FBootBlock = diskBlockSize ? FDiskOffset / diskBlockSize : 0;
  if (type == FAT32) {
    if (!rebuilt) {
      FRootDirCluster = LE32(bs + 44);
      FBootBCopyLoc = LE16(bs + 50) + FBootBlock;
    }
    FRootDirOfs = 0;
  } else {
    FRootDirCluster = 0;
    if (!rebuilt) FRootDirOfs = reserved + fatCount * fatSize;
  }
  LogFmt(INFO, "FRootDirCluster=%d, FBootBCopyLoc=%d, FRootDirOfs=%d", FRootDirCluster, FBootBCopyLoc, FRootDirOfs);

  // Step 13: table and name.
  if (rebuilt) {
    FName = Sprintf("Block %d", FVolDataOfs / bytesPerSector);
  } else {
    FChainCheck.reset();
    FFat = std::make_unique<TFAT>(this, type, reserved, fatSize, static_cast<int32_t>(fatCount));
    FFat->dump();
    FName = ShortNameToItemName(bs + (type == FAT32 ? 71 : 43), false);
  }

  // Step 14: a label entry in the root's first cluster names the volume.
  {
    const int64_t limit = FRootDirCluster == 0 ? int64_t(fRootDirSize) : -1;
    const std::string label = TFATDirParser::ReadLabel(this, static_cast<uint32_t>(clusterSize), FRootDirCluster,
                                                       FRootDirOfs, limit, rebuilt);
    if (!label.empty()) FName = label;
  }
  if (FName.empty()) FName = Sprintf("%d - %s", FDiskOffset, FDisk->GetName());
  dump();

  // Step 15: the root item.
  if (addRootItem) {
    if (FRoot && !FRoot->getParent()) delete FRoot;
    FRoot = nullptr;
    auto* root = new TFATVolumeItem(FName, this, true);
    root->FDataCluster = FRootDirCluster;
    root->FDataOfs = FRootDirOfs;
    setRootItem(root);
  } else if (FRoot) {
    FRoot->setName(FName);
    FRoot->setFlag(TVolumeItemFlag::IS_FS_ROOT, true);
    if (auto* root = dynamic_cast<TFATVolumeItem*>(FRoot)) {
      root->FDataCluster = FRootDirCluster;
      root->FDataOfs = FRootDirOfs;
    }
  }
  ok = true;
  return finish(ok);
}

void TFATVolume::dump() {
  LogFmt(DEBUG, "--------TFATVolume.dump-- (%s on disk %s) ------", FName, FDisk ? FDisk->GetName() : "");
  LogFmt(DEBUG, "diskOfs:        %d", FDiskOffset);
  LogFmt(DEBUG, "allocBlockSize: %d", FAllocBlockSize);
  LogFmt(DEBUG, "rootDirCluster: %d", FRootDirCluster);
  LogFmt(DEBUG, "rootDirSize:    %d", fRootDirSize);
  LogFmt(DEBUG, "rootDirOfs:     %d", FRootDirOfs);
  LogFmt(DEBUG, "VolDataOfs:     %d", FVolDataOfs);
  LogFmt(DEBUG, "blockCount:     %d", fBlockCount);
  Log(DEBUG, "--------------------------------");
}

bool TFATVolume::readRun(int64_t volumeOffset, uint32_t count, uint8_t* buffer) {
  const int64_t bs = FDisk->GetBlockSize();
  const int64_t abs = FDiskOffset + volumeOffset;
  if (abs < 0 || abs + count > FDisk->GetSize()) return false;
  // Clusters need not start on a disk block (512-byte sectors on 4096-byte blocks).
  if (bs > 0 && abs % bs == 0 && count % bs == 0)
    return FDisk->readBlocks(abs / bs, static_cast<uint32_t>(count / bs), buffer);
  return read(volumeOffset, count, buffer);
}

bool TFATVolume::readFileBytes(int64_t volumeOffset, uint32_t count, uint8_t* buffer, bool wholeClusters) {
  if (FReadsBesideCache && !hasFlag(TVolumeFlag::flag_recordReads))
    if (auto* cached = dynamic_cast<TCachedDisk*>(FDisk)) {
      const int64_t abs = FDiskOffset + volumeOffset;
      return abs >= 0 && cached->readThrough(abs, count, buffer);
    }
  return wholeClusters ? readRun(volumeOffset, count, buffer) : read(volumeOffset, count, buffer);
}

bool TFATVolume::readFileAt(uint32_t firstCluster, void* buffer, int64_t fileOffset, uint32_t count, bool useFat,
                            uint32_t createdTime, uint64_t itemFlags) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!FDisk || FAllocBlockSize == 0 || fileOffset < 0) return false;
  const int64_t cs = FAllocBlockSize;
  if (int64_t(firstCluster) * cs >= FDisk->GetSize() || firstCluster < 2) return false;
  auto* out = static_cast<uint8_t*>(buffer);
  if (!FFat || !useFat) {
    Log(DEBUG, "readFileAt warning: no FAT assigned!");
    return read(clusterOffset(firstCluster) + fileOffset, count, out);
  }
  FFat->FFreeMap = FEnableReverseLot && stepsOverLiveClusters() ? clusterMap() : nullptr;

  // Whole runs are read at most this large, the most a byte read may ask for.
  const uint32_t maxRunClusters = std::max<uint32_t>(1, static_cast<uint32_t>(TDisk::kMaxReadSize / cs));
  uint32_t remaining = count;
  while (remaining > 0) {
    const int64_t inCluster = fileOffset % cs;
    uint32_t cluster = 0, run = 1;
    const uint32_t wholeLeft = static_cast<uint32_t>(remaining / cs);
    const uint32_t maxRun = inCluster == 0 && wholeLeft > 1 ? std::min(wholeLeft, maxRunClusters) : 1;
    if (!FFat->getRunAtOffset(firstCluster, fileOffset, maxRun, createdTime, itemFlags, cluster, run)) {
      LogFmt(INFO, "readFileAt error: cannot get data offset: %d", fileOffset);
      return false;
    }
    uint32_t n;
    bool ok;
    if (inCluster != 0 || remaining < cs) {
      n = static_cast<uint32_t>(std::min<int64_t>(cs - inCluster, remaining));
      ok = readFileBytes(clusterOffset(cluster) + inCluster, n, out, false);
    } else {
      n = static_cast<uint32_t>(run * cs);
      ok = readFileBytes(clusterOffset(cluster), n, out, true);
    }
    if (!ok) return false;
    fileOffset += n;
    out += n;
    remaining -= n;
  }
  return true;
}

bool TFATVolume::fileRunAt(uint32_t firstCluster, int64_t fileOffset, uint32_t maxClusters, uint32_t createdTime,
                           uint64_t itemFlags, uint32_t& cluster, uint32_t& run) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!FFat || FAllocBlockSize == 0 || fileOffset < 0 || firstCluster < 2) return false;
  FFat->FFreeMap = FEnableReverseLot && stepsOverLiveClusters() ? clusterMap() : nullptr;
  return FFat->getRunAtOffset(firstCluster, fileOffset, std::max<uint32_t>(1, maxClusters), createdTime, itemFlags,
                              cluster, run);
}

bool TFATVolume::isClusterFree(uint32_t cluster) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  // The map reads each part of the table once a scan: the places a first cluster rebuilt from its low word
  // may lie at are 65536 entries apart, each in another part of the table.
  if (TFATClusterMap* map = clusterMap()) return map->isFree(cluster);
  // An entry no copy of the table gives may be a live file's: never free.
  uint32_t entry = 0;
  return FFat && cluster >= 2 && cluster <= FClusterCount + 1 && FFat->readEntry(cluster, entry) && entry == 0;
}

bool TFATVolume::isDiskRangeFree(int64_t diskOffset, int64_t count) {
  const int64_t cs = FAllocBlockSize;
  const int64_t heap = FDiskOffset + FVolDataOfs;
  // Boot sector, tables and the fixed root folder are no free space.
  if (cs <= 0 || count <= 0 || diskOffset < heap) return false;
  const int64_t first = (diskOffset - heap) / cs + 2, last = (diskOffset + count - 1 - heap) / cs + 2;
  for (int64_t c = first; c <= last; ++c)
    if (c > UINT32_MAX || !isClusterFree(static_cast<uint32_t>(c))) return false;
  return true;
}

bool TFATVolume::isDirAtClus(uint32_t cluster, uint32_t& parentCluster) {
  const uint32_t cs = FAllocBlockSize;
  if (cs < 64) return false;
  // A place past the volume's last cluster holds none of its folders, and is not read.
  if (cluster < 2 || (FClusterCount > 0 && cluster > uint64_t(FClusterCount) + 1)) return false;
  // Only the "." and ".." entries are looked at: their 64 bytes are read, not the cluster (up to 512 KiB
  // where a FAT32 card has large clusters), as long as the cluster lies on the disk.
  uint8_t head[2 * FatEntrySize];
  if (!FDisk || FDiskOffset + clusterOffset(cluster) + cs > FDisk->GetSize() ||
      !readFileAt(cluster, head, 0, sizeof head, true, 0, 0)) {
    LogFmt(ERROR, "TFATVolume.isDirAtClus: error reading directory cluster %d", cluster);
    return false;
  }
  if (!IsDotDotPair(head)) return false;
  uint32_t self = 0;
  GetDotDotClusters(head, self, parentCluster);
  return self == cluster;
}

void TFATVolume::makeUsedPages() {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (FUsedMade.load(std::memory_order_acquire)) return;
  FUsedTable = FFat && FClusterCount > 0 ? FFat->sharedPages() : nullptr;
  if (FUsedTable) {
    // One slot a page on the disk: a boot sector may claim far more clusters than the disk holds, and the
    // pages past it all answer with one set of bits.
    FUsedPageCount = FUsedTable->diskPageCount();
    FUsedPages = std::make_unique<std::atomic<const uint64_t*>[]>(FUsedPageCount + 1);
    for (uint32_t i = 0; i <= FUsedPageCount; ++i) FUsedPages[i].store(nullptr, std::memory_order_relaxed);
  }
  FUsedOf = FFat.get();
  FUsedCopy = FFat ? FFat->useFat : 0;
  FUsedMade.store(true, std::memory_order_release);
}

bool TFATVolume::usedPagesServe() {
  if (!FUsedMade.load(std::memory_order_acquire)) makeUsedPages();
  return FUsedPages && FFat && FUsedOf == FFat.get() && FUsedCopy == FFat->useFat;
}

const uint64_t* TFATVolume::usedPage(uint32_t page) {
  const uint32_t slot = std::min(page, FUsedPageCount);
  if (const uint64_t* bits = FUsedPages[slot].load(std::memory_order_acquire)) return bits;
  // The table's pages keep the bits where they are once drawn: later questions need no lock.
  const uint64_t* bits = FUsedTable->usedBits(page);
  FUsedPages[slot].store(bits, std::memory_order_release);
  return bits;
}

bool TFATVolume::isAllocationBlockUsed(int64_t allocBlock) {
  if (!FFat || allocBlock < 0 || allocBlock > UINT32_MAX) return false;
  if (allocBlock >= 2 && allocBlock <= int64_t(FClusterCount) + 1 && usedPagesServe()) {
    const uint64_t* bits = usedPage(static_cast<uint32_t>(allocBlock >> kUsedPageShift));
    const auto at = static_cast<uint32_t>(allocBlock & ((int64_t{1} << kUsedPageShift) - 1));
    return (bits[at / 64] >> (at % 64)) & 1;
  }
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  uint32_t entry = 0;
  // An entry no copy of the table gives counts as a live file's, as the cluster map counts it.
  if (!FFat->readEntry(static_cast<uint32_t>(allocBlock), entry)) return true;
  const int32_t cls = GetFatEntryClass(FFat->fatType, entry);
  return cls == TFatEntryClass::Used || cls == TFatEntryClass::Eof;
}

int64_t TFATVolume::usedAllocationBlockRun(int64_t allocBlock, int64_t count) {
  if (!FFat || allocBlock < 0 || count <= 0 || !usedPagesServe())
    return TVolume::usedAllocationBlockRun(allocBlock, count);
  // Blocks 0 and 1 are no clusters and are asked one by one; a run over them goes on through the pages.
  if (allocBlock < 2) {
    int64_t n = 0;
    while (n < count && allocBlock + n < 2 && isAllocationBlockUsed(allocBlock + n)) ++n;
    return n < count && allocBlock + n == 2 ? n + usedAllocationBlockRun(2, count - n) : n;
  }
  // The pages end with the volume's last cluster; past it each block is asked as before.
  const int64_t inVolume = std::min(count, std::max<int64_t>(0, int64_t(FClusterCount) + 2 - allocBlock));
  constexpr int64_t kPage = int64_t{1} << kUsedPageShift;
  int64_t n = 0;
  while (n < inVolume) {
    const int64_t c = allocBlock + n;
    const uint64_t* bits = usedPage(static_cast<uint32_t>(c >> kUsedPageShift));
    // Word by word: a run of used clusters costs one step per 64 of them.
    const int64_t at = c & (kPage - 1);
    const auto ones = static_cast<int64_t>(std::countr_one(bits[at / 64] >> (at % 64)));
    const int64_t left = 64 - at % 64;
    n += std::min(ones, left);
    if (ones < left) break;
  }
  n = std::min(n, inVolume);
  return n == inVolume && n < count ? n + TVolume::usedAllocationBlockRun(allocBlock + n, count - n) : n;
}

void TFATVolume::addSystemRanges(TRangeCollection& ranges) {
  if (!FFat || !FDisk || FDisk->GetBlockSize() == 0) return;
  const int64_t tag = reinterpret_cast<int64_t>(this);
  if (FBootBlock != -1) ranges.AddRange(FBootBlock, FBootBlock, tag);
  if (FBootBCopyLoc != -1) ranges.AddRange(FBootBCopyLoc, FBootBCopyLoc, tag);
  const int64_t bs = FDisk->GetBlockSize();
  const int64_t start = FFat->fatOfs + FDiskOffset;
  ranges.AddRange(start / bs, (start + 2 * FFat->fatSize) / bs, tag);
}

TFATClusterMap* TFATVolume::clusterMap() {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!FFat || FFat->useFat == 0 || FClusterCount == 0) return nullptr;
  if (!FClusterMap || FClusterMapCopy != FFat->useFat) {
    FClusterMap = std::make_unique<TFATClusterMap>(this, FFat.get(), FClusterCount + 1);
    FClusterMapCopy = FFat->useFat;
    FClaims = TClaims();
    FFat->resetCursor();
  }
  return FClusterMap.get();
}

TFATChainCheck* TFATVolume::chainCheck() {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!FFat || FFat->useFat == 0 || FFat->fatSize <= 0 || FClusterCount == 0 || !hasFlag(TVolumeFlag::flag_bsondisk))
    return nullptr;
  if (!FChainCheck || FChainCheckCopy != FFat->useFat) {
    FChainCheck = std::make_unique<TFATChainCheck>(this, FFat.get(), FClusterCount + 1);
    FChainCheckCopy = FFat->useFat;
  }
  return FChainCheck.get();
}

bool TFATVolume::stepsOverLiveClusters() const {
  return !(FScanParams && FScanParams->hasOption(TRecoveryOption::DisableFATReverseLookupTable));
}

bool TFATVolume::readsAlongChain(uint32_t firstCluster, uint64_t itemFlags) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!FFat || (itemFlags & (TVolumeItemFlag::DELETED | TVolumeItemFlag::LOST)) != 0) return false;
  uint32_t entry = 0;
  // A live file whose first entry no copy gives is read along its chain as far as the table gives it.
  if (!FFat->readEntry(firstCluster, entry)) return true;
  const int32_t cls = GetFatEntryClass(FFat->fatType, entry);
  return cls == TFatEntryClass::Used || cls == TFatEntryClass::Eof;
}

bool TFATVolume::planLinearRead(uint32_t firstCluster, int64_t size, TLinearRead& plan) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  plan = TLinearRead();
  TFATClusterMap* map = clusterMap();
  if (!map || FAllocBlockSize == 0 || firstCluster < 2 || size <= 0) return false;
  const uint32_t last = FClusterCount + 1;
  if (firstCluster > last) {
    plan.Complete = false;
    return true;
  }
  const uint64_t need = (uint64_t(size) + FAllocBlockSize - 1) / FAllocBlockSize;
  plan.FirstHeld = !map->isFree(firstCluster);
  plan.Runs.push_back({firstCluster, 1});
  uint64_t got = 1;
  uint32_t at = firstCluster;
  const bool stepping = stepsOverLiveClusters();
  // The clusters the size still needs past the volume's end lie where the writing went on: from the volume's
  // first cluster, in the free ones (or straight on, as the read goes), never up to the file's own first.
  const auto wrap = [&](uint64_t left) {
    plan.Complete = false;
    plan.Wrapped = left > 0;
    for (uint32_t c = stepping ? map->nextFree(2) : 2; left > 0 && c >= 2 && c < firstCluster;) {
      const uint32_t held = stepping ? map->nextHeld(c) : firstCluster;
      const auto length = static_cast<uint32_t>(std::min<uint64_t>({uint64_t(held) - c, left, uint64_t(firstCluster) - c}));
      plan.WrapRuns.push_back({c, length});
      left -= length;
      c = held >= firstCluster ? 0 : map->nextFree(held);
    }
  };
  if (!stepping) {
    // Straight on from the first cluster, through whatever is there: count what live files hold of it.
    const uint64_t end = std::min<uint64_t>(uint64_t(firstCluster) + need, uint64_t(last) + 1);
    plan.Runs.back().Count = static_cast<uint32_t>(end - firstCluster);
    if (end != uint64_t(firstCluster) + need) wrap(uint64_t(firstCluster) + need - end);
    for (uint64_t x = uint64_t(firstCluster) + 1; x < end;) {
      const uint32_t held = map->nextHeld(static_cast<uint32_t>(x));
      if (held >= end) break;
      const uint32_t free = map->nextFree(held);
      const uint64_t heldEnd = free == 0 ? end : std::min<uint64_t>(free, end);
      plan.HeldRead += heldEnd - held;
      x = heldEnd;
    }
    return true;
  }
  // As TFAT's walk goes: each next cluster is the next free one.
  while (got < need) {
    const uint32_t free = at >= last ? 0 : map->nextFree(at + 1);
    if (free == 0) {
      wrap(need - got);
      break;
    }
    plan.SteppedOver += free - at - 1;
    const uint32_t held = map->nextHeld(free);
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(held) - free, need - got));
    if (free == at + 1)
      plan.Runs.back().Count += length;
    else
      plan.Runs.push_back({free, length});
    got += length;
    at = free + length - 1;
  }
  return true;
}

int64_t TFATVolume::claimKey(TFATVolumeItem* item) {
  // Items parsed from a directory know where their entry lies; others are told apart by their address.
  return item->FEntryDiskOfs >= 0 ? item->FEntryDiskOfs : -2 - static_cast<int64_t>(reinterpret_cast<intptr_t>(item));
}

void TFATVolume::addFileClaim(TFATVolumeItem* item) {
  // A first cluster rebuilt where its bytes do not prove it is no entry's own: it takes nothing from the
  // files whose entries name those clusters (its judgement tells it where they claim them).
  if (!item->isDeleted() || item->isContainer() || item->entrySize() <= 0 || item->FDataCluster < 2 ||
      !item->FJoinedRuns.empty() || !item->claimsByEntry())
    return;
  if (!FClaims.Planned.insert(claimKey(item)).second) return;
  TLinearRead plan;
  if (!planLinearRead(item->FDataCluster, item->entrySize(), plan)) return;
  TClusterClaim claim;
  claim.Key = claimKey(item);
  claim.Name = item->getName();
  claim.Created = item->getCreatedTime();
  claim.Modified = item->getModifiedTime();
  claim.Runs = std::move(plan.Runs);
  // Where its size runs past the volume's end, the rest lies where the writing went on, at the volume's start.
  claim.WrapRuns = std::move(plan.WrapRuns);
  // A read that begins on a live file's cluster is told already, and its bytes there are that file's; the
  // free clusters after it, as far as its size spans from its first, are still its own to claim from the
  // deleted files beneath them. Past that span the read stepped over the live file: nothing there is known
  // to be its, and an intact file lying there is not made doubtful by it.
  if (plan.FirstHeld) {
    const uint64_t need = (uint64_t(item->entrySize()) + FAllocBlockSize - 1) / FAllocBlockSize;
    const uint64_t from = uint64_t(item->FDataCluster) + 1, to = uint64_t(item->FDataCluster) + need;
    std::vector<TClusterClaim::TRun> within;
    for (const TClusterClaim::TRun& run : claim.Runs) {
      const uint64_t first = std::max<uint64_t>(run.First, from), end = std::min<uint64_t>(uint64_t(run.First) + run.Count, to);
      if (first < end) within.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(end - first)});
    }
    claim.Runs = std::move(within);
    // The writing went on from a live file's cluster: nothing tells where it wrapped to.
    claim.WrapRuns.clear();
    claim.FirstTaken = true;
  } else {
    FClaims.Reads[claim.Key] = {item->getName(), item->FDataCluster, item->entrySize(), item->getCreatedTime(),
                                item->getModifiedTime(), item->status()};
  }
  if (!FClaims.Sweep.add(FatClaimant(claim)))
    LogFmt(WARNING, "%s: too many deleted files to compare; the clusters of %s are not compared", FName, item->getName());
}

void TFATVolume::weighClaims() {
  std::vector<int64_t> keys = FClaims.Sweep.toWeigh();
  // In the order their first clusters lie: the files that share clusters lie side by side, and the reads go
  // over the disk once rather than back and forth.
  const auto firstOf = [this](int64_t key) {
    const auto it = FClaims.Reads.find(key);
    return it == FClaims.Reads.end() ? UINT32_MAX : it->second.First;
  };
  std::stable_sort(keys.begin(), keys.end(), [&](int64_t a, int64_t b) { return firstOf(a) < firstOf(b); });
  for (const int64_t key : keys) {
    TClaimBytes bytes;
    const auto it = FClaims.Reads.find(key);
    if (it != FClaims.Reads.end()) {
      // Read as the file's save reads it.
      const TClaimRead& r = it->second;
      TFATVolumeItem probe(r.Name, this, false);
      probe.FDataCluster = r.First;
      probe.FSize = r.Size;
      probe.FCreated = r.Created;
      probe.setFlag(r.Flags, true);
      bytes = WeighClaimBytes(r.Name, r.Size, FAllocBlockSize, r.Modified,
                              [&probe](int64_t ofs, void* b, int32_t n) { return probe.readData(ofs, b, n); });
    }
    FClaims.Sweep.weigh(key, bytes);
  }
}

void TFATVolume::addListingClaim(int64_t volumeOffset, uint32_t first, uint32_t count) {
  TFATClusterMap* map = clusterMap();
  if (!map || count == 0) return;
  // Keyed by place, far below the keys of entries and items: a listing met twice counts once.
  const int64_t key = std::numeric_limits<int64_t>::min() + std::max<int64_t>(0, volumeOffset);
  if (FClaims.Sweep.has(key)) return;
  TClusterClaim claim;
  claim.Key = key;
  claim.Listing = true;
  // Only where the table marks it free: a live folder's clusters are stepped over by every read anyway.
  for (uint64_t c = first; c < uint64_t(first) + count && c <= map->lastCluster(); ++c)
    if (map->isFree(static_cast<uint32_t>(c))) {
      if (!claim.Runs.empty() && claim.Runs.back().First + claim.Runs.back().Count == c)
        ++claim.Runs.back().Count;
      else
        claim.Runs.push_back({static_cast<uint32_t>(c), 1});
    }
  if (claim.Runs.empty()) return;
  FClaims.Sweep.add(FatClaimant(claim));
}

void TFATVolume::noteFoundDeleted(const std::vector<TFATVolumeItem*>& items) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!clusterMap()) return;
  for (TFATVolumeItem* item : items) {
    if (!item || !item->isDeleted()) continue;
    uint32_t parent = 0;
    if (!item->isContainer())
      addFileClaim(item);
    else if (item->FDataCluster >= 2 && isClusterFree(item->FDataCluster) && isDirAtClus(item->FDataCluster, parent))
      addListingClaim(clusterOffset(item->FDataCluster), item->FDataCluster, 1);
  }
}

void TFATVolume::noteFoundListing(int64_t volumeOffset, int64_t bytes) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  const int64_t cs = FAllocBlockSize;
  if (cs <= 0 || bytes <= 0 || volumeOffset < FVolDataOfs || !clusterMap()) return;
  const int64_t first = (volumeOffset - FVolDataOfs) / cs + 2;
  const int64_t last = (volumeOffset + bytes - 1 - FVolDataOfs) / cs + 2;
  if (first > int64_t(FClusterCount) + 1) return;
  const int64_t end = std::min<int64_t>(last, int64_t(FClusterCount) + 1);
  addListingClaim(volumeOffset, static_cast<uint32_t>(first), static_cast<uint32_t>(end - first + 1));
}

bool TFATVolume::prepareClaims(TFATVolumeItem* item) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!item || !clusterMap()) return false;
  if (!FClaims.TreeWalked) gatherTreeClaims();
  if (item->isDeleted() && !FClaims.Planned.count(claimKey(item))) {
    LogFmt(DEBUG, "deleted file %s not met in the tree's folders; its clusters join the claims now", item->getName());
    addFileClaim(item);
  }
  weighClaims();
  return true;
}

std::vector<int64_t> TFATVolume::deletedFileStarts() {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  std::vector<int64_t> starts;
  if (!clusterMap() || FAllocBlockSize == 0) return starts;
  // A folder's cluster and a few bytes at each place a deleted file's first cluster may lie, all over the
  // disk: a cache line read for each would read the disk many times over before the scan reads it.
  const TBesideCache beside(*this);
  // The folders are read from the disk from the root down: a scan may have put its own root in place of the
  // volume's tree.
  struct TFolder {
    uint32_t Cluster;
    int64_t Ofs;
  };
  std::vector<TFolder> stack{{FRootDirCluster >= 2 ? FRootDirCluster : 0, FRootDirCluster >= 2 ? 0 : FRootDirOfs}};
  std::set<uint32_t> parsed;
  for (size_t folders = 0; !stack.empty() && folders < kClaimFoldersWalked; ++folders) {
    const TFolder folder = stack.back();
    stack.pop_back();
    if (folder.Cluster >= 2 && !parsed.insert(folder.Cluster).second) continue;
    TFATDirParser parser(this, FAllocBlockSize, folder.Cluster, folder.Ofs, true, true,
                         folder.Cluster >= 2 ? -1 : int64_t(fRootDirSize), false);
    for (const TFATDirRecord& rec : parser.FRecords) {
      const TFATVolumeItem* item = rec.item.get();
      const uint32_t first = item ? item->FDataCluster : 0;
      if (first < 2 || first > FClusterCount + 1) continue;
      // A deleted folder's listing is still there while no file took its cluster. A first cluster rebuilt
      // from a low word is taken at the place the entry's own read takes, unless nothing told it.
      const bool guessed = item->FRebuiltFirst == TRebuiltFirst::Guessed;
      if (item->isContainer()) {
        if (!item->isDeleted() || isClusterFree(first)) stack.push_back({first, 0});
      } else if (item->isDeleted() && item->FSize > 0 && !guessed && isClusterFree(first)) {
        starts.push_back(FDiskOffset + clusterOffset(first));
      }
    }
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

TDoubtReason TFATVolume::deletedClaimLoss(TFATVolumeItem* item) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!item || !item->isDeleted() || !prepareClaims(item)) return TDoubtReason::None;
  return FClaims.Sweep.lossReason(claimKey(item));
}

TDoubtPeers TFATVolume::deletedClaimPeers(TFATVolumeItem* item) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!item || !item->isDeleted() || !prepareClaims(item)) return {};
  return FClaims.Sweep.peersOf(claimKey(item));
}

bool TFATVolume::keepsClaimedCluster(TFATVolumeItem* item, uint32_t cluster) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  return !item || FClaims.Sweep.keeps(claimKey(item), cluster);
}

void TFATVolume::dropClaim(TFATVolumeItem* item) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  // The wipe that drops it wrote over clusters that were looked at.
  FHeadLooks->clear();
  if (item) FClaims.Sweep.remove(claimKey(item));
}

bool TFATVolume::runsClaimedByOthers(TFATVolumeItem* item, const std::vector<TClusterClaim::TRun>& runs) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!item || !prepareClaims(item)) return false;
  const int64_t key = claimKey(item);
  for (const TClusterClaim::TRun& run : runs)
    for (uint64_t c = run.First; c < uint64_t(run.First) + run.Count; ++c)
      if (!FClaims.Sweep.keeps(key, c)) return true;
  return false;
}

bool TFATVolume::rebuiltFirstCluster(int64_t entryOfs, uint32_t& cluster, TRebuiltFirst& how) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  const auto it = entryOfs >= 0 ? FClaims.Rebuilt.find(entryOfs) : FClaims.Rebuilt.end();
  if (it == FClaims.Rebuilt.end()) return false;
  cluster = it->second.first;
  how = it->second.second;
  return true;
}

void TFATVolume::noteRebuiltFirstCluster(int64_t entryOfs, uint32_t cluster, TRebuiltFirst how) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (entryOfs >= 0) FClaims.Rebuilt[entryOfs] = {cluster, how};
}

bool TFATVolume::headLook(int64_t entryOfs, const std::string& extension, uint32_t bytes, uint32_t cluster,
                          uint8_t& look) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  const auto it = entryOfs >= 0 ? FHeadLooks->find(entryOfs) : FHeadLooks->end();
  if (it == FHeadLooks->end() || it->second.Extension != extension || it->second.Bytes != bytes) return false;
  for (const auto& [at, what] : it->second.Looks)
    if (at == cluster) {
      look = what;
      return true;
    }
  return false;
}

void TFATVolume::noteHeadLook(int64_t entryOfs, const std::string& extension, uint32_t bytes, uint32_t cluster,
                              uint8_t look) {
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (entryOfs < 0) return;
  TEntryLooks& entry = (*FHeadLooks)[entryOfs];
  if (entry.Extension != extension || entry.Bytes != bytes) entry = TEntryLooks{extension, bytes, {}};
  entry.Looks.emplace_back(cluster, look);
}

void TFATVolume::shareReadsOf(TFATVolume& other) {
  std::scoped_lock guard(FReadLock, other.FReadLock);
  if (&other == this || other.FDisk != FDisk || other.FDiskOffset != FDiskOffset || other.FVolDataOfs != FVolDataOfs ||
      other.FAllocBlockSize != FAllocBlockSize || !FFat || !other.FFat)
    return;
  FFat->sharePagesOf(*other.FFat);
  FHeadLooks = other.FHeadLooks;
}

void TFATVolume::gatherTreeClaims() {
  FClaims.TreeWalked = true;
  if (!FRoot || !clusterMap() || FGatheringClaims) return;
  FGatheringClaims = true;
  // Folders all over the disk and the first bytes of files placed by a low word: beside the read cache.
  const TBesideCache beside(*this);
  LogFmt(INFO, "reading the deleted files of %s for the clusters they claim", FName);
  // An explicit stack: folders already in the tree are walked in place, the others are parsed into items
  // held here only while their folder is walked. Deleted folders are walked too: their files claim.
  struct TPending {
    TVolumeItem* item = nullptr;
    std::unique_ptr<TFATVolumeItem> owned;
    // Its entries must name real moments (a folder below a deleted one), as its listing checks them.
    bool timesChecked = false;
  };
  std::vector<TPending> stack;
  auto* rootItem = dynamic_cast<TFATVolumeItem*>(FRoot);
  stack.push_back({FRoot, nullptr, !rootItem || rootItem->checksEntryTimes()});
  std::set<uint32_t> parsed;
  size_t folders = 0;
  // Files whose first cluster was rebuilt from a low word without proof: placed once the others claim.
  std::vector<TFATVolumeItem*> unsettled;
  std::vector<std::unique_ptr<TFATVolumeItem>> unsettledOwned;
  while (!stack.empty() && folders < kClaimFoldersWalked) {
    TPending folder = std::move(stack.back());
    stack.pop_back();
    ++folders;
    auto visit = [&](TVolumeItem* it, std::unique_ptr<TFATVolumeItem> owned) {
      auto* item = dynamic_cast<TFATVolumeItem*>(it);
      if (!item) {
        // The folders a scan makes to hold what it found.
        if (it && it->isContainer()) stack.push_back({it, nullptr, true});
        return;
      }
      if (!item->isContainer()) {
        addFileClaim(item);
        if (item->isDeleted() && item->FRebuiltFirst == TRebuiltFirst::Pending) {
          unsettled.push_back(item);
          if (owned) unsettledOwned.push_back(std::move(owned));
        }
        return;
      }
      uint32_t parent = 0;
      if (item->isDeleted() && item->FDataCluster >= 2 && isClusterFree(item->FDataCluster) &&
          isDirAtClus(item->FDataCluster, parent))
        addListingClaim(clusterOffset(item->FDataCluster), item->FDataCluster, 1);
      stack.push_back({item, std::move(owned), folder.timesChecked || item->checksEntryTimes()});
    };
    if (folder.item->hasChildren()) {
      for (uint32_t i = 0; i < folder.item->getChildCount(true); ++i) visit(folder.item->getChild(i, true), nullptr);
      continue;
    }
    auto* dir = dynamic_cast<TFATVolumeItem*>(folder.item);
    if (!dir || dir->hasFlag(TVolumeItemFlag::NOADDCHILDREN) || (dir->FDataCluster < 2 && dir->FDataOfs <= 0)) continue;
    // A folder reached twice (a damaged entry pointing back up, a deleted folder whose cluster a live one
    // took) is read once.
    if (dir->FDataCluster >= 2 && !parsed.insert(dir->FDataCluster).second) continue;
    const bool fixedRoot = dir->FDataCluster == 0 && dir->FDataOfs == FRootDirOfs;
    TFATDirParser parser(this, FAllocBlockSize, dir->FDataCluster, dir->FDataOfs, true, true,
                         fixedRoot ? int64_t(fRootDirSize) : -1, folder.timesChecked);
    for (TFATDirRecord& rec : parser.FRecords) {
      rec.item->setVolume(this);
      TFATVolumeItem* raw = rec.item.get();
      visit(raw, std::move(rec.item));
    }
  }
  if (!stack.empty()) LogFmt(WARNING, "%s: more than %d folders; the deleted files of the rest claim nothing", FName, kClaimFoldersWalked);
  for (TFATVolumeItem* item : unsettled) item->settleRebuiltFirst();
  FGatheringClaims = false;
  LogFmt(INFO, "deleted files and listings claiming clusters: %d; files that lose clusters to another: %d",
         FClaims.Sweep.size(), FClaims.Sweep.losers().size());
}

TStructureTally TFATVolume::checkStructures(bool stopAtFirstDisagree) {
  TStructureTally tally;
  tally.StopAtFirstDisagree = stopAtFirstDisagree;
  std::lock_guard<std::recursive_mutex> guard(FReadLock);
  if (!FFat || !FDisk || FAllocBlockSize == 0 || FBytesPerSector == 0 || FClusterCount == 0) return tally;
  compareTableCopies(tally);
  const uint32_t cs = FAllocBlockSize;
  std::vector<uint8_t> bytes;
  std::vector<TFolderToCheck> queue;
  TFolderWalk walk;
  if (tally.Done()) {
  } else if (FRootDirCluster == 0) {
    bytes.assign(std::min<size_t>(fRootDirSize, 65536), 0);
    if (!bytes.empty() && read(FRootDirOfs, static_cast<uint32_t>(bytes.size()), bytes.data()))
      checkFolderEntries(bytes.data(), bytes.size(), nullptr, queue, walk, tally);
  } else if (FRootDirCluster <= FClusterCount + 1) {
    bytes.assign(cs, 0);
    if (read(clusterOffset(FRootDirCluster), cs, bytes.data()))
      checkFolderEntries(bytes.data(), bytes.size(), nullptr, queue, walk, tally);
  }
  // Breadth first, so the folders checked spread over the tree rather than down one branch.
  for (size_t i = 0; i < queue.size() && i < kFoldersChecked && !tally.Done(); ++i) {
    const TFolderToCheck folder = queue[i];
    // The read fills it; a failed one is not looked at.
    bytes.resize(cs);
    if (!read(clusterOffset(folder.Cluster), cs, bytes.data())) continue;
    checkFolderEntries(bytes.data(), bytes.size(), &folder, queue, walk, tally);
  }
  LogFmt(INFO, "checkStructures: agree=%d, disagree=%d", tally.Agree, tally.Disagree);
  return tally;
}

void TFATVolume::compareTableCopies(TStructureTally& tally) {
  if (FFat->fatCount != 2 || FFat->fatSize < FBytesPerSector) return;
  // A FAT32 volume with mirroring switched off keeps one table up to date; the other may differ.
  uint8_t boot[512];
  if (FFat->fatType == FAT32 && (!read(0, 512, boot) || (LE16(boot + 40) & 0x80) != 0)) return;
  const int64_t sectors = FFat->fatSize / FBytesPerSector;
  const int64_t samples = std::min(sectors, kTableSamples);
  std::vector<uint8_t> first(FBytesPerSector), second(FBytesPerSector);
  for (int64_t i = 0; i < samples && !tally.Done(); ++i) {
    const int64_t at = FFat->fatOfs + i * sectors / samples * FBytesPerSector;
    if (!read(at, FBytesPerSector, first.data()) || !read(at + FFat->fatSize, FBytesPerSector, second.data())) continue;
    // Free parts of the tables say nothing.
    if (AllZero(first) && AllZero(second)) continue;
    tally.Add(first == second);
  }
}

void TFATVolume::checkFolderEntries(const uint8_t* entries, size_t length, const TFolderToCheck* folder,
                                    std::vector<TFolderToCheck>& queue, TFolderWalk& walk, TStructureTally& tally) {
  const uint32_t self = folder ? folder->Cluster : FRootDirCluster;
  const size_t count = length / FatEntrySize;
  size_t i = 0;
  bool sound = true, judged = folder != nullptr;
  if (folder) {
    uint32_t dot = 0, dotDot = 0;
    if (count < 2 || !IsDotDotPair(entries)) {
      sound = false;
    } else {
      GetDotDotClusters(entries, dot, dotDot);
      // ".." of a folder in the root names cluster 0.
      sound = dot == folder->Cluster && (dotDot == folder->Parent || (dotDot == 0 && folder->Parent == FRootDirCluster));
    }
    i = 2;
  }
  // The long name of the next short entry, its pieces met last first.
  std::u16string longName;
  for (; sound && i < count && !tally.Done(); ++i) {
    const uint8_t* e = entries + i * FatEntrySize;
    if (e[0] == 0) break;
    judged = true;
    if (e[0] == 0xE5) {
      longName.clear();
      continue;
    }
    if (EntryAttr(e) == FatAttrLongName) {
      sound = IsValidLfnPiece(e);
      longName = (e[0] & 0x40 ? std::u16string() : longName);
      longName = LfnPieceToStr(e) + longName;
      continue;
    }
    const std::string extension = longName.empty() ? ShortExtension(e) : AsciiExtension(longName);
    longName.clear();
    int32_t blanks = 0;
    if (!IsValidDirEntryAttr(e) || !IsValidShortName(e, blanks)) {
      sound = false;
      break;
    }
    if (EntryAttr(e) & FatAttrVolume) continue;
    const uint32_t first = FFat->fatType == FAT32 ? EntryFirstCluster(e) : LE16(e + 26);
    if (first == 1 || first > FClusterCount + 1) {
      sound = false;
      break;
    }
    if (EntryAttr(e) & FatAttrDirectory) {
      const bool known = first == self || std::any_of(queue.begin(), queue.end(),
                                                      [&](const TFolderToCheck& f) { return f.Cluster == first; });
      if (first >= 2 && !known && queue.size() < kFoldersChecked) queue.push_back({first, self});
    } else if (first >= 2 && EntryFileSize(e) > 0) {
      // Files past the budget are left unjudged.
      const uint64_t need = (uint64_t(EntryFileSize(e)) + FAllocBlockSize - 1) / FAllocBlockSize;
      if (need <= kChainStepBudget - walk.ChainSteps) tally.Add(chainFitsSize(first, EntryFileSize(e), walk.ChainSteps));
      if (walk.Heads < kHeadsChecked) headFitsName(first, EntryFileSize(e), extension, walk, tally);
    }
  }
  if (judged) tally.Add(sound);
}

void TFATVolume::headFitsName(uint32_t first, uint32_t size, const std::string& extension, TFolderWalk& walk,
                              TStructureTally& tally) {
  uint8_t head[kKindHeadBytes];
  const auto n = static_cast<uint32_t>(std::min<uint64_t>({size, sizeof head, FAllocBlockSize}));
  // Only a name that says its kind costs a read.
  if (!ExtensionGivesKind(extension)) return;
  ++walk.Heads;
  if (!read(clusterOffset(first), n, head)) return;
  const TKindFit fit = FileHeadFitsExtension(extension, head, n);
  if (fit != TKindFit::Unknown) tally.Add(fit == TKindFit::Fits);
}

bool TFATVolume::chainFitsSize(uint32_t first, uint32_t size, uint64_t& steps) {
  const uint64_t need = (uint64_t(size) + FAllocBlockSize - 1) / FAllocBlockSize;
  uint32_t cluster = first;
  for (uint64_t k = 1;; ++k) {
    ++steps;
    if (cluster < 2 || cluster > FClusterCount + 1) return false;
    const uint32_t next = FFat->getFatEntry(cluster);
    const int32_t kind = GetFatEntryClass(FFat->fatType, next);
    if (k == need) return kind == TFatEntryClass::Eof;
    if (kind != TFatEntryClass::Used) return false;
    cluster = next;
  }
}
