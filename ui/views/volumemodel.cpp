#include "ui/views/volumemodel.h"

#include <algorithm>
#include <string>

#include "core/lang.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "ui/views/doubttext.h"
#include "ui/views/fileiconlist.h"

namespace {
constexpr int32_t kSystemImageBase = 50;

std::string EngineText(TRecovery* engine, const std::string& key) { return engine ? engine->getText(key) : key; }
}  // namespace

// ---- TVolumeTreeModel ----

TVolumeTreeModel::TVolumeTreeModel(TRecovery* engine) : TTreeModelInterface("TVolumeTreeModel"), engine(engine) {}

TVolumeItem* TVolumeTreeModel::AsItem(TTreeNode node) {
  return node ? dynamic_cast<TVolumeItem*>(static_cast<TBaseObject*>(node)) : nullptr;
}

bool TVolumeTreeModel::load(TVolumeItem* item) {
  // An item without children is asked again each time: a folder may gain children during a scan.
  if (item->getChildCount(true) != 0) return false;
  // A folder that lies where one above it lies stays empty: opened, it would hold its own path again.
  return ListFolderSorted(item);
}

void TVolumeTreeModel::countOf(TVolumeItem* item, uint32_t& all, uint32_t& folders) {
  // The top node is opened and shown in the table as soon as the tree is: it is listed for good at once.
  if (engine && item == engine->FRootItem) {
    load(item);
    all = item->getChildCount(true);
    folders = item->getChildCount(false);
    return;
  }
  CountChildren(item, all, folders);
}

TTreeNode TVolumeTreeModel::getRoot() { return engine ? static_cast<TBaseObject*>(engine->FRootItem) : nullptr; }

bool TVolumeTreeModel::isLeaf(TTreeNode node) {
  TVolumeItem* item = AsItem(node);
  if (!item) return true;
  uint32_t all = 0, folders = 0;
  countOf(item, all, folders);
  return folders == 0;
}

std::string TVolumeTreeModel::textOf(TVolumeItem* item, uint32_t all) {
  std::string count = item->hasFlag(TVolumeItemFlag::SKIPFOREACH) ? EngineText(engine, "skip") : std::to_string(all);
  // Told beside the count, which then says less than the folder holds.
  if (item->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE)) count += ", " + EngineText(engine, "ListingIncomplete");
  if (item->hasFlag(TVolumeItemFlag::POINTS_BACK)) count += ", " + EngineText(engine, "PointsBack");
  return item->getName() + " (" + count + ")";
}

std::string TVolumeTreeModel::getText(TTreeNode node) {
  TVolumeItem* item = AsItem(node);
  if (!item) return "";
  uint32_t all = 0, folders = 0;
  countOf(item, all, folders);
  return textOf(item, all);
}

int32_t TVolumeTreeModel::getChildCount(TTreeNode node) {
  TVolumeItem* item = AsItem(node);
  if (!item) return 0;
  uint32_t all = 0, folders = 0;
  countOf(item, all, folders);
  return static_cast<int32_t>(folders);
}

TTreeNode TVolumeTreeModel::getChild(TTreeNode node, int32_t index) {
  TVolumeItem* item = AsItem(node);
  if (!item) return nullptr;
  if (item->getChildCount(true) == 0) {
    item->LogFmt(TLogLevel::DEBUG, "addchildren of %s", item->getName());
    load(item);
  }
  if (index < 0) return nullptr;
  return static_cast<TBaseObject*>(item->getChild(static_cast<uint32_t>(index), false));
}

int32_t TVolumeTreeModel::imageOf(TVolumeItem* item, bool expanded) {
  if (engine && item == engine->SearchResultsItem()) return 15;
  if (!item->isContainer()) return 0;
  if (item->isDeleted()) return expanded ? 7 : 8;
  if (item->isLost()) return expanded ? 17 : 18;
  return expanded ? 2 : 1;
}

int32_t TVolumeTreeModel::getImageIndex(TTreeNode node, bool expanded) {
  TVolumeItem* item = AsItem(node);
  return item ? imageOf(item, expanded) : 0;
}

TVolumeTreeModel::TNodeView TVolumeTreeModel::describe(TTreeNode node) {
  TNodeView view;
  TVolumeItem* item = AsItem(node);
  if (!item) return view;
  // Shown, not opened: a folder not listed yet is counted without keeping an item for each of its files.
  uint32_t all = 0, folders = 0;
  countOf(item, all, folders);
  view.Text = textOf(item, all);
  view.ChildCount = static_cast<int32_t>(folders);
  view.Leaf = view.ChildCount == 0;
  view.ImageIndex = imageOf(item, false);
  view.ImageIndexExpanded = imageOf(item, true);
  return view;
}

std::vector<TTreeNode> TVolumeTreeModel::getChildren(TTreeNode node) {
  std::vector<TTreeNode> children;
  TVolumeItem* item = AsItem(node);
  if (!item) return children;
  load(item);
  const uint32_t count = item->getChildCount(true);
  std::vector<TVolumeItem*> folders;
  for (uint32_t i = 0; i < count; ++i) {
    TVolumeItem* child = item->getChild(i, true);
    if (child && child->isContainer()) folders.push_back(child);
  }
  // The folders a scan added stand in the order it found them: the tree shows them in the volume's order
  // (by name unless the person chose another), as the table does, without moving the rows a table shows.
  const bool descending = item->getVolume() && item->getVolume()->FSortDir == 1;
  std::stable_sort(folders.begin(), folders.end(), [descending](TVolumeItem* a, TVolumeItem* b) {
    const int32_t order = a->compareItems(b, false, false, false);
    return descending ? order > 0 : order < 0;
  });
  for (TVolumeItem* folder : folders) children.push_back(static_cast<TBaseObject*>(folder));
  return children;
}

// ---- TVolumeTableModel ----

TVolumeTableModel::TVolumeTableModel(TRecovery* engine, TVolumeItem* folder, IFileIconList* imageList,
                                     std::mutex* viewLock)
    : TTableModelInterface("TVolumeTableModel"), engine(engine), folder(folder), imageList(imageList), viewLock(viewLock) {
  if (!folder) return;
  if (viewLock) {
    std::lock_guard<std::mutex> lock(*viewLock);
    folder->sortChildren();
  } else {
    folder->sortChildren();
  }
}

std::string TVolumeTableModel::engineText(const std::string& key) { return EngineText(engine, key); }

TVolumeItem* TVolumeTableModel::row(int32_t r) {
  if (!folder || r < 0) return nullptr;
  return folder->getChild(static_cast<uint32_t>(r), true);
}

int32_t TVolumeTableModel::getRowCount() {
  if (!folder) return 0;
  // The tree may only have counted the folder: the table lists it for good. Under the view lock, which the
  // thumbnail collector reads the rows under.
  if (!folder->hasChildren()) {
    std::unique_lock<std::mutex> lock;
    if (viewLock) lock = std::unique_lock<std::mutex>(*viewLock);
    ListFolderSorted(folder);
  }
  return static_cast<int32_t>(folder->getChildCount(true));
}

std::string TVolumeTableModel::SizeText(int64_t size) {
  // Scaled as every other size the window shows: a 2 GiB file reads 2.00G, not 2097152 KB. A negative
  // size, which damaged metadata can give, reads as none.
  return FormatSizeShown(static_cast<uint64_t>(std::max<int64_t>(size, 0)));
}

std::string TVolumeTableModel::getCellText(int32_t r, int32_t column) {
  TVolumeItem* item = row(r);
  if (!item) return "";
  switch (column) {
    case 0:
      return "";
    case 1:
      return item->getName();
    case 2: {
      if (item->hasFlag(TVolumeItemFlag::SKIPFOREACH)) return engineText("skip");
      if (item->isContainer()) {
        std::string text = engineText("Folder");
        if (item->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE)) text += ", " + engineText("ListingIncomplete");
        if (item->hasFlag(TVolumeItemFlag::POINTS_BACK)) text += ", " + engineText("PointsBack");
        return text;
      }
      const std::string type = !item->mimeType().empty() ? item->mimeType() : engineText("File");
      // Told where the user chooses what to save, not only after the save.
      std::string text = type;
      // A carved file whose rest is missing is told incomplete, not damaged.
      const bool missing =
          item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) && DoubtMeansIncomplete(item->doubtReason());
      if (!missing && item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED))
        text += ", " + engineText("PossiblyDamaged");
      else if (!missing && item->hasFlag(TVolumeItemFlag::DATA_GUESSED))
        text += ", " + engineText(item->doubtReason() == TDoubtReason::SizeNotKnown ? "SizeNotKnown" : "PossiblyDamaged");
      if (missing || item->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE)) text += ", " + engineText("Incomplete");
      // Where its data lie is not known: it cannot be saved.
      if (item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) text += ", " + engineText("Unlocated");
      return text;
    }
    case 3:
      return item->isContainer() ? "" : SizeText(item->getSize());
    case 4: {
      const uint32_t t = item->getModifiedTime();
      return t == 0 ? engineText("NotAvailable") : DateTimeToDisplayStr(t);
    }
    case 5:
      return std::to_string(item->getID());
    case 6: {
      const std::string key = std::string("class_") + item->ClassName();
      const std::string text = Tr(key);
      return text.compare(0, 6, "class_") == 0 ? std::string(item->ClassName()) : text;
    }
    default:
      return "";
  }
}

std::string TVolumeTableModel::getCellHint(int32_t r, int32_t column) {
  TVolumeItem* item = column == 2 ? row(r) : nullptr;
  if (item && item->hasFlag(TVolumeItemFlag::POINTS_BACK)) {
    // A folder above it, or one elsewhere that is at its own path (a link to it).
    const std::string at = item->pointsBackAt(), path = PathInVolume(item);
    const bool above = at == "/" || path.compare(0, at.size() + 1, at + "/") == 0;
    return getCellText(r, column) + "\n" +
           TrFmt(above ? "other_doubt_pointsback" : "other_doubt_crosslink", item->getName(), at);
  }
  if (!item || item->isContainer()) return "";
  if (item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED))
    return getCellText(r, column) + "\n" + TrFmt("other_doubt_unlocated", item->getName());
  const bool damaged = item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED);
  if (!damaged && !item->hasFlag(TVolumeItemFlag::DATA_GUESSED)) return "";
  return getCellText(r, column) + "\n" + DoubtText(item->getName(), item->doubtReason(), damaged, item->doubtPeers());
}

std::string TVolumeTableModel::getColumnTitle(int32_t column) {
  static const char* const kTitles[kColumnCount] = {"Marked", "Name", "Type", "Size", "Date Modified", "ID",
                                                    "Filesystem"};
  // The window's language where the engine has a text for the column, else the English title.
  static const char* const kKeys[kColumnCount] = {"checked", "Name", "Type", "Size", "Datemodified", "ID",
                                                  "Filesystem"};
  if (column < 0 || column >= kColumnCount) return "";
  const std::string text = engineText(kKeys[column]);
  return text.empty() || text == kKeys[column] ? kTitles[column] : text;
}

int32_t TVolumeTableModel::getImageIndex(int32_t r) {
  TVolumeItem* item = row(r);
  if (!item) return 0;
  const bool isFolder = item->isContainer();
  if (item->isDeleted()) return isFolder ? 8 : 5;
  if (item->isLost()) return isFolder ? 18 : 16;
  if (isFolder) return 1;
  if (imageList && imageList->IconsOn()) {
    const int32_t n = imageList->getImageIndex(item->getName());
    if (n >= 0) return kSystemImageBase + n;
  }
  return 3;
}

TBaseObject* TVolumeTableModel::getItem(int32_t r) { return row(r); }
