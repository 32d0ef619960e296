#pragma once
// The disk list as a tree: the manager as root, its disks, and their partitions.

#include <string>

#include "core/models.h"
#include "storage/diskmanager.h"

class TDiskManagerTreeModel : public TTreeModelInterface {
public:
  // Nodes handed out are TBaseObject pointers: the manager or a disk.
  TDiskManagerTreeModel(TDiskManager* manager, bool showMediaType, bool showAttributes,
                        const char* className = "TDiskManagerTreeModel");

  TTreeNode getRoot() override;
  bool isLeaf(TTreeNode node) override;
  std::string getText(TTreeNode node) override;
  int32_t getChildCount(TTreeNode node) override;
  TTreeNode getChild(TTreeNode node, int32_t index) override;
  int32_t getImageIndex(TTreeNode node, bool expanded) override;

  static TTreeNode NodeOf(TBaseObject* object) { return static_cast<void*>(object); }

private:
  TDiskManager* FManager;
  bool FShowMediaType;
  bool FShowAttributes;
};
