#include "fs/fat/fatitem.h"

#include <cstring>
#include <vector>

#include "core/unicodestream.h"
#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatvolume.h"

using enum TLogLevel;

TFATVolumeItem::TFATVolumeItem(const std::string& name, TVolume* volume, bool isFolder, const char* className)
    : TVolumeItem(name, volume, isFolder, className) {}

TFATVolume* TFATVolumeItem::fatVolume() const { return dynamic_cast<TFATVolume*>(FVolume); }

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
    text += ", Long filename";
    return;
  }
  static const char* const names[] = {"Read only", "Hidden", "System", "Volume", "SubDir", "Archive"};
  for (int bit = 0; bit < 6; ++bit)
    if (FAttr & (1u << bit)) text += std::string(", ") + names[bit];
}

int32_t TFATVolumeItem::readData(int64_t offset, void* buffer, int32_t count) {
  TFATVolume* v = fatVolume();
  if (!v || count <= 0 || offset < 0) return 0;
  const bool lostOrDeleted = isDeleted() || isLost();
  v->FEnableReverseLot = lostOrDeleted;
  const bool ok = v->readFileAt(FDataCluster, buffer, offset, static_cast<uint32_t>(count), true, getCreatedTime(),
                                fStatus);
  v->FEnableReverseLot = false;
  return ok ? count : 0;
}

void TFATVolumeItem::fixHighCluster() {
  if (hasFlag(TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED)) return;
  TFATVolume* v = fatVolume();
  if (!v || !v->getFat() || v->getFat()->fatType != FAT32 || !isDeleted() || FDataCluster > 0xFFFF ||
      v->FClusterCount <= 0xFFFF)
    return;
  const uint32_t low = FDataCluster & 0xFFFF;
  bool found = false;
  if (isContainer()) {
    for (uint32_t high = 0; high <= 0xFFFF; ++high) {
      const uint32_t c = high << 16 | low;
      uint32_t parent = 0;
      if (c >= 2 && v->isDirAtClus(c, parent)) {
        FDataCluster = c;
        found = true;
        break;
      }
      if (c > v->FClusterCount) break;
    }
  }
  if (!found) FDataCluster = low + (FDirCluster & 0xFFFF0000u);
  setFlag(TVolumeItemFlag::FAT_HIGHCLUSRECONSTRUCTED, true);
}

bool TFATVolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  if (!isContainer() || level < 0 || level > maxLevel || hasFlag(TVolumeItemFlag::NOADDCHILDREN)) return false;
  TFATVolume* v = fatVolume();
  if (!v) return false;
  // A folder entry without a cluster would otherwise parse the boot sector.
  if (FDataCluster < 2 && FDataOfs <= 0) return TVolumeItem::addChildren(level, maxLevel);
  LogFmt(DEBUG, "================== TFATVolumeItem.addChildren: %s (dataCluster=%d, dataOfs=%d) =========================",
         FName, FDataCluster, FDataOfs);
  // The fixed FAT12/16 root ends where its size says, not at the first empty entry.
  const bool fixedRoot = FDataCluster == 0 && FDataOfs > 0 && FDataOfs == v->FRootDirOfs;
  TFATDirParser parser(v, v->clusterSize(), FDataCluster, FDataOfs, v->FParseDeleted, true,
                       fixedRoot ? int64_t(v->fRootDirSize) : -1);
  for (TFATDirRecord& rec : parser.FRecords) {
    TFATVolumeItem* child = rec.item.release();
    child->setVolume(v);
    child->FParentCluster = FDataCluster;
    child->fixHighCluster();
    LogFmt(DEBUG, "adding child...%s , cluster=%d", child->getName(), child->FDataCluster);
    if (!addChild(child)) {
      delete child;
      continue;
    }
    if (level < maxLevel) child->addChildren(level + 1, maxLevel);
  }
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

int32_t TFATVolumeItem::wipe(TWipeParams* params) { return TVolumeItem::wipe(params); }
int32_t TFATVolumeItem::wipeEntry(TWipeParams*) { return 20; }
