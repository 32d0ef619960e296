// Where a file of text ends: its run of text blocks, and the close of its markup.

#include "carving/formats/textend.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "carving/datastream.h"

namespace {

constexpr uint32_t kTextChunk = 64 * kTextBlock;

// Control bytes no text holds (tab, line ends, form feed, bell, backspace and escape it may).
bool IsControl(uint8_t b) { return b <= 0x06 || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F) || b == 0x7F; }

// UTF-8 read byte by byte, a sequence carried over from one block to the next.
struct TUtf8 {
  int Pending = 0;  // continuation bytes still due

  bool Take(uint8_t b) {
    if (Pending > 0) {
      if ((b & 0xC0) != 0x80) return false;
      --Pending;
      return true;
    }
    if (b < 0x80) return true;
    if (b >= 0xC2 && b <= 0xDF) Pending = 1;
    else if (b >= 0xE0 && b <= 0xEF) Pending = 2;
    else if (b >= 0xF0 && b <= 0xF4) Pending = 3;
    else return false;
    return true;
  }
};

// The count of leading bytes that are text.
size_t TextPrefix(const uint8_t* p, size_t n, bool utf8, TUtf8& decoder) {
  for (size_t i = 0; i < n; ++i)
    if (IsControl(p[i]) || (utf8 && !decoder.Take(p[i]))) return i;
  return n;
}

bool ZerosFrom(const uint8_t* p, size_t from, size_t n) {
  return std::all_of(p + from, p + n, [](uint8_t b) { return b == 0; });
}

size_t Tail(const uint8_t* block, size_t size, size_t prefix) {
  return prefix > 0 && ZerosFrom(block, prefix, size) ? prefix : 0;
}

}  // namespace

size_t TextTail(const uint8_t* block, size_t size, bool utf8) {
  TUtf8 decoder;
  return Tail(block, size, TextPrefix(block, size, utf8, decoder));
}

TTextRun TextRun(TComfortDataStream& stream, int64_t start, int64_t limit) {
  std::vector<uint8_t> buffer(kTextChunk);
  const int64_t stop = start + std::max<int64_t>(limit, 0);
  TUtf8 decoder;
  bool utf8 = true;
  bool decided = false;
  for (int64_t pos = start; pos < stop;) {
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(kTextChunk, stop - pos));
    const int32_t got = stream.Seek(pos, 0) == pos ? stream.Read(want, buffer.data()) : 0;
    if (got <= 0) return {pos, pos};
    for (int32_t at = 0; at < got; at += kTextBlock) {
      const uint8_t* block = buffer.data() + at;
      const size_t size = std::min<size_t>(kTextBlock, static_cast<size_t>(got - at));
      if (!decided) {
        // Text in another 8-bit set breaks UTF-8 in its first block already.
        TUtf8 probe;
        const size_t text = TextPrefix(block, size, false, probe);
        utf8 = TextPrefix(block, text, true, probe) == text;
        decided = true;
      }
      const size_t prefix = TextPrefix(block, size, utf8, decoder);
      if (prefix < size) {
        const int64_t blockAt = pos + at;
        return {blockAt + static_cast<int64_t>(Tail(block, size, prefix)), blockAt + static_cast<int64_t>(prefix)};
      }
    }
    pos += got;
    if (static_cast<uint32_t>(got) < want) return {pos, pos};
  }
  return {stop, stop};
}

namespace {

// Reads the markup byte by byte and notes where its root element closes.
class TMarkupScan {
public:
  explicit TMarkupScan(TMarkup kind) : FKind(kind) {}

  // False once the document is closed (at the byte just taken) or cannot be read as markup.
  bool Take(uint8_t c) {
    if (FKind == TMarkup::Html) return TakeHtml(c);
    const bool more = TakeXml(c);
    FLast2 = FLast1;
    FLast1 = c;
    return more;
  }
  bool Closed() const { return FClosed; }

private:
  enum class TState { Text, Open, Tag, Bang, Comment, CData, Pi, Declaration };

  bool TakeHtml(uint8_t c) {
    static constexpr char kClose[] = "</html";
    if (FMatched == 6) {
      if (c != '>') return true;
      FClosed = true;
      return false;
    }
    const char lower = static_cast<char>(std::tolower(c));
    FMatched = lower == kClose[FMatched] ? FMatched + 1 : (lower == '<' ? 1 : 0);
    return true;
  }

  bool Close() {
    FClosed = true;
    return false;
  }

  bool TakeXml(uint8_t c) {
    switch (FState) {
      case TState::Text:
        if (c == '<') FState = TState::Open;
        return true;
      case TState::Open:
        if (c == '?') {
          FState = TState::Pi;
        } else if (c == '!') {
          FState = TState::Bang;
        } else {
          FClosing = c == '/';
          FState = TState::Tag;
          FQuote = 0;
        }
        return true;
      case TState::Tag:
        if (FQuote) {
          if (c == FQuote) FQuote = 0;
          return true;
        }
        if (c == '"' || c == '\'') {
          FQuote = c;
          return true;
        }
        if (c != '>') return true;
        FState = TState::Text;
        if (FClosing) {
          // An end tag with no element open is no document of this kind.
          if (FDepth == 0) return false;
          return --FDepth > 0 || Close();
        }
        if (FLast1 == '/') return FDepth > 0 || Close();
        ++FDepth;
        return true;
      case TState::Bang:
        FState = c == '-' ? TState::Comment : c == '[' ? TState::CData : TState::Declaration;
        FBrackets = c == '[' ? 1 : 0;
        FQuote = 0;
        FLast1 = FLast2 = 0;
        return true;
      case TState::Comment:
        if (c == '>' && FLast1 == '-' && FLast2 == '-') FState = TState::Text;
        return true;
      case TState::CData:
        if (c == '>' && FLast1 == ']' && FLast2 == ']') FState = TState::Text;
        return true;
      case TState::Pi:
        if (c == '>' && FLast1 == '?') FState = TState::Text;
        return true;
      case TState::Declaration:
        if (FQuote) {
          if (c == FQuote) FQuote = 0;
        } else if (c == '"' || c == '\'') {
          FQuote = c;
        } else if (c == '[') {
          ++FBrackets;
        } else if (c == ']') {
          FBrackets = std::max(0, FBrackets - 1);
        } else if (c == '>' && FBrackets == 0) {
          FState = TState::Text;
        }
        return true;
    }
    return false;
  }

  TMarkup FKind;
  TState FState = TState::Text;
  bool FClosing = false;
  bool FClosed = false;
  uint8_t FQuote = 0;
  uint8_t FLast1 = 0, FLast2 = 0;
  int FBrackets = 0;
  int64_t FDepth = 0;
  int FMatched = 0;
};

bool IsLineSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

TMarkupEnd MarkupEnd(TComfortDataStream& stream, int64_t start, int64_t reach, TMarkup kind) {
  TMarkupEnd result;
  result.End = reach;
  TMarkupScan scan(kind);
  std::vector<uint8_t> buffer(kTextChunk);
  bool closed = false;
  for (int64_t pos = start; pos < reach;) {
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(kTextChunk, reach - pos));
    const int32_t got = stream.Seek(pos, 0) == pos ? stream.Read(want, buffer.data()) : 0;
    if (got <= 0) return result;
    for (int32_t i = 0; i < got; ++i) {
      if (closed) {
        // The line ends and blanks after the close are the document's last bytes.
        if (!IsLineSpace(buffer[i])) return result;
        result.End = pos + i + 1;
      } else if (!scan.Take(buffer[i])) {
        if (!scan.Closed()) return result;
        closed = result.Closed = true;
        result.End = pos + i + 1;
      }
    }
    pos += got;
  }
  return result;
}
