#pragma once
// Reads a disk's partition table (GPT, Apple partition map, or MBR with its extended boot records)
// into partitions and the list of blocks that hold table structures.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/ranges.h"
#include "storage/partition.h"

class TPartitionTableParser : public TBaseObject {
public:
  static constexpr int kMaxGptEntries = 128;
  // Bounds the walk of an extended-partition chain; each EBR block is parsed once.
  static constexpr int kMaxEbrs = 256;
  static constexpr uint32_t kMaxAppleMapEntries = 1024;

  TPartitionTableParser();

  bool parsePartitionTable(TDisk* disk);
  bool parseGUIDPartitionMap(TDisk* disk);
  bool parseApplePartitionMap(TDisk* disk);
  bool parseMBRPartitionTable(TDisk* disk, int64_t block, int64_t firstEbrBlock, uint16_t depth);
  bool validateMBRTable(int64_t block, const uint8_t* sector);

  // Found in table order; the disk takes them over.
  std::vector<std::unique_ptr<TPartition>> partitions;
  int32_t tableKind = 0;
  TRangeCollection structureRanges;
  int32_t partitionCounter = 0;

private:
  void AddPartition(TDisk* disk, const std::string& baseName, int32_t typeIndex, int64_t first, int64_t last,
                    int64_t entryBlock, int64_t entryOffset);

  std::set<int64_t> FVisitedTables;
  int FEbrCount = 0;
};

// The type index of an MBR partition type byte (0 for unknown kinds).
int32_t MbrTypeIndex(uint8_t type);
// The type index of a GPT type GUID given as text, or -1 for the empty GUID; unknown ones give 0.
int32_t GptTypeIndex(const std::string& guidText);
// Upper-case text of a GPT GUID from its mixed-endian bytes.
std::string GuidToText(const uint8_t* bytes);
