/*
 * Parses INI text into ordered sections of ordered entries and writes it back. Section and key
 * names are compared with only the ASCII letters folded. LoadFromText builds FSections, lookups go
 * through FindSection and FindEntry, and writes change entries in place, so ToText keeps the
 * original order and the comment lines. ParseIniInt64 reads decimal and 0x or $ hexadecimal
 * numbers with overflow checks. ReadWholeFile reads a file's bytes with POSIX calls.
 */
#include "core/inifile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

// Only A to Z are folded, so "ä" and "Ä" in UTF-8 stay different.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string LowerAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

namespace {
// Only spaces and tabs are trimmed; line breaks are already split off by the loader.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool ParseDigits(std::string_view digits, int base, bool negative, int64_t& value) {
  if (digits.empty()) return false;
  uint64_t acc = 0;
  // The limit is 2^63 for a negative number, so INT64_MIN parses, and 2^63 − 1 otherwise.
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // acc × base + d ≤ limit holds exactly when acc ≤ (limit − d) / base, so this test rejects the
    // overflow before it happens. "9223372036854775808" fails without a sign but parses with '-'.
    if (acc > (limit - uint64_t(d)) / uint64_t(base)) return false;
    acc = acc * uint64_t(base) + uint64_t(d);
  }
  // The unsigned negation wraps, so acc = 2^63 comes out as INT64_MIN.
  value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}
}  // namespace

bool ParseIniInt64(std::string_view text, int64_t& value) {
  text = Trim(text);
  // A hexadecimal form takes no sign, so "-0x10" fails. A bare "0x" falls through to the decimal
  // parse and fails there. "0xFFFFFFFFFFFFFFFF" exceeds the int64 limit and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    return ParseDigits(text.substr(2), 16, false, value);
  if (!text.empty() && text[0] == '$') return ParseDigits(text.substr(1), 16, false, value);
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  return ParseDigits(text, 10, negative, value);
}

TIniFile::TIniFile(const char* className) : TBaseObject(className) {}

void TIniFile::Clear() { FSections.clear(); }

void TIniFile::LoadFromText(std::string_view text) {
  FSections.clear();
  // Skips a leading UTF-8 byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  TSection* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = Trim(text.substr(pos, end - pos));
    pos = end;
    // CRLF, LF or a lone CR each end one line, and CRLF counts as a single break.
    if (pos < text.size()) pos += (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    if (line.empty()) continue;
    // A repeated section name, in any case, continues the earlier section instead of adding a
    // second one.
    if (line.front() == '[' && line.back() == ']') {
      std::string_view name = Trim(line.substr(1, line.size() - 2));
      current = FindSection(name);
      if (!current) {
        FSections.push_back(TSection{std::string(name), {}});
        current = &FSections.back();
      }
      continue;
    }
    if (!current) {
      // Lines before the first section belong to a section without a name.
      current = FindSection("");
      if (!current) {
        FSections.push_back(TSection{"", {}});
        current = &FSections.back();
      }
    }
    // Lines starting with ';' or '#' are kept as entries with an empty key. ToText writes them
    // back, and lookups skip them.
    if (line.front() == ';' || line.front() == '#') {
      current->Entries.push_back(TEntry{"", std::string(line)});
      continue;
    }
    size_t eq = line.find('=');
    // A line without '=' becomes a key with an empty value, and "a=b=c" gives key "a" with value
    // "b=c". A key repeated later in a section overwrites the value but keeps its first position
    // and spelling.
    std::string_view key = Trim(eq == std::string_view::npos ? line : line.substr(0, eq));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : Trim(line.substr(eq + 1));
    if (key.empty()) continue;
    bool found = false;
    for (auto& e : current->Entries)
      if (!e.Key.empty() && SameTextAscii(e.Key, key)) {
        e.Value = std::string(value);
        found = true;
        break;
      }
    if (!found) current->Entries.push_back(TEntry{std::string(key), std::string(value)});
  }
}

std::string TIniFile::ToText() const {
  std::string out;
  bool first = true;
  for (const auto& s : FSections) {
    // An unnamed section without entries is left out.
    if (s.Name.empty() && s.Entries.empty()) continue;
    if (!first) out += "\r\n";
    first = false;
    // An unnamed section that is not first gets "[]", since headerless lines there would be read
    // back into the section before. All output uses CRLF.
    if (!s.Name.empty() || &s != &FSections.front()) out += "[" + s.Name + "]\r\n";
    for (const auto& e : s.Entries) {
      if (e.Key.empty()) out += e.Value;
      else out += e.Key + "=" + e.Value;
      out += "\r\n";
    }
  }
  return out;
}

TIniFile::TSection* TIniFile::FindSection(std::string_view name) {
  for (auto& s : FSections)
    if (SameTextAscii(s.Name, name)) return &s;
  return nullptr;
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view name) const {
  for (const auto& s : FSections)
    if (SameTextAscii(s.Name, name)) return &s;
  return nullptr;
}

const TIniFile::TEntry* TIniFile::FindEntry(const TSection& s, std::string_view key) {
  // An empty key never matches, so comment entries cannot be found.
  if (key.empty()) return nullptr;
  for (const auto& e : s.Entries)
    if (!e.Key.empty() && SameTextAscii(e.Key, key)) return &e;
  return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const TSection* s = FindSection(section);
  return s && FindEntry(*s, key);
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const TSection* s = FindSection(section);
  const TEntry* e = s ? FindEntry(*s, key) : nullptr;
  return e ? e->Value : std::string(def);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // The key is trimmed but the section name is not. A missing section is appended at the end, and
  // an existing key keeps its spelling and position.
  std::string_view k = Trim(key);
  if (k.empty()) return;
  TSection* s = FindSection(section);
  if (!s) {
    FSections.push_back(TSection{std::string(section), {}});
    s = &FSections.back();
  }
  for (auto& e : s->Entries)
    if (!e.Key.empty() && SameTextAscii(e.Key, k)) {
      e.Value = std::string(value);
      return;
    }
  s->Entries.push_back(TEntry{std::string(k), std::string(value)});
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  TSection* s = FindSection(section);
  if (!s) return;
  // Only the first matching key is removed.
  for (auto it = s->Entries.begin(); it != s->Entries.end(); ++it)
    if (!it->Key.empty() && SameTextAscii(it->Key, key)) {
      s->Entries.erase(it);
      return;
    }
}

// Removes the first matching section with all its entries, comments included.
void TIniFile::EraseSection(std::string_view section) {
  for (auto it = FSections.begin(); it != FSections.end(); ++it)
    if (SameTextAscii(it->Name, section)) {
      FSections.erase(it);
      return;
    }
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> r;
  // An unnamed section appears as "".
  for (const auto& s : FSections) r.push_back(s.Name);
  return r;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> r;
  if (const TSection* s = FindSection(section))
    for (const auto& e : s->Entries)
      if (!e.Key.empty()) r.push_back(e.Key);
  return r;
}

int64_t TIniFile::ReadInt64(std::string_view section, std::string_view key, int64_t def) const {
  // A value that is present but cannot be parsed also gives def: "abc" gives def, while "$ff"
  // gives 255.
  if (!ValueExists(section, key)) return def;
  int64_t v = 0;
  return ParseIniInt64(ReadString(section, key, ""), v) ? v : def;
}

void TIniFile::WriteInt64(std::string_view section, std::string_view key, int64_t value) {
  // Values are always written in decimal, so a hexadecimal value that is read and written back
  // comes out as decimal.
  WriteString(section, key, std::to_string(value));
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // bytes is cleared only after open succeeds, so a missing file leaves it as it was. A later read
  // error leaves only part of the data.
  bytes.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}
