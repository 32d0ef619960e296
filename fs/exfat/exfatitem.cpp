#include "fs/exfat/exfatitem.h"

#include <cstring>

#include <algorithm>
#include <unordered_set>

#include "core/byteorder.h"
#include "core/unicodestream.h"
#include "engine/contentkind.h"
#include "engine/deletedwipe.h"
#include "engine/treewalk.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatvolume.h"
#include "storage/cacheddisk.h"

using enum TLogLevel;

namespace {
// Largest single disk request of a contiguous read.
constexpr int32_t kMaxPiece = 4194304;
// The marks judging a deleted file's data may give it.
constexpr uint64_t kJudgedMarks =
    TVolumeItemFlag::POSSIBLY_DAMAGED | TVolumeItemFlag::DATA_GUESSED | TVolumeItemFlag::DATA_INCOMPLETE;
}  // namespace

TExFATVolumeItem::TExFATVolumeItem(const std::string& name, TVolume* volume, uint32_t aCluster, int64_t dataLength,
                                   bool isFolder)
    : TVolumeItem(name, volume, isFolder, "TExFATVolumeItem"), cluster(aCluster), datalen(dataLength) {}

const std::vector<TExFATClusterRun>& TExFATVolumeItem::NoRuns() {
  static const std::vector<TExFATClusterRun> none;
  return none;
}

TExFATVolume* TExFATVolumeItem::exfatVolume() const { return dynamic_cast<TExFATVolume*>(FVolume); }

int64_t TExFATVolumeItem::getFSChainStart() {
  TExFATVolume* volume = exfatVolume();
  if (!volume || hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS)) return 0;
  return volume->fatEntryDiskOffset(cluster);
}

int64_t TExFATVolumeItem::getFirstDataBlock() {
  TExFATVolume* volume = exfatVolume();
  if (!volume || !volume->getDisk() || volume->getDisk()->GetBlockSize() == 0) return 0;
  return volume->clusterDiskOffset(cluster) / volume->getDisk()->GetBlockSize();
}

int32_t TExFATVolumeItem::readData(int64_t offset, void* buffer, int32_t count) {
  TExFATVolume* volume = exfatVolume();
  if (count <= 0 || !volume || !buffer || offset < 0 || !volume->getDisk()) return 0;
  if (hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) return 0;
  // Past the data length lie other files' clusters or nothing at all; past the end of a cut read, nothing
  // of its own.
  const int64_t end = readEnd() >= 0 ? std::min(readEnd(), datalen) : datalen;
  if (offset >= end) return 0;
  auto wanted = static_cast<int32_t>(std::min<int64_t>(count, end - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  // Past the valid data length the clusters hold what was there before: a file reads zeros there.
  const int64_t valid = !isContainer() && validlen() >= 0 ? std::min(validlen(), datalen) : datalen;
  if (offset >= valid) {
    std::memset(out, 0, static_cast<size_t>(wanted));
    return wanted;
  }
  const bool noFat = volume->superBlock->fatcount == 0;
  if (noFat && !hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS) && !hasFlag(TVolumeItemFlag::DELETED)) {
    // A live file kept in a FAT chain lies in one run only by chance (the drivers write a file that fits
    // one run without a chain): on a rebuilt volume whose FAT was not found, only its first cluster is
    // known, and the read ends there rather than give other files' bytes as its own.
    const int64_t known = volume->superBlock->clustersize;
    if (offset >= known) {
      LogFmt(WARNING, "\"%s\": no FAT for its chain; only its first cluster is read", FName);
      return 0;
    }
    wanted = static_cast<int32_t>(std::min<int64_t>(wanted, known - offset));
  }
  // A deleted file's chain is gone from the FAT as a rule; without a FAT it is read as one run, the likeliest
  // place of its data, and the item says it is a guess.
  const bool contiguous = hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS) || noFat;
  const int32_t result = !runs().empty() ? readRuns(volume, offset, out, wanted)
                         : contiguous    ? readContiguous(volume, offset, out, wanted)
                                         : readChained(volume, offset, out, wanted);
  if (result == wanted && offset + wanted > valid)
    std::memset(out + (valid - offset), 0, static_cast<size_t>(offset + wanted - valid));
  if (result != wanted) {
    const TExFATSuperBlock& sb = *volume->superBlock;
    LogFmt(ERROR,
           "usingAFAT=%d, result=%d, vol.DiskOffset=%d, clusToAdvance=%d, clusOfs=%d, readOfs=%d, ofs=%d, count=%d, "
           "vol.superBlock.blocksperclusterbits=%d, vol.superBlock.ClusterSize=%d",
           contiguous ? 0 : 1, result, volume->getDiskOffset(), offset / sb.clustersize, offset % sb.clustersize,
           volume->clusterDiskOffset(cluster) + offset, offset, count, sb.blocksperclusterbits, sb.clustersize);
  }
  return result;
}

int32_t TExFATVolumeItem::readContiguous(TExFATVolume* volume, int64_t offset, uint8_t* buffer, int32_t count) {
  const int64_t start = volume->clusterDiskOffset(cluster) + offset;
  int32_t done = 0;
  while (done < count) {
    const int32_t piece = std::min(count - done, kMaxPiece);
    if (!volume->getDisk()->read(start + done, static_cast<uint32_t>(piece), buffer + done)) return 0;
    done += piece;
  }
  return done;
}

int32_t TExFATVolumeItem::readRuns(TExFATVolume* volume, int64_t offset, uint8_t* buffer, int32_t count) {
  const int64_t clusterSize = volume->superBlock->clustersize;
  if (clusterSize <= 0 || runs().empty()) return 0;
  const std::vector<TExFATClusterRun>& walked = FRareData->Runs;
  const std::vector<int64_t>& starts = FRareData->Starts;
  int32_t done = 0;
  while (done < count) {
    const int64_t at = offset + done;
    const int64_t index = at / clusterSize;
    const auto it = std::upper_bound(starts.begin(), starts.end(), index);
    if (it == starts.begin()) break;
    const auto r = static_cast<size_t>(it - starts.begin() - 1);
    const int64_t inRun = index - starts[r];
    // Past the last cluster the walk found: the read ends short, and the save says so.
    if (inRun >= walked[r].count) break;
    const int64_t within = at % clusterSize;
    const auto piece = static_cast<int32_t>(
        std::min<int64_t>({count - done, (walked[r].count - inRun) * clusterSize - within, kMaxPiece}));
    if (!volume->getDisk()->read(volume->clusterDiskOffset(int64_t{walked[r].first} + inRun) + within,
                                 static_cast<uint32_t>(piece), buffer + done))
      break;
    done += piece;
  }
  return done;
}

void TExFATVolumeItem::setValidlen(int64_t bytes) {
  // At or past the data length the file reads all of it, as with none.
  if (bytes >= 0 && bytes < datalen) rareData().ValidLen = bytes;
  else if (FRareData) FRareData->ValidLen = -1;
}

void TExFATVolumeItem::endReadAt(int64_t bytes) {
  bytes = std::max<int64_t>(bytes, 0);
  const int64_t before = readEnd();
  rareData().ReadEnd = before >= 0 ? std::min(before, bytes) : bytes;
  setFlag(TVolumeItemFlag::DATA_INCOMPLETE, true);
}

void TExFATVolumeItem::judgeDeletedData() {
  TExFATVolume* volume = exfatVolume();
  if (!volume || isContainer() || !volume->isValidCluster(cluster)) return;
  const bool contiguous = hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS);
  // A first cluster the bitmap or a live entry gives to a live file holds that file's bytes now, and its FAT
  // entry that file's chain: what is read there is not this file's.
  const bool firstTaken = volume->bitmapLoaded && !volume->isClusterFree(cluster);
  if (firstTaken) markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NewerFileTook);
  // Past the valid data length nothing is read from the disk.
  const int64_t bytes = validlen() >= 0 ? std::min(validlen(), datalen) : datalen;
  const int64_t clusterSize = volume->superBlock->clustersize;
  if (bytes <= 0 || clusterSize <= 0) return;
  // Zeros handed out for blocks that could not be read (the card pulled out since the scan, sectors that
  // fail) are neither its chain nor its bytes: it is told as a judging that read them told it, or as unreadable.
  const uint64_t filledBefore = ReadBlocksFilled;
  const auto unread = [filledBefore] { return ReadBlocksFilled != filledBefore; };
  TExFATDeletedWalk walk;
  // A chained file whose first cluster was taken is read along the chain found there, as before.
  const bool walked = (contiguous || !firstTaken) && WalkDeletedFile(*volume, cluster, (bytes + clusterSize - 1) / clusterSize,
                                                                   contiguous, walk);
  if (unread()) return tellAsJudgedBefore();
  // Its chain was read from the FAT.
  bool readDisk = walked && !contiguous && volume->superBlock->fatcount != 0 && walk.clusters > 1;
  if (walked) {
    if (walk.tookLive) markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NewerFileTook);
    if (walk.chainLooped) markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::StructureBroken);
    // Its read ends at the volume's last cluster; the rest was written at the volume's start.
    if (walk.wrapped) {
      markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::WrapsAtVolumeEnd);
      endReadAt(int64_t{walk.clusters} * clusterSize);
    }
    if (!contiguous && !walk.runs.empty()) {
      rareData();
      FRareData->Runs = std::move(walk.runs);
      int64_t start = 0;
      for (const TExFATClusterRun& r : FRareData->Runs) {
        FRareData->Starts.push_back(start);
        start += r.count;
      }
    }
  }
  if (fileofs != 0 && volume->bitmapLoaded) {
    const TDoubtReason lost = volume->deletedClaimLoss(fileofs);
    if (lost != TDoubtReason::None) markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, lost, volume->deletedClaimPeers(fileofs));
  }
  // Read from free clusters no chain names: its bytes are judged by its kind, alike whether the read stepped
  // over live files' clusters or not; only a step over them with no check of its kind to judge is a guess.
  if ((walk.steppedOverLive || walk.guessed) && !hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) {
    const auto read = [this](int64_t ofs, void* buffer, int32_t n) { return readData(ofs, buffer, n); };
    const TKindVerdict verdict = JudgeByKind(FName, getSize(), read);
    if (unread()) return tellAsJudgedBefore();
    readDisk = true;
    if (verdict == TKindVerdict::Refuted)
      markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::KindMismatch);
    else if (verdict == TKindVerdict::Unchecked && walk.steppedOverLive)
      markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SteppedOverLive);
  }
  if (readDisk && fileofs != 0)
    volume->keepDeletedJudgement(fileofs, {status() & kJudgedMarks, doubtReason(), readEnd()});
}

void TExFATVolumeItem::tellAsJudgedBefore() {
  TExFATVolume* volume = exfatVolume();
  TExFATVolume::TDeletedJudgement before;
  if (!volume || fileofs == 0 || !volume->keptDeletedJudgement(fileofs, before)) {
    markUnreadable();
    return;
  }
  // Its marks are set in the order the judging set them: the first doubt names the reason.
  if (before.Marks & TVolumeItemFlag::POSSIBLY_DAMAGED) markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, before.Why);
  if (before.Marks & TVolumeItemFlag::DATA_GUESSED) markDoubt(TVolumeItemFlag::DATA_GUESSED, before.Why);
  if (before.ReadEnd >= 0) endReadAt(before.ReadEnd);
  else if (before.Marks & TVolumeItemFlag::DATA_INCOMPLETE) setFlag(TVolumeItemFlag::DATA_INCOMPLETE, true);
  if (volume->bitmapLoaded) {
    const TDoubtReason lost = volume->deletedClaimLoss(fileofs);
    if (lost != TDoubtReason::None) markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, lost, volume->deletedClaimPeers(fileofs));
  }
}

std::vector<std::pair<int64_t, int64_t>> TExFATVolumeItem::readRanges() {
  std::vector<std::pair<int64_t, int64_t>> out;
  TExFATVolume* volume = exfatVolume();
  if (!volume || isContainer() || !volume->getDisk() || hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) return out;
  const int64_t clusterSize = volume->superBlock->clustersize;
  // Past the valid data length nothing is read from the disk, nor past where a cut read ends.
  const int64_t valid = validlen() >= 0 ? std::min(validlen(), datalen) : datalen;
  const int64_t bytes = readEnd() >= 0 ? std::min(readEnd(), valid) : valid;
  if (bytes <= 0 || clusterSize <= 0) return out;
  if (!runs().empty()) {
    int64_t left = bytes;
    for (const TExFATClusterRun& r : runs()) {
      if (left <= 0) break;
      const int64_t n = std::min<int64_t>(left, int64_t(r.count) * clusterSize);
      out.emplace_back(volume->clusterDiskOffset(r.first), n);
      left -= n;
    }
    return out;
  }
  if (hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS) || volume->superBlock->fatcount == 0) {
    out.emplace_back(volume->clusterDiskOffset(cluster), bytes);
    return out;
  }
  // Along the chain, as readChained walks it: a chain that comes back to a cluster it passed ends there.
  uint32_t current = cluster;
  std::unordered_set<uint32_t> passed;
  const int64_t clusters = std::min<int64_t>((bytes + clusterSize - 1) / clusterSize, volume->superBlock->clustercount);
  for (int64_t k = 0; k < clusters; ++k) {
    if (k > 0 && !advance(volume, current)) break;
    if (!passed.insert(current).second) break;
    const int64_t n = std::min<int64_t>(clusterSize, bytes - k * clusterSize);
    const int64_t at = volume->clusterDiskOffset(current);
    if (!out.empty() && out.back().first + out.back().second == at)
      out.back().second += n;
    else
      out.emplace_back(at, n);
  }
  return out;
}

void TExFATVolumeItem::judgeRunsEnd() {
  TExFATVolume* volume = exfatVolume();
  TDisk* disk = volume ? volume->getDisk() : nullptr;
  if (!disk || isContainer() || !volume->isValidCluster(cluster)) return;
  const int64_t clusterSize = volume->superBlock->clustersize;
  const int64_t heapEnd = volume->clusterDiskOffset(volume->superBlock->clustercount + 2);
  const bool contiguous = !runs().empty() || hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS) || volume->superBlock->fatcount == 0;
  if (!contiguous && heapEnd <= disk->GetSize()) return;
  const int64_t bytes = validlen() >= 0 ? std::min(validlen(), datalen) : datalen;
  int64_t covered = 0;
  for (const auto& [offset, length] : readRanges()) {
    if (offset + length > disk->GetSize()) {
      LogFmt(INFO, "\"%s\": it is read from clusters past the end of the disk", FName);
      markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastDiskEnd);
      endReadAt(covered + std::max<int64_t>(0, disk->GetSize() - offset));
      return;
    }
    if (clusterSize > 0 && offset + length > heapEnd) {
      LogFmt(INFO, "\"%s\": it is read from clusters past the volume's last", FName);
      markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastVolumeEnd);
      return;
    }
    covered += length;
  }
  // A chain whose walk stops at a cluster that is not on the disk.
  if (!contiguous && covered < bytes && heapEnd > disk->GetSize()) {
    LogFmt(INFO, "\"%s\": its chain runs past the end of the disk", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastDiskEnd);
    endReadAt(covered);
  }
}

bool TExFATVolumeItem::advance(TExFATVolume* volume, uint32_t& current) {
  const uint32_t next = volume->getNextFatCluster(current);
  if (next == TExFATVolume::kEndOfChain) return false;
  current = (next < 2 || next == TExFATVolume::kBadCluster) ? current + 1 : next;
  return volume->isReadableCluster(current);
}

void TExFATVolumeItem::setCursor(int64_t index, uint32_t current) {
  if (index >= 0 && index <= UINT32_MAX - 1) cursor = (static_cast<uint64_t>(index) << 32) | current;
}


int32_t TExFATVolumeItem::readChained(TExFATVolume* volume, int64_t offset, uint8_t* buffer, int32_t count) {
  const uint32_t clusterSize = volume->superBlock->clustersize;
  const int64_t index = offset / clusterSize;
  uint32_t within = static_cast<uint32_t>(offset % clusterSize);
  // A chain holds no more clusters than the volume; its data length bounds the walk too, as the offset
  // and count were cut to it.
  const int64_t maxClusters = volume->superBlock->clustercount;
  if (index >= maxClusters) return 0;
  // The save reads from the start upwards: go on from where the last read stopped.
  int64_t at = 0;
  uint32_t current = cluster;
  const uint64_t saved = cursor;
  if (saved != kNoCursor && static_cast<int64_t>(saved >> 32) <= index) {
    at = static_cast<int64_t>(saved >> 32);
    current = static_cast<uint32_t>(saved);
  }
  TLoopWatch skipWatch(current);
  for (; at < index; ++at) {
    if (!advance(volume, current) || !skipWatch.step(current)) {
      LogFmt(DEBUG, "chain of \"%s\" ends or loops after %d clusters", FName, at);
      cursor = kNoCursor;
      return 0;
    }
  }
  setCursor(at, current);
  // The clusters this read copies from: a chain that returns to one of them ends the read there.
  std::unordered_set<uint32_t> copiedFrom{current};
  int32_t done = 0;
  while (done < count) {
    const auto piece = static_cast<int32_t>(std::min<int64_t>(count - done, clusterSize - within));
    if (!volume->getDisk()->read(volume->clusterDiskOffset(current) + within, static_cast<uint32_t>(piece),
                                 buffer + done))
      break;
    done += piece;
    within = 0;
    if (done < count) {
      if (at + 1 >= maxClusters || !advance(volume, current) || !copiedFrom.insert(current).second) {
        LogFmt(DEBUG, "chain of \"%s\" ends or loops after %d clusters", FName, at + 1);
        break;
      }
      ++at;
      setCursor(at, current);
    }
  }
  return done;
}

bool TExFATVolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  bool result = false;
  TExFATVolume* volume = exfatVolume();
  if (!hasChildren() && isContainer() && volume) {
    LogFmt(DEBUG, "Adding children in \"%s\", cluster=%d, level=%d", FName, cluster, level);
    if (cluster != 0) {
      auto parser = TExFATDirectoryParser::CreateAtCluster(volume, cluster, hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS),
                                                           datalen);
      TExFATVolumeItemVisitor visitor(this, parser.get());
      // A folder found in remains lists what the same older structure left.
      visitor.remains = remains;
      {
        // A folder's clusters lie among its files' data, which a save then reads in its own plan: a cache line
        // around each cluster would read those twice.
        TReadsOnceScope once;
        parser->parse(&visitor, true);
      }
      if (parser->incomplete()) {
        LogFmt(ERROR, "the listing of folder %s could not be read whole", FName);
        setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
      }
      // A folder whose first cluster is one of this folder's own lies inside it: listed, it would give this
      // folder's entries again from there, one level deeper each time.
      for (uint32_t i = 0; i < getChildCount(true); ++i) {
        auto* child = dynamic_cast<TExFATVolumeItem*>(getChild(i, true));
        if (child) child->insideParent = child->isContainer() && parser->readCluster(child->cluster);
      }
    }
    if (level < maxLevel)
      for (uint32_t i = 0; i < getChildCount(true); ++i)
        if (TVolumeItem* child = getChild(i, true)) child->addChildren(level + 1, maxLevel);
    result = true;
  }
  TVolumeItem::addChildren(level, maxLevel);
  return result;
}

void TExFATVolumeItem::addChildrenFromEntries(TDirEntriesSeq* sequence, uint64_t extraFlags, bool fromRemains,
                                              const std::vector<std::pair<int64_t, int64_t>>* within) {
  TExFATVolume* volume = exfatVolume();
  if (!volume || !sequence) return;
  auto parser = TExFATDirectoryParser::CreateAtOffset(volume, sequence->startOfs);
  parser->maxEntries = sequence->entryCount;
  TExFATVolumeItemVisitor visitor(this, parser.get());
  visitor.extraFlags = extraFlags;
  visitor.listFrom = sequence->listFrom;
  visitor.remains = fromRemains;
  visitor.listWithin = within;
  parser->parse(&visitor, true);
}

void TExFATVolumeItem::PostSave(const std::string& targetPath) {
  Log(DEBUG, "TExFATVolumeItem.PostSave");
  try {
    SetFileDateUnix(targetPath, datemodified, datecreated, datelastacc);
    SetFileAttrWIN(targetPath, fileattr);
  } catch (const std::exception& e) {
    LogCaught(e);
  }
}

int32_t TExFATVolumeItem::wipe(TWipeParams* params) {
  if (!params || params->cancelOperation) return TWipeResult::NotWiped;
  // The root a scan listed, live or lost, is wiped as its deleted and lost items are, one by one.
  const bool scannedRoot = hasFlag(TVolumeItemFlag::IS_FS_ROOT) && getVolume() &&
                           getVolume()->hasFlag(TVolumeFlag::flag_fsreconstructed);
  if (!isDeleted() && !isLost() && !scannedRoot) return TVolumeItem::wipe(params);
  int32_t result = TWipeResult::NotWiped;
  const std::string path = getPath();
  params->FCurrentItem = this;
  params->FCurrentItemText = path;
  params->itemBegin(this);
  if (isContainer()) {
    LogFmt(INFO, "wiping deleted or lost exFAT folder: %s", path);
    // A folder pointing back at one above it is not listed: its wipe would go round in it.
    ListFolder(this);
    bool cancelled = false;
    for (uint32_t i = 0; i < children().Count() && !cancelled;) {
      TVolumeItem* child = children().Get(i);
      if (child && TWipeResult::Done(child->wipe(params)))
        removeChild(child);
      else
        ++i;
      cancelled = params->checkCancel(this);
    }
    if (!cancelled && !hasChildren()) result = wipeEntrySet(params);
  } else {
    result = wipeEntrySet(params);
  }
  return EndItemWipe(this, params, result, path);
}

namespace {
constexpr uint8_t kDeletedFile = 0x05;
constexpr uint8_t kDeletedStream = 0x40;
constexpr uint32_t kEntrySize = 32;
}  // namespace

int32_t TExFATVolumeItem::wipeEntrySet(TWipeParams* params) {
  TExFATVolume* volume = exfatVolume();
  TDisk* disk = volume ? volume->getDisk() : nullptr;
  const int64_t bs = disk ? disk->GetBlockSize() : 0;
  if (!disk || bs <= 0 || fileofs <= 0 || !params->FBuffer) return TWipeResult::NotWiped;
  // Its clusters are not where this volume's layout puts them: a wipe there would overwrite other bytes.
  if (volume->clustersUnplaced) {
    LogFmt(WARNING, "%s is not wiped: where its data lie is not known", FName);
    return TWipeResult::NotWiped;
  }
  const int64_t cs = volume->superBlock->clustersize;
  // The set's entries follow its file entry on the disk up to the end of its cluster, and beyond that only
  // where the folder goes on in the cluster right after it.
  const int64_t heap = volume->clusterDiskOffset(2);
  if (cs <= 0 || fileofs < heap) return TWipeResult::NotWiped;
  const int64_t dirCluster = (fileofs - heap) / cs + 2;
  const auto* parent = dynamic_cast<const TExFATVolumeItem*>(getParent());
  const bool runsOn = (parent && parent->hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS)) ||
                      volume->getNextFatCluster(static_cast<uint32_t>(dirCluster)) == dirCluster + 1;
  const int64_t limit = volume->clusterDiskOffset(dirCluster) + cs * (runsOn ? 2 : 1);
  const int64_t first = fileofs / bs;
  const int64_t last = (std::min<int64_t>(fileofs + 21 * kEntrySize, limit) - 1) / bs;
  std::vector<uint8_t> window(static_cast<size_t>((last - first + 1) * bs));
  if (!disk->readBlocks(first, static_cast<uint32_t>(last - first + 1), window.data()) || disk->LastReadFailures() > 0)
    return TWipeResult::NotWiped;
  const std::vector<uint8_t> before = window;
  uint8_t* e = window.data() + (fileofs - first * bs);
  const int64_t room = std::min<int64_t>(limit, (last + 1) * bs) - fileofs;
  // Only the deleted set that names this item's data is touched; an entry in use never is.
  const uint32_t secondaries = e[1];
  if (e[0] != kDeletedFile || secondaries == 0 || secondaries > 20 || room < 2 * kEntrySize ||
      e[kEntrySize] != kDeletedStream || LE32(e + kEntrySize + 20) != cluster)
    return TWipeResult::NotWiped;
  uint32_t entries = 1;
  while (entries <= secondaries && int64_t(entries + 1) * kEntrySize <= room && (e[entries * kEntrySize] & 0x80) == 0 &&
         e[entries * kEntrySize] != 0)
    ++entries;
  int64_t written = 0, fileBytes = 0;
  if (!wipeData(params, written, fileBytes)) {
    Log(ERROR, "Wipe error: Could not overwrite the file's data on disk");
    // The disk's own reason goes to the user with the item left.
    params->FSystemText = disk->WriteFailure();
    return TWipeResult::NotOverwrittenCompletely;
  }
  for (uint32_t i = 0; i < entries; ++i) std::memset(e + i * kEntrySize + 1, 0, kEntrySize - 1);
  bool ok = true;
  for (int64_t b = 0; b <= last - first && ok; ++b) {
    const size_t at = static_cast<size_t>(b * bs);
    if (std::memcmp(before.data() + at, window.data() + at, static_cast<size_t>(bs)) != 0)
      ok = disk->writeBlocks(first + b, 1, window.data() + at);
  }
  if (!ok) {
    Log(ERROR, "Wipe error: Could not write exFAT entries to disk");
    params->FSystemText = disk->WriteFailure();
    return TWipeResult::NotOverwrittenCompletely;
  }
  LogFmt(INFO, "exFAT entry wipe: ofs=%d, entriesWiped=%d", fileofs, entries);
  volume->dropDeletedClaim(fileofs);
  return DeletedItemWiped(this, params, written, fileBytes, true);
}

bool TExFATVolumeItem::mayOverwrite(TExFATVolume* volume, int64_t cluster) {
  // A cluster the bitmap gives to a live file holds that file's data now, and one another deleted file
  // written later claims holds that file's: never written.
  return volume->isClusterFree(cluster) && volume->deletedKeepsCluster(fileofs, static_cast<uint32_t>(cluster));
}

bool TExFATVolumeItem::wipeData(TWipeParams* params, int64_t& written, int64_t& fileBytes) {
  written = 0;
  // A folder's size is that of its listing: its clusters go as a file's do, but they are no file's bytes.
  const int64_t span = std::max<int64_t>(datalen, 0);
  fileBytes = isContainer() ? 0 : span;
  TExFATVolume* volume = exfatVolume();
  TDisk* disk = volume ? volume->getDisk() : nullptr;
  const int64_t cs = volume ? volume->superBlock->clustersize : 0;
  const int64_t bs = disk ? disk->GetBlockSize() : 0;
  if (span == 0 || !disk || cs <= 0 || bs <= 0 || cs % bs != 0 || !volume->isValidCluster(cluster)) return true;
  // A file whose walk decided its clusters loses those the save would read.
  if (!runs().empty()) {
    int64_t k = 0;
    for (const TExFATClusterRun& run : runs()) {
      for (uint32_t i = 0; i < run.count; ++i, ++k) {
        const int64_t current = int64_t{run.first} + i;
        if (!mayOverwrite(volume, current)) continue;
        if (!params->writePattern(disk, volume->clusterDiskOffset(current) / bs, cs / bs)) return false;
        written += std::max<int64_t>(std::min<int64_t>(cs, fileBytes - k * cs), 0);
      }
    }
    return true;
  }
  // The clusters: a run, or the chain as far as its free clusters keep it. The table entry of a cluster a
  // live file took is that file's, so the walk goes on with the next cluster there, as after a cleared
  // entry.
  const bool contiguous = hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS) || volume->superBlock->fatcount == 0;
  const int64_t clusters = std::min<int64_t>((span + cs - 1) / cs, volume->superBlock->clustercount);
  uint32_t current = cluster;
  std::unordered_set<uint32_t> passed;
  for (int64_t k = 0; k < clusters; ++k) {
    if (k > 0) {
      uint32_t next = current + 1;
      if (!contiguous && volume->isClusterFree(current)) {
        const uint32_t entry = volume->getNextFatCluster(current);
        if (entry == TExFATVolume::kEndOfChain) break;
        if (volume->isValidCluster(entry)) next = entry;
      }
      current = next;
      if (!volume->isReadableCluster(current)) break;
    }
    if (!passed.insert(current).second) break;
    if (!mayOverwrite(volume, current)) continue;
    if (!params->writePattern(disk, volume->clusterDiskOffset(current) / bs, cs / bs)) return false;
    if (!isContainer()) written += std::min<int64_t>(cs, fileBytes - k * cs);
  }
  return true;
}
