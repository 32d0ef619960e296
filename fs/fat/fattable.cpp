#include "fs/fat/fattable.h"

#include <algorithm>
#include <unordered_set>

#include "core/byteorder.h"
#include "engine/volumes.h"
#include "fs/fat/fatchaincheck.h"
#include "fs/fat/fatclustermap.h"
#include "fs/fat/fatvolume.h"
#include "storage/disks.h"

using enum TLogLevel;

TFAT::TFAT(TFATVolume* volume, TFatType type, int64_t ofs, int64_t size, int32_t count)
    : TBaseObject("TFAT"), FVolume(volume), fatType(type), fatOfs(ofs), fatSize(size), fatCount(count) {}

std::shared_ptr<TFATTablePages> TFAT::sharedPages() {
  TDisk* disk = FVolume ? FVolume->getDisk() : nullptr;
  if (useFat == 0 || !disk || FVolume->FClusterCount == 0) return nullptr;
  TFATTablePages::TPlace place;
  place.Disk = disk;
  place.TableOfs = FVolume->getDiskOffset() + entryOffset(0);
  place.OtherDelta = fatCount == 2 && fatSize > 0 && (useFat == 1 || useFat == 2) ? (useFat == 1 ? fatSize : -fatSize) : 0;
  place.Type = fatType;
  place.Last = FVolume->FClusterCount + 1;
  // Made again when the copy in use, the volume's place or its clusters changed.
  if (!FPages || !(FPages->place() == place)) {
    FPages = std::make_shared<TFATTablePages>(place);
    FLastPage.reset();
  }
  return FPages;
}

void TFAT::sharePagesOf(TFAT& other) {
  TFATTablePages* mine = pages();
  TFATTablePages* theirs = other.pages();
  if (!mine || !theirs || mine == theirs || !(mine->place() == theirs->place())) return;
  FPages = other.FPages;
  FLastPage.reset();
}

int64_t TFAT::entryOffset(uint32_t cluster) const {
  int64_t inFat;
  switch (fatType) {
    case FAT12: inFat = int64_t(cluster) + cluster / 2; break;
    case FAT16: inFat = int64_t(cluster) * 2; break;
    default: inFat = int64_t(cluster) * 4; break;
  }
  return int64_t(useFat - 1) * fatSize + fatOfs + inFat;
}

uint32_t TFAT::getFatEntry(uint32_t cluster) {
  uint32_t value = 0;
  return readEntry(cluster, value) ? value : 0;
}

bool TFAT::readSound(int64_t offset, uint32_t count, uint8_t* buffer) {
  const uint64_t filledBefore = ReadBlocksFilled;
  const bool sound = offset >= 0 && FVolume->read(offset, count, buffer) && ReadBlocksFilled == filledBefore;
  ReadBlocksFilled = filledBefore;
  return sound;
}

bool TFAT::readEntryOf(int32_t copy, uint32_t cluster, uint32_t& value) {
  uint8_t bytes[4] = {};
  const int64_t at = entryOffset(cluster) + int64_t(copy - useFat) * fatSize;
  if (!readSound(at, fatType == FAT32 ? 4 : 2, bytes)) return false;
  value = DecodeFatEntry(fatType, bytes, cluster);
  return true;
}

bool TFAT::readOtherCopy(int64_t offset, uint32_t count, uint8_t* buffer) {
  if (fatCount != 2 || fatSize <= 0 || useFat < 1 || useFat > 2) return false;
  return readSound(offset + (useFat == 1 ? fatSize : -fatSize), count, buffer);
}

bool TFAT::readEntry(uint32_t cluster, uint32_t& value) {
  if (useFat == 0) {
    value = cluster + 1;
    return true;
  }
  if (FLastPage && FLastPage->gives(cluster) && FLastPageCopy == useFat && FPages &&
      FPages->place().Last == FVolume->FClusterCount + 1 &&
      FPages->place().TableOfs == FVolume->getDiskOffset() + entryOffset(0)) {
    value = FLastPage->value(cluster);
    return true;
  }
  TFATTablePages* pages = this->pages();
  if (pages && cluster <= pages->place().Last) {
    FLastPage = pages->page(cluster >> TFATTablePages::kShift);
    FLastPageCopy = useFat;
    if (!FLastPage || !FLastPage->gives(cluster)) return false;
    value = FLastPage->value(cluster);
    return true;
  }
  // Past the volume's last cluster the table's entries are asked one by one: the copy in use, else the other.
  if (readEntryOf(useFat, cluster, value)) return true;
  return fatCount == 2 && fatSize > 0 && (useFat == 1 || useFat == 2) && readEntryOf(3 - useFat, cluster, value);
}

uint32_t DecodeFatEntry(TFatType fatType, const uint8_t* p, uint32_t cluster) {
  switch (fatType) {
    case FAT12: {
      const uint16_t w = LE16(p);
      return (cluster & 1) ? (w >> 4) : (w & 0xFFF);
    }
    case FAT16: return LE16(p);
    default: return LE32(p) & 0x0FFFFFFF;
  }
}

uint32_t TFAT::nextLinear(uint32_t cluster) const {
  if (cluster >= FVolume->FClusterCount + 1) return 0;
  return FFreeMap ? FFreeMap->nextFree(cluster + 1) : cluster + 1;
}

uint64_t TFAT::walkBound() const { return uint64_t(FVolume->FClusterCount) + 2; }

TFAT::TWalk TFAT::startWalk(uint32_t firstCluster, uint32_t createdTime, uint64_t itemFlags) {
  TWalk w;
  w.valid = true;
  w.first = firstCluster;
  w.createdTime = createdTime;
  w.flags = itemFlags;
  w.table = FFreeMap;
  w.cluster = firstCluster;
  // A deleted or lost file has no chain: its first entry is not read (the places of a rebuilt first cluster
  // lie in as many parts of the table).
  w.chain = (itemFlags & (TVolumeItemFlag::DELETED | TVolumeItemFlag::LOST)) == 0;
  if (w.chain) {
    uint32_t entry = 0;
    const bool known = readEntry(firstCluster, entry);
    const int32_t cls = GetFatEntryClass(fatType, entry);
    // A live file whose first entry no copy gives still starts its chain there.
    w.chain = !known || cls == TFatEntryClass::Used || cls == TFatEntryClass::Eof;
  }
  // Without a chain the first cluster is read whatever the table says of it: it is the one place the
  // file's entry names. The clusters after it are the free ones.
  w.linear = !w.chain;
  return w;
}

bool TFAT::advance(TWalk& w, uint32_t* lastEntry) {
  if (w.ended) return false;
  ++FWalkSteps;
  uint32_t next;
  uint32_t e = 0;
  if (w.chain && !readEntry(w.cluster, e)) {
    // No copy of the table gives the link: the next cluster, where a file written in one run goes on.
    ++w.unreadSteps;
    next = w.cluster + 1;
    if (lastEntry) *lastEntry = next;
  } else if (w.chain) {
    if (lastEntry) *lastEntry = e;
    switch (GetFatEntryClass(fatType, e)) {
      case TFatEntryClass::Used: next = e; break;
      case TFatEntryClass::Bad: next = w.cluster + 1; break;
      case TFatEntryClass::Free:
        w.chain = false;
        w.linear = true;
        next = nextLinear(w.cluster);
        break;
      default: w.ended = true; return false;
    }
  } else {
    next = nextLinear(w.cluster);
    if (lastEntry) *lastEntry = next;
  }
  if (++w.steps > walkBound()) {
    LogFmt(WARNING, "cluster chain from %d longer than the volume; stopped", w.first);
    w.ended = true;
    return false;
  }
  if (next < 2 || next > FVolume->FClusterCount + 1) {
    w.ended = true;
    return false;
  }
  w.cluster = next;
  w.pos += FVolume->clusterSize();
  return true;
}

void TFAT::noteMark(const TWalk& w) {
  const int64_t cs = FVolume->clusterSize();
  if (cs <= 0 || w.pos <= 0 || uint64_t(w.pos / cs) % FMarkStride != 0) return;
  if (!FMarks.empty()) {
    const TWalk& m = FMarks.front();
    if (m.first != w.first || m.createdTime != w.createdTime || m.flags != w.flags || m.table != w.table) {
      FMarks.clear();
      FMarkStride = kFirstMarkStride;
    } else if (FMarks.back().pos >= w.pos) {
      return;
    }
  }
  FMarks.push_back(w);
  if (FMarks.size() < kMaxMarks) return;
  FMarkStride *= 2;
  std::erase_if(FMarks, [&](const TWalk& m) { return uint64_t(m.pos / cs) % FMarkStride != 0; });
}

bool TFAT::walkTo(uint32_t firstCluster, int64_t target, uint32_t createdTime, uint64_t itemFlags, TWalk& w) {
  const auto onWay = [&](const TWalk& kept) {
    return kept.valid && kept.first == firstCluster && kept.createdTime == createdTime && kept.flags == itemFlags &&
           kept.table == FFreeMap && kept.pos <= target;
  };
  if (onWay(FAhead))
    w = FAhead;
  else if (onWay(FCursor))
    w = FCursor;
  else
    w = startWalk(firstCluster, createdTime, itemFlags);
  // A place kept further on the way, where the read goes back before the cursor.
  const auto mark = std::upper_bound(FMarks.begin(), FMarks.end(), target,
                                     [](int64_t t, const TWalk& m) { return t < m.pos; });
  if (mark != FMarks.begin() && onWay(*std::prev(mark)) && std::prev(mark)->pos > w.pos) w = *std::prev(mark);
  FAhead.valid = false;
  if (w.ended) return false;
  while (w.pos < target) {
    if (!advance(w)) return false;
    noteMark(w);
  }
  FCursor = w;
  return true;
}

bool TFAT::getClusterAtOffset(uint32_t firstCluster, int64_t fileOffset, uint32_t& cluster, uint32_t createdTime,
                              uint64_t itemFlags) {
  const int64_t cs = FVolume->clusterSize();
  if (cs == 0) return false;
  TWalk w;
  if (!walkTo(firstCluster, fileOffset / cs * cs, createdTime, itemFlags, w)) return false;
  cluster = w.cluster;
  return true;
}

bool TFAT::getRunAtOffset(uint32_t firstCluster, int64_t fileOffset, uint32_t maxClusters, uint32_t createdTime,
                          uint64_t itemFlags, uint32_t& cluster, uint32_t& runLength) {
  const int64_t cs = FVolume->clusterSize();
  if (cs == 0) return false;
  TWalk w;
  if (!walkTo(firstCluster, fileOffset / cs * cs, createdTime, itemFlags, w)) return false;
  cluster = w.cluster;
  runLength = 1;
  // Each step is taken on the lookahead: kept where the run ends at a jump, where the next read starts.
  if (runLength < maxClusters) FAhead = w;
  while (runLength < maxClusters) {
    if (!advance(FAhead)) {
      FAhead.valid = false;
      break;
    }
    if (FAhead.cluster != w.cluster + 1) break;
    w = FAhead;
    noteMark(w);
    ++runLength;
  }
  FCursor = w;
  return true;
}

TFAT::TChainInspection TFAT::inspectChain(uint32_t firstCluster, int64_t size, TFATChainCheck* links) {
  TChainInspection r;
  const int64_t cs = FVolume->clusterSize();
  if (cs <= 0 || size <= 0 || !FVolume->getDisk()) return r;
  TWalk w = startWalk(firstCluster, 0, 0);
  if (!w.chain) return r;
  // The bytes of the disk from the volume's start: a cut image ends inside the volume.
  const int64_t volumeBytes = FVolume->getDisk()->GetSize() - FVolume->getDiskOffset();
  const bool entered = links && links->linksTo(firstCluster) > 0;
  r.Crossed = entered;
  // Only a table that links some cluster twice (or past the volume) has chains that meet.
  const bool damaged = links && links->anyDamage();
  // A loop makes some cluster linked to twice, or the first one linked to at all.
  const bool track = entered || damaged;
  // A table read whole that links no cluster twice nor past the volume, on a disk that holds the whole
  // volume: a chain no entry links into neither meets another, loops nor leaves the volume or the disk,
  // and every link of it was read. Nothing to walk.
  if (links && !track && links->allRead() &&
      FVolume->clusterOffset(FVolume->FClusterCount + 1) + cs <= volumeBytes)
    return r;
  std::unordered_set<uint32_t> passed;
  const uint64_t clusters = (uint64_t(size) + uint64_t(cs) - 1) / uint64_t(cs);
  const auto endsAt = [&r](int64_t bytes) {
    if (r.ReadableBytes < 0) r.ReadableBytes = bytes;
  };
  for (uint64_t k = 0; k < clusters; ++k) {
    const int64_t at = int64_t(k) * cs;
    if (k > 0) {
      uint32_t entry = 0;
      if (!advance(w, &entry)) {
        if (GetFatEntryClass(fatType, entry) == TFatEntryClass::Used) {
          r.LinksPastVolume = true;
          endsAt(at);
        }
        break;
      }
      // A free entry: the read goes on through the free clusters, as a lost chain's does.
      if (!w.chain) break;
    }
    if (track && !passed.insert(w.cluster).second) {
      r.LoopsAfter = static_cast<int64_t>(k);
      endsAt(at);
      break;
    }
    if (damaged && links->linksTo(w.cluster) > 1) r.Crossed = true;
    const int64_t need = std::min<int64_t>(cs, size - at);
    if (const int64_t offset = FVolume->clusterOffset(w.cluster); offset + need > volumeBytes) {
      r.PastDisk = true;
      endsAt(at + std::max<int64_t>(0, volumeBytes - offset));
    }
  }
  r.UnreadSteps = w.unreadSteps;
  return r;
}

void TFAT::dump() {
  Log(DEBUG, "--------TFAT.dump--------");
  LogFmt(DEBUG, "fatType:  %s", FatTypeName(fatType));
  LogFmt(DEBUG, "fatOfs:   %d", fatOfs);
  LogFmt(DEBUG, "fatSize:  %d", fatSize);
  LogFmt(DEBUG, "fatCount: %d", fatCount);
  LogFmt(DEBUG, "useFat:   %d", useFat);
  if (!Logger || !Logger->WouldLog(INFO) || useFat == 0) return;
  // The first entries from the table's first bytes: every mount logs them, and the pages would read and
  // draw a whole group of pages for them.
  constexpr uint32_t kShown = 20;
  uint8_t bytes[(kShown + 2) * 4] = {};
  const int64_t from = entryOffset(0);
  const auto count = static_cast<uint32_t>(entryOffset(kShown + 1) + 4 - from);
  if (!readSound(from, count, bytes) && !readOtherCopy(from, count, bytes)) {
    Log(INFO, "the table's first entries could not be read");
    return;
  }
  for (uint32_t c = 1; c <= kShown; ++c) {
    const uint32_t e = DecodeFatEntry(fatType, bytes + (entryOffset(c) - from), c);
    LogFmt(INFO, "cluster %d: %08X (%s)", c, e, FatEntryClassWord(GetFatEntryClass(fatType, e)));
  }
}
