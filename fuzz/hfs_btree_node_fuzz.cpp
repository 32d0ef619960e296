// ctest-labels: hfs
// One B-tree node: the reader's record split (leaf and index forms, both key comparators on every record)
// and the scanner's leaf test, record split and items made from the records.

#include <cstdint>
#include <vector>

#include "core/byteorder.h"
#include "fs/hfs/hfsanalyser.h"
#include "fs/hfs/hfsbtree.h"
#include "fuzz/support/fuzztarget.h"

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < kHFSNodeDescriptorSize || size > 65536) return 0;
  const uint32_t nodeSize = static_cast<uint32_t>(size);
  {
    THFSBTreeNode node(nullptr, 0);
    node.FNodeBuffer.assign(data, data + size);
    TCatalogFileComparator catalog;
    catalog.setParentID(2);
    catalog.setNodeName("a");
    TExtentsFileComparator extents;
    extents.setSearchKey(17, 0, 8);
    for (uint32_t fixed : {0u, 10u, 516u}) {
      node.FNodeRecords.clear();
      SplitHFSNodeRecords(data, nodeSize, BE16(data + 10), fixed, node.FNodeRecords);
      for (const TKeyedRecord& r : node.FNodeRecords) {
        catalog.compare(node, r);
        extents.compare(node, r);
        node.dataU32(r, 0);
      }
    }
  }
  THFSAnalyser analyser(nullptr);
  uint32_t units = 0;
  if (THFSAnalyser::isCatalogLeafNode(data, size, units) && units * 512 <= size) {
    std::vector<TKeyedRecord> records;
    THFSAnalyser::parseNodeRecords(data, units * 512, records);
    analyser.recordsToItems(data, units * 512, records);
  }
  // Records of a node of the input's own size, as a window may hold them.
  std::vector<TKeyedRecord> records;
  THFSAnalyser::parseNodeRecords(data, nodeSize, records);
  analyser.recordsToItems(data, nodeSize, records);
  // No volume: the items are dropped and freed.
  analyser.assignItems();
  return 0;
}
