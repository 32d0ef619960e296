#pragma once
// The sector table of a compound file (OLE2 documents): which of the file's sectors hold it, as its header
// and the list's own sectors name them. The carver's measure, the kind check and the parts check read it alike.

#include <cstdint>
#include <functional>
#include <vector>

namespace compound {

constexpr uint32_t kNoSector = 0xFFFFFFFF;  // a free sector; no entry
constexpr uint32_t kChainEnd = 0xFFFFFFFE;
constexpr uint32_t kTableSector = 0xFFFFFFFD;
constexpr uint32_t kTableListSector = 0xFFFFFFFC;

// Values that name no sector.
inline bool Special(uint32_t v) { return v >= 0xFFFFFFFA; }

// The sector size the header gives, then the one its version implies, then the common one: some writers fill
// the header's fields wrongly and still leave a table that holds together.
std::vector<uint32_t> SectorSizes(const uint8_t* header);

// Reads the file's sector `sector` (sectorSize bytes, the header not counted) into out.
using TSectorReader = std::function<bool(uint32_t sector, uint8_t* out)>;

// The table's sectors (table) and the sectors of its list past the header's 109 slots (list), for a file of
// sectorCount sectors of sectorSize bytes. A count of table sectors the file cannot hold is not believed: the list
// then ends at its first unused slot, after at most limit sectors. False where the list leaves the file, comes back
// to a sector it passed, cannot be read or falls short of a believed count.
bool ListTableSectors(const uint8_t* header, uint32_t sectorSize, uint64_t sectorCount, uint64_t limit,
                      const TSectorReader& read, std::vector<uint32_t>& table, std::vector<uint32_t>& list);

}  // namespace compound
