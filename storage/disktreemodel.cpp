/*
 * Presents a TDiskManager as a tree: the manager itself is the root, its disks are its children,
 * and each disk's partitions are leaves under it. Each query finds the manager by pointer
 * comparison and a disk by dynamic_cast, so a node that is neither answers as a leaf with no
 * children and empty text.
 */
#include "storage/disktreemodel.h"

#include <algorithm>

#include "core/utils.h"
#include "storage/partition.h"

namespace {
TBaseObject* ObjectOf(TTreeNode node) { return static_cast<TBaseObject*>(node); }
// Null both for a null node and for an object that is not a TDisk.
TDisk* DiskOf(TTreeNode node) { return node ? dynamic_cast<TDisk*>(ObjectOf(node)) : nullptr; }
}  // namespace

TDiskManagerTreeModel::TDiskManagerTreeModel(TDiskManager* manager, bool showMediaType, bool showAttributes,
                                             const char* className)
    : TTreeModelInterface(className), FManager(manager), FShowMediaType(showMediaType), FShowAttributes(showAttributes) {}

TTreeNode TDiskManagerTreeModel::getRoot() { return NodeOf(FManager); }

bool TDiskManagerTreeModel::isLeaf(TTreeNode node) {
  if (node && ObjectOf(node) == FManager) return FManager->getDiskCount() == 0;
  TDisk* disk = DiskOf(node);
  // A partition is always a leaf, even if it lists partitions, which matches getChildCount.
  if (!disk || dynamic_cast<TPartition*>(disk)) return true;
  return disk->GetPartitionCount() == 0;
}

std::string TDiskManagerTreeModel::getText(TTreeNode node) {
  if (node && ObjectOf(node) == FManager) return "Disks";
  TDisk* disk = DiskOf(node);
  if (!disk) return {};
  std::string name = disk->GetName();
  if (name.empty()) name = "Unknown";
  // A negative size is shown as 0; with both options on, a physical lost volume reads as its name,
  // its size, its media name in brackets, then ", attr=wlmnt=" and its path.
  std::string text = name + ", " + FormatSize(static_cast<uint64_t>(std::max<int64_t>(disk->GetSize(), 0)));
  if (FShowMediaType) {
    const int32_t media = disk->GetMediaType();
    // Media types outside 0..3 show as Unknown rather than indexing past the names.
    text += " (" + std::string(media >= 0 && media < 4 ? MediaTypeNames[media] : "Unknown") + ")";
  }
  if (FShowAttributes) {
    text += ", attr=";
    if (disk->GetIsPhysical()) text += "w";
    if (disk->GetIsLostVolume()) text += "l";
    text += "mnt=" + disk->GetPath();
  }
  return text;
}

int32_t TDiskManagerTreeModel::getChildCount(TTreeNode node) {
  if (node && ObjectOf(node) == FManager) return FManager->getDiskCount();
  TDisk* disk = DiskOf(node);
  if (!disk || dynamic_cast<TPartition*>(disk)) return 0;
  return disk->GetPartitionCount();
}

TTreeNode TDiskManagerTreeModel::getChild(TTreeNode node, int32_t index) {
  if (node && ObjectOf(node) == FManager) return NodeOf(FManager->GetDisk(index));
  TDisk* disk = DiskOf(node);
  if (!disk || index < 0 || index >= disk->GetPartitionCount()) return nullptr;
  return NodeOf(disk->GetPartition(index));
}

int32_t TDiskManagerTreeModel::getImageIndex(TTreeNode node, bool) {
  TDisk* disk = node && ObjectOf(node) != FManager ? DiskOf(node) : nullptr;
  // The manager and any node that is not a disk share one image.
  if (!disk) return 11;
  const int32_t lost = disk->GetIsLostVolume() ? 1 : 0;
  if (disk->GetIsPhysical()) return (disk->GetMediaType() == 3 ? 9 : 11) + lost;
  return 13 + lost;
}
