// Directory records and dates of ISO 9660.

#include <algorithm>
#include <cstring>

#include "core/byteorder.h"
#include "core/logging.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "fs/iso9660/isovolume.h"
#include "storage/disks.h"

using enum TLogLevel;

namespace {

bool validDate(int year, int month, int day, int hour, int minute, int second) {
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
  if (month == 2 && day == 29 && !((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return false;
  return hour < 24 && minute < 60 && second < 60 && hour >= 0 && minute >= 0 && second >= 0;
}

uint32_t toUnix(int year, int month, int day, int hour, int minute, int second, int8_t offset) {
  if (!validDate(year, month, day, hour, minute, second)) return 0;
  const uint32_t utc = EncodeDateTimeUTC(day, month, year, hour, minute, second);
  if (utc == 0) return 0;
  const int64_t result = int64_t{utc} - int64_t{offset} * 900;
  return result > 0 && result <= int64_t{UINT32_MAX} ? static_cast<uint32_t>(result) : 0;
}

int digits(const uint8_t* p, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i) {
    if (p[i] < '0' || p[i] > '9') return 0;
    value = value * 10 + (p[i] - '0');
  }
  return value;
}

// Both-endian 32-bit field: the little-endian copy, and whether the big-endian copy agrees.
bool bothEndian32(const uint8_t* p, uint32_t& value) {
  value = LE32(p);
  return value == BE32(p + 4);
}

}  // namespace

uint32_t IsoRecordingDateToTime(const uint8_t* d) {
  // The GMT offset is signed: -4 is one hour west.
  return toUnix(1900 + d[0], d[1], d[2], d[3], d[4], d[5], static_cast<int8_t>(d[6]));
}

uint32_t IsoVolumeDateToTime(const uint8_t* d) {
  return toUnix(digits(d, 4), digits(d + 4, 2), digits(d + 6, 2), digits(d + 8, 2), digits(d + 10, 2),
                digits(d + 12, 2), static_cast<int8_t>(d[16]));
}

namespace TISOAnalyserRoutines {

std::string RecordName(const uint8_t* name, uint32_t length, TISONameMode mode) {
  std::string text;
  const bool utf16 = mode == TISONameMode::Joliet || (mode == TISONameMode::Guess && length >= 2 && name[0] == 0);
  if (utf16)
    text = UTF16ToStr(name, static_cast<int32_t>(length / 2), static_cast<int32_t>(length), true);
  else
    text.assign(reinterpret_cast<const char*>(name), length);
  const size_t semicolon = text.find(';');
  if (semicolon != std::string::npos) text.resize(semicolon);
  // An ISO 9660 file identifier always carries the separator dot; without an extension it ends the name.
  if (!utf16 && text.size() > 1 && text.back() == '.') text.pop_back();
  return text;
}

namespace {
bool isDotName(const uint8_t* rec, uint8_t which) {
  const uint8_t len = rec[32];
  return (len == 1 && rec[33] == which) || (len == 2 && rec[33] == 0 && rec[34] == which);
}

// A directory record that fits the buffer and whose both-endian fields agree.
bool validRecord(const uint8_t* buffer, uint32_t length, uint32_t pos, uint32_t& extent, uint32_t& size) {
  if (pos + kISODirRecordMin > length) return false;
  const uint8_t* rec = buffer + pos;
  const uint32_t recLen = rec[0];
  if (recLen < kISODirRecordMin || pos + recLen > length) return false;
  if (rec[32] > recLen - 33) return false;
  return bothEndian32(rec + 2, extent) && bothEndian32(rec + 10, size);
}
}  // namespace

bool IsDotDotRecordPair(const uint8_t* buffer, uint32_t length, uint32_t& dotExtent, uint32_t& dotdotExtent,
                        uint32_t* dotSize) {
  uint32_t size = 0, size2 = 0;
  if (!validRecord(buffer, length, 0, dotExtent, size)) return false;
  if (!(buffer[25] & 0x02) || !isDotName(buffer, 0)) return false;
  const uint32_t second = buffer[0];
  if (!validRecord(buffer, length, second, dotdotExtent, size2)) return false;
  const uint8_t* rec = buffer + second;
  if (!(rec[25] & 0x02) || !isDotName(rec, 1)) return false;
  if (dotSize) *dotSize = size;
  return true;
}

bool parseDir(const TISOReader& read, int64_t dirOfs, std::vector<TISOVolumeItem*>& list, int64_t size,
              TISONameMode mode, bool* incomplete) {
  // Directories larger than this are damaged; the bound keeps a size field of 4 GiB from driving the loop.
  constexpr int64_t kMaxDirSize = 64 * 1024 * 1024;
  std::vector<uint8_t> block(kISOSectorSize);
  bool broken = false;
  // Zeros in place of unreadable blocks read as the padding at a sector's end: the records after them
  // are missing.
  const auto readSector = [&](int64_t ofs) {
    const uint64_t filledBefore = ReadBlocksFilled;
    const bool ok = read(ofs, kISOSectorSize, block.data());
    if (!ok || ReadBlocksFilled != filledBefore) {
      if (Logger) Logger->Log(ERROR, "ISO parseDir - error reading ISO directory!");
      broken = true;
    }
    return ok;
  };
  const bool first = readSector(dirOfs);
  if (incomplete) *incomplete = broken;
  if (!first) return false;
  if (size <= 0) {
    uint32_t dot = 0, dotdot = 0, dotSize = 0;
    size = IsDotDotRecordPair(block.data(), kISOSectorSize, dot, dotdot, &dotSize) ? dotSize : kISOSectorSize;
  }
  size = std::min(size, kMaxDirSize);
  struct TRecord {
    std::string rawName;
    uint32_t extent, dataLength;
    bool folder;
    uint32_t modified;
    bool moreExtents;  // the file goes on in the next record of its name
  };
  std::vector<TRecord> records;
  for (int64_t base = 0; base < size; base += kISOSectorSize) {
    if (base > 0 && !readSector(dirOfs + base)) break;
    const uint32_t limit = static_cast<uint32_t>(std::min<int64_t>(kISOSectorSize, size - base));
    uint32_t pos = 0;
    bool damaged = false;
    // Records never cross a sector; a zero length byte pads the rest of it.
    while (pos < limit && block[pos] != 0) {
      uint32_t extent = 0, dataLength = 0;
      if (!validRecord(block.data(), kISOSectorSize, pos, extent, dataLength)) {
        damaged = broken = true;
        break;
      }
      const uint8_t* rec = block.data() + pos;
      const bool folder = rec[25] & 0x02;
      if (!(folder && (isDotName(rec, 0) || isDotName(rec, 1))))
        records.push_back({std::string(reinterpret_cast<const char*>(rec + 33), rec[32]), extent, dataLength, folder,
                           IsoRecordingDateToTime(rec + 18), !folder && (rec[25] & kISOMultiExtent) != 0});
      pos += rec[0];
    }
    if (damaged || broken) break;
  }
  if (incomplete) *incomplete = broken;
  if (mode == TISONameMode::Guess) {
    // A found folder's tree is unknown: a folder whose names all have even lengths and hold a zero byte or a
    // byte outside printable ASCII is a Joliet folder (primary names are ASCII, Joliet names UTF-16).
    bool even = !records.empty(), wide = false;
    for (const auto& r : records) {
      even = even && r.rawName.size() % 2 == 0;
      for (unsigned char c : r.rawName) wide = wide || c == 0 || c > 0x7E;
    }
    if (even && wide) mode = TISONameMode::Joliet;
  }
  for (size_t i = 0; i < records.size(); ++i) {
    const TRecord& r = records[i];
    const std::string name =
        RecordName(reinterpret_cast<const uint8_t*>(r.rawName.data()), static_cast<uint32_t>(r.rawName.size()), mode);
    if (Logger) Logger->LogFmt(DEBUG, "ISO parseDir name: %s, len: %d", name, r.rawName.size());
    auto* item = new TISOVolumeItem(name, nullptr, r.extent, r.dataLength, r.folder);
    item->FModified = r.modified;
    list.push_back(item);
    if (!r.moreExtents) continue;
    // A file of 4 GiB or more is recorded as consecutive records of one name, each but the last flagged:
    // one file of their sizes summed.
    std::vector<TISOExtentPart> parts{{r.extent, r.dataLength}};
    bool whole = false;
    while (i + 1 < records.size() && !records[i + 1].folder && records[i + 1].rawName == r.rawName) {
      const TRecord& next = records[++i];
      parts.push_back({next.extent, next.dataLength});
      if (!next.moreExtents) {
        whole = true;
        break;
      }
    }
    item->setParts(std::move(parts));
    if (!whole) {
      // Its folder ends, or is damaged, before the record of its last part.
      if (Logger) Logger->LogFmt(ERROR, "ISO parseDir: %s lacks its last part after %d", name, item->FParts.size());
      item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PartsMissing);
    }
  }
  return true;
}

}  // namespace TISOAnalyserRoutines
