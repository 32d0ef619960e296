#pragma once
// The models through which the result views read the engine's item tree: a folder tree and the table of
// one folder's entries. Plain C++ on the core model interfaces; they hold no copy of the results.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/models.h"

class TRecovery;
class TVolumeItem;
class IFileIconList;

// Nodes are TBaseObject pointers; one that is no TVolumeItem is a leaf without text.
class TVolumeTreeModel : public TTreeModelInterface {
public:
  explicit TVolumeTreeModel(TRecovery* engine);

  TTreeNode getRoot() override;
  bool isLeaf(TTreeNode node) override;
  std::string getText(TTreeNode node) override;
  int32_t getChildCount(TTreeNode node) override;
  TTreeNode getChild(TTreeNode node, int32_t index) override;
  int32_t getImageIndex(TTreeNode node, bool expanded) override;

  // What a view shows of a node: text, leaf, folder-child count and both pictures. A folder not listed yet
  // is counted (CountChildren), not listed for good: only opening it (getChildren) or the table lists it.
  struct TNodeView {
    std::string Text;
    bool Leaf = true;
    int32_t ChildCount = 0;
    int32_t ImageIndex = 0;
    int32_t ImageIndexExpanded = 0;
  };
  TNodeView describe(TTreeNode node);
  // The node's folder children in one pass, after one load.
  std::vector<TTreeNode> getChildren(TTreeNode node);

  static TVolumeItem* AsItem(TTreeNode node);

  TRecovery* engine;

private:
  // Loads the children of an item that has none; answers whether it called addChildren.
  bool load(TVolumeItem* item);
  // What the tree shows of a folder's children: all of them and the folders among them.
  void countOf(TVolumeItem* item, uint32_t& all, uint32_t& folders);
  std::string textOf(TVolumeItem* item, uint32_t all);
  int32_t imageOf(TVolumeItem* item, bool expanded);
};

class TVolumeTableModel : public TTableModelInterface {
public:
  static constexpr int32_t kColumnCount = 7;

  // Sorts the folder's children by the volume's sort order; with a view lock the sort runs under it,
  // so that a reader holding that lock never sees the child list move.
  TVolumeTableModel(TRecovery* engine, TVolumeItem* folder, IFileIconList* imageList,
                    std::mutex* viewLock = nullptr);

  // Lists the folder where it has no children yet (the tree may only have counted it): ask it only where the
  // item tree may be read.
  int32_t getRowCount() override;
  int32_t getColumnCount() override { return kColumnCount; }
  std::string getCellText(int32_t row, int32_t column) override;
  // What the cell says in full on hover where it says more than it shows: a told file's type names why its
  // bytes may not all be its own, and the files it shares clusters with. Empty where the text says it all.
  std::string getCellHint(int32_t row, int32_t column);
  std::string getColumnTitle(int32_t column) override;
  int32_t getImageIndex(int32_t row) override;
  // The icons of getImageIndex that mark a deleted or a lost item.
  static bool MarksDeletedOrLost(int32_t image) { return image == 5 || image == 8 || image == 16 || image == 18; }
  TBaseObject* getItem(int32_t row) override;

  TVolumeItem* Folder() const { return folder; }
  // The size column's text of a size in bytes, scaled to its unit (FormatSize).
  static std::string SizeText(int64_t size);

  TRecovery* engine;
  TVolumeItem* folder;
  IFileIconList* imageList;

private:
  TVolumeItem* row(int32_t r);
  std::mutex* viewLock;
  std::string engineText(const std::string& key);
};
