#include "fs/fat/fattablepages.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/byteorder.h"
#include "core/logging.h"
#include "fs/fat/fattable.h"
#include "storage/cacheddisk.h"

using enum TLogLevel;

namespace {
// A group that cannot be read whole is read again in pieces this large, so that one bad sector holds back
// only the entries it carries.
constexpr uint32_t kPieceBytes = 512;

// Byte offset of a cluster's entry from the table's start.
int64_t EntryOffset(TFatType type, uint32_t cluster) {
  switch (type) {
    case FAT12: return int64_t(cluster) + cluster / 2;
    case FAT16: return int64_t(cluster) * 2;
    default: return int64_t(cluster) * 4;
  }
}

}  // namespace

TClusterBits::TClusterBits(size_t words) : FSize(words) {
  if (words == 0) return;
  FWords.reset(static_cast<uint64_t*>(std::calloc(words, sizeof(uint64_t))));
  if (!FWords) throw std::bad_alloc();
}

namespace {
// The mask of bits at .. at + n - 1 of one word (n from 1 to 64 - at).
uint64_t Mask(uint64_t at, uint64_t n) { return (n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1) << at; }
}  // namespace

void TClusterBits::setRange(uint64_t from, uint64_t to) {
  for (uint64_t b = from; b < to;) {
    const uint64_t n = std::min<uint64_t>(64 - b % 64, to - b);
    FWords[b / 64] |= Mask(b % 64, n);
    b += n;
  }
}

uint64_t TClusterBits::firstSet(uint64_t from, uint64_t to) const {
  for (uint64_t b = from; b < to;) {
    const uint64_t n = std::min<uint64_t>(64 - b % 64, to - b);
    if (const uint64_t hit = FWords[b / 64] & Mask(b % 64, n)) return b - b % 64 + uint64_t(std::countr_zero(hit));
    b += n;
  }
  return to;
}

bool TClusterBits::setRangeNoting(uint64_t from, uint64_t to, TClusterBits& twice) {
  bool again = false;
  for (uint64_t b = from; b < to;) {
    const uint64_t n = std::min<uint64_t>(64 - b % 64, to - b);
    const uint64_t mask = Mask(b % 64, n);
    if (const uint64_t hit = FWords[b / 64] & mask) {
      twice.FWords[b / 64] |= hit;
      again = true;
    }
    FWords[b / 64] |= mask;
    b += n;
  }
  return again;
}

TFATTablePages::TFATTablePages(const TPlace& place) : FPlace(place) {
  FPageCount = (place.Last >> kShift) + 1;
  // The last cluster whose entry lies on the disk in the copy that lies first.
  uint32_t lastOnDisk = place.Last;
  const int64_t diskBytes = place.Disk ? place.Disk->GetSize() : 0;
  if (diskBytes > 0) {
    const int64_t tableBytes = diskBytes - std::min(place.TableOfs, place.TableOfs + place.OtherDelta);
    const int bits = place.Type == FAT12 ? 12 : place.Type == FAT16 ? 16 : 32;
    const int64_t entries = tableBytes <= 0 ? 0 : tableBytes * 8 / bits;
    lastOnDisk = static_cast<uint32_t>(std::clamp<int64_t>(entries - 1, 0, place.Last));
  }
  FDiskPages = std::min(FPageCount, (lastOnDisk >> kShift) + 1);
  FDerived.assign(FDiskPages, 0);
  FFree = TClusterBits(size_t(FDiskPages) * kWords);
  FUsed = TClusterBits(size_t(FDiskPages) * kWords);
  if (FDiskPages < FPageCount) {
    FAllRead = false;
    FPastUsed.assign(kWords, ~uint64_t(0));
  }
  if (place.Last <= kMaxLinkClusters) {
    FLinkBits = lastOnDisk + 1;
    FOnce = TClusterBits(size_t(FLinkBits) / 64 + 1);
    FTwice = TClusterBits(size_t(FLinkBits) / 64 + 1);
  }
}

bool TFATTablePages::countLink(uint32_t value) {
  if (value < FLinkBits) {
    const bool before = FOnce.test(value);
    if (before) FTwice.set(value);
    FOnce.set(value);
    return !before;
  }
  uint8_t& n = FFarLinks[value];
  n = static_cast<uint8_t>(std::min(n + 1, 2));
  return n == 1;
}

bool TFATTablePages::readSound(int64_t offset, uint32_t count, uint8_t* buffer) {
  TDisk* disk = FPlace.Disk;
  if (!disk || offset < 0 || offset + int64_t(count) > disk->GetSize()) return false;
  const uint64_t filledBefore = ReadBlocksFilled;
  auto* cached = dynamic_cast<TCachedDisk*>(disk);
  const bool read = cached ? cached->readThrough(offset, count, buffer) : disk->read(offset, count, buffer);
  // Table reads are no file's bytes: a save that reads the table on its way counts no zeros of it.
  const bool sound = read && ReadBlocksFilled == filledBefore;
  ReadBlocksFilled = filledBefore;
  if (read) FBytesRead += count;
  return sound;
}

uint32_t TFATTablePages::TPage::value(uint32_t cluster) const {
  return DecodeFatEntry(Type, Bytes.get() + (EntryOffset(Type, cluster) - From), cluster);
}

void TFATTablePages::readRange(int64_t from, int64_t to, uint8_t* bytes, std::vector<uint8_t>& bad) {
  bad.clear();
  const auto size = static_cast<size_t>(to - from);
  if (readSound(FPlace.TableOfs + from, static_cast<uint32_t>(size), bytes)) return;
  if (Logger)
    Logger->LogFmt(WARNING, "FAT entries at table offsets %d to %d not read in one piece; read again by sector", from, to);
  for (size_t at = 0; at < size; at += kPieceBytes) {
    const int64_t offset = FPlace.TableOfs + from + int64_t(at);
    if (readSound(offset, kPieceBytes, bytes + at)) continue;
    // The other copy of the table, where it has one that can be read there.
    if (FPlace.OtherDelta != 0 && readSound(offset + FPlace.OtherDelta, kPieceBytes, bytes + at)) continue;
    if (bad.empty()) {
      if (Logger) Logger->Log(ERROR, "error reading FAT");
      bad.assign(size, 0);
    }
    std::fill(bad.begin() + int64_t(at), bad.begin() + int64_t(at + kPieceBytes), 1);
    // Its entries are not known: nothing of what a failed read left there is decoded.
    std::fill(bytes + at, bytes + at + kPieceBytes, 0);
  }
}

std::shared_ptr<TFATTablePages::TPage> TFATTablePages::makePage(uint32_t first, uint32_t last, int64_t from,
                                                                const std::shared_ptr<const uint8_t[]>& bytes,
                                                                const std::vector<uint8_t>& bad) {
  auto page = std::make_shared<TPage>();
  page->First = first;
  page->Count = last - first + 1;
  page->Type = FPlace.Type;
  page->Bytes = bytes;
  page->From = from;
  if (bad.empty()) return page;
  const uint32_t width = FPlace.Type == FAT32 ? 4 : 2;
  bool any = false;
  std::vector<uint8_t> unread(page->Count, 0);
  for (uint32_t c = first; c <= last; ++c) {
    const auto at = static_cast<size_t>(EntryOffset(FPlace.Type, c) - from);
    unread[c - first] = bad[at] || bad[at + width - 1];
    any = any || unread[c - first];
  }
  if (any) page->Unread = std::move(unread);
  return page;
}

namespace {
// The entries of clusters from .. from + n - 1 (n up to 64) of a page's bytes, one switch for them all:
// drawing a page's bits decodes each of its thousands of entries.
void DecodeEntries(const TFATTablePages::TPage& page, uint32_t from, uint32_t n, uint32_t* out) {
  const uint8_t* p = page.Bytes.get() + (EntryOffset(page.Type, from) - page.From);
  switch (page.Type) {
    case FAT12:
      for (uint32_t i = 0, c = from; i < n; ++i, ++c) {
        const uint16_t w = LE16(page.Bytes.get() + (EntryOffset(FAT12, c) - page.From));
        out[i] = (c & 1) ? (w >> 4) : (w & 0xFFF);
      }
      break;
    case FAT16:
      for (uint32_t i = 0; i < n; ++i) out[i] = LE16(p + 2 * i);
      break;
    default:
      for (uint32_t i = 0; i < n; ++i) out[i] = LE32(p + 4 * i) & 0x0FFFFFFF;
      break;
  }
}

// The bytes of the entries from .. from + n - 1 are all zeros: free space on a card is mostly whole words of
// free entries, told eight bytes at a time.
bool EntriesZero(const TFATTablePages::TPage& page, uint32_t from, uint32_t n) {
  const int64_t at = EntryOffset(page.Type, from);
  // FAT12 entries start on a byte only at even clusters; n even keeps the last one whole.
  if (page.Type == FAT12 && ((from | n) & 1)) return false;
  const auto bytes = static_cast<size_t>(EntryOffset(page.Type, from + n) - at);
  const uint8_t* p = page.Bytes.get() + (at - page.From);
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < bytes; ++i) any |= p[i];
  return any == 0;
}
}  // namespace

void TFATTablePages::derive(const TPage& page, uint32_t index) {
  FDerived[index] = 1;
  ++FDerivedCount;
  uint64_t* free = FFree.data() + size_t(index) * kWords;
  uint64_t* used = FUsed.data() + size_t(index) * kWords;
  const uint32_t base = index << kShift;
  const bool links = FOnce.size() > 0;
  // Values from badFirst to badFirst + 6 mark bad clusters, those above end a chain.
  const uint32_t badFirst = FPlace.Type == FAT12 ? 0xFF1 : FPlace.Type == FAT16 ? 0xFFF1 : 0x0FFFFFF1;
  const bool unread = !page.Unread.empty();
  uint32_t values[64];
  // Clusters 0 and 1 are no clusters. Each word of bits is gathered before it is stored.
  const uint32_t first = std::max<uint32_t>(2, page.First);
  const uint32_t end = page.First + page.Count;
  for (uint32_t word = (first - base) / 64; base + word * 64 < end; ++word) {
    uint64_t freeWord = 0, usedWord = 0;
    const uint32_t from = std::max(first, base + word * 64), to = std::min(end, base + word * 64 + 64);
    const uint32_t n = to - from;
    if (!unread && EntriesZero(page, from, n)) {
      free[word] = Mask((from - base) % 64, n);
      continue;
    }
    DecodeEntries(page, from, n, values);
    if (deriveRun(values, from, to, unread)) {
      used[word] = Mask((from - base) % 64, n);
      continue;
    }
    for (uint32_t c = from; c < to; ++c) {
      const uint64_t bit = uint64_t(1) << ((c - base) % 64);
      const uint32_t value = values[c - from];
      if (unread && page.Unread[c - page.First]) {
        // An entry no copy gives may be a live file's: used, never free, and its links are not known.
        usedWord |= bit;
        FAllRead = false;
        continue;
      }
      if (value == 0) {
        freeWord |= bit;
        continue;
      }
      // A bad mark is neither used nor a link; an end mark is used and no link.
      if (value >= badFirst) {
        if (value > badFirst + 6) usedWord |= bit;
        continue;
      }
      usedWord |= bit;
      if (value < 2 || value > FPlace.Last) {
        FDamage = true;
      } else if (links && !countLink(value)) {
        FDamage = true;
      }
    }
    // The words start as zeros; a word of zeros is not written, so that its memory is never touched.
    if (freeWord) free[word] = freeWord;
    if (usedWord) used[word] = usedWord;
  }
}

bool TFATTablePages::deriveRun(const uint32_t* values, uint32_t from, uint32_t to, bool unread) {
  // Links at or past the first reserved value are not plain links; nor any past the last cluster.
  const uint32_t firstReserved = FPlace.Type == FAT32 ? 0x0FFFFFF1u : FPlace.Type == FAT16 ? 0xFFF1u : 0xFF1u;
  if (unread || to > FPlace.Last || to >= firstReserved) return false;
  for (uint32_t c = from; c < to; ++c)
    if (values[c - from] != c + 1) return false;
  if (FOnce.size() > 0) {
    const uint32_t bitsTo = std::min(to + 1, std::max(from + 1, FLinkBits));
    if (FOnce.setRangeNoting(from + 1, bitsTo, FTwice)) FDamage = true;
    for (uint32_t c = bitsTo; c < to + 1; ++c)
      if (!countLink(c)) FDamage = true;
  }
  return true;
}

std::shared_ptr<const TFATTablePages::TPage> TFATTablePages::load(uint32_t index) {
  const uint32_t width = FPlace.Type == FAT32 ? 4 : 2;
  // A page comes with the rest of its group, in one request: a walk along a chain asks for the pages in
  // turn, and a page once let go is mostly asked for again with its neighbours.
  const uint32_t firstPage = index >> kGroupShift << kGroupShift;
  const uint32_t lastPage = std::min(FDiskPages - 1, firstPage + (uint32_t{1} << kGroupShift) - 1);
  const uint32_t first = firstPage << kShift;
  const auto last = static_cast<uint32_t>(std::min<uint64_t>(FPlace.Last, (uint64_t(lastPage) << kShift) + kClusters - 1));
  // Whole sectors; pages start at even clusters, so a FAT12 entry pair never straddles two of them.
  const int64_t from = EntryOffset(FPlace.Type, first) / kPieceBytes * kPieceBytes;
  const int64_t to = (EntryOffset(FPlace.Type, last) + width + kPieceBytes - 1) / kPieceBytes * kPieceBytes;
  // Not cleared first: the read writes every byte (a group of FAT32 pages is 128 KiB).
  std::shared_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(to - from)]);
  std::vector<uint8_t> bad;
  readRange(from, to, bytes.get(), bad);
  std::shared_ptr<TPage> asked;
  for (uint32_t p = firstPage; p <= lastPage; ++p) {
    const uint32_t pageFirst = p << kShift;
    const auto pageLast = static_cast<uint32_t>(std::min<uint64_t>(FPlace.Last, uint64_t(pageFirst) + kClusters - 1));
    // A page someone still holds stays theirs: the slot takes the new one.
    std::shared_ptr<TPage> page = makePage(pageFirst, pageLast, from, bytes, bad);
    FSlots[p % kSlots] = page;
    if (p == index) asked = page;
  }
  return asked;
}

std::shared_ptr<const TFATTablePages::TPage> TFATTablePages::pageLocked(uint32_t index) {
  // Past the disk no copy gives an entry.
  if (index >= FDiskPages) return nullptr;
  const std::shared_ptr<TPage>& slot = FSlots[index % kSlots];
  if (slot && slot->First == index << kShift && slot->Count > 0) return slot;
  return load(index);
}

std::shared_ptr<const TFATTablePages::TPage> TFATTablePages::page(uint32_t index) {
  std::lock_guard<std::mutex> guard(FLock);
  return pageLocked(index);
}

void TFATTablePages::deriveLocked(uint32_t index) {
  if (FDerived[index]) return;
  if (const std::shared_ptr<const TPage> page = pageLocked(index)) derive(*page, index);
}

const uint64_t* TFATTablePages::freeBits(uint32_t index) {
  static const uint64_t kNoneFree[kWords] = {};
  std::lock_guard<std::mutex> guard(FLock);
  if (index >= FPageCount) return nullptr;
  if (index >= FDiskPages) return kNoneFree;
  deriveLocked(index);
  return FFree.data() + size_t(index) * kWords;
}

const uint64_t* TFATTablePages::usedBits(uint32_t index) {
  std::lock_guard<std::mutex> guard(FLock);
  if (index >= FPageCount) return nullptr;
  // Every cluster of a page past the disk is used, as an entry no copy gives is.
  if (index >= FDiskPages) return FPastUsed.data();
  deriveLocked(index);
  return FUsed.data() + size_t(index) * kWords;
}

void TFATTablePages::deriveAll() {
  for (uint32_t index = 0; index < FDiskPages && FDerivedCount < FDiskPages; ++index)
    deriveLocked(index);
}

uint32_t TFATTablePages::linksTo(uint32_t cluster) {
  std::lock_guard<std::mutex> guard(FLock);
  if (FOnce.size() == 0 || cluster < 2 || cluster > FPlace.Last) return 0;
  deriveAll();
  if (cluster >= FLinkBits) {
    const auto it = FFarLinks.find(cluster);
    return it == FFarLinks.end() ? 0 : it->second;
  }
  if (FTwice.test(cluster)) return 2;
  return FOnce.test(cluster) ? 1 : 0;
}

bool TFATTablePages::linksDamaged() {
  std::lock_guard<std::mutex> guard(FLock);
  deriveAll();
  return FDamage;
}

bool TFATTablePages::allRead() {
  std::lock_guard<std::mutex> guard(FLock);
  deriveAll();
  return FAllRead;
}
