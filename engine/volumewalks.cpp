// The walks over items that the long operations run: size count, save and the base wipe.

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/lang.h"
#include "core/logging.h"
#include "core/unicodestream.h"
#include "core/utils.h"
#include "engine/disktools.h"
#include "engine/osvolume.h"
#include "engine/recoverylistener.h"
#include "engine/savenames.h"
#include "engine/savereadplan.h"
#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "storage/disks.h"

using enum TLogLevel;

namespace {

std::string WithDelim(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + '/';
}

// Lexical form without "." parts, doubled delimiters and with ".." taking back one part.
std::string NormalisePath(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string part = path.substr(pos, next - pos);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (path.empty() || path[0] != '/')
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::string result = (!path.empty() && path[0] == '/') ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) result += '/';
    result += parts[i];
  }
  return result;
}

// True when path lies strictly below root, compared lexically.
bool PathIsBelow(const std::string& path, const std::string& root) {
  const std::string p = NormalisePath(path);
  std::string r = NormalisePath(root);
  if (r.empty() || p.size() <= r.size()) return false;
  if (r != "/") r += '/';
  return p.compare(0, r.size(), r) == 0;
}

ICleanupFileLayer& FileLayer(const TSaveParams* p) { return p->FFiles ? *p->FFiles : DefaultCleanupFileLayer(); }

// The item's own name for this save: the one typed for it in the save dialog, or the name it has in the
// results.
std::string OwnNameOf(const TVolumeItem* item, const TSaveParams* p) {
  return item == p->FSaveAsItem && !p->FSaveAsName.empty() ? p->FSaveAsName : item->getName();
}

// The file name an item wants: its own, made safe.
std::string SaveFileNameOf(const TVolumeItem* item, const TSaveParams* p) { return TypedFileName(OwnNameOf(item, p)); }

std::string FolderOf(const std::string& target) { return target.substr(0, target.rfind('/') + 1); }
std::string NameOf(const std::string& target) { return target.substr(target.rfind('/') + 1); }

// The folder that holds target, or where it is still to be made, its nearest existing parent.
std::string ExistingFolderOf(const std::string& target) {
  std::string folder = FolderOf(target);
  struct stat st {};
  while (folder.size() > 1 && ::stat(folder.c_str(), &st) != 0) {
    folder.pop_back();
    folder = FolderOf(folder);
  }
  return folder.empty() ? std::string("/") : folder;
}

// Device and inode of what lies at path; false when nothing does.
bool IdentityOf(const std::string& path, std::pair<uint64_t, uint64_t>& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

// True when the folder lists an entry of exactly that name.
bool Listed(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir))
    if (name == e->d_name) {
      found = true;
      break;
    }
  ::closedir(dir);
  return found;
}

// The key FMadePaths keeps a made path under: its folder and its name as the destination may take it.
uint64_t MadeNameKey(const std::string& path) {
  return std::hash<std::string>()(FolderOf(path) + '\0' + FoldNameAscii(NameOf(path)));
}

// True when path names something this save made for another item: the same name, or one the
// destination takes for the same, such as "a.txt" where "A.txt" was made.
bool MadeBySave(const TSaveParams* p, const std::string& path) {
  std::pair<uint64_t, uint64_t> id;
  if (!IdentityOf(path, id)) return false;
  if (p->FMadeBySave.contains(id)) return true;
  const uint64_t key = MadeNameKey(path), own = std::hash<std::string>()(path);
  bool similar = false;
  const auto [first, last] = p->FMadePaths.range({key, 0}, {key, ~uint64_t{0}});
  for (auto it = first; it != last; ++it) similar |= it->second != own;
  // What answers for the name is the other item's, when the folder holds no entry of the name itself.
  return similar && !Listed(FolderOf(path), NameOf(path));
}

void RememberMade(TSaveParams* p, const std::string& path) {
  std::pair<uint64_t, uint64_t> id;
  if (IdentityOf(path, id)) p->FMadeBySave.insert(id);
  p->FMadePaths.insert({MadeNameKey(path), std::hash<std::string>()(path)});
}

// Whether every name (up to 255 bytes) below folder still makes a path the system takes.
bool RoomBelow(const std::string& folder) { return WithDelim(folder).size() + MaxFileNameBytes < PATH_MAX; }

// A name the destination refused: the folder is there, so the name was the fault, unless the path as a
// whole is longer than the system takes (another name would not help).
bool NameWasRefused(int error, const std::string& target) {
  if (error == ENAMETOOLONG && target.size() >= PATH_MAX) return false;
  return NameRefusedError(error) && DirectoryExistsUNC(FolderOf(target));
}

// The names of the items saved into a folder, each its own where the folder's file system takes it.
std::vector<std::string> PlanNames(TFolderNames& names, const std::vector<TVolumeItem*>& items, const TSaveParams* p) {
  std::vector<std::string> wanted;
  wanted.reserve(items.size());
  for (const TVolumeItem* item : items) wanted.push_back(item ? SaveFileNameOf(item, p) : std::string("_"));
  return names.Plan(wanted);
}

// Tells the item's save under another name than its own; existed: a file of that name was there before.
void NoteNameOf(TSaveParams* p, const TVolumeItem* item, const std::string& target, bool existed = false) {
  const std::string own = OwnNameOf(item, p);
  if (NameOf(target) == own) return;
  if (Logger) Logger->LogFmt(WARNING, "saveItem: %s is saved as %s", FolderOf(target) + own, target);
  p->noteRenamed(FolderOf(target) + own, target, existed);
}

// The disk the item is read from stopped answering.
bool SourceGone(const TVolumeItem* item) {
  TVolume* volume = item->getVolume();
  TDisk* disk = volume ? volume->getDisk() : nullptr;
  return disk && disk->IsGone();
}

// Attempts at another name for one item before it counts as failed.
constexpr int kNameAttempts = 64;

void ProgressStep(TSaveParams* p, TVolumeItem* item) {
  if (p->cancelOperation) return;
  p->checkCancel(item);
  p->progress(item);
}

// Whether the volume of the save folder lacks room for needed bytes.
bool VolumeFull(const TSaveParams* p, int64_t needed) {
  const int64_t free = FileLayer(p).FreeBytes(p->FBaseTargetFolder);
  if (free >= needed) return false;
  Logger->LogFmt(INFO, "Not enough space: itemSize=%d MB; freeSpace=%d MB", needed >> 20, free / 1048576);
  return true;
}

// Keeps the folder of the enclosing level across a sub-folder's save. A disk-full answer may have moved
// the base folder meanwhile; the enclosing level then continues at the same place below the new base.
class TTargetFolderScope {
public:
  explicit TTargetFolderScope(TSaveParams* p)
      : FParams(p), FBase(WithDelim(p->FBaseTargetFolder)), FSaved(p->FTargetFolder) {}
  ~TTargetFolderScope() {
    const std::string base = WithDelim(FParams->FBaseTargetFolder);
    if (base != FBase && FSaved.compare(0, FBase.size(), FBase) == 0)
      FParams->FTargetFolder = base + FSaved.substr(FBase.size());
    else
      FParams->FTargetFolder = FSaved;
  }
  TTargetFolderScope(const TTargetFolderScope&) = delete;
  TTargetFolderScope& operator=(const TTargetFolderScope&) = delete;

private:
  TSaveParams* FParams;
  std::string FBase;
  std::string FSaved;
};

bool IsSymlinkOrOther(const std::string& path, bool wantDirectory) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return wantDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode);
}

}  // namespace

std::string SaveNameOf(const TVolumeItem* item) { return TypedFileName(item->getName()); }

// ---------------------------------------------------------------------------------------------------
// Size count

namespace {
// Counts the files below the items it walks and their bytes; each place on the disk is counted once.
class TSizeCount : public TTreeVisitor {
public:
  explicit TSizeCount(TCalcOverAllSizeParams* p) : P(p), Walk(*this, Options()) {}
  void count(TVolumeItem* item) { Walk.walk(item, 0); }

private:
  static TTreeWalk::TOptions Options() {
    TTreeWalk::TOptions options;
    options.MaxUnplacedDepth = MaxWalkDepth - 1;
    // What the count listed goes again folder by folder: the save lists it again as it comes to it.
    options.FreeListedOnLeave = true;
    return options;
  }
  bool cancelled() override { return P->cancelOperation; }
  void freeing(TVolumeItem* folder) override { P->FCurrentItem = folder; }
  TAnswer visit(TVolumeItem* item, int32_t, int32_t index) override {
    try {
      if (index < 0) {
        P->FCurrentItem = item;
        P->FCurrentItemText = item->getName();
        if (item->isContainer()) return TAnswer::Go;
        P->itemBegin(item);
        ++P->overAllCount;
        P->overallSize += item->getSize();
        P->progress(item);
        P->itemDone(item);
        return TAnswer::Go;
      }
      P->itemBegin(FFolders.back());
      if (item->isContainer()) {
        if (!P->FRecursive) return TAnswer::Skip;
        ++P->FOverAllFolders;
        return TAnswer::Go;
      }
      ++P->overAllCount;
      P->overallSize += item->getSize();
    } catch (const std::exception& e) {
      item->LogCaught(e);
    }
    return TAnswer::Go;
  }
  void enter(TVolumeItem* folder, int32_t) override {
    FFolders.push_back(folder);
    P->FCurrentItem = folder;
    P->FCurrentItemText = folder->getName();
  }
  void leave(TVolumeItem*, int32_t) override { FFolders.pop_back(); }
  void after(TVolumeItem*, int32_t depth, int32_t index) override {
    if (index < 0 || Walk.ending(depth - 1)) return;
    TVolumeItem* folder = FFolders.back();
    if (P->checkCancel(folder)) {
      Walk.stop();
      return;
    }
    P->progress(folder);
    P->itemDone(folder);
  }
  void notEntered(TVolumeItem* folder, TNotEntered why, TVolumeItem* other, int32_t depth) override {
    if (why == TNotEntered::TooDeep) {
      folder->LogFmt(ERROR, "Maximum recursion depth=%d reached. Going back to level=1.", depth);
      Walk.unwindTo(1);
      return;
    }
    folder->LogFmt(DEBUG, "calcOverAllSize: folder %s is not counted again: it lies where %s lies", folder->getName(),
                   other ? PathInVolume(other) : folder->pointsBackAt());
  }

  TCalcOverAllSizeParams* P;
  TTreeWalk Walk;
  std::vector<TVolumeItem*> FFolders;
};
}  // namespace

void TVolumeItem::calcOverAllSize(TCalcOverAllSizeParams* p) { TSizeCount(p).count(this); }

// ---------------------------------------------------------------------------------------------------
// Save

bool TVolumeItem::saveItem(TSaveParams* p) {
  TFolderNames names(NameRulesOfFolder(ExistingFolderOf(p->FTargetFolder + "_")));
  return saveItem(p, PlanNames(names, {this}, p).front(), names);
}

// Saves the items of one save: each file written, each folder made and filled with what it lists. The
// folders are saved as the walk enters them, so that each place on the disk is saved once, and a folder
// that points back at one above it, or at one saved already, is made and left empty, as it is listed.
class TSaveWalk : public TTreeVisitor {
public:
  explicit TSaveWalk(TSaveParams* p) : P(p), Walk(*this, Options()) {}
  // Saves item under name into the save's current folder, name settled among names; false when it (or, for
  // a folder, its walk) failed or was cancelled.
  bool save(TVolumeItem* item, const std::string& name, TFolderNames& names);

private:
  // A folder made for the save, on the walk's path.
  struct TFolder {
    TVolumeItem* Item = nullptr;
    int32_t Depth = 0;
    std::string Target;
    // The enclosing level's folder, given back when this one is done.
    std::unique_ptr<TTargetFolderScope> Scope;
    std::unique_ptr<TFolderNames> ChildNames;
    std::vector<std::string> Planned;
    // The order its children are saved in and the reads planned for its files; the k being saved.
    std::unique_ptr<TSaveReadPlan> Order;
    uint32_t K = 0;
  };
  static TTreeWalk::TOptions Options() {
    TTreeWalk::TOptions options;
    options.MaxUnplacedDepth = MaxWalkDepth - 1;
    // A save of a volume holds the listings of the folders it is in, not of every folder it saved.
    options.FreeListedOnLeave = true;
    options.ListForSave = true;
    return options;
  }
  bool cancelled() override { return P->cancelOperation; }
  void freeing(TVolumeItem* folder) override;
  TAnswer visit(TVolumeItem* item, int32_t depth, int32_t index) override;
  void enter(TVolumeItem* folder, int32_t depth) override;
  uint32_t childAt(TVolumeItem* folder, uint32_t k) override;
  void after(TVolumeItem* item, int32_t depth, int32_t index) override;
  void notEntered(TVolumeItem* folder, TNotEntered why, TVolumeItem* other, int32_t depth) override;
  void listingFailed(TVolumeItem* folder, const std::exception& e) override;
  // Makes the folder's own folder (the first half of a folder's save) and puts it on the path.
  bool makeFolder(TVolumeItem* item, std::string target, TFolderNames& folderNames, int32_t depth);
  void saveFileAt(TVolumeItem* item, const std::string& target, TFolderNames& names, int32_t index);
  // Tells a folder saved at target that is not entered for lying where other lies; made: it was made empty.
  void tellPointsBack(TVolumeItem* item, const std::string& target, TNotEntered why, TVolumeItem* other, bool made);
  // Where the folder was saved in this save, below the save folder; its disk path where it was not.
  std::string savedAs(TVolumeItem* folder) const;
  // Where the folder entered at place was saved, where the walk freed that folder again; "" where none was.
  std::string savedAtPlace(const TFolderPlace& place) const;
  void popFolder();

  TSaveParams* P;
  TTreeWalk Walk;
  std::vector<TFolder> FFolders;
  std::map<const TVolumeItem*, std::string> FSavedAt;
  std::map<TFolderPlace, std::string> FSavedAtPlace;
  std::string FTopName;
  TFolderNames* FTopNames = nullptr;
  bool FAnswer = true;
};

bool TSaveWalk::save(TVolumeItem* item, const std::string& name, TFolderNames& names) {
  FTopName = name;
  FTopNames = &names;
  FAnswer = true;
  try {
    const bool walked = Walk.walk(item, 0);
    return FAnswer && (walked || !item->isContainer());
  } catch (...) {
    // The enclosing folders are given back innermost first.
    while (!FFolders.empty()) popFolder();
    throw;
  }
}

void TSaveWalk::popFolder() {
  P->FLastFolderTarget = FFolders.back().Target;
  FFolders.pop_back();
}

std::string TSaveWalk::savedAs(TVolumeItem* folder) const {
  if (!folder) return "";
  const auto at = FSavedAt.find(folder);
  return at != FSavedAt.end() ? at->second : PathInVolume(folder);
}

std::string TSaveWalk::savedAtPlace(const TFolderPlace& place) const {
  const auto at = FSavedAtPlace.find(place);
  return at != FSavedAtPlace.end() ? at->second : std::string();
}

void TSaveWalk::freeing(TVolumeItem* folder) {
  P->FCurrentItem = folder;
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    const auto at = child ? FSavedAt.find(child) : FSavedAt.end();
    if (at == FSavedAt.end()) continue;
    // A folder that lies where it was saved is told by its place once its item is gone.
    if (const TFolderPlace place = PlaceOf(child); place.second != kNoFolderPlace)
      FSavedAtPlace[place] = std::move(at->second);
    FSavedAt.erase(at);
  }
}

TTreeVisitor::TAnswer TSaveWalk::visit(TVolumeItem* item, int32_t depth, int32_t index) {
  if (index >= 0 && item->isContainer() && !P->FRecursive) return TAnswer::Skip;
  std::string target;
  try {
    TFolderNames* names = FTopNames;
    std::string name = FTopName;
    if (index >= 0) {
      TFolder& folder = FFolders.back();
      if (!folder.ChildNames) folder.ChildNames = std::make_unique<TFolderNames>(NameRulesOfFolder(folder.Target));
      // A child that came after the names were settled takes one of its own.
      if (static_cast<size_t>(index) >= folder.Planned.size()) {
        folder.Planned.resize(static_cast<size_t>(index));
        folder.Planned.push_back(PlanNames(*folder.ChildNames, {item}, P).front());
      }
      names = folder.ChildNames.get();
      name = folder.Planned[static_cast<size_t>(index)];
    }
    target = P->FTargetFolder + name;
    item->LogFmt(INFO, "saveItem: %s", target);
    P->FCurrentItem = item;
    P->FCurrentItemText = target;
    // Whatever the name was, nothing is written outside the save folder.
    if (!PathIsBelow(target, P->FBaseTargetFolder)) {
      item->LogFmt(ERROR, "saveItem: target %s lies outside the save folder; not saved", target);
      P->noteFailure({target, TSaveParams::TFailure::OutsideFolder, "", 0, 0});
      if (index < 0) FAnswer = false;
      return TAnswer::Skip;
    }
    if (item->isContainer()) {
      // A damaged table may point thousands of folders back at one: past a few, they are told, not made.
      const TTreeWalk::TRefusal* refused = Walk.refusal();
      if (refused && refused->Why != TNotEntered::TooDeep && !P->makesPointsBack()) {
        tellPointsBack(item, target, refused->Why, refused->Other, false);
        return TAnswer::Skip;
      }
      if (makeFolder(item, target, *names, depth)) return TAnswer::Go;
      if (index < 0) FAnswer = false;
      return TAnswer::Skip;
    }
    saveFileAt(item, target, *names, index);
  } catch (const std::exception& e) {
    P->noteFailure({target, TSaveParams::TFailure::Exception, e.what(), 0, 0});
    FAnswer = false;
    item->LogCaught(e);
    return TAnswer::Skip;
  }
  return TAnswer::Go;
}

void TSaveWalk::saveFileAt(TVolumeItem* item, const std::string& target, TFolderNames& names, int32_t index) {
  bool saved = false;
  try {
    saved = item->saveFile(P, target, names);
  } catch (const std::exception& e) {
    P->noteFailure({target, TSaveParams::TFailure::Exception, e.what(), 0, 0});
    item->LogCaught(e);
  }
  // A disk that stopped answering ends the save: no file after this one would read either.
  TVolume* volume = item->getVolume();
  TDisk* source = volume ? volume->getDisk() : nullptr;
  if (!saved && SourceGone(item) && !P->FSourceGone) {
    item->LogFmt(ERROR, "saveItem: the disk %s stopped answering (%s); the save ends", source->GetName(),
                 source->GoneReason());
    P->FSourceGone = true;
    P->cancelOperation = true;
  }
  if (index < 0) FAnswer = saved;
}

bool TSaveWalk::makeFolder(TVolumeItem* item, std::string target, TFolderNames& folderNames, int32_t depth) {
  TFolder folder;
  folder.Item = item;
  folder.Depth = depth;
  folder.Scope = std::make_unique<TTargetFolderScope>(P);
  // Whichever way the folder's save ends, where it went is known to the caller.
  struct TLastFolder {
    TSaveParams* P;
    const std::string& Target;
    ~TLastFolder() { P->FLastFolderTarget = Target; }
  } last{P, target};
  TFolderNames* names = &folderNames;
  // Below a folder nested this deep a path would pass the system's limit: it is saved right in the save
  // folder, where what it holds has room, and the person is told where it went.
  std::optional<TFolderNames> baseNames;
  std::string movedFrom;
  if (!RoomBelow(target)) {
    const std::string base = WithDelim(P->FBaseTargetFolder);
    if (!P->FTopNames) baseNames.emplace(NameRulesOfFolder(ExistingFolderOf(base + "_")));
    TFolderNames& top = P->FTopNames ? *P->FTopNames : *baseNames;
    const std::string name = NameOf(target);
    const std::string up = base + (top.Free(name) ? top.Take(name) : top.Another(name, false));
    if (RoomBelow(up)) {
      movedFrom = target;
      target = up;
      names = &top;
    }
  }
  for (int attempt = 0;; ++attempt) {
    // Another item's folder of this save (a name the destination takes for the same) is not merged into.
    if (MadeBySave(P, target) && attempt < kNameAttempts) {
      target = FolderOf(target) + names->Another(NameOf(target), false);
      continue;
    }
    P->FTargetFolder = WithDelim(target);
    P->FCurrentItemText = target;
    if (IsSymlinkOrOther(target, true)) {
      item->LogFmt(ERROR, "error creating dir: %s: a link or special file has that name", P->FTargetFolder);
      P->noteFailure({target, TSaveParams::TFailure::CreateFolder, std::strerror(EEXIST), 0, 0});
      return false;
    }
    if (DirectoryExistsUNC(P->FTargetFolder)) break;
    item->LogFmt(INFO, "creating dir: %s", P->FTargetFolder);
    bool created = false;
    std::string why;
    int error = 0;
    try {
      errno = 0;
      created = ForceDirectoriesUNC(P->FTargetFolder);
      error = errno;
      if (!created) why = error ? std::strerror(error) : "";
    } catch (const std::exception& e) {
      why = e.what();
      item->LogCaught(e);
    }
    if (created) {
      RememberMade(P, target);
      break;
    }
    if (NameWasRefused(error, target) && attempt < kNameAttempts) {
      item->LogFmt(WARNING, "creating dir %s: the destination refuses the name (%s)", target, why);
      target = FolderOf(target) + names->Another(NameOf(target), true);
      continue;
    }
    item->LogFmt(ERROR, "error creating dir: %s: %s", P->FTargetFolder, why);
    P->noteFailure({target, TSaveParams::TFailure::CreateFolder, why, 0, 0});
    return false;
  }
  if (movedFrom.empty()) {
    NoteNameOf(P, item, target);
  } else {
    item->LogFmt(WARNING, "saveItem: below %s a path would be longer than the system allows; saved as %s", movedFrom,
                 target);
    P->noteMovedUp(FolderOf(movedFrom) + OwnNameOf(item, P), target);
  }
  folder.Target = target;
  FFolders.push_back(std::move(folder));
  return true;
}

void TSaveWalk::enter(TVolumeItem* item, int32_t) {
  TFolder& folder = FFolders.back();
  FSavedAt[item] = folder.Target;
  try {
    // The children's names, settled before any is written: each keeps its own where it can.
    folder.ChildNames = std::make_unique<TFolderNames>(NameRulesOfFolder(folder.Target));
    std::vector<TVolumeItem*> children;
    for (uint32_t i = 0; i < item->getChildCount(true); ++i) children.push_back(item->getChild(i, true));
    folder.Planned = PlanNames(*folder.ChildNames, children, P);
    // The files in the order their records and data lie on the disk, each block read once; folders as listed.
    folder.Order = std::make_unique<TSaveReadPlan>(children);
  } catch (const std::exception& e) {
    P->noteFailure({folder.Target, TSaveParams::TFailure::Exception, e.what(), 0, 0});
    FAnswer = false;
    item->LogCaught(e);
  }
  if (item->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE)) {
    item->LogFmt(ERROR,
                 "saveItem: the listing of folder %s could not be read whole; files listed in its unread part are missing",
                 folder.Target);
    P->noteIncompleteFolder(folder.Target);
  }
}

uint32_t TSaveWalk::childAt(TVolumeItem* folder, uint32_t k) {
  if (FFolders.empty() || FFolders.back().Item != folder || !FFolders.back().Order) return k;
  FFolders.back().K = k;
  return FFolders.back().Order->at(k);
}

void TSaveWalk::after(TVolumeItem* item, int32_t depth, int32_t index) {
  if (!FFolders.empty() && FFolders.back().Item == item && FFolders.back().Depth == depth) {
    popFolder();
    // Its files are saved: what its listing loaded (an NTFS folder's record with its index) is read again
    // where it is asked for, also where the window keeps the listing itself.
    item->releaseDetails();
  }
  // A saved file lets go of what its read loaded.
  if (index >= 0 && !FFolders.empty() && FFolders.back().Order) FFolders.back().Order->saved(FFolders.back().K);
  if (index < 0 || Walk.ending(depth - 1)) return;
  ProgressStep(P, FFolders.back().Item);
  if (P->cancelOperation) {
    FAnswer = false;
    Walk.stop();
  }
}

void TSaveWalk::notEntered(TVolumeItem* item, TNotEntered why, TVolumeItem* other, int32_t depth) {
  // Made, and left empty: saved as it is listed.
  const std::string target = FFolders.empty() ? P->FCurrentItemText : FFolders.back().Target;
  switch (why) {
    case TNotEntered::TooDeep:
      item->LogFmt(ERROR, "maximum recursion depth=%d reached. Going back to next item in level 1.", depth);
      // What lies deeper is not saved: the person hears it.
      P->noteFailure({target, TSaveParams::TFailure::TooDeep, "", 0, 0});
      FAnswer = false;
      Walk.unwindTo(1);
      break;
    case TNotEntered::PointsBack:
    case TNotEntered::WalkedBefore:
    case TNotEntered::CrossLinked: tellPointsBack(item, target, why, other, true); break;
  }
}

void TSaveWalk::tellPointsBack(TVolumeItem* item, const std::string& target, TNotEntered why, TVolumeItem* other,
                               bool made) {
  const char* const what = made ? "saved empty" : "not made";
  switch (why) {
    case TNotEntered::WalkedBefore: {
      const std::string at = other ? savedAs(other) : savedAtPlace(PlaceOf(item));
      item->LogFmt(WARNING, "saveItem: folder %s lies where %s lies, saved already: this folder points back at it; %s",
                   target, at, what);
      P->notePointsBack(target, at, true, false, made);
      break;
    }
    case TNotEntered::CrossLinked: {
      const std::string at = other ? savedAs(other) : item->pointsBackAt();
      item->LogFmt(WARNING, "saveItem: folder %s lies where %s lies, which is at its own path: this folder points back at it; %s",
                   target, at, what);
      P->notePointsBack(target, at, false, true, made);
      break;
    }
    default: {
      const std::string at = other ? savedAs(other) : item->pointsBackAt();
      item->LogFmt(INFO, "saveItem: folder %s points back at %s; %s", target, at, what);
      P->notePointsBack(target, at, false, false, made);
      break;
    }
  }
}

void TSaveWalk::listingFailed(TVolumeItem* item, const std::exception& e) {
  const std::string target = FFolders.empty() ? P->FCurrentItemText : FFolders.back().Target;
  P->noteFailure({target, TSaveParams::TFailure::Exception, e.what(), 0, 0});
  FAnswer = false;
  item->LogCaught(e);
}

bool TVolumeItem::saveItem(TSaveParams* p, const std::string& name, TFolderNames& folderNames) {
  return TSaveWalk(p).save(this, name, folderNames);
}

bool TVolumeItem::saveFile(TSaveParams* p, std::string target, TFolderNames& folderNames) {
  ICleanupFileLayer& files = FileLayer(p);
  // A failed file is logged, counted as an error and not as saved, and gets no PostSave.
  auto fail = [p, &target](TSaveParams::TFailure kind, const std::string& why = "", int64_t done = 0,
                           int64_t size = 0, bool removed = false) {
    p->noteFailure({target, kind, why, done, size, removed});
    return false;
  };
  ++p->FFilesReached;
  // Nothing is written for a file whose data cannot be found: a file of zeros would pass for it.
  if (hasFlag(TVolumeItemFlag::DATA_UNLOCATED) && getSize() > 0) {
    p->itemBegin(this);
    LogFmt(ERROR, "saveItem: where the data of %s lie on the disk is not known; not saved", target);
    return fail(TSaveParams::TFailure::Unlocated);
  }
  int nameAttempts = 0;
  // The name was taken by a file that was in the destination before the save.
  bool renamedForExisting = false;
  for (int attempt = 0;; ++attempt) {
    p->itemBegin(this);
    // Another item of this save has the name (or one the destination takes for the same): this item
    // takes another, without a question.
    if (MadeBySave(p, target) && nameAttempts < kNameAttempts) {
      ++nameAttempts;
      target = FolderOf(target) + folderNames.Another(NameOf(target), false);
      p->FCurrentItemText = target;
      continue;
    }
    if (FileExistsUNC(target) || IsSymlinkOrOther(target, false)) {
      const bool autoRename = p->hasOption(TRecoveryOption::autoRename);
      const bool autoOverwrite = p->hasOption(TRecoveryOption::autoOverwrite);
      LogFmt(DEBUG, "file exists; AutoRenameFiles=%d, AutoOverwriteFiles=%d", autoRename ? 1 : 0, autoOverwrite ? 1 : 0);
      if (autoRename) {
        // A free name, and none that another item of the folder is to take.
        for (int tries = 0; GetUniqueFileName(target) && !folderNames.Free(NameOf(target)) && tries < kNameAttempts; ++tries) {
        }
        folderNames.Take(NameOf(target));
        p->FCurrentItemText = target;
        renamedForExisting = true;
        LogFmt(DEBUG, "file auto-renamed to %s", target);
      } else {
        const int32_t answer = p->OnConfirmOverwrite ? p->OnConfirmOverwrite(this, p) : 1;
        if (answer == 3) {
          Log(DEBUG, "overwrite- canceled by user");
          p->cancelOperation = true;
          return false;
        }
        if (answer == 2 || answer == 5) {
          Log(DEBUG, "file skipped by user");
          return true;
        }
        Log(DEBUG, "Overwrite confirmed");
      }
    }
    // Links, pipes and devices are never opened as targets.
    if (IsSymlinkOrOther(target, false)) {
      LogFmt(ERROR, "Error creating file %s: a link or special file has that name.", target);
      return fail(TSaveParams::TFailure::CreateFile, std::strerror(EEXIST));
    }

    const int64_t size = getSize();
    int64_t remaining = size;
    LogFmt(DEBUG, "Saving now, file size=%d", size);
    const bool writeData = PreSave(target);
    LogFmt(DEBUG, "PreSave result: %d (1=save main data allowed)", writeData ? 1 : 0);
    // In place of the data: a raw form written, or one that could not be.
    const TRawForm rawForm = writeData ? TRawForm{} : TakeRawForm();
    if (rawForm.Failed) {
      LogFmt(ERROR, "saveItem: the raw encrypted form of %s could not be written: %s", target, rawForm.Why);
      return fail(TSaveParams::TFailure::RawFormFailed, rawForm.Why);
    }
    bool shortWrite = false;
    int writeErrno = 0;
    int32_t lastRead = 0;
    int64_t lastWritten = 0;
    // Blocks the disk could not read reach the file as zeros: such a file is whole in size only.
    uint64_t filledBefore = ReadBlocksFilled;
    if (writeData) {
      errno = 0;
      const int fd = files.Create(target);
      if (fd == InvalidHandle) {
        const int error = errno;
        const std::string why = error ? std::strerror(error) : "";
        if (NameWasRefused(error, target) && nameAttempts < kNameAttempts) {
          ++nameAttempts;
          LogFmt(WARNING, "Creating file %s: the destination refuses the name (%s)", target, why);
          target = FolderOf(target) + folderNames.Another(NameOf(target), true);
          p->FCurrentItemText = target;
          continue;
        }
        LogFmt(ERROR, "Error creating file %s: %s", target, why);
        return fail(TSaveParams::TFailure::CreateFile, why);
      }
      RememberMade(p, target);
      LogFmt(DEBUG, "TotalBytesProcessed=%d; item size=%d", p->TotalBytesProcessed, size);
      filledBefore = ReadBlocksFilled;
      int64_t offset = 0;
      try {
        // A piece that crosses the disk's end reads nothing: smaller pieces then read up to that end,
        // so that a cut file keeps what its disk still holds.
        int32_t piece = p->FBufferSize;
        while (remaining > 0 && !p->cancelOperation) {
          const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(piece, remaining));
          lastRead = readDataTold(offset, p->FBuffer, chunk);
          // A disk that went during this read gave zeros for what it did not read: none of them is
          // written, the file keeps what was read before.
          if (ReadBlocksFilled != filledBefore && SourceGone(this)) {
            lastRead = 0;
            break;
          }
          if (lastRead <= 0 && chunk > 1) {
            piece = chunk / 2;
            continue;
          }
          if (lastRead <= 0) break;
          lastRead = std::min(lastRead, chunk);
          errno = 0;
          lastWritten = std::max<int64_t>(files.Write(fd, p->FBuffer, lastRead), 0);
          if (lastWritten < lastRead) {
            writeErrno = errno ? errno : ENOSPC;
            shortWrite = true;
            break;
          }
          offset += lastRead;
          remaining -= lastRead;
          p->TotalBytesProcessed += lastRead;
          ProgressStep(p, this);
        }
      } catch (...) {
        Log(DEBUG, "Closing file");
        files.Close(fd);
        throw;
      }
      Log(DEBUG, "Closing file");
      files.Close(fd);
    } else {
      remaining = 0;
      p->TotalBytesProcessed += size;
      ProgressStep(p, this);
    }

    if (shortWrite) {
      const int64_t written = size - remaining + lastWritten;  // what the file holds
      const std::string base = p->FBaseTargetFolder;
      const std::string sub = p->FTargetFolder.size() > base.size() ? p->FTargetFolder.substr(base.size()) : "";
      if (!VolumeFull(p, size)) {
        LogFmt(ERROR, "saveItem: %s is incomplete (%d of %d bytes written)", target, written, size);
        return fail(TSaveParams::TFailure::WriteShort, std::strerror(writeErrno), written, size);
      }
      // The volume is full. The part written goes before the question: nothing cut short stays under
      // the real name, whatever the answer, and its room counts as free in the figures asked with.
      const bool removed = files.DeleteFile(target);
      // The part removed is no byte saved: the question's figure of what the rest needs counts it again.
      if (removed) p->TotalBytesProcessed -= std::min(p->TotalBytesProcessed, size - remaining);
      const int32_t answer = p->OnDiskFull ? p->OnDiskFull(this, p) : 1;
      LogFmt(ERROR,
             "Write error occured saving file %s. Ofs=%d/%d. bytesRead=%d, byteswritten=%d. DiskFull answer=%d, "
             "part removed=%d",
             target, size - remaining, size, lastRead, lastWritten, answer, removed ? 1 : 0);
      if (answer == DiskFullSkip) {
        // Ignored: this file stays unsaved, the next one is tried.
        LogFmt(INFO, "DoCheckDiskFull user result=skip %s", target);
        return fail(TSaveParams::TFailure::WriteShort, std::strerror(writeErrno), written, size, removed);
      }
      if (answer == DiskFullRetry) {
        p->FBaseTargetFolder = WithDelim(p->FBaseTargetFolder);
        p->FTargetFolder = p->FBaseTargetFolder + sub;
        target = p->FTargetFolder + NameOf(target);
        p->FCurrentItemText = target;
        if (!DirectoryExistsUNC(p->FTargetFolder)) {
          LogFmt(INFO, "creating dir: %s", p->FTargetFolder);
          errno = 0;
          if (!ForceDirectoriesUNC(p->FTargetFolder)) {
            const std::string why = errno ? std::strerror(errno) : "";
            LogFmt(ERROR, "error creating dir: %s: %s", p->FTargetFolder, why);
            return fail(TSaveParams::TFailure::CreateFolder, why);
          }
        }
        if (attempt < 1000) continue;
        return fail(TSaveParams::TFailure::WriteShort, std::strerror(writeErrno), written, size, removed);
      }
      Log(INFO, "DoCheckDiskFull user result=cancel");
      p->cancelOperation = true;
      return fail(TSaveParams::TFailure::WriteShort, std::strerror(writeErrno), written, size, removed);
    }
    if (p->cancelOperation && remaining > 0) {
      // Cut short by a cancel: under its real name the part would pass for the file.
      const bool removed = files.DeleteFile(target);
      LogFmt(INFO, "saveItem: %s cancelled after %d of %d bytes; the part written removed=%d", target,
             size - remaining, size, removed ? 1 : 0);
      return fail(TSaveParams::TFailure::Cancelled, "", size - remaining, size, removed);
    }
    if (remaining > 0) {
      // Nothing of it could be read (a card already gone): an empty file under its name would stand for it.
      if (remaining == size && writeData) {
        const bool removed = files.DeleteFile(target);
        LogFmt(ERROR, "saveItem: nothing of %s could be read; the file made for it removed=%d", FName, removed ? 1 : 0);
        return fail(TSaveParams::TFailure::ReadEnded, "", 0, size, removed);
      }
      LogFmt(ERROR, "saveItem: reading %s ended at %d of %d bytes; the saved file is incomplete", FName,
             size - remaining, size);
      return fail(TSaveParams::TFailure::ReadEnded, "", size - remaining, size);
    }
    if (const uint64_t filled = ReadBlocksFilled - filledBefore; filled > 0) {
      LogFmt(ERROR, "saveItem: %s holds %d unreadable block(s) filled with zeros; the saved file is incomplete",
             target, filled);
      return fail(TSaveParams::TFailure::ZeroFilled, "", static_cast<int64_t>(filled), size);
    }
    if (hasFlag(TVolumeItemFlag::DATA_INCOMPLETE)) {
      LogFmt(ERROR, "saveItem: a part of %s could not be decoded and stands as zeros; the saved file is incomplete",
             target);
      return fail(TSaveParams::TFailure::DataIncomplete, "", size, size);
    }
    // Damage outranks a guess: a file is told once.
    if (hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) {
      LogFmt(WARNING, "saveItem: %s was saved, but other files' bytes may stand in it (%s)", target,
             DoubtReasonWords(doubtReason()));
      p->notePossiblyDamaged(target, doubtReason(), doubtPeers());
    } else if (hasFlag(TVolumeItemFlag::DATA_GUESSED)) {
      LogFmt(WARNING, "saveItem: %s was read where its data most likely lie; it may hold other files' bytes (%s)",
             target, DoubtReasonWords(doubtReason()));
      p->noteGuessedFile(target, doubtReason(), doubtPeers());
    }
    ++p->FItemsProcessed;
    // The scan report lists what was saved, where to, in the user's words (sizes as the log writes them).
    if (Logger)
      Logger->Log(TLogLevel::REPORT, TrFmtOr("core_report_saved", "Saved: %s (%s)", target,
                                             FormatSize(static_cast<uint64_t>(std::max<int64_t>(size, 0)))));
    NoteNameOf(p, this, target, renamedForExisting);
    Log(DEBUG, "PostSave");
    PostSave(target);
    for (TSaveParams::TFailureNote& n : TakeSideFailures()) p->noteFailure(std::move(n));
    if (!rawForm.Raw.empty()) {
      LogFmt(WARNING, "saveItem: %s is encrypted; it was saved in its raw encrypted form as %s", target, rawForm.Raw);
      p->noteRawForm(target, rawForm.Raw);
    }
    return true;
  }
}

// ---------------------------------------------------------------------------------------------------
// Base wipe

int32_t TVolumeItem::wipe(TWipeParams* p) {
  if (!p) return TWipeResult::NotWiped;
  p->FResult = TWipeResult::NotWiped;
  if (p->cancelOperation) return TWipeResult::NotWiped;
  const std::string path = getPath();
  LogFmt(INFO, "wiping item with OS methods: %s (class=%s; isContainer=%d; fStatus=%d)", path, ClassName(),
         isContainer() ? 1 : 0, static_cast<uint32_t>(status()));
  // A refused item still reaches the item-done callback, so that the report lists and counts it.
  auto refuse = [&](int32_t result) {
    p->FResult = result;
    p->FCurrentItem = this;
    p->FCurrentItemText = path;
    p->itemDone(this);
    return result;
  };
  if (FVolume && FVolume->hasFlag(TVolumeFlag::flag_fsreconstructed)) {
    Log(ERROR, "Cannot wipe files from reconstructed volumes with OS methods.");
    return refuse(TWipeResult::NotWiped);
  }
  if (isDeleted() || isLost()) {
    Log(ERROR, "Cannot wipe deleted or lost item with OS methods.");
    return refuse(TWipeResult::NotWiped);
  }
  // Only an item of a mounted folder tree has a live path; anything else would name a host file.
  const std::string diskPath = (FVolume && FVolume->getDisk()) ? FVolume->getDisk()->GetPath() : "";
  if (diskPath.empty()) {
    LogFmt(ERROR, "Cannot wipe %s with OS methods: its volume has no mount point.", path);
    return refuse(TWipeResult::NotWiped);
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  const std::string folder = slash == std::string::npos ? "./" : trimmed.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);

  char resolvedRoot[PATH_MAX];
  char resolvedFolder[PATH_MAX];
  struct stat rootStat {}, entryStat {};
  if (!::realpath(diskPath.c_str(), resolvedRoot) || ::stat(resolvedRoot, &rootStat) != 0) {
    LogFmt(ERROR, "Cannot wipe %s with OS methods: mount point %s not found.", path, diskPath);
    return refuse(TWipeResult::NotWiped);
  }
  if (name.empty() || name == "." || name == ".." || !::realpath(folder.c_str(), resolvedFolder) ||
      ::lstat(path.c_str(), &entryStat) != 0 || entryStat.st_mtime == 0) {
    LogFmt(ERROR, "Cannot wipe %s with OS methods: nothing found at the path.", path);
    return refuse(TWipeResult::NotWiped);
  }
  const std::string resolvedEntry = WithDelim(resolvedFolder) + name;
  if (!PathIsBelow(resolvedEntry, resolvedRoot) || entryStat.st_dev != rootStat.st_dev) {
    LogFmt(ERROR, "Cannot wipe %s with OS methods: it lies outside the volume's folder %s.", path, diskPath);
    return refuse(resolvedEntry == NormalisePath(resolvedRoot) ? TWipeResult::VolumeRoot : TWipeResult::NotWiped);
  }

  const int64_t size = isContainer() ? 0 : static_cast<int64_t>(entryStat.st_size);
  auto temp = std::make_unique<TOSVolumeItem>(name, folder, FVolume, isContainer(), size);
  temp->FModifiedTime = static_cast<uint32_t>(entryStat.st_mtime);
  p->FResult = temp->wipe(p);
  if (temp->hasFlag(TVolumeItemFlag::WIPED)) setFlag(TVolumeItemFlag::WIPED, true);
  temp.reset();
  p->FCurrentItem = this;
  return p->FResult;
}

// ---------------------------------------------------------------------------------------------------
// Selections

void TVolumeItemList::calcOverAllSize(TCalcOverAllSizeParams* p) {
  // One walk for the whole selection: a place on the disk counts once.
  TSizeCount counter(p);
  for (TVolumeItem* item : *this) {
    if (p->cancelOperation) break;
    if (!item) continue;
    try {
      if (p->FRecursive) {
        counter.count(item);
      } else {
        p->overallSize += item->getSize();
        if (item->isContainer())
          ++p->FOverAllFolders;
        else
          ++p->overAllCount;
      }
    } catch (const std::exception&) {
    }
  }
}

void TVolumeItemList::saveItems(TSaveParams* p) {
  p->FBaseTargetFolder = WithDelim(p->FBaseTargetFolder);
  p->FTargetFolder = p->FBaseTargetFolder;
  // The listed items go into one folder: their names are settled together.
  TFolderNames names(NameRulesOfFolder(ExistingFolderOf(p->FBaseTargetFolder + "_")));
  const std::vector<TVolumeItem*> items(begin(), end());
  const std::vector<std::string> planned = PlanNames(names, items, p);
  p->FTopNames = &names;
  struct TForgetTopNames {
    TSaveParams* P;
    ~TForgetTopNames() { P->FTopNames = nullptr; }
  } forget{p};
  // One walk for the whole selection: a place on the disk is saved once. Files are saved in the order their
  // data lie; where the first listed item went is told.
  TSaveWalk walk(p);
  TSaveReadPlan order(items);
  const auto listedFirst = std::find_if(items.begin(), items.end(), [](TVolumeItem* item) { return item; });
  const auto first = static_cast<size_t>(listedFirst - items.begin());
  for (size_t k = 0; k < items.size(); ++k) {
    const uint32_t i = order.at(static_cast<uint32_t>(k));
    TVolumeItem* item = items[i];
    if (p->cancelOperation) break;
    if (!item) continue;
    try {
      walk.save(item, planned[i], names);
    } catch (const std::exception&) {
    }
    order.saved(static_cast<uint32_t>(k));
    // A file's own record holds its final name (made unique, or moved by a full volume); a folder lies
    // right below the base folder, which a full volume may have moved.
    if (i == first && p->FTopTarget.empty())
      p->FTopTarget = item->isContainer() ? WithDelim(p->FBaseTargetFolder) + NameOf(p->FLastFolderTarget)
                                          : p->FCurrentItemText;
  }
}

void TVolumeItemList::wipeItems(TWipeParams* p) {
  for (TVolumeItem* item : *this) {
    if (p->cancelOperation) break;
    if (!item) continue;
    try {
      item->wipe(p);
    } catch (const std::exception&) {
    }
  }
}
