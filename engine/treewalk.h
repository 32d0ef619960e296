#pragma once
// The one walk of a volume's tree that every long operation takes (the count at a scan's end, size counts,
// saves, searches, reports) and the listing of one folder that the views and the walk share. A folder is
// known by where it lies on its volume (TVolumeItem::folderPlace), not by its item: a damaged table that
// points a folder back at one above it lists that folder again and again, each time as a new item, and a
// walk that went by items would go round until its depth limit, or list one folder once per entry naming it.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/params.h"

class TVolume;
class TVolumeItem;

// A folder's volume and its place there; {null, kNoFolderPlace} for an item of no place.
using TFolderPlace = std::pair<const TVolume*, int64_t>;
TFolderPlace PlaceOf(TVolumeItem* item);

// The item's path from the root of its volume ("/" for the root itself), as the person finds it in the list.
std::string PathInVolume(TVolumeItem* item);

// The nearest folder above folder in the result tree that lies where it lies (its parent where it lies
// inside its parent's listing), or null.
TVolumeItem* FolderAboveAtSamePlace(TVolumeItem* folder);

// Lists a folder that has no children yet through its reader, unless it lies where a folder above it lies:
// then it is marked so (POINTS_BACK, told once in the log) and stays empty. Answers whether the reader was
// asked.
bool ListFolder(TVolumeItem* folder);

// What a walk does at each item. Depth is 0 at the item a walk starts from and one more per folder below.
class TTreeVisitor {
public:
  virtual ~TTreeVisitor() = default;
  enum class TAnswer { Go, Skip, Stop };
  enum class TNotEntered {
    // It lies where a folder above it lies (marked POINTS_BACK): other is that folder.
    PointsBack,
    // It lies where a folder this walk entered already lies: other is that folder, null where the walk
    // freed it again.
    WalkedBefore,
    // It lies deeper than the walk goes.
    TooDeep,
  };
  // Polled before each item is visited and before a folder is listed: true ends the walk.
  virtual bool cancelled() { return false; }
  // An item met: the start item (index -1) or a child at its index in its folder's children. Skip: a
  // folder is not entered.
  virtual TAnswer visit(TVolumeItem* item, int32_t depth, int32_t index) = 0;
  // The folder is entered, its children listed.
  virtual void enter(TVolumeItem* /*folder*/, int32_t /*depth*/) {}
  // The index of the k-th of the folder's children to walk, k from 0 on: a save takes a folder's files in
  // the order their data lie. Not asked where the walk frees what it listed (DropListed).
  virtual uint32_t childAt(TVolumeItem* /*folder*/, uint32_t k) { return k; }
  // Every child of the folder was walked, or the walk ends or unwinds past it.
  virtual void leave(TVolumeItem* /*folder*/, int32_t /*depth*/) {}
  // The item and all below it are done; called for every item visited, also while the walk ends or
  // unwinds (TTreeWalk::ending tells which).
  virtual void after(TVolumeItem* /*item*/, int32_t /*depth*/, int32_t /*index*/) {}
  // The folder (visited) is not entered, and why.
  virtual void notEntered(TVolumeItem* /*folder*/, TNotEntered /*why*/, TVolumeItem* /*other*/, int32_t /*depth*/) {}
  // Its reader failed to list the folder (an exception); it is walked with what it holds.
  virtual void listingFailed(TVolumeItem* /*folder*/, const std::exception& /*e*/) {}
};

// Walks depth-first, in the order of each folder's children, without recursion of its own: a tree of any
// depth walks on any stack. The folders it entered are kept by place for the walker's life, so that one
// walker walks a whole selection and enters each place once.
class TTreeWalk {
public:
  struct TOptions {
    // Folders without children are listed (ListFolder's way); else only what is loaded is walked.
    bool List = true;
    // Items marked SKIPFOREACH are neither visited nor entered.
    bool SkipMarked = false;
    // Folders below the start are entered; else only the start's own children are visited.
    bool Recursive = true;
    // The deepest folder entered.
    int32_t MaxDepth = MaxWalkDepth;
    // The children a listing made for the walk are freed again once walked, unless keep() was called for
    // them or for an item below them.
    bool DropListed = false;
  };
  TTreeWalk(TTreeVisitor& visitor, const TOptions& options) : FVisitor(visitor), FOptions(options) {}
  explicit TTreeWalk(TTreeVisitor& visitor) : TTreeWalk(visitor, TOptions()) {}
  TTreeWalk(const TTreeWalk&) = delete;
  TTreeWalk& operator=(const TTreeWalk&) = delete;

  // Visits item and, for a folder, walks what lies below it. False when the walk was stopped or cancelled.
  bool walk(TVolumeItem* item, int32_t depth = 0);
  // Walks what lies below folder without visiting folder itself.
  bool walkBelow(TVolumeItem* folder, int32_t depth = 0);
  // From the visitor: the walk leaves every folder deeper than depth and goes on in the one at depth.
  void unwindTo(int32_t depth) { FUnwindTo = std::min(FUnwindTo, depth); }
  // From the visitor: the walk ends.
  void stop() { FStopped = true; }
  // From the visitor, while visiting an item: its folder keeps it (DropListed).
  void keep();
  // The walk is ending, or unwinding past a folder at depth.
  bool ending(int32_t depth) const { return FStopped || depth > FUnwindTo; }
  bool stopped() const { return FStopped; }
  // Whether something below the last walkBelow's folder was kept.
  bool keptBelow() const { return FTopKept; }

private:
  struct TFrame {
    TVolumeItem* Folder;
    int32_t Depth;
    TFolderPlace Place;
    uint32_t Next = 0;
    uint32_t At = 0;         // the index of the child being walked
    bool Listed = false;     // its children were listed for this walk (DropListed)
    bool ChildKept = false;  // the child being walked is kept
    bool Kept = false;       // a child of it is kept
  };
  enum class TMet { NotVisited, Visited, Entered };
  bool run(TVolumeItem* top, int32_t depth, bool visitTop);
  TMet meet(TVolumeItem* item, int32_t depth, int32_t index);
  bool tryEnter(TVolumeItem* folder, int32_t depth);
  // The folder on the walk's path (or above its start) that lies at place, or null.
  TVolumeItem* onPath(const TFolderPlace& place) const;
  void finishChild(TFrame& frame);
  void popFrame();

  TTreeVisitor& FVisitor;
  TOptions FOptions;
  std::vector<TFrame> FStack;
  // The folders above the start item, nearest first.
  std::vector<std::pair<TFolderPlace, TVolumeItem*>> FAbove;
  std::map<TFolderPlace, TVolumeItem*> FWalked;
  bool FStopped = false;
  int32_t FUnwindTo = INT32_MAX;
  bool FTopKept = false;
  bool FTopVisited = false;
};
