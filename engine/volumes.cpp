#include "engine/volumes.h"

#include <algorithm>
#include <cinttypes>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/datablock.h"
#include "core/lang.h"
#include "core/ranges.h"
#include "engine/treewalk.h"
#include "storage/disks.h"

using enum TLogLevel;

std::atomic<int64_t> volumeItemFrees{0};
thread_local bool CountingForSave = false;

namespace {

const char* const ItemFlagNames[] = {"DELETED",       "LOST",         "KEEPENCRYPTED", "ISENCRYPTED",
                                     "CONTAINER",     "ADDEDTOGUI",   "PROCESSED",     "NOADDCHILDREN",
                                     "SKIPFOREACH",   "WIPED",        "IS_FS_ROOT",    "CHECKED",
                                     "CHECKEDMIXED",  "FAT_HIGHCLUSRECONSTRUCTED", "DATA_CONTIGUOUS",
                                     "LISTING_INCOMPLETE", "DATA_UNLOCATED",
                                     "POSSIBLY_DAMAGED", "DATA_GUESSED", "DATA_INCOMPLETE", "POINTS_BACK"};

const char* const VolumeFlagNames[] = {"flag_bsrebuilt",  "flag_mountSuccess",    "flag_bsondisk",
                                       "flag_notyetmounted", "flag_rootEmpty",    "flag_fsoriginal",
                                       "flag_addToGUI",   "flag_addedToGUI",      "flag_fsreconstructed",
                                       "flag_bsvalid",    "flag_bsInvalid"};

inline unsigned char FoldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

template <typename T>
int32_t Sign(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The weighted comparison, with the sort key passed in so that one sort uses one key for every pair.
int32_t CompareWithSortType(TVolumeItem* a, TVolumeItem* b, uint32_t sortType, bool useDate, bool useSize,
                            bool useID) {
  int64_t wDate = useDate ? 1 : 0, wID = useID ? 10 : 0, wSize = useSize ? 100 : 0, wName = 1000;
  switch (sortType) {
    case 1: wName = 10000; break;
    case 2: wSize = 10000; break;
    case 3: wDate = 10000; break;
    case 4: wID = 10000; break;
    default: break;
  }
  const bool aFolder = a->isContainer(), bFolder = b->isContainer();
  int64_t sum = 0;
  if (wDate > 0) sum += wDate * Sign<uint32_t>(a->getModifiedTime(), b->getModifiedTime());
  if (wID > 0) sum += wID * Sign<int64_t>(a->getID(), b->getID());
  if (wSize > 0 && !aFolder && !bFolder) sum += wSize * Sign<int64_t>(a->getSize(), b->getSize());
  sum += wName * CompareNamesAsciiNoCase(a->getName(), b->getName());
  if (bFolder && !aFolder) sum += 100000;
  if (aFolder && !bFolder) sum -= 100000;
  return Sign<int64_t>(sum, 0);
}

}  // namespace

std::string NameWithCounter(const std::string& name, int64_t counter) {
  std::string number = std::to_string(counter);
  if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
  std::string result = name;
  const size_t dot = name.rfind('.');
  result.insert(dot == std::string::npos ? result.size() : dot, "_" + number);
  return result;
}

int32_t CompareNamesAsciiNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char cb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return Sign(a.size(), b.size());
}

std::string FoldNameAscii(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return folded;
}

// ---------------------------------------------------------------------------------------------------
// TVolumeItem

TVolumeItem::TVolumeItem(const std::string& name, TVolume* volume, bool isContainer, const char* className)
    : TBaseObject(className), FVolume(volume), FName(name) {
  if (isContainer) setFlag(TVolumeItemFlag::CONTAINER, true);
}

TVolumeItem::~TVolumeItem() {
  LogFmt(DEBUG, "destroy volumeitem (%s, %s)", FName, AddressHex(this));
  // The items below are freed through a work list, each after its own children were taken from it: a chain
  // of folders of any depth is freed on any stack.
  if (FChildren.FOwnsObjects && FChildren.Count() > 0) {
    std::vector<TVolumeItem*> work;
    auto take = [&work](TVolumeItem* folder) {
      for (uint32_t i = 0; i < folder->FChildren.Count(); ++i)
        if (TVolumeItem* child = folder->FChildren.Get(i)) {
          child->FParent = nullptr;
          work.push_back(child);
        }
      folder->FChildren.FOwnsObjects = false;
      folder->FChildren.Clear();
    };
    take(this);
    while (!work.empty()) {
      TVolumeItem* item = work.back();
      work.pop_back();
      if (item->FChildren.FOwnsObjects) take(item);
      delete item;
    }
    FChildren.FOwnsObjects = true;
  }
  FChildren.Clear();
  if (FVolume && FVolume->FRoot == this) {
    LogFmt(DEBUG, "Destroy rootitem (%s, %s, volumeItemFrees=%d)", FName, AddressHex(this), volumeItemFrees.load());
    FVolume->FRoot = nullptr;
  }
  ++volumeItemFrees;
}

void TVolumeItem::setParent(TVolumeItem* parent) {
  if (!parent && FVolume && FVolume->FRoot && FVolume->FRoot != this) Log(ERROR, "setParent - parent=NULL!");
  FParent = parent;
}

int64_t TVolumeItem::getParentID() { return FParent ? FParent->getID() : 0; }

void TVolumeItem::getStatusText(std::string& text) {
  text.clear();
  for (size_t bit = 0; bit < std::size(ItemFlagNames); ++bit) {
    if (hasFlag(uint64_t{1} << bit)) {
      text += ItemFlagNames[bit];
      text += ", ";
    }
  }
  if (text.size() > 2) text.resize(text.size() - 2);
}

void TVolumeItem::markDoubt(uint64_t flag, TDoubtReason why) {
  const bool damaged = hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED);
  setFlag(flag, true);
  if (flag == TVolumeItemFlag::POSSIBLY_DAMAGED ? !damaged : !damaged && FDoubtReason == TDoubtReason::None)
    FDoubtReason = why;
}

void TVolumeItem::markDoubt(uint64_t flag, TDoubtReason why, const TDoubtPeers& peers) {
  markDoubt(flag, why);
  // Only beside the reason it names them for: another reason kept from before names no one.
  if (FDoubtReason == why && !doubtPeers() && !peers.empty()) rare().DoubtPeers = peers;
}

void TVolumeItem::markPointsBack(const std::string& path) {
  rare().PointsBackAt = path;
  setFlag(TVolumeItemFlag::POINTS_BACK, true);
}

int64_t TVolumeItem::getSize() {
  const int64_t typed = userSize();
  return typed >= 0 ? typed : calcSize();
}

const std::string& TVolumeItem::mimeType() const {
  static const std::string none;
  return FRare ? FRare->FMimeType : none;
}

void TVolumeItem::setMimeType(const std::string& mime) {
  // Clearing makes no room of its own.
  if (!mime.empty() || FRare) rare().FMimeType = mime;
}

void TVolumeItem::setUserSize(int64_t size) {
  if (size >= 0 || FRare) rare().FUserSize = size;
}

bool TVolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  if (level == 0 && maxLevel > 0 && FVolume && FVolume->FScanParams &&
      FVolume->FScanParams->hasOption(TRecoveryOption::autoRemoveEmptyFolders))
    removeEmptyFolders(false);
  // Every reader's listing ends here: the files just listed are told where their disk cannot be read.
  TellUnreadableFiles(this, false);
  return true;
}

int32_t TVolumeItem::readDataTold(int64_t offset, void* buffer, int32_t count) {
  const uint64_t filledBefore = ReadBlocksFilled;
  const int32_t got = readData(offset, buffer, count);
  if (ReadBlocksFilled != filledBefore && !isContainer()) markUnreadable();
  return got;
}

void TVolumeItem::markUnreadable() {
  if (hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) && FDoubtReason == TDoubtReason::Unreadable) return;
  LogFmt(WARNING, "%s: a part of its data lies where the disk cannot be read; it reads as zeros there", FName);
  markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::Unreadable);
}

namespace {
// Whether a byte range of the disk touches one of the block ranges (ascending).
bool TouchesRanges(const std::vector<TReadFillRange>& ranges, uint32_t blockShift, int64_t offset, int64_t length) {
  if (length <= 0 || offset < 0) return false;
  const int64_t first = offset >> blockShift;
  const int64_t last = (offset + length - 1) >> blockShift;
  auto it = std::lower_bound(ranges.begin(), ranges.end(), first,
                             [](const TReadFillRange& r, int64_t block) { return r.last < block; });
  return it != ranges.end() && it->first <= last;
}

// Tells the files it meets whose data lie where their disk cannot be read; nothing is listed for it.
class TUnreadableWalk : public TTreeVisitor {
public:
  TAnswer visit(TVolumeItem* item, int32_t, int32_t) override {
    if (item->isContainer()) return TAnswer::Go;
    TVolume* volume = item->getVolume();
    TDisk* disk = volume ? volume->getDisk() : nullptr;
    if (!disk || item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) return TAnswer::Go;
    auto at = FKnown.find(disk);
    if (at == FKnown.end()) at = FKnown.emplace(disk, disk->UnreadableRanges()).first;
    if (at->second.empty()) return TAnswer::Go;
    for (const auto& [offset, length] : item->readRanges())
      if (TouchesRanges(at->second, disk->GetBlockShift(), offset, length)) {
        item->markUnreadable();
        break;
      }
    return TAnswer::Go;
  }

private:
  std::unordered_map<TDisk*, std::vector<TReadFillRange>> FKnown;
};
}  // namespace

void TellUnreadableFiles(TVolumeItem* folder, bool recursive) {
  TUnreadableWalk visitor;
  TTreeWalk::TOptions options;
  options.List = false;
  options.Recursive = recursive;
  TTreeWalk(visitor, options).walkBelow(folder);
}

bool TVolumeItem::PreSave(const std::string&) { return true; }

void TVolumeItem::PostSave(const std::string&) {}

void TVolumeItem::setContainer(bool on) {
  setFlag(TVolumeItemFlag::CONTAINER, on);
  FFolderCount = -1;
}

void TVolumeItem::setVolume(TVolume* volume) {
  FVolume = volume;
}

void TVolumeItem::getPath(std::string& path) {
  auto ownPart = [](TVolumeItem* item) -> std::string {
    if (item->FVolume && item->FVolume->FRoot == item) return item->FVolume->FDisk ? item->FVolume->FDisk->GetPath() : "";
    return item->FName;
  };
  std::vector<TVolumeItem*> chain;
  for (TVolumeItem* item = this; item; item = item->FParent) {
    chain.push_back(item);
    if (item->hasFlag(TVolumeItemFlag::IS_FS_ROOT)) break;
  }
  path = ownPart(chain.back());
  for (size_t i = chain.size() - 1; i-- > 0;) {
    if (path.empty() || path.back() != '/') path += '/';
    path += ownPart(chain[i]);
  }
}

uint32_t TVolumeItem::getChildCount(bool all) {
  if (all) return FChildren.Count();
  if (FFolderCount != -1 && !FChildren.FModified) return static_cast<uint32_t>(FFolderCount);
  int32_t count = 0;
  for (TVolumeItem* child : FChildren)
    if (child && child->isContainer()) ++count;
  FFolderCount = count;
  FChildren.FModified = false;
  return static_cast<uint32_t>(count);
}

TVolumeItem* TVolumeItem::getChild(uint32_t index, bool all) {
  if (all) return index < FChildren.Count() ? FChildren.Get(index) : nullptr;
  uint32_t seen = 0;
  for (TVolumeItem* child : FChildren) {
    if (!child || !child->isContainer()) continue;
    if (seen == index) return child;
    ++seen;
  }
  return nullptr;
}

bool TVolumeItem::addChild(TVolumeItem* child) {
  if (!child) {
    Log(ERROR, "addChild child=NULL!");
    return false;
  }
  if (isInParentChain(child)) {
    Log(ERROR, "addChild isInParentChain!");
    return false;
  }
  child->setParent(this);
  child->FIndex = static_cast<int32_t>(FChildren.PushBack(child));
  FSortType = 0;
  dropCountedChildren();
  return true;
}

TVolumeItem* TVolumeItem::findOrCreateFolder(const std::string& name) {
  for (TVolumeItem* child : FChildren)
    if (child && child->FName == name) return child;
  auto* folder = new TDummyVolumeItem(name, FVolume, true);
  if (!addChild(folder)) {
    delete folder;
    return nullptr;
  }
  return folder;
}

bool TVolumeItem::removeChild(TVolumeItem* child) {
  uint32_t index = 0;
  if (!child || !FChildren.IndexOf(child, index)) return false;
  FChildren.FreeAndShift(index);
  return true;
}

void TVolumeItem::clearChildren() {
  FChildren.Clear();
  FSortType = 0;
}

bool TVolumeItem::isInParentChain(const TVolumeItem* item) const {
  // Only an item with children of its own is another's ancestor: a new item is answered at once, not after
  // a climb up a chain of any depth.
  if (item != this && (!item || !item->hasChildren())) return false;
  for (const TVolumeItem* p = this; p; p = p->FParent)
    if (p == item) return true;
  return false;
}

int32_t TVolumeItem::compareItems(TVolumeItem* other, bool useDate, bool useSize, bool useID) {
  return CompareWithSortType(this, other, FVolume ? FVolume->FSortType : 0, useDate, useSize, useID);
}

void TVolumeItem::sortChildren() {
  if (!FVolume) return;
  const int32_t type = static_cast<int32_t>(FVolume->FSortType), dir = static_cast<int32_t>(FVolume->FSortDir);
  if (FSortType == type && FSortDir == dir) return;
  FSortType = static_cast<int16_t>(type);
  FSortDir = static_cast<int8_t>(dir);
  const uint32_t count = FChildren.Count();
  if (count > 10000) LogFmt(INFO, "sortChildren (%d)", count);
  // A strict order for std::sort: "belongs at or after" is turned into "< 0" (or "> 0") by the vector.
  const uint32_t key = FVolume->FSortType;
  if (dir == 0)
    FChildren.Sort([key](TVolumeItem* a, TVolumeItem* b) { return CompareWithSortType(a, b, key, false, false, false) >= 0; });
  else if (dir == 1)
    FChildren.Sort([key](TVolumeItem* a, TVolumeItem* b) { return CompareWithSortType(a, b, key, false, false, false) <= 0; });
  if (count > 10000) Log(INFO, "sortChildren done");
}

bool TVolumeItem::cancelRequested() {
  TScanParams* params = FVolume ? FVolume->FScanParams : nullptr;
  return params && params->OnCheckCancel && params->OnCheckCancel(this, params);
}

namespace {
// A walk that hands each item to a callback; what the callback marks changed stays loaded.
class TCallbackWalk : public TTreeVisitor {
public:
  explicit TCallbackWalk(const TVolumeItem::TWalkCallback& callback) : FCallback(callback) {}
  TTreeWalk* Walk = nullptr;

  TAnswer visit(TVolumeItem* item, int32_t, int32_t) override {
    bool stop = false, changed = false;
    FCallback(item, stop, changed);
    if (changed) Walk->keep();
    return stop ? TAnswer::Stop : TAnswer::Go;
  }
  void notEntered(TVolumeItem* folder, TNotEntered why, TVolumeItem*, int32_t depth) override {
    if (why != TNotEntered::TooDeep || FDepthWarned) return;
    // As deep as the saves go; a deeper branch is cut off here alone, its later siblings are still walked.
    folder->LogFmt(WARNING, "walkChildren: level %d reached below %s; deeper folders are not walked", depth,
                   folder->getName());
    FDepthWarned = true;
  }

private:
  const TVolumeItem::TWalkCallback& FCallback;
  bool FDepthWarned = false;
};
}  // namespace

bool TVolumeItem::walkChildren(const TWalkCallback& callback, bool skipMarked, bool recursive, int32_t level,
                               bool& changed) {
  changed = false;
  if (!isContainer()) return true;
  if (skipMarked && hasFlag(TVolumeItemFlag::SKIPFOREACH)) return true;
  TCallbackWalk visitor(callback);
  TTreeWalk::TOptions options;
  options.SkipMarked = skipMarked;
  options.Recursive = recursive;
  options.DropListed = true;
  TTreeWalk walk(visitor, options);
  visitor.Walk = &walk;
  const bool answer = walk.walkBelow(this, level);
  changed = walk.keptBelow();
  return answer;
}

void TVolumeItem::removeEmptyFolders(bool loadChildren) {
  if (!isContainer()) return;
  uint32_t i = 0;
  while (i < FChildren.Count()) {
    TVolumeItem* child = FChildren.Get(i);
    if (!child) {
      ++i;
      continue;
    }
    if (cancelRequested()) return;
    if (child->isContainer() && child != this) {
      if (loadChildren) ListFolder(child);
      if (child->FChildren.Count() == 0) {
        FChildren.FreeAndShift(i);
        continue;
      }
    }
    ++i;
  }
}

void TVolumeItem::makeChildNamesUnique(bool recursive, bool loadChildren) {
  if (!recursive) {
    if (loadChildren) ListFolder(this);
    makeOwnChildNamesUnique();
    return;
  }
  // Each folder's names first, then the folders below it.
  struct TUniqueNames : TTreeVisitor {
    TTreeWalk* Walk = nullptr;
    TAnswer visit(TVolumeItem*, int32_t, int32_t) override { return TAnswer::Go; }
    void enter(TVolumeItem* folder, int32_t) override {
      if (!folder->makeOwnChildNamesUnique()) Walk->stop();
    }
  } visitor;
  TTreeWalk::TOptions options;
  options.List = loadChildren;
  TTreeWalk walk(visitor, options);
  visitor.Walk = &walk;
  walk.walkBelow(this);
}

bool TVolumeItem::makeOwnChildNamesUnique() {
  if (FVolume) {
    FVolume->FSortType = 1;
    sortChildren();
  } else {
    FChildren.Sort([](TVolumeItem* a, TVolumeItem* b) { return CompareWithSortType(a, b, 1, false, false, false) >= 0; });
  }
  // Only names that are truly equal are made unique: names that differ only in case live side by side in
  // the save folder (a folder that ignores case asks before it overwrites).
  std::unordered_map<std::string, uint32_t> inUse;
  for (TVolumeItem* child : FChildren)
    if (child) ++inUse[child->FName];
  auto rename = [&inUse](TVolumeItem* item, int64_t& counter) {
    std::string candidate = NameWithCounter(item->FName, counter++);
    for (auto it = inUse.find(candidate); it != inUse.end() && it->second > 0; it = inUse.find(candidate))
      candidate = NameWithCounter(item->FName, counter++);
    --inUse[item->FName];
    ++inUse[candidate];
    item->FName = candidate;
  };
  const uint32_t count = FChildren.Count();
  for (uint32_t first = 0; first < count;) {
    // Equal names sort next to each other, among the names that equal them but for case.
    uint32_t end = first + 1;
    while (end < count && FChildren.Get(first) && FChildren.Get(end) &&
           FChildren.Get(first)->compareItems(FChildren.Get(end), false, false, false) == 0)
      ++end;
    std::unordered_map<std::string, uint32_t> left;
    for (uint32_t i = first; i < end; ++i)
      if (FChildren.Get(i)) ++left[FChildren.Get(i)->FName];
    std::unordered_map<std::string, int64_t> counters;
    for (uint32_t i = first; i < end; ++i) {
      TVolumeItem* a = FChildren.Get(i);
      if (!a || --left[a->FName] == 0) continue;
      if (cancelRequested()) return false;
      int64_t& counter = counters.try_emplace(a->FName, 1).first->second;
      rename(a, counter);
    }
    first = end;
  }
  // A file named exactly like a sibling folder could not be saved beside it.
  std::unordered_set<std::string> folders;
  for (TVolumeItem* child : FChildren)
    if (child && child->isContainer()) folders.insert(child->FName);
  for (TVolumeItem* child : FChildren) {
    if (!child || child->isContainer() || !folders.count(child->FName)) continue;
    if (cancelRequested()) return false;
    int64_t n = 1;
    rename(child, n);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------
// TVolume

TVolume::TVolume(TDisk* disk, TScanParams* scanParams, const char* className)
    : TBaseObject(className), FDisk(disk), FScanParams(scanParams) {
  // The name a volume goes by until its file system gives one, in the window's language.
  FName = TrOr("core_volname_unknown", "Unknown");
  LogFmt(DEBUG, "Create %x", reinterpret_cast<uintptr_t>(this));
  FAllocBlockSize = disk ? disk->GetBlockSize() : 0;
}

TVolume::~TVolume() {
  LogFmt(DEBUG, "Destroy %s (%s)", FName, AddressHex(this));
  if (FRoot) {
    FRoot->FVolume = nullptr;
    FRoot = nullptr;
  }
  delete FReadBitmap;
}

int64_t TVolume::usedAllocationBlockRun(int64_t block, int64_t count) {
  int64_t n = 0;
  while (n < count && isAllocationBlockUsed(block + n)) ++n;
  return n;
}

bool TVolume::read(int64_t offset, uint32_t count, void* buffer) {
  if (!FDisk) {
    Log(ERROR, "read - error: no disk assigned!");
    return false;
  }
  const uint64_t absolute = static_cast<uint64_t>(offset) + static_cast<uint64_t>(FDiskOffset);
  const uint64_t size = static_cast<uint64_t>(FDisk->GetBlockCount()) * FDisk->GetBlockSize();
  if (absolute > size || count > size - absolute) return false;
  if (!FDisk->read(static_cast<int64_t>(absolute), count, buffer)) return false;
  if (FReadBitmap && hasFlag(TVolumeFlag::flag_recordReads) && FDisk->GetBlockSize() > 0)
    SetBitInBitmap(FReadBitmap, absolute / FDisk->GetBlockSize(), true);
  return true;
}

bool TVolume::mount(bool addRootItem) {
  LogFmt(INFO, "TVolume::mount: addRootItem=%d", addRootItem ? 1 : 0);
  setFlag(TVolumeFlag::flag_mountSuccess, false);
  return false;
}

void TVolume::getStatusText(std::string& text) {
  text = "(";
  text += std::to_string(FFlags);
  text += "), ";
  for (size_t bit = 0; bit < std::size(VolumeFlagNames); ++bit) {
    if (FFlags & (uint64_t{1} << bit)) {
      text += Tr(VolumeFlagNames[bit]);
      text += ", ";
    }
  }
  if (text.size() > 2) text.resize(text.size() - 2);
}

void TVolume::addSystemRanges(TRangeCollection&) {}

void TVolume::setDiskOffset(int64_t offset) {
  if (offset < 0 || (FDisk && offset >= FDisk->GetBlockCount() * static_cast<int64_t>(FDisk->GetBlockSize()))) {
    LogFmt(ERROR, "setDiskOffset - offset out of disk range! (%lld)", offset);
    return;
  }
  FDiskOffset = offset;
}

void TVolume::setRootItem(TVolumeItem* item) {
  if (FRoot) {
    LogFmt(ERROR, "rootitem is already assigned! (volume name: %s)", FName);
    return;
  }
  FRoot = item;
  if (item) item->setFlag(TVolumeItemFlag::IS_FS_ROOT, true);
}

TVolumeItem* TVolume::createRootItem(const std::string& name) {
  if (FRoot) FRoot->FVolume = nullptr;
  FRoot = new TDummyVolumeItem(name, this, true);
  FRoot->setFlag(TVolumeItemFlag::IS_FS_ROOT, true);
  LogFmt(INFO, "createRootItem: %s (%s, %s)", name, FRoot->ClassName(), AddressHex(FRoot));
  return FRoot;
}

void TVolume::setReadBitmap(TDataBlock* bitmap) {
  if (bitmap == FReadBitmap) return;
  delete FReadBitmap;
  FReadBitmap = bitmap;
}

// ---------------------------------------------------------------------------------------------------
// TVolumeItemList

TVolumeItem* TVolumeItemList::topmostAncestor() const {
  if (IsEmpty()) return nullptr;
  TVolumeItem* item = Get(0);
  while (item) {
    if (item->hasFlag(TVolumeItemFlag::IS_FS_ROOT) || !item->getParent()) return item;
    item = item->getParent();
  }
  return nullptr;
}

void SetBitInBitmap(TDataBlock* bitmap, uint64_t bit, bool) {
  if (!bitmap || !bitmap->data()) return;
  const uint64_t byte = bit / 8;
  if (byte >= static_cast<uint64_t>(bitmap->getSize())) return;
  bitmap->data()[byte] |= static_cast<uint8_t>(1u << (bit % 8));
}

std::string VolumeLabel(const TVolume& volume) {
  const std::string& name = volume.FName;
  // The name a volume goes by until its file system gives one is no label, in any language.
  if (name.empty() || name == "Unknown" || name == TrOr("core_volname_unknown", "Unknown") || name == "NO NAME") return "";
  // "<offset> - <disk name>", the name of a FAT or NTFS volume without a label.
  const size_t dash = name.find(" - ");
  if (dash != std::string::npos && dash > 0 &&
      std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dash), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return "";
  return name;
}
