// XMP packets: XML text in UTF-8 that a photo keeps in a segment of its own. A block of zeros or of another
// file's bytes inside one leaves bytes no XML text holds, or tags that no longer nest.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/contentwindow.h"

namespace contentkind {
namespace {

// Every character is UTF-8 of a character XML allows: no C0 control but tab, line feed and carriage return,
// no surrogate, no U+FFFE or U+FFFF, nothing past U+10FFFF, no overlong form.
bool XmlChars(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n;) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) return false;
      ++i;
      continue;
    }
    int extra = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) extra = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, cp = c & 0x07;
    else return false;
    if (n - i <= size_t(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i + k] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return false;
    i += size_t(extra) + 1;
  }
  return true;
}

bool XmlSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// What may not stand in a name (bytes past 0x7F are the UTF-8 of letters, checked above as characters).
bool XmlNameEnds(uint8_t c) {
  return XmlSpace(c) || c == '/' || c == '>' || c == '<' || c == '=' || c == '"' || c == '\'' || c == '&' ||
         c == ';' || c == '!' || c == '?';
}
bool XmlNameStarts(uint8_t c) { return !XmlNameEnds(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.'; }

class TXmlWalk {
public:
  TXmlWalk(const uint8_t* p, size_t n) : P(p), N(n) {}

  bool run() {
    if (N >= 3 && P[0] == 0xEF && P[1] == 0xBB && P[2] == 0xBF) Pos = 3;
    bool root = false;
    // Each turn moves Pos forward.
    while (Pos < N) {
      if (P[Pos] != '<') {
        if (!text(Stack.empty())) return false;
        continue;
      }
      if (starts("<?")) {
        if (!skipPast("?>", 2)) return false;
      } else if (starts("<!--")) {
        if (!skipPast("-->", 4)) return false;
      } else if (starts("<![CDATA[")) {
        if (Stack.empty() || !skipPast("]]>", 9)) return false;
      } else if (starts("<!")) {
        // A document type declaration, before the root only (its internal subset is not walked).
        if (root || !skipPast(">", 2)) return false;
      } else if (starts("</")) {
        Pos += 2;
        const std::string_view name = this->name();
        skipSpace();
        if (name.empty() || Stack.empty() || Stack.back() != name || Pos >= N || P[Pos] != '>') return false;
        Stack.pop_back();
        ++Pos;
      } else {
        // A second root, or a tag that does not read as one.
        if (Stack.empty() && root) return false;
        root = true;
        if (!startTag()) return false;
      }
    }
    return root && Stack.empty();
  }

private:
  bool starts(const char* s) const {
    const size_t n = std::strlen(s);
    return N - Pos >= n && std::memcmp(P + Pos, s, n) == 0;
  }
  bool skipPast(const char* end, size_t from) {
    const std::string_view rest(reinterpret_cast<const char*>(P) + Pos + from, N - Pos - from);
    const size_t at = rest.find(end);
    if (at == std::string_view::npos) return false;
    Pos += from + at + std::strlen(end);
    return true;
  }
  void skipSpace() {
    while (Pos < N && XmlSpace(P[Pos])) ++Pos;
  }
  std::string_view name() {
    const size_t from = Pos;
    if (Pos >= N || !XmlNameStarts(P[Pos])) return {};
    while (Pos < N && !XmlNameEnds(P[Pos])) ++Pos;
    return {reinterpret_cast<const char*>(P) + from, Pos - from};
  }
  // "&name;", "&#digits;" or "&#xhex;" at Pos.
  bool reference() {
    ++Pos;
    if (Pos < N && P[Pos] == '#') {
      ++Pos;
      const bool hex = Pos < N && P[Pos] == 'x';
      if (hex) ++Pos;
      const size_t from = Pos;
      while (Pos < N && ((P[Pos] >= '0' && P[Pos] <= '9') ||
                         (hex && ((P[Pos] >= 'a' && P[Pos] <= 'f') || (P[Pos] >= 'A' && P[Pos] <= 'F')))))
        ++Pos;
      if (Pos == from) return false;
    } else if (name().empty()) {
      return false;
    }
    if (Pos >= N || P[Pos] != ';') return false;
    ++Pos;
    return true;
  }
  // Text up to the next tag; outside the root only white space.
  bool text(bool outside) {
    while (Pos < N && P[Pos] != '<') {
      if (outside && !XmlSpace(P[Pos])) return false;
      if (P[Pos] == '&') {
        if (!reference()) return false;
      } else {
        ++Pos;
      }
    }
    return true;
  }
  bool startTag() {
    ++Pos;
    const std::string_view tag = name();
    if (tag.empty()) return false;
    for (;;) {
      const size_t before = Pos;
      skipSpace();
      if (Pos >= N) return false;
      if (P[Pos] == '>') {
        ++Pos;
        Stack.push_back(tag);
        return true;
      }
      if (starts("/>")) {
        Pos += 2;
        return true;
      }
      // Attributes stand apart from the name and from one another.
      if (Pos == before) return false;
      if (name().empty()) return false;
      skipSpace();
      if (Pos >= N || P[Pos] != '=') return false;
      ++Pos;
      skipSpace();
      if (Pos >= N || (P[Pos] != '"' && P[Pos] != '\'')) return false;
      const uint8_t quote = P[Pos++];
      while (Pos < N && P[Pos] != quote) {
        if (P[Pos] == '<') return false;
        if (P[Pos] == '&') {
          if (!reference()) return false;
        } else {
          ++Pos;
        }
      }
      if (Pos >= N) return false;
      ++Pos;
    }
  }

  const uint8_t* P;
  size_t N;
  size_t Pos = 0;
  // The open elements' names; each takes at least three bytes of the text.
  std::vector<std::string_view> Stack;
};

}  // namespace

bool XmlWellFormed(const uint8_t* p, size_t n) { return XmlChars(p, n) && TXmlWalk(p, n).run(); }

}  // namespace contentkind
