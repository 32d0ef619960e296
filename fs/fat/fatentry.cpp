#include "fs/fat/fatentry.h"

#include <array>
#include <algorithm>
#include <cstring>

#include "core/byteorder.h"
#include "core/codepage.h"
#include "core/unicodestream.h"
#include "core/utils.h"

uint32_t EntryFirstCluster(const uint8_t* e) { return uint32_t(LE16(e + 20)) << 16 | LE16(e + 26); }

namespace {

constexpr bool IsForbiddenNameByte(uint8_t b) {
  switch (b) {
    case 0x22: case 0x2A: case 0x2F: case 0x3A: case 0x3C: case 0x3E: case 0x3F: case 0x5C: case 0x7C: return true;
    default: return false;
  }
}

// Per byte value: bit 0 set for a short-name byte, bit 1 for one that may also open a name (the
// deleted marks too). Looked up for every byte of every entry a scan tries.
constexpr std::array<uint8_t, 256> kNameBytes = [] {
  std::array<uint8_t, 256> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    const bool plain = b >= 0x20 && !IsForbiddenNameByte(static_cast<uint8_t>(b));
    const bool deletedMark = IsDeletedMark(static_cast<uint8_t>(b));
    t[b] = static_cast<uint8_t>((plain ? 1 : 0) | (plain || deletedMark ? 2 : 0));
  }
  return t;
}();

bool AllBlank(const uint8_t* e, int from) {
  for (int i = from; i <= 10; ++i)
    if (e[i] != ' ') return false;
  return true;
}

int32_t CheckTime(uint16_t t, int32_t base) {
  if (t == 0) return 0;
  if ((t & 0x1F) > 29) return base;
  if (((t >> 5) & 0x3F) > 59) return base + 1;
  if ((t >> 11) > 23) return base + 2;
  return 0;
}

int32_t CheckDate(uint16_t d, int32_t base) {
  if (d == 0) return 0;
  if ((d & 0x1F) == 0) return base;
  const int month = (d >> 5) & 0x0F;
  if (month == 0 || month > 12) return base + 1;
  return 0;
}

// The lower-case form of a letter of the short names' code page, the one TranslateHighChars reads: a
// byte whose Windows-1252 letter is upper case goes to the byte of its lower-case partner (0x20 above in
// the accented block, 0x10 for Š, Œ and Ž); any other byte stays.
uint8_t ShortNameLowerCase(uint8_t b) {
  static const std::array<uint8_t, 256> lower = [] {
    std::array<uint8_t, 256> t{}, windows{};
    for (int i = 0; i < 256; ++i) {
      t[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
      windows[i] = static_cast<uint8_t>(TranslateHighChars(std::string(1, static_cast<char>(i)))[0]);
    }
    auto partner = [](uint8_t c) -> int {
      if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
      if (c == 0x8A || c == 0x8C || c == 0x8E) return c + 0x10;
      return c == 0x9F ? 0xFF : -1;
    };
    for (int i = 0x80; i < 0x100; ++i) {
      const int want = partner(windows[i]);
      for (int j = 0x80; want >= 0 && j < 0x100; ++j)
        if (windows[j] == want) t[i] = static_cast<uint8_t>(j);
    }
    return t;
  }();
  return lower[b];
}

}  // namespace

bool IsValidShortName(const uint8_t* e, int32_t& blanks) {
  blanks = 0;
  if (e[0] == '.') return AllBlank(e, e[1] == '.' ? 2 : 1);
  bool blankSeen = false;
  for (int i = 0; i <= 10; ++i) {
    if (i == 8) blankSeen = false;
    const uint8_t b = e[i];
    if (b == ' ') {
      if (i == 0) return false;
      ++blanks;
      blankSeen = true;
      continue;
    }
    const bool valid = (kNameBytes[b] & (i == 0 ? 2 : 1)) != 0;
    if (!valid || blankSeen) return false;
  }
  return true;
}

int32_t CheckDirEntryDates(const uint8_t* e) {
  if (int32_t r = CheckTime(LE16(e + 22), 1)) return r;
  if (int32_t r = CheckDate(LE16(e + 24), 4)) return r;
  if (int32_t r = CheckTime(LE16(e + 14), 7)) return r;
  if (int32_t r = CheckDate(LE16(e + 16), 10)) return r;
  return CheckDate(LE16(e + 18), 12);
}

bool IsClusterInRange(const uint8_t* e, uint32_t bound) { return bound > 0 && EntryFirstCluster(e) < bound; }

std::string ShortNameToStr(const uint8_t* e, bool withDot) {
  std::string s;
  for (int i = 0; i <= 10; ++i) {
    if (i == 8 && withDot && e[8] != ' ' && e[8] != 0) s += '.';
    const uint8_t b = e[i];
    if (b == ' ' || b == 0) continue;
    s += b < 0x20 ? '_' : static_cast<char>(b);
  }
  if (!s.empty() && IsDeletedMark(static_cast<uint8_t>(s[0]))) s[0] = '_';
  return s;
}

std::string ShortNameToItemName(const uint8_t* e, bool withDot) {
  // The name as the disk holds it ("X(1).TXT" stays so); only what no name may hold is replaced: a path
  // delimiter of a damaged entry, and a character the code page lacks.
  std::string name = Cp1252ToUtf8(TranslateHighChars(ShortNameToStr(e, withDot)));
  std::replace(name.begin(), name.end(), '/', '_');
  std::replace(name.begin(), name.end(), '\0', '_');
  return name;
}

std::string EntryShortItemName(const uint8_t* e) {
  uint8_t name[11];
  std::memcpy(name, e, sizeof name);
  // The case bits lower every letter of the code page, not only the ASCII ones ("R\x90SUM\x90" is résumé);
  // a deleted entry's mark in the first byte is no letter.
  auto lower = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (i > 0 || !IsDeletedMark(name[0])) name[i] = ShortNameLowerCase(name[i]);
  };
  if (e[12] & 0x08) lower(0, 8);
  if (e[12] & 0x10) lower(8, 11);
  return ShortNameToItemName(name, true);
}

std::u16string LfnPieceToStr(const uint8_t* e) {
  std::u16string s;
  auto part = [&](int ofs, int units) {
    for (int i = 0; i < units; ++i) {
      const uint16_t u = LE16(e + ofs + 2 * i);
      if (u == 0 || u == 0xFFFF) return;
      s += static_cast<char16_t>(u);
    }
  };
  part(1, 5);
  part(14, 6);
  part(28, 2);
  return s;
}

bool IsValidLfnPiece(const uint8_t* e) {
  // The 13 units as stored, up to a zero unit, must not carry a character that cannot be converted.
  return WideStrToStr(LfnPieceToStr(e), false).find('?') == std::string::npos;
}

uint8_t LfnChecksum(const uint8_t* e) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + e[i]);
  return sum;
}

bool IsDotEntry(const uint8_t* e) { return e[0] == '.' && AllBlank(e, 1) && !IsLfnEntry(e); }
bool IsDotDotEntry(const uint8_t* e) { return e[0] == '.' && e[1] == '.' && AllBlank(e, 2) && !IsLfnEntry(e); }

bool IsDotDotPair(const uint8_t* buffer) { return IsDotEntry(buffer) && IsDotDotEntry(buffer + FatEntrySize); }

void GetDotDotClusters(const uint8_t* buffer, uint32_t& thisCluster, uint32_t& parentCluster) {
  thisCluster = EntryFirstCluster(buffer);
  parentCluster = EntryFirstCluster(buffer + FatEntrySize);
}
