#include "fs/exfat/exfatdirparser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "core/printf.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatsettails.h"
#include "fs/exfat/exfatvolume.h"
#include "storage/disks.h"
#include "storage/diskstream.h"

using enum TLogLevel;

namespace {
constexpr uint32_t kDiskChunk = 65536;
// The first piece an offset-mode parse reads past the bytes it was handed: most runs a scan meets are chance
// bytes that end within a few entries.
constexpr uint32_t kFirstDiskChunk = 4096;
constexpr int64_t kMaxUpcaseLength = 0x40000000;
// Stale name entries outside a set must not grow a name without end.
constexpr size_t kMaxNameUnits = 512;

bool HalfValid(uint16_t time, uint16_t date) {
  if (time != 0 && ((time & 0x1F) > 29 || ((time >> 5) & 0x3F) > 59 || (time >> 11) > 23)) return false;
  if (date != 0) {
    const uint32_t day = date & 0x1F, month = (date >> 5) & 0x0F;
    if (day < 1 || month < 1 || month > 12) return false;
  }
  return true;
}

bool StampValid(uint32_t stamp) { return HalfValid(static_cast<uint16_t>(stamp), static_cast<uint16_t>(stamp >> 16)); }

bool UtcOffsetValid(uint8_t b) { return b == 0 || (b >= 0x80 && b <= 0xFC); }

// The tests of one entry, shared by the parse and the quiet walk so that both answer alike.
bool FileEntryAcceptable(const uint8_t* e) {
  const uint8_t secondaries = e[1];
  const uint8_t attributes = e[4];
  return secondaries <= 20 && (attributes & 0xC8) == 0 && CheckExFATTimestamps(LE32(e + 8), LE32(e + 12), LE32(e + 16)) &&
         UtcOffsetValid(e[22]) && UtcOffsetValid(e[23]) && UtcOffsetValid(e[24]);
}

bool StreamEntryAcceptable(const TExFATVolume& volume, uint32_t firstCluster, int64_t validDataLength,
                           int64_t dataLength) {
  const bool emptyFile = firstCluster == 0 && dataLength == 0;
  if (!emptyFile && !volume.isValidCluster(firstCluster)) return false;
  // Lengths from disk are unsigned; one with the top bit set is no length.
  return dataLength >= 0 && validDataLength >= 0 && dataLength >= validDataLength;
}

// A set found by its bytes alone (a run the scan met, not a folder walked along its clusters) whose data would
// not fit on the whole disk is chance bytes, not an entry: a clip's or a photo's data can look like a set.
bool FoundSetLengthFits(const TExFATVolume& volume, int64_t dataLength) {
  TDisk* disk = volume.getDisk();
  return !disk || dataLength <= disk->GetSize();
}

bool BitmapEntryAcceptable(const TExFATVolume& volume, uint32_t cluster, int64_t dataLength) {
  const int64_t maxBytes = (volume.superBlock->clustercount + 1 + 7) / 8;
  return volume.isValidCluster(cluster) && dataLength >= 0 && dataLength <= maxBytes;
}

// A bitmap entry that gives its bitmap more bytes than the volume's clusters need is damaged, but still the
// root's bitmap entry: the root is known by it as the mount knows it, and its bitmap is read as long as the
// clusters need.
bool OversizedBitmapEntry(const TExFATVolume& volume, uint32_t cluster, int64_t dataLength) {
  return volume.isValidCluster(cluster) && dataLength > (volume.superBlock->clustercount + 1 + 7) / 8;
}

bool UpcaseLengthAcceptable(int64_t dataLength) { return dataLength >= 0 && dataLength <= kMaxUpcaseLength; }

// The name units of a name entry that a set takes, and whether it takes them all.
bool CountNameUnits(const uint8_t* e, size_t& units) {
  for (uint32_t i = 0; i < 15; ++i) {
    if (LE16(e + 2 + 2 * i) == 0) break;
    if (units >= kMaxNameUnits) return false;
    ++units;
  }
  return true;
}

// A stamp in hundredths of a second: its even second and the hundredths the entry adds (0 when none).
int64_t Hundredths(uint32_t seconds, uint8_t tenMs) {
  if (seconds == 0) return 0;
  return int64_t{seconds} * 100 + (tenMs <= 199 ? tenMs : 0);
}

}  // namespace

bool CheckExFATTimestamps(uint32_t created, uint32_t modified, uint32_t accessed) {
  return StampValid(created) && StampValid(modified) && StampValid(accessed);
}

uint32_t ExFATStampToUnix(uint32_t stamp, uint8_t utcOffset) {
  const auto date = static_cast<uint16_t>(stamp >> 16);
  const auto time = static_cast<uint16_t>(stamp);
  if (utcOffset < 0x80) return DosDateTimeToDateTime(date, time);
  const uint32_t utc = DosDateTimeToDateTimeUTC(date, time);
  if (utc == 0) return 0;
  // Bits 0-6 are a signed count of 15-minute steps east of UTC.
  const int32_t steps = ((utcOffset & 0x7F) ^ 0x40) - 0x40;
  const int64_t t = static_cast<int64_t>(utc) - static_cast<int64_t>(steps) * 900;
  return t > 0 && t <= UINT32_MAX ? static_cast<uint32_t>(t) : 0;
}

uint16_t TExFATEntrySet::prefixChecksum(size_t entries) const {
  entries = std::min(entries, prefixEntries());
  if (entries == 0) return 0;
  uint8_t entry[32];
  std::memcpy(entry, prefix.data(), 32);
  entry[0] |= 0x80;
  uint16_t sum = ExFATSetChecksum(entry, 32);
  for (size_t i = 1; i < entries; ++i) {
    std::memcpy(entry, prefix.data() + 32 * i, 32);
    entry[0] |= 0x80;
    sum = ExFATSetChecksumOn(sum, entry, 32);
  }
  return sum;
}

std::u16string TExFATEntrySet::prefixUnits(size_t entries) const {
  std::u16string units;
  entries = std::min(entries, prefixEntries());
  // Entry 0 is the file entry, 1 the stream extension, the rest name entries.
  for (size_t i = 2; i < entries; ++i)
    for (uint32_t u = 0; u < 15 && units.size() < nameLength; ++u) {
      const uint16_t unit = LE16(prefix.data() + 32 * i + 2 + 2 * u);
      if (unit == 0) return units;
      units.push_back(static_cast<char16_t>(unit));
    }
  return units;
}

std::string TExFATEntrySet::name() const {
  if (nameUnits.empty() && cut()) return Sprintf("cluster %d", firstCluster);
  return WideStrToStr(nameUnits, false);
}

int64_t ExFATWrittenAt(const TExFATEntrySet& set) { return Hundredths(set.modified, set.modified10ms); }

int64_t ExFATCreatedAt(const TExFATEntrySet& set) { return Hundredths(set.created, set.created10ms); }

// ---------------------------------------------------------------------------------------------------

TExFATDirectoryParser::TExFATDirectoryParser(TExFATVolume* volume, bool clusterMode)
    : TBaseObject("TExFATDirectoryParser"), FVolume(volume), FClusterMode(clusterMode) {}

TExFATDirectoryParser::~TExFATDirectoryParser() = default;

std::unique_ptr<TExFATDirectoryParser> TExFATDirectoryParser::CreateAtCluster(TExFATVolume* volume,
                                                                              uint32_t startCluster, bool contiguous,
                                                                              int64_t dataLength) {
  std::unique_ptr<TExFATDirectoryParser> p(new TExFATDirectoryParser(volume, true));
  p->FStream = std::make_unique<TMemoryStream>();
  p->FStartCluster = startCluster;
  p->FCurrentCluster = startCluster;
  p->FContiguous = contiguous;
  p->FDataLength = std::max<int64_t>(dataLength, 0);
  return p;
}

std::unique_ptr<TExFATDirectoryParser> TExFATDirectoryParser::CreateAtOffset(TExFATVolume* volume,
                                                                             int64_t diskOffset) {
  std::unique_ptr<TExFATDirectoryParser> p(new TExFATDirectoryParser(volume, false));
  p->FStream = std::make_unique<TMemoryStream>();
  p->FStartOfs = diskOffset;
  return p;
}

std::unique_ptr<TExFATDirectoryParser> TExFATDirectoryParser::CreateOnBuffer(TExFATVolume* volume,
                                                                             const void* buffer, int64_t length,
                                                                             int64_t diskOffset) {
  std::unique_ptr<TExFATDirectoryParser> p(new TExFATDirectoryParser(volume, false));
  p->FStream = std::make_unique<TBufMemoryStream>(buffer, length);
  p->FStartOfs = diskOffset;
  return p;
}

bool TExFATDirectoryParser::nextDirectoryCluster(uint32_t& next) {
  if (!FHaveCluster) {
    next = FStartCluster;
  } else if (FContiguous) {
    next = FCurrentCluster + 1;
  } else {
    const uint32_t fat = FVolume->getNextFatCluster(FCurrentCluster);
    if (fat == TExFATVolume::kEndOfChain) return false;
    if (fat < 2 && FVolume->bitmapLoaded && !FVolume->isAllocationBlockUsed(int64_t{FCurrentCluster} - 2)) {
      // A freed chain (a deleted folder whose FAT entries were cleared): its pieces lie in the clusters
      // still free, and the clusters of live files between them are passed over. The next cluster on
      // the disk may be such a file's, whose bytes would end or garble a set that runs on.
      next = FVolume->nextFreeCluster(FCurrentCluster + 1);
    } else {
      // Bad entries, and free ones in a cluster still in use: the folder is taken to go on in the next one.
      next = (fat < 2 || fat >= TExFATVolume::kBadCluster) ? FCurrentCluster + 1 : fat;
    }
  }
  if (!FVolume->isReadableCluster(next)) {
    LogFmt(DEBUG, "directory cluster %d lies outside the heap; parse ends", next);
    // A cluster of the heap past the disk's end is a piece of the folder that is not there to read.
    if (FVolume->isValidCluster(next)) FIncomplete = true;
    return false;
  }
  if (FVisited.count(next)) {
    LogFmt(DEBUG, "directory chain returns to cluster %d; parse ends", next);
    return false;
  }
  if (FClustersRead >= FVolume->superBlock->clustercount) return false;
  // A folder's data length bounds it too: a deleted folder's freed chain would go on cluster by cluster.
  if (FDataLength > 0 && FClustersRead * static_cast<int64_t>(FVolume->superBlock->clustersize) >= FDataLength)
    return false;
  return true;
}

bool TExFATDirectoryParser::readDirectoryPiece(uint32_t cluster, int64_t from, int64_t count) {
  const uint64_t filledBefore = ReadBlocksFilled;
  const bool ok = FVolume->readCluster(*FStream, cluster, from, count);
  if (!ok || ReadBlocksFilled != filledBefore) {
    // Zeros in place of unreadable blocks read as the folder's end: what lay after them is missing.
    LogFmt(ERROR, "directory cluster %d could not be read whole; the listing ends there", cluster);
    FIncomplete = true;
  }
  return ok;
}

bool TExFATDirectoryParser::fillStream(bool followChain) {
  if (FStream->Size() - FStream->Position() >= kEntrySize) return true;
  if (!followChain || !FVolume) return false;
  if (FClusterMode) {
    // A piece of the cluster at a time: a directory ends (an entry of type 0) long before the end of a
    // cluster of several MiB, which would otherwise be read whole for a few entries.
    const int64_t clusterSize = FVolume->superBlock->clustersize;
    if (FHaveCluster && FClusterBytesRead < clusterSize) {
      const int64_t want = std::min<int64_t>(kDiskChunk, clusterSize - FClusterBytesRead);
      if (!readDirectoryPiece(FCurrentCluster, FClusterBytesRead, want)) return false;
      FStreamBase = FVolume->clusterDiskOffset(FCurrentCluster) + FClusterBytesRead;
      FClusterBytesRead += want;
      return FStream->Size() >= kEntrySize;
    }
    uint32_t next = 0;
    const bool known = FHaveCluster && nextClusterKnown();
    if (!nextDirectoryCluster(next)) return false;
    // A cluster that runs past the disk's end is refused whole, as a read of all of it would be.
    TDiskStream* disk = FVolume->diskStream;
    if (!disk || FVolume->clusterDiskOffset(next) + clusterSize > disk->Size()) {
      FIncomplete = true;
      return false;
    }
    const int64_t want = std::min<int64_t>(kDiskChunk, clusterSize);
    if (!readDirectoryPiece(next, 0, want)) return false;
    if (known && ownLink(FCurrentCluster, next)) FOwnLinkStarts.insert(FVolume->clusterDiskOffset(next));
    FCurrentCluster = next;
    FHaveCluster = true;
    FVisited.insert(next);
    ++FClustersRead;
    FClusterBytesRead = want;
    FStreamBase = FVolume->clusterDiskOffset(next);
    return FStream->Size() >= kEntrySize;
  }
  // Offset mode: the next piece of the disk, from just after what was walked so far.
  const int64_t next = FStreamBase + FStream->Position();
  TDiskStream* disk = FVolume->diskStream;
  if (!disk) return false;
  const int64_t diskSize = disk->Size();
  if (next < 0 || next + kEntrySize > diskSize) return false;
  const int64_t chunk = FOnDisk ? kDiskChunk : kFirstDiskChunk;
  const auto want = static_cast<int32_t>(std::min<int64_t>(chunk - (next % chunk), diskSize - next));
  if (disk->Seek(next, TSeekOrigin::soBeginning) != next) return false;
  // The stream before reads the piece it replaces: the new piece gets a buffer of its own.
  std::vector<uint8_t> piece(static_cast<size_t>(want));
  if (disk->Read(piece.data(), want) != want) return false;
  FPiece.swap(piece);
  FStream = std::make_unique<TBufMemoryStream>(FPiece.data(), want);
  FStreamBase = next;
  FOnDisk = true;
  return want >= static_cast<int32_t>(kEntrySize);
}

void TExFATDirectoryParser::parse(TExFATDirectoryVisitor* visitor, bool followChain) {
  FVisitor = visitor;
  if (visitor) visitor->FParser = this;
  FEntriesParsed = 0;
  FSkippedInARow = 0;
  FSetsFound = FSetsReported = 0;
  FSet = TExFATEntrySet{};
  FRootMask = 0;
  if (!FClusterMode) {
    FStreamBase = FStartOfs;
    FLastKnownEnd = FStartOfs;
  } else {
    FLastKnownEnd = 0;
  }
  if (!FVolume) return;

  uint8_t e[kEntrySize];
  while (true) {
    // Garbage where a folder whose clusters are known goes on: one bad cluster must not hide the rest.
    if (FSkippedInARow >= kMaxSkippedInARow && !skipDamagedCluster()) break;
    if (!fillStream(followChain)) break;
    FEntryOfs = FStreamBase + FStream->Position();
    if (FStream->Read(e, kEntrySize) != static_cast<int32_t>(kEntrySize)) break;
    if (walkedRanges) {
      if (!walkedRanges->empty() && walkedRanges->back().second == FEntryOfs)
        walkedRanges->back().second += kEntrySize;
      else
        walkedRanges->emplace_back(FEntryOfs, FEntryOfs + kEntrySize);
    }

    uint8_t type = e[0];
    bool justClosed = false;
    const bool inSet = FSet.remaining > 0;
    if (FSet.remaining > 0) {
      --FSet.remaining;
      justClosed = FSet.remaining == 0;
    }
    bool deletedForm = false;
    if (type == 0x05 || type == 0x40 || type == 0x41) {
      type |= 0x80;
      deletedForm = true;
    }
    // A new file entry where the set still counts entries and a cluster begins: the set was cut by its
    // cluster's end, and its file is still named by what was read of it. Inside a cluster it is damaged
    // and gone.
    if (inSet && type == 0x85 && cutAtClusterEnd()) completeSet();
    if (type == 0x81 || type == 0x82 || type == 0x83) {
      if (FRootMask == 0) FRootFirstOfs = FEntryOfs;
      FRootMask |= type == 0x81 ? 1u : type == 0x82 ? 4u : 2u;
    } else {
      FRootMask = 0;
    }
    if (type == 0x00) {
      // A folder's end is followed by nothing but unused entries; entries in use after it are not its end.
      if (endMarkerIsDamage() && skipDamagedCluster()) {
        ++FEntriesParsed;
        continue;
      }
      // The last entry a set counted on is no entry of it, but what came before is the set's.
      if (justClosed) completeSet();
      break;
    }

    const bool accepted = handleEntry(type, e, deletedForm);
    if (accepted) {
      FSkippedInARow = 0;
      FLastKnownEnd = FEntryOfs + kEntrySize;
    } else {
      ++FSkippedInARow;
      FRootMask = 0;
    }
    if (inSet && type != 0x85) extendPrefix(e, type, accepted);
    if (justClosed && type != 0x85) completeSet();
    if (FRootMask == 7) FRootMask = 0;
    ++FEntriesParsed;
    if (maxEntries >= 0 && FEntriesParsed >= maxEntries) break;
  }
  // A set cut off where the walk ends (a deleted folder's listing in pieces, the end of a run) is listed
  // under the part of its name that was read.
  if (FSet.remaining > 0) completeSet();
}

bool TExFATDirectoryParser::ownLink(uint32_t cluster, uint32_t next) {
  return FVolume && FVolume->bitmapLoaded && FVolume->isValidCluster(cluster) && FVolume->isValidCluster(next) &&
         FVolume->isAllocationBlockUsed(int64_t{cluster} - 2) && FVolume->isAllocationBlockUsed(int64_t{next} - 2);
}

bool TExFATDirectoryParser::joinLinkedRest() {
  // A walk along the folder's clusters has read its next one already; an offset-mode parse read the disk's.
  if (FClusterMode || !FVolume || FVolume->superBlock->fatcount == 0 || FSet.prefixOfs.empty()) return false;
  const int64_t clusterSize = FVolume->superBlock->clustersize;
  const int64_t at = FSet.prefixOfs.back() - FVolume->clusterDiskOffset(2);
  if (clusterSize <= 0 || at < 0) return false;
  const int64_t cluster = at / clusterSize + 2;
  if (!FVolume->isValidCluster(cluster)) return false;
  const auto current = static_cast<uint32_t>(cluster);
  const uint32_t next = FVolume->getNextFatCluster(current);
  if (!FVolume->isReadableCluster(next) || !ownLink(current, next)) return false;
  const size_t missing = size_t{FSet.secondaries} + 1 - FSet.prefixEntries();
  const auto bytes = static_cast<uint32_t>(std::min<int64_t>(static_cast<int64_t>(missing * kEntrySize), clusterSize));
  std::vector<uint8_t> rest(bytes);
  TDisk* disk = FVolume->getDisk();
  const int64_t ofs = FVolume->clusterDiskOffset(next);
  if (!disk || !disk->read(ofs, bytes, rest.data())) return false;
  return TExFATSetTails::completeFromLinked(FSet, *FVolume, ofs, rest.data(), bytes);
}

bool TExFATDirectoryParser::nextClusterKnown() {
  if (!FClusterMode || !FHaveCluster || !FVolume) return false;
  const int64_t clusterSize = FVolume->superBlock->clustersize;
  if (FContiguous) return FDataLength > 0 && FClustersRead * clusterSize < FDataLength;
  if (FVolume->superBlock->fatcount == 0) return false;
  // Only a link the FAT holds says where the folder goes on; a cleared or bad entry is a guess.
  return FVolume->isValidCluster(FVolume->getNextFatCluster(FCurrentCluster));
}

bool TExFATDirectoryParser::endMarkerIsDamage() const {
  if (!FClusterMode) return false;
  const uint8_t* memory = FStream->Memory();
  const int64_t size = FStream->Size();
  for (int64_t at = FStream->Position(); memory && at + kEntrySize <= size; at += kEntrySize)
    if (memory[at] != 0) return true;
  return false;
}

bool TExFATDirectoryParser::skipDamagedCluster() {
  if (!nextClusterKnown()) return false;
  LogFmt(ERROR, "directory cluster %d holds no sound entries; the listing goes on in the next cluster", FCurrentCluster);
  FIncomplete = true;
  FSkippedInARow = 0;
  FSet = TExFATEntrySet{};
  FRootMask = 0;
  FClusterBytesRead = FVolume->superBlock->clustersize;
  FStream->Seek(0, TSeekOrigin::soEnd);
  return true;
}

namespace {
// The entry types the walk below weighs (0x05, 0x40 and 0x41 as the types they are in use), and the end of
// the folder: an entry of any other type is only skipped.
constexpr std::array<bool, 256> kWeighedTypes = [] {
  std::array<bool, 256> t{};
  for (uint8_t type : {0x00, 0x05, 0x40, 0x41, 0x81, 0x82, 0x83, 0x85, 0xC0, 0xC1}) t[type] = true;
  return t;
}();
}  // namespace

namespace {
// The type an entry is weighed as: 0x05, 0x40 and 0x41 as the types they are in use.
uint8_t WeighedType(uint8_t type) { return type == 0x05 || type == 0x40 || type == 0x41 ? type | 0x80 : type; }

// Whether the walk below takes an entry of its weighed type as a set's or the root's entry, by the entry's own
// fields; nameLength is the name length a stream extension before it gave (0: none). The end of the folder
// and a label are taken.
bool EntryTaken(const TExFATVolume& volume, const uint8_t* e, uint8_t type, uint8_t nameLength) {
  switch (type) {
    case 0x81:
      return BitmapEntryAcceptable(volume, LE32(e + 20), static_cast<int64_t>(LE64(e + 24))) ||
             OversizedBitmapEntry(volume, LE32(e + 20), static_cast<int64_t>(LE64(e + 24)));
    case 0x82:
      return UpcaseLengthAcceptable(static_cast<int64_t>(LE64(e + 24))) && volume.isValidCluster(LE32(e + 20));
    case 0x85:
      return FileEntryAcceptable(e);
    case 0xC0:
      return e[3] != 0 && StreamEntryAcceptable(volume, LE32(e + 20), static_cast<int64_t>(LE64(e + 8)),
                                                static_cast<int64_t>(LE64(e + 24)));
    case 0xC1:
      return nameLength != 0;
    default:
      return true;
  }
}

// After a first entry of the type given that the walk below does not take: whether each of the next seven
// is skipped as the walk skips it, opening, closing and naming nothing, so that the walk gives up after
// them. Entries of weighed types are, where their own fields rule them out (a name entry only while no
// stream extension before it gave a name length).
bool SkippedAlike(const TExFATVolume& volume, const uint8_t* buffer, uint8_t firstType) {
  constexpr uint32_t kSize = TExFATDirectoryParser::kEntrySize;
  uint8_t nameLength = firstType == 0xC0 ? buffer[3] : 0;
  for (uint32_t i = 1; i < TExFATDirectoryParser::kMaxSkippedInARow; ++i) {
    const uint8_t* e = buffer + i * kSize;
    if (!kWeighedTypes[e[0]]) continue;
    const uint8_t type = WeighedType(e[0]);
    if (EntryTaken(volume, e, type, nameLength)) return false;
    if (type == 0x85) nameLength = 0;
    if (type == 0xC0) nameLength = e[3];
  }
  return true;
}
}  // namespace

bool TExFATDirectoryParser::WalksQuietly(const TExFATVolume& volume, const uint8_t* buffer, int64_t length,
                                         uint32_t& entries) {
  // Chance bytes, most candidates of a scan: a first entry the walk does not take, then entries of no type
  // it weighs, skipped until it gives up, with nothing open that they could close or list.
  if (buffer && length >= static_cast<int64_t>(kMaxSkippedInARow * kEntrySize)) {
    // Looked at together: a branch a slot costs more than the looks.
    bool weighed = false;
    for (uint32_t i = 1; i < kMaxSkippedInARow; ++i) weighed |= kWeighedTypes[buffer[i * kEntrySize]];
    const uint8_t type = WeighedType(buffer[0]);
    // A name entry with no stream extension before it names nothing.
    const bool taken = EntryTaken(volume, buffer, type, 0);
    if (!taken && (!weighed || SkippedAlike(volume, buffer, type))) {
      entries = kMaxSkippedInARow;
      return true;
    }
    // A first entry taken alone (a label, a chance file entry or stream extension) closes nothing and
    // lists nothing when the next eight are skipped: the walk below gives up after them.
    const bool acceptedType = type == 0x81 || type == 0x82 || type == 0x83 || type == 0x85 || type == 0xC0;
    if (taken && acceptedType && !weighed && length >= static_cast<int64_t>((kMaxSkippedInARow + 1) * kEntrySize) &&
        !kWeighedTypes[buffer[kMaxSkippedInARow * kEntrySize]]) {
      entries = kMaxSkippedInARow + 1;
      return true;
    }
  }
  // The parse's own steps on the few fields that steer it; see parse() and the handlers.
  int32_t remaining = -1;
  uint8_t nameLength = 0;
  size_t nameUnits = 0;
  uint32_t firstCluster = 0;
  int64_t dataLength = 0;
  uint32_t skipped = 0;
  // The set's entries in order from its file entry (see the parse's prefix), and how many it counts.
  uint32_t inOrder = 0, counted = 0;
  bool orderBroken = false;
  // Whether the parse may list the set: it has name units, or a stream extension that names the file of a
  // set cut short (whether at a cluster's end only the parse tells).
  const auto mayList = [&] {
    const bool emptyFile = firstCluster == 0 && dataLength == 0;
    const bool cutAfterStream = inOrder >= 2 && inOrder < counted + 1 && !emptyFile;
    return (nameUnits > 0 || cutAfterStream) && (emptyFile || volume.isValidCluster(firstCluster)) &&
           FoundSetLengthFits(volume, dataLength);
  };
  uint32_t rootMask = 0;
  uint32_t parsed = 0;
  int64_t pos = 0;
  while (skipped < kMaxSkippedInARow) {
    // Past the buffer the parse reads the disk: only a real parse knows what it finds there.
    if (!buffer || length - pos < static_cast<int64_t>(kEntrySize)) return false;
    const uint8_t* e = buffer + pos;
    pos += kEntrySize;
    uint8_t type = e[0];
    bool justClosed = false;
    if (remaining > 0) {
      --remaining;
      justClosed = remaining == 0;
    }
    type = WeighedType(type);
    // A set a new file entry cuts is listed by what was read of it.
    if (type == 0x85 && (remaining > 0 || justClosed) && mayList()) return false;
    if (type == 0x81 || type == 0x82 || type == 0x83) {
      rootMask |= type == 0x81 ? 1u : type == 0x82 ? 4u : 2u;
      // A whole root triple is news for the visitor.
      if (rootMask == 7) return false;
    } else {
      rootMask = 0;
    }
    if (type == 0x00) {
      if (justClosed) remaining = 1;  // the parse lists the set: see below
      break;
    }

    bool accepted = false;
    switch (type) {
      case 0x81:
        accepted = BitmapEntryAcceptable(volume, LE32(e + 20), static_cast<int64_t>(LE64(e + 24))) ||
                   OversizedBitmapEntry(volume, LE32(e + 20), static_cast<int64_t>(LE64(e + 24)));
        break;
      case 0x82:
        accepted = UpcaseLengthAcceptable(static_cast<int64_t>(LE64(e + 24))) && volume.isValidCluster(LE32(e + 20));
        break;
      case 0x83:
        accepted = true;
        break;
      case 0x85:
        nameLength = 0;
        nameUnits = 0;
        firstCluster = 0;
        dataLength = 0;
        accepted = FileEntryAcceptable(e);
        remaining = accepted ? e[1] : -1;
        inOrder = accepted ? 1 : 0;
        counted = e[1];
        orderBroken = false;
        break;
      case 0xC0:
        nameLength = e[3];
        if (nameLength == 0) break;
        firstCluster = LE32(e + 20);
        dataLength = static_cast<int64_t>(LE64(e + 24));
        accepted = StreamEntryAcceptable(volume, firstCluster, static_cast<int64_t>(LE64(e + 8)), dataLength);
        break;
      case 0xC1:
        accepted = nameLength != 0 && CountNameUnits(e, nameUnits);
        break;
      default:
        break;
    }
    if (accepted) {
      skipped = 0;
    } else {
      ++skipped;
      rootMask = 0;
    }
    if ((remaining > 0 || justClosed) && type != 0x85 && inOrder > 0 && !orderBroken) {
      if (accepted && type == (inOrder == 1 ? 0xC0 : 0xC1))
        ++inOrder;
      else
        orderBroken = true;
    }
    if (justClosed && type != 0x85) {
      if (mayList()) return false;
      remaining = -1;
      nameLength = 0;
      nameUnits = 0;
      firstCluster = 0;
      dataLength = 0;
      inOrder = counted = 0;
    }
    ++parsed;
  }
  // The parse lists a set cut off at its end too.
  if (remaining > 0 && mayList()) return false;
  entries = parsed;
  return true;
}

void TExFATDirectoryParser::extendPrefix(const uint8_t* e, uint8_t type, bool accepted) {
  if (FSet.prefixBroken || FSet.prefix.empty()) return;
  const uint8_t expected = FSet.prefixEntries() == 1 ? 0xC0 : 0xC1;
  if (!accepted || type != expected) {
    FSet.prefixBroken = true;
    return;
  }
  FSet.prefix.insert(FSet.prefix.end(), e, e + kEntrySize);
  FSet.prefixOfs.push_back(FEntryOfs);
}

void TExFATDirectoryParser::cutAtForeignCluster() {
  const int64_t clusterSize = FVolume->superBlock->clustersize;
  if (clusterSize <= 0) return;
  const int64_t heap = FVolume->clusterDiskOffset(2);
  for (size_t i = 1; i < FSet.prefixOfs.size(); ++i) {
    const int64_t at = FSet.prefixOfs[i] - heap;
    // A cluster the folder's own link led to is the set's: a sum that does not add up is damage there.
    if (at < 0 || at % clusterSize != 0 || FOwnLinkStarts.count(FSet.prefixOfs[i])) continue;
    LogFmt(DEBUG, "the set at %d is not whole there: it ends at the cluster at %d", FSet.fileOfs,
           FSet.prefixOfs[i]);
    FSet.prefix.resize(i * kEntrySize);
    FSet.prefixOfs.resize(i);
    FSet.prefixBroken = true;
    return;
  }
}

bool TExFATDirectoryParser::cutAtClusterEnd() const {
  const int64_t clusterSize = FVolume ? FVolume->superBlock->clustersize : 0;
  if (!FSet.cut() || clusterSize <= 0) return false;
  const int64_t next = FSet.prefixOfs.back() + static_cast<int64_t>(kEntrySize) - FVolume->clusterDiskOffset(2);
  return next > 0 && next % clusterSize == 0;
}

void TExFATDirectoryParser::completeSet() {
  if (FSet.deleted && !FSet.cut() && !FSet.prefix.empty() && FSet.prefixChecksum(FSet.prefixEntries()) != FSet.checksum)
    cutAtForeignCluster();
  // A deleted set that stops short after running into a freed cluster that begins like a name entry (a
  // photo's bytes may): that cluster is not its folder's, the set was cut where it began.
  if (FSet.deleted && FSet.cut() && !cutAtClusterEnd()) cutAtForeignCluster();
  const bool cut = cutAtClusterEnd();
  if (cut) {
    // Only the entries read in order are the set's; the rest may begin another cluster the scan kept.
    FSet.nameUnits = FSet.prefixUnits(FSet.prefixEntries());
    if (!joinLinkedRest() && FVolume->setTails) FVolume->setTails->complete(FSet, *FVolume);
  }
  const bool emptyFile = FSet.firstCluster == 0 && FSet.dataLength == 0;
  // A set its cluster's end cut before its name still names its file by its stream extension: its first
  // cluster and size.
  const bool named = !FSet.nameUnits.empty() || (cut && FSet.cut() && FSet.prefixEntries() >= 2 && !emptyFile);
  if (named && (emptyFile || FVolume->isValidCluster(FSet.firstCluster)) &&
      (FClusterMode || FoundSetLengthFits(*FVolume, FSet.dataLength))) {
    ++FSetsFound;
    if (FVisitor) {
      FVisitor->visitFile();
      ++FSetsReported;
    }
  }
  FSet = TExFATEntrySet{};
}

bool TExFATDirectoryParser::handleEntry(uint8_t type, const uint8_t* e, bool deletedForm) {
  switch (type) {
    case 0x81:
      return handleBitmap(e);
    case 0x82:
      return handleUpcase(e);
    case 0x83:
      return handleLabel(e);
    case 0x85:
      return handleFile(e, deletedForm);
    case 0xC0:
      return handleStream(e);
    case 0xC1:
      return handleName(e);
    default:
      return false;
  }
}

bool TExFATDirectoryParser::handleFile(const uint8_t* e, bool deleted) {
  // Nothing of an earlier set that was cut short may pass on to this one.
  FSet = TExFATEntrySet{};
  FSet.deleted = deleted;
  FSet.fileOfs = FEntryOfs;
  const uint8_t secondaries = e[1];
  FSet.checksum = LE16(e + 2);
  FSet.attributes = e[4];
  FSet.created = LE32(e + 8);
  FSet.modified = LE32(e + 12);
  FSet.accessed = LE32(e + 16);
  FSet.created10ms = e[20];
  FSet.modified10ms = e[21];
  const uint8_t offsets[3] = {e[22], e[23], e[24]};
  if (!FileEntryAcceptable(e)) {
    FSet.remaining = -1;
    return false;
  }
  FSet.remaining = secondaries;
  FSet.secondaries = secondaries;
  FSet.prefix.assign(e, e + kEntrySize);
  FSet.prefixOfs.assign(1, FEntryOfs);
  FSet.created = ExFATStampToUnix(FSet.created, offsets[0]);
  FSet.modified = ExFATStampToUnix(FSet.modified, offsets[1]);
  FSet.accessed = ExFATStampToUnix(FSet.accessed, offsets[2]);
  return true;
}

bool TExFATDirectoryParser::handleStream(const uint8_t* e) {
  FSet.secondaryFlags = e[1];
  FSet.nameLength = e[3];
  if (FSet.nameLength == 0) return false;
  FSet.nameHash = LE16(e + 4);
  FSet.validDataLength = static_cast<int64_t>(LE64(e + 8));
  FSet.firstCluster = LE32(e + 20);
  FSet.dataLength = static_cast<int64_t>(LE64(e + 24));
  return StreamEntryAcceptable(*FVolume, FSet.firstCluster, FSet.validDataLength, FSet.dataLength);
}

bool TExFATDirectoryParser::handleName(const uint8_t* e) {
  if (FSet.nameLength == 0) return false;
  // The same walk as CountNameUnits, keeping the units.
  for (uint32_t i = 0; i < 15; ++i) {
    const uint16_t unit = LE16(e + 2 + 2 * i);
    if (unit == 0) break;
    if (FSet.nameUnits.size() >= kMaxNameUnits) return false;
    FSet.nameUnits.push_back(static_cast<char16_t>(unit));
  }
  return true;
}

bool TExFATDirectoryParser::handleBitmap(const uint8_t* e) {
  FEntryCluster = LE32(e + 20);
  FEntryDataLength = static_cast<int64_t>(LE64(e + 24));
  if (BitmapEntryAcceptable(*FVolume, FEntryCluster, FEntryDataLength)) {
    if (FVisitor) FVisitor->visitBitmap();
    return true;
  }
  if (!OversizedBitmapEntry(*FVolume, FEntryCluster, FEntryDataLength)) return false;
  LogFmt(WARNING, "the bitmap entry at %d gives its bitmap %d bytes, more than the volume's %d clusters need", FEntryOfs,
         FEntryDataLength, FVolume->superBlock->clustercount);
  if (FVisitor) FVisitor->visitOversizedBitmap();
  return true;
}

bool TExFATDirectoryParser::handleUpcase(const uint8_t* e) {
  const uint32_t checksum = LE32(e + 4);
  FEntryCluster = LE32(e + 20);
  FEntryDataLength = static_cast<int64_t>(LE64(e + 24));
  if (!UpcaseLengthAcceptable(FEntryDataLength)) return false;
  if (FVisitor) FVisitor->visitUpcaseTable(checksum);
  return FVolume->isValidCluster(FEntryCluster);
}

bool TExFATDirectoryParser::handleLabel(const uint8_t* e) {
  const std::string label = UTF16ToStr(e + 2, 11, 22, false);
  if (FVisitor) FVisitor->visitLabel(label);
  return true;
}

uint16_t ExFATSetChecksum(const uint8_t* set, size_t length) {
  uint16_t sum = 0;
  for (size_t i = 0; i < length; ++i) {
    if (i == 2 || i == 3) continue;
    sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + set[i]);
  }
  return sum;
}

uint16_t ExFATSetChecksumOn(uint16_t sum, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + bytes[i]);
  return sum;
}

uint32_t ExFATTableChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = ((sum & 1) ? 0x80000000u : 0) + (sum >> 1) + data[i];
  return sum;
}

bool ExFATFileEntryAcceptable(const uint8_t* entry) { return FileEntryAcceptable(entry); }

bool ExFATStreamEntryAcceptable(const TExFATVolume& volume, uint32_t firstCluster, int64_t validDataLength,
                                int64_t dataLength) {
  return StreamEntryAcceptable(volume, firstCluster, validDataLength, dataLength);
}

bool ExFATAsciiNameHash(const std::u16string& name, uint16_t& hash) {
  hash = 0;
  for (char16_t unit : name) {
    if (unit >= 0x80) return false;
    const auto up = static_cast<uint16_t>(unit >= u'a' && unit <= u'z' ? unit - 32 : unit);
    for (const uint8_t byte : {static_cast<uint8_t>(up & 0xFF), static_cast<uint8_t>(up >> 8)})
      hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + byte);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------------

void TExFATVolumeItemVisitor::visitFile() {
  if (!FParentItem) return;
  const TExFATEntrySet& s = FParser->set();
  if (s.fileOfs < listFrom) return;
  if (listWithin && std::none_of(listWithin->begin(), listWithin->end(),
                                 [&s](const auto& r) { return s.fileOfs >= r.first && s.fileOfs < r.second; }))
    return;
  auto* volume = dynamic_cast<TExFATVolume*>(FParentItem->getVolume());
  auto* item = new TExFATVolumeItem(s.name(), volume, s.firstCluster, s.dataLength, (s.attributes & 0x10) != 0);
  item->datecreated = s.created;
  item->datemodified = s.modified;
  item->datelastacc = s.accessed;
  item->fileattr = s.attributes;
  item->namehash = s.nameHash;
  item->fileofs = s.fileOfs;
  item->setValidlen(s.validDataLength);
  if (s.secondaryFlags & 0x02) item->setFlag(TVolumeItemFlag::DATA_CONTIGUOUS, true);
  if (s.deleted) item->setFlag(TVolumeItemFlag::DELETED, true);
  // Without a FAT a deleted file kept in a chain is read as one run from its first cluster: past that
  // cluster the bytes are a guess.
  if (volume && volume->superBlock->fatcount == 0 && s.deleted && !(s.secondaryFlags & 0x02) && !item->isContainer() &&
      s.dataLength > static_cast<int64_t>(volume->superBlock->clustersize))
    item->markDoubt(TVolumeItemFlag::DATA_GUESSED, TDoubtReason::ChainLost);
  item->remains = remains;
  if (volume && volume->clustersUnplaced) {
    // Where its clusters lie is not known: nothing of the disk is read as its bytes, nor as a folder's
    // listing (the runs the scan found are listed as found).
    item->setFlag(item->isContainer() ? TVolumeItemFlag::NOADDCHILDREN : TVolumeItemFlag::DATA_UNLOCATED, true);
  } else {
    if (volume && (s.deleted || remains)) item->judgeDeletedData();
    // Told in the list where its data reach past the disk's or the volume's end.
    if (volume) item->judgeRunsEnd();
  }
  if (extraFlags) item->setFlag(extraFlags, true);
  if (!FParentItem->addChild(item)) delete item;
}

void TExFATGetRootInfoVisitor::visitLabel(const std::string& label) {
  FVolume->labelOfs = FVolume->clusterOffset(FParser->currentCluster());
  if (!label.empty()) FVolume->FName = label;
}

void TExFATGetRootInfoVisitor::visitBitmap() {
  if (!FVolume->bitmapLoaded || FVolume->bitmapSize == 0 || (FVolume->superBlock->volumestate & 1) != 0) {
    FVolume->bitmapClus = FParser->entryCluster();
    FVolume->bitmapSize = FParser->entryDataLength();
    FVolume->bitmapOfs = FVolume->clusterOffset(FVolume->bitmapClus);
    FVolume->loadBitmap();
  } else {
    Log(ERROR, "Second bitmap found, but volumeStateFlag_ScndFATactive is not set => using still first bitmap!");
  }
}

void TExFATGetRootInfoVisitor::visitUpcaseTable(uint32_t checksum) {
  FVolume->upcaseChecksum = checksum;
  FVolume->upcaseClus = FParser->entryCluster();
  FVolume->upcaseSize = FParser->entryDataLength();
  FVolume->upcaseOfs = FVolume->clusterOffset(FVolume->upcaseClus);
}
