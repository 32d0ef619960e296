/*
 * Reads HFS+ B-tree files: the tree header from the fork, nodes by number through the volume's
 * file reader, and each node's records split by SplitHFSNodeRecords into key and data spans that
 * bounds-checked readers use. findLeafRecord moves from the current node through index child
 * pointers or forward links and asks a comparator at each record. A visited set, the tree's node
 * count and a hop cap stop loops. The free functions are also used by the analyser, which splits
 * recovered leaf nodes without a tree.
 */
#include "fs/hfs/hfsbtree.h"

#include <cstring>

#include "core/byteorder.h"
#include "core/utils.h"
#include "fs/hfs/hfsvolume.h"
#include "storage/disks.h"

using enum TLogLevel;

namespace {
// A search that has passed this many nodes is caught in a loop.
constexpr uint32_t kMaxSearchNodes = 100;

int32_t Sign(int64_t v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }
}  // namespace

// p points at the header record that follows the node descriptor; every multi-byte field is
// big-endian.
THFSBTreeHeader ParseHFSBTreeHeader(const uint8_t* p) {
  THFSBTreeHeader h;
  h.treeDepth = BE16(p + 0);
  h.rootNode = BE32(p + 2);
  h.leafRecords = BE32(p + 6);
  h.firstLeafNode = BE32(p + 10);
  h.lastLeafNode = BE32(p + 14);
  h.nodeSize = BE16(p + 18);
  h.maxKeyLength = BE16(p + 20);
  h.totalNodes = BE32(p + 22);
  h.freeNodes = BE32(p + 26);
  h.reserved1 = BE16(p + 30);
  h.clumpSize = BE32(p + 32);
  h.btreeType = p[36];
  h.keyCompareType = p[37];
  h.attributes = BE32(p + 38);
  std::memcpy(h.reserved3, p + 42, sizeof(h.reserved3));
  return h;
}

bool SplitHFSNodeRecords(const uint8_t* node, uint32_t nodeSize, uint32_t numRecords, uint32_t fixedKeyLength,
                         std::vector<TKeyedRecord>& records) {
  // Zero records is a valid, empty result.
  if (numRecords == 0) return true;
  // The offset table grows from the node end; records lie between the descriptor and the table.
  if (nodeSize < kHFSNodeDescriptorSize || (nodeSize - kHFSNodeDescriptorSize) / 2 < numRecords) return false;
  // limit is where the offset table starts. Example: a 4096-byte node with 3 records gives 4090.
  const uint32_t limit = nodeSize - 2 * numRecords;
  for (uint32_t i = 0; i < numRecords; ++i) {
    // Entry i is read from the node end backward: record 0 at nodeSize-2.
    const uint32_t p = BE16(node + nodeSize - 2 - 2 * i);
    if (p < kHFSNodeDescriptorSize || p >= limit) return false;
    uint32_t end = limit;
    const int64_t nextPos = static_cast<int64_t>(nodeSize) - 4 - 2 * static_cast<int64_t>(i);
    // The entry after the last record's lies at limit-2, so every record may take its end from the
    // next entry. Example: 4096 bytes, 3 records: record 2 reads byte 4088. An entry that is not
    // past p or runs beyond limit leaves the end at limit.
    if (nextPos >= static_cast<int64_t>(limit) - 2) {
      const uint32_t next = BE16(node + nextPos);
      if (next > p && next <= limit) end = next;
    }
    if (p + 2 > end) return false;
    // Index nodes without variable keys use the tree's fixed key length; otherwise a 2-byte length
    // starts the record.
    const uint32_t keyLength = fixedKeyLength ? fixedKeyLength : BE16(node + p);
    const uint32_t key = p + 2;
    if (key + keyLength > end) return false;
    // Data begins on an even offset: a 5-byte key puts data at p+2+6.
    const uint32_t data = key + keyLength + (keyLength & 1);
    if (data > end) return false;
    records.push_back({i, keyLength, p, key, data, end});
  }
  return true;
}

bool validHFSNodeSize(uint32_t n) {
  switch (n) {
    case 512: case 1024: case 2048: case 4096: case 8192: case 16384: case 32768: return true;
    default: return false;
  }
}

// The string is a 2-byte count followed by UTF-16BE units. The bytes are clipped to maxBytes-2, so
// a count of 10 with maxBytes 12 reads 10 bytes.
void HFSUniStrToStr(std::string& text, const uint8_t* name, int64_t maxBytes) {
  text.clear();
  if (!name || maxBytes < 2) return;
  const uint16_t count = BE16(name);
  const int64_t bytes = std::min<int64_t>(maxBytes - 2, 2 * static_cast<int64_t>(count));
  text = UTF16ToStr(name + 2, count, static_cast<int32_t>(bytes), true);
}

// ---------------------------------------------------------------------------------------------------
// THFSBTree

THFSBTree::THFSBTree(THFSForkData* forkData, int64_t fileID, const std::string& name)
    : TBaseObject("THFSBTree"), FTreeFork(forkData), FTreeFileID(fileID), FTreeName(name) {
  // A header left zero has nodeSize 0, which read() refuses, so no node of such a tree can be
  // read.
  uint8_t raw[kHFSBTreeHeaderSize] = {};
  int64_t volumeOffset = 0, length = 0;
  THFSVolume* volume = forkData ? forkData->FForkVolume : nullptr;
  // The header record lies kHFSNodeDescriptorSize bytes into the fork. getVolumeOfs maps that to a
  // volume offset and the contiguous length there.
  if (!volume || !forkData->getVolumeOfs(kHFSNodeDescriptorSize, volumeOffset, length)) {
    Log(DEBUG, "Create forkData.getVolumeOfs failed");
  } else if (length < static_cast<int64_t>(kHFSBTreeHeaderSize)) {
    Log(DEBUG, "Create parameter mismatch");
  } else if (!volume->read(volumeOffset, kHFSBTreeHeaderSize, raw)) {
    std::memset(raw, 0, sizeof(raw));
  }
  FHeader = ParseHFSBTreeHeader(raw);
  LogFmt(DEBUG, "%s: rootNode=%d, nodeSize=%d, maxKeyLength=%d, totalNodes=%d, attributes=$%x", FTreeName,
         FHeader.rootNode, FHeader.nodeSize, FHeader.maxKeyLength, FHeader.totalNodes, FHeader.attributes);
}

// ---------------------------------------------------------------------------------------------------
// Comparators

void TExtentsFileComparator::setSearchKey(int64_t fileID, uint32_t forkType, int64_t startBlock) {
  FSearchFileID = fileID;
  FSearchForkType = forkType;
  FSearchStartBlock = startBlock;
}

int32_t TExtentsFileComparator::compare(const THFSBTreeNode& node, const TKeyedRecord& record) {
  const THFSExtentKey k = node.extentKey(record);
  LogFmt(DEBUG, "*compare* search fileID/forkType/startBlock: %d/%d/%d  --> %d/%d/%d\n", FSearchFileID,
         FSearchForkType, FSearchStartBlock, k.fileID, k.forkType, k.startBlock);
  // Differences are taken in 64 bits, so 32-bit ids never wrap. A positive sign means the search
  // key sorts after the record.
  if (int32_t s = Sign(FSearchFileID - static_cast<int64_t>(k.fileID))) return s;
  if (int32_t s = Sign(static_cast<int64_t>(FSearchForkType) - static_cast<int64_t>(k.forkType))) return s;
  return Sign(FSearchStartBlock - static_cast<int64_t>(k.startBlock));
}

void TExtentsFileComparator::dump() {
  LogFmt(DEBUG, "search key fileID=%d, forkType=%d, startBlock=%d", FSearchFileID, FSearchForkType,
         FSearchStartBlock);
}

int32_t TCatalogFileComparator::compare(const THFSBTreeNode& node, const TKeyedRecord& record) {
  const int64_t parentID = node.keyU32(record, 0);
  const std::string name = node.catalogName(record);
  LogFmt(DEBUG, "compare key parentID=%d, key nodeName=%s", parentID, name);
  if (int32_t s = Sign(FSearchParentID - parentID)) return s;
  // An empty search name matches any record with the parent id.
  if (FSearchNodeName.empty()) return 0;
  Log(DEBUG, "comparing name too");
  const int c = FSearchNodeName.compare(name);
  // Names are compared as converted strings, byte by byte.
  return c == 0 ? 0 : (c > 0 ? 1 : -1);
}

void TCatalogFileComparator::dump() {
  LogFmt(DEBUG, "search key parentID=%d, nodeName=%s", FSearchParentID, FSearchNodeName);
}

// ---------------------------------------------------------------------------------------------------
// THFSBTreeNode

THFSBTreeNode::THFSBTreeNode(THFSBTree* tree, uint32_t nodeNo) : TBaseObject("THFSBTreeNode"), FTree(tree) {
  FNodeRecords.reserve(16);
  // The node is read, then a fresh walk starts with this node marked visited.
  read(nodeNo);
  beginWalk();
}

uint32_t THFSBTreeNode::keyU32(const TKeyedRecord& r, uint32_t offset) const {
  // A field that would pass the key or data span reads as 0, which callers cannot tell from a
  // stored 0.
  if (offset + 4 > r.FKeyLength) return 0;
  return BE32(FNodeBuffer.data() + r.FKey + offset);
}

uint32_t THFSBTreeNode::keyU8(const TKeyedRecord& r, uint32_t offset) const {
  if (offset + 1 > r.FKeyLength) return 0;
  return FNodeBuffer[r.FKey + offset];
}

uint32_t THFSBTreeNode::dataU32(const TKeyedRecord& r, uint32_t offset) const {
  if (offset + 4 > r.dataLength()) return 0;
  return BE32(FNodeBuffer.data() + r.FData + offset);
}

uint16_t THFSBTreeNode::dataU16(const TKeyedRecord& r, uint32_t offset) const {
  if (offset + 2 > r.dataLength()) return 0;
  return BE16(FNodeBuffer.data() + r.FData + offset);
}

THFSExtentKey THFSBTreeNode::extentKey(const TKeyedRecord& r) const {
  // Extent keys hold forkType at byte 0, fileID at 2 and startBlock at 6.
  return {keyU8(r, 0), keyU32(r, 2), keyU32(r, 6)};
}

std::string THFSBTreeNode::catalogName(const TKeyedRecord& r) const {
  std::string name;
  // Catalog keys hold the parent id in their first 4 bytes and the name after it.
  if (r.FKeyLength > 4) HFSUniStrToStr(name, FNodeBuffer.data() + r.FKey + 4, r.FKeyLength - 4);
  return name;
}

bool THFSBTreeNode::read(uint32_t nodeNo) {
  FNodeRecords.clear();
  FHaveDescriptor = false;
  FNodeNo = nodeNo;
  const uint32_t nodeSize = FTree ? FTree->FHeader.nodeSize : 0;
  if (!validHFSNodeSize(nodeSize)) {
    LogFmt(DEBUG, "read error: invalid nodeSize (%d)!", nodeSize);
    return false;
  }
  // The buffer is reused when the size is unchanged.
  if (FNodeBuffer.size() != nodeSize) FNodeBuffer.assign(nodeSize, 0);
  THFSVolume* volume = FTree->FTreeFork->FForkVolume;
  // The counter is snapshotted so blocks filled during this one read can be told apart.
  const uint64_t filledBefore = ReadBlocksFilled;
  if (!volume || !volume->readFileAt(FTree->FTreeFileID, 0, FNodeBuffer.data(), FTree->getNodeOffset(nodeNo), nodeSize,
                                     FTree->FTreeFork.get())) {
    // FReadFailed is never cleared by a later good read.
    FReadFailed = true;
    return false;
  }
  if (ReadBlocksFilled != filledBefore) {
    // Zeros in place of unreadable blocks are no node: its records are missing.
    LogFmt(ERROR, "node %d of %s holds unreadable blocks", nodeNo, FTree->FTreeName);
    FReadFailed = true;
    return false;
  }
  const uint8_t* p = FNodeBuffer.data();
  // Descriptor layout: forward link, backward link, kind, height and record count.
  FDescriptor.fLink = BE32(p);
  FDescriptor.bLink = BE32(p + 4);
  FDescriptor.kind = static_cast<int8_t>(p[8]);
  FDescriptor.height = p[9];
  FDescriptor.numRecords = BE16(p + 10);
  FHaveDescriptor = true;
  getRecords();
  return true;
}

void THFSBTreeNode::getRecords() {
  FNodeRecords.clear();
  if (!FHaveDescriptor) {
    Log(DEBUG, "getRecords error: descriptor is NULL");
    return;
  }
  const int8_t kind = FDescriptor.kind;
  // Header and map nodes carry no keyed records.
  if (kind == kHFSHeaderNode || kind == kHFSMapNode) return;
  if (kind != kHFSLeafNode && kind != kHFSIndexNode) {
    LogFmt(DEBUG, "getRecords warning: unknown kind of node (%d)", kind);
    return;
  }
  // Index keys have the fixed maxKeyLength unless the tree's attributes set kHFSVariableIndexKeys.
  const bool fixedKeys = kind == kHFSIndexNode && (FTree->FHeader.attributes & kHFSVariableIndexKeys) == 0;
  const uint32_t fixedKeyLength = fixedKeys ? FTree->FHeader.maxKeyLength : 0;
  // Records split before a bad one stay in FNodeRecords and remain usable.
  if (!SplitHFSNodeRecords(FNodeBuffer.data(), nodeSize(), FDescriptor.numRecords, fixedKeyLength, FNodeRecords))
    LogFmt(DEBUG, "*** ERROR: invalid node data (node %d, %d of %d records usable)", FNodeNo, recordCount(),
           FDescriptor.numRecords);
}

void THFSBTreeNode::beginWalk() {
  FVisited.clear();
  FVisited.insert(FNodeNo);
}

bool THFSBTreeNode::enterNode(uint32_t next) {
  if (FVisited.count(next)) {
    LogFmt(DEBUG, "findLeafRecord - node %d was visited before in this walk", next);
    return false;
  }
  // A walk can never visit more nodes than the tree holds, counted as at least 1.
  const uint32_t totalNodes = FTree ? std::max<uint32_t>(FTree->FHeader.totalNodes, 1) : 1;
  if (FVisited.size() >= totalNodes) {
    LogFmt(DEBUG, "findLeafRecord - walk passed the tree's %d nodes", totalNodes);
    return false;
  }
  // The node is marked visited before it is read, so a node that fails to read still counts.
  FVisited.insert(next);
  return read(next);
}

bool THFSBTreeNode::findLeafRecord(TKeyedRecordComparator& comparator, int32_t& record) {
  if (!FHaveDescriptor) {
    Log(DEBUG, "findLeafRecord error: descriptor is NULL");
    return false;
  }
  // record works as a cursor: -1 starts at the first record, and a previous hit resumes after it,
  // so repeated calls step through equal keys.
  uint32_t first = record >= 0 ? static_cast<uint32_t>(record) + 1 : 0;
  comparator.dump();
  uint32_t nodeCounter = 0;
  for (;;) {
    const int8_t kind = FDescriptor.kind;
    if (kind != kHFSLeafNode && kind != kHFSIndexNode && kind != kHFSHeaderNode) {
      Log(DEBUG, "findLeafRecord - error: not in an index or leaf node!");
      return false;
    }
    const bool leaf = kind == kHFSLeafNode;
    uint32_t next = 0;
    int32_t lastPassed = -1;
    int32_t c = 0;
    bool compared = false;
    for (uint32_t i = first; i < recordCount(); ++i) {
      const TKeyedRecord& r = FNodeRecords[i];
      c = comparator.compare(*this, r);
      compared = true;
      // The search key lies beyond this record; in an index node its child becomes the candidate
      // to descend into.
      if (c > 0) {
        if (!leaf) next = dataU32(r, 0);
        lastPassed = static_cast<int32_t>(i);
        continue;
      }
      if (c == 0) {
        if (leaf) {
          record = static_cast<int32_t>(i);
          LogFmt(DEBUG, "findLeafRecord - !!!rec found at node!!!! %d, rec=%d", FNodeNo, i);
          return true;
        }
        // An equal index key is descended into only when no earlier record was passed.
        if (next == 0) next = dataU32(r, 0);
      }
      break;
    }
    // With no child chosen, the forward link is followed when nothing was compared or the last
    // comparison was not below, because matches may continue in the next sibling.
    if (next == 0 && (!compared || c >= 0) && FDescriptor.fLink != 0) next = FDescriptor.fLink;
    if (next == 0) {
      // FReturnHighest accepts the last record in this node that sorted below the search key.
      if (comparator.FReturnHighest && lastPassed >= 0) {
        record = lastPassed;
        Log(DEBUG, "findLeafRecord - we return highest leaf node found");
        return true;
      }
      Log(DEBUG, "findLeafRecord - no further node");
      return false;
    }
    // At most kMaxSearchNodes hops, besides the visited check.
    if (++nodeCounter > kMaxSearchNodes) {
      Log(WARNING, "findLeafRecord - max. nodeCounter reached");
      return false;
    }
    LogFmt(DEBUG, "findLeafRecord - going to node %d", next);
    if (!enterNode(next)) return false;
    first = 0;
    // Each new node is searched from its start, and record no longer points into the old node.
    record = -1;
    if (recordCount() == 0) {
      Log(DEBUG, "findLeafRecord - no more records!");
      return false;
    }
  }
}
