// The pictures a file's own structure places inside it: a TIFF's previews and thumbnails (its directories,
// a camera's maker notes, JPEG strips and tiles, tags whose bytes are a JPEG) and the pictures of an ID3v2
// tag. The content search finds such a picture where it begins at a block; these walks tell it apart from
// another file that begins there.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr int kMaxDirectories = 64;
constexpr int kMaxDepth = 4;
constexpr uint32_t kMaxEntries = 5000;
// Pictures judged per file: the JPEG tiles of a large RAW run to thousands.
constexpr int kMaxPictures = 1 << 16;

// Whose directory it is: each maker numbers the tags of its notes its own way.
enum class TDirectory { Tiff, NikonNote, OlympusNote, OlympusSettings, PentaxNote };

class TTiffPictures {
public:
  TTiffPictures(TWindow& w, TRanges& held, TPartsJudge* judge) : W(w), Held(held), Judge(judge) {}

  // The directory at `at` of w, its offsets counted from base.
  void directory(int64_t at, int64_t base, bool little, TDirectory kind, int depth);
  int64_t First = -1;

private:
  struct TEntry {
    uint16_t Tag = 0, Type = 0;
    uint32_t Count = 0, Value = 0;  // Value: the value where it fits the entry, else where the values lie
    uint8_t Raw[4] = {};
    int64_t bytes() const { return int64_t(kTiffTypeSize[Type]) * Count; }
  };
  void picture(int64_t from, int64_t size);
  // The strips or tiles of a directory whose data are JPEG streams, one picture each.
  void pieces(const TEntry& offsets, const TEntry& counts, int64_t base, bool little);
  void makerNote(int64_t at, int64_t size, int64_t base, bool little, int depth);
  bool element(const TEntry& e, uint32_t i, int64_t base, bool little, uint32_t& value);

  TWindow& W;
  TRanges& Held;
  TPartsJudge* Judge;
  std::vector<int64_t> FSeen;
  int FPictures = 0;
};

uint16_t U16(const uint8_t* p, bool little) { return little ? LE16(p) : BE16(p); }
uint32_t U32(const uint8_t* p, bool little) { return little ? LE32(p) : BE32(p); }

void TTiffPictures::picture(int64_t from, int64_t size) {
  if (size <= 0) return;
  const bool judged = Judge && from >= Judge->From && from < Judge->To && size <= Judge->To - from;
  const bool aligned = from % kFindAlign == 0;
  if ((!judged && !aligned) || ++FPictures > kMaxPictures) return;
  // Each of them is a JPEG: other bytes where it lies are damage.
  if (judged && JudgedPicture(W, from, size) == TPlaced::OtherBytes) Judge->note(from);
  if (!aligned) return;
  const int64_t other = HoldPicture(W, from, size, Held);
  if (other >= 0 && (First < 0 || other < First)) First = other;
}

bool TTiffPictures::element(const TEntry& e, uint32_t i, int64_t base, bool little, uint32_t& value) {
  const uint8_t size = kTiffTypeSize[e.Type];
  if (e.bytes() <= 4) {
    value = size == 2 ? U16(e.Raw + 2 * i, little) : U32(e.Raw, little);
    return true;
  }
  uint8_t v[4];
  if (!W.bytes(base + int64_t(e.Value) + int64_t(i) * size, v, size)) return false;
  value = size == 2 ? U16(v, little) : U32(v, little);
  return true;
}

void TTiffPictures::pieces(const TEntry& offsets, const TEntry& counts, int64_t base, bool little) {
  const auto usable = [](const TEntry& e) { return e.Type == 3 || e.Type == 4; };
  if (!usable(offsets) || !usable(counts)) return;
  const uint32_t n = std::min(offsets.Count, counts.Count);
  for (uint32_t i = 0; i < n && FPictures <= kMaxPictures; ++i) {
    uint32_t at = 0, size = 0;
    if (!element(offsets, i, base, little, at) || !element(counts, i, base, little, size)) return;
    picture(base + at, size);
  }
}

void TTiffPictures::directory(int64_t at, int64_t base, bool little, TDirectory kind, int depth) {
  while (at > 0 && depth <= kMaxDepth && int(FSeen.size()) < kMaxDirectories) {
    if (std::find(FSeen.begin(), FSeen.end(), at) != FSeen.end()) return;
    FSeen.push_back(at);
    uint8_t countBytes[2];
    if (!W.bytes(at, countBytes, 2)) return;
    const uint32_t count = U16(countBytes, little);
    if (count == 0 || count > kMaxEntries) return;
    std::vector<uint8_t> table(12 * size_t(count) + 4);
    if (!W.bytes(at + 2, table.data(), table.size())) return;
    std::vector<TEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* p = &table[12 * size_t(i)];
      TEntry e;
      e.Tag = U16(p, little);
      e.Type = U16(p + 2, little);
      e.Count = U32(p + 4, little);
      if (e.Type == 0 || e.Type >= std::size(kTiffTypeSize) || e.Count == 0) return;
      std::memcpy(e.Raw, p + 8, 4);
      e.Value = e.bytes() <= 4 && kTiffTypeSize[e.Type] == 2 ? U16(p + 8, little) : U32(p + 8, little);
      entries.push_back(e);
    }
    const auto find = [&](uint16_t tag) -> const TEntry* {
      for (const TEntry& e : entries)
        if (e.Tag == tag) return &e;
      return nullptr;
    };
    // The place and length of one picture, by the tags that name them.
    const auto pair = [&](uint16_t startTag, uint16_t lengthTag) {
      const TEntry* start = find(startTag);
      const TEntry* length = find(lengthTag);
      if (start && length) picture(base + start->Value, length->Value);
    };
    const auto sub = [&](const TEntry* e, TDirectory inner) {
      if (!e || (e->Type != 4 && e->Type != 13 && e->Type != 7)) return;
      if (e->Type == 7 || e->Count == 1) {
        directory(base + e->Value, base, little, inner, depth + 1);
        return;
      }
      for (uint32_t i = 0; i < e->Count && i < uint32_t(kMaxDirectories); ++i) {
        uint32_t offset = 0;
        if (!element(*e, i, base, little, offset)) return;
        directory(base + offset, base, little, inner, depth + 1);
      }
    };
    switch (kind) {
      case TDirectory::Tiff: {
        pair(513, 514);
        const TEntry* compression = find(259);
        if (compression && (compression->Value == 6 || compression->Value == 7)) {
          if (const TEntry* offsets = find(273); offsets && find(279)) pieces(*offsets, *find(279), base, little);
          if (const TEntry* offsets = find(324); offsets && find(325)) pieces(*offsets, *find(325), base, little);
        }
        sub(find(330), TDirectory::Tiff);
        sub(find(34665), TDirectory::Tiff);
        if (const TEntry* note = find(37500); note && note->bytes() > 4)
          makerNote(base + note->Value, note->bytes(), base, little, depth);
        // A tag whose bytes are a JPEG (a RAW's full-size preview kept as a value).
        for (const TEntry& e : entries) {
          if ((e.Type != 1 && e.Type != 7) || e.bytes() <= 4 || e.Tag == 37500) continue;
          uint8_t head[3];
          if (W.bytes(base + e.Value, head, 3) && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
            picture(base + e.Value, e.bytes());
        }
        break;
      }
      case TDirectory::NikonNote: sub(find(0x11), TDirectory::Tiff); break;
      case TDirectory::OlympusNote: sub(find(0x2020), TDirectory::OlympusSettings); break;
      case TDirectory::OlympusSettings: pair(0x101, 0x102); break;
      case TDirectory::PentaxNote: pair(4, 3); break;
    }
    // Only the main chain goes on to further directories (pages, thumbnails).
    if (kind != TDirectory::Tiff || depth > 0) return;
    const uint32_t next = U32(&table[12 * size_t(count)], little);
    at = next ? base + next : 0;
  }
}

void TTiffPictures::makerNote(int64_t at, int64_t size, int64_t base, bool little, int depth) {
  uint8_t h[18];
  if (size < int64_t(sizeof h) || !W.bytes(at, h, sizeof h)) return;
  const auto order = [](const uint8_t* p, bool& isLittle) {
    isLittle = p[0] == 'I' && p[1] == 'I';
    return isLittle || (p[0] == 'M' && p[1] == 'M');
  };
  bool noteLittle = little;
  // Nikon: a TIFF header of its own 10 bytes in, which its offsets count from.
  if (std::memcmp(h, "Nikon\0", 6) == 0 && order(h + 10, noteLittle)) {
    directory(at + 10 + U32(h + 14, noteLittle), at + 10, noteLittle, TDirectory::NikonNote, depth + 1);
    return;
  }
  // Olympus: its directory 12 bytes in, its offsets counting from the note's start.
  if (std::memcmp(h, "OLYMPUS\0", 8) == 0 && order(h + 8, noteLittle)) {
    directory(at + 12, at, noteLittle, TDirectory::OlympusNote, depth + 1);
    return;
  }
  // Pentax: its directory 6 bytes in, its offsets counting from the file's TIFF header.
  if (std::memcmp(h, "AOC\0", 4) == 0 && order(h + 4, noteLittle))
    directory(at + 6, base, noteLittle, TDirectory::PentaxNote, depth + 1);
}

// Where an ID3v2 frame's picture begins inside its payload p of n bytes, -1 where it cannot be told: the
// text encoding, the picture's format (three letters in version 2, a MIME type after), its type, and a
// description ended by a zero of the encoding's width.
int64_t PictureInFrame(const uint8_t* p, size_t n, int version) {
  size_t at = 1;
  if (n < 2) return -1;
  const uint8_t encoding = p[0];
  if (version == 2) {
    at += 3;
  } else {
    const void* end = std::memchr(p + at, 0, n - at);
    if (!end) return -1;
    at = size_t(static_cast<const uint8_t*>(end) - p) + 1;
  }
  ++at;  // the picture's type
  if (at >= n) return -1;
  if (encoding == 1 || encoding == 2) {
    for (size_t i = at; i + 1 < n; i += 2)
      if (p[i] == 0 && p[i + 1] == 0) return int64_t(i + 2);
    return -1;
  }
  const void* end = std::memchr(p + at, 0, n - at);
  return end ? int64_t(static_cast<const uint8_t*>(end) - p) + 1 : -1;
}

// The picture's format its frame names (three letters in version 2, a MIME type after) is JPEG or PNG.
bool NamesJpegOrPng(const uint8_t* p, size_t n, int version) {
  std::string format;
  if (version == 2) {
    if (n < 4) return false;
    format.assign(reinterpret_cast<const char*>(p + 1), 3);
  } else {
    const void* end = n > 1 ? std::memchr(p + 1, 0, n - 1) : nullptr;
    if (!end) return false;
    format.assign(reinterpret_cast<const char*>(p + 1), static_cast<const char*>(end));
  }
  for (char& c : format) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (const char* named : {"jpg", "png", "image/jpeg", "image/jpg", "image/pjpeg", "image/png", "jpeg"})
    if (format == named) return true;
  return false;
}

// The bytes at `at` begin as a JPEG or a PNG does.
bool StartsAsPicture(TWindow& w, int64_t at) {
  uint8_t h[8];
  if (!w.bytes(at, h, sizeof h)) return false;
  return (h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) || std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0;
}

}  // namespace

int64_t TiffPictures(TWindow& w, int64_t base, TRanges& held, TPartsJudge* judge) {
  uint8_t h[8];
  if (!w.bytes(base, h, 8)) return -1;
  const bool little = h[0] == 'I' && h[1] == 'I';
  if (!little && !(h[0] == 'M' && h[1] == 'M')) return -1;
  TTiffPictures walk(w, held, judge);
  const uint32_t first = little ? LE32(h + 4) : BE32(h + 4);
  if (first >= 8) walk.directory(base + first, base, little, TDirectory::Tiff, 0);
  return walk.First;
}

int64_t Id3Pictures(TWindow& w, int64_t from, int64_t size, TRanges& held, TPartsJudge* judge) {
  uint8_t h[10];
  if (size < 10 || !w.bytes(from, h, 10) || std::memcmp(h, "ID3", 3) != 0) return -1;
  const int version = h[3];
  // Unsynchronised tags and compressed ones of version 2 hold their frames in another form.
  if (version < 2 || version > 4 || (h[5] & 0x80) || (version == 2 && (h[5] & 0x40))) return -1;
  const int64_t end = std::min(from + size, from + 10 + SyncSafe(h + 6));
  int64_t pos = from + 10;
  if (version >= 3 && (h[5] & 0x40)) {
    uint8_t x[4];
    if (!w.bytes(pos, x, 4)) return -1;
    pos += version == 3 ? 4 + int64_t(BE32(x)) : SyncSafe(x);
  }
  const int64_t header = version == 2 ? 6 : 10;
  int64_t first = -1;
  // Each frame moves pos on by its header at least.
  while (pos + header <= end) {
    uint8_t f[10];
    if (!w.bytes(pos, f, size_t(header)) || f[0] == 0) break;
    const int64_t length = version == 2 ? int64_t(f[3]) << 16 | f[4] << 8 | f[5]
                           : version == 3 ? int64_t(BE32(f + 4))
                                          : SyncSafe(f + 4);
    if (length <= 0 || length > end - pos - header) break;
    const bool pictureFrame = version == 2 ? std::memcmp(f, "PIC", 3) == 0 : std::memcmp(f, "APIC", 4) == 0;
    // A frame compressed, encrypted or unsynchronised on its own keeps its picture in another form.
    const bool plain = version == 2 || (version == 3 ? (f[9] & 0xC0) == 0 : (f[9] & 0x0E) == 0);
    // A version 4 frame may open with the length of its data.
    const int64_t lead = version == 4 && (f[9] & 0x01) ? 4 : 0;
    if (pictureFrame && plain && length > lead) {
      uint8_t p[1024];
      const size_t n = size_t(std::min<int64_t>(sizeof p, length - lead));
      const int64_t payload = pos + header + lead;
      if (!w.bytes(payload, p, n)) break;
      const int64_t at = PictureInFrame(p, n, version);
      if (at > 0) {
        const int64_t picture = payload + at, pictureSize = length - lead - at;
        if (judge && picture >= judge->From && pictureSize <= judge->To - picture) {
          // A picture of another format is not judged, unless its frame names JPEG or PNG.
          const TPlaced placed = JudgedPicture(w, picture, pictureSize);
          if (placed == TPlaced::OtherBytes && (StartsAsPicture(w, picture) || NamesJpegOrPng(p, n, version)))
            judge->note(picture);
        }
        const int64_t other = HoldPicture(w, picture, pictureSize, held);
        if (other >= 0 && (first < 0 || other < first)) first = other;
      }
    }
    pos += header + length;
  }
  return first;
}

TContentFit CheckAiff(TWindow& w, TContentWalk& walk) {
  uint8_t h[12];
  if (!w.bytes(0, h, 12) || std::memcmp(h, "FORM", 4) != 0) return TContentFit::Unknown;
  const int64_t end = std::min<int64_t>(w.size(), 8 + int64_t(BE32(h + 4)));
  // Every chunk moves pos on by its header at least.
  for (int64_t pos = 12; pos + 8 <= end;) {
    if (!w.bytes(pos, h, 8)) break;
    const int64_t size = BE32(h + 4);
    if (size > end - pos - 8) break;
    if (std::memcmp(h, "ID3 ", 4) == 0 || std::memcmp(h, "id3 ", 4) == 0) Id3Pictures(w, pos + 8, size, walk.Embedded);
    pos += 8 + size + (size & 1);
  }
  return TContentFit::Unknown;
}

}  // namespace contentkind
