#include "engine/tarwalk.h"

#include <algorithm>
#include <cstring>

namespace {

// The writer's record: 20 blocks, padded with zeros after the end-of-archive blocks.
constexpr int64_t kRecord = 20 * kTarBlock;
constexpr int64_t kMaxMembers = 1 << 24;
// A long name (GNU's record, POSIX's extended header) is read this far.
constexpr int64_t kMaxLongName = 4096;

// An octal field: blanks before it, digits, then a NUL or a blank (or the field's end); -1 where it is none.
int64_t Octal(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n && p[i] == ' ') ++i;
  int64_t v = 0;
  size_t digits = 0;
  for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
    if (v > (INT64_MAX >> 3)) return -1;
    v = v * 8 + (p[i] - '0');
  }
  if (digits == 0) return -1;
  for (; i < n; ++i)
    if (p[i] != 0 && p[i] != ' ') return -1;
  return v;
}

// The size field: octal, or (GNU, for large members) a big-endian number after a first byte of 0x80.
int64_t SizeField(const uint8_t* p) {
  if (p[0] == 0x80) {
    int64_t v = 0;
    for (int i = 1; i < 12; ++i) {
      if (v > (INT64_MAX >> 8)) return -1;
      v = v << 8 | p[i];
    }
    return v;
  }
  return Octal(p, 12);
}

std::string Field(const uint8_t* p, size_t n) {
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// The path record ("<length> path=<name>\n") of a POSIX extended header's records; empty where none.
std::string PaxPath(const std::string& records) {
  for (size_t at = records.find(" path="); at != std::string::npos; at = records.find(" path=", at + 1)) {
    // A record begins at the data's start or after another's newline, with its length.
    const size_t lineStart = records.rfind('\n', at);
    const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
    if (records.find_first_not_of("0123456789", from) != at || at == from) continue;
    const size_t end = records.find('\n', at);
    if (end != std::string::npos) return records.substr(at + 6, end - at - 6);
  }
  return {};
}

bool Zero(const uint8_t* block) {
  for (int64_t i = 0; i < kTarBlock; ++i)
    if (block[i] != 0) return false;
  return true;
}

}  // namespace

bool ReadTarHeader(const uint8_t* block, TTarMember& member) {
  const int64_t stored = Octal(block + 148, 8);
  if (stored < 0) return false;
  // The sum of the header's bytes with its checksum field read as blanks; old writers summed signed bytes.
  int64_t sum = 8 * ' ', signedSum = 8 * ' ';
  for (int64_t i = 0; i < kTarBlock; ++i) {
    if (i >= 148 && i < 156) continue;
    sum += block[i];
    signedSum += static_cast<int8_t>(block[i]);
  }
  if (stored != sum && stored != signedSum) return false;
  const int64_t size = SizeField(block + 124);
  if (size < 0) return false;
  member.Type = static_cast<char>(block[156]);
  // Links, devices and pipes keep no data whatever their size field says.
  const char t = member.Type;
  const bool noData = t == '1' || t == '2' || t == '3' || t == '4' || t == '6';
  member.Size = noData ? 0 : size;
  member.Name = Field(block, 100);
  // A POSIX header keeps the front of a long name in its prefix field.
  if (std::memcmp(block + 257, "ustar\0", 6) == 0) {
    const std::string prefix = Field(block + 345, 155);
    if (!prefix.empty()) member.Name = prefix + "/" + member.Name;
  }
  return true;
}

bool IsUstarHeader(const uint8_t* block) {
  TTarMember m;
  return std::memcmp(block + 257, "ustar", 5) == 0 && ReadTarHeader(block, m);
}

TTarEnd WalkTar(const TTarBlockReader& read, int64_t limit, const std::function<void(const TTarMember&)>& member) {
  TTarEnd out;
  uint8_t block[kTarBlock];
  std::string longName;
  int64_t pos = 0;
  for (int64_t n = 0;; ++n) {
    if (n >= kMaxMembers || pos > limit - kTarBlock) {
      out.OverLimit = true;
      break;
    }
    if (!read(pos, block)) break;
    if (Zero(block)) {
      // The end-of-archive blocks (a lone one ends it too), then the rest of the writer's record.
      int64_t end = pos + kTarBlock;
      while ((end - pos < 2 * kTarBlock || end % kRecord != 0) && end <= limit - kTarBlock && read(end, block) &&
             Zero(block))
        end += kTarBlock;
      out.End = end;
      break;
    }
    TTarMember m;
    if (!ReadTarHeader(block, m) || (pos == 0 && !IsUstarHeader(block))) break;
    m.Header = pos;
    m.Data = pos + kTarBlock;
    const int64_t blocks = m.Size / kTarBlock + (m.Size % kTarBlock != 0);
    if (blocks > (limit - m.Data) / kTarBlock) {
      out.OverLimit = true;
      break;
    }
    if (m.Type == 'L' || m.Type == 'x') {
      // A GNU long name, or POSIX's extended header: the next member's name, in this one's data.
      std::string data;
      uint8_t piece[kTarBlock];
      for (int64_t at = m.Data; at < m.Data + std::min(m.Size, kMaxLongName) && read(at, piece); at += kTarBlock)
        data.append(reinterpret_cast<const char*>(piece), size_t(std::min(kTarBlock, m.Data + m.Size - at)));
      longName = m.Type == 'L' ? Field(reinterpret_cast<const uint8_t*>(data.data()), data.size()) : PaxPath(data);
    } else if (!longName.empty()) {
      m.Name = std::move(longName);
      longName.clear();
    }
    pos = m.Data + blocks * kTarBlock;
    out.WalkedTo = pos;
    ++out.Members;
    if (member) member(m);
  }
  return out;
}
