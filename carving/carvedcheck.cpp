#include "carving/carvedcheck.h"

#include <algorithm>
#include <vector>

#include "carving/formats/textend.h"
#include "engine/kindregistry.h"

namespace {

bool Uniform(const uint8_t* p, size_t n) {
  if (n == 0 || (p[0] != 0x00 && p[0] != 0xFF)) return false;
  for (size_t i = 1; i < n; ++i)
    if (p[i] != p[0]) return false;
  return true;
}

// The end of the last block before cut that is not blank (one byte value, 0x00 or 0xFF, throughout):
// what a file's bytes run into where the volume never wrote. 0 when every block is blank.
int64_t TrimBlank(int64_t cut, uint32_t blockSize, const TContentReader& read) {
  const int64_t bs = std::max<uint32_t>(blockSize, 1);
  constexpr int64_t kChunk = 1 << 20;
  std::vector<uint8_t> buf;
  int64_t end = cut;
  while (end > 0) {
    const int64_t from = std::max<int64_t>(0, ((end - 1) / bs + 1) * bs - kChunk);
    const int64_t blockFrom = from / bs * bs;
    buf.resize(static_cast<size_t>(end - blockFrom));
    for (int64_t done = 0; done < end - blockFrom;) {
      const int32_t want = static_cast<int32_t>(std::min<int64_t>(end - blockFrom - done, 1 << 20));
      const int32_t got = read(blockFrom + done, buf.data() + done, want);
      if (got <= 0) return cut;  // what cannot be read is not known to be blank
      done += got;
    }
    // Block by block from the back of the chunk.
    for (int64_t b = (end - 1) / bs * bs; b >= blockFrom; b -= bs) {
      const int64_t to = std::min(end, b + bs);
      if (!Uniform(buf.data() + (b - blockFrom), static_cast<size_t>(to - b))) return to;
      end = b;
    }
  }
  return 0;
}

// A block of text: words and lines in UTF-8, no byte a text never holds. Picture data may happen to be
// printable for a while; a run of one byte (a flat area) or bytes without a single blank are not taken
// for text.
bool TextBlock(const uint8_t* p, size_t n) {
  if (n == 0 || TextTail(p, n, true) != n) return false;
  int blanks = 0;
  bool varied = false;
  for (size_t i = 0; i < n; ++i) {
    blanks += p[i] == ' ' || p[i] == '\n' || p[i] == '\t' || p[i] == '\r';
    varied |= p[i] != p[0];
  }
  return varied && blanks > 0;
}

}  // namespace

int64_t CutBeforeText(int64_t size, uint32_t blockSize, const TContentReader& read, int64_t limit) {
  const int64_t bs = std::max<uint32_t>(blockSize, kTextBlock);
  constexpr int64_t kChunk = 1 << 20;
  std::vector<uint8_t> buf(kChunk);
  const int64_t stop = std::min(size, limit);
  // The first block stays: it holds the signature the file was found by.
  for (int64_t from = bs; from < stop;) {
    const int32_t want = static_cast<int32_t>(std::min(kChunk, (stop - from) / bs * bs));
    if (want <= 0) break;
    const int32_t got = read(from, buf.data(), want);
    if (got < bs) break;
    for (int64_t at = 0; at + bs <= got; at += bs) {
      if (!TextBlock(buf.data() + at, static_cast<size_t>(bs))) continue;
      const int64_t text = from + at;
      return std::max(bs, TrimBlank(text, blockSize, read));
    }
    from += got / bs * bs;
  }
  return size;
}

TContentKind CarvedKindOf(const std::string& mime) {
  const TKindDescription* kind = KindOfMime(mime);
  if (!kind || !kind->Check) return TContentKind::None;
  const TKindSearch search = kind->Search;
  const bool checked = search == TKindSearch::Prefix || search == TKindSearch::Headers || search == TKindSearch::Whole;
  return checked ? kind->Kind : TContentKind::None;
}

TContentKind CarvedPartsKindOf(const std::string& mime) {
  const TKindDescription* kind = KindOfMime(mime);
  return kind && kind->Check && kind->Search == TKindSearch::Parts ? kind->Kind : TContentKind::None;
}

TCarvedVerdict CheckCarvedFile(TContentKind kind, int64_t size, bool endOpen, uint32_t blockSize,
                               const TContentReader& read, const TCarvedLimits& limits) {
  TCarvedVerdict verdict;
  verdict.Size = size;
  if (kind == TContentKind::None || size <= 0) return verdict;
  const TKindDescription* description = KindDescription(kind);
  if (!description) return verdict;
  // A picture's walk meets its end marker as it goes: a prefix of it is checked as a file of that size.
  const bool prefixKind = description->Search == TKindSearch::Prefix;
  const bool headerWalk = description->Search == TKindSearch::Headers;
  int64_t checked = size;
  if (prefixKind) checked = std::min(size, limits.MaxPrefix);
  else if (size > limits.MaxWhole && !headerWalk) return verdict;
  TContentWalk& walk = verdict.Walk;
  // A picture right behind a found picture's end is a file of its own unless the first one's index places it.
  const TContentFit fit = WalkContent(kind, checked, read, walk, TJpegJoin::ListedOnly);
  if (walk.PartMissing) {
    // Nothing else's bytes are known to stand in it: kept as carved, told incomplete.
    verdict.Checked = verdict.Incomplete = true;
    if (walk.End > 0 && walk.End < size) verdict.Size = walk.End;
    return verdict;
  }
  const bool endInside = walk.End > 0 && walk.End < size;
  const bool holdsToEnd = walk.End > 0 && walk.SoundLength >= walk.End;
  // Running out of a prefix is no sign of a break.
  const bool ranOut = checked < size && walk.End <= 0 && walk.SoundLength >= checked;
  if (fit == TContentFit::Unknown && !endInside) return verdict;
  // A picture whose end marker lies past all that was walked: what it holds is not known to be whole.
  if (ranOut && kind == TContentKind::Jpeg) {
    verdict.Checked = verdict.Incomplete = true;
    return verdict;
  }
  verdict.Checked = fit != TContentFit::Unknown || holdsToEnd;
  verdict.Broken = fit == TContentFit::DoesNotFit && !holdsToEnd && !ranOut;
  if (verdict.Broken) verdict.BrokeAt = std::clamp<int64_t>(walk.SoundLength, 0, size);
  if (endInside) {
    verdict.Size = walk.End;
  } else if (verdict.Broken && endOpen && walk.SoundLength > 0) {
    // What follows the break is not the file's, as far as anything tells; nor is blank space before it.
    // A walk that could not tell where it broke (a PDF without its end) cuts nothing.
    // The first block stays: it holds the signature the file was found by.
    const int64_t first = std::min<int64_t>(size, std::max<uint32_t>(blockSize, 1));
    const int64_t cut = std::max(first, TrimBlank(std::max(first, verdict.BrokeAt), blockSize, read));
    if (cut < size) verdict.Size = cut;
    verdict.BrokeAt = std::min(verdict.BrokeAt, verdict.Size);
  }
  return verdict;
}
