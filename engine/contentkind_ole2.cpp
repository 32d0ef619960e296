// Compound files (OLE2: Word, Excel and PowerPoint documents): the sectors that hold their own tables are
// their own parts, each checked as what it is: the header's, the sector table's (each marks itself in the
// table), its list's and the small streams' table's, and the directory's (each reads as directory entries
// whose links stay inside the directory). What the streams hold is not judged: no part, no verdict.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr uint8_t kCompoundMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kNoSector = 0xFFFFFFFF;  // a free sector; no entry
constexpr uint32_t kChainEnd = 0xFFFFFFFE;
constexpr uint32_t kTableSector = 0xFFFFFFFD;
constexpr uint32_t kTableListSector = 0xFFFFFFFC;
// The sectors of one file the walk takes on: 2^22 table entries hold 16 MiB.
constexpr uint64_t kMaxSectors = 1 << 22;
constexpr int kEntryBytes = 128;

class TCompoundParts {
public:
  explicit TCompoundParts(TWindow& w) : W(w) {}

  void run(TRanges& parts) {
    uint8_t h[512];
    if (!W.bytes(0, h, sizeof h) || std::memcmp(h, kCompoundMagic, 8) != 0 || LE16(h + 0x1C) != 0xFFFE) return;
    const uint16_t shift = LE16(h + 0x1E);
    if (shift != 9 && shift != 12) return;
    SectorSize = uint32_t{1} << shift;
    if (W.size() < 2 * int64_t{SectorSize}) return;
    Sectors = std::min<uint64_t>(static_cast<uint64_t>(W.size() / SectorSize - 1), kMaxSectors);
    Taken.assign(static_cast<size_t>(Sectors), 0);
    if (!table(h)) return;
    Parts = &parts;
    // The header's sector, the tables' sectors.
    parts.emplace_back(0, SectorSize);
    for (const uint32_t s : TableSectors) add(s);
    // The small streams' table: a chain of the sectors the header counts.
    std::vector<uint32_t> chain;
    if (follow(LE32(h + 0x3C), chain) && chain.size() == LE32(h + 0x40))
      for (const uint32_t s : chain) add(s);
    directory(LE32(h + 0x30));
  }

private:
  int64_t offsetOf(uint32_t sector) const { return (int64_t{sector} + 1) * SectorSize; }
  void add(uint32_t sector) { Parts->emplace_back(offsetOf(sector), offsetOf(sector) + SectorSize); }

  // The sector table, from the sectors the header and its list's sectors name; each marks itself in it.
  bool table(const uint8_t* h) {
    const uint32_t perSector = SectorSize / 4;
    const uint32_t count = LE32(h + 0x2C);
    if (count == 0 || count > Sectors) return false;
    for (uint32_t i = 0; i < 109 && TableSectors.size() < count; ++i) TableSectors.push_back(LE32(h + 0x4C + 4 * i));
    std::vector<uint8_t> sector(SectorSize);
    std::vector<uint32_t> listSectors;
    // Each list sector names perSector - 1 table sectors and the next list sector.
    for (uint32_t next = LE32(h + 0x44); TableSectors.size() < count;) {
      if (next >= Sectors || listSectors.size() >= Sectors ||
          std::find(listSectors.begin(), listSectors.end(), next) != listSectors.end())
        return false;
      listSectors.push_back(next);
      if (!W.bytes(offsetOf(next), sector.data(), SectorSize)) return false;
      for (uint32_t i = 0; i + 1 < perSector && TableSectors.size() < count; ++i)
        TableSectors.push_back(LE32(&sector[4 * i]));
      next = LE32(&sector[4 * (perSector - 1)]);
    }
    Fat.clear();
    for (const uint32_t s : TableSectors) {
      if (s >= Sectors || Fat.size() >= Sectors) return false;
      if (!W.bytes(offsetOf(s), sector.data(), SectorSize)) return false;
      for (uint32_t i = 0; i < perSector && Fat.size() < Sectors; ++i) Fat.push_back(LE32(&sector[4 * i]));
    }
    for (const uint32_t s : TableSectors)
      if (s >= Fat.size() || Fat[s] != kTableSector || Taken[s]++) return false;
    for (const uint32_t s : listSectors)
      if (s >= Fat.size() || Fat[s] != kTableListSector || Taken[s]++) return false;
    TableSectors.insert(TableSectors.end(), listSectors.begin(), listSectors.end());
    return true;
  }

  // The chain from first to its end, through sectors no chain took before; false where it leaves the file,
  // meets a sector taken, or does not end.
  bool follow(uint32_t first, std::vector<uint32_t>& chain) {
    chain.clear();
    // Each step takes a sector: the walk ends within the file's sectors.
    for (uint32_t s = first; s != kChainEnd;) {
      if (s >= Fat.size() || Taken[s]) {
        for (const uint32_t t : chain) Taken[t] = 0;
        chain.clear();
        return false;
      }
      Taken[s] = 1;
      chain.push_back(s);
      s = Fat[s];
    }
    return true;
  }

  // One directory entry of a directory of `entries` entries.
  static bool EntryReads(const uint8_t* e, uint64_t entries, bool first) {
    const uint8_t type = e[66];
    if (type == 0) return !first;  // unused
    if (type != 1 && type != 2 && type != 5) return false;
    if ((type == 5) != first) return false;  // the root entry comes first, and only there
    const uint16_t nameBytes = LE16(e + 64);
    if (nameBytes < 2 || nameBytes > 64 || nameBytes % 2 != 0 || LE16(e + nameBytes - 2) != 0) return false;
    if (e[67] > 1) return false;
    for (const int at : {68, 72, 76})
      if (const uint32_t link = LE32(e + at); link != kNoSector && link >= entries) return false;
    return true;
  }

  // The directory from its first sector, where each of its sectors reads as directory entries.
  void directory(uint32_t first) {
    std::vector<uint32_t> chain;
    if (!follow(first, chain) || chain.empty()) return;
    const uint64_t entries = uint64_t{chain.size()} * (SectorSize / kEntryBytes);
    std::vector<uint8_t> sector(SectorSize);
    for (size_t k = 0; k < chain.size(); ++k) {
      if (!W.bytes(offsetOf(chain[k]), sector.data(), SectorSize)) return;
      for (uint32_t i = 0; i < SectorSize / kEntryBytes; ++i)
        if (!EntryReads(&sector[size_t{i} * kEntryBytes], entries, k == 0 && i == 0)) return;
    }
    for (const uint32_t s : chain) add(s);
  }

  TWindow& W;
  uint32_t SectorSize = 512;
  uint64_t Sectors = 0;
  std::vector<uint32_t> Fat;
  std::vector<uint32_t> TableSectors;
  std::vector<uint8_t> Taken;  // the sectors a chain or the table took
  TRanges* Parts = nullptr;
};

}  // namespace

TContentFit CheckCompound(TWindow& w, TContentWalk& walk) {
  TCompoundParts(w).run(walk.Embedded);
  std::sort(walk.Embedded.begin(), walk.Embedded.end());
  // Neighbouring sectors make one part.
  TRanges joined;
  for (const auto& part : walk.Embedded) {
    if (!joined.empty() && joined.back().second >= part.first)
      joined.back().second = std::max(joined.back().second, part.second);
    else
      joined.push_back(part);
  }
  walk.Embedded = std::move(joined);
  return TContentFit::Unknown;
}

}  // namespace contentkind
