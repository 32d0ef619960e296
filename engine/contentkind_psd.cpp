// Photoshop documents: the header, the colour mode data, the image resources (8BIM blocks chained exactly
// to their section's end), the layers (records, then each channel's data) and the merged image. Run-length
// coded rows decode to exactly their width from exactly the bytes their table gives them, which another
// file's bytes do not; raw pixels are judged as a picture against their own first rows.

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr uint32_t kMaxChannels = 56;
constexpr uint32_t kMaxPsdSide = 300000;
constexpr int32_t kMaxLayers = 8000;
// Bytes of one run-length coded row read at once: a row never codes to more than this.
constexpr uint32_t kMaxRow = 1 << 21;
// Image resources that hold pictures of their own.
constexpr uint32_t kOldThumbnail = 1033, kThumbnail = 1036, kExif = 1058;

class TPsdWalk {
public:
  explicit TPsdWalk(TWindow& w) : W(w) {}
  TContentFit run(TContentWalk& walk);

private:
  bool u16(int64_t at, uint32_t& v) {
    uint8_t b[2];
    if (!W.bytes(at, b, 2)) return false;
    v = BE16(b);
    return true;
  }
  bool u32(int64_t at, uint32_t& v) {
    uint8_t b[4];
    if (!W.bytes(at, b, 4)) return false;
    v = BE32(b);
    return true;
  }
  // Where the structure breaks; false always, so that callers can return it.
  bool broke(int64_t at) {
    if (Broken < 0 || at < Broken) Broken = at;
    return false;
  }
  bool resources(int64_t from, int64_t to);
  bool layers(int64_t from, int64_t to);
  // One channel's data at [from, from + size): its compression, then its rows (run-length coded: their
  // table of byte counts, then the rows) of rows x width bytes.
  bool channel(int64_t from, int64_t size, uint32_t rows, uint32_t width);
  // rows run-length coded rows of `width` bytes each, their counts at table: where they end; kBroke where
  // a row does not decode to its width (Broken tells where), kPast where they run past limit.
  static constexpr int64_t kBroke = -1, kPast = -2;
  int64_t packedRows(int64_t table, uint64_t rows, uint32_t width, int64_t limit);
  bool samples(int64_t from, int64_t to, uint32_t width);
  uint32_t RowBytes(uint32_t width) const { return static_cast<uint32_t>((uint64_t(width) * Depth + 7) / 8); }

  TWindow& W;
  uint32_t Depth = 8;

public:
  int64_t Broken = -1;
  TRanges* Pictures = nullptr;
  bool PastEnd = false;  // the structure goes on past the bytes given
  bool Proven = true;    // every row was decoded
};

bool TPsdWalk::resources(int64_t from, int64_t to) {
  for (int64_t at = from; at < to;) {
    uint8_t h[7];
    if (to - at < 12 || !W.bytes(at, h, 7)) return broke(at);
    if (std::memcmp(h, "8BIM", 4) != 0 && std::memcmp(h, "MeSa", 4) != 0 && std::memcmp(h, "AgHg", 4) != 0 &&
        std::memcmp(h, "PHUT", 4) != 0 && std::memcmp(h, "DCSR", 4) != 0)
      return broke(at);
    // The name, a length byte and its characters, padded to an even count.
    const int64_t name = (1 + int64_t(h[6]) + 1) / 2 * 2;
    uint32_t size = 0;
    if (!u32(at + 6 + name, size)) return broke(at);
    const int64_t next = at + 6 + name + 4 + size + (size & 1);
    if (next > to) return broke(at);
    // The thumbnail (a JPEG after a header of 28 bytes) and the Exif data are the document's own.
    const int64_t data = at + 6 + name + 4;
    const uint32_t id = BE16(h + 4);
    if (Pictures && (id == kThumbnail || id == kOldThumbnail) && size > 28) HoldPicture(W, data + 28, size - 28, *Pictures);
    if (Pictures && id == kExif) TiffPictures(W, data, *Pictures);
    at = next;
  }
  return true;
}

int64_t TPsdWalk::packedRows(int64_t table, uint64_t rows, uint32_t width, int64_t limit) {
  int64_t at = table + int64_t(rows) * 2;
  if (at > limit) return kPast;
  std::vector<uint8_t> counts;
  std::vector<uint8_t> row;
  constexpr uint64_t kPiece = 1 << 15;
  for (uint64_t done = 0; done < rows;) {
    const uint64_t n = std::min(rows - done, kPiece);
    counts.resize(size_t(n * 2));
    if (!W.bytes(table + int64_t(done) * 2, counts.data(), counts.size())) return kBroke;
    for (uint64_t i = 0; i < n; ++i) {
      const uint32_t count = BE16(&counts[size_t(2 * i)]);
      if (at + count > limit) return kPast;
      if (count > kMaxRow) {
        broke(at);
        return kBroke;
      }
      row.resize(count);
      if (!W.bytes(at, row.data(), count)) return kBroke;
      // PackBits: a header n below 128 copies n + 1 bytes, above 128 repeats one byte 257 - n times.
      uint64_t made = 0;
      for (size_t p = 0; p < count;) {
        const uint8_t head = row[p++];
        if (head < 128) {
          made += head + 1u;
          p += head + 1u;
          if (p > count) made = ~uint64_t{0};
        } else if (head > 128) {
          made += 257u - head;
          ++p;
          if (p > count) made = ~uint64_t{0};
        }
      }
      if (made != width) {
        broke(at);
        return kBroke;
      }
      at += count;
    }
    done += n;
  }
  return at;
}

bool TPsdWalk::samples(int64_t from, int64_t to, uint32_t width) {
  TDataShape shape;
  if (Depth == 8 || Depth == 16) {
    shape.SampleBytes = int(Depth / 8);
    shape.LittleEndian = false;
    shape.Next = shape.SampleBytes;
    shape.Row = int64_t(width) * shape.SampleBytes;
  }
  Proven = false;
  const int64_t at = FirstForeignBytes(W, from, to, shape);
  return at < 0 || broke(at);
}

bool TPsdWalk::channel(int64_t from, int64_t size, uint32_t rows, uint32_t width) {
  uint32_t compression = 0;
  if (size < 2 || !u16(from, compression)) return broke(from);
  const int64_t to = from + size;
  if (compression == 0) return samples(from + 2, to, width);
  if (compression == 1) {
    const int64_t end = packedRows(from + 2, rows, RowBytes(width), to);
    // A channel's length may take in a pad byte.
    if (end == kBroke && Broken >= 0) return false;
    if (end < 0 || to - end > 1) return broke(end < 0 ? from : end);
    return true;
  }
  if (compression == 2 || compression == 3) {
    Proven = false;
    TDataShape coded;
    coded.Coded = true;
    const int64_t at = FirstForeignBytes(W, from + 2, to, coded);
    return at < 0 || broke(at);
  }
  return broke(from);
}

bool TPsdWalk::layers(int64_t from, int64_t to) {
  uint32_t length = 0;
  if (to - from < 4 || !u32(from, length)) return broke(from);
  if (length == 0) return true;
  const int64_t end = from + 4 + int64_t(length);
  if (end > to) return broke(from);
  uint32_t raw = 0;
  if (!u16(from + 4, raw)) return broke(from);
  // A negative count: the first alpha channel holds the merged image's transparency.
  const int32_t count = static_cast<int16_t>(raw) < 0 ? -static_cast<int16_t>(raw) : static_cast<int16_t>(raw);
  if (count > kMaxLayers) return broke(from);
  struct TChannel {
    int32_t Id;
    uint32_t Length;
  };
  struct TLayer {
    uint32_t Rows = 0, Width = 0;
    std::vector<TChannel> Channels;
  };
  std::vector<TLayer> records(static_cast<size_t>(count));
  int64_t at = from + 6;
  for (TLayer& layer : records) {
    uint8_t r[18];
    if (end - at < 18 || !W.bytes(at, r, 18)) return broke(at);
    const int32_t top = int32_t(BE32(r)), left = int32_t(BE32(r + 4)), bottom = int32_t(BE32(r + 8)),
                  right = int32_t(BE32(r + 12));
    const uint32_t channels = BE16(r + 16);
    if (bottom < top || right < left || int64_t(bottom) - top > kMaxPsdSide || int64_t(right) - left > kMaxPsdSide ||
        channels > kMaxChannels)
      return broke(at);
    layer.Rows = uint32_t(int64_t(bottom) - top);
    layer.Width = uint32_t(int64_t(right) - left);
    at += 18;
    for (uint32_t c = 0; c < channels; ++c) {
      uint8_t e[6];
      if (end - at < 6 || !W.bytes(at, e, 6)) return broke(at);
      layer.Channels.push_back({int32_t(int16_t(BE16(e))), BE32(e + 2)});
      at += 6;
    }
    uint8_t blend[16];
    if (end - at < 16 || !W.bytes(at, blend, 16) || std::memcmp(blend, "8BIM", 4) != 0) return broke(at);
    const uint32_t extra = BE32(blend + 12);
    at += 16 + int64_t(extra);
    if (at > end) return broke(at - int64_t(extra) - 16);
  }
  for (const TLayer& layer : records)
    for (const TChannel& c : layer.Channels) {
      if (c.Length > uint64_t(end - at)) return broke(at);
      // A mask's rows are those of its own rectangle, kept in the record's extra data: not decoded here.
      if (c.Id >= -1) {
        if (!channel(at, c.Length, layer.Rows, layer.Width)) return false;
      } else {
        Proven = false;
      }
      at += c.Length;
    }
  return true;
}

TContentFit TPsdWalk::run(TContentWalk& walk) {
  uint8_t h[26];
  if (!W.bytes(0, h, 26)) return TContentFit::Unknown;
  if (std::memcmp(h, "8BPS\0\x01", 6) != 0) return TContentFit::DoesNotFit;
  const uint32_t channels = BE16(h + 12), height = BE32(h + 14), width = BE32(h + 18);
  Depth = BE16(h + 22);
  if (channels == 0 || channels > kMaxChannels || height == 0 || height > kMaxPsdSide || width == 0 ||
      width > kMaxPsdSide || (Depth != 1 && Depth != 8 && Depth != 16 && Depth != 32)) {
    walk.SoundLength = 0;
    return TContentFit::DoesNotFit;
  }
  const auto fail = [&](int64_t at) {
    walk.SoundLength = std::clamp<int64_t>(at, 0, W.size());
    return TContentFit::DoesNotFit;
  };
  // The three sections, each its length and its bytes.
  int64_t at = 26;
  int64_t sections[3][2];
  for (auto& s : sections) {
    uint32_t length = 0;
    if (!u32(at, length)) return W.failed() ? TContentFit::Unknown : fail(at);
    s[0] = at + 4;
    s[1] = at + 4 + int64_t(length);
    if (s[1] > W.size()) {
      walk.PartMissing = true;
      return fail(at);
    }
    at = s[1];
  }
  const int64_t imageData = at;
  if (!resources(sections[1][0], sections[1][1]) || !layers(sections[2][0], sections[2][1]))
    return W.failed() ? TContentFit::Unknown : fail(Broken);
  // The merged image.
  uint32_t compression = 0;
  if (!u16(imageData, compression)) {
    walk.PartMissing = !W.failed();
    return W.failed() ? TContentFit::Unknown : fail(imageData);
  }
  const uint64_t rows = uint64_t(channels) * height;
  const uint64_t rowBytes = RowBytes(width);
  int64_t end = -1;
  if (compression == 0) {
    end = imageData + 2 + int64_t(rows * rowBytes);
    samples(imageData + 2, std::min(end, W.size()), width);
  } else if (compression == 1) {
    end = packedRows(imageData + 2, rows, RowBytes(width), W.size());
    if (end == kPast) {
      // The rows run past the bytes given.
      walk.PartMissing = true;
      return fail(Broken >= 0 ? Broken : imageData);
    }
  } else if (compression <= 3) {
    Proven = false;
    TDataShape coded;
    coded.Coded = true;
    const int64_t foreign = FirstForeignBytes(W, imageData + 2, W.size(), coded);
    if (foreign >= 0) broke(foreign);
  } else {
    return fail(imageData);
  }
  if (W.failed()) return TContentFit::Unknown;
  if (end > W.size()) {
    walk.PartMissing = true;
    return fail(Broken >= 0 ? Broken : W.size());
  }
  if (end > 0) walk.End = end;
  if (Broken >= 0) return fail(Broken);
  walk.SoundLength = end > 0 ? end : W.size();
  if (end > 0 && !TailFits(W, end)) return TContentFit::DoesNotFit;
  return Proven && end > 0 ? TContentFit::Fits : TContentFit::Unknown;
}

}  // namespace

TContentFit CheckPsd(TWindow& w, TContentWalk& walk) {
  TPsdWalk psd(w);
  psd.Pictures = &walk.Embedded;
  return psd.run(walk);
}

}  // namespace contentkind
