#include "fs/fat/fatitem.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/lang.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/checkplace.h"
#include "engine/contentkind.h"
#include "engine/deletedclaims.h"
#include "engine/deletedwipe.h"
#include "engine/treewalk.h"
#include "engine/kindsignature.h"
#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatvolume.h"
#include "storage/cacheddisk.h"

using enum TLogLevel;

namespace {
// Candidate places of a rebuilt first cluster whose first bytes are read before the place counts as unsure.
constexpr size_t kMaxPlacesLooked = 16;
}  // namespace

TFATVolumeItem::TFATVolumeItem(const std::string& name, TVolume* volume, bool isFolder, const char* className)
    : TVolumeItem(name, volume, isFolder, className) {}

TFATVolume* TFATVolumeItem::fatVolume() const { return dynamic_cast<TFATVolume*>(FVolume); }

bool TFATVolumeItem::checksEntryTimes() const {
  const TFATVolume* v = fatVolume();
  if (!v || !v->hasFlag(TVolumeFlag::flag_bsondisk)) return true;
  // Bounded by the depth of any tree a folder list can hold.
  int depth = 0;
  for (const TVolumeItem* i = this; i && depth < 4096; i = i->getParent(), ++depth) {
    if (i->isDeleted() || i->isLost()) return true;
    if (i == v->getRootItem()) return false;
  }
  return false;
}

int64_t TFATVolumeItem::folderPlace() {
  if (!isContainer()) return kNoFolderPlace;
  if (FDataCluster >= 2) return FDataCluster;
  const TFATVolume* v = fatVolume();
  return FDataCluster == 0 && v && FDataOfs > 0 && FDataOfs == v->FRootDirOfs ? 0 : kNoFolderPlace;
}

int64_t TFATVolumeItem::parentPlaceNamed() {
  TFATVolume* v = fatVolume();
  if (!v || !isContainer() || FDataCluster < 2) return kNoFolderPlace;
  std::lock_guard<std::recursive_mutex> guard(v->FReadLock);
  uint32_t parent = 0;
  if (!v->isDirAtClus(FDataCluster, parent)) return kNoFolderPlace;
  // A folder in the root names cluster 0 (some systems write the FAT32 root's own cluster).
  if (parent == 0 || parent == v->FRootDirCluster) {
    if (v->FRootDirCluster >= 2) return v->FRootDirCluster;
    return v->FRootDirOfs > 0 ? 0 : kNoFolderPlace;
  }
  return parent;
}

int64_t TFATVolumeItem::getFSEntryOffset() {
  if (FEntryDiskOfs >= 0) return FEntryDiskOfs;
  TFATVolume* v = fatVolume();
  if (!v) return 0;
  if (FParentCluster >= 2) return v->getDiskOffset() + v->clusterOffset(FParentCluster) + FEntryOfs;
  if (auto* parent = dynamic_cast<TFATVolumeItem*>(FParent)) return v->getDiskOffset() + parent->FDataOfs + FEntryOfs;
  return 0;
}

int64_t TFATVolumeItem::getFSChainStart() {
  TFATVolume* v = fatVolume();
  TFAT* fat = v ? v->getFat() : nullptr;
  if (!fat || fat->useFat == 0 || FDataCluster == 0) return 0;
  return v->getDiskOffset() + fat->entryOffset(FDataCluster);
}

int64_t TFATVolumeItem::getFirstDataBlock() {
  TFATVolume* v = fatVolume();
  if (!v || !v->getDisk() || v->getDisk()->GetBlockSize() == 0) return 0;
  const int64_t bs = v->getDisk()->GetBlockSize();
  if (FDataCluster >= 2) return v->clusterOffset(FDataCluster) / bs;
  return FDataOfs / bs;
}

void TFATVolumeItem::getAttributesText(std::string& text) {
  text = "(" + std::to_string(FAttr) + ") ";
  if ((FAttr & FatAttrLongName) == FatAttrLongName) {
    text += ", " + TrOr("attr_longname", "Long filename");
    return;
  }
  // The names in the user's language where the language files have them.
  static const std::pair<const char*, const char*> names[] = {
      {"attr_readonly", "Read only"}, {"attr_hidden", "Hidden"}, {"attr_system", "System"},
      {"attr_volume", "Volume"},      {"attr_subdir", "SubDir"}, {"attr_archive", "Archive"}};
  for (int bit = 0; bit < 6; ++bit)
    if (FAttr & (1u << bit)) text += ", " + TrOr(names[bit].first, names[bit].second);
}

int32_t TFATVolumeItem::readData(int64_t offset, void* buffer, int32_t count) {
  TFATVolume* v = fatVolume();
  if (!v || count <= 0 || offset < 0) return 0;
  // Found in what an older volume left, whose layout nothing proves: this volume's places hold other bytes.
  if (hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) return 0;
  if (FReadEnd >= 0) {
    if (offset >= FReadEnd) return 0;
    count = static_cast<int32_t>(std::min<int64_t>(count, FReadEnd - offset));
  }
  if (!FJoinedRuns.empty()) return readJoined(offset, static_cast<uint8_t*>(buffer), count);
  std::lock_guard<std::recursive_mutex> guard(v->FReadLock);
  // A file without a live chain is read from the free clusters after its first.
  v->FEnableReverseLot = !v->readsAlongChain(FDataCluster, status());
  const bool ok = v->readFileAt(FDataCluster, buffer, offset, static_cast<uint32_t>(count), true, getCreatedTime(),
                                status());
  v->FEnableReverseLot = false;
  return ok ? count : 0;
}

void TFATVolumeItem::endReadAt(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  FReadEnd = FReadEnd >= 0 ? std::min(FReadEnd, bytes) : bytes;
  setFlag(TVolumeItemFlag::DATA_INCOMPLETE, true);
}

TFATVolumeItem::TReadJudgement TFATVolumeItem::judgeRead() {
  TFATVolume* v = fatVolume();
  const int64_t size = entrySize();
  if (!v || isContainer() || FDataCluster < 2 || size <= 0 || !FJoinedRuns.empty()) return TReadJudgement::NotJudged;
  std::lock_guard<std::recursive_mutex> guard(v->FReadLock);
  if (v->readsAlongChain(FDataCluster, status())) return judgeChain();
  settleRebuiltFirst();
  TFATVolume::TLinearRead plan;
  if (!v->planLinearRead(FDataCluster, size, plan)) return TReadJudgement::OneFreeRun;
  // Clusters past the end of the disk (an image cut short): the read ends there.
  const int64_t diskEnd = v->getDisk() ? v->getDisk()->GetSize() - v->getDiskOffset() : 0;
  int64_t left = size;
  for (const TClusterClaim::TRun& run : plan.Runs) {
    const int64_t bytes = std::min<int64_t>(left, int64_t(run.Count) * v->clusterSize());
    if (bytes > 0 && v->clusterOffset(run.First) + bytes > diskEnd) {
      LogFmt(INFO, "%s: it is read from clusters past the end of the disk", FName);
      endReadAt(size - left + std::max<int64_t>(0, diskEnd - v->clusterOffset(run.First)));
      markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastDiskEnd);
      return TReadJudgement::Told;
    }
    left -= bytes;
  }
  if (plan.FirstHeld || plan.HeldRead > 0) {
    LogFmt(INFO, "%s: a live file holds %s it is read from (from cluster %d): possibly damaged", FName,
           plan.FirstHeld ? "the first cluster" : "clusters", FDataCluster);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NewerFileTook);
    return TReadJudgement::Told;
  }
  // A place rebuilt from the low word claims nothing from other files: it is told where they claim it.
  if (FRebuiltFirst == TRebuiltFirst::Guessed || (!claimsByEntry() && v->runsClaimedByOthers(this, plan.Runs))) {
    LogFmt(INFO, "%s: its entry kept only the low word of its first cluster, and nothing proves the place it is "
           "read from (cluster %d): guessed", FName, FDataCluster);
    markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::FirstClusterGuessed);
    return TReadJudgement::Guessed;
  }
  // Its read ends at the volume's last cluster; the rest was written at the volume's start, which it claims.
  if (plan.Wrapped) {
    LogFmt(INFO, "%s: its size runs past the volume's end (from cluster %d): the rest most likely lies at the "
           "volume's start; incomplete", FName, FDataCluster);
    int64_t read = 0;
    for (const TClusterClaim::TRun& run : plan.Runs) read += int64_t(run.Count) * v->clusterSize();
    // Listed and saved with what its read gives, told incomplete: no read of it gives more.
    FReadEnd = FReadEnd >= 0 ? std::min(FReadEnd, read) : read;
    FListsReadEnd = true;
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::WrapsAtVolumeEnd);
    return TReadJudgement::Told;
  }
  if (const TDoubtReason lost = isDeleted() ? v->deletedClaimLoss(this) : TDoubtReason::None; lost != TDoubtReason::None) {
    LogFmt(INFO, "%s: it shares clusters it is read from with another deleted file and does not keep them: possibly damaged", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, lost, v->deletedClaimPeers(this));
    return TReadJudgement::Told;
  }
  if (plan.SteppedOver == 0) return TReadJudgement::OneFreeRun;
  // Its kind is judged on the bytes the read gives, the same walk that a save reads, as a read of one free run
  // is: only where no check of its kind judges them does the step over live clusters leave a guess.
  const auto read = [this](int64_t ofs, void* b, int32_t n) { return readData(ofs, b, n); };
  switch (JudgeByKind(FName, size, read)) {
    case TKindVerdict::Holds:
      LogFmt(INFO, "%s: read in %d runs past %d live clusters; its kind check finds its bytes whole", FName,
             plan.Runs.size(), plan.SteppedOver);
      return TReadJudgement::Confirmed;
    case TKindVerdict::Refuted:
      LogFmt(INFO, "%s: read in %d runs past %d live clusters; its bytes do not fit its kind: possibly damaged", FName,
             plan.Runs.size(), plan.SteppedOver);
      markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::KindMismatch);
      return TReadJudgement::Told;
    case TKindVerdict::Unchecked: break;
  }
  LogFmt(INFO, "%s: read in %d runs past %d live clusters; nothing checks the bytes: guessed", FName,
         plan.Runs.size(), plan.SteppedOver);
  markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SteppedOverLive);
  return TReadJudgement::Guessed;
}

TFATVolumeItem::TReadJudgement TFATVolumeItem::judgeChain() {
  TFATVolume* v = fatVolume();
  TFAT* fat = v->getFat();
  if (!fat) return TReadJudgement::NotJudged;
  const TFAT::TChainInspection chain = fat->inspectChain(FDataCluster, getSize(), v->chainCheck());
  // The clusters after the loop's start would be read again: the file ends where the chain turns back, as
  // it ends at a link past the volume's last cluster and where the disk ends.
  if (chain.ReadableBytes >= 0) endReadAt(chain.ReadableBytes);
  if (chain.LoopsAfter >= 0) {
    LogFmt(INFO, "%s: its chain comes back to a cluster it passed after %d clusters: read up to there", FName,
           chain.LoopsAfter);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::ChainLoops);
  }
  if (chain.PastDisk) {
    LogFmt(INFO, "%s: its chain runs past the end of the disk", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastDiskEnd);
  }
  if (chain.Crossed) {
    LogFmt(INFO, "%s: its chain runs into clusters another chain links to as well", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::ChainCrossed);
  }
  if (chain.LinksPastVolume) {
    LogFmt(INFO, "%s: its chain links to a cluster past the volume's last", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastVolumeEnd);
  }
  if (hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) return TReadJudgement::Told;
  const uint64_t unread = chain.UnreadSteps;
  if (unread == 0) return TReadJudgement::NotJudged;
  // Where no copy of the table gives a link, the read takes the next cluster: those bytes are this file's
  // only where its kind confirms them.
  const auto read = [this](int64_t ofs, void* b, int32_t n) { return readData(ofs, b, n); };
  if (CheckContentKind(FName, getSize(), read) == TContentFit::Fits) {
    LogFmt(INFO, "%s: %d links of its chain could be read from no copy of the table; its kind check confirms the "
           "clusters that follow", FName, unread);
    return TReadJudgement::Confirmed;
  }
  LogFmt(INFO, "%s: %d links of its chain could be read from no copy of the table; read on in the clusters that "
         "follow: guessed", FName, unread);
  markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::ChainLost);
  return TReadJudgement::Guessed;
}

std::vector<std::pair<int64_t, int64_t>> TFATVolumeItem::readRanges() {
  std::vector<std::pair<int64_t, int64_t>> out;
  TFATVolume* v = fatVolume();
  if (!v || isContainer() || FDataCluster < 2 || v->clusterSize() == 0 || hasFlag(TVolumeItemFlag::DATA_UNLOCATED))
    return out;
  const int64_t cs = v->clusterSize();
  const int64_t size = FReadEnd >= 0 ? std::min(FReadEnd, getSize()) : getSize();
  std::lock_guard<std::recursive_mutex> guard(v->FReadLock);
  if (!v->getFat()) {
    // Without a table a file is read as one run from its first cluster.
    if (size > 0) out.emplace_back(v->getDiskOffset() + v->clusterOffset(FDataCluster), size);
    return out;
  }
  // The same walk as readData's.
  v->FEnableReverseLot = FJoinedRuns.empty() && !v->readsAlongChain(FDataCluster, status());
  for (int64_t ofs = 0; ofs < size;) {
    uint32_t cluster = 0, run = 0;
    const auto left = static_cast<uint32_t>(std::min<int64_t>((size - ofs + cs - 1) / cs, UINT32_MAX));
    if (!runAt(ofs, left, cluster, run) || run == 0) break;
    const int64_t bytes = std::min<int64_t>(int64_t(run) * cs - ofs % cs, size - ofs);
    out.emplace_back(v->getDiskOffset() + v->clusterOffset(cluster) + ofs % cs, bytes);
    ofs += bytes;
  }
  v->FEnableReverseLot = false;
  return out;
}

int64_t TFATVolumeItem::oneRunPlace(int64_t size) {
  // The ranges end where the read ends: a read that ends before size gives no place.
  const std::vector<std::pair<int64_t, int64_t>> ranges = readRanges();
  return size > 0 && ranges.size() == 1 && ranges.front().second == size ? ranges.front().first : -1;
}

bool TFATVolumeItem::runAt(int64_t fileOffset, uint32_t most, uint32_t& cluster, uint32_t& run) {
  TFATVolume* v = fatVolume();
  if (!v || v->clusterSize() == 0 || fileOffset < 0) return false;
  if (FJoinedRuns.empty()) return v->fileRunAt(FDataCluster, fileOffset, most, getCreatedTime(), status(), cluster, run);
  int64_t k = fileOffset / v->clusterSize();
  for (const TRun& r : FJoinedRuns) {
    if (k < r.Count) {
      cluster = r.Cluster + static_cast<uint32_t>(k);
      run = std::min<uint32_t>(std::max<uint32_t>(most, 1), r.Count - static_cast<uint32_t>(k));
      return true;
    }
    k -= r.Count;
  }
  return false;
}

int32_t TFATVolumeItem::readJoined(int64_t offset, uint8_t* buffer, int32_t count) {
  TFATVolume* v = fatVolume();
  const int64_t cs = v->clusterSize();
  for (int32_t done = 0; done < count;) {
    uint32_t cluster = 0, run = 0;
    const int64_t at = offset + done;
    if (!runAt(at, UINT32_MAX, cluster, run)) return 0;
    const int64_t inRun = std::min<int64_t>(int64_t(run) * cs - at % cs, count - done);
    const auto n = static_cast<uint32_t>(std::min<int64_t>(inRun, TDisk::kMaxReadSize));
    if (!v->read(v->clusterOffset(cluster) + at % cs, n, buffer + done)) return 0;
    done += static_cast<int32_t>(n);
  }
  return count;
}

void TFATVolumeItem::fixHighCluster() {
  if (hasFlag(TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED)) return;
  TFATVolume* v = fatVolume();
  if (!v || !v->getFat() || v->getFat()->fatType != FAT32 || !isDeleted() || FDataCluster > 0xFFFF ||
      v->FClusterCount <= 0xFFFF)
    return;
  const uint32_t low = FDataCluster & 0xFFFF;
  bool found = false;
  // A few bytes at each of the places the first cluster may lie, all over the disk, while the scan reads the
  // disk through the cache: a cache line read for each would read the disk many times over.
  const TFATVolume::TBesideCache beside(*v);
  if (isContainer()) {
    for (uint32_t high = 0; high <= 0xFFFF; ++high) {
      const uint32_t c = high << 16 | low;
      if (c > uint64_t(v->FClusterCount) + 1) break;
      uint32_t parent = 0;
      if (c >= 2 && v->isDirAtClus(c, parent)) {
        FDataCluster = c;
        FRebuiltFirst = TRebuiltFirst::Proven;
        found = true;
        break;
      }
    }
    if (!found) {
      // Windows clears the high word of a deleted entry, so the folder is taken to lie near its parent; never
      // past the volume's last cluster.
      FDataCluster = low + (FDirCluster & 0xFFFF0000u);
      if (FDataCluster > uint64_t(v->FClusterCount) + 1) FDataCluster = low;
      FRebuiltFirst = TRebuiltFirst::Guessed;
    }
  } else {
    rebuildFirstCluster(low);
  }
  setFlag(TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED, true);
}

std::vector<uint32_t> TFATVolumeItem::judgedPlaces() const {
  const TFATVolume* v = fatVolume();
  if (!v || !v->getFat() || isContainer() || !isDeleted() || FSize <= 0 || FDataCluster < 2 || !FJoinedRuns.empty() ||
      !ExtensionGivesKind(headExtension()))
    return {};
  if (!hasFlag(TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED) && v->getFat()->fatType == FAT32 &&
      FDataCluster <= 0xFFFF && v->FClusterCount > 0xFFFF)
    return firstClusterCandidates(FDataCluster);
  return {FDataCluster};
}

std::vector<uint32_t> TFATVolumeItem::firstClusterCandidates(uint32_t low) const {
  const TFATVolume* v = fatVolume();
  // Near its folder, as Windows leaves it, then where the entry says, then in order.
  std::vector<uint32_t> order;
  for (const uint32_t c : {low | (FDirCluster & 0xFFFF0000u), low})
    if (c >= 2 && c <= v->FClusterCount + 1 && std::find(order.begin(), order.end(), c) == order.end()) order.push_back(c);
  for (uint64_t c = low; c <= uint64_t(v->FClusterCount) + 1; c += 0x10000)
    if (c >= 2 && std::find(order.begin(), order.end(), uint32_t(c)) == order.end()) order.push_back(uint32_t(c));
  return order;
}

void TFATVolumeItem::rebuildFirstCluster(uint32_t low) {
  TFATVolume* v = fatVolume();
  // The same entry met again (the claims' walk of the tree and the listing parse it each) is placed as before.
  if (v->rebuiltFirstCluster(FEntryDiskOfs, FDataCluster, FRebuiltFirst)) return;
  // Windows clears the high word of a deleted entry, Linux, mtools and cameras keep it, and a kept high word
  // of 0 cannot be told from a cleared one: the first cluster is one of low + k x 65536.
  const bool kindStarts = ExtensionGivesKind(headExtension());
  std::vector<uint32_t> startFits, startOnly;
  uint32_t proven = 0;
  for (const uint32_t c : firstClusterCandidates(low)) {
    if (!kindStarts || proven != 0) break;
    if (!v->isClusterFree(c)) continue;
    // The bytes a read from there gives: the first cluster, then the free ones after it.
    FDataCluster = c;
    if ((lookAtHead(c) & kHeadFit) != uint8_t(TKindFit::Fits)) continue;
    startFits.push_back(c);
    const TContentReader read = [this](int64_t ofs, void* b, int32_t count) { return readData(ofs, b, count); };
    const TCheckPlace placed(read, static_cast<const TDisk*>(v->getDisk()), oneRunPlace(FSize));
    const TContentFit fit = CheckContentKind(FName, FSize, read);
    if (fit == TContentFit::Fits) proven = c;
    if (fit == TContentFit::Unknown) startOnly.push_back(c);
  }
  if (proven == 0 && startOnly.size() == 1) proven = startOnly.front();
  if (proven != 0) {
    FDataCluster = proven;
    FRebuiltFirst = TRebuiltFirst::Proven;
  } else if (!startFits.empty()) {
    FDataCluster = startFits.front();
    FRebuiltFirst = TRebuiltFirst::Pending;
  } else {
    // Near its folder; where a live file holds that place and not the one the entry names, that one.
    const uint32_t borrowed = low + (FDirCluster & 0xFFFF0000u);
    FDataCluster = borrowed != low && low >= 2 && v->isClusterFree(low) && !v->isClusterFree(borrowed) ? low : borrowed;
    FRebuiltFirst = TRebuiltFirst::Pending;
  }
  LogFmt(DEBUG, "%s: first cluster rebuilt from low word %d: %d (%s)", FName, low, FDataCluster,
         proven != 0 ? "proven by its bytes" : "not proven");
  v->noteRebuiltFirstCluster(FEntryDiskOfs, FDataCluster, FRebuiltFirst);
}

std::string TFATVolumeItem::headExtension() const {
  const size_t dot = FName.rfind('.');
  return dot == std::string::npos ? std::string() : FName.substr(dot + 1);
}

uint32_t TFATVolumeItem::headBytes() const {
  const TFATVolume* v = fatVolume();
  return v ? static_cast<uint32_t>(std::clamp<int64_t>(std::min<int64_t>(FSize, v->clusterSize()), 0, kKindHeadBytes)) : 0;
}

uint8_t TFATVolumeItem::HeadLook(const std::string& extension, const uint8_t* head, uint32_t n) {
  static_assert(uint8_t(TKindFit::DoesNotFit) <= kHeadFit, "a head's fit fits its bits");
  uint8_t look = kHeadRead;
  if (std::all_of(head, head + n, [](uint8_t b) { return b == 0; })) look |= kHeadZeros;
  // A text's first cluster holds text: a place of other bytes is not its start.
  return look | static_cast<uint8_t>(StartFitsExtension(extension, head, n));
}

uint8_t TFATVolumeItem::lookAtHead(uint32_t cluster) {
  TFATVolume* v = fatVolume();
  uint8_t head[kKindHeadBytes];
  const uint32_t n = headBytes();
  const std::string extension = headExtension();
  uint8_t look = 0;
  if (v->headLook(FEntryDiskOfs, extension, n, cluster, look)) return look;
  // The first cluster's bytes are those a read of the file from there begins with.
  if (n == 0 || !v->readBytes(v->clusterOffset(cluster), n, head)) return 0;
  look = HeadLook(extension, head, n);
  v->noteHeadLook(FEntryDiskOfs, extension, n, cluster, look);
  return look;
}

void TFATVolumeItem::LookAheadAtHeads(const std::vector<TFATVolumeItem*>& items) {
  TFATVolume* v = items.empty() ? nullptr : items.front()->fatVolume();
  // The table is asked of the places only for the items whose own placing asks it.
  if (!v || !v->getFat() || v->getFat()->fatType != FAT32 || v->FClusterCount <= 0xFFFF) return;
  std::lock_guard<std::recursive_mutex> guard(v->FReadLock);
  // The places fixHighCluster and rebuildFirstCluster look at, where they have not looked yet.
  struct TPlace {
    int64_t Ofs;
    uint32_t Cluster;
    uint32_t Item;
  };
  std::vector<TPlace> places;
  std::vector<std::string> extensions(items.size());
  for (uint32_t i = 0; i < items.size(); ++i) {
    TFATVolumeItem* item = items[i];
    uint32_t placed = 0;
    TRebuiltFirst how{};
    if (!item || item->fatVolume() != v || item->hasFlag(TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED) ||
        !item->isDeleted() || item->isContainer() || item->FDataCluster > 0xFFFF || item->FEntryDiskOfs < 0 ||
        item->headBytes() == 0 || v->rebuiltFirstCluster(item->FEntryDiskOfs, placed, how))
      continue;
    extensions[i] = item->headExtension();
    if (!ExtensionGivesKind(extensions[i])) continue;
    uint8_t look = 0;
    for (const uint32_t c : item->firstClusterCandidates(item->FDataCluster))
      if (v->isClusterFree(c) && !v->headLook(item->FEntryDiskOfs, extensions[i], item->headBytes(), c, look))
        places.push_back({v->clusterOffset(c), c, i});
  }
  if (places.empty()) return;
  std::sort(places.begin(), places.end(), [](const TPlace& a, const TPlace& b) { return a.Ofs < b.Ofs; });
  // Places closer than this are read in one request; a request reads at most a modest span.
  constexpr int64_t kGap = 16384;
  constexpr int64_t kSpanMax = 262144;
  const int64_t volumeEnd = v->getDisk() ? v->getDisk()->GetSize() - v->getDiskOffset() : 0;
  const TFATVolume::TBesideCache beside(*v);
  static thread_local std::vector<uint8_t> span;
  for (size_t i = 0; i < places.size();) {
    const int64_t from = places[i].Ofs;
    int64_t to = from + kKindHeadBytes;
    size_t j = i + 1;
    while (j < places.size() && places[j].Ofs <= to + kGap && places[j].Ofs + int64_t(kKindHeadBytes) - from <= kSpanMax)
      to = places[j++].Ofs + kKindHeadBytes;
    to = std::min(to, volumeEnd);
    const size_t first = i;
    i = j;
    if (to <= from) continue;
    span.resize(static_cast<size_t>(to - from));
    const uint64_t filledBefore = ReadBlocksFilled;
    const bool read = v->readBytes(from, static_cast<uint32_t>(to - from), span.data());
    // Zeros in place of an unreadable sector are counted by the look that reads there, as without the span.
    const bool whole = read && ReadBlocksFilled == filledBefore;
    ReadBlocksFilled = filledBefore;
    if (!whole) continue;
    for (size_t k = first; k < j; ++k) {
      TFATVolumeItem* item = items[places[k].Item];
      const uint32_t n = item->headBytes();
      if (places[k].Ofs + int64_t(n) > to) continue;
      const std::string& extension = extensions[places[k].Item];
      v->noteHeadLook(item->FEntryDiskOfs, extension, n, places[k].Cluster,
                      HeadLook(extension, span.data() + (places[k].Ofs - from), n));
    }
  }
}

bool TFATVolumeItem::mayStartAt(uint32_t cluster) {
  const uint8_t look = lookAtHead(cluster);
  // A place never written reads as zeros: no file starts there.
  return (look & kHeadRead) && !(look & kHeadZeros) && (look & kHeadFit) != uint8_t(TKindFit::DoesNotFit);
}

void TFATVolumeItem::settleRebuiltFirst() {
  TFATVolume* v = fatVolume();
  if (!v || FRebuiltFirst != TRebuiltFirst::Pending) return;
  // The first bytes of the other places the first cluster may lie are looked at, as fixHighCluster does.
  const TFATVolume::TBesideCache beside(*v);
  if (!v->prepareClaims(this)) return;
  const uint32_t low = FDataCluster & 0xFFFF;
  // The place the entry names is its own whatever lies there now (a live or a later deleted file took it, and
  // it is told so). Another candidate is its place only where no live file holds it, no other deleted file's
  // entry claims it and its bytes may start such a file.
  std::vector<uint32_t> others;
  bool unsure = false;
  size_t looked = 0;
  for (const uint32_t c : firstClusterCandidates(low)) {
    if (c == low || !v->isClusterFree(c) || v->runsClaimedByOthers(this, {{c, 1}})) continue;
    if (others.size() > 1 || ++looked > kMaxPlacesLooked) {
      unsure = true;
      break;
    }
    if (mayStartAt(c)) others.push_back(c);
  }
  const bool literalOpen = low >= 2 && v->isClusterFree(low) && !v->runsClaimedByOthers(this, {{low, 1}});
  if (!unsure && others.empty() && low >= 2) {
    FDataCluster = low;
    FRebuiltFirst = TRebuiltFirst::OnlyFree;
  } else if (!unsure && others.size() == 1 && !literalOpen) {
    FDataCluster = others.front();
    FRebuiltFirst = TRebuiltFirst::OnlyFree;
  } else {
    FRebuiltFirst = TRebuiltFirst::Guessed;
  }
  LogFmt(DEBUG, "%s: first cluster from low word %d settled at %d (%s)", FName, low, FDataCluster,
         FRebuiltFirst == TRebuiltFirst::Guessed ? "guessed" : "the only place");
  v->noteRebuiltFirstCluster(FEntryDiskOfs, FDataCluster, FRebuiltFirst);
  // At the place its entry names it claims as every deleted file does.
  if (claimsByEntry()) v->prepareClaims(this);
}

bool TFATVolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  if (!isContainer() || level < 0 || level > maxLevel || hasFlag(TVolumeItemFlag::NOADDCHILDREN)) return false;
  TFATVolume* v = fatVolume();
  if (!v) return false;
  // A folder entry without a cluster would otherwise parse the boot sector.
  if (FDataCluster < 2 && FDataOfs <= 0) return TVolumeItem::addChildren(level, maxLevel);
  // Nor is a place past the volume's last cluster read: none of its folders lies there.
  if (v->FClusterCount > 0 && FDataCluster > uint64_t(v->FClusterCount) + 1) {
    LogFmt(WARNING, "folder %s lies at cluster %d, past the volume's last cluster; its listing is not read", FName,
           FDataCluster);
    setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
    return TVolumeItem::addChildren(level, maxLevel);
  }
  LogFmt(DEBUG, "================== TFATVolumeItem.addChildren: %s (dataCluster=%d, dataOfs=%d) =========================",
         FName, FDataCluster, FDataOfs);
  // The fixed FAT12/16 root ends where its size says, not at the first empty entry.
  const bool fixedRoot = FDataCluster == 0 && FDataOfs > 0 && FDataOfs == v->FRootDirOfs;
  // A folder's clusters lie among its files' data, which a save then reads in its own plan: a cache line
  // around each cluster would read those twice.
  std::unique_ptr<TFATDirParser> parser;
  {
    TReadsOnceScope once;
    parser = std::make_unique<TFATDirParser>(v, v->clusterSize(), FDataCluster, FDataOfs, v->FParseDeleted, true,
                                             fixedRoot ? int64_t(v->fRootDirSize) : -1, checksEntryTimes());
  }
  if (parser->FIncomplete) {
    LogFmt(ERROR, "the listing of folder %s could not be read whole", FName);
    setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
  }
  std::vector<TFATVolumeItem*> added;
  for (TFATDirRecord& rec : parser->FRecords) {
    TFATVolumeItem* child = rec.item.release();
    child->setVolume(v);
    child->FParentCluster = FDataCluster;
    child->fixHighCluster();
    LogFmt(DEBUG, "adding child...%s , cluster=%d", child->getName(), child->FDataCluster);
    if (!addChild(child)) {
      delete child;
      continue;
    }
    added.push_back(child);
    if (level < maxLevel) child->addChildren(level + 1, maxLevel);
  }
  // A folder whose first cluster is one of this folder's own lies inside it: listed, it would give this
  // folder's entries again from there, one level deeper each time.
  for (TFATVolumeItem* child : added)
    child->FInsideParent =
        child->isContainer() && child->FDataCluster >= 2 && parser->FClustersRead.count(child->FDataCluster) > 0;
  // Files read without a live chain are judged before anyone sees them listed.
  for (TFATVolumeItem* child : added) child->judgeRead();
  Log(DEBUG, "================== TFATVolumeItem.addChildren done =========================");
  TVolumeItem::addChildren(level, maxLevel);
  return true;
}

void TFATVolumeItem::PostSave(const std::string& targetPath) {
  Log(DEBUG, "TFATVolumeItem.PostSave");
  try {
    SetFileDateUnix(targetPath, FModified, FCreated, FLastAccess);
    SetFileAttrWIN(targetPath, FAttr);
  } catch (const std::exception& e) {
    LogCaught(e);
  }
  Log(DEBUG, "TFATVolumeItem.PostSave: done");
}

int32_t TFATVolumeItem::wipe(TWipeParams* params) {
  if (!params) return TWipeResult::NotWiped;
  if (params->cancelOperation) return TWipeResult::CancelledBeforeBegin;
  if (!isDeleted() && !isLost()) return TVolumeItem::wipe(params);
  int32_t result = TWipeResult::NotWiped;
  const std::string path = getPath();
  params->FCurrentItem = this;
  params->FCurrentItemText = path;
  params->itemBegin(this);
  bool cancelled = false;
  if (isContainer()) {
    LogFmt(INFO, "wiping deleted or lost FAT folder: %s", path);
    // A folder pointing back at one above it is not listed: its wipe would go round in it.
    ListFolder(this);
    for (uint32_t i = 0; i < FChildren.Count() && !cancelled; ++i) {
      TVolumeItem* child = FChildren.Get(i);
      if (child && TWipeResult::Done(child->wipe(params))) FChildren.Set(i, nullptr);
      cancelled = params->checkCancel(this);
    }
    FChildren.Compact();
    if (!cancelled && FChildren.Count() == 0) result = wipeEntry(params);
  } else {
    result = wipeEntry(params);
  }
  return EndItemWipe(this, params, result, path);
}

namespace {

// Clears bytes 1 to 31 of the deleted short entry at pos and of the deleted long-name entries right
// before it, when the name they give is the item's; answers the number of entries cleared.
int32_t WipeDeletedEntry(uint8_t* window, uint32_t size, uint32_t pos, const std::string& itemName) {
  if (pos + FatEntrySize > size) return 0;
  uint8_t* e = window + pos;
  int32_t blanks = 0;
  if (!IsValidDirEntryAttr(e) || IsLfnEntry(e) || !IsValidShortName(e, blanks) || !IsDeletedMark(e[0]) ||
      IsDotEntry(e) || IsDotDotEntry(e))
    return 0;
  std::u16string longName;
  std::vector<uint8_t*> pieces;
  for (int64_t p = int64_t(pos) - FatEntrySize; p >= 0; p -= FatEntrySize) {
    uint8_t* l = window + p;
    if (EntryAttr(l) != FatAttrLongName || !IsDeletedMark(l[0])) break;
    longName += LfnPieceToStr(l);
    pieces.push_back(l);
  }
  // The parser made the item's name; the same routines must make the names compared with it.
  const bool matches = itemName == EntryShortItemName(e) ||
                       (!pieces.empty() && itemName == WideStrToStr(longName, false));
  if (!matches) return 0;
  std::memset(e + 1, 0, FatEntrySize - 1);
  for (uint8_t* l : pieces) std::memset(l + 1, 0, FatEntrySize - 1);
  return static_cast<int32_t>(1 + pieces.size());
}

}  // namespace

int32_t TFATVolumeItem::wipeEntry(TWipeParams* params) {
  TDisk* disk = FVolume ? FVolume->getDisk() : nullptr;
  if (!disk) return TWipeResult::NotWiped;
  // Its clusters are not where this volume's layout puts them: a wipe there would overwrite other bytes.
  if (hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) {
    LogFmt(WARNING, "%s is not wiped: where its data lie is not known", FName);
    return TWipeResult::NotWiped;
  }
  const int64_t bs = disk->GetBlockSize();
  const int64_t ofs = getFSEntryOffset();
  if (!params->FBuffer || params->FBufferSize < 4 * bs || ofs <= 0) return TWipeResult::NotWiped;
  const int64_t block = ofs / bs;
  const int64_t first = block > 0 ? block - 1 : 0;
  const uint32_t count = static_cast<uint32_t>(std::min<int64_t>(3, disk->GetBlockCount() - first));
  if (count == 0) return TWipeResult::NotWiped;
  const uint32_t pos = static_cast<uint32_t>(ofs % bs + (block > 0 ? bs : 0));
  const uint32_t size = static_cast<uint32_t>(count * bs);
  // The window has a buffer of its own: the wipe buffer holds the pattern the data are overwritten with.
  std::vector<uint8_t> window(size);
  if (!disk->readBlocks(first, count, window.data())) return TWipeResult::NotWiped;
  const std::vector<uint8_t> before = window;
  const int32_t wiped = WipeDeletedEntry(window.data(), size, pos, FName);
  if (wiped == 0) return TWipeResult::NotWiped;
  // The data go first: entries cleared before a failed data write would leave the data without a way back
  // to them for another try.
  int64_t written = 0, fileBytes = 0;
  if (!wipeData(params, written, fileBytes)) {
    Log(ERROR, "Wipe error: Could not overwrite the file's data on disk");
    // The disk's own reason goes to the user with the item left.
    params->FSystemText = disk->WriteFailure();
    return TWipeResult::NotOverwrittenCompletely;
  }
  LogFmt(INFO, "FAT entry wipe: blk=%d, blkOfs=%d, FAT entriesWiped=%d", block, ofs % bs, wiped);
  // Only changed blocks go back: a block that the read skipped holds zeros, not the disk's bytes.
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    const size_t at = size_t(i) * bs;
    if (std::memcmp(before.data() + at, window.data() + at, bs) != 0) ok = disk->writeBlocks(first + i, 1, window.data() + at);
  }
  if (!ok) {
    Log(ERROR, "Wipe error: Could not write FAT entries to disk");
    params->FSystemText = disk->WriteFailure();
    return TWipeResult::NotOverwrittenCompletely;
  }
  Log(INFO, "Wipe success: entries written to disk.");
  if (TFATVolume* v = fatVolume()) v->dropClaim(this);
  return DeletedItemWiped(this, params, written, fileBytes, true);
}

bool TFATVolumeItem::wipeData(TWipeParams* params, int64_t& written, int64_t& fileBytes) {
  written = 0;
  fileBytes = isContainer() ? 0 : std::max<int64_t>(FSize, 0);
  if (!isContainer() && fileBytes == 0) return true;
  TFATVolume* v = fatVolume();
  TDisk* disk = v ? v->getDisk() : nullptr;
  const int64_t cs = v ? v->clusterSize() : 0;
  const int64_t bs = disk ? disk->GetBlockSize() : 0;
  // Without a table or a first cluster nothing tells which clusters are free: nothing is written.
  if (!disk || !v->getFat() || FDataCluster < 2 || cs <= 0 || bs <= 0 || cs % bs != 0) return true;
  if (isContainer()) return wipeListing(params, v, disk);
  // The clusters are those a read of the file takes its bytes from.
  std::lock_guard<std::recursive_mutex> guard(v->FReadLock);
  // The other deleted files are read for their claims before the walk over this one's clusters.
  v->prepareClaims(this);
  struct TReverseLot {
    TFATVolume* V;
    ~TReverseLot() { V->FEnableReverseLot = false; }
  } restore{v};
  v->FEnableReverseLot = true;
  const int64_t clusters = (fileBytes + cs - 1) / cs;
  for (int64_t k = 0; k < clusters;) {
    uint32_t cluster = 0, run = 0;
    const auto most = static_cast<uint32_t>(std::min<int64_t>(clusters - k, 4096));
    if (!runAt(k * cs, most, cluster, run) || run == 0) {
      LogFmt(WARNING, "wipe: the clusters of %s end at cluster %d of %d", FName, k, clusters);
      break;
    }
    for (uint32_t i = 0; i < run; ++i, ++k) {
      const uint32_t c = cluster + i;
      // A cluster a live file took holds that file's data now, and one another deleted file written later
      // claims holds that file's: never written.
      if (!v->isClusterFree(c) || !v->keepsClaimedCluster(this, c)) continue;
      const int64_t at = v->getDiskOffset() + v->clusterOffset(c);
      if (!params->writePattern(disk, at / bs, cs / bs)) return false;
      written += std::min<int64_t>(cs, fileBytes - k * cs);
    }
  }
  return true;
}

bool TFATVolumeItem::wipeListing(TWipeParams* params, TFATVolume* v, TDisk* disk) {
  const int64_t cs = v->clusterSize();
  const int64_t bs = disk->GetBlockSize();
  // The table no longer chains a deleted folder: its listing is the first cluster, as the listing was
  // read. Only a free cluster that still opens with the folder's own "." entry is its listing; anything
  // else there is another file's.
  std::lock_guard<std::recursive_mutex> guard(v->FReadLock);
  uint32_t parent = 0;
  if (!v->isClusterFree(FDataCluster) || !v->isDirAtClus(FDataCluster, parent)) return true;
  const int64_t at = v->getDiskOffset() + v->clusterOffset(FDataCluster);
  return params->writePattern(disk, at / bs, cs / bs);
}
