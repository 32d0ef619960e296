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
  std::vector<TVolumeItem*> chain;
  for (TVolumeItem* at = item; at && at->getParent() && !at->hasFlag(TVolumeItemFlag::IS_FS_ROOT) &&
                               chain.size() < static_cast<size_t>(MaxWalkDepth);
       at = at->getParent())
    chain.push_back(at);
  std::string path;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) path += "/" + (*at)->getName();
  return path.empty() ? std::string("/") : path;
}

TVolumeItem* FolderAboveAtSamePlace(TVolumeItem* folder) {
  const TFolderPlace place = PlaceOf(folder);
  if (place.second == kNoFolderPlace) return nullptr;
  int32_t hops = 0;
  for (TVolumeItem* above = folder->getParent(); above && hops < MaxWalkDepth; above = above->getParent(), ++hops)
    if (PlaceOf(above) == place) return above;
  return folder->liesInsideParent() ? folder->getParent() : nullptr;
}

namespace {
// Marks the folder as lying where the folder at lies, one above it; told once, when first marked.
void MarkPointsBack(TVolumeItem* folder, TVolumeItem* at) {
  if (folder->hasFlag(TVolumeItemFlag::POINTS_BACK)) return;
  const std::string above = PathInVolume(at);
  folder->markPointsBack(above);
  if (Logger)
    Logger->LogFmt(WARNING, "folder %s lies inside itself on the disk: this folder points back at %s; listed empty",
                   PathInVolume(folder), above);
}
}  // namespace

bool ListFolder(TVolumeItem* folder) {
  if (!folder || !folder->isContainer() || folder->hasChildren() || folder->hasFlag(TVolumeItemFlag::POINTS_BACK))
    return false;
  if (TVolumeItem* at = FolderAboveAtSamePlace(folder)) {
    MarkPointsBack(folder, at);
    return false;
  }
  folder->addChildren(0, 0);
  return true;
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

TVolumeItem* TTreeWalk::onPath(const TFolderPlace& place) const {
  for (auto frame = FStack.rbegin(); frame != FStack.rend(); ++frame)
    if (frame->Place == place) return frame->Folder;
  for (const auto& [above, item] : FAbove)
    if (above == place) return item;
  return nullptr;
}

bool TTreeWalk::run(TVolumeItem* top, int32_t depth, bool visitTop) {
  FStopped = false;
  FUnwindTo = INT32_MAX;
  FTopKept = false;
  FStack.clear();
  FAbove.clear();
  int32_t hops = 0;
  for (TVolumeItem* above = top->getParent(); above && hops < MaxWalkDepth; above = above->getParent(), ++hops) {
    const TFolderPlace place = PlaceOf(above);
    if (place.second != kNoFolderPlace) FAbove.emplace_back(place, above);
  }
  if (visitTop) {
    const TMet met = meet(top, depth, -1);
    if (met == TMet::Visited) FVisitor.after(top, depth, -1);
    if (met != TMet::Entered) return !FStopped;
  } else if (!top->isContainer() || !tryEnter(top, depth)) {
    return !FStopped;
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
    const TMet met = meet(child, childDepth, index);
    // Entered: its frame is on top now, and its folder's step is taken when it is left.
    if (met == TMet::Entered) continue;
    if (met == TMet::Visited) FVisitor.after(child, childDepth, index);
    finishChild(FStack.back());
  }
  return !FStopped;
}

TTreeWalk::TMet TTreeWalk::meet(TVolumeItem* item, int32_t depth, int32_t index) {
  if (FOptions.SkipMarked && item->hasFlag(TVolumeItemFlag::SKIPFOREACH)) return TMet::NotVisited;
  if (FVisitor.cancelled()) {
    FStopped = true;
    return TMet::NotVisited;
  }
  const TTreeVisitor::TAnswer answer = FVisitor.visit(item, depth, index);
  if (answer == TTreeVisitor::TAnswer::Stop) FStopped = true;
  if (answer != TTreeVisitor::TAnswer::Go || FStopped || !item->isContainer()) return TMet::Visited;
  if (index >= 0 && !FOptions.Recursive) return TMet::Visited;
  return tryEnter(item, depth) ? TMet::Entered : TMet::Visited;
}

bool TTreeWalk::tryEnter(TVolumeItem* folder, int32_t depth) {
  using TWhy = TTreeVisitor::TNotEntered;
  if (depth > FOptions.MaxDepth) {
    FVisitor.notEntered(folder, TWhy::TooDeep, nullptr, depth);
    return false;
  }
  const TFolderPlace place = PlaceOf(folder);
  const bool placed = place.second != kNoFolderPlace;
  if (folder->hasFlag(TVolumeItemFlag::POINTS_BACK)) {
    TVolumeItem* at = placed ? onPath(place) : nullptr;
    FVisitor.notEntered(folder, TWhy::PointsBack, at ? at : FolderAboveAtSamePlace(folder), depth);
    return false;
  }
  if (placed) {
    TVolumeItem* at = onPath(place);
    if (!at && folder->liesInsideParent()) at = folder->getParent();
    if (at) {
      MarkPointsBack(folder, at);
      FVisitor.notEntered(folder, TWhy::PointsBack, at, depth);
      return false;
    }
    // A folder with nothing to list (a scan gave its entries to the first folder of its place) claims no place.
    const bool nothingToList =
        !folder->hasChildren() && (!FOptions.List || folder->hasFlag(TVolumeItemFlag::NOADDCHILDREN));
    if (!nothingToList)
      if (auto walked = FWalked.find(place); walked != FWalked.end()) {
        FVisitor.notEntered(folder, TWhy::WalkedBefore, walked->second, depth);
        return false;
      }
  }
  bool listed = false;
  if (FOptions.List && !folder->hasChildren() && !folder->hasFlag(TVolumeItemFlag::NOADDCHILDREN)) {
    if (FVisitor.cancelled()) {
      FStopped = true;
      return false;
    }
    try {
      folder->addChildren(0, 0);
    } catch (const std::exception& e) {
      if (Logger) Logger->LogFmt(ERROR, "listing folder %s failed: %s", folder->getName(), e.what());
      FVisitor.listingFailed(folder, e);
    }
    listed = true;
  }
  if (placed && folder->hasChildren()) FWalked.emplace(place, FOptions.DropListed ? nullptr : folder);
  TFrame frame{folder, depth, place};
  frame.Listed = listed && FOptions.DropListed;
  FStack.push_back(frame);
  FVisitor.enter(folder, depth);
  return true;
}

void TTreeWalk::finishChild(TFrame& frame) {
  frame.Kept = frame.Kept || frame.ChildKept;
  if (frame.Listed && !frame.ChildKept && frame.Next < frame.Folder->FChildren.Count())
    frame.Folder->FChildren.FreeAndShift(frame.Next);
  else
    ++frame.Next;
}

void TTreeWalk::popFrame() {
  const TFrame frame = FStack.back();
  // What a listing made for the walk and the walk never came to goes again.
  if (frame.Listed)
    while (frame.Next < frame.Folder->FChildren.Count()) frame.Folder->FChildren.FreeAndShift(frame.Next);
  FVisitor.leave(frame.Folder, frame.Depth);
  FStack.pop_back();
  if (FStack.empty()) {
    FTopKept = frame.Kept;
    if (FTopVisited) FVisitor.after(frame.Folder, frame.Depth, -1);
    return;
  }
  TFrame& parent = FStack.back();
  parent.ChildKept = parent.ChildKept || frame.Kept;
  FVisitor.after(frame.Folder, frame.Depth, static_cast<int32_t>(parent.At));
  finishChild(parent);
}
