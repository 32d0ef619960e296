// Compound files (OLE2: Word, Excel and PowerPoint documents): a header, sector tables (the FAT and the list
// of its sectors), a directory of streams and the streams, each a chain of sectors the FAT links. A read that
// runs from the file's own clusters into other bytes finds them where a table or the directory lies, or where a
// chain the tables give leads past the file's size; the streams' own bytes (a document's text) are not judged.
// The sectors that hold the file's own tables are its parts, each checked as what it is: the header's, the
// sector table's (each marks itself in the table), its list's and the small streams' table's, and the
// directory's (each reads as directory entries whose links stay inside the directory).

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "engine/compoundtable.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr uint8_t kCompoundMagic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
using compound::kChainEnd;
using compound::kNoSector;
using compound::kTableListSector;
using compound::kTableSector;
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
    // Only a count of table sectors the file can hold is taken here.
    const uint32_t count = LE32(h + 0x2C);
    if (count == 0 || count > Sectors) return false;
    std::vector<uint8_t> sector(SectorSize);
    std::vector<uint32_t> listSectors;
    const auto read = [&](uint32_t s, uint8_t* out) { return W.bytes(offsetOf(s), out, SectorSize); };
    if (!compound::ListTableSectors(h, SectorSize, Sectors, Sectors, read, TableSectors, listSectors)) return false;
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

// The verdict's walk: the tables read at the sector size they hold together at, then the directory, the
// streams' chains and the small streams' table.
constexpr uint32_t kOleMiniSector = 64;
constexpr size_t kMaxOleEntries = size_t{1} << 20;

struct TOleDirEntry {
  uint8_t Type = 0;
  uint32_t Start = 0;
  uint64_t Size = 0;
};

class TOleWalk {
public:
  TOleWalk(TWindow& w, const uint8_t* header, uint32_t sectorSize)
      : W(w), H(header), Ss(sectorSize), Count(static_cast<uint64_t>((w.size() - 1) / sectorSize)) {}

  // The table, read where the header places it: false where it does not hold together at this sector size
  // (its sectors do not mark themselves), which is no verdict yet.
  bool readTable();
  TContentFit walk(TContentWalk& walk);
  // The least offset where bytes other than the file's stand (a table or directory sector that breaks, a chain
  // that leads outside); the size where none was found.
  int64_t broke() const { return std::min(Broke, W.size()); }

private:
  int64_t offsetOf(uint32_t sector) const { return (int64_t{sector} + 1) * Ss; }
  void bad(uint32_t sector) { Broke = std::min(Broke, sector < Count ? offsetOf(sector) : W.size()); }
  bool readSector(uint32_t sector, std::vector<uint8_t>& out) {
    out.resize(Ss);
    return sector < Count && W.bytes(offsetOf(sector), out.data(), Ss);
  }
  // Follows a chain from first through the table, each sector claimed once across all chains; false (and the
  // sector where it broke marked) where it leads outside the file, into a free sector, back on itself or into
  // another chain. sectors receives its length.
  bool chain(uint32_t first, uint64_t& sectors, std::vector<uint32_t>* out = nullptr);
  bool readDirectory(std::vector<TOleDirEntry>& entries);
  bool checkMiniStreams(const std::vector<TOleDirEntry>& entries, uint32_t miniStart, uint64_t miniSize);

  TWindow& W;
  const uint8_t* H;
  uint32_t Ss;
  uint64_t Count;
  std::vector<uint32_t> Fat;
  std::vector<uint8_t> Claimed;
  int64_t Broke = INT64_MAX;
};

bool TOleWalk::readTable() {
  if (Count == 0 || Count > kMaxSectors) return false;
  std::vector<uint32_t> fatSectors, difatSectors;
  const auto read = [&](uint32_t sector, uint8_t* out) { return sector < Count && W.bytes(offsetOf(sector), out, Ss); };
  if (!compound::ListTableSectors(H, Ss, Count, Count, read, fatSectors, difatSectors)) return false;
  std::vector<uint32_t> sorted = fatSectors;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() || sorted.back() >= Count) return false;
  const uint32_t perSector = Ss / 4;
  Fat.assign(Count, kNoSector);
  std::vector<uint8_t> sector;
  // Entries past the file's sectors that are in use: the table places sectors beyond its size.
  int64_t pastSize = -1;
  for (size_t j = 0; j < fatSectors.size(); ++j) {
    if (!readSector(fatSectors[j], sector)) return false;
    for (uint32_t k = 0; k < perSector; ++k) {
      const uint64_t index = uint64_t{j} * perSector + k;
      const uint32_t v = LE32(&sector[4 * k]);
      if (index < Count) Fat[index] = v;
      else if (v != kNoSector && pastSize < 0) pastSize = int64_t(j);
    }
  }
  // Every table sector and list sector marks itself so: a table read at another sector size, or of other
  // bytes, does not.
  for (uint32_t s : fatSectors)
    if (Fat[s] != kTableSector) return false;
  for (uint32_t s : difatSectors)
    if (Fat[s] != kTableListSector) return false;
  Claimed.assign(Count, 0);
  for (uint32_t s : fatSectors) Claimed[s] = 1;
  for (uint32_t s : difatSectors) Claimed[s] = 1;
  if (pastSize >= 0) bad(fatSectors[static_cast<size_t>(pastSize)]);
  // Each entry links to a sector of the file or says what its sector is.
  for (uint64_t i = 0; i < Count; ++i)
    if (Fat[i] >= Count && !compound::Special(Fat[i])) bad(fatSectors[std::min<size_t>(i / perSector, fatSectors.size() - 1)]);
  return true;
}

bool TOleWalk::chain(uint32_t first, uint64_t& sectors, std::vector<uint32_t>* out) {
  sectors = 0;
  for (uint32_t s = first, from = first; s != kChainEnd;) {
    // Past the file, into a sector no chain holds, or back into a chain already walked.
    if (s >= Count || Claimed[s] || (Fat[s] != kChainEnd && compound::Special(Fat[s]))) {
      bad(s < Count ? s : from);
      return false;
    }
    Claimed[s] = 1;
    if (out) out->push_back(s);
    ++sectors;
    from = s;
    s = Fat[s];
  }
  return true;
}

bool TOleWalk::readDirectory(std::vector<TOleDirEntry>& entries) {
  std::vector<uint32_t> sectors;
  uint64_t length = 0;
  if (!chain(LE32(H + 0x30), length, &sectors) || sectors.empty()) return false;
  if (uint64_t{sectors.size()} * (Ss / 128) > kMaxOleEntries) return false;
  std::vector<uint8_t> sector;
  std::vector<std::pair<uint32_t, std::array<uint32_t, 3>>> links;
  for (uint32_t s : sectors) {
    if (!readSector(s, sector)) return false;
    for (uint32_t k = 0; k < Ss / 128; ++k) {
      const uint8_t* e = sector.data() + 128 * k;
      TOleDirEntry entry;
      entry.Type = e[66];
      const size_t index = entries.size();
      if (entry.Type == 0) {
        entries.push_back(entry);
        continue;
      }
      const uint16_t nameBytes = LE16(e + 64);
      // Only storages, streams and the root are entries; names are UTF-16 of 32 units at most, ending in 0.
      const bool known = entry.Type == 1 || entry.Type == 2 || entry.Type == 5;
      if (!known || e[67] > 1 || nameBytes > 64 || nameBytes % 2 != 0 || (entry.Type == 5) != (index == 0)) {
        bad(s);
        return false;
      }
      entry.Start = LE32(e + 116);
      // Version 3 files keep only the low half of a size; writers leave the high half as they like.
      entry.Size = Ss == 512 ? LE32(e + 120) : LE64(e + 120);
      links.push_back({s, {LE32(e + 68), LE32(e + 72), LE32(e + 76)}});
      entries.push_back(entry);
    }
  }
  if (entries.empty() || entries.front().Type != 5) {
    bad(sectors.front());
    return false;
  }
  for (const auto& [s, ids] : links)
    for (uint32_t id : ids)
      if (id != kNoSector && id >= entries.size()) {
        bad(s);
        return false;
      }
  return true;
}

bool TOleWalk::checkMiniStreams(const std::vector<TOleDirEntry>& entries, uint32_t miniStart, uint64_t miniSize) {
  const uint32_t cutoff = LE32(H + 0x38);
  bool anySmall = false;
  for (const TOleDirEntry& e : entries) anySmall |= e.Type == 2 && e.Size > 0 && e.Size < cutoff;
  if (!anySmall) return true;
  // The mini table: a chain of sectors of entries, one per 64-byte sector of the mini stream.
  std::vector<uint32_t> tableSectors;
  uint64_t length = 0;
  if (!chain(LE32(H + 0x3C), length, &tableSectors)) return false;
  const uint64_t miniSectors = miniSize / kOleMiniSector;
  std::vector<uint32_t> mini;
  std::vector<uint8_t> sector;
  for (uint32_t s : tableSectors) {
    if (!readSector(s, sector)) return false;
    for (uint32_t k = 0; k < Ss / 4; ++k) mini.push_back(LE32(&sector[4 * k]));
  }
  std::vector<uint8_t> used(static_cast<size_t>(std::min<uint64_t>(miniSectors, mini.size())), 0);
  for (const TOleDirEntry& e : entries) {
    if (e.Type != 2 || e.Size == 0 || e.Size >= cutoff) continue;
    uint64_t held = 0;
    for (uint32_t m = e.Start; m != kChainEnd;) {
      if (m >= used.size() || used[m]) {
        bad(tableSectors.empty() ? miniStart : tableSectors.front());
        return false;
      }
      used[m] = 1;
      ++held;
      m = mini[m];
    }
    if (held * kOleMiniSector < e.Size) {
      bad(miniStart);
      return false;
    }
  }
  return true;
}

TContentFit TOleWalk::walk(TContentWalk& walk) {
  if (Broke != INT64_MAX) return TContentFit::DoesNotFit;
  std::vector<TOleDirEntry> entries;
  if (!readDirectory(entries)) return W.failed() ? TContentFit::Unknown : TContentFit::DoesNotFit;
  // The mini stream is the root's data; each big stream a chain of whole sectors that holds its size.
  const TOleDirEntry& root = entries.front();
  const uint32_t cutoff = LE32(H + 0x38);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TOleDirEntry& e = entries[i];
    const bool own = (e.Type == 2 && e.Size >= cutoff) || (i == 0 && e.Size > 0);
    if (!own) continue;
    uint64_t sectors = 0;
    if (!chain(e.Start, sectors)) return TContentFit::DoesNotFit;
    if (sectors * Ss < e.Size) {
      bad(e.Start);
      return TContentFit::DoesNotFit;
    }
  }
  if (!checkMiniStreams(entries, root.Start, root.Size))
    return W.failed() ? TContentFit::Unknown : TContentFit::DoesNotFit;
  // The file ends with its last sector in use.
  uint64_t last = 0;
  for (uint64_t i = Count; i > 0; --i)
    if (Fat[i - 1] != kNoSector) {
      last = i;
      break;
    }
  walk.End = std::min<int64_t>(W.size(), static_cast<int64_t>(last + 1) * Ss);
  if (!TailFits(W, walk.End)) {
    Broke = walk.End;
    return TContentFit::DoesNotFit;
  }
  return TContentFit::Fits;
}

// The verdict of the tables, directory and chains.
TContentFit CompoundVerdict(TWindow& w, TContentWalk& walk) {
  uint8_t h[512];
  if (w.size() < int64_t{sizeof h} || !w.bytes(0, h, sizeof h)) return TContentFit::Unknown;
  if (std::memcmp(h, kCompoundMagic, 8) != 0) return TContentFit::DoesNotFit;
  for (const uint32_t sectorSize : compound::SectorSizes(h)) {
    if (w.size() < 2 * int64_t{sectorSize}) continue;
    TOleWalk ole(w, h, sectorSize);
    if (!ole.readTable()) {
      if (w.failed()) return TContentFit::Unknown;
      continue;
    }
    const TContentFit fit = ole.walk(walk);
    if (fit == TContentFit::DoesNotFit) walk.SoundLength = ole.broke();
    return fit;
  }
  // No sector size gives a table that holds together: other bytes stand where the header places it. Only the
  // header is known to be the file's.
  walk.SoundLength = std::min<int64_t>(w.size(), 512);
  return TContentFit::DoesNotFit;
}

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
  return CompoundVerdict(w, walk);
}

}  // namespace contentkind
