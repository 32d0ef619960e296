// The scan of the engine: the block-by-block loop over the registered scanners, the quick scan of
// the gaps between partitions, the detection of a shifted block offset and the counting of finds.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <set>
#include <vector>

#include "core/byteorder.h"
#include "core/timers.h"
#include "core/utils.h"
#include "engine/checkplace.h"
#include "engine/progresspacer.h"
#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "storage/partition.h"

using enum TLogLevel;
using namespace TRecoveryOption;

namespace {
// File-system scanners of a scan, in list order, for the kind of scan.
constexpr TFileSystemType kDeletedScanKinds[] = {TFileSystemType::NTFS, TFileSystemType::EXT2, TFileSystemType::FAT,
                                                 TFileSystemType::ExFAT, TFileSystemType::Foo};
constexpr TFileSystemType kOtherScanKinds[] = {TFileSystemType::ISO,  TFileSystemType::UDF, TFileSystemType::NTFS,
                                               TFileSystemType::EXT2, TFileSystemType::FAT, TFileSystemType::ExFAT,
                                               TFileSystemType::HFS,  TFileSystemType::Foo};

// What a shifted start looks like at p: a boot sector or volume header ends the search at once, an
// MFT record, an index block or a JPEG start only counts as a hit.
enum class TOffsetClue { None, Hit, Structure };
}  // namespace

int64_t TRecovery::engineBlockToAllocBlock(TVolume* volume, int64_t engineBlock) const {
  const uint32_t allocSize = volume ? volume->getAllocBlockSize() : 0;
  if (allocSize == 0) return engineBlock;
  const uint64_t bytes = static_cast<uint64_t>(engineBlock) * scanEngineBlockSize;
  // Asked at every step of a scan: a shift where the size is a power of two (as every reader's is).
  if ((allocSize & (allocSize - 1)) == 0) return static_cast<int64_t>(bytes >> std::countr_zero(allocSize));
  return static_cast<int64_t>(bytes / allocSize);
}

void TRecovery::UpdateScanPosition() { UpdateScanPosition(FDisk->GetBlockShift()); }

void TRecovery::UpdateScanPosition(uint32_t blockShift) {
  scanDiskBlock = static_cast<int64_t>(diskBlocksPerScanEngineBlock) * FScanEngineBlock + ScanEngineFirstDiskBlock;
  scanDiskOfs = scanDiskBlock << blockShift;
}

void TRecovery::skipScanToOfs(int64_t ofs) {
  if (!FDisk) return;
  const int64_t step = static_cast<int64_t>(diskBlocksPerScanEngineBlock) * FDisk->GetBlockSize();
  const int64_t from = scanDiskOfs;
  // Backwards (or unsigned-wrapped) targets would end the scan silently with the rest unscanned.
  if (step <= 0 || ofs <= from) {
    LogFmt(WARNING, "skipScanToOfs: target %d is not ahead of the scan position %d; ignored", ofs, from);
    return;
  }
  FScanEngineBlock += (ofs - from) / step;
  UpdateScanPosition();
  LogFmt(DEBUG, "skipScanToOfs from=%d to=%d", from, scanDiskOfs);
}

TLiveSpace& TRecovery::liveSpace() {
  if (!FLiveSpace) FLiveSpace = std::make_unique<TLiveSpace>(FDisk, FAnalyseVolume, scanParams.get());
  return *FLiveSpace;
}

void TRecovery::onAnalyserFound(TBaseObject* sender, TBaseObject* found) {
  if (!found) return;
  if (auto* item = dynamic_cast<TVolumeItem*>(found)) {
    if (item->isContainer())
      ++FStatistic->TotalFoldersFound;
    else
      ++FStatistic->TotalFilesFound;
  } else if (auto* disk = dynamic_cast<TDisk*>(found)) {
    ++FStatistic->TotalDisksFound;
    if (FOnLostVolume && FScanType == TScanType::scanLostVolumes) {
      TFileSystemType kind = TFileSystemType::None;
      for (const auto& [scanner, k] : FScannerKinds)
        if (scanner == sender) kind = k;
      FOnLostVolume(disk, kind);
    }
  } else if (dynamic_cast<TVolume*>(found)) {
    ++FStatistic->TotalVolumesFound;
  }
  // Reader structures are known here only by name: the readers sit above the engine.
  const std::string_view cls = found->ClassName();
  if (cls == "TFATDir" || cls == "TRcvdIndxBlk" || cls == "TEXT2Inode")
    ++FStatistic->TotalFoldersFound;
  else if (cls == "TFileRecord")
    ++FStatistic->TotalFilesFound;
}

namespace {
// What a listing or a scan may have set on an item that the person sees in the list.
constexpr uint64_t kListedMarks = TVolumeItemFlag::DELETED | TVolumeItemFlag::LOST | TVolumeItemFlag::LISTING_INCOMPLETE |
                                  TVolumeItemFlag::DATA_UNLOCATED | TVolumeItemFlag::POSSIBLY_DAMAGED |
                                  TVolumeItemFlag::DATA_GUESSED | TVolumeItemFlag::DATA_INCOMPLETE |
                                  TVolumeItemFlag::POINTS_BACK | TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED;

bool CarriesMarks(TVolumeItem* item) {
  return item->hasFlag(kListedMarks) || item->doubtReason() != TDoubtReason::None || item->doubtPeers() ||
         !item->pointsBackAt().empty();
}

// The files listed below root (and how many of them deleted), its folders listed as the views list them when
// opened and each place on the disk walked once; false where more than maxItems items were met or cancelled
// answered true. What the count listed goes again as it leaves each folder, so that a scan's end holds the
// listings the scan made, not one of every folder: the window lists a folder again when it is opened. A
// listing is kept where listing it again would not give an item the marks it has now.
bool CountListedFiles(TVolumeItem* root, int64_t maxItems, const std::function<bool()>& cancelled,
                      const std::function<void(TVolumeItem*)>& counted, int64_t& files, int64_t& deleted) {
  struct TCount : TTreeVisitor {
    TCount(int64_t maxItems, const std::function<bool()>& cancelled, const std::function<void(TVolumeItem*)>& counted)
        : MaxItems(maxItems), Cancelled(cancelled), Counted(counted) {}
    const int64_t MaxItems;
    const std::function<bool()>& Cancelled;
    const std::function<void(TVolumeItem*)>& Counted;
    TTreeWalk* Walk = nullptr;
    int64_t Files = 0, Deleted = 0, Seen = 0;
    bool cancelled() override { return Cancelled(); }
    TAnswer visit(TVolumeItem* item, int32_t, int32_t) override {
      if (++Seen > MaxItems) return TAnswer::Stop;
      if (!item->isContainer()) {
        ++Files;
        // A file found by its content may be a live file's bytes: it is no deleted one the records tell.
        if (item->isDeleted() && !item->foundByContent()) ++Deleted;
      }
      return TAnswer::Go;
    }
    // Asked once a folder's own listing is done too: a folder whose listing could not be read whole is told so
    // in its parent's list only once it was listed.
    void after(TVolumeItem* item, int32_t, int32_t index) override {
      if (index < 0) return;
      if (Counted) Counted(item);
      if (!CarriesMarks(item)) return;
      TVolumeItem* folder = item->getParent();
      const bool ownListing = item->isContainer() && item->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE);
      if (ownListing || !folder || !folder->listingRepeats()) Walk->keep();
    }
  } count(maxItems, cancelled, counted);
  TTreeWalk::TOptions options;
  options.FreeListedOnLeave = true;
  TTreeWalk walk(count, options);
  count.Walk = &walk;
  const bool whole = walk.walkBelow(root);
  files = count.Files;
  deleted = count.Deleted;
  return whole;
}

// Where a volume's first structure lies after its start: the boot sector, the superblock or volume header
// of ext2 and HFS, the backup boot sectors of FAT32 (sector 6) and exFAT (sector 12), which tell a volume
// whose first sector is destroyed, and the first volume descriptor of ISO 9660. Ascending.
constexpr int64_t kStartProbes[] = {0, 1024, 6 * 512, 12 * 512, 32768};
// The probes up to here are read in one request with the window of the last of them.
constexpr int64_t kNearProbesEnd = 12 * 512;
// How far before a place its read starts: the volume ending there keeps its NTFS boot sector's copy in its
// last sector (512-byte sectors) or its last 4 KiB (4 KiB sectors), which tells it where its start is destroyed.
constexpr int64_t kBackupReach = 4096;
constexpr int64_t kSectorsPerTrack = 63;
constexpr int64_t kSectorsPerOldCylinder = 255 * kSectorsPerTrack;
constexpr int64_t kMiB = 1 << 20;
// MiB boundaries looked at past a found volume's end: tools leave a MiB or two before the next partition.
constexpr int64_t kMiBsPastEnd = 4;

// Byte offsets where partitions usually start, ascending: the disk's start, sector 63, every MiB, and the
// cylinder starts (and a track after them, where old extended tables put logical partitions).
std::vector<int64_t> UsualStarts(int64_t diskSize) {
  std::vector<int64_t> starts = {0, 63 * 512};
  for (int64_t at = kMiB; at < diskSize; at += kMiB) starts.push_back(at);
  for (int64_t cylinder = kSectorsPerOldCylinder * 512; cylinder < diskSize; cylinder += kSectorsPerOldCylinder * 512) {
    starts.push_back(cylinder);
    starts.push_back(cylinder + 63 * 512);
  }
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  return starts;
}

// Where the next partition usually starts past a volume ending at end (its last byte's next), farthest first:
// a track's sectors after it (a volume may stop a few sectors short of its partition's end: FAT32 rounds its
// size down), the next cylinder starts and the next MiB boundaries.
std::vector<int64_t> PlacesPastEnd(int64_t end) {
  std::vector<int64_t> places;
  const int64_t mib = (end + kMiB - 1) / kMiB * kMiB;
  for (int64_t k = kMiBsPastEnd - 1; k >= 0; --k) places.push_back(mib + k * kMiB);
  const int64_t cylinderBytes = kSectorsPerOldCylinder * 512;
  const int64_t cylinder = (end + cylinderBytes - 1) / cylinderBytes * cylinderBytes;
  for (const int64_t at : {cylinder + cylinderBytes + 63 * 512, cylinder + cylinderBytes, cylinder + 63 * 512, cylinder})
    places.push_back(at);
  for (int64_t k = kSectorsPerTrack - 1; k >= 0; --k) places.push_back(end + k * 512);
  return places;
}

bool AllZero(const uint8_t* p, size_t n) {
  uint64_t any = 0;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  return any == 0;
}
}  // namespace

void TRecovery::scanUsualStarts(const std::vector<TAbstractAnalyser*>& analysers, uint32_t analyseSize,
                                const TVector<TScanRange>& ranges) {
  const int64_t diskSize = FDisk->GetSize();
  const uint32_t blockSize = FDisk->GetBlockSize();
  if (diskSize <= 0 || blockSize == 0 || analyseSize < blockSize) return;
  const int64_t savedBlock = FScanEngineBlock;
  // The near probes of a place and their windows come in one request: one read a place, not one a probe.
  const auto nearBytes =
      static_cast<uint32_t>(std::min<int64_t>(kNearProbesEnd + analyseSize, TDisk::kMaxReadSize - kBackupReach));
  std::vector<uint8_t> window(std::max<uint32_t>(nearBytes, analyseSize) + kBackupReach);
  TProgressPacer pacer;
  TStopWatch watch;
  watch.Start();
  const std::vector<int64_t> starts = UsualStarts(diskSize);
  // A quick scan looks only between the partitions the table lists.
  const auto wanted = [&](int64_t block) {
    if (ranges.IsEmpty()) return true;
    for (uint32_t i = 0; i < ranges.Count(); ++i)
      if (ranges.Get(i).first <= block && block <= ranges.Get(i).last) return true;
    return false;
  };
  // A volume found here: the place just past its end is where the next partition usually starts, aligned or not.
  TDisk* base = FDisk->GetBaseDisk();
  const uint32_t baseBlockSize = base ? base->GetBlockSize() : 0;
  int32_t partitionsSeen = base ? base->GetPartitionCount() : 0;
  std::vector<int64_t> ends;
  int64_t places = 0;
  const auto offer = [&](int64_t ofs, const uint8_t* data, uint32_t length) {
    // No volume's first structure is all zeros.
    if (AllZero(data, blockSize)) return;
    FScanEngineBlock = (ofs / blockSize - ScanEngineFirstDiskBlock) / diskBlocksPerScanEngineBlock;
    UpdateScanPosition();
    if (!FScanBuffer.setPtr(const_cast<uint8_t*>(data), 1, static_cast<int32_t>(length))) return;
    // The file-system scanners look for volumes; the carving follows files in the disk's order only.
    for (TAbstractAnalyser* an : analysers) {
      if (an->FFinished || an == FRawAnalyser.get()) continue;
      try {
        an->scan();
      } catch (...) {
        incFatalErrorCounter();
        LogFmt(ERROR, "Scan Exception in analyser: %s", an->ClassName());
      }
    }
  };
  const auto lookAt = [&](int64_t start) {
    ++places;
    // What the last request holds: [held, held + heldBytes).
    int64_t held = -1;
    uint32_t heldBytes = 0;
    // The end of the volume before: read with the near probes, in the same request.
    const int64_t back = std::max<int64_t>(std::min<int64_t>(start, kBackupReach) / blockSize * blockSize, 0);
    if (back > 0 && start <= diskSize && wanted((start - back) / blockSize)) {
      held = start - back;
      heldBytes = static_cast<uint32_t>(
          std::min<int64_t>({back + nearBytes, diskSize - held, static_cast<int64_t>(window.size())}));
      if (!FDisk->readThrough(held, heldBytes, window.data())) {
        held = -1;
      } else {
        for (const int64_t ofs : {start - kBackupReach, start - static_cast<int64_t>(blockSize)})
          if (ofs >= held && (ofs != start - kBackupReach || kBackupReach != blockSize) && ofs % blockSize == 0)
            offer(ofs, window.data() + (ofs - held), blockSize);
      }
    }
    for (const int64_t probe : kStartProbes) {
      const int64_t ofs = start + probe;
      if (ofs % blockSize != 0 || ofs + blockSize > diskSize || !wanted(ofs / blockSize)) continue;
      const auto length = static_cast<uint32_t>(std::min<int64_t>(analyseSize, diskSize - ofs));
      if (held < 0 || ofs < held || ofs + length > held + heldBytes) {
        const int64_t span = probe <= kNearProbesEnd ? std::max<int64_t>(nearBytes - probe, length) : length;
        held = ofs;
        heldBytes = static_cast<uint32_t>(std::min<int64_t>({span, diskSize - ofs, int64_t(window.size())}));
        // Read beside the cache: these few blocks must not push the scan's lines out.
        if (!FDisk->readThrough(held, heldBytes, window.data())) {
          held = -1;
          continue;
        }
      }
      offer(ofs, window.data() + (ofs - held), length);
    }
    for (; base && partitionsSeen < base->GetPartitionCount(); ++partitionsSeen) {
      auto* p = dynamic_cast<TPartition*>(base->GetPartition(partitionsSeen));
      if (!p || !p->GetIsLostVolume()) continue;
      for (const int64_t at : PlacesPastEnd((p->lastBlock + 1) * static_cast<int64_t>(baseBlockSize)))
        if (at > start && at < diskSize) ends.push_back(at);
    }
  };
  // Places looked at out of the disk's order (the likely ones first, those past a found volume's end): the
  // pass in the disk's order does not look there again.
  std::set<int64_t> looked;
  const int64_t bound = static_cast<int64_t>(starts.size()) * 2 + 4096;
  const auto lookAtPastEnds = [&] {
    // A volume found there adds the places past its own end, nearest first; bounded all the same.
    while (!ends.empty() && places < bound) {
      const int64_t at = ends.back();
      ends.pop_back();
      if (looked.insert(at).second) lookAt(at);
    }
  };
  const auto cancelled = [&] {
    if (!pacer.Due() || fireProgressEvent(0.0, true)) return false;
    Log(INFO, "fireProgressEvent: cancel");
    FScanCancelled = true;
    return true;
  };
  // Where the first partition of a table starts, then, following each volume found to the next, the places
  // where partitions laid one after another start: most disks' volumes are listed within a few hundred reads.
  bool stop = false;
  for (const int64_t at : {int64_t(0), 63 * int64_t(512), kMiB}) {
    if (at >= diskSize || !looked.insert(at).second) continue;
    lookAt(at);
    lookAtPastEnds();
    if ((stop = cancelled())) break;
  }
  for (size_t i = 0; i < starts.size() && !stop; ++i) {
    if (looked.count(starts[i])) continue;
    lookAt(starts[i]);
    lookAtPastEnds();
    stop = cancelled();
  }
  // The disk's end: the last volume's last sector.
  if (!stop && !looked.count(diskSize)) lookAt(diskSize);
  watch.Stop();
  LogFmt(REPORT, "looked for volumes at %d places where partitions usually start (%d ms)", places,
         watch.ElapsedMilliseconds());
  // The scan proper starts where it was to start, whatever a scanner asked to skip to meanwhile.
  FScanEngineBlock = savedBlock;
  UpdateScanPosition();
}

void TRecovery::createQuickScanList(TDisk* disk, TVector<TScanRange>& ranges) {
  Log(INFO, "creating quickscan list");
  ranges.Clear();
  disk->sortPartitionList();
  const int32_t count = disk->GetPartitionCount();
  for (int32_t i = 0; i < count; ++i) {
    auto* p = dynamic_cast<TPartition*>(disk->GetPartition(i));
    if (p)
      LogFmt(INFO, "partition no %2d- block %12d to %12d", i, p->firstBlock, p->lastBlock);
    else
      LogFmt(INFO, "partition no %2d- is not of TPartition type!", i);
  }
  const int64_t window = 2097152 / disk->GetBlockSize();
  int64_t prevEnd = -1;
  for (int32_t i = 0; i <= count; ++i) {
    int64_t first, last;
    if (i == count) {
      first = disk->GetBlockCount();
      last = first + 50;
    } else {
      auto* p = dynamic_cast<TPartition*>(disk->GetPartition(i));
      if (!p) continue;
      first = p->firstBlock;
      last = p->lastBlock;
    }
    const int64_t prev = prevEnd;
    prevEnd = last;
    if (first >= last || first <= prev) continue;
    const int64_t gap = first - prev - 1;
    if (gap < 1) continue;
    if (2 * window >= gap) {
      LogFmt(INFO, "Small empty area exists from block %d to %d", prev + 1, first - 1);
      ranges.PushBack({prev + 1, prev + gap});
      LogFmt(INFO, "=> scanning block %d to %d", prev + 1, prev + gap);
    } else {
      LogFmt(INFO, "Wide empty area exists from block %d to %d", prev + 1, first - 1);
      ranges.PushBack({prev + 1, prev + window});
      LogFmt(INFO, "=> scanning block %d to %d", prev + 1, prev + window);
      ranges.PushBack({first - window, first - 1});
      LogFmt(INFO, "=> scanning block %d to %d", first - window, first - 1);
    }
  }
  Log(INFO, "creating quickscan list- done");
}

void TRecovery::detectBlockOffset(TDisk* disk) {
  if (!disk) return;
  LogFmt(INFO, "aDisk.physicalBlockOfs=%d", disk->physicalBlockOfs);
  // The reads apply the inner disk's own offset: remember both to give each back its own.
  const uint32_t old = disk->physicalBlockOfs;
  const uint32_t oldInner = disk->InnerDisk() ? disk->InnerDisk()->physicalBlockOfs : old;
  SetBlockOffset(disk, 0);
  // Lines cached under the old offset hold other bytes than the detection must see.
  InvalidateIfCached(disk);
  int64_t best = -1;

  const int64_t blockCount = disk->GetBlockCount();
  const int64_t n = std::min(std::max<int64_t>(blockCount / 1000, 100000), blockCount);
  LogFmt(INFO, "ofs detection: detectBlkCnt=%d.", n);
  const uint32_t bs = disk->GetBlockSize();
  const uint32_t bufBlocks = std::max<uint32_t>(2, 2097152 / bs);
  const uint64_t bufSize = static_cast<uint64_t>(bufBlocks) * bs;
  LogFmt(INFO, "ofs detection: blkSize=%d, BufSize=%d", bs, bufSize);
  std::vector<uint8_t> buffer(bufSize);
  std::vector<int32_t> hits(bs, 0);

  const bool ntfs = HasFs(FEnabledFileSystems, TFileSystemType::NTFS);
  const bool fat = HasFs(FEnabledFileSystems, TFileSystemType::FAT);
  const bool hfs = HasFs(FEnabledFileSystems, TFileSystemType::HFS);
  const bool ext2 = HasFs(FEnabledFileSystems, TFileSystemType::EXT2);

  int64_t blk = 0;
  int64_t bufFirst = 0, bufCount = 0;
  while (blk < n - 1 && best == -1) {
    // Each examined block needs the block after it in the buffer: structures run on into it.
    if (blk + 1 >= bufFirst + bufCount) {
      bufFirst = blk;
      bufCount = std::min<int64_t>(bufBlocks, n - blk);
      if (bufCount <= 0) break;
      std::memset(buffer.data(), 0, bufSize);
      disk->readBlocks(bufFirst, static_cast<uint32_t>(bufCount), buffer.data());
    }
    const uint8_t* block = buffer.data() + static_cast<uint64_t>(blk - bufFirst) * bs;
    const uint64_t avail = static_cast<uint64_t>(bufFirst + bufCount - blk) * bs;
    for (uint32_t o = 0; o < bs && best == -1; ++o) {
      if (o + 512 > avail) break;
      const uint8_t* p = block + o;
      bool item = false;
      if (ntfs) {
        if (std::memcmp(p, "INDX", 4) == 0 || std::memcmp(p, "FILE", 4) == 0) {
          item = true;
        } else if (p[0] == 0xEB && p[1] == 0x52 && std::memcmp(p + 3, "NTFS", 4) == 0 && p[510] == 0x55 &&
                   p[511] == 0xAA) {
          best = o;
          LogFmt(INFO, "NTFS bootsector at scanBlk=%d, ofs=%d found. Stopping detection.", blk, o);
        }
      }
      if (fat && best == -1 && p[0] == 0xEB && p[1] == 0x58 &&
          (std::memcmp(p + 3, "MSDOS", 5) == 0 || std::memcmp(p + 3, "MSWIN", 5) == 0) && p[510] == 0x55 &&
          p[511] == 0xAA) {
        best = o;
        LogFmt(INFO, "FAT bootsector at scanBlk=%d, ofs=%d found. Stopping detection.", blk, o);
      }
      if (hfs && best == -1 && ((p[0] == 0x48 && p[1] == 0x2B) || (p[0] == 0x48 && p[1] == 0x58))) {
        // Zero is a multiple of 512 too: demand a real block size and a known version.
        const uint32_t blockSize = BE32(p + 40);
        const uint16_t version = BE16(p + 2);
        if (blockSize >= 512 && (blockSize & (blockSize - 1)) == 0 && (version == 4 || version == 5)) {
          best = o;
          LogFmt(INFO, "HFS Volume header at scanBlk=%d, ofs=%d found. Stopping detection.", blk, o);
        }
      }
      if (ext2 && best == -1 && LE16(p + 56) == 0xEF53 && LE32(p + 76) == 1) {
        best = o;
        LogFmt(INFO, "EXT2/3 superblock found at scanBlk=%d, ofs=%d found. Stopping detection.", blk, o);
      }
      if (!item && best == -1 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) item = true;
      if (item) {
        LogFmt(INFO, "item found at scanBlk=%d. ofs=%d", blk, o);
        ++hits[o];
        if (n / 3 < blk) {
          int64_t sum = 0, with = 0;
          for (uint32_t k = 0; k < bs; ++k)
            if (k != o && hits[k] > 0) {
              sum += hits[k];
              ++with;
            }
          const int64_t avg = with > 0 ? sum / with : 1;
          if (avg > 0 && hits[o] >= 2 * avg) {
            best = o;
            LogFmt(INFO, "Bestofs=%d. HitsAtBlockOfs[Bestofs]=%d, AverageHits=%d. Breaking.", o, hits[o], avg);
          }
        }
      }
    }
    if (best == -1) {
      cancelOperation = !fireProgressEvent(-1.0, false);
      FScanCancelled = cancelOperation;
      if (cancelOperation) break;
      ++blk;
    }
  }
  LogFmt(REPORT, "Block offset detection result: stopped at scanBlk=%d. Bestofs=%d will be used for the main scan.",
         blk, best);
  if (best >= 0) {
    SetBlockOffset(disk, static_cast<uint32_t>(best));
  } else {
    LogFmt(INFO, "using old physicalofs=%d for the main scan.", oldInner);
    disk->physicalBlockOfs = old;
    if (disk->InnerDisk()) disk->InnerDisk()->physicalBlockOfs = oldInner;
  }
  // The scan must not see lines read under the offset used for detection.
  InvalidateIfCached(disk);
  Log(INFO, "ofs hits statistics:");
  for (uint32_t k = 0; k < bs; ++k)
    if (hits[k] > 0) LogFmt(INFO, "Offset=%d, hits=%d", k, hits[k]);
}

bool TRecovery::diskStoppedAnswering(int64_t answeredBlock) {
  if (!FDisk) return false;
  if (!FDisk->IsGone() && (answeredBlock < 0 || FDisk->StillAnswers(answeredBlock))) return false;
  // The kind could not tell: its reads are not tried again, each may take the device's whole time-out.
  if (!FDisk->IsGone()) FDisk->NoteGone(kDiskStoppedText);
  if (!FDiskGone) {
    const std::string why = FDisk->GoneReason();
    LogFmt(REPORT, "the disk stopped answering (%s): block %d read before, does not read now",
           why.empty() ? std::string("every read fails") : why, answeredBlock);
  }
  FDiskGone = true;
  return true;
}

void TRecovery::DumpResultTree() {
  if (!FRootItem || !Logger || !Logger->WouldLog(REPORT)) return;
  Log(REPORT, "-----------tree model dump-----------");
  // The top two levels below the root, as they are loaded; of a folder's items the first few, then how many
  // more it holds (a damaged card may list a folder's entries hundreds of thousands of times).
  struct TDump : TTreeVisitor {
    explicit TDump(TRecovery* engine) : Engine(engine) {}
    TRecovery* Engine;
    struct TFolder {
      std::string Prefix;
      uint32_t Shown = 0;
      uint32_t More = 0;
    };
    std::vector<TFolder> Folders;
    std::string Last;
    TAnswer visit(TVolumeItem* item, int32_t depth, int32_t index) override {
      if (index >= 0 && Folders.back().Shown >= TLogger::KindLimit) {
        ++Folders.back().More;
        return TAnswer::Skip;
      }
      Last = index < 0 ? "0" : Folders.back().Prefix + "." + std::to_string(index);
      if (index >= 0) ++Folders.back().Shown;
      Engine->LogFmt(REPORT, "%s+-[%s]- %s", std::string(2 * depth, ' '), Last, item->getName());
      return TAnswer::Go;
    }
    void enter(TVolumeItem*, int32_t) override { Folders.push_back({Last}); }
    void leave(TVolumeItem*, int32_t depth) override {
      if (Folders.back().More > 0)
        Engine->LogFmt(REPORT, "%s+-[%s.*]- ... %d more", std::string(2 * (depth + 1), ' '), Folders.back().Prefix,
                       Folders.back().More);
      Folders.pop_back();
    }
  } dump(this);
  TTreeWalk::TOptions options;
  options.List = false;
  options.MaxDepth = 1;
  TTreeWalk(dump, options).walk(FRootItem);
  Log(REPORT, "-------------------------------------");
}

void TRecovery::doScan() {
  LogFmt(REPORT, "-------------- doScan: scanType=%s ----------------", ScanTypeName(FScanType));
  if (!FDisk) {
    Log(ERROR, "error: no disk selected");
    return;
  }
  resetFatalErrorCounter();
  cancelOperation = false;
  FScanCancelled = false;
  FDiskGone = false;
  FEarlierVolume = TFileSystemType::None;
  FDisk->invalidate();
  // A deleted photo's bytes are checked by the file system's scanner and by the content search alike.
  const TPictureVerdictScope verdicts(static_cast<const TDisk*>(FDisk));
  // What the scan cannot read of its disk is counted from its first read on.
  beginUnread(FDisk);
  openDiskAsVolume(false);
  TDisk* base = FDisk->GetBaseDisk();

  bool skip = scanParams->skipUsedAllocBlocks == TTriState::Yes;
  scanParams->FOptions = FOptions;
  scanParams->Reset();
  const bool raw = HasFs(FEnabledFileSystems, TFileSystemType::Raw) && FRawAnalyser;
  const bool deletedScan = FScanType == TScanType::scanDeletedFiles;
  TVolume* volume = FAnalyseVolume;
  const uint32_t blockSize = FDisk->GetBlockSize();
  const uint32_t allocSize = volume->getAllocBlockSize();

  scanEngineBlockSize = blockSize;
  if (deletedScan && !raw && volume->hasFlag(TVolumeFlag::flag_mountSuccess))
    scanEngineBlockSize = std::max(blockSize, allocSize);

  TDisk* vdisk = volume->getDisk();
  LogFmt(REPORT, "analysevolume: name=%s, class=%s, diskOffset=%d", volume->FName, volume->ClassName(),
         volume->getDiskOffset());
  LogFmt(REPORT, "allocBlocksize=%d, mskipUsedScanBlocks=%d", allocSize, skip ? 1 : 0);
  if (vdisk) {
    LogFmt(REPORT, "analyservolume.disk: name=%s, mountPoint=%s, devicePath=%s", vdisk->GetName(), vdisk->GetPath(),
           vdisk->GetDisplayPath());
    LogFmt(REPORT, "analyservolume.disk: size=%d bytes / %s ", vdisk->GetSize(),
           FormatSize(static_cast<uint64_t>(vdisk->GetSize())));
    LogFmt(REPORT, "analyservolume.disk: physicalBlockOfs=%d, blockSize=%d", vdisk->physicalBlockOfs,
           vdisk->GetBlockSize());
    LogFmt(REPORT, "analyservolume.disk: autoAddBadBlocks=%d, autoSkipBadBlocks=%d, badBlockTable.Count=%d",
           vdisk->autoAddBadBlocks ? 1 : 0, vdisk->autoSkipBadBlocks ? 1 : 0, base->badBlockTable.Count());
  }

  ScanEngineFirstDiskBlock = deletedScan ? volume->FFirstAllocBlockOfs / blockSize : 0;
  if (ScanEngineFirstDiskBlock < 0 || ScanEngineFirstDiskBlock > FDisk->GetBlockCount()) {
    // The reader's offset of allocation block 0 lies off the disk: scan from the disk's start.
    LogFmt(WARNING, "allocation block 0 at byte %d lies outside the disk; scanning from block 0",
           volume->FFirstAllocBlockOfs);
    ScanEngineFirstDiskBlock = 0;
  }
  diskBlocksPerScanEngineBlock = scanEngineBlockSize / blockSize;
  FScanEngineBlockCount = (FDisk->GetBlockCount() - ScanEngineFirstDiskBlock) / diskBlocksPerScanEngineBlock;
  FAllocBlocksPerEngineBlock = allocSize ? scanEngineBlockSize / allocSize : 1;
  const uint32_t engineBlocksPerAllocBlock = allocSize / scanEngineBlockSize;
  // An allocation block larger than the engine block is judged as the block that contains it.
  const uint32_t allocBlocksAsked = std::max<uint32_t>(1, FAllocBlocksPerEngineBlock);

  const std::string rootText = getText(deletedScan ? "Deleted" : "Lost");
  if (FRootItem) deleteRootItem();
  TVolumeItem* root = volume->createRootItem(rootText);
  setRootItem(root);
  root->setFlag(deletedScan ? TVolumeItemFlag::DELETED : TVolumeItemFlag::LOST, true);
  if (scanParams->skipUsedAllocBlocks == TTriState::Auto) skip = deletedScan;

  TSpeedoMeter speedo;
  std::vector<TAbstractAnalyser*> analysers;
  std::vector<std::unique_ptr<TAbstractAnalyser>> ownedAnalysers;
  FScannerKinds.clear();
  if (raw) {
    analysers.push_back(FRawAnalyser.get());
    if (!FMimeFilter.empty()) FRawAnalyser->setMimeFilter(FMimeFilter);
    FRawAnalyser->setUseSigMatcher(hasOption(UseSigMatcherInRawAnalyser));
  }
  auto addScanners = [&](const auto& kinds) {
    for (TFileSystemType kind : kinds) {
      if (!HasFs(FEnabledFileSystems, kind)) continue;
      if (TAbstractAnalyser* a = TRecoveryMounter::createAnalyserInstance(kind, this)) {
        ownedAnalysers.emplace_back(a);
        analysers.push_back(a);
        FScannerKinds.emplace_back(a, kind);
      }
    }
  };
  if (deletedScan)
    addScanners(kDeletedScanKinds);
  else
    addScanners(kOtherScanKinds);
  if (raw) FRawAnalyser->FOnlyScanner = analysers.size() == 1;

  const int64_t diskSize = FDisk->GetSize();
  int64_t start = 0;
  int64_t end = FScanEngineBlockCount - 1;
  if (scanParams->FScanRangeStart == 0 && scanParams->FScanRangeEnd == 0) scanParams->FScanRangeEnd = diskSize;
  const int64_t rangeStart = scanParams->FScanRangeStart;
  const int64_t rangeEnd = scanParams->FScanRangeEnd;
  if (rangeStart < rangeEnd && diskSize > 0) {
    // Ties to even, as the range boundaries were always computed.
    const double perByte = static_cast<double>(FScanEngineBlockCount) / static_cast<double>(diskSize);
    start = static_cast<int64_t>(std::nearbyint(static_cast<double>(rangeStart) * perByte));
    end = static_cast<int64_t>(std::nearbyint(static_cast<double>(rangeEnd) * perByte)) - 1;
  }

  LogFmt(INFO, "scanDisk.PartitionList.Size = %d", base->GetPartitionCount());
  TVector<TScanRange> ranges(16);
  if (hasOption(quickScan) && FScanType == TScanType::scanLostVolumes && base->GetPartitionCount() > 0) {
    createQuickScanList(base, ranges);
    if (!ranges.IsEmpty()) {
      start = ranges.Get(0).first / diskBlocksPerScanEngineBlock;
      end = FScanEngineBlockCount - 1;
    }
  }

  FScannedBytes = 0;
  FScanEngineBlock = start;
  UpdateScanPosition();

  LogFmt(REPORT, "skipUsedScanBlocks: %d", skip ? 1 : 0);
  LogFmt(REPORT, "disk.BlockSize (bytes): %d", blockSize);
  LogFmt(REPORT, "disk.Size (bytes): %d", diskSize);
  LogFmt(REPORT, "diskBlocksPerScanEngineBlock (blocks): %d", diskBlocksPerScanEngineBlock);
  LogFmt(REPORT, "scanEngineBlockSize (bytes): %d", scanEngineBlockSize);
  LogFmt(REPORT, "scanEngineBlockCount (allocblocks): %d", FScanEngineBlockCount);
  LogFmt(REPORT, "scanEngineBlock (allocblocks): %d", FScanEngineBlock);
  LogFmt(REPORT, "scanDiskOfs (bytes): %d", scanDiskOfs);
  LogFmt(REPORT, "scanDiskBlock (blocks): %d", scanDiskBlock);
  LogFmt(REPORT, "ScanEngineFirstDiskBlock (blocks): %d", ScanEngineFirstDiskBlock);
  LogFmt(REPORT, "scanEngineStartBlock (allocblocks): %d", start);
  LogFmt(REPORT, "scanEngineEndBlock (allocblocks): %d", end);
  LogFmt(REPORT, "scanRange in ofs: %d-%d", rangeStart, rangeEnd);
  LogFmt(REPORT, "scanRange in percent: %d-%d", diskSize > 0 ? rangeStart * 100 / diskSize : 0,
         diskSize > 0 ? rangeEnd * 100 / diskSize : 0);
  LogFmt(REPORT, "AllocBlocksPerScanEngineBlock: %d", FAllocBlocksPerEngineBlock);
  LogFmt(REPORT, "ScanEngineBlocksPerAllocBlock: %d", engineBlocksPerAllocBlock);

  // The window of each step: what the scanners ask for (once they have begun, those still running), at most
  // what the cache hands out at once.
  const auto windowWanted = [&](bool begun) {
    uint32_t wanted = scanEngineBlockSize;
    for (TAbstractAnalyser* a : analysers)
      if (!begun || !a->FFinished) wanted = std::max(wanted, a->getPreferredAnalyseSize());
    return std::min<uint32_t>(wanted, TDisk::kMaxReadSize);
  };
  for (TAbstractAnalyser* a : analysers) {
    LogFmt(REPORT, "Analyser %s: preferred analyse size: %d", a->ClassName(), a->getPreferredAnalyseSize());
    a->onFound = [this](TBaseObject* sender, TBaseObject* found) { onAnalyserFound(sender, found); };
  }
  uint32_t analyseSize = windowWanted(false);
  LogFmt(REPORT, "analyseSize: %d", analyseSize);
  // Windows that reach into the next cache line are then handed out in place, like the others; windows
  // longer than a line (a scanner that asks for a cluster of 256 KiB or more) from the cache's sliding
  // run of lines.
  FDisk->setScanWindow(analyseSize > blockSize ? analyseSize : 0);

  fireProgressEvent(-1.0, true);
  if (hasOption(autoblockoffsetDetection)) {
    fireRecoveryInfoMsg(getText("blockOffsetDetection"), 1);
    detectBlockOffset(FDisk);
  }

  // Reports follow the pacing clock, which a test may hold in its hand.
  TProgressPacer reportPacer;
  FStatistic->reset();
  fireStatistics(FStatistic.get());
  speedo.Start();

  if (!analysers.empty()) {
    Log(INFO, "start scan: calling analysers.scanbegin");
    fireRecoveryInfoMsg(getText("analyserScanBegin"), 1);
    for (TAbstractAnalyser* a : analysers) a->scanBegin();
    // A scanner that gave up at its start (a reader of another file system) wants no windows: every line
    // of the disk would carry a copy of the next one's first bytes for it.
    if (const uint32_t wanted = windowWanted(true); wanted < analyseSize) {
      analyseSize = wanted;
      LogFmt(REPORT, "analyseSize: %d", analyseSize);
      FDisk->setScanWindow(analyseSize > blockSize ? analyseSize : 0);
    }
    fireRecoveryInfoMsg(getText("scanning"), 1);
    Log(REPORT, "------------ scan started ------------");
    if (FScanType == TScanType::scanLostVolumes) scanUsualStarts(analysers, analyseSize, ranges);
  }

  // Lines are read ahead only where every block is read anyway: with skipping on, a block no scanner
  // wants is not read at all. The run of a scan's long windows is not kept past the scan.
  struct TReadAheadScope {
    TCachedDisk* disk;
    ~TReadAheadScope() {
      disk->setReadAhead(false);
      disk->dropScanRun();
    }
  } readAheadScope{FDisk};
  const auto engineBlockOfs = [&](int64_t engineBlock) {
    return (static_cast<int64_t>(diskBlocksPerScanEngineBlock) * engineBlock + ScanEngineFirstDiskBlock)
           << FDisk->GetBlockShift();
  };
  // Reading ahead stops at the window of the last block to be scanned (of the current quick-scan range).
  const auto limitReadAhead = [&](int64_t lastEngineBlock) {
    FDisk->setReadAheadLimit(std::min<int64_t>(diskSize, engineBlockOfs(lastEngineBlock) + analyseSize));
  };
  if (!skip) {
    FDisk->setReadAhead(true);
    limitReadAhead(end != 0 ? end : FScanEngineBlockCount - 1);
  }
  // Where the scan's blocks lie on the disk, for a window that hears nothing while a read stands in a
  // damaged area.
  setLiveSpan(FDisk, start * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock,
              std::min<int64_t>(FDisk->GetBlockCount() - 1,
                                (end + 1) * diskBlocksPerScanEngineBlock + ScanEngineFirstDiskBlock - 1));

  const bool zeroStartsHoldNothing = FScanType == TScanType::scanLostVolumes && !raw;
  // A cancel while the usual starts were looked at ends the scan before its loop.
  bool scanCanTerminate = FScanCancelled;
  // The last block that read whole: where the disk is asked again when a read fails, to tell a bad area
  // from a disk that stopped answering.
  int64_t answeredBlock = -1;
  uint32_t rangeIndex = 0;
  TCachedDisk::TScanRun run;
  // The disk's block size stays as it is for the whole scan: asked once, not at every step.
  const uint32_t blockShift = FDisk->GetBlockShift();
  std::vector<char> usedOf(allocBlocksAsked, 0);
  const auto limitToRange = [&] {
    if (skip || rangeIndex >= ranges.Count()) return;
    limitReadAhead(ranges.Get(rangeIndex).last / diskBlocksPerScanEngineBlock);
  };
  limitToRange();
  // Where allocation and engine blocks nest, a run of used allocation blocks maps to whole engine blocks.
  const bool nested = allocSize != 0 && (scanEngineBlockSize % allocSize == 0 || allocSize % scanEngineBlockSize == 0);
  const int64_t lastEngineBlock = end != 0 ? std::min<int64_t>(end, FScanEngineBlockCount - 1) : FScanEngineBlockCount - 1;
  // The engine blocks from this one on before allocation block next + n, n the used blocks from next on that
  // no scanner needs: a card full of live files has millions of them, each asked of every scanner otherwise.
  const auto stepsOverUsed = [&](int64_t next) -> int64_t {
    const auto allocAt = [&](int64_t engineBlock) {
      return static_cast<int64_t>(static_cast<uint64_t>(engineBlock) * scanEngineBlockSize / allocSize);
    };
    int64_t n = std::max<int64_t>(0, allocAt(lastEngineBlock + 1) - next);
    if (n > 0) n = volume->usedAllocationBlockRun(next, n);
    for (TAbstractAnalyser* an : analysers) {
      if (n <= 0) break;
      if (!an->FFinished) n = std::min(n, an->skippableUsedRun(next, n));
    }
    const auto target = static_cast<int64_t>(static_cast<uint64_t>(next + std::max<int64_t>(0, n)) * allocSize /
                                             scanEngineBlockSize);
    return std::max<int64_t>(1, target - FScanEngineBlock);
  };
  // False when the user cancelled at a progress report.
  const auto reportProgress = [&] {
    if (!reportPacer.Due()) return true;
    fireStatistics(FStatistic.get());
    speedo.Snapshot();
    const double span = static_cast<double>(end - start);
    const double percent = span > 0 ? static_cast<double>(FScanEngineBlock - start) / span * 100.0 : 0.0;
    if (!fireProgressEvent(percent, true)) {
      Log(INFO, "fireProgressEvent: cancel");
      FScanCancelled = true;
      return false;
    }
    reportPacer.Start();
    speedo.Start();
    return true;
  };
  // The order the scanners are asked in: the one that stops a run most often first, as each looks only as far
  // as those before it let pass (its looks past a later scanner's stop are made again in the next run). The
  // answer is the least of all, whatever the order; the counts move a scanner up one place at a time.
  std::vector<TAbstractAnalyser*> quietOrder = analysers;
  std::vector<uint64_t> quietStops(quietOrder.size(), 0);
  // How many blocks from the scan position on every running scanner lets pass, of those whose whole windows
  // the line the scan holds has in memory (0: the block is scanned).
  const auto quietAhead = [&]() -> uint32_t {
    if (!FStepOverQuiet || skip || !ranges.IsEmpty() || !run.ptr || FDisk->scanStamp() != run.stamp || scanDiskOfs < run.ofs) return 0;
    const int64_t heldEnd = std::min(run.end, diskSize);
    if (heldEnd - analyseSize < scanDiskOfs) return 0;
    int64_t fit = (heldEnd - analyseSize - scanDiskOfs) / scanEngineBlockSize + 1;
    fit = std::min<int64_t>({fit, lastEngineBlock - FScanEngineBlock + 1, int64_t{1} << 16});
    if (fit <= 0) return 0;
    TAbstractAnalyser::TQuietRun q{scanDiskOfs, run.ptr + (scanDiskOfs - run.ofs), static_cast<uint32_t>(fit),
                                   scanEngineBlockSize, analyseSize, static_cast<size_t>(heldEnd - scanDiskOfs),
                                   run.stamp};
    bool asked = false;
    try {
      // Each scanner looks only as far as those before it let pass.
      for (size_t k = 0; k < quietOrder.size(); ++k) {
        TAbstractAnalyser* an = quietOrder[k];
        if (an->FFinished) continue;
        asked = true;
        const uint32_t count = an->quietBlocks(q);
        if (count < q.Count) {
          q.Count = count;
          if (++quietStops[k] > (k > 0 ? quietStops[k - 1] : UINT64_MAX)) {
            std::swap(quietOrder[k], quietOrder[k - 1]);
            std::swap(quietStops[k], quietStops[k - 1]);
          }
        }
        if (q.Count == 0) return 0;
      }
      if (!asked) return 0;
      for (TAbstractAnalyser* an : analysers)
        if (!an->FFinished) an->passedQuiet(q);
    } catch (...) {
      // The blocks are scanned one by one, where a scanner's failure is told.
      return 0;
    }
    return q.Count;
  };
  while (FScanEngineBlock < FScanEngineBlockCount && !scanCanTerminate) {
    if (end != 0 && FScanEngineBlock > end) {
      LogFmt(REPORT, "end reason: FScanEngineBlock > ScanEngineEndBlock (%d > %d).", FScanEngineBlock, end);
      break;
    }
    if (const uint32_t quiet = quietAhead(); quiet > 0) {
      answeredBlock = scanDiskBlock + static_cast<int64_t>(quiet - 1) * diskBlocksPerScanEngineBlock;
      speedo.AddBytes(static_cast<uint64_t>(scanEngineBlockSize) * quiet);
      FScanEngineBlock += quiet;
      FScannedBytes += static_cast<int64_t>(scanEngineBlockSize) * quiet;
      UpdateScanPosition(blockShift);
      if (!reportProgress()) break;
      continue;
    }
    int64_t steps = 1;
    try {
      const int64_t a = engineBlockToAllocBlock(volume, FScanEngineBlock);
      // The volume is asked once a step for each allocation block: every scanner gets the same answer. A
      // block whose answer the volume could not give is read.
      bool usedKnown = true;
      try {
        FBlockInUse = false;
        for (uint32_t i = 0; i < allocBlocksAsked && (skip || !FBlockInUse); ++i) {
          usedOf[i] = volume->isAllocationBlockUsed(a + i);
          FBlockInUse = FBlockInUse || usedOf[i];
        }
      } catch (const std::exception& e) {
        FBlockInUse = false;
        usedKnown = false;
        incFatalErrorCounter();
        LogFmt(ERROR, "Exception in analyseVolume.isAllocationBlockUsed: %s", volume->ClassName());
        LogCaught(e);
      } catch (...) {
        FBlockInUse = false;
        usedKnown = false;
        incFatalErrorCounter();
        LogFmt(ERROR, "Exception in analyseVolume.isAllocationBlockUsed: %s", volume->ClassName());
      }

      scanCanTerminate = true;
      bool read = !skip || !usedKnown;
      for (TAbstractAnalyser* an : analysers) {
        if (an->FFinished) continue;
        scanCanTerminate = false;
        if (read) break;
        for (uint32_t i = 0; i < allocBlocksAsked; ++i) {
          if (!an->canSkipBlock(a + i, usedOf[i])) {
            read = true;
            break;
          }
        }
      }

      if (read && !scanCanTerminate) {
        if (scanDiskOfs + analyseSize > diskSize) analyseSize = static_cast<uint32_t>(diskSize - scanDiskOfs);
        // A refused read would leave the previous block's bytes in the buffer: scanners must not see them.
        // Consecutive windows inside one cached line (and its tail) are taken without asking the cache
        // again: the cache keeps that line while the scanners read elsewhere.
        const uint64_t filledBefore = ReadBlocksFilled;
        bool haveData;
        if (run.ptr && scanDiskOfs >= run.ofs && scanDiskOfs + analyseSize <= run.end &&
            FDisk->scanStamp() == run.stamp) {
          haveData = FScanBuffer.setPtr(run.ptr + (scanDiskOfs - run.ofs), 1, static_cast<int32_t>(analyseSize));
        } else {
          haveData = FDisk->getScanData(scanDiskOfs, analyseSize, FScanBuffer, &run);
        }
        // Zeros stand where the disk gave nothing: a bad area, or a disk that stopped answering, whose
        // zeros no scanner is handed.
        if (!haveData || ReadBlocksFilled != filledBefore) {
          if (diskStoppedAnswering(answeredBlock)) {
            LogFmt(REPORT, "end reason: the disk stopped answering at ScanDiskOfs=%d", scanDiskOfs);
            break;
          }
        } else {
          answeredBlock = scanDiskBlock;
        }
        if (!haveData) LogFmt(WARNING, "no data at scanDiskOfs=%d; block not analysed", scanDiskOfs);
        FScanHeld = {};
        if (haveData && run.ptr && FDisk->scanStamp() == run.stamp && scanDiskOfs >= run.ofs && scanDiskOfs < run.end &&
            FScanBuffer.data() == run.ptr + (scanDiskOfs - run.ofs))
          FScanHeld = {run.ptr + (scanDiskOfs - run.ofs), static_cast<size_t>(std::min(run.end, diskSize) - scanDiskOfs)};
        // A volume's first structure is never all zeros: the file-system scanners of a lost-volume scan
        // have nothing to find where the block is (the carving reads on through zeros inside its files).
        const bool nothingToFind = zeroStartsHoldNothing && haveData && AllZero(FScanBuffer.data(), blockSize);
        for (TAbstractAnalyser* an : analysers) {
          if (!haveData || nothingToFind) break;
          if (an->FFinished) continue;
          try {
            an->scan();
          } catch (const std::exception& e) {
            incFatalErrorCounter();
            LogFmt(ERROR, "Scan Exception in analyser: %s", an->ClassName());
            LogCaught(e);
          } catch (...) {
            // A reader's own exception type must not end the scan either.
            incFatalErrorCounter();
            LogFmt(ERROR, "Scan Exception in analyser: %s", an->ClassName());
          }
        }
        FScanHeld = {};
      }

      // A block every scanner passed over: so do they the used blocks after it that none needs either.
      if (skip && usedKnown && !read && !scanCanTerminate && nested && ranges.IsEmpty())
        steps = stepsOverUsed(a + allocBlocksAsked);
      speedo.AddBytes(scanEngineBlockSize * steps);

      if ((steps > 1 || (FScannedBytes & 0xFFF) == 0) && !reportProgress()) break;
    } catch (const std::exception& e) {
      incFatalErrorCounter();
      LogFmt(ERROR, "Exception in recovery loop at ScanDiskBlock=%d, ScanDiskOfs=%d", scanDiskBlock, scanDiskOfs);
      LogCaught(e);
    } catch (...) {
      incFatalErrorCounter();
      LogFmt(ERROR, "Exception in recovery loop at ScanDiskBlock=%d, ScanDiskOfs=%d", scanDiskBlock, scanDiskOfs);
    }

    FScanEngineBlock += steps;
    FScannedBytes += scanEngineBlockSize * steps;
    UpdateScanPosition(blockShift);

    if (!ranges.IsEmpty()) {
      // Only forward: a scanner's skip may already have carried the scan into or past later ranges.
      const int64_t per = diskBlocksPerScanEngineBlock;
      const uint32_t rangeBefore = rangeIndex;
      while (rangeIndex < ranges.Count() && ranges.Get(rangeIndex).last / per < FScanEngineBlock) ++rangeIndex;
      if (rangeIndex != rangeBefore) limitToRange();
      if (rangeIndex >= ranges.Count()) {
        scanCanTerminate = true;
      } else {
        const TScanRange& r = ranges.Get(rangeIndex);
        if (r.first / per > FScanEngineBlock) skipScanToOfs(r.first * static_cast<int64_t>(blockSize));
      }
    }
  }

  if (FScanEngineBlock >= FScanEngineBlockCount)
    LogFmt(REPORT, "end reason: FScanEngineBlock >= FScanEngineBlockCount (%d >= %d)", FScanEngineBlock,
           FScanEngineBlockCount);
  LogFmt(REPORT, "end of scan; ScanCanTerminate=%d, ScanEngineBlock=%d, scanDiskBlock=%d, scanDiskOfs=%d",
         scanCanTerminate ? 1 : 0, FScanEngineBlock, scanDiskBlock, scanDiskOfs);
  LogFmt(REPORT, "DiskErrorCounter: %d", FDisk->GetReadErrorCount());
  speedo.Snapshot();
  speedo.Report();
  fireStatistics(FStatistic.get());

  LogFmt(INFO, "stopping %d analysers", static_cast<int64_t>(analysers.size()));
  if (!analysers.empty()) {
    fireRecoveryInfoMsg(getText("analyserScanEnd"), 1);
    for (TAbstractAnalyser* an : analysers) {
      try {
        an->scanEnd();
      } catch (const std::exception& e) {
        incFatalErrorCounter();
        LogFmt(ERROR, "Exception in scanEnd (%s)", an->ClassName());
        LogCaught(e);
      } catch (...) {
        incFatalErrorCounter();
        LogFmt(ERROR, "Exception in scanEnd (%s)", an->ClassName());
      }
    }
    ownedAnalysers.clear();
    FScannerKinds.clear();
    fireRecoveryInfoMsg(getText("done"), 1);
    Log(INFO, "all analysers stopped");
  }
  // The volumes at usual starts were found first: the disk lists its volumes in their order on it again.
  if (FScanType == TScanType::scanLostVolumes && base && base->GetPartitionCount() > 1) {
    base->sortPartitionList();
    fireDiskListChanged();
  }
  takeUnread(FDisk);
  Log(REPORT, "--------------- scan finished -----------------");
  // The files found whose data lie where the disk is known not to read are told in the list.
  if (FRootItem) TellUnreadableFiles(FRootItem, true);
  // The files found are the files the results list: a scanner's own count may miss what its volume's folders
  // list (a set of entries that the scan saw in two pieces) or count what it later drops.
  if (FRootItem && !FDiskGone && !FScanCancelled && !cancelOperation && FScanType != TScanType::scanLostVolumes) {
    int64_t files = 0, deleted = 0;
    if (CountListedFiles(FRootItem, FMaxItemsCounted, [this] { return cancelHeard(); }, FOnCounted, files, deleted)) {
      if (files != FStatistic->TotalFilesFound)
        LogFmt(INFO, "files found: %d listed, %d counted while scanning", files, FStatistic->TotalFilesFound);
      FStatistic->TotalFilesFound = files;
      FStatistic->TotalDeletedFilesFound = deleted;
      fireStatistics(FStatistic.get());
    }
  }
  // The volumes it mounted for the scanners' questions go with the scan.
  FLiveSpace.reset();
  FStatistic->dump();
  if (base && Logger && Logger->Level.load() > INFO) LogFmt(DEBUG, "%s", base->badBlockTable.ToText());
  DumpResultTree();
}
