/*
 * Lists the sector sizes a compound file's header allows, then gathers its sector table's sector
 * numbers: first from the header's 109 slots, then by following the chain of list sectors that the
 * caller's reader supplies.
 */
#include "engine/compoundtable.h"

#include <algorithm>
#include <unordered_set>

#include "core/byteorder.h"

namespace compound {

// Candidates come once each, in order. For example, shift 12 with major 3 gives {4096, 512}.
std::vector<uint32_t> SectorSizes(const uint8_t* h) {
  std::vector<uint32_t> sizes;
  const auto add = [&](uint32_t size) {
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
  };
  const uint16_t shift = LE16(h + 0x1E);
  if (shift == 9 || shift == 12) add(1u << shift);
  const uint16_t major = LE16(h + 0x1A);
  if (major == 3) add(512);
  if (major == 4) add(4096);
  add(512);
  return sizes;
}

bool ListTableSectors(const uint8_t* h, uint32_t sectorSize, uint64_t sectorCount, uint64_t limit,
                      const TSectorReader& read, std::vector<uint32_t>& table, std::vector<uint32_t>& list) {
  // A smaller sector could not hold one slot plus the link to the next list sector.
  if (sectorSize < 8) return false;
  const uint32_t perSector = sectorSize / 4;
  const uint32_t claimed = LE32(h + 0x2C);
  const bool believed = claimed > 0 && claimed <= sectorCount;
  // An unbelieved count is capped by both limit and sectorCount.
  const uint64_t want = believed ? claimed : std::min(limit, sectorCount);
  for (uint32_t i = 0; i < 109 && table.size() < want; ++i) {
    const uint32_t v = LE32(h + 0x4C + 4 * i);
    if (Special(v)) break;
    table.push_back(v);
  }
  std::vector<uint8_t> sector;
  // A list sector met twice means a loop, which would otherwise never end.
  std::unordered_set<uint32_t> passed;
  for (uint32_t next = LE32(h + 0x44); table.size() < want && !Special(next);) {
    if (next >= sectorCount || !passed.insert(next).second) return false;
    list.push_back(next);
    sector.resize(sectorSize);
    if (!read(next, sector.data())) return false;
    // Each list sector names perSector - 1 table sectors, then the next list sector.
    next = LE32(&sector[sectorSize - 4]);
    for (uint32_t i = 0; i + 1 < perSector && table.size() < want; ++i) {
      const uint32_t v = LE32(&sector[4 * i]);
      if (Special(v)) {
        // An unused slot ends the whole list, not just this sector.
        next = kChainEnd;
        break;
      }
      table.push_back(v);
    }
  }
  // A believed count must be met exactly.
  return !table.empty() && (!believed || table.size() == claimed);
}

}  // namespace compound
