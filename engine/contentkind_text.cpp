// Plain texts: every byte is one a text holds, through the whole read. A read that runs from a text's own
// clusters into other bytes meets control bytes no text holds within a few bytes; zeros from somewhere to
// the end are room a writer kept for more. Text proves nothing of whose text it is.

#include "engine/contentwindow.h"

namespace contentkind {
namespace {

// No text holds these control bytes (text keeps tabs, line and page breaks, escapes and a DOS end mark).
bool NotText(uint8_t b) {
  return b < 0x20 && b != '\t' && b != '\n' && b != '\v' && b != '\f' && b != '\r' && b != 0x1A && b != 0x1B;
}

// A text of two-byte units (after its byte-order mark, or with zeros in every other place of its head): its
// bytes are not judged one by one.
bool TwoByteText(const uint8_t* head, size_t headBytes) {
  if (headBytes >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) return true;
  return headBytes >= 4 && (head[1] == 0 && head[3] == 0) != (head[0] == 0 && head[2] == 0);
}

// Where a text's bytes [at, at + n) stop being text (the zeros before a byte after them, else that byte); -1 where
// they do not. zeros carries where the zeros that may run to its end began (-1 before any).
int64_t TextBreak(const uint8_t* bytes, size_t n, int64_t at, int64_t& zeros) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = bytes[i];
    if (zeros >= 0 ? b == 0 : !NotText(b)) continue;
    if (zeros < 0 && b == 0) {
      zeros = at + static_cast<int64_t>(i);
      continue;
    }
    return zeros >= 0 ? zeros : at + static_cast<int64_t>(i);
  }
  return -1;
}

}  // namespace

bool TextHeadRefuted(const uint8_t* head, size_t n) {
  if (n == 0 || TwoByteText(head, n)) return false;
  int64_t zeros = -1;
  return TextBreak(head, n, 0, zeros) >= 0;
}

TContentFit CheckText(TWindow& w, TContentWalk& walk) {
  uint8_t head[4];
  const size_t headBytes = static_cast<size_t>(std::min<int64_t>(w.size(), sizeof head));
  if (!w.bytes(0, head, headBytes)) return TContentFit::Unknown;
  if (TwoByteText(head, headBytes)) return TContentFit::Unknown;
  int64_t zeros = -1, at = 0, broke = -1;
  const bool read = w.each(0, w.size(), [&](const uint8_t* p, size_t n) {
    broke = TextBreak(p, n, at, zeros);
    at += static_cast<int64_t>(n);
    return broke < 0;
  });
  if (broke >= 0) {
    walk.SoundLength = broke;
    return TContentFit::DoesNotFit;
  }
  return read ? TContentFit::Fits : TContentFit::Unknown;
}

}  // namespace contentkind
