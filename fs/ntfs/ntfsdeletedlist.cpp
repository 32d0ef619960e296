/*
 * Records what the deleted-file scan finds as compact nodes, and turns them into volume items only
 * when a folder is listed. addRoot, addItem and addStandIn append nodes: push stores each name in
 * one shared string and indexes the node by record number. While building, link hangs nodes under
 * folders. finish, called once after all adds and links, turns the parent links into per-folder
 * child slices and builds the folders that hold kept items. After that, listInto and countChildren
 * read those slices, and make rebuilds an item from its node each time it is listed.
 */
#include "fs/ntfs/ntfsdeletedlist.h"

#include <algorithm>
#include <utility>

#include "fs/ntfs/ntfsvolume.h"

TNTFSDeletedList::~TNTFSDeletedList() {
  // Kept items the tree never took (a scan that ended before its end) go with the list; the root is the scan's.
  for (auto& [n, item] : FItems)
    if (FNodes[n].Kind == TKind::Item) delete item;
}

uint32_t TNTFSDeletedList::push(TNode node, int64_t number, const std::string& name) {
  const auto n = static_cast<uint32_t>(FNodes.size());
  node.NameOfs = static_cast<uint32_t>(FNames.size());
  // Names longer than 65535 bytes are cut to fit NameLen.
  node.NameLen = static_cast<uint16_t>(std::min<size_t>(name.size(), UINT16_MAX));
  FNames.append(name, 0, node.NameLen);
  // A node joins the binary-searched prefix only while every earlier node is in it and its number
  // is strictly above the last one. For example, numbers 5, 9, 9 put the second 9 in FOther, and
  // every later node goes there too, since the prefix must run unbroken from node 0.
  const bool ascending = FOther.empty() && (FOrderedEnd == 0 || number > this->number(FOrderedEnd - 1));
  FNodes.push_back(node);
  if (ascending)
    FOrderedEnd = n + 1;
  else
    FOther.emplace(number, n);
  FParent.push_back(kNone);
  return n;
}

uint32_t TNTFSDeletedList::addRoot(TNTFSVolumeItem* root) {
  TNode node;
  node.Kind = TKind::Root;
  node.Sum.MFTNo = root->getID();
  node.Status = root->status();
  const uint32_t n = push(node, node.Sum.MFTNo, root->getName());
  FItems[n] = root;
  return n;
}

uint32_t TNTFSDeletedList::addItem(TNTFSVolumeItem* item) {
  TNode node;
  node.Status = item->status();
  node.Why = item->doubtReason();
  // An item with a summary is reduced to its node and its peers and freed here; the returned node
  // is all that remains of it.
  if (const TNTFSVolumeItem::TSummary* sum = item->summary()) {
    node.Sum = *sum;
    const uint32_t n = push(node, sum->MFTNo, item->getName());
    if (const TDoubtPeers* peers = item->doubtPeers()) FPeers[n] = *peers;
    delete item;
    return n;
  }
  // Without a summary the item itself is kept. Its name stays on the item, so the node stores an
  // empty one and name() reads it through keptItem.
  node.Kind = TKind::Item;
  node.Sum.MFTNo = item->getID();
  node.Sum.ParentMFTNo = item->getParentID();
  const uint32_t n = push(node, node.Sum.MFTNo, std::string());
  FItems[n] = item;
  return n;
}

uint32_t TNTFSDeletedList::addStandIn(int64_t mftNo, int64_t parentMftNo, uint64_t status, const std::string& name) {
  TNode node;
  node.Kind = TKind::StandIn;
  node.Sum.MFTNo = mftNo;
  node.Sum.ParentMFTNo = parentMftNo;
  node.Status = status | TVolumeItemFlag::CONTAINER;
  return push(node, mftNo, name);
}

TNTFSVolumeItem* TNTFSDeletedList::keptItem(uint32_t n) const {
  const auto it = FItems.find(n);
  return it == FItems.end() ? nullptr : it->second;
}

int64_t TNTFSDeletedList::number(uint32_t n) const { return FNodes[n].Sum.MFTNo; }

int64_t TNTFSDeletedList::parentNumber(uint32_t n) const {
  // Only Item nodes read the parent from the kept item; every other node answers from its stored
  // summary.
  if (TNTFSVolumeItem* item = FNodes[n].Kind == TKind::Item ? keptItem(n) : nullptr) return item->getParentID();
  return FNodes[n].Sum.ParentMFTNo;
}

uint64_t TNTFSDeletedList::status(uint32_t n) const {
  if (const TNTFSVolumeItem* item = keptItem(n)) return item->status();
  return FNodes[n].Status;
}

void TNTFSDeletedList::setFlags(uint32_t n, uint64_t flags) {
  if (TNTFSVolumeItem* item = keptItem(n))
    item->setFlag(flags, true);
  else
    FNodes[n].Status |= flags;
}

std::string TNTFSDeletedList::name(uint32_t n) const {
  if (const TNTFSVolumeItem* item = keptItem(n)) return item->getName();
  return FNames.substr(FNodes[n].NameOfs, FNodes[n].NameLen);
}

std::vector<uint32_t> TNTFSDeletedList::nodesOf(int64_t number) const {
  std::vector<uint32_t> out;
  uint32_t lo = 0, hi = FOrderedEnd;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (FNodes[mid].Sum.MFTNo < number)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The prefix is strictly ascending, so at most one node matches here. FOther's matches all lie
  // past FOrderedEnd, so sorting them by node index keeps the whole result in add order.
  for (uint32_t n = lo; n < FOrderedEnd && FNodes[n].Sum.MFTNo == number; ++n) out.push_back(n);
  const auto [from, to] = FOther.equal_range(number);
  const size_t ordered = out.size();
  for (auto it = from; it != to; ++it) out.push_back(it->second);
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(ordered), out.end());
  return out;
}

TNTFSVolumeItem* TNTFSDeletedList::make(uint32_t n) const {
  const TNode& node = FNodes[n];
  TNTFSVolumeItem* item = nullptr;
  // Item and Root nodes are never rebuilt: their items already exist, or were handed to the tree
  // by makePinned, so callers get null.
  switch (node.Kind) {
    case TKind::Summary:
      item = TNTFSVolumeItem::CreateFromSummary(name(n), (node.Status & TVolumeItemFlag::CONTAINER) != 0, node.Sum, FVolume);
      break;
    case TKind::StandIn:
      item = TNTFSVolumeItem::CreateVirtual(node.Sum.MFTNo, node.Sum.ParentMFTNo, FVolume, true, 0, name(n));
      break;
    case TKind::Item:
    case TKind::Root:
      return nullptr;
  }
  const auto peers = FPeers.find(n);
  item->takeMarks(node.Status, node.Why, peers == FPeers.end() ? nullptr : &peers->second);
  return item;
}

TNTFSVolumeItem* TNTFSDeletedList::itemFor(uint32_t n, bool& owned) const {
  owned = false;
  // A Root gives null rather than its kept item. A kept item (owned false) stays the list's, while
  // a made one is the caller's, to pass to absorb before it goes.
  if (TNTFSVolumeItem* item = keptItem(n)) return FNodes[n].Kind == TKind::Root ? nullptr : item;
  owned = true;
  return make(n);
}

void TNTFSDeletedList::absorb(uint32_t n, TVolumeItem* item) {
  // Kept items carry their own marks, so only made nodes take marks back. Peers are erased when
  // the item has none, so earlier ones do not linger.
  if (!item || keptItem(n)) return;
  TNode& node = FNodes[n];
  node.Status = item->status();
  node.Why = item->doubtReason();
  if (const TDoubtPeers* peers = item->doubtPeers())
    FPeers[n] = *peers;
  else
    FPeers.erase(n);
}

bool TNTFSDeletedList::link(uint32_t parent, uint32_t child) {
  // A child that is already linked is refused, so each node has at most one parent and a link,
  // once made, stays.
  if (FFinished || parent >= FNodes.size() || child >= FNodes.size() || FParent[child] != kNone) return false;
  // Never below itself: a folder is not hung under a folder it holds (the walk up is bounded by the nodes).
  size_t steps = 0;
  for (uint32_t at = parent; at != kNone && steps <= FNodes.size(); at = FParent[at], ++steps)
    if (at == child) return false;
  FParent[child] = parent;
  FLinked.push_back(child);
  return true;
}

void TNTFSDeletedList::finish() {
  if (FFinished) return;
  FFinished = true;
  const size_t count = FNodes.size();
  // Children in the order they were hung, as the tree took them one by one: each folder's slice filled from
  // its end, the last hung first.
  FChildStart.assign(count + 1, 0);
  // This is a counting sort: each linked child adds one at its parent's index + 1, and the running
  // sum below turns that into each parent's end. For example, a and b under 0 and c under 1, with
  // three nodes, give [0,2,1,0], then [0,2,3,3]. Filling backwards yields FChildren a, b, c and
  // [0,0,2,3].
  for (const uint32_t n : FLinked) ++FChildStart[FParent[n] + 1];
  for (size_t n = 0; n < count; ++n) FChildStart[n + 1] += FChildStart[n];
  FChildren.assign(FLinked.size(), kNone);
  // FChildStart[p + 1] is p's end; counted down to p's start as its slice fills, then moved to FChildStart[p].
  for (size_t i = FLinked.size(); i-- > 0;) FChildren[--FChildStart[FParent[FLinked[i]] + 1]] = FLinked[i];
  // Dropping the leading entry moves each start to FChildStart[n], and the pushed total closes the
  // last slice. [0,0,2,3] becomes [0,2,3,3], so node 0 holds [0,2), node 1 holds [2,3) and node 2
  // holds none.
  FChildStart.erase(FChildStart.begin());
  FChildStart.push_back(static_cast<uint32_t>(FChildren.size()));
  std::vector<uint32_t>().swap(FLinked);
  // makePinned walks FParent, so it must run before FParent is freed. It also reads childrenOf,
  // which answers only once FFinished is set.
  makePinned();
  std::vector<uint32_t>().swap(FParent);
  FNames.shrink_to_fit();
}

std::span<const uint32_t> TNTFSDeletedList::childrenOf(uint32_t n) const {
  if (!FFinished || n + 1 >= FChildStart.size()) return {};
  return {FChildren.data() + FChildStart[n], FChildren.data() + FChildStart[n + 1]};
}

void TNTFSDeletedList::makePinned() {
  const size_t count = FNodes.size();
  FPinned.assign(count, false);
  // The folders above each kept item.
  for (uint32_t n = 0; n < count; ++n) {
    if (FNodes[n].Kind != TKind::Item) continue;
    size_t steps = 0;
    // Climbing stops at a folder that is already pinned, since an earlier item pinned everything
    // above it; the item's own node is not pinned.
    for (uint32_t at = FParent[n]; at != kNone && !FPinned[at] && steps <= count; at = FParent[at], ++steps)
      FPinned[at] = true;
  }
  // Made from the root down: a pinned folder's children made now, each pinned one among them in turn. A root
  // above no kept item lists its own children from here too.
  std::vector<std::pair<uint32_t, TNTFSVolumeItem*>> work;
  for (uint32_t n = 0; n < count; ++n) {
    if (FNodes[n].Kind != TKind::Root) continue;
    TNTFSVolumeItem* root = FItems[n];
    // A root that already has children, or has a kept item below it, is filled now. Any other root
    // lists its nodes later through listFrom, like an unpinned folder.
    if (FPinned[n] || root->hasChildren())
      work.emplace_back(n, root);
    else
      root->listFrom(shared_from_this(), n);
  }
  while (!work.empty()) {
    auto [n, folder] = work.back();
    work.pop_back();
    for (const uint32_t c : childrenOf(n)) {
      TNTFSVolumeItem* item = nullptr;
      if (FNodes[c].Kind == TKind::Item) {
        item = FItems[c];
        // Once out of FItems, the destructor no longer frees it and keptItem no longer finds it.
        FItems.erase(c);
        // Handed to the tree: no longer this list's, and never made again (its folder is made once).
        FNodes[c].Status = item->status();
      } else if (FNodes[c].Kind == TKind::Root) {
        continue;
      } else {
        item = make(c);
      }
      // A rejected child is freed here, including a kept item just taken from FItems.
      if (!folder->addChild(item)) {
        delete item;
        continue;
      }
      if (!item->isContainer()) continue;
      // A pinned folder's slice holds a kept item that listing cannot rebuild, so its children are
      // made here and NOADDCHILDREN is set on it. Other folders wait for listFrom.
      if (FPinned[c]) {
        item->setFlag(TVolumeItemFlag::NOADDCHILDREN, true);
        work.emplace_back(c, item);
      } else {
        item->listFrom(shared_from_this(), c);
      }
    }
  }
}

void TNTFSDeletedList::countChildren(uint32_t n, uint32_t& all, uint32_t& folders) const {
  all = folders = 0;
  for (const uint32_t c : childrenOf(n)) {
    // What listInto makes: a kept item was handed to a folder made when the scan ended, never listed here.
    if (FNodes[c].Kind != TKind::Summary && FNodes[c].Kind != TKind::StandIn) continue;
    ++all;
    if (FNodes[c].Status & TVolumeItemFlag::CONTAINER) ++folders;
  }
}

void TNTFSDeletedList::listInto(TNTFSVolumeItem* folder, uint32_t n, int32_t level, int32_t maxLevel) const {
  for (const uint32_t c : childrenOf(n)) {
    TNTFSVolumeItem* item = make(c);
    if (!item) continue;
    if (!folder->addChild(item)) {
      delete item;
      continue;
    }
    if (!item->isContainer()) continue;
    // Each folder lists its own children through listFrom, and is filled now only while level is
    // below maxLevel, one level deeper per call.
    item->listFrom(shared_from_this(), c);
    if (level < maxLevel) item->addChildren(level + 1, maxLevel);
  }
}
