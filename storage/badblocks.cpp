/*
 * Keeps a disk's list of bad block ranges and answers whether a block or a run of blocks is bad.
 * FLowest and FHighest bound every stored range, so IsBad and ClipRange can answer without a scan
 * for blocks outside them; every method that adds or removes an entry updates those bounds. The
 * list is written and read as two header lines followed by "from;to;" lines.
 */
#include "storage/badblocks.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "core/ownfiles.h"
#include "core/textreader.h"
#include "core/unicodestream.h"

using enum TLogLevel;

TBadBlockMan::TBadBlockMan(TDisk* ownerDisk) : TBaseObject("TBadBlockMan"), FOwnerDisk(ownerDisk) {}

TBadBlockEntry* TBadBlockMan::GetEntry(int32_t i) const {
  if (i < 0 || i >= Count()) return nullptr;
  return FEntries.Get(static_cast<uint32_t>(i));
}

// Used after an entry was added or widened: with a single entry, or with the empty bounds 0..-1
// that RecomputeBounds leaves, the bounds become this range rather than being stretched from stale
// values.
void TBadBlockMan::WidenBounds(int64_t from, int64_t to) {
  if (FEntries.Count() == 1 || FHighest < FLowest) {
    FLowest = from;
    FHighest = to;
    return;
  }
  FLowest = std::min(FLowest, from);
  FHighest = std::max(FHighest, to);
}

void TBadBlockMan::RecomputeBounds() {
  FLowest = 0;
  FHighest = -1;
  bool first = true;
  for (TBadBlockEntry* e : FEntries) {
    if (first) {
      FLowest = e->fromBlock;
      FHighest = e->toBlock;
      first = false;
    } else {
      FLowest = std::min(FLowest, e->fromBlock);
      FHighest = std::max(FHighest, e->toBlock);
    }
  }
}

// The first entry found, searching from the last back, that overlaps or directly adjoins the range
// is widened, and only that one; otherwise a new entry is appended. For example, 10..20 with
// 21..25 added becomes 10..25, and 5..9 added turns it into 5..20. FModified ends false when the
// range already lay inside that entry.
void TBadBlockMan::AddRange(int64_t from, int64_t to) {
  if (from > to) return;
  FSorted = false;
  FModified = true;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TBadBlockEntry* e = FEntries.Get(static_cast<uint32_t>(i));
    // "a + 1 >= b" is spelled so that it cannot overflow at the Int64 limits.
    if ((e->toBlock >= from || e->toBlock + 1 == from) && e->fromBlock <= from) {
      if (e->toBlock >= to) FModified = false;
      e->toBlock = std::max(e->toBlock, to);
      WidenBounds(e->fromBlock, e->toBlock);
      return;
    }
    if ((e->fromBlock <= to || e->fromBlock - 1 == to) && e->toBlock >= to) {
      if (e->fromBlock <= from) FModified = false;
      e->fromBlock = std::min(e->fromBlock, from);
      WidenBounds(e->fromBlock, e->toBlock);
      return;
    }
  }
  FEntries.PushBack(new TBadBlockEntry(from, to));
  WidenBounds(from, to);
}

// Only an entry with exactly these ends is removed; a range that covers part of an entry, or
// several entries, leaves the list unchanged.
void TBadBlockMan::RemoveRange(int64_t from, int64_t to) {
  for (uint32_t i = 0; i < FEntries.Count(); ++i) {
    TBadBlockEntry* e = FEntries.Get(i);
    if (e->fromBlock == from && e->toBlock == to) {
      FEntries.FreeAndShift(i);
      FSorted = false;
      FModified = true;
      RecomputeBounds();
      return;
    }
  }
}

void TBadBlockMan::Clear() {
  FEntries.Clear();
  RecomputeBounds();
}

void TBadBlockMan::Sort() {
  // Strict order for the sort; the family's comparator answers -1, 0 or 1 on fromBlock.
  FEntries.Sort([](const TBadBlockEntry* a, const TBadBlockEntry* b) { return a->fromBlock >= b->fromBlock; });
  FSorted = true;
}

// Searches every entry, since the list need not be sorted. With 10..20 stored, block 15 is bad and
// block 21 is not.
bool TBadBlockMan::IsBad(int64_t block) const {
  if (FEntries.IsEmpty()) return false;
  if (block > FHighest || block < FLowest) return false;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TBadBlockEntry* e = FEntries.Get(static_cast<uint32_t>(i));
    if (e->fromBlock <= block && block <= e->toBlock) return true;
  }
  return false;
}

bool TBadBlockMan::ClipRange(int64_t& from, int64_t& to, int64_t /*requestFirst*/, int64_t requestLast) const {
  if (FEntries.IsEmpty()) return true;
  if (from > FHighest || to < FLowest) return true;
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TBadBlockEntry* e = FEntries.Get(static_cast<uint32_t>(i));
    if (e->fromBlock <= from && from <= e->toBlock) {
      to = std::min(e->toBlock, requestLast);
      return false;
    }
    if (e->fromBlock <= to && to <= e->toBlock) {
      to = std::min(e->fromBlock - 1, requestLast);
      if (to < 1) to = 0;
    } else if (e->fromBlock > from && e->toBlock <= to) {
      to = std::min(to, e->fromBlock - 1);
      if (to < 1) to = 0;
    }
  }
  return true;
}

// Returns an empty string when there are no entries; otherwise each line ends in CRLF.
std::string TBadBlockMan::ToText() const {
  if (FEntries.IsEmpty()) return {};
  std::string text = std::string(kHeaderLine) + "\r\n" + kColumnLine + "\r\n";
  for (const TBadBlockEntry* e : FEntries) text += Sprintf("%d;%d;", e->fromBlock, e->toBlock) + "\r\n";
  return text;
}

// Each number must begin with a digit, so a sign is rejected, and a value beyond Int64 fails in
// from_chars. For example, "10;20;" gives 10..20, while "10;20x" and "-1;5" fail.
bool TBadBlockMan::ParseLine(const std::string& line, int64_t& from, int64_t& to) {
  const char* p = line.data();
  const char* end = p + line.size();
  auto number = [&](int64_t& value) {
    if (p == end || *p < '0' || *p > '9') return false;
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc()) return false;
    p = next;
    return true;
  };
  if (!number(from) || p == end || *p++ != ';' || !number(to)) return false;
  // The rest of the line after the second number may hold its ";" and anything a tool appended.
  if (p != end && *p != ';') return false;
  return from <= to;
}

// The refused and refusingDisk outputs are optional and are filled only when the stream refuses
// the place. The writer is given the released stream. The two header lines are written even when
// there are no entries.
bool TBadBlockMan::SaveToFile(const std::string& fileName, bool* refused, std::string* refusingDisk) {
  std::unique_ptr<TOwnFileStream> file;
  try {
    file = std::make_unique<TOwnFileStream>(fileName);
  } catch (const EOwnPlaceRefused& e) {
    LogFmt(INFO, "%s not written: it lies on a disk read in this run", fileName);
    if (refused) *refused = true;
    if (refusingDisk) *refusingDisk = e.Disk;
    return false;
  } catch (const std::exception&) {
    LogFmt(ERROR, "Could not create file %s", fileName);
    return false;
  }
  TTextReaderWriter writer(file.release(), true);
  try {
    writer.WriteLine(kHeaderLine);
    writer.WriteLine(kColumnLine);
    for (const TBadBlockEntry* e : FEntries) writer.WriteLine(Sprintf("%d;%d;", e->fromBlock, e->toBlock));
  } catch (const std::exception& e) {
    LogCaught(e);
    return false;
  }
  return true;
}

// If the file cannot be opened, the current entries are kept. Otherwise the list is replaced. The
// lines are appended as read, with no merging, and the first two lines are treated as the header.
void TBadBlockMan::LoadFromFile(const std::string& fileName) {
  TTextReaderWriter reader(fileName, fmOpenRead);
  if (reader.FError) {
    LogFmt(ERROR, "Could not open file %s", fileName);
    return;
  }
  FEntries.Clear();
  try {
    std::string line;
    reader.ReadLn(line);
    reader.ReadLn(line);
    // A blank or hand-edited line must not become an entry: with skipping on, a garbage range such as
    // 0..0 or 0..huge would zero-fill the boot sector or the whole disk on every read.
    for (int lineNo = 3; !reader.Eof(); ++lineNo) {
      reader.ReadLn(line);
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      int64_t from = 0;
      int64_t to = 0;
      if (!ParseLine(line, from, to)) {
        LogFmt(WARNING, "LoadFromFile: line %d of %s is not a bad block range, skipped: %s", lineNo, fileName, line);
        continue;
      }
      FEntries.PushBack(new TBadBlockEntry(from, to));
    }
  } catch (const std::exception& e) {
    // If a read fails partway through, the entries read so far stay, and the bounds are still
    // recomputed below.
    LogCaught(e);
  }
  RecomputeBounds();
}
