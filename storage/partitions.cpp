/*
 * Finds the partitions of a disk: parsePartitionTable reads through a block cache and tries a GUID
 * partition table first, then an Apple partition map, and falls back to an MBR with its chain of
 * extended boot records. Each parser turns table entries into TPartition objects through
 * AddPartition, marks the blocks holding table structures in structureRanges and sets tableKind to
 * the kind found. Helpers map MBR type bytes and GPT type GUIDs to indexes into
 * PartitionTypeNames.
 */
#include "storage/partitions.h"

#include <cstring>

#include "core/byteorder.h"
#include "storage/cacheddisk.h"

using enum TLogLevel;

namespace {

// A fixed-size text field that need not end in a zero byte.
std::string FieldText(const uint8_t* p, size_t size) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

struct TGptType {
  const char* Guid;
  int32_t Index;
};
// GPT type GUIDs in the text form GuidToText writes, each with its type index.
constexpr TGptType kGptTypes[] = {
    {"48465300-0000-11AA-AA11-00306543ECAC", 8},  {"52414944-0000-11AA-AA11-00306543ECAC", 9},
    {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", 11}, {"A19D880F-05FC-4D3B-A006-743F0F84911E", 4},
    {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", 3},  {"E6D6D379-F507-44C2-A23C-238F2A3DF928", 5},
    {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", 10}, {"5808C8AA-7E8F-42E0-85D2-E1E90434CFB3", 12},
    {"AF9B60A0-1431-4F62-BC68-3311714A69AD", 13}, {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", 2},
};

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

}  // namespace

// Maps an MBR type byte to a type index; a byte not listed gives 0, which AddPartition leaves
// without a type name.
int32_t MbrTypeIndex(uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E: return 6;
    case 0x07: return 7;
    case 0x42: return 13;
    case 0x82: return 3;
    case 0x83: return 2;
    case 0xAF: return 8;
    default: return 0;
  }
}

std::string GuidToText(const uint8_t* b) {
  // The first three GUID fields are stored little-endian and the last eight bytes in order, so the
  // text comes out in the usual GUID form.
  return Sprintf("%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", LE32(b), LE16(b + 4), LE16(b + 6), b[8],
                 b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

int32_t GptTypeIndex(const std::string& guidText) {
  // A -1 answer makes parseGUIDPartitionMap skip the entry; a GUID not listed gets 0 and its
  // partition is still added.
  if (guidText == "00000000-0000-0000-0000-000000000000") return -1;
  for (const auto& t : kGptTypes)
    if (guidText == t.Guid) return t.Index;
  return 0;
}

TPartitionTableParser::TPartitionTableParser() : TBaseObject("TPartitionTableParser") {}

void TPartitionTableParser::AddPartition(TDisk* disk, const std::string& baseName, int32_t typeIndex, int64_t first,
                                         int64_t last, int64_t entryBlock, int64_t entryOffset) {
  std::string name = baseName;
  // Only indexes 1..13 add a type name; 0 and -1 leave the base name bare.
  if (typeIndex > 0 && typeIndex < 14) name += Sprintf(" (%s)", PartitionTypeNames[typeIndex]);
  // The parent is the disk GetBaseDisk answers, not the disk passed in, which during parsing is
  // the cache.
  auto p = std::make_unique<TPartition>(name, disk->GetBaseDisk(), first, last);
  p->SetPartitionType(typeIndex);
  p->FEntryBlock = entryBlock;
  p->FEntryOffset = entryOffset;
  partitions.push_back(std::move(p));
  ++partitionCounter;
}

bool TPartitionTableParser::parsePartitionTable(TDisk* disk) {
  LogFmt(DEBUG, "parsePartitionTable - %s", disk->GetName());
  // All three parsers read through one cache, opened once here and closed on every exit, including
  // when a parser throws.
  TCachedDisk cache(disk, 40960, 4096);
  if (!cache.open(false)) {
    Log(ERROR, "disk open error while reading partition table");
    return false;
  }
  // Counter, visited set and EBR count start fresh here, so a parser reused on another disk
  // carries none of them over.
  partitionCounter = 0;
  FVisitedTables.clear();
  FEbrCount = 0;
  try {
    // The first parser that reports a table wins; the MBR parser's answer is not checked, so this
    // returns true whenever the cache opened, with or without a table.
    if (!parseGUIDPartitionMap(&cache) && !parseApplePartitionMap(&cache)) parseMBRPartitionTable(&cache, 0, 0, 0);
  } catch (...) {
    cache.close();
    throw;
  }
  Log(DEBUG, "parserPartitionTable - closing disk");
  cache.close();
  Log(DEBUG, "parserPartitionTable - done");
  return true;
}

bool TPartitionTableParser::parseGUIDPartitionMap(TDisk* disk) {
  const std::string diskName = disk->GetName();
  LogFmt(DEBUG, "parseGUIDPartitionMap on \"%s\"", diskName);
  const int64_t bs = disk->GetBlockSize();
  bool result = false;
  uint8_t header[96];
  // The GPT header is read at a byte offset of one block size, the block after block 0.
  if (!disk->read(bs, sizeof header, header)) {
    Log(ERROR, "parseGUIDPartitionTable - error reading block 1");
  } else if (std::memcmp(header, "EFI PART", 8) != 0) {
    Log(DEBUG, "parseGUIDPartitionMap - no header");
  } else {
    // The header gives the entry table's LBA at byte 72, the entry count at 80 and the entry size
    // at 84, all little-endian.
    const uint64_t entryLba = LE64(header + 72);
    uint32_t entryCount = LE32(header + 80);
    const uint32_t entrySize = LE32(header + 84);
    // Only 128 x 2^k bytes is a valid entry size; 0 would list one entry many times and smaller
    // sizes overlap entries. Such a header counts as absent, so the protective MBR is read.
    if (entrySize < 128 || (entrySize & (entrySize - 1)) != 0) {
      LogFmt(WARNING, "parseGUIDPartitionMap - invalid entry size %d, header ignored", entrySize);
    } else if (entryLba > static_cast<uint64_t>(INT64_MAX / bs / 2)) {
      LogFmt(ERROR, "parseGUIDPartitionTable - error reading at ofs %d", static_cast<int64_t>(entryLba));
    } else {
      structureRanges.AddRange(0, 0, 0);
      LogFmt(DEBUG, "parseGUIDPartitionMap - entryCount=%d", entryCount);
      if (entryCount > kMaxGptEntries) {
        Log(ERROR, "parseGUIDPartitionMap - entryCount > 128. Corrected to 128.");
        entryCount = kMaxGptEntries;
      }
      int64_t ofs = bs * static_cast<int64_t>(entryLba);
      LogFmt(DEBUG, "parseGUIDPartitionMap - entries ofs=%d (lba=%d, hdr_entsz=%d)", ofs, static_cast<int64_t>(entryLba),
             entrySize);
      result = true;
      // Entries are read 128 bytes at a time but stepped by entrySize, so the extra bytes of
      // larger entries are skipped: with bs 512, table LBA 2 and size 128, entry 5 starts at byte
      // 1664, in block 3.
      for (uint32_t i = 0; i < entryCount; ++i, ofs += entrySize) {
        uint8_t entry[128];
        if (!disk->read(ofs, sizeof entry, entry)) {
          LogFmt(ERROR, "parseGUIDPartitionTable - error reading at ofs %d", ofs);
          result = false;
          break;
        }
        structureRanges.AddRange(ofs / bs, ofs / bs, 0);
        LogFmt(DEBUG, "parseGUIDPartitionTable - entry at lba=%d", ofs / bs);
        const std::string guid = GuidToText(entry);
        const int32_t typeIndex = GptTypeIndex(guid);
        if (typeIndex < 0) continue;
        const uint64_t first = LE64(entry + 32);
        const uint64_t last = LE64(entry + 40);
        LogFmt(DEBUG, "first LBA: %d - %s", static_cast<int64_t>(first), guid);
        if (last < first) {
          LogFmt(WARNING, "parseGUIDPartitionMap - entry %d skipped: last block before first block", i);
          continue;
        }
        // A damaged entry may name blocks whose byte offsets, block count or size overflow 64 bits.
        if (last >= static_cast<uint64_t>(INT64_MAX / bs)) {
          LogFmt(WARNING, "parseGUIDPartitionMap - entry %d skipped: last block beyond any disk", i);
          continue;
        }
        const std::string name = Sprintf("Part%.2d", partitionCounter);
        LogFmt(DEBUG, "parseGUIDPartitionMap: adding \"%s\" at ofs=%d", name, ofs);
        AddPartition(disk, name, typeIndex, static_cast<int64_t>(first), static_cast<int64_t>(last), ofs / bs, ofs);
      }
      // A read error partway leaves result false, so the Apple map and the MBR are still tried.
      if (result) tableKind = 2;
    }
  }
  LogFmt(DEBUG, "parseGUIDPartitionMap on \"%s\" - done. Partitions.count=%d", diskName, partitions.size());
  return result;
}

bool TPartitionTableParser::parseApplePartitionMap(TDisk* disk) {
  const std::string diskName = disk->GetName();
  LogFmt(DEBUG, "parseApplePartitionMap on \"%s\"", diskName);
  uint8_t block0[512];
  if (!disk->read(0, sizeof block0, block0)) {
    Log(ERROR, "parseApplePartitionMap - error reading block 0");
    return false;
  }
  // Block 0 of the map starts with a signature and holds the map's block size at byte 2; entry j
  // sits at j × that size.
  if (BE16(block0) != 0x4552) {
    LogFmt(DEBUG, "parseApplePartitionMap - no partition map (%04X)", BE16(block0));
    return false;
  }
  const int64_t bs = disk->GetBlockSize();
  const uint32_t mapBlockSize = BE16(block0 + 2);
  if (mapBlockSize == 0) {
    Log(ERROR, "parseApplePartitionMap - map block size 0");
    return false;
  }
  structureRanges.AddRange(0, 0, 0);
  Log(DEBUG, "-----------Scanning Apple Partition Map------------");
  uint32_t mapEntries = 0;
  int errors = 0;
  bool failed = false;
  // Entry 1's count field fixes how many entries are read; the loop also ends after more than 10
  // bad signatures in a row or on a read error. A bad entry 1 leaves mapEntries 0, so j ≥
  // mapEntries ends the scan at once.
  for (uint32_t j = 1;; ++j) {
    const int64_t entryOfs = static_cast<int64_t>(j) * mapBlockSize;
    uint8_t entry[528];
    if (!disk->read(entryOfs, sizeof entry, entry)) {
      LogFmt(ERROR, "parseApplePartitionMap - error reading block %d\\n", j);
      failed = true;
      break;
    }
    if (BE16(entry) == 0x504D) {
      // In disk blocks: a map of 2048-byte blocks on a 512-byte disk keeps entry j at disk block 4j.
      structureRanges.AddRange(entryOfs / bs, entryOfs / bs, 0);
      if (mapEntries == 0) {
        mapEntries = BE32(entry + 4);
        if (mapEntries > kMaxAppleMapEntries) {
          LogFmt(WARNING, "parseApplePartitionMap - %d map entries, only %d read", mapEntries, kMaxAppleMapEntries);
          mapEntries = kMaxAppleMapEntries;
        }
      }
      const std::string type = FieldText(entry + 48, 32);
      if (type == "Apple_HFS" || type == "Apple_RAID") {
        // The map counts in its own block size, the partitions live in disk blocks.
        const uint64_t firstBytes = uint64_t(BE32(entry + 8)) * mapBlockSize;
        const uint64_t countBytes = uint64_t(BE32(entry + 12)) * mapBlockSize;
        // Example: with 2048-byte map blocks on a 512-byte disk, a start of 10 map blocks is byte
        // 20480, disk block 40.
        const int64_t first = static_cast<int64_t>(firstBytes / bs);
        const int64_t count = static_cast<int64_t>(countBytes / bs);
        if (count < 1) {
          LogFmt(WARNING, "parseApplePartitionMap - entry %d has no blocks", j);
        } else {
          // Named from the entry's own name field; RAID and HFS entries get their own type
          // indexes, and other entry types are not listed.
          AddPartition(disk, FieldText(entry + 16, 32), type == "Apple_RAID" ? 9 : 8, first, first + count - 1,
                       entryOfs / bs, entryOfs);
        }
      }
      errors = 0;
    } else {
      LogFmt(ERROR, "invalid map entry signature (%04X)", BE16(entry));
      ++errors;
    }
    if (j >= mapEntries || errors > 10) break;
  }
  // The map counts as found only when entry 1 gave a nonzero count and no read failed.
  const bool found = mapEntries > 0 && !failed;
  if (found) tableKind = 3;
  LogFmt(DEBUG, "parseApplePartitionMap on \"%s\" - done. mapblocks=%d. Partitions.count=%d", diskName, mapEntries,
         partitions.size());
  return found;
}

bool TPartitionTableParser::validateMBRTable(int64_t block, const uint8_t* sector) {
  // Four entries of 16 bytes start at byte 446: byte 0 is the boot flag, byte 4 the type, bytes 8
  // and 12 the start and the block count.
  const uint8_t* entries = sector + 446;
  bool bootSeen = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = entries + 16 * i;
    if (e[4] == 0) continue;
    if (e[0] & 0x80) {
      if (bootSeen) {
        LogFmt(WARNING, "invalid MBR partition table - second boot flag in entry: %d", i);
        return false;
      }
      bootSeen = true;
    }
    // Only the top bit may be set in the boot flag byte.
    if (e[0] & 0x7F) {
      LogFmt(WARNING, "invalid MBR partition table - invalid boot flag entry: %d", i);
      return false;
    }
    const int64_t startI = block + LE32(e + 8);
    const int64_t endI = startI + LE32(e + 12);
    // An entry is rejected when another used entry starts inside its block range; each pair is
    // checked in both orders.
    for (int j = 0; j < 4; ++j) {
      const uint8_t* f = entries + 16 * j;
      if (j == i || f[4] == 0) continue;
      const int64_t startJ = block + LE32(f + 8);
      if (startJ >= startI && startJ < endI) {
        LogFmt(WARNING, "invalid MBR partition table - partition entries overlap: %d, %d", i, j);
        return false;
      }
    }
  }
  return true;
}

bool TPartitionTableParser::parseMBRPartitionTable(TDisk* disk, int64_t block, int64_t firstEbrBlock, uint16_t depth) {
  const std::string diskName = disk->GetName();
  LogFmt(DEBUG, "parseMBRPartitionTable on \"%s\" (block=%d, firstEbrBlock=%d, reclevel=%d)", diskName, block,
         firstEbrBlock, depth);
  if (depth == 0) {
    FVisitedTables.clear();
    FEbrCount = 0;
  }
  // Each table block is parsed once, and the chain has a total bound: loops and branching EBRs on a
  // damaged disk would otherwise cost exponential time.
  if (!FVisitedTables.insert(block).second) {
    LogFmt(WARNING, "parseMBRPartitionTable - table at block %d already parsed, chain loop ignored", block);
    return false;
  }
  if (depth > 0 && ++FEbrCount > kMaxEbrs) {
    LogFmt(WARNING, "parseMBRPartitionTable - more than %d extended boot records, rest of the chain ignored", kMaxEbrs);
    return false;
  }
  const int64_t bs = disk->GetBlockSize();
  uint8_t sector[512];
  // A negative block, or one whose byte offset would overflow, is treated as a read error.
  if (block < 0 || block > INT64_MAX / bs || !disk->read(block * bs, sizeof sector, sector)) {
    Log(ERROR, "disk read error while parsing MBR partition table");
    return false;
  }
  if (sector[510] != 0x55 || sector[511] != 0xAA) {
    LogFmt(WARNING, "invalid MBR partition table signature: %02X,%02X", sector[510], sector[511]);
    return false;
  }
  // Nonzero bytes just before the entries only warn; the table is still read.
  if (LE16(sector + 444) != 0) LogFmt(WARNING, "invalid MBR partition table - nulls: %04X", LE16(sector + 444));
  if (!validateMBRTable(block, sector)) return false;
  structureRanges.AddRange(block, block, 0);
  Log(DEBUG, "parsing entries...");
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = sector + 446 + 16 * i;
    const uint8_t type = e[4];
    const int64_t start = LE32(e + 8);
    const int64_t count = LE32(e + 12);
    if (count == 0 || type == 0) continue;
    // Extended entries recurse. In the MBR a start counts from block 0 and becomes the base of the
    // chain; in an EBR it counts from that base. Example: an extended entry at 2048 reads the EBR
    // at 2048, and its link with start 10000 reads the next EBR at 12048.
    if (IsExtendedType(type)) {
      parseMBRPartitionTable(disk, firstEbrBlock + start, firstEbrBlock != 0 ? firstEbrBlock : start,
                             static_cast<uint16_t>(depth + 1));
      continue;
    }
    const std::string name = Sprintf("Part%.2d", partitionCounter);
    LogFmt(DEBUG, "parseMBRPartitionTable: adding \"%s\" at ofs=%d", name, block * bs);
    // Ordinary entries count from the table's own block: a start of 63 in the EBR at 2048 places
    // the partition from block 2111 to 2111 + count - 1.
    AddPartition(disk, name, MbrTypeIndex(type), block + start, block + start + count - 1, block, block * bs);
  }
  tableKind = 1;
  LogFmt(DEBUG, "parseMBRPartitionTable on \"%s\" - done. Partitions.count=%d", diskName, partitions.size());
  return true;
}
