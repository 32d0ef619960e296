#include "engine/treewalk.h"

#include <algorithm>

#include "core/logging.h"
#include "engine/volumes.h"

using enum TLogLevel;

TFolderPlace PlaceOf(TVolumeItem* item) {
  if (!item || !item->isContainer() || !item->getVolume()) return {nullptr, kNoFolderPlace};
  const int64_t place = item->folderPlace();
  if (place == kNoFolderPlace) return {nullptr, kNoFolderPlace};
  return {item->getVolume(), place};
}

std::string PathInVolume(TVolumeItem* item) {
  // The chain of parents is the tree's own and ends: no item is its own ancestor (addChild refuses it).
  std::vector<TVolumeItem*> chain;
  for (TVolumeItem* at = item; at && at->getParent() && !at->hasFlag(TVolumeItemFlag::IS_FS_ROOT); at = at->getParent())
    chain.push_back(at);
  std::string path;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) path += "/" + (*at)->getName();
  return path.empty() ? std::string("/") : path;
}

TVolumeItem* FolderAboveAtSamePlace(TVolumeItem* folder) {
  const TFolderPlace place = PlaceOf(folder);
  if (place.second == kNoFolderPlace) return nullptr;
  for (TVolumeItem* above = folder->getParent(); above; above = above->getParent())
    if (PlaceOf(above) == place) return above;
  return folder->liesInsideParent() ? folder->getParent() : nullptr;
}

namespace {
// Whether folder's own listing names another folder than its parent as its parent: the place it names.
std::optional<TFolderPlace> OtherParentNamed(TVolumeItem* folder, const TFolderPlace& place) {
  TVolumeItem* parent = folder->getParent();
  if (!parent) return std::nullopt;
  const int64_t named = folder->parentPlaceNamed();
  if (named == kNoFolderPlace) return std::nullopt;
  const TFolderPlace namedPlace{place.first, named};
  if (PlaceOf(parent) == namedPlace) return std::nullopt;
  return namedPlace;
}

// The folder among above's children that lies at place and may be entered, other than folder.
TVolumeItem* ChildAt(TVolumeItem* above, const TFolderPlace& place, TVolumeItem* folder) {
  for (uint32_t i = 0; i < above->getChildCount(true); ++i) {
    TVolumeItem* child = above->getChild(i, true);
    if (child && child != folder && !child->hasFlag(TVolumeItemFlag::POINTS_BACK) && PlaceOf(child) == place)
      return child;
  }
  return nullptr;
}

// Marks the folder as lying where the folder at lies, one above it; told once, when first marked.
void MarkPointsBack(TVolumeItem* folder, TVolumeItem* at) {
  if (folder->hasFlag(TVolumeItemFlag::POINTS_BACK)) return;
  const std::string above = PathInVolume(at);
  folder->markPointsBack(above);
  if (Logger)
    Logger->LogFmt(WARNING, "folder %s lies inside itself on the disk: this folder points back at %s; listed empty",
                   PathInVolume(folder), above);
}

// Marks the folder as a link to the folder at its own path that lies where it lies; told once.
void MarkCrossLinked(TVolumeItem* folder, TVolumeItem* owner) {
  if (folder->hasFlag(TVolumeItemFlag::POINTS_BACK)) return;
  const std::string at = PathInVolume(owner);
  folder->markPointsBack(at);
  if (Logger)
    Logger->LogFmt(WARNING,
                   "folder %s lies on the disk where %s lies, whose folder its own listing names as its parent: this "
                   "folder points back at it; listed empty",
                   PathInVolume(folder), at);
}
}  // namespace

TVolumeItem* FolderAtItsOwnPath(TVolumeItem* folder) {
  const TFolderPlace place = PlaceOf(folder);
  if (place.second == kNoFolderPlace) return nullptr;
  const std::optional<TFolderPlace> named = OtherParentNamed(folder, place);
  if (!named) return nullptr;
  for (TVolumeItem* above = folder->getParent()->getParent(); above; above = above->getParent())
    if (PlaceOf(above) == *named) return ChildAt(above, place, folder);
  return nullptr;
}

bool ListingRefused(TVolumeItem* folder) {
  if (folder->hasFlag(TVolumeItemFlag::POINTS_BACK)) return true;
  if (TVolumeItem* at = FolderAboveAtSamePlace(folder)) {
    MarkPointsBack(folder, at);
    return true;
  }
  if (TVolumeItem* owner = FolderAtItsOwnPath(folder)) {
    MarkCrossLinked(folder, owner);
    return true;
  }
  return false;
}

bool ListFolder(TVolumeItem* folder) {
  if (!folder || !folder->isContainer() || folder->hasChildren() || ListingRefused(folder)) return false;
  folder->addChildren(0, 0);
  return true;
}

bool ListFolderSorted(TVolumeItem* folder) {
  if (!ListFolder(folder)) return false;
  folder->sortChildren();
  return true;
}

void CountChildren(TVolumeItem* folder, uint32_t& all, uint32_t& folders) {
  all = folders = 0;
  if (!folder || !folder->isContainer()) return;
  const bool listed = folder->hasChildren();
  if (listed || folder->hasFlag(TVolumeItemFlag::NOADDCHILDREN)) {
    // An item without children is asked again each time: a scan may give it some.
    if (!listed) ListFolderSorted(folder);
    all = folder->getChildCount(true);
    folders = folder->getChildCount(false);
    return;
  }
  // Counts kept were taken after the refusal was asked; a reader's own counts may grow with a scan.
  if (folder->countedChildren(all, folders)) return;
  if (ListingRefused(folder)) return;
  if (folder->knownChildCounts(all, folders)) return;
  {
    // Only the entries are counted: each file's own record is left unread, as a count before a save leaves it.
    TCountingForSaveScope entriesOnly;
    folder->addChildren(0, 0);
  }
  all = folder->getChildCount(true);
  folders = folder->getChildCount(false);
  for (uint32_t i = 0; i < all; ++i)
    if (TVolumeItem* child = folder->getChild(i, true); child && child->hasFlag(TVolumeItemFlag::POINTS_BACK)) {
      folder->sortChildren();
      return;
    }
  // Nothing but this call saw the listing: the views hold none of its items. An empty folder keeps no
  // counts: it is asked again each time, as before.
  folder->clearChildren();
  folder->releaseDetails();
  if (all > 0) folder->setCountedChildren(all, folders);
}

// ---------------------------------------------------------------------------------------------------

bool TTreeWalk::walk(TVolumeItem* item, int32_t depth) { return item ? run(item, depth, true) : true; }

bool TTreeWalk::walkBelow(TVolumeItem* folder, int32_t depth) { return folder ? run(folder, depth, false) : true; }

void TTreeWalk::keep() {
  if (!FStack.empty())
    FStack.back().ChildKept = true;
  else
    FTopKept = true;
}

TVolumeItem* TTreeWalk::onPath(const TFolderPlace& place) {
  if (const auto at = FOnPath.find(place); at != FOnPath.end()) return at->second;
  if (!FAboveKnown) {
    // Nearest first: a place held twice above names the nearer folder.
    for (TVolumeItem* above = FAboveOf; above; above = above->getParent()) {
      const TFolderPlace abovePlace = PlaceOf(above);
      if (abovePlace.second != kNoFolderPlace) FAbove.emplace(abovePlace, above);
    }
    FAboveKnown = true;
  }
  const auto at = FAbove.find(place);
  return at != FAbove.end() ? at->second : nullptr;
}

std::vector<TFolderPlace> TTreeWalk::countChildPlaces(TVolumeItem* folder,
                                                      std::unordered_map<TFolderPlace, uint32_t, TPlaceHash>& counts) {
  std::vector<TFolderPlace> places;
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    const TFolderPlace place = PlaceOf(folder->getChild(i, true));
    if (place.second == kNoFolderPlace) continue;
    ++counts[place];
    places.push_back(place);
  }
  return places;
}

bool TTreeWalk::otherListedAt(TVolumeItem* folder, const TFolderPlace& place) {
  if (!FAboveChildrenCounted) {
    onPath(place);  // finds the folders above the start
    for (TVolumeItem* above = FAboveOf; above; above = above->getParent())
      if (PlaceOf(above).second != kNoFolderPlace) countChildPlaces(above, FAboveChildPlaces);
    FAboveChildrenCounted = true;
  }
  uint32_t listed = 0;
  if (const auto at = FPathChildPlaces.find(place); at != FPathChildPlaces.end()) listed += at->second;
  if (const auto at = FAboveChildPlaces.find(place); at != FAboveChildPlaces.end()) listed += at->second;
  // The folder's own entry is among them where its folder was counted.
  TVolumeItem* parent = folder->getParent();
  const bool ownCounted = parent && PlaceOf(parent).second != kNoFolderPlace &&
                          (FStack.empty() ? parent == FAboveOf : FStack.back().Folder == parent);
  return listed > (ownCounted ? 1u : 0u);
}

TVolumeItem* TTreeWalk::ownPathFolder(TVolumeItem* folder, const TFolderPlace& place) {
  // Most folders are the only folder listed at their place: nothing is read for them.
  if (!otherListedAt(folder, place)) return nullptr;
  const std::optional<TFolderPlace> named = OtherParentNamed(folder, place);
  if (!named) return nullptr;
  TVolumeItem* above = onPath(*named);
  if (!above) return nullptr;
  auto known = FChildPlaces.find(above);
  if (known == FChildPlaces.end()) {
    // Looked up once per folder: a damaged card may link many folders in from one.
    known = FChildPlaces.emplace(above, std::unordered_map<int64_t, TVolumeItem*>()).first;
    for (uint32_t i = 0; i < above->getChildCount(true); ++i) {
      TVolumeItem* child = above->getChild(i, true);
      const TFolderPlace childPlace = PlaceOf(child);
      if (childPlace.first == place.first && childPlace.second != kNoFolderPlace &&
          !child->hasFlag(TVolumeItemFlag::POINTS_BACK))
        known->second.emplace(childPlace.second, child);
    }
  }
  const auto owner = known->second.find(place.second);
  if (owner == known->second.end() || owner->second == folder || owner->second->hasFlag(TVolumeItemFlag::POINTS_BACK))
    return nullptr;
  return owner->second;
}

bool TTreeWalk::run(TVolumeItem* top, int32_t depth, bool visitTop) {
  FStopped = false;
  FUnwindTo = INT32_MAX;
  FTopKept = false;
  FStack.clear();
  FOnPath.clear();
  FChildPlaces.clear();
  // What lies above the start is looked at when first asked, and kept while the walks start in one folder.
  FPathChildPlaces.clear();
  if (FAboveOf != top->getParent() || !FAboveKnown) {
    FAbove.clear();
    FAboveKnown = false;
    FAboveChildPlaces.clear();
    FAboveChildrenCounted = false;
    FAboveOf = top->getParent();
  }
  if (visitTop) {
    const TMet met = meet(top, depth, -1, depth);
    if (met == TMet::Visited) FVisitor.after(top, depth, -1);
    if (met != TMet::Entered) return !FStopped;
  } else {
    if (!top->isContainer()) return !FStopped;
    if (const std::optional<TRefusal> refused = refusalOf(top, depth, depth)) {
      FVisitor.notEntered(top, refused->Why, refused->Other, depth);
      return !FStopped;
    }
    if (!enter(top, depth, depth)) return !FStopped;
  }
  FTopVisited = visitTop;
  while (!FStack.empty()) {
    TFrame& frame = FStack.back();
    if (ending(frame.Depth)) {
      popFrame();
      continue;
    }
    // Unwound as far as asked: this folder goes on with its next child.
    FUnwindTo = INT32_MAX;
    if (frame.Next >= frame.Folder->FChildren.Count()) {
      popFrame();
      continue;
    }
    frame.At = frame.Listed ? frame.Next : FVisitor.childAt(frame.Folder, frame.Next);
    if (frame.At >= frame.Folder->FChildren.Count()) frame.At = frame.Next;
    TVolumeItem* child = frame.Folder->FChildren.Get(frame.At);
    frame.ChildKept = false;
    if (!child) {
      ++frame.Next;
      continue;
    }
    const int32_t childDepth = frame.Depth + 1, index = static_cast<int32_t>(frame.At);
    const int32_t unplaced = frame.Unplaced + (PlaceOf(child).second == kNoFolderPlace ? 1 : 0);
    const TMet met = meet(child, childDepth, index, unplaced);
    // Entered: its frame is on top now, and its folder's step is taken when it is left.
    if (met == TMet::Entered) continue;
    if (met == TMet::Visited) FVisitor.after(child, childDepth, index);
    finishChild(FStack.back());
  }
  return !FStopped;
}

TTreeWalk::TMet TTreeWalk::meet(TVolumeItem* item, int32_t depth, int32_t index, int32_t unplaced) {
  if (FOptions.SkipMarked && item->hasFlag(TVolumeItemFlag::SKIPFOREACH)) return TMet::NotVisited;
  if (FVisitor.cancelled()) {
    FStopped = true;
    return TMet::NotVisited;
  }
  const bool wouldEnter = item->isContainer() && (index < 0 || FOptions.Recursive);
  // Decided before the visit, so that the visitor knows what becomes of the folder it visits.
  FRefusal.reset();
  if (wouldEnter) FRefusal = refusalOf(item, depth, unplaced);
  const TTreeVisitor::TAnswer answer = FVisitor.visit(item, depth, index);
  const std::optional<TRefusal> refused = FRefusal;
  FRefusal.reset();
  if (answer == TTreeVisitor::TAnswer::Stop) FStopped = true;
  if (answer != TTreeVisitor::TAnswer::Go || FStopped || !wouldEnter) return TMet::Visited;
  if (refused) {
    FVisitor.notEntered(item, refused->Why, refused->Other, depth);
    return TMet::Visited;
  }
  return enter(item, depth, unplaced) ? TMet::Entered : TMet::Visited;
}

std::optional<TTreeWalk::TRefusal> TTreeWalk::refusalOf(TVolumeItem* folder, int32_t depth, int32_t unplaced) {
  using TWhy = TTreeVisitor::TNotEntered;
  const TFolderPlace place = PlaceOf(folder);
  const bool placed = place.second != kNoFolderPlace;
  if (depth > FOptions.MaxDepth || (!placed && unplaced > FOptions.MaxUnplacedDepth)) return TRefusal{TWhy::TooDeep, nullptr};
  if (folder->hasFlag(TVolumeItemFlag::POINTS_BACK)) {
    TVolumeItem* at = placed ? onPath(place) : nullptr;
    if (!at) at = FolderAboveAtSamePlace(folder);
    // Marked by an earlier walk or the window as a link to a folder at its own path.
    if (TVolumeItem* owner = !at && placed ? ownPathFolder(folder, place) : nullptr) return TRefusal{TWhy::CrossLinked, owner};
    return TRefusal{TWhy::PointsBack, at};
  }
  if (!placed) return std::nullopt;
  // A walk that neither lists nor goes below its start only looks at what its start holds: nothing of the
  // disk is read, and no place can come round again.
  if (FStack.empty() && !FOptions.List && !FOptions.Recursive) return std::nullopt;
  TVolumeItem* at = onPath(place);
  if (!at && folder->liesInsideParent()) at = folder->getParent();
  if (at) {
    MarkPointsBack(folder, at);
    return TRefusal{TWhy::PointsBack, at};
  }
  // A folder with nothing to list (a scan gave its entries to the first folder of its place) claims no place.
  const bool nothingToList = !folder->hasChildren() && (!FOptions.List || folder->hasFlag(TVolumeItemFlag::NOADDCHILDREN));
  if (nothingToList) return std::nullopt;
  // A link to a folder at its own path is told as one, whichever of the two the walk came to first.
  if (TVolumeItem* owner = ownPathFolder(folder, place)) {
    MarkCrossLinked(folder, owner);
    return TRefusal{TWhy::CrossLinked, owner};
  }
  if (const auto walked = FWalked.find(place); walked != FWalked.end()) return TRefusal{TWhy::WalkedBefore, walked->second};
  return std::nullopt;
}

bool TTreeWalk::enter(TVolumeItem* folder, int32_t depth, int32_t unplaced) {
  const TFolderPlace place = PlaceOf(folder);
  const bool placed = place.second != kNoFolderPlace;
  bool listed = false;
  if (FOptions.List && !folder->hasChildren() && !folder->hasFlag(TVolumeItemFlag::NOADDCHILDREN)) {
    if (FVisitor.cancelled()) {
      FStopped = true;
      return false;
    }
    try {
      std::optional<TCountingForSaveScope> forSave;
      if (FOptions.ListForSave) forSave.emplace();
      folder->addChildren(0, 0);
    } catch (const std::exception& e) {
      if (Logger) Logger->LogFmt(ERROR, "listing folder %s failed: %s", folder->getName(), e.what());
      FVisitor.listingFailed(folder, e);
    }
    listed = true;
  }
  if (placed && folder->hasChildren()) FWalked.emplace(place, FOptions.DropListed ? nullptr : folder);
  TFrame frame{folder, depth, place};
  frame.Unplaced = unplaced;
  frame.Listed = listed && FOptions.DropListed;
  frame.FreeOnLeave = listed && FOptions.FreeListedOnLeave && !FOptions.DropListed;
  if (placed) frame.ChildPlaces = countChildPlaces(folder, FPathChildPlaces);
  FStack.push_back(std::move(frame));
  if (placed) FOnPath.emplace(place, folder);
  FVisitor.enter(folder, depth);
  return true;
}

void TTreeWalk::finishChild(TFrame& frame) {
  frame.Kept = frame.Kept || frame.ChildKept;
  ++frame.Next;
}

void TTreeWalk::popFrame() {
  TFrame frame = std::move(FStack.back());
  // A listing that holds a folder found pointing back is kept, and the listings above it: its mark, and the
  // one message that told it, stay with it.
  if (frame.FreeOnLeave && !frame.Kept)
    for (uint32_t i = 0; i < frame.Folder->FChildren.Count() && !frame.Kept; ++i)
      if (TVolumeItem* child = frame.Folder->FChildren.Get(i); child && child->hasFlag(TVolumeItemFlag::POINTS_BACK))
        frame.Kept = true;
  for (const TFolderPlace& place : frame.ChildPlaces)
    if (const auto at = FPathChildPlaces.find(place); at != FPathChildPlaces.end() && --at->second == 0)
      FPathChildPlaces.erase(at);
  // A listing made for the walk goes again whole, or stays whole where something in it is kept: a folder
  // that keeps a part of its listing would show that part as all it holds.
  if (frame.Listed && !frame.Kept) frame.Folder->FChildren.Clear();
  childrenChanged(frame.Folder);
  if (const auto at = FOnPath.find(frame.Place); at != FOnPath.end() && at->second == frame.Folder) FOnPath.erase(at);
  FVisitor.leave(frame.Folder, frame.Depth);
  FStack.pop_back();
  if (FStack.empty()) {
    FTopKept = frame.Kept;
    if (FTopVisited) FVisitor.after(frame.Folder, frame.Depth, -1);
    if (frame.FreeOnLeave && !frame.Kept) freeListed(frame.Folder);
    return;
  }
  TFrame& parent = FStack.back();
  parent.ChildKept = parent.ChildKept || frame.Kept;
  FVisitor.after(frame.Folder, frame.Depth, static_cast<int32_t>(parent.At));
  if (frame.FreeOnLeave && !frame.Kept) freeListed(frame.Folder);
  finishChild(parent);
}

void TTreeWalk::freeListed(TVolumeItem* folder) {
  FVisitor.freeing(folder);
  // A folder entered and freed is still known as walked by its place, no longer by its item.
  for (uint32_t i = 0; i < folder->FChildren.Count(); ++i) {
    TVolumeItem* child = folder->FChildren.Get(i);
    const TFolderPlace place = PlaceOf(child);
    if (place.second == kNoFolderPlace) continue;
    if (const auto at = FWalked.find(place); at != FWalked.end() && at->second == child) at->second = nullptr;
  }
  folder->FChildren.Clear();
  childrenChanged(folder);
  folder->releaseDetails();
}
