#include "fs/fat/fattablepages.h"

#include <algorithm>

#include "core/byteorder.h"
#include "core/logging.h"
#include "fs/fat/fattable.h"
#include "storage/cacheddisk.h"

using enum TLogLevel;

namespace {
// A page that cannot be read whole is read again in pieces this large, so that one bad sector holds back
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

TFATTablePages::TFATTablePages(const TPlace& place) : FPlace(place) {
  FPages.resize(size_t(place.Last >> kShift) + 1);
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

void TFATTablePages::load(TPage& page, uint32_t first, uint32_t last) {
  page.First = first;
  page.Values.assign(size_t(last - first) + 1, 0);
  page.Unread.clear();
  const uint32_t width = FPlace.Type == FAT32 ? 4 : 2;
  // Whole sectors, so that a sector that cannot be read holds back its own entries only. A page starts at
  // an even cluster: a FAT12 entry pair never straddles two pages.
  const int64_t from = EntryOffset(FPlace.Type, first) / kPieceBytes * kPieceBytes;
  const int64_t to = (EntryOffset(FPlace.Type, last) + width + kPieceBytes - 1) / kPieceBytes * kPieceBytes;
  FBytes.resize(static_cast<size_t>(to - from));
  std::vector<uint8_t> bad;
  if (!readSound(FPlace.TableOfs + from, static_cast<uint32_t>(FBytes.size()), FBytes.data())) {
    if (Logger) Logger->LogFmt(WARNING, "FAT entries of clusters %d to %d not read in one piece; read again by sector", first, last);
    for (size_t at = 0; at < FBytes.size(); at += kPieceBytes) {
      const int64_t offset = FPlace.TableOfs + from + int64_t(at);
      if (readSound(offset, kPieceBytes, FBytes.data() + at)) continue;
      // The other copy of the table, where it has one that can be read there.
      if (FPlace.OtherDelta != 0 && readSound(offset + FPlace.OtherDelta, kPieceBytes, FBytes.data() + at)) continue;
      if (bad.empty()) bad.assign(FBytes.size(), 0);
      std::fill(bad.begin() + int64_t(at), bad.begin() + int64_t(at + kPieceBytes), 1);
    }
  }
  if (FPlace.Type == FAT32) {
    const uint8_t* p = FBytes.data() + (EntryOffset(FAT32, first) - from);
    for (size_t i = 0; i < page.Values.size(); ++i, p += 4) page.Values[i] = LE32(p) & 0x0FFFFFFF;
  } else {
    for (uint32_t c = first; c <= last; ++c)
      page.Values[c - first] = DecodeFatEntry(FPlace.Type, FBytes.data() + (EntryOffset(FPlace.Type, c) - from), c);
  }
  if (bad.empty()) return;
  page.Unread.assign(page.Values.size(), 0);
  for (uint32_t c = first; c <= last; ++c) {
    const auto at = static_cast<size_t>(EntryOffset(FPlace.Type, c) - from);
    page.Unread[c - first] = bad[at] || bad[at + width - 1];
  }
}

std::shared_ptr<const TFATTablePages::TPage> TFATTablePages::page(uint32_t index) {
  std::lock_guard<std::mutex> guard(FLock);
  if (index >= FPages.size()) return nullptr;
  if (FPages[index]) return FPages[index];
  auto fresh = std::make_shared<TPage>();
  const uint32_t first = index << kShift;
  const auto last = static_cast<uint32_t>(std::min<uint64_t>(FPlace.Last, uint64_t(first) + kClusters - 1));
  load(*fresh, first, last);
  FPages[index] = fresh;
  FKeptOrder.push_back(index);
  FKept += fresh->Values.size() * sizeof(uint32_t);
  // Those who still hold an earlier page keep it until they let go.
  while (FKept > kKeptBytes && FKeptOrder.size() > 1) {
    const uint32_t old = FKeptOrder.front();
    FKeptOrder.pop_front();
    FKept -= FPages[old]->Values.size() * sizeof(uint32_t);
    FPages[old].reset();
  }
  return fresh;
}

bool TFATTablePages::entry(uint32_t cluster, uint32_t& value) {
  const std::shared_ptr<const TPage> p = page(cluster >> kShift);
  if (!p || !p->gives(cluster)) return false;
  value = p->value(cluster);
  return true;
}
