#include "ui/views/hexfind.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>

#include "core/logging.h"

namespace hexgrid {

uint8_t FoldCase(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

std::string FoldCase(std::string bytes) {
  for (char& c : bytes) c = static_cast<char>(FoldCase(static_cast<uint8_t>(c)));
  return bytes;
}

std::string RemoveControlChars(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (static_cast<uint8_t>(c) >= 32) out += c;
  return out;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence starting with c (1 for a stray byte, so reading always moves on).
size_t SequenceLength(uint8_t c) {
  if (c >= 0xF0 && c < 0xF8) return 4;
  if (c >= 0xE0) return 3;
  if (c >= 0xC0) return 2;
  return 1;
}
}  // namespace

THexParse ParseHexSearch(const std::string& utf8Text) {
  THexParse r;
  int pending = -1;
  for (size_t i = 0; i < utf8Text.size();) {
    const size_t len = std::min(SequenceLength(static_cast<uint8_t>(utf8Text[i])), utf8Text.size() - i);
    if (len > 1) {
      r.WrongChars.push_back(utf8Text.substr(i, len));
      i += len;
      continue;
    }
    const char c = static_cast<char>(FoldCase(static_cast<uint8_t>(utf8Text[i++])));
    if (c == ':') break;
    if (c == ' ') continue;
    const int d = HexDigit(c);
    if (d < 0) {
      r.WrongChars.emplace_back(1, c);
      continue;
    }
    if (pending < 0) {
      pending = d;
    } else {
      r.Bytes += static_cast<char>(pending * 16 + d);
      pending = -1;
    }
  }
  return r;
}

void THexFinder::Find(const std::string& pattern, int64_t dataSize, const TReader& read) {
  SearchDone = true;
  if (pattern.empty()) return;
  const auto len = static_cast<int64_t>(pattern.size());
  if (SearchPos < 0 || SearchPos >= dataSize) SearchPos = 0;
  // A pattern longer than one chunk can never lie inside the bytes read at once.
  if (len > kBufferSize || dataSize <= 0) return;
  SearchDone = false;
  const std::string p = CaseSensitive ? pattern : FoldCase(pattern);
  const auto first = static_cast<uint8_t>(p[0]);
  static const auto kFold = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = FoldCase(static_cast<uint8_t>(c));
    return t;
  }();
  // One chunk plus the last len - 1 bytes of the one before, carried over so that the disk is read
  // at whole-chunk positions and a match across a chunk's end is examined once.
  if (FBuffer.size() != static_cast<size_t>(kBufferSize) * 2) FBuffer.resize(static_cast<size_t>(kBufferSize) * 2);
  uint8_t* buf = FBuffer.data();
  const bool atBlockOfs = SearchBlockOfs >= 0 && BlockSize > 0;
  int64_t have = 0;  // bytes of buf from SearchPos on, carried from the last chunk

  while (!SearchDone && !StopSearch) {
    const int64_t readPos = SearchPos + have;
    const int64_t toChunkEnd = kBufferSize - readPos % kBufferSize;
    const auto want = static_cast<int32_t>(std::min<int64_t>(toChunkEnd, dataSize - readPos));
    if (want <= 0) {
      SearchDone = true;
      break;
    }
    int32_t got = 0;
    try {
      if (read) got = std::clamp(read(readPos, buf + have, want), 0, want);
    } catch (const std::exception& e) {
      if (Logger) Logger->LogFmt(TLogLevel::ERROR, "Find: read at %d failed: %s", readPos, e.what());
      got = 0;
    }
    if (got < want) {
      // An unreadable chunk inside the data: skip it rather than end the search there.
      if (Logger) Logger->LogFmt(TLogLevel::ERROR, "Find: could not read %d bytes at %d, skipped", want, readPos);
      SearchPos = readPos + want;
      have = 0;
      continue;
    }
    if (!CaseSensitive)
      for (int64_t i = have; i < have + got; ++i) buf[i] = kFold[buf[i]];
    const int64_t total = have + got;
    // Only starts whose whole match lies in the bytes read.
    const int64_t lastStart = total - len;
    int64_t i = 0;
    while (i <= lastStart) {
      const void* hit = std::memchr(buf + i, first, static_cast<size_t>(lastStart - i + 1));
      if (!hit) break;
      i = static_cast<const uint8_t*>(hit) - buf;
      const int64_t q = SearchPos + i;
      if (std::memcmp(buf + i, p.data(), static_cast<size_t>(len)) == 0 &&
          (!atBlockOfs || q % BlockSize == SearchBlockOfs)) {
        if (OnFound && !OnFound(q, static_cast<int32_t>(len))) {
          SearchPos = q;
          return;
        }
        if (StopSearch) {
          SearchPos = q + 1;
          return;
        }
      }
      ++i;
    }
    const int64_t keep = std::min(total, len - 1);
    SearchPos += total - keep;
    std::memmove(buf, buf + total - keep, static_cast<size_t>(keep));
    have = keep;
    if (!StopSearch && OnSearchProgress)
      OnSearchProgress(SearchPos,
                       static_cast<int32_t>(std::nearbyint(static_cast<double>(SearchPos) * 100.0 / dataSize)));
  }
}

}  // namespace hexgrid
