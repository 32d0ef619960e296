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
#include <optional>
#include <unordered_map>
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

// Where its own listing names another parent than the folder above it (a damaged entry linking a folder in
// from elsewhere), the folder at the same place whose parent is the one named, listed by a folder above: it
// is the folder at its own path, and folder the link to it. Null where folder is at its own path, or where
// nothing above it lists such a folder.
TVolumeItem* FolderAtItsOwnPath(TVolumeItem* folder);

// Lists a folder that has no children yet through its reader, unless it lies where a folder above it lies,
// or where a folder at its own path lies (FolderAtItsOwnPath): then it is marked so (POINTS_BACK, told once
// in the log) and stays empty. Answers whether the reader was asked.
bool ListFolder(TVolumeItem* folder);
// ListFolder, its children then sorted as the views show them.
bool ListFolderSorted(TVolumeItem* folder);

// Whether ListFolder leaves the folder empty (marked POINTS_BACK), marking it so where that is first found.
bool ListingRefused(TVolumeItem* folder);

// How many children the folder has (all) and how many of them are folders, for a view that shows only
// that: a folder with children, or one a scan fills (NOADDCHILDREN), is counted from its children; else the
// counts kept on it, its reader's own (knownChildCounts), or a listing freed again at once, whose counts
// are kept. A listing that holds a folder found pointing back is kept (its mark was told once). Call it
// only where the item tree may be read (no worker runs, or it waits for the window).
void CountChildren(TVolumeItem* folder, uint32_t& all, uint32_t& folders);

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
    // It lies deeper than the walk goes (MaxDepth), or folders without a place on the disk nest deeper
    // than that (MaxUnplacedDepth).
    TooDeep,
    // It lies where another folder lies that is at its own path, and its own listing names that folder's
    // parent (marked POINTS_BACK): other is that folder, which the walk enters where it comes to it.
    CrossLinked,
  };
  // Polled before each item is visited and before a folder is listed: true ends the walk.
  virtual bool cancelled() { return false; }
  // An item met: the start item (index -1) or a child at its index in its folder's children. Skip: a
  // folder is not entered. For a folder the walk will not enter, TTreeWalk::refusal tells why while it is
  // visited.
  virtual TAnswer visit(TVolumeItem* item, int32_t depth, int32_t index) = 0;
  // The folder is entered, its children listed.
  virtual void enter(TVolumeItem* /*folder*/, int32_t /*depth*/) {}
  // The index of the k-th of the folder's children to walk, k from 0 on: a save takes a folder's files in
  // the order their data lie. Not asked where the walk frees what it listed (DropListed).
  virtual uint32_t childAt(TVolumeItem* /*folder*/, uint32_t k) { return k; }
  // Every child of the folder was walked, or the walk ends or unwinds past it.
  virtual void leave(TVolumeItem* /*folder*/, int32_t /*depth*/) {}
  // The children listed for the walk are about to be freed (FreeListedOnLeave): nothing may hold them after.
  virtual void freeing(TVolumeItem* /*folder*/) {}
  // The item and all below it are done; called for every item visited, also while the walk ends or
  // unwinds (TTreeWalk::ending tells which).
  virtual void after(TVolumeItem* /*item*/, int32_t /*depth*/, int32_t /*index*/) {}
  // The folder (visited, and answered Go) is not entered, and why.
  virtual void notEntered(TVolumeItem* /*folder*/, TNotEntered /*why*/, TVolumeItem* /*other*/, int32_t /*depth*/) {}
  // Its reader failed to list the folder (an exception); it is walked with what it holds.
  virtual void listingFailed(TVolumeItem* /*folder*/, const std::exception& /*e*/) {}
};

// Walks depth-first, in the order of each folder's children, without recursion of its own: a tree of any
// depth walks on any stack, in time in proportion to what it walks. The folders it entered are kept by
// place for the walker's life, so that one walker walks a whole selection and enters each place once; as
// each place is entered once, folders that lie on the disk nest no deeper than the disk has places, and
// only folders without a place (the results' own) are held to a depth.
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
    int32_t MaxDepth = INT32_MAX;
    // The deepest a folder without a place on the disk is entered, counting only such folders: folders
    // that have one are bounded by their places.
    int32_t MaxUnplacedDepth = MaxWalkDepth;
    // The children a listing made for the walk are freed again when the walk leaves their folder, unless
    // keep() was called for one of them or for an item below them: then the listing stays whole.
    bool DropListed = false;
    // The children a listing made for the walk are freed together when the walk leaves their folder (after
    // the visitor's after() for it), and the folder lets go of what its listing loaded (releaseDetails):
    // a walk over a whole volume holds the listings of one folder path, not the volume's. The visitor's
    // childAt order holds meanwhile. A listing is kept where keep() was called in it, or where it holds a
    // folder found pointing back (and so are the listings above it).
    bool FreeListedOnLeave = false;
    // Folders are listed as the count before a save lists them (CountingForSave): each file's own record is
    // left to the save, which reads it once.
    bool ListForSave = false;
  };
  // Why the folder being visited will not be entered.
  struct TRefusal {
    TTreeVisitor::TNotEntered Why;
    TVolumeItem* Other;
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
  // From the visitor, while visiting an item or in after() for it: its folder keeps it (DropListed), and
  // keeps its listing (FreeListedOnLeave).
  void keep();
  // From the visitor, while visiting a folder the walk would enter: why it will not (then notEntered
  // follows a Go), or null where it will be entered.
  const TRefusal* refusal() const { return FRefusal ? &*FRefusal : nullptr; }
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
    // Folders without a place on the path down to it, its own included, and the depth the walk began at.
    int32_t Unplaced = 0;
    uint32_t Next = 0;
    uint32_t At = 0;         // the index of the child being walked
    bool Listed = false;     // its children were listed for this walk (DropListed)
    bool FreeOnLeave = false;  // its children were listed for this walk (FreeListedOnLeave)
    bool ChildKept = false;  // the child being walked is kept
    bool Kept = false;       // a child of it is kept
    // The places of the folders it lists, as counted in FPathChildPlaces.
    std::vector<TFolderPlace> ChildPlaces;
  };
  struct TPlaceHash {
    size_t operator()(const TFolderPlace& p) const {
      return std::hash<const void*>()(p.first) ^ (std::hash<int64_t>()(p.second) * 0x9E3779B97F4A7C15ull);
    }
  };
  using TPlaceMap = std::unordered_map<TFolderPlace, TVolumeItem*, TPlaceHash>;
  enum class TMet { NotVisited, Visited, Entered };
  bool run(TVolumeItem* top, int32_t depth, bool visitTop);
  TMet meet(TVolumeItem* item, int32_t depth, int32_t index, int32_t unplaced);
  // Whether the walk would enter folder (a place on the path, walked before, at another's own path, too
  // deep), marking it as ListFolder does; nothing is listed.
  std::optional<TRefusal> refusalOf(TVolumeItem* folder, int32_t depth, int32_t unplaced);
  // Lists the folder where the walk lists, and enters it; false when cancelled first.
  bool enter(TVolumeItem* folder, int32_t depth, int32_t unplaced);
  // The folder on the walk's path (or above its start) that lies at place, or null.
  TVolumeItem* onPath(const TFolderPlace& place);
  // The folder at its own path where folder's own listing names one on the walk's path (or above it) as
  // its parent, and that one lists another folder at folder's place; else null.
  TVolumeItem* ownPathFolder(TVolumeItem* folder, const TFolderPlace& place);
  // Whether a folder on the walk's path or above its start lists another folder than folder at place: only
  // then can folder be a link to one at its own path, and its own listing is read for the parent it names.
  bool otherListedAt(TVolumeItem* folder, const TFolderPlace& place);
  // Counts the places of the folders that folder lists into counts; answers them.
  static std::vector<TFolderPlace> countChildPlaces(TVolumeItem* folder, std::unordered_map<TFolderPlace, uint32_t, TPlaceHash>& counts);
  void finishChild(TFrame& frame);
  void popFrame();
  // Frees the children listed for the walk of a folder it left (FreeListedOnLeave).
  void freeListed(TVolumeItem* folder);
  // A child of folder is freed: what the walk knows of folder's children is forgotten.
  void childrenChanged(TVolumeItem* folder) { FChildPlaces.erase(folder); }

  TTreeVisitor& FVisitor;
  TOptions FOptions;
  std::vector<TFrame> FStack;
  // The places of the folders on the path (FStack), and of those above the start (found when first asked).
  TPlaceMap FOnPath;
  TPlaceMap FAbove;
  bool FAboveKnown = false;
  TVolumeItem* FAboveOf = nullptr;
  TPlaceMap FWalked;
  // How many folders at each place the folders on the path list, and those above the start (counted when
  // first asked, and kept with FAbove).
  std::unordered_map<TFolderPlace, uint32_t, TPlaceHash> FPathChildPlaces, FAboveChildPlaces;
  bool FAboveChildrenCounted = false;
  // Folders' children by place, as the cross-link check asked for them.
  std::unordered_map<const TVolumeItem*, std::unordered_map<int64_t, TVolumeItem*>> FChildPlaces;
  std::optional<TRefusal> FRefusal;
  bool FStopped = false;
  int32_t FUnwindTo = INT32_MAX;
  bool FTopKept = false;
  bool FTopVisited = false;
};
