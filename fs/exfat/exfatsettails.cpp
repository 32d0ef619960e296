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

namespace {
// Whether the rest t (available bytes) completes the cut set: a stream extension first where the cut left
// none, then name entries, each in the same state as the set's file entry, whole up to the name's length;
// with checkSum its entries also complete the set's checksum and an ASCII name its hash. units: the whole
// name; hashChecked: whether its hash could be checked.
bool RestFits(const TExFATEntrySet& set, const TExFATVolume& volume, const uint8_t* t, size_t available, bool checkSum,
              std::u16string& units, bool& hashChecked) {
  const size_t have = set.prefixEntries();
  const size_t missing = size_t{set.secondaries} + 1 - have;
  const bool needStream = have == 1;
  const uint8_t deletedBit = set.deleted ? 0 : 0x80;
  if (available < missing * kEntry) return false;
  for (size_t i = 0; i < missing; ++i) {
    const uint8_t type = t[i * kEntry];
    if ((type & 0x80) != deletedBit || (type | 0x80) != (needStream && i == 0 ? 0xC0 : 0xC1)) return false;
  }
  if (checkSum) {
    uint16_t sum = set.prefixChecksum(have);
    for (size_t i = 0; i < missing; ++i) {
      uint8_t entry[kEntry];
      std::memcpy(entry, t + i * kEntry, kEntry);
      entry[0] |= 0x80;
      sum = ExFATSetChecksumOn(sum, entry, kEntry);
    }
    if (sum != set.checksum) return false;
  }
  // The stream extension: where the cut left it, else the rest's first entry.
  const uint8_t* stream = needStream ? t : nullptr;
  const uint8_t nameLength = stream ? stream[3] : set.nameLength;
  if (nameLength == 0) return false;
  units = set.prefixUnits(have);
  for (size_t i = stream ? 1 : 0; i < missing; ++i)
    for (size_t u = 0; u < 15 && units.size() < nameLength; ++u) {
      const uint16_t unit = LE16(t + i * kEntry + 2 + 2 * u);
      if (unit == 0) return false;
      units.push_back(static_cast<char16_t>(unit));
    }
  if (units.size() != nameLength) return false;
  const uint16_t hash = stream ? LE16(stream + 4) : set.nameHash;
  uint16_t asciiHash = 0;
  hashChecked = ExFATAsciiNameHash(units, asciiHash);
  if (checkSum && hashChecked && asciiHash != hash) return false;
  return !stream || ExFATStreamEntryAcceptable(volume, LE32(stream + 20), static_cast<int64_t>(LE64(stream + 8)),
                                               static_cast<int64_t>(LE64(stream + 24)));
}

void JoinRest(TExFATEntrySet& set, const uint8_t* t, int64_t ofs, std::u16string units) {
  const size_t missing = size_t{set.secondaries} + 1 - set.prefixEntries();
  if (set.prefixEntries() == 1) {
    set.secondaryFlags = t[1];
    set.nameLength = t[3];
    set.nameHash = LE16(t + 4);
    set.validDataLength = static_cast<int64_t>(LE64(t + 8));
    set.firstCluster = LE32(t + 20);
    set.dataLength = static_cast<int64_t>(LE64(t + 24));
  }
  set.nameUnits = std::move(units);
  set.prefix.insert(set.prefix.end(), t, t + missing * kEntry);
  for (size_t i = 0; i < missing; ++i) set.prefixOfs.push_back(ofs + static_cast<int64_t>(i * kEntry));
  set.prefixBroken = false;
  if (Logger) Logger->LogFmt(DEBUG, "exFAT: the set at %d goes on in the cluster at %d", set.fileOfs, ofs);
}
}  // namespace

bool TExFATSetTails::complete(TExFATEntrySet& set, const TExFATVolume& volume) const {
  if (!set.cut()) return false;
  // Several rests may fit: names that differ in two neighbouring characters by +4 and -1 (IMG_2654 and
  // IMG_2693) sum alike in both the checksum and the name hash. A folder grows into clusters after the
  // ones it has, so the rest nearest after the cut wins, then the nearest before; a name whose hash
  // could be checked wins over one whose hash could not.
  const TTail* best = nullptr;
  std::u16string bestUnits;
  std::tuple<bool, bool, int64_t> bestRank{};
  for (const TTail& tail : FTails) {
    std::u16string units;
    bool hashChecked = false;
    if (!RestFits(set, volume, tail.Entries.data(), tail.Entries.size(), true, units, hashChecked)) continue;
    const int64_t distance = tail.Ofs - set.fileOfs;
    const std::tuple<bool, bool, int64_t> rank{!hashChecked, distance < 0, distance < 0 ? -distance : distance};
    if (best && !(rank < bestRank)) continue;
    best = &tail;
    bestUnits = std::move(units);
    bestRank = rank;
  }
  if (!best) return false;
  JoinRest(set, best->Entries.data(), best->Ofs, std::move(bestUnits));
  return true;
}

bool TExFATSetTails::completeFromLinked(TExFATEntrySet& set, const TExFATVolume& volume, int64_t ofs,
                                        const uint8_t* bytes, int64_t length) {
  if (!set.cut() || !bytes || length <= 0) return false;
  std::u16string units;
  bool hashChecked = false;
  if (!RestFits(set, volume, bytes, static_cast<size_t>(length), false, units, hashChecked)) return false;
  JoinRest(set, bytes, ofs, std::move(units));
  return true;
}
