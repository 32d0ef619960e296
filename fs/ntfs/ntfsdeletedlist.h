#pragma once
// What the NTFS deleted-file scan found, kept compactly: a node for each record it found (what the list shows of
// it and the marks the scan gave it) and for each folder it hung them in, and each folder's children. A folder's
// items are made from its nodes when it is listed: a scan of hundreds of thousands of deleted records keeps no
// item for each of them, and a walk that frees what it listed (a count, a save) gets the same items again.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/params.h"
#include "fs/ntfs/ntfsitems.h"

class TNTFSVolume;

class TNTFSDeletedList : public std::enable_shared_from_this<TNTFSDeletedList> {
public:
  static constexpr uint32_t kNone = UINT32_MAX;
  enum class TKind : uint8_t {
    // A record let go: made again from its summary.
    Summary,
    // A folder whose record is gone, "MFT n".
    StandIn,
    // An item that could not let its record go (its parts lie in other records): kept as it is, and the folders
    // above it are made once, when the scan ends.
    Item,
    // The scan's own root, made by the scan.
    Root,
  };

  explicit TNTFSDeletedList(TNTFSVolume* volume) : FVolume(volume) {}
  ~TNTFSDeletedList();
  TNTFSDeletedList(const TNTFSDeletedList&) = delete;
  TNTFSDeletedList& operator=(const TNTFSDeletedList&) = delete;

  // The scan's root, node 0; not owned.
  uint32_t addRoot(TNTFSVolumeItem* root);
  // Takes the item: kept by its summary (and deleted) where it let its record go, else kept as it is.
  uint32_t addItem(TNTFSVolumeItem* item);
  uint32_t addStandIn(int64_t mftNo, int64_t parentMftNo, uint64_t status, const std::string& name);
  // The node the next add makes.
  uint32_t nextNode() const { return static_cast<uint32_t>(FNodes.size()); }
  size_t size() const { return FNodes.size(); }

  TKind kind(uint32_t n) const { return FNodes[n].Kind; }
  int64_t number(uint32_t n) const;
  int64_t parentNumber(uint32_t n) const;
  bool isFolder(uint32_t n) const { return (status(n) & TVolumeItemFlag::CONTAINER) != 0; }
  uint64_t status(uint32_t n) const;
  void setFlags(uint32_t n, uint64_t flags);
  std::string name(uint32_t n) const;
  // The item a node keeps (Item, Root), or null.
  TNTFSVolumeItem* keptItem(uint32_t n) const;
  // The nodes of record number, in the order they were added.
  std::vector<uint32_t> nodesOf(int64_t number) const;

  // An item for a node to look at or weigh (null for Root): a kept item itself (owned: false), or one made from
  // the node, whose marks absorb takes back before it goes (owned: true).
  TNTFSVolumeItem* itemFor(uint32_t n, bool& owned) const;
  // Takes the marks of an item made for node n (flags, doubt's reason, the files it names).
  void absorb(uint32_t n, TVolumeItem* item);

  // Hangs child under parent, unless child is parent or a folder above it; false then.
  bool link(uint32_t parent, uint32_t child);
  uint32_t parentOf(uint32_t n) const { return n < FParent.size() ? FParent[n] : kNone; }
  // Ends the building: each folder's children in the order they were hung; the nodes that keep an item and the
  // folders above them are made now, under the root, and so is the root's own listing. Nothing is added after.
  void finish();
  std::span<const uint32_t> childrenOf(uint32_t n) const;

  // How many children node n has, and how many of them are folders.
  void countChildren(uint32_t n, uint32_t& all, uint32_t& folders) const;
  // Makes the children of node n into folder (a folder made from n), each folder among them listing its own
  // from here in turn; level and maxLevel as addChildren takes them.
  void listInto(TNTFSVolumeItem* folder, uint32_t n, int32_t level, int32_t maxLevel) const;

private:
  struct TNode {
    TNTFSVolumeItem::TSummary Sum;
    uint64_t Status = 0;
    uint32_t NameOfs = 0;
    uint16_t NameLen = 0;
    TDoubtReason Why = TDoubtReason::None;
    TKind Kind = TKind::Summary;
  };
  // Nodes in chunks: a scan of many records neither keeps a grown vector's spare half nor copies it as it grows.
  class TNodes {
  public:
    static constexpr uint32_t kChunk = 4096;
    TNode& operator[](uint32_t n) { return FChunks[n / kChunk][n % kChunk]; }
    const TNode& operator[](uint32_t n) const { return FChunks[n / kChunk][n % kChunk]; }
    size_t size() const { return FSize; }
    bool empty() const { return FSize == 0; }
    void push_back(const TNode& node) {
      if (FSize % kChunk == 0) FChunks.push_back(std::make_unique<TNode[]>(kChunk));
      (*this)[static_cast<uint32_t>(FSize++)] = node;
    }

  private:
    std::vector<std::unique_ptr<TNode[]>> FChunks;
    size_t FSize = 0;
  };
  uint32_t push(TNode node, int64_t number, const std::string& name);
  TNTFSVolumeItem* make(uint32_t n) const;
  // Makes the nodes that keep items, and every folder above them, into the tree now.
  void makePinned();

  TNTFSVolume* FVolume = nullptr;
  TNodes FNodes;
  std::string FNames;
  // Items kept as they are (Item) and the root, by node.
  std::unordered_map<uint32_t, TNTFSVolumeItem*> FItems;
  std::unordered_map<uint32_t, TDoubtPeers> FPeers;
  // Nodes added in ascending record number (the walk's own) are found by a binary search; the others by this.
  uint32_t FOrderedEnd = 0;
  std::unordered_multimap<int64_t, uint32_t> FOther;
  // While building: each node's parent, and the nodes in the order they were hung.
  std::vector<uint32_t> FParent, FLinked;
  // After: each node's children, FChildren[FChildStart[n], FChildStart[n + 1]).
  std::vector<uint32_t> FChildStart, FChildren;
  // Folders made when the scan ended (the folders above kept items, and the root where it is one of them): their
  // children are made then.
  std::vector<bool> FPinned;
  bool FFinished = false;
};
