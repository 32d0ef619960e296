#include "fs/exfat/exfatsettails.h"

#include <cstring>
#include <string>
#include <tuple>

#include "core/byteorder.h"
#include "core/logging.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatvolume.h"

using enum TLogLevel;

namespace {
constexpr size_t kEntry = 32;

bool isSecondary(uint8_t type) { return type == 0x40 || type == 0x41 || type == 0xC0 || type == 0xC1; }
}  // namespace

void TExFATSetTails::note(int64_t ofs, const uint8_t* bytes, int64_t length) {
  if (!bytes || length < static_cast<int64_t>(kEntry) || !isSecondary(bytes[0])) return;
  if (FTails.size() >= kMaxTails) {
    if (FTails.size() == kMaxTails && Logger)
      Logger->LogFmt(WARNING, "exFAT: more than %d folder clusters begin inside a set; later ones are not joined", kMaxTails);
    return;
  }
  size_t entries = 0;
  while (entries < kMaxEntries && static_cast<int64_t>((entries + 1) * kEntry) <= length &&
         isSecondary(bytes[entries * kEntry]))
    ++entries;
  FTails.push_back({ofs, std::vector<uint8_t>(bytes, bytes + entries * kEntry)});
}

bool TExFATSetTails::complete(TExFATEntrySet& set, const TExFATVolume& volume) const {
  if (!set.cut()) return false;
  const size_t have = set.prefixEntries();
  const size_t missing = size_t{set.secondaries} + 1 - have;
  const bool needStream = have == 1;
  const uint16_t prefixSum = set.prefixChecksum(have);
  const std::u16string prefixUnits = set.prefixUnits(have);
  const uint8_t deletedBit = set.deleted ? 0 : 0x80;
  // Several rests may fit: names that differ in two neighbouring characters by +4 and -1 (IMG_2654 and
  // IMG_2693) sum alike in both the checksum and the name hash. A folder grows into clusters after the
  // ones it has, so the rest nearest after the cut wins, then the nearest before; a name whose hash
  // could be checked wins over one whose hash could not.
  const TTail* best = nullptr;
  std::u16string bestUnits;
  std::tuple<bool, bool, int64_t> bestRank{};
  for (const TTail& tail : FTails) {
    if (tail.Entries.size() < missing * kEntry) continue;
    const uint8_t* t = tail.Entries.data();
    // The rest's entries: a stream extension first where the cut left none, then name entries, each in
    // the same state (deleted or in use) as the set's file entry.
    bool kinds = true;
    for (size_t i = 0; i < missing && kinds; ++i) {
      const uint8_t type = t[i * kEntry];
      kinds = (type & 0x80) == deletedBit && (type | 0x80) == (needStream && i == 0 ? 0xC0 : 0xC1);
    }
    if (!kinds) continue;
    uint16_t sum = prefixSum;
    for (size_t i = 0; i < missing; ++i) {
      uint8_t entry[kEntry];
      std::memcpy(entry, t + i * kEntry, kEntry);
      entry[0] |= 0x80;
      sum = ExFATSetChecksumOn(sum, entry, kEntry);
    }
    if (sum != set.checksum) continue;
    // The stream extension: where the cut left it, else the rest's first entry.
    const uint8_t* stream = needStream ? t : nullptr;
    const uint8_t nameLength = stream ? stream[3] : set.nameLength;
    if (nameLength == 0) continue;
    std::u16string units = prefixUnits;
    bool whole = true;
    for (size_t i = stream ? 1 : 0; i < missing && whole; ++i)
      for (size_t u = 0; u < 15 && units.size() < nameLength; ++u) {
        const uint16_t unit = LE16(t + i * kEntry + 2 + 2 * u);
        if (unit == 0) {
          whole = false;
          break;
        }
        units.push_back(static_cast<char16_t>(unit));
      }
    if (!whole || units.size() != nameLength) continue;
    const uint16_t hash = stream ? LE16(stream + 4) : set.nameHash;
    uint16_t asciiHash = 0;
    const bool hashChecked = ExFATAsciiNameHash(units, asciiHash);
    if (hashChecked && asciiHash != hash) continue;
    if (stream && !ExFATStreamEntryAcceptable(volume, LE32(stream + 20), static_cast<int64_t>(LE64(stream + 8)),
                                              static_cast<int64_t>(LE64(stream + 24))))
      continue;
    const int64_t distance = tail.Ofs - set.fileOfs;
    const std::tuple<bool, bool, int64_t> rank{!hashChecked, distance < 0, distance < 0 ? -distance : distance};
    if (best && !(rank < bestRank)) continue;
    best = &tail;
    bestUnits = std::move(units);
    bestRank = rank;
  }
  if (!best) return false;
  const uint8_t* t = best->Entries.data();
  if (needStream) {
    set.secondaryFlags = t[1];
    set.nameLength = t[3];
    set.nameHash = LE16(t + 4);
    set.validDataLength = static_cast<int64_t>(LE64(t + 8));
    set.firstCluster = LE32(t + 20);
    set.dataLength = static_cast<int64_t>(LE64(t + 24));
  }
  set.nameUnits = std::move(bestUnits);
  set.prefix.insert(set.prefix.end(), t, t + missing * kEntry);
  for (size_t i = 0; i < missing; ++i) set.prefixOfs.push_back(best->Ofs + static_cast<int64_t>(i * kEntry));
  set.prefixBroken = false;
  if (Logger) Logger->LogFmt(DEBUG, "exFAT: the set at %d goes on in the cluster at %d", set.fileOfs, best->Ofs);
  return true;
}
