#include "engine/livespace.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "core/logging.h"
#include "engine/placeholdervolume.h"
#include "engine/recoverymounter.h"
#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "storage/disks.h"
#include "storage/partition.h"
#include "storage/partitions.h"

using enum TLogLevel;

namespace {
// A GUID partition table keeps a copy of its header and entries in the disk's last blocks.
constexpr int64_t kGptBackupBlocks = 33;
// A damaged table may list many partitions: only so many volumes are mounted for the question.
constexpr size_t kMaxPartitions = 64;
// The walk below a found volume's root: items looked at and folder depth.
constexpr int64_t kMaxItemsTold = 1000000;
constexpr int32_t kMaxDepthTold = 256;
}  // namespace

TLiveSpace::TLiveSpace(TDisk* disk, TVolume* analysed, TScanParams* scanParams)
    : TBaseObject("TLiveSpace"), FDisk(disk), FAnalysed(analysed), FScanParams(scanParams) {}

TLiveSpace::~TLiveSpace() {
  // The volumes read through the partitions: they go first.
  for (TVolume* v : FOwned) {
    delete v->getRootItem();
    delete v;
  }
  FOwned.clear();
  FPartitions.clear();
}

void TLiveSpace::gather() {
  FGathered = true;
  if (!FDisk || !FAnalysed) return;
  const int64_t diskSize = FDisk->GetSize();
  if (!dynamic_cast<TPlaceholderVolume*>(FAnalysed)) {
    // A mounted volume: what it holds it says itself, from its start to the end of its last allocation block
    // (two more, for the cluster numbers a FAT volume counts from 2); past that lies what it does not know.
    if (!FAnalysed->hasFlag(TVolumeFlag::flag_mountSuccess)) return;
    const int64_t start = FAnalysed->getDiskOffset();
    const int64_t blocks = FAnalysed->getAllocBlockCount(), size = FAnalysed->getAllocBlockSize();
    int64_t end = diskSize;
    if (blocks > 0 && size > 0 && blocks < (INT64_MAX - start) / size - 2)
      end = std::min(diskSize, start + FAnalysed->FFirstAllocBlockOfs + (blocks + 2) * size);
    if (end > start) FPlaces.push_back({start, end, FAnalysed});
    return;
  }
  // The whole disk, which mounts as no volume: its partition table tells where volumes live now.
  TPartitionTableParser parser;
  try {
    parser.parsePartitionTable(FDisk);
  } catch (const std::exception& e) {
    LogFmt(WARNING, "the partition table could not be read: %s", e.what());
    return;
  }
  const int64_t bs = FDisk->GetBlockSize();
  if (bs <= 0) return;
  FTableBlocks.Assign(parser.structureRanges);
  if (parser.tableKind == 2) {
    // The header of a GUID table follows its protective MBR; its copy lies at the disk's end.
    FTableBlocks.AddRange(0, 1, 0);
    const int64_t blocks = FDisk->GetBlockCount();
    FTableBlocks.AddRange(std::max<int64_t>(blocks - kGptBackupBlocks, 0), blocks - 1, 0);
  }
  TRecoveryMounter mounter(FScanParams);
  for (auto& partition : parser.partitions) {
    if (FPlaces.size() >= kMaxPartitions) break;
    TPartition* p = partition.get();
    const int64_t start = p->firstBlock * bs, end = (p->lastBlock + 1) * bs;
    if (start < 0 || end <= start) continue;
    TVolume* volume = nullptr;
    TFileSystemType kind = TFileSystemType::None;
    try {
      if (!mounter.automount(p, false, volume, kind)) volume = nullptr;
    } catch (const std::exception& e) {
      LogFmt(WARNING, "the volume of partition %s could not be mounted: %s", p->GetName(), e.what());
      volume = nullptr;
    }
    LogFmt(INFO, "live space: partition %s at block %d to %d holds %s", p->GetName(), p->firstBlock, p->lastBlock,
           volume ? volume->ClassName() : "no volume that mounts");
    FPlaces.push_back({start, end, volume});
    if (volume) FOwned.push_back(volume);
    FPartitions.push_back(std::move(partition));
  }
}

bool TLiveSpace::holds(int64_t diskOffset, int64_t count) {
  if (!FGathered) gather();
  if (count <= 0 || diskOffset < 0) return false;
  const int64_t end = diskOffset + count;
  const int64_t bs = FDisk ? FDisk->GetBlockSize() : 0;
  if (bs > 0)
    for (const TRange& r : FTableBlocks.Items())
      if (r.First * bs < end && (r.Last + 1) * bs > diskOffset) return true;
  for (const TPlace& place : FPlaces) {
    const int64_t from = std::max(diskOffset, place.Start), to = std::min(end, place.End);
    if (from >= to) continue;
    // What no volume mounts at is not known to be free.
    if (!place.Volume) return true;
    // The partition's volume reads offsets on its partition; the analysed volume on the scanned disk.
    const int64_t base = place.Volume == FAnalysed ? 0 : place.Start;
    if (!place.Volume->isDiskRangeFree(from - base, to - from)) return true;
  }
  return false;
}

TVolume* TLiveSpace::volumeAt(int64_t diskOffset, int64_t* base) {
  if (!FGathered) gather();
  for (const TPlace& place : FPlaces)
    if (diskOffset >= place.Start && diskOffset < place.End && place.Volume) {
      if (base) *base = place.Volume == FAnalysed ? 0 : place.Start;
      return place.Volume;
    }
  return nullptr;
}

bool TLiveSpace::covers(int64_t diskOffset) {
  if (!FGathered) gather();
  return std::any_of(FPlaces.begin(), FPlaces.end(),
                     [diskOffset](const TPlace& p) { return diskOffset >= p.Start && diskOffset < p.End; });
}

bool TLiveSpace::coversAnyOf(TVolume* old) {
  if (!FGathered) gather();
  if (!old || !FDisk) return false;
  const int64_t diskSize = FDisk->GetSize();
  const int64_t start = old->getDiskOffset();
  const int64_t blocks = old->getAllocBlockCount(), size = old->getAllocBlockSize();
  int64_t end = diskSize;
  if (blocks > 0 && size > 0 && old->FFirstAllocBlockOfs >= 0 && blocks < (INT64_MAX - start - old->FFirstAllocBlockOfs) / size - 2)
    end = std::min(diskSize, start + old->FFirstAllocBlockOfs + (blocks + 2) * size);
  if (start < 0 || end <= start) return false;
  for (const TPlace& place : FPlaces)
    if (place.Start < end && place.End > start) return true;
  const int64_t bs = FDisk->GetBlockSize();
  if (bs > 0)
    for (const TRange& r : FTableBlocks.Items())
      if (r.First * bs < end && (r.Last + 1) * bs > start) return true;
  return false;
}

int64_t TLiveSpace::tellFilesBelow(TVolumeItem* folder, const std::function<bool()>& cancelled) {
  if (!folder) return 0;
  struct TTell : TTreeVisitor {
    TTell(TLiveSpace* space, const std::function<bool()>& cancelled) : Space(space), Cancelled(cancelled) {}
    TLiveSpace* Space;
    const std::function<bool()>& Cancelled;
    int64_t Told = 0, Seen = 0;
    bool cancelled() override { return Cancelled && Cancelled(); }
    TAnswer visit(TVolumeItem* item, int32_t depth, int32_t) override {
      if (depth > 0 && ++Seen > kMaxItemsTold) return TAnswer::Stop;
      if (item->isContainer()) return TAnswer::Go;
      for (const auto& [offset, length] : item->readRanges())
        if (Space->holds(offset, length)) {
          Space->LogFmt(INFO, "%s: the volume now at its place holds clusters it is read from: possibly damaged",
                        item->getName());
          item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::LiveVolumeHolds);
          ++Told;
          break;
        }
      return TAnswer::Go;
    }
  } tell(this, cancelled);
  TTreeWalk::TOptions options;
  options.MaxDepth = kMaxDepthTold - 1;
  TTreeWalk(tell, options).walkBelow(folder);
  if (tell.Told > 0) LogFmt(INFO, "files read over what the volumes living there hold: %d", tell.Told);
  return tell.Told;
}
