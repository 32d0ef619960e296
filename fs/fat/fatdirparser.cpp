#include "fs/fat/fatdirparser.h"

#include <cstring>
#include <set>

#include "core/byteorder.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/disks.h"

using enum TLogLevel;

TFATDirParser::TFATDirParser(TVolume* volume, uint32_t clusterSize, uint32_t cluster, int64_t dirOfs,
                             bool parseDeleted, bool followChain, int64_t byteLimit, bool timesChecked,
                             uint32_t clusterBound, bool filesPlacedLater)
    : TBaseObject("TFATDirParser"),
      FParseDeleted(parseDeleted),
      FFollowChain(followChain),
      FDirOfs(dirOfs),
      FVolume(volume),
      FClusterSize(clusterSize / FatEntrySize * FatEntrySize),
      FThisDirCluster(cluster),
      FByteLimit(byteLimit),
      FTimesChecked(timesChecked),
      FClusterBound(clusterBound),
      FFilesPlacedLater(filesPlacedLater),
      FStartOfs(dirOfs),
      FFatVolume(dynamic_cast<TFATVolume*>(volume)) {
  parse(cluster, dirOfs);
}

TFATDirParser::TFATDirParser(TLabelOnly, TVolume* volume, uint32_t pieceSize, int64_t dirOfs, int64_t byteLimit,
                             bool timesChecked)
    : TFATDirParser(volume, 0, 0, dirOfs, false, true, byteLimit, timesChecked) {
  FClusterSize = pieceSize / FatEntrySize * FatEntrySize;
  FLabelOnly = true;
  parse(0, dirOfs);
}

std::string TFATDirParser::ReadLabel(TVolume* volume, uint32_t clusterSize, uint32_t cluster, int64_t dirOfs,
                                     int64_t byteLimit, bool timesChecked) {
  auto* fat = dynamic_cast<TFATVolume*>(volume);
  const int64_t bytes = clusterSize / FatEntrySize * FatEntrySize;
  if (!volume || !volume->getDisk() || bytes == 0 || (cluster > 0 && (!fat || cluster < 2))) return {};
  // The first cluster is where the entry names it, whatever the table says of it.
  const int64_t start = cluster > 0 ? fat->clusterOffset(cluster) : dirOfs;
  // The label mostly comes first: the piece is read a sector at a time up to its end mark, not as a whole
  // cluster (up to 512 KiB on a FAT32 card). It is looked at only where all of it lies on the disk.
  if (start < 0 || volume->getDiskOffset() + start + bytes > volume->getDisk()->GetSize()) return {};
  const int64_t limit = cluster > 0 || byteLimit < 0 ? bytes : std::min(byteLimit, bytes);
  return TFATDirParser(TLabelOnly{}, volume, static_cast<uint32_t>(std::min<int64_t>(bytes, 512)), start, limit,
                       timesChecked)
      .FLabel;
}

void TFATDirParser::parse(uint32_t cluster, int64_t dirOfs) {
  if (FClusterSize == 0 || !FVolume) return;
  LogFmt(DEBUG, "FATDirParser cluster=%d, ofs=%d", cluster, dirOfs);
  FBuffer.assign(FClusterSize, 0);
  if (readCluster(cluster, dirOfs)) getRecords();
}

TFATDirParser::~TFATDirParser() = default;

bool TFATDirParser::readCluster(int64_t cluster, int64_t ofs) {
  FCurCluster = cluster;
  FCurOfs = ofs;
  // A directory of clusters, or the fixed root with its size, has more to read; an open run from a
  // disk offset ends at whatever cannot be read.
  const bool bounded = cluster > 0 || FByteLimit >= 0;
  const uint64_t filledBefore = ReadBlocksFilled;
  bool ok;
  if (cluster > 0) {
    ok = FFatVolume && FFatVolume->readFileAt(static_cast<uint32_t>(cluster), FBuffer.data(), 0, FClusterSize, true, 0, 0);
    if (!ok) LogFmt(ERROR, "error reading directory cluster %d", cluster);
  } else {
    ok = FVolume->read(ofs, FClusterSize, FBuffer.data());
    if (!ok) LogFmt(WARNING, "error reading directory at ofs %d", ofs);
  }
  // Zeros in place of unreadable blocks read as the directory's end: the entries before them are kept,
  // what came after them is missing.
  if (ok && ReadBlocksFilled != filledBefore) {
    LogFmt(ERROR, "directory cluster %d (ofs %d) holds unreadable blocks; the listing ends at them", cluster, ofs);
    FIncomplete = FIncomplete || bounded;
  }
  if (!ok && bounded) FIncomplete = true;
  return ok;
}

int64_t TFATDirParser::entryDiskOffset(uint32_t index) const {
  const int64_t inVolume =
      FCurCluster > 0 ? FFatVolume->clusterOffset(static_cast<uint32_t>(FCurCluster)) : FCurOfs;
  return FVolume->getDiskOffset() + inVolume + int64_t(index) * FatEntrySize;
}

void TFATDirParser::getRecords() {
  Log(DEBUG, "getRecords");
  FRecords.clear();
  std::u16string longName;
  uint8_t longSum = 0;
  bool haveLong = false;
  const uint32_t perCluster = FClusterSize / FatEntrySize;
  int64_t bound = FClusterSize ? FVolume->getDisk()->GetSize() / FClusterSize : 0;
  if (FFatVolume && FFatVolume->FClusterCount > 0) bound = int64_t(FFatVolume->FClusterCount) + 2;
  if (FClusterBound > 0) bound = FClusterBound;
  const uint32_t clusterBound = static_cast<uint32_t>(std::min<int64_t>(bound, UINT32_MAX));
  int64_t looked = 0;
  std::set<int64_t>& clustersRead = FClustersRead;
  if (FCurCluster > 0) clustersRead.insert(FCurCluster);
  bool ended = false;
  std::vector<TFATVolumeItem*> placing;
  // Files written together share their stamps (and every entry of a day its access date): each stamp is
  // turned into a time once while the listing repeats it. A time that names no real moment (devices write
  // seconds 60 or date words of all ones) is not known.
  struct TStampMemo {
    uint32_t Keys[4] = {};
    uint32_t Values[4] = {};
    bool Set[4] = {};
    unsigned Next = 0;
    uint32_t operator()(uint16_t date, uint16_t time) {
      const uint32_t key = uint32_t(date) << 16 | time;
      for (unsigned k = 0; k < 4; ++k)
        if (Set[k] && Keys[k] == key) return Values[k];
      const uint32_t value = IsPlausibleDosStamp(date, time) ? DosDateTimeToDateTime(date, time) : 0;
      Keys[Next] = key;
      Values[Next] = value;
      Set[Next] = true;
      Next = (Next + 1) % 4;
      return value;
    }
  } stamp;

  while (!ended) {
    uint32_t entries = perCluster;
    if (FCurCluster == 0 && FByteLimit >= 0) {
      const int64_t left = FStartOfs + FByteLimit - FCurOfs;
      entries = static_cast<uint32_t>(std::clamp<int64_t>(left / FatEntrySize, 0, perCluster));
    }
    for (uint32_t i = 0; i < entries && !ended; ++i) {
      const uint8_t* e = FBuffer.data() + i * FatEntrySize;
      // The run ends right after its last entry; the end mark is not part of it.
      if (e[0] == 0) {
        ended = true;
        break;
      }
      ++looked;
      if (!IsValidDirEntryAttr(e)) continue;
      if (IsLfnEntry(e)) {
        if (LE16(e + 26) == 0 && IsValidLfnPiece(e)) {
          if (e[0] & 0x40) longSum = e[13];
          longName = LfnPieceToStr(e) + longName;
          haveLong = true;
        }
        continue;
      }
      int32_t blanks = 0;
      const uint8_t attr = EntryAttr(e);
      const bool accepted = !((attr & FatAttrDirectory) && EntryFileSize(e) != 0) &&
                            (!FTimesChecked || CheckDirEntryDates(e) == 0) && EntryFirstCluster(e) < clusterBound &&
                            IsValidShortName(e, blanks);
      const std::u16string gathered = longName;
      const bool hadLong = haveLong;
      const uint8_t gatheredSum = longSum;
      longName.clear();
      longSum = 0;
      haveLong = false;
      if (!accepted) continue;

      FEntryOfs = i * FatEntrySize;
      if (IsDotEntry(e)) {
        FThisDirCluster = EntryFirstCluster(e);
        continue;
      }
      if (IsDotDotEntry(e)) {
        FParentDirCluster = EntryFirstCluster(e);
        continue;
      }
      const bool deleted = IsDeletedMark(e[0]);
      if (deleted && !FParseDeleted) continue;
      const bool isLabel = (attr & FatAttrVolume) != 0;
      if (FLabelOnly && !isLabel) continue;
      std::string name = isLabel ? ShortNameToItemName(e, false) : EntryShortItemName(e);
      if (hadLong && !gathered.empty() && (deleted || LfnChecksum(e) == gatheredSum))
        name = WideStrToStr(gathered, false);
      if (isLabel) {
        FLabel = name;
        continue;
      }
      TFATDirRecord rec;
      rec.index = static_cast<uint32_t>(FRecords.size());
      std::memcpy(rec.entry.data(), e, FatEntrySize);
      auto item = std::make_unique<TFATVolumeItem>(name, FFatVolume, (attr & FatAttrDirectory) != 0);
      item->FAttr = attr;
      item->setFlag(TVolumeItemFlag::DELETED, deleted);
      item->FDataCluster = EntryFirstCluster(e);
      item->FDirCluster = FThisDirCluster;
      item->FParentCluster = FParentDirCluster;
      item->FEntryOfs = FEntryOfs;
      item->FEntryDiskOfs = entryDiskOffset(i);
      item->FSize = EntryFileSize(e);
      item->FModified = stamp(LE16(e + 24), LE16(e + 22));
      item->FCreated = stamp(LE16(e + 16), LE16(e + 14));
      item->FLastAccess = stamp(LE16(e + 18), 0x6000);
      placing.push_back(item.get());
      rec.item = std::move(item);
      FRecords.push_back(std::move(rec));
    }
    if (FFilesPlacedLater)
      std::erase_if(placing, [](const TFATVolumeItem* item) { return item->isDeleted() && !item->isContainer(); });
    // The places where deleted entries' first clusters may lie are looked at for the whole piece at once.
    TFATVolumeItem::LookAheadAtHeads(placing);
    for (TFATVolumeItem* item : placing) item->fixHighCluster();
    placing.clear();
    if (ended || !FFollowChain) break;
    if (FCurCluster > 0) {
      TFAT* fat = FFatVolume ? FFatVolume->getFat() : nullptr;
      if (!fat) return;
      FNextCluster = fat->getFatEntry(static_cast<uint32_t>(FCurCluster));
      if (GetFatEntryClass(fat->fatType, static_cast<uint32_t>(FNextCluster)) != TFatEntryClass::Used) break;
      // A damaged table may lead a directory back into itself.
      if (clustersRead.count(FNextCluster) || clustersRead.size() > FFatVolume->FClusterCount + 1) {
        LogFmt(WARNING, "directory chain loops back to cluster %d; stopped", FNextCluster);
        break;
      }
      clustersRead.insert(FNextCluster);
      if (!readCluster(FNextCluster, 0)) break;
    } else {
      if (FByteLimit >= 0 && FCurOfs + FClusterSize >= FStartOfs + FByteLimit) break;
      if (!readCluster(0, FCurOfs + FClusterSize)) break;
    }
  }
  FDirOfs = FStartOfs + 32 * looked;
}

TFATDir::~TFATDir() = default;
