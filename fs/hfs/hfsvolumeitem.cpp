/*
 * Turns HFS catalog records into volume items. CreateFromCatalogRecord reads a record's fixed
 * fields and its fork records, and addChildren walks the catalog B-tree from the root node with a
 * comparator set to the folder's id, making a child of each named file or folder record. Fork
 * reads go through ReadForkInto to the volume the fork itself points at, which assignVolume keeps
 * in step with the item. PreSave notes whether the save target already existed, and PostSave then
 * writes a non-empty resource fork beside the saved file, using that note to decide whether an
 * existing file may be replaced.
 */
#include "fs/hfs/hfsvolumeitem.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "core/lang.h"
#include "core/timestamps.h"
#include "core/unicodestream.h"
#include "fs/hfs/hfsbtree.h"
#include "fs/hfs/hfsvolume.h"

using enum TLogLevel;

namespace {
// Size of each read and write when PostSave copies the resource fork: a fork of 5000 bytes goes in
// pieces of 2048, 2048 and 904.
constexpr uint32_t kResourceChunk = 2048;

// What lies at path: 0 nothing, 1 a regular file, 2 anything else (a link is never followed).
int PathKind(const std::string& path) {
  struct stat st {};
  // Any lstat error other than a missing path counts as 2, which PostSave answers by picking a new
  // name rather than writing over the path.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : 2;
  return S_ISREG(st.st_mode) ? 1 : 2;
}

// Returns either the whole count or 0, because readFileAt reports only success. The volume comes
// from the fork, not the item, which is why assignVolume updates the forks too.
int64_t ReadForkInto(THFSVolumeItem* item, THFSForkData* fork, uint32_t forkType, int64_t offset, void* buffer,
                     int32_t count) {
  auto* volume = dynamic_cast<THFSVolume*>(fork->FForkVolume);
  if (!volume || count <= 0) return 0;
  if (!volume->readFileAt(item->FFileID, forkType, static_cast<uint8_t*>(buffer), offset, count, fork)) {
    item->LogFmt(ERROR, "readfileAt error, FileID=%x, ofs=%d, count=%d, DataFork.TotalBlocks=%d, DataFork.LogicalSize=%d",
                 item->FFileID, offset, count, fork->FTotalBlocks, fork->FLogicalSize);
    return 0;
  }
  return count;
}
}  // namespace

THFSVolumeItem::THFSVolumeItem(const std::string& name, TVolume* volume, bool isContainer, int64_t fileID,
                               const char* className)
    : TVolumeItem(name, volume, isContainer, className), FFileID(fileID) {}

THFSVolumeItem* THFSVolumeItem::CreateRoot(const std::string& name, TVolume* volume) {
  return new THFSVolumeItem(name, volume, true, kHFSRootFolderID);
}

THFSVolumeItem* THFSVolumeItem::CreateFromCatalogRecord(const THFSBTreeNode& node, const TKeyedRecord& record,
                                                        TVolume* volume) {
  // Catalog records are read at fixed data offsets: type at 0, flags at 2, id at 8, then four
  // dates from 12 to 24.
  const uint16_t type = node.dataU16(record, 0);
  const bool folder = type == kHFSFolderRecord;
  if (!folder && type != kHFSFileRecord) return nullptr;
  const uint32_t needed = folder ? kHFSFolderRecordSize : kHFSFileRecordSize;
  // Checking the length first keeps the fixed-offset reads below, including both fork records,
  // inside the record.
  if (record.dataLength() < needed) {
    node.LogFmt(DEBUG, "catalog record %d too short for its type %d (%d of %d bytes)", record.FRecNo, type,
                record.dataLength(), needed);
    return nullptr;
  }
  auto* item = new THFSVolumeItem(node.catalogName(record), volume, folder, node.dataU32(record, 8));
  item->FCatalogFlags = node.dataU16(record, 2);
  item->FCreateDate = node.dataU32(record, 12);
  item->FContentModDate = node.dataU32(record, 16);
  item->FAttributeModDate = node.dataU32(record, 20);
  item->FAccessDate = node.dataU32(record, 24);
  // Only file records carry forks; a folder keeps both null, so its sizes are 0 and its reads
  // return 0.
  if (!folder) {
    auto* hfs = dynamic_cast<THFSVolume*>(volume);
    const uint8_t* data = node.buffer() + record.FData;
    item->FDataFork.reset(THFSForkData::CreateFromForkRecord(hfs, data + kHFSDataForkOffset));
    item->FResourceFork.reset(THFSForkData::CreateFromForkRecord(hfs, data + kHFSResourceForkOffset));
  }
  return item;
}

void THFSVolumeItem::assignVolume(TVolume* volume) {
  setVolume(volume);
  auto* hfs = dynamic_cast<THFSVolume*>(volume);
  // The forks hold their own volume pointer, which ReadForkInto uses, so both are updated along
  // with the item's volume.
  if (FDataFork) FDataFork->FForkVolume = hfs;
  if (FResourceFork) FResourceFork->FForkVolume = hfs;
}

uint32_t THFSVolumeItem::getModifiedTime() { return HFSTimeToUnix(FAttributeModDate); }
uint32_t THFSVolumeItem::getCreatedTime() { return HFSTimeToUnix(FCreateDate); }
uint32_t THFSVolumeItem::getLastWriteTime() { return HFSTimeToUnix(FContentModDate); }
uint32_t THFSVolumeItem::getLastAccessTime() { return HFSTimeToUnix(FAccessDate); }

void THFSVolumeItem::getStreamInfoText(std::string& text) {
  text.clear();
  // Empty when neither fork has data; with sizes 10 and 20 the text is "Data fork (10 bytes),
  // Resource fork (20 bytes)".
  if (FDataFork && FDataFork->FLogicalSize != 0)
    text = TrFmtOr("attr_hfsdatafork", "Data fork (%d bytes)", FDataFork->FLogicalSize);
  if (FResourceFork && FResourceFork->FLogicalSize != 0) {
    if (!text.empty()) text += ", ";
    text += TrFmtOr("attr_hfsresourcefork", "Resource fork (%d bytes)", FResourceFork->FLogicalSize);
  }
}

void THFSVolumeItem::getAttributesText(std::string& text) {
  static const std::pair<const char*, const char*> kTexts[] = {
      {"attr_hfslocked", "file is locked and cannot be written to"},
      {"attr_hfsthread", "a file thread record exists"},
      {"attr_hfsxattr", "object has extended attributes"},
      {"attr_hfsacl", "object has security data (ACLs)"}};
  text.clear();
  // Bits 0 to 3 of the catalog flags pick the texts in order; flags 0x5 give the locked and
  // extended-attribute texts joined by a comma.
  for (uint32_t bit = 0; bit < 4; ++bit)
    if (FCatalogFlags & (1u << bit)) {
      text += TrOr(kTexts[bit].first, kTexts[bit].second);
      text += ", ";
    }
  // Drops the comma and space after the last text; with no bit set the text stays empty.
  if (text.size() >= 2) text.resize(text.size() - 2);
}

int64_t THFSVolumeItem::calcSize() {
  if (isContainer() || !FDataFork) return 0;
  return FDataFork->FLogicalSize;
}

int64_t THFSVolumeItem::getResourceForkSize() {
  if (isContainer() || !FResourceFork) return 0;
  return FResourceFork->FLogicalSize;
}

int32_t THFSVolumeItem::readData(int64_t offset, void* buffer, int32_t count) {
  if (!FDataFork) {
    Log(WARNING, "hfs read error: no dataFork!");
    return 0;
  }
  if (!FDataFork->FForkVolume) {
    Log(WARNING, "hfs read error: no dataFork.vol!");
    return 0;
  }
  return static_cast<int32_t>(ReadForkInto(this, FDataFork.get(), kHFSDataFork, offset, buffer, count));
}

int32_t THFSVolumeItem::readResourceFork(int64_t offset, void* buffer, int32_t count) {
  if (!FResourceFork || !FResourceFork->FForkVolume) return 0;
  return static_cast<int32_t>(ReadForkInto(this, FResourceFork.get(), kHFSResourceFork, offset, buffer, count));
}

bool THFSVolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  if (!isContainer() || hasFlag(TVolumeItemFlag::NOADDCHILDREN)) return false;
  if (FChildren.Count() > 0) return true;
  LogFmt(DEBUG, "================== addChildren: %s (fileID=%d) =========================", FName, FFileID);
  auto* volume = dynamic_cast<THFSVolume*>(FVolume);
  if (!volume || !volume->FCatalogFile) return false;
  // The comparator is set to this folder's id as the parent, and record -1 lets findLeafRecord
  // begin before the first record.
  THFSBTreeNode node(volume->FCatalogFile.get(), volume->FCatalogFile->FHeader.rootNode);
  TCatalogFileComparator comparator;
  comparator.setParentID(FFileID);
  int32_t record = -1;
  // Each call either moves on within the node or enters a node this listing has not seen.
  while (node.findLeafRecord(comparator, record)) {
    const TKeyedRecord& r = node.getRecord(static_cast<uint32_t>(record));
    const uint16_t type = node.dataU16(r, 0);
    switch (type) {
      case kHFSFolderRecord: Log(DEBUG, "folder"); break;
      case kHFSFileRecord: Log(DEBUG, "file"); break;
      case kHFSFolderThreadRecord: Log(DEBUG, "folder thread"); break;
      case kHFSFileThreadRecord: Log(DEBUG, "file thread"); break;
      default: LogFmt(DEBUG, "unknown (%d)", type); break;
    }
    if (node.catalogName(r).empty()) continue;
    THFSVolumeItem* child = CreateFromCatalogRecord(node, r, volume);
    if (!child) continue;
    if (child->FDataFork) child->FDataFork->dump();
    LogFmt(DEBUG, "adding child...%s , id=%d ", child->FName, child->FFileID);
    // A child the tree refuses is freed here, as nothing else owns it.
    if (!addChild(child)) {
      delete child;
      continue;
    }
    // A child folder gets maxLevel 0, so it lists its own children but expands nothing below them.
    if (level < maxLevel) child->addChildren(level + 1, 0);
  }
  // FReadFailed set during the walk means some leaf records were never reached, so the folder is
  // flagged as possibly missing entries.
  if (node.FReadFailed) {
    LogFmt(ERROR, "the listing of folder %s could not be read whole", FName);
    setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
  }
  Log(DEBUG, "================== THFSVolumeItem.addChildren done =========================");
  return TVolumeItem::addChildren(level, maxLevel);
}

bool THFSVolumeItem::PreSave(const std::string& targetPath) {
  // The save has already applied its overwrite and rename rules to the target: a target that still
  // exists is one the user agreed to replace.
  FReplacesTarget = PathKind(targetPath) == 1;
  return true;
}

void THFSVolumeItem::PostSave(const std::string& targetPath) {
  // Nothing is written for a file without a resource fork or with an empty one.
  const int64_t size = getResourceForkSize();
  if (size == 0) return;
  LogFmt(DEBUG, "resource fork size: %lld", size);
  // A saved file is not a folder: the fork goes beside it.
  std::string path = targetPath + ".rsrc";
  const int kind = PathKind(path);
  // A path that is not a regular file is never overwritten; an existing regular file is
  // overwritten only when the saved file itself replaced an existing target. Otherwise
  // GetUniqueFileName changes path to a free name.
  if (kind == 2 || (kind == 1 && !FReplacesTarget)) {
    if (!GetUniqueFileName(path)) {
      LogFmt(ERROR, "error writing resource file %s", targetPath);
      return;
    }
    LogFmt(DEBUG, "resource fork renamed to %s", path);
  }
  const int fd = FileCreateUNC(path);
  if (fd == InvalidHandle) {
    LogFmt(ERROR, "error writing resource file %s", path);
    return;
  }
  THandleStreamUNC stream(fd);
  std::vector<uint8_t> buffer(kResourceChunk);
  int64_t offset = 0;
  // readResourceFork returns the whole chunk or 0, so a failed read ends the copy with a short
  // file instead of looping.
  while (offset < size) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kResourceChunk, size - offset));
    const int32_t got = readResourceFork(offset, buffer.data(), want);
    if (got <= 0) break;
    if (stream.Write(buffer.data(), got) != got) {
      LogFmt(ERROR, "error writing resource file %s", path);
      break;
    }
    offset += got;
  }
  FileCloseUNC(fd);
}
