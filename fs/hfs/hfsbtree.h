#pragma once
// HFS+ B-tree files (catalog and extents overflow): the header record, one node with its keyed
// records, and the search keys of the two trees.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common.h"
#include "fs/hfs/hfsforkdata.h"

class THFSVolume;

constexpr int8_t kHFSLeafNode = -1;
constexpr int8_t kHFSIndexNode = 0;
constexpr int8_t kHFSHeaderNode = 1;
constexpr int8_t kHFSMapNode = 2;
constexpr uint32_t kHFSNodeDescriptorSize = 14;
constexpr uint32_t kHFSBTreeHeaderSize = 106;
// Header attribute: index-node keys carry their own length.
constexpr uint32_t kHFSVariableIndexKeys = 0x4;

// Catalog node ids of the special files and folders.
constexpr int64_t kHFSRootParentID = 1;
constexpr int64_t kHFSRootFolderID = 2;
constexpr int64_t kHFSExtentsFileID = 3;
constexpr int64_t kHFSCatalogFileID = 4;
constexpr int64_t kHFSAllocationFileID = 6;

// Catalog record types and the record sizes that must be present before their fields are read.
constexpr uint16_t kHFSFolderRecord = 1;
constexpr uint16_t kHFSFileRecord = 2;
constexpr uint16_t kHFSFolderThreadRecord = 3;
constexpr uint16_t kHFSFileThreadRecord = 4;
constexpr uint32_t kHFSFolderRecordSize = 88;
constexpr uint32_t kHFSFileRecordSize = 248;
constexpr uint32_t kHFSDataForkOffset = 88;
constexpr uint32_t kHFSResourceForkOffset = 168;

struct THFSBTreeHeader {
  uint16_t treeDepth = 0;
  uint32_t rootNode = 0;
  uint32_t leafRecords = 0;
  uint32_t firstLeafNode = 0;
  uint32_t lastLeafNode = 0;
  uint16_t nodeSize = 0;
  uint16_t maxKeyLength = 0;
  uint32_t totalNodes = 0;
  uint32_t freeNodes = 0;
  uint16_t reserved1 = 0;
  uint32_t clumpSize = 0;
  uint8_t btreeType = 0;
  uint8_t keyCompareType = 0;
  uint32_t attributes = 0;
  uint8_t reserved3[64] = {};
};

// Converts the 106 bytes of a header record.
THFSBTreeHeader ParseHFSBTreeHeader(const uint8_t* p);

// One record of a node, as byte offsets into the node buffer (never pointers: the buffer is re-used).
struct TKeyedRecord {
  uint32_t FRecNo = 0;
  uint32_t FKeyLength = 0;
  uint32_t FRecordStart = 0;
  uint32_t FKey = 0;
  uint32_t FData = 0;
  // First byte after the record: the next record's start, or the start of the offset table.
  uint32_t FRecordEnd = 0;
  uint32_t dataLength() const { return FRecordEnd - FData; }
};

// Splits the records of a node of nodeSize bytes. fixedKeyLength 0: each key carries its length;
// otherwise every key is that long. Stops at the first record that does not fit its bounds and answers
// false then (the records before it stay).
bool SplitHFSNodeRecords(const uint8_t* node, uint32_t nodeSize, uint32_t numRecords, uint32_t fixedKeyLength,
                         std::vector<TKeyedRecord>& records);

bool validHFSNodeSize(uint32_t n);
// An HFS+ name (2-byte count, big-endian UTF-16) within maxBytes bytes, as UTF-8.
void HFSUniStrToStr(std::string& text, const uint8_t* name, int64_t maxBytes);

class THFSBTree : public TBaseObject {
public:
  // Takes the fork and reads the header record through the fork's own extents.
  THFSBTree(THFSForkData* forkData, int64_t fileID, const std::string& name);

  int64_t getNodeOffset(uint32_t n) const { return static_cast<int64_t>(n) * FHeader.nodeSize; }

  std::unique_ptr<THFSForkData> FTreeFork;
  int64_t FTreeFileID;
  std::string FTreeName;
  THFSBTreeHeader FHeader;
};

class THFSBTreeNode;

class TKeyedRecordComparator : public TBaseObject {
public:
  explicit TKeyedRecordComparator(const char* className) : TBaseObject(className) {}
  // Positive when the search key is greater than the record's key, 0 when equal, negative when smaller.
  virtual int32_t compare(const THFSBTreeNode& node, const TKeyedRecord& record) = 0;
  virtual void dump() = 0;

  bool FReturnHighest = false;
};

class TExtentsFileComparator : public TKeyedRecordComparator {
public:
  TExtentsFileComparator() : TKeyedRecordComparator("TExtentsFileComparator") {}
  virtual void setSearchKey(int64_t fileID, uint32_t forkType, int64_t startBlock);
  int32_t compare(const THFSBTreeNode& node, const TKeyedRecord& record) override;
  void dump() override;

  int64_t FSearchFileID = 0;
  uint32_t FSearchForkType = 0;
  int64_t FSearchStartBlock = 0;
};

class TCatalogFileComparator : public TKeyedRecordComparator {
public:
  TCatalogFileComparator() : TKeyedRecordComparator("TCatalogFileComparator") {}
  virtual void setParentID(int64_t id) { FSearchParentID = id; }
  virtual void setNodeName(const std::string& name) { FSearchNodeName = name; }
  int32_t compare(const THFSBTreeNode& node, const TKeyedRecord& record) override;
  void dump() override;

  int64_t FSearchParentID = 0;
  std::string FSearchNodeName;
};

// The fields of an extents-overflow key.
struct THFSExtentKey {
  uint32_t forkType = 0;
  uint32_t fileID = 0;
  uint32_t startBlock = 0;
};

class THFSBTreeNode : public TBaseObject {
public:
  struct TDescriptor {
    uint32_t fLink = 0;
    uint32_t bLink = 0;
    int8_t kind = 0;
    uint8_t height = 0;
    uint16_t numRecords = 0;
  };

  THFSBTreeNode(THFSBTree* tree, uint32_t nodeNo);

  bool read(uint32_t nodeNo);
  void getRecords();
  // record: -1 on entry starts at the node's first record, else continues after that record.
  bool findLeafRecord(TKeyedRecordComparator& comparator, int32_t& record);
  // Starts a walk over the tree: until the next call, each node is entered at most once and no more
  // nodes than the header counts.
  void beginWalk();

  uint32_t recordCount() const { return static_cast<uint32_t>(FNodeRecords.size()); }
  const TKeyedRecord& getRecord(uint32_t i) const { return FNodeRecords.at(i); }
  const uint8_t* buffer() const { return FNodeBuffer.data(); }
  uint32_t nodeSize() const { return static_cast<uint32_t>(FNodeBuffer.size()); }
  bool hasDescriptor() const { return FHaveDescriptor; }
  // Reads a big-endian field of a record's key or data; 0 when it does not lie within the bounds.
  uint32_t keyU32(const TKeyedRecord& r, uint32_t offset) const;
  uint32_t keyU8(const TKeyedRecord& r, uint32_t offset) const;
  uint32_t dataU32(const TKeyedRecord& r, uint32_t offset) const;
  uint16_t dataU16(const TKeyedRecord& r, uint32_t offset) const;
  THFSExtentKey extentKey(const TKeyedRecord& r) const;
  std::string catalogName(const TKeyedRecord& r) const;

  std::vector<uint8_t> FNodeBuffer;
  TDescriptor FDescriptor;
  bool FHaveDescriptor = false;
  uint32_t FNodeNo = 0;
  THFSBTree* FTree;
  std::vector<TKeyedRecord> FNodeRecords;
  // A node this object was asked for could not be read (a failing read, unreadable blocks given as
  // zeros, or a node outside its file's extents): what a walk would have found there is missing.
  bool FReadFailed = false;

private:
  // Reads node next of a walk; false when the walk met it already or ran out of nodes.
  bool enterNode(uint32_t next);

  std::set<uint32_t> FVisited;
};
