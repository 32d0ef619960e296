#include "fs/exfat/exfatitem.h"

#include <cstring>

#include <algorithm>
#include <unordered_set>

#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatvolume.h"

using enum TLogLevel;

namespace {
// Largest single disk request of a contiguous read.
constexpr int32_t kMaxPiece = 4194304;
}  // namespace

TExFATVolumeItem::TExFATVolumeItem(const std::string& name, TVolume* volume, uint32_t aCluster, int64_t dataLength,
                                   bool isFolder)
    : TVolumeItem(name, volume, isFolder, "TExFATVolumeItem"), cluster(aCluster), datalen(dataLength) {}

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
  // Past the data length lie other files' clusters or nothing at all.
  if (offset >= datalen) return 0;
  auto wanted = static_cast<int32_t>(std::min<int64_t>(count, datalen - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  // Past the valid data length the clusters hold what was there before: a file reads zeros there.
  const int64_t valid = !isContainer() && validlen >= 0 ? std::min(validlen, datalen) : datalen;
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
  const int32_t result =
      contiguous ? readContiguous(volume, offset, out, wanted) : readChained(volume, offset, out, wanted);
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

bool TExFATVolumeItem::advance(TExFATVolume* volume, uint32_t& current) {
  const uint32_t next = volume->getNextFatCluster(current);
  if (next == TExFATVolume::kEndOfChain) return false;
  current = (next < 2 || next == TExFATVolume::kBadCluster) ? current + 1 : next;
  return volume->isReadableCluster(current);
}

void TExFATVolumeItem::setCursor(int64_t index, uint32_t current) {
  if (index >= 0 && index <= UINT32_MAX - 1) cursor = (static_cast<uint64_t>(index) << 32) | current;
}

namespace {
// Notices a chain that comes back to a cluster it passed, in constant memory: the cluster kept is
// replaced after 1, 2, 4, ... steps, so within a loop the walk meets it again after at most twice the
// loop's length.
class TLoopWatch {
 public:
  explicit TLoopWatch(uint32_t start) : FKept(start) {}
  // False when the chain has returned to a cluster it passed.
  bool step(uint32_t next) {
    if (next == FKept) return false;
    if (++FSinceKept == FPower) {
      FKept = next;
      FPower *= 2;
      FSinceKept = 0;
    }
    return true;
  }

 private:
  uint32_t FKept;
  uint64_t FPower = 1;
  uint64_t FSinceKept = 0;
};
}  // namespace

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
      parser->parse(&visitor, true);
      if (parser->incomplete()) {
        LogFmt(ERROR, "the listing of folder %s could not be read whole", FName);
        setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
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

void TExFATVolumeItem::addChildrenFromEntries(TDirEntriesSeq* sequence, uint64_t extraFlags) {
  TExFATVolume* volume = exfatVolume();
  if (!volume || !sequence) return;
  auto parser = TExFATDirectoryParser::CreateAtOffset(volume, sequence->startOfs);
  parser->maxEntries = sequence->entryCount;
  TExFATVolumeItemVisitor visitor(this, parser.get());
  visitor.extraFlags = extraFlags;
  parser->parse(&visitor, true);
}
