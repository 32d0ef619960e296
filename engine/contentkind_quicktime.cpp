// MP4, MOV and 3GP (QuickTime and ISO media boxes): the top-level boxes chain exactly to the size, the
// movie box's own boxes chain inside it, every sample its tables place (chunk offsets, sample sizes,
// samples per chunk) lies inside a media data box, each sample of an H.264 or H.265 track is a run
// of NAL units whose length prefixes add up exactly to the sample's size, and each AAC frame of a sound
// track ends with its end element exactly at its size. Another file's bytes where a sample starts or
// ends break that run; what lies inside one coded picture or frame only a decoder could judge. A motion
// JPEG's frames that the tables place walk and decode as JPEGs, and are the movie's own pictures. A
// picture of the HEIF family (HEIC, AVIF) is judged by its items instead: each coded picture's NAL units
// or OBUs chain to its end and hold no other bytes, its Exif data are Exif.

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "engine/contentkind_heif.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr int64_t kMaxBoxes = 1 << 20;
// The tables of one movie held for the check, and its samples (three hours at 60 pictures a second with
// their sound take about 1.2 million); a larger movie is no verdict.
constexpr int64_t kMaxTableBytes = 16 << 20;
constexpr int64_t kMaxSamples = 2 << 20;
// NAL units of one sample: a picture cut into slices has a few dozen.
constexpr int kMaxNals = 4096;
constexpr int32_t kSampleWindow = 64 << 10;
// A larger movie is checked by its boxes, its tables and the NAL unit heads of its samples only: reading
// every sample's bytes would read the whole file.
constexpr int64_t kPayloadCheckLimit = 256 << 20;
constexpr int32_t kHeadWindow = 4 << 10;

struct TBox {
  int64_t Start = 0;
  int64_t Payload = 0;
  int64_t End = 0;
  char Type[5] = {};
  bool is(const char* t) const { return std::memcmp(Type, t, 4) == 0; }
};

enum class TRead { Ok, Invalid, TooLong };

bool TypeChar(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c == 0xA9; }

// The box at pos, inside [pos, limit).
TRead ReadBox(TWindow& w, int64_t pos, int64_t limit, TBox& box) {
  uint8_t h[16];
  if (limit - pos < 8 || !w.bytes(pos, h, 8)) return TRead::Invalid;
  for (int i = 4; i < 8; ++i)
    if (!TypeChar(h[i])) return TRead::Invalid;
  box.Start = pos;
  std::memcpy(box.Type, h + 4, 4);
  uint64_t size = BE32(h);
  int64_t header = 8;
  if (size == 1) {
    if (limit - pos < 16 || !w.bytes(pos + 8, h + 8, 8)) return TRead::Invalid;
    size = uint64_t(BE32(h + 8)) << 32 | BE32(h + 12);
    header = 16;
  } else if (size == 0) {
    size = static_cast<uint64_t>(limit - pos);  // runs to the end of what holds it
  }
  if (size < static_cast<uint64_t>(header)) return TRead::Invalid;
  box.Payload = pos + header;
  if (size > static_cast<uint64_t>(limit - pos)) return TRead::TooLong;
  box.End = pos + static_cast<int64_t>(size);
  return TRead::Ok;
}

// The boxes inside [from, to), which must chain exactly to its end.
bool Children(TWindow& w, int64_t from, int64_t to, std::vector<TBox>& out) {
  for (int64_t pos = from, n = 0; pos < to; ++n) {
    TBox box;
    if (n >= kMaxBoxes || ReadBox(w, pos, to, box) != TRead::Ok) return false;
    out.push_back(box);
    pos = box.End;
  }
  return true;
}

// The boxes a movie file holds at its top level.
bool TopLevel(const TBox& b) {
  for (const char* t : {"ftyp", "pdin", "moov", "moof", "mfra", "mdat", "free", "skip", "meta", "styp", "sidx", "ssix",
                        "prft", "uuid", "wide", "pnot"})
    if (b.is(t)) return true;
  return false;
}

const TBox* Find(const std::vector<TBox>& boxes, const char* type) {
  for (const TBox& b : boxes)
    if (b.is(type)) return &b;
  return nullptr;
}

// Where one sample of a sound track of AAC frames lies.
struct TFrame {
  int64_t Offset = 0;
  int64_t Size = 0;
};

// Where one video sample lies, and how its NAL units are told.
struct TSample {
  int64_t Offset = 0;
  int64_t Size = 0;
  int LengthSize = 4;
  bool Hevc = false;
};

// The size of a descriptor of an elementary stream descriptor box: up to four bytes of seven bits.
bool DescriptorSize(const uint8_t* p, size_t n, size_t& at, size_t& size) {
  size = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= n) return false;
    const uint8_t b = p[at++];
    size = size << 7 | (b & 0x7F);
    if (!(b & 0x80)) return size <= n - at;
  }
  return false;
}

// The descriptor of the given tag at p[at], its body [at, end) on success.
bool Descriptor(const uint8_t* p, size_t n, size_t& at, uint8_t tag, size_t& end) {
  if (at >= n || p[at] != tag) return false;
  ++at;
  size_t size = 0;
  if (!DescriptorSize(p, n, at, size)) return false;
  end = at + size;
  return true;
}

// Bits from a buffer, most significant first; zeros past its end.
struct TBits {
  const uint8_t* P;
  size_t N;
  size_t Pos = 0;
  uint32_t take(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++Pos) v = v << 1 | (Pos / 8 < N ? (P[Pos / 8] >> (7 - Pos % 8)) & 1 : 0);
    return v;
  }
};

// An elementary stream descriptor (esds payload) of AAC whose frames are raw data blocks: MPEG-2 AAC, or
// MPEG-4 audio of the object types Main, LC, SSR and LTP, also beneath SBR or PS. The error resilient types
// end their frames otherwise.
bool AacDescriptor(const uint8_t* p, size_t n) {
  size_t at = 4, es = 0;  // version and flags
  if (!Descriptor(p, n, at, 3, es) || es - at < 3) return false;
  const uint8_t flags = p[at + 2];
  at += 3;
  if (flags & 0x80) at += 2;
  if (flags & 0x40) {
    if (at >= es) return false;
    at += 1 + p[at];
  }
  if (flags & 0x20) at += 2;
  size_t config = 0;
  if (at > es || !Descriptor(p, es, at, 4, config) || config - at < 13) return false;
  const uint8_t type = p[at];
  if (type >= 0x66 && type <= 0x68) return true;  // MPEG-2 AAC Main, LC, SSR
  if (type != 0x40) return false;
  at += 13;
  size_t info = 0;
  if (!Descriptor(p, config, at, 5, info) || info == at) return false;
  TBits bits{p + at, info - at};
  const auto objectType = [&bits] {
    const uint32_t t = bits.take(5);
    return t == 31 ? 32 + bits.take(6) : t;
  };
  const auto frequency = [&bits] {
    if (bits.take(4) == 15) bits.take(24);
  };
  uint32_t object = objectType();
  frequency();
  bits.take(4);  // channel configuration
  if (object == 5 || object == 29) {
    frequency();
    object = objectType();
  }
  return object >= 1 && object <= 4;
}

// The payload [body, end) of the first box of the type among the boxes in [from, to) of p.
bool ChildBox(const uint8_t* p, size_t from, size_t to, const char* type, size_t& body, size_t& end) {
  for (int n = 0; from + 8 <= to && n < 64; ++n) {
    const size_t size = BE32(p + from);
    if (size < 8 || size > to - from) return false;
    if (std::memcmp(p + from + 4, type, 4) == 0) {
      body = from + 8;
      end = from + size;
      return true;
    }
    from += size;
  }
  return false;
}

// The first sample entry of a sample description (stsd payload) is AAC in raw data blocks: an mp4a entry
// whose descriptor says so, in the entry or (QuickTime) in its wave box.
bool AacSampleEntry(const std::vector<uint8_t>& sd) {
  if (sd.size() < 8 + 36 || std::memcmp(sd.data() + 12, "mp4a", 4) != 0) return false;
  const size_t entryEnd = std::min<size_t>(size_t(BE32(sd.data() + 8)) + 8, sd.size());
  // A QuickTime sound description of version 1 or 2 has more fields before its boxes.
  const uint16_t version = BE16(sd.data() + 24);
  const size_t first = 8 + 36 + (version == 1 ? 16 : version == 2 ? 36 : 0);
  const uint8_t* p = sd.data();
  size_t body = 0, end = 0, wave = 0, waveEnd = 0;
  if (first <= entryEnd && ChildBox(p, first, entryEnd, "esds", body, end)) return AacDescriptor(p + body, end - body);
  if (first <= entryEnd && ChildBox(p, first, entryEnd, "wave", wave, waveEnd) &&
      ChildBox(p, wave, waveEnd, "esds", body, end))
    return AacDescriptor(p + body, end - body);
  return false;
}

// An AAC raw data block at [offset, offset + size): its first element is one a frame may begin with (a
// channel's first field of its stream info clear), and its last element is the end element, followed only
// by the zero bits that fill its last byte. -1 where that holds, else where it breaks.
int64_t AacFrameBreak(TWindow& sw, int64_t offset, int64_t size) {
  uint8_t head[3] = {}, tail[2] = {};
  const size_t headBytes = static_cast<size_t>(std::min<int64_t>(size, 3));
  if (!sw.bytes(offset, head, headBytes)) return offset;
  const size_t tailBytes = static_cast<size_t>(std::min<int64_t>(size, 2));
  if (!sw.bytes(offset + size - int64_t(tailBytes), tail + 2 - tailBytes, tailBytes)) return offset;
  // The end element's three one bits, then fewer than eight zero bits.
  const uint32_t last = uint32_t(tail[0]) << 8 | tail[1];
  if (tail[1] == 0 || ((last >> std::countr_zero(last)) & 7) != 7) return offset + size - 1;
  const int element = head[0] >> 5;
  bool reservedSet = false;
  if (element == 0 || element == 3) reservedSet = head[1] & 0x01;  // a single channel's or an LFE's stream info
  if (element == 1) reservedSet = (head[0] & 1) ? (head[1] & 0x80) : (head[2] & 0x80);  // a channel pair's
  // A frame that opens with its end element is that element alone.
  if (reservedSet || (element == 7 && size > 1)) return offset;
  return -1;
}

class TMovieWalk {
public:
  TMovieWalk(TWindow& w) : W(w) {}
  TContentFit run(TContentWalk& walk);

private:
  // The box's payload, held for reading; false when it is too large or cannot be read.
  bool payload(const TBox& box, std::vector<uint8_t>& out) {
    const int64_t n = box.End - box.Payload;
    FTableBytes += n;
    if (n < 0 || FTableBytes > kMaxTableBytes) {
      FNoVerdict = true;
      return false;
    }
    out.resize(static_cast<size_t>(n));
    return W.bytes(box.Payload, out.data(), out.size());
  }
  bool inMediaData(int64_t offset, int64_t size) const {
    for (const auto& [from, to] : FMediaData)
      if (offset >= from && size <= to - offset) return true;
    return false;
  }
  // A picture's items (HEIC, AVIF): Fits where every item lies inside the file's bytes and holds what its
  // type tells; where one lies past them, the picture's rest is missing (walk.PartMissing).
  TContentFit pictureItems(const TBox& meta, TContentWalk& walk, int64_t& brokeAt);
  // The coded pictures and the Exif data among the items, each in one extent of the file: their units chain
  // to their ends and hold no other bytes.
  TContentFit itemContents(const std::vector<TBox>& metaBoxes, const std::vector<THeifExtent>& extents,
                           int64_t& brokeAt);
  // Exif data begin with the offset of their TIFF header: -1, or where they are no Exif.
  int64_t exifBreak(int64_t from, int64_t size);
  // One track: false when its tables break or place a sample outside the media data.
  bool track(const TBox& trak);
  // video: the track's handler is a video one (its samples that are JPEG streams are motion JPEG frames).
  bool sampleTable(const TBox& stbl, bool video);
  // Each motion JPEG frame walks and decodes as a JPEG (brokeAt: where the first that does not breaks); those
  // that do, also past a break, are the movie's own.
  TContentFit frames(int64_t& brokeAt);
  // The cover pictures of a song's or a movie's metadata (udta, meta, ilst, covr, data).
  void covers(const std::vector<TBox>& movie);

  TWindow& W;
  TRanges* Pictures = nullptr;
  std::vector<std::pair<int64_t, int64_t>> FMediaData;  // payload ranges of the media data boxes
  std::vector<TSample> FVideo;
  std::vector<TFrame> FAac;  // samples of sound tracks whose frames are AAC raw data blocks
  std::vector<std::pair<int64_t, int64_t>> FFrames;  // offset and size of each sample of a video track without NAL units
  int64_t FTableBytes = 0;
  int64_t FSamples = 0;
  int64_t FBrokenAt = -1;
  bool FNoVerdict = false;
  bool FPayloads = W.size() <= kPayloadCheckLimit;
};

TContentFit TMovieWalk::pictureItems(const TBox& meta, TContentWalk& walk, int64_t& brokeAt) {
  brokeAt = meta.Start;
  // A full box: its version and flags, then its boxes, which chain exactly to its end.
  std::vector<TBox> boxes;
  if (meta.End - meta.Payload < 4 || !Children(W, meta.Payload + 4, meta.End, boxes))
    return W.failed() ? TContentFit::Unknown : TContentFit::DoesNotFit;
  const TBox* iloc = Find(boxes, "iloc");
  if (!iloc) return TContentFit::DoesNotFit;
  brokeAt = iloc->Start;
  std::vector<uint8_t> table;
  if (!payload(*iloc, table)) return FNoVerdict || W.failed() ? TContentFit::Unknown : TContentFit::DoesNotFit;
  std::vector<THeifExtent> extents;
  if (!ReadItemLocations(table.data(), table.size(), extents)) return TContentFit::DoesNotFit;
  const TBox* idat = Find(boxes, "idat");
  const uint64_t size = static_cast<uint64_t>(W.size());
  for (const THeifExtent& e : extents) {
    // An item of another file, named by a data reference, cannot be judged here.
    if (e.DataReference != 0) return TContentFit::Unknown;
    if (e.Method == 0) {
      if (e.Offset < size && (e.Length == 0 || e.Length <= size - e.Offset)) continue;
      walk.PartMissing = true;
      brokeAt = static_cast<int64_t>(std::min(e.Offset, size));
      return TContentFit::DoesNotFit;
    }
    if (e.Method == 1) {
      const uint64_t room = idat ? static_cast<uint64_t>(idat->End - idat->Payload) : 0;
      if (idat && e.Offset <= room && e.Length <= room - e.Offset) continue;
      return TContentFit::DoesNotFit;
    }
    // Method 2: a part of another item's data, whose own extents are judged.
  }
  return itemContents(boxes, extents, brokeAt);
}

bool TMovieWalk::track(const TBox& trak) {
  std::vector<TBox> trakBoxes, mdiaBoxes, minfBoxes;
  if (!Children(W, trak.Payload, trak.End, trakBoxes)) return false;
  const TBox* mdia = Find(trakBoxes, "mdia");
  if (!mdia) return true;  // a track without media (a hint or a reference) places no samples
  if (!Children(W, mdia->Payload, mdia->End, mdiaBoxes)) return false;
  const TBox* minf = Find(mdiaBoxes, "minf");
  if (!minf) return true;
  if (!Children(W, minf->Payload, minf->End, minfBoxes)) return false;
  // The handler: its version and flags, a field, then the handler's type.
  bool video = false;
  uint8_t handler[12];
  const TBox* hdlr = Find(mdiaBoxes, "hdlr");
  if (hdlr && hdlr->End - hdlr->Payload >= 12 && W.bytes(hdlr->Payload, handler, 12))
    video = std::memcmp(handler + 8, "vide", 4) == 0;
  const TBox* stbl = Find(minfBoxes, "stbl");
  return !stbl || sampleTable(*stbl, video);
}

bool TMovieWalk::sampleTable(const TBox& stbl, bool video) {
  std::vector<TBox> boxes;
  if (!Children(W, stbl.Payload, stbl.End, boxes)) return false;
  const TBox* stsd = Find(boxes, "stsd");
  const TBox* stsz = Find(boxes, "stsz");
  const TBox* stz2 = Find(boxes, "stz2");
  const TBox* stsc = Find(boxes, "stsc");
  const TBox* stco = Find(boxes, "stco");
  const TBox* co64 = Find(boxes, "co64");
  if (!stsd || !(stsz || stz2) || !stsc || !(stco || co64)) return false;

  // Sample sizes: one for all, or one each.
  std::vector<uint8_t> t;
  if (!payload(stsz ? *stsz : *stz2, t) || t.size() < 12) return false;
  const uint32_t count = BE32(t.data() + 8);
  uint32_t fixed = 0;
  std::vector<uint32_t> sizes;
  if (count > kMaxSamples || (FSamples += count) > kMaxSamples) {
    FNoVerdict = true;
    return false;
  }
  if (stsz) {
    fixed = BE32(t.data() + 4);
    if (fixed == 0) {
      if (t.size() < 12 + 4 * uint64_t(count)) return false;
      sizes.resize(count);
      for (uint32_t i = 0; i < count; ++i) sizes[i] = BE32(t.data() + 12 + 4 * size_t(i));
    }
  } else {
    const int field = t[7];
    if ((field != 4 && field != 8 && field != 16) || t.size() < 12 + (uint64_t(count) * field + 7) / 8) return false;
    sizes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (field == 16) sizes[i] = BE16(t.data() + 12 + 2 * size_t(i));
      else if (field == 8) sizes[i] = t[12 + i];
      else sizes[i] = (t[12 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
    }
  }
  const auto sizeOf = [&](size_t i) -> int64_t { return fixed ? fixed : sizes[i]; };
  // Chunk offsets.
  if (!payload(stco ? *stco : *co64, t) || t.size() < 8) return false;
  const uint32_t chunks = BE32(t.data() + 4);
  const size_t width = stco ? 4 : 8;
  if (t.size() < 8 + width * chunks) return false;
  std::vector<int64_t> chunkOffsets(chunks);
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint8_t* p = t.data() + 8 + width * i;
    chunkOffsets[i] = stco ? int64_t(BE32(p)) : static_cast<int64_t>(uint64_t(BE32(p)) << 32 | BE32(p + 4));
    if (chunkOffsets[i] < 0) return false;
  }
  // Samples per chunk.
  std::vector<uint8_t> sc;
  if (!payload(*stsc, sc) || sc.size() < 8) return false;
  const uint32_t runs = BE32(sc.data() + 4);
  if (sc.size() < 8 + 12 * uint64_t(runs)) return false;
  // The sample entry: H.264 and H.265 tracks tell the length of their NAL units' prefixes.
  int lengthSize = 0;
  bool hevc = false;
  std::vector<uint8_t> sd;
  if (!payload(*stsd, sd)) return false;
  if (sd.size() >= 16) {
    const int64_t entryEnd = std::min<int64_t>(BE32(sd.data() + 8), int64_t(sd.size()) - 8) + 8;
    const char* type = reinterpret_cast<const char*>(sd.data() + 12);
    const bool avc = std::memcmp(type, "avc1", 4) == 0 || std::memcmp(type, "avc3", 4) == 0;
    hevc = std::memcmp(type, "hvc1", 4) == 0 || std::memcmp(type, "hev1", 4) == 0;
    // The boxes of a visual sample entry follow its 78 bytes of fields.
    for (int64_t p = 8 + 86; (avc || hevc) && p + 8 <= entryEnd;) {
      const int64_t size = BE32(sd.data() + p);
      if (size < 8 || p + size > entryEnd) break;
      const uint8_t* body = sd.data() + p + 8;
      if (avc && std::memcmp(sd.data() + p + 4, "avcC", 4) == 0 && size >= 13) lengthSize = (body[4] & 3) + 1;
      if (hevc && std::memcmp(sd.data() + p + 4, "hvcC", 4) == 0 && size >= 31) lengthSize = (body[21] & 3) + 1;
      p += size;
    }
    if (lengthSize == 3) lengthSize = 0;  // not a prefix length a writer uses
  }
  const bool aac = AacSampleEntry(sd);
  // Every sample, chunk by chunk.
  size_t sample = 0;
  for (uint32_t r = 0; r < runs; ++r) {
    const uint8_t* e = sc.data() + 8 + 12 * size_t(r);
    const uint32_t first = BE32(e), perChunk = BE32(e + 4);
    const uint32_t next = r + 1 < runs ? BE32(e + 12) : chunks + 1;
    if (first < 1 || next <= first || next > chunks + 1) return false;
    for (uint32_t c = first; c < next; ++c) {
      int64_t offset = chunkOffsets[c - 1];
      for (uint32_t k = 0; k < perChunk; ++k, ++sample) {
        if (sample >= count) return false;
        const int64_t size = sizeOf(sample);
        if (!inMediaData(offset, size)) {
          FBrokenAt = offset;
          return false;
        }
        if (lengthSize > 0 && size > 0) FVideo.push_back({offset, size, lengthSize, hevc});
        else if (aac && size > 0) FAac.push_back({offset, size});
        else if (video && size > 0) FFrames.emplace_back(offset, size);
        // A picture where the content search finds it (a cover, a still): the movie's own.
        else if (size > 0) HoldPicture(W, offset, size, *Pictures);
        offset += size;
      }
    }
  }
  return sample == count;
}

// A NAL unit's payload keeps the rule its coder keeps by inserting 0x03: no two zero bytes followed by
// 0x00, 0x01 or 0x02, none followed by 0x03 and then a byte above 0x03, and no zero as its last byte.
// Zeros of a blank cluster, or another file's headers and length prefixes, break it. Answers where it
// breaks (the first of those zeros), -1 where it holds.
int64_t EscapeBreak(TWindow& sw, int64_t from, int64_t length) {
  int zeros = 0;
  int last = -1;
  bool escaped = false;  // the byte before was an inserted 0x03
  int64_t base = from, brokeAt = -1;
  const bool walked = sw.each(from, length, [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n;) {
      if (escaped) {
        escaped = false;
        if (p[i] > 3) {
          brokeAt = base + static_cast<int64_t>(i) - 3;
          return false;
        }
      }
      if (zeros == 0) {
        const void* z = std::memchr(p + i, 0, n - i);
        if (!z) {
          i = n;
          break;
        }
        i = static_cast<size_t>(static_cast<const uint8_t*>(z) - p);
      }
      const uint8_t b = p[i++];
      if (zeros >= 2 && b <= 2) {
        brokeAt = base + static_cast<int64_t>(i) - 1 - zeros;
        return false;
      }
      escaped = zeros >= 2 && b == 3;
      zeros = b == 0 ? zeros + 1 : 0;
    }
    last = p[n - 1];
    base += static_cast<int64_t>(n);
    return true;
  });
  if (brokeAt >= 0) return brokeAt;
  if (!walked) return from;
  return last == 0 ? from + length - 1 : -1;
}

// The NAL units of a picture or a video sample at [offset, offset + size), prefix by prefix, end exactly at
// its end, each with a header the standard defines and (payloads) its escapes kept. Answers where they
// break, -1 where they hold.
int64_t NalBreak(TWindow& sw, int64_t offset, int64_t size, int lengthSize, bool hevc, bool payloads) {
  const int64_t end = offset + size;
  int64_t p = offset;
  for (int n = 0; p < end; ++n) {
    uint8_t h[6];
    const size_t need = size_t(lengthSize) + (hevc ? 2 : 1);
    if (n >= kMaxNals || end - p < int64_t(need) || !sw.bytes(p, h, need)) return p;
    uint64_t length = 0;
    for (int i = 0; i < lengthSize; ++i) length = length << 8 | h[i];
    const uint8_t* nal = h + lengthSize;
    if (length < (hevc ? 2u : 1u) || length > uint64_t(end - p - lengthSize)) return p;
    // The forbidden bit is clear; the unit's type is one the standard defines.
    if (nal[0] & 0x80) return p;
    if (hevc ? ((nal[0] >> 1) & 0x3F) > 47 || (nal[1] & 7) == 0 : (nal[0] & 0x1F) == 0 || (nal[0] & 0x1F) > 23)
      return p;
    if (payloads) {
      const int64_t broke = EscapeBreak(sw, p + lengthSize, static_cast<int64_t>(length));
      if (broke >= 0) return broke;
    }
    p += lengthSize + static_cast<int64_t>(length);
  }
  return p == end ? -1 : p;
}

// The OBUs of an AV1 picture at [from, from + size), header by header, end exactly at its end: -1, or where
// they break.
int64_t ObuBreak(TWindow& w, int64_t from, int64_t size) {
  const int64_t end = from + size;
  for (int64_t p = from, n = 0; p < end; ++n) {
    uint8_t h[10];
    const size_t have = size_t(std::min<int64_t>(sizeof h, end - p));
    if (n >= kMaxNals || !w.bytes(p, h, have)) return p;
    // The forbidden and the reserved bit are clear; the type is one the standard defines.
    const int type = (h[0] >> 3) & 15;
    if ((h[0] & 0x81) != 0 || !((type >= 1 && type <= 8) || type == 15)) return p;
    size_t at = 1 + ((h[0] >> 2) & 1);
    // Without its size the unit runs to the end.
    if (!((h[0] >> 1) & 1)) return at <= have ? -1 : p;
    uint64_t length = 0;
    for (int k = 0;; ++k) {
      if (k == 8 || at >= have) return p;
      const uint8_t b = h[at++];
      length |= uint64_t(b & 0x7F) << (7 * k);
      if (!(b & 0x80)) break;
    }
    if (length > uint64_t(end - p) - at) return p;
    p += static_cast<int64_t>(at + length);
  }
  return -1;
}

int64_t TMovieWalk::exifBreak(int64_t from, int64_t size) {
  uint8_t h[4];
  if (size < 8 || !W.bytes(from, h, 4) || BE32(h) > uint64_t(size) - 8) return from;
  uint8_t tiff[4];
  if (!W.bytes(from + 4 + BE32(h), tiff, 4)) return from;
  return std::memcmp(tiff, "II*\0", 4) == 0 || std::memcmp(tiff, "MM\0*", 4) == 0 ? -1 : from;
}

TContentFit TMovieWalk::itemContents(const std::vector<TBox>& metaBoxes, const std::vector<THeifExtent>& extents,
                                     int64_t& brokeAt) {
  const TBox* iinf = Find(metaBoxes, "iinf");
  // Nothing tells what the items hold.
  if (!iinf) return TContentFit::Fits;
  const auto unreadable = [&](const TBox& box) {
    brokeAt = box.Start;
    return FNoVerdict || W.failed() ? TContentFit::Unknown : TContentFit::DoesNotFit;
  };
  std::vector<uint8_t> table;
  std::vector<THeifItemInfo> infos;
  if (!payload(*iinf, table) || !ReadItemInfos(table.data(), table.size(), infos))
    return unreadable(*iinf);
  // The length of the NAL units' length prefixes, by item, from their hvcC properties.
  std::vector<uint8_t> container;
  THeifProperties properties;
  if (const TBox* iprp = Find(metaBoxes, "iprp")) {
    std::vector<TBox> inner;
    if (!Children(W, iprp->Payload, iprp->End, inner)) return unreadable(*iprp);
    const TBox* ipco = Find(inner, "ipco");
    const TBox* ipma = Find(inner, "ipma");
    std::vector<uint8_t> associations;
    if (ipco && ipma &&
        (!payload(*ipco, container) || !payload(*ipma, associations) ||
         !ReadItemProperties(container.data(), container.size(), associations.data(), associations.size(),
                             properties)))
      return unreadable(*iprp);
  }
  const auto lengthSize = [&](uint32_t item) {
    for (const auto& [id, places] : properties.ByItem) {
      if (id != item) continue;
      for (uint16_t place : places) {
        const THeifProperties::TBox& box = properties.Boxes[place];
        if (std::memcmp(box.Type, "hvcC", 4) == 0 && box.Size >= 22) return (container[box.Payload + 21] & 3) + 1;
      }
    }
    return 4;
  };
  int64_t first = -1;
  const auto note = [&](int64_t at) {
    if (at >= 0 && (first < 0 || at < first)) first = at;
  };
  for (const THeifItemInfo& info : infos) {
    const bool hevc = std::memcmp(info.Type, "hvc1", 4) == 0, av1 = std::memcmp(info.Type, "av01", 4) == 0;
    const bool exif = std::memcmp(info.Type, "Exif", 4) == 0, jpeg = std::memcmp(info.Type, "jpeg", 4) == 0;
    if (!hevc && !av1 && !exif && !jpeg) continue;
    const THeifExtent* only = nullptr;
    int count = 0;
    for (const THeifExtent& e : extents)
      if (e.Item == info.Item) {
        ++count;
        only = &e;
      }
    // Items kept in pieces, in the item data or in another file are not walked.
    if (count != 1 || only->Method != 0 || only->DataReference != 0) continue;
    const int64_t from = static_cast<int64_t>(only->Offset);
    const int64_t size = only->Length ? static_cast<int64_t>(only->Length) : W.size() - from;
    if (exif) {
      const int64_t broke = exifBreak(from, size);
      note(broke);
      uint8_t h[4];
      // Its thumbnail, and a camera's preview its maker note names.
      if (broke < 0 && W.bytes(from, h, 4)) TiffPictures(W, from + 4 + BE32(h), *Pictures);
      continue;
    }
    if (jpeg) {
      HoldPicture(W, from, size, *Pictures);
      continue;
    }
    TDataShape coded;
    coded.Coded = true;
    note(FirstForeignBytes(W, from, from + size, coded));
    const int prefix = hevc ? lengthSize(info.Item) : 0;
    if (hevc && prefix != 3) note(NalBreak(W, from, size, prefix, true, true));
    if (av1) note(ObuBreak(W, from, size));
    if (W.failed()) return TContentFit::Unknown;
  }
  if (first < 0) return TContentFit::Fits;
  brokeAt = first;
  return TContentFit::DoesNotFit;
}

TContentFit TMovieWalk::frames(int64_t& brokeAt) {
  std::sort(FFrames.begin(), FFrames.end());
  for (const auto& [offset, size] : FFrames) {
    // A larger movie's frames are not read whole: where the content search finds one, it is the movie's own
    // where its markers hold.
    if (!FPayloads) {
      HoldPicture(W, offset, size, *Pictures);
      continue;
    }
    uint8_t head[3];
    if (size < 3) continue;
    if (!W.direct(offset, head, 3)) return TContentFit::Unknown;
    if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) continue;
    TContentWalk frame;
    bool failed = false;
    const TContentFit fit = CheckInnerJpeg(W, offset, size, frame, failed);
    if (failed) return TContentFit::Unknown;
    if (fit == TContentFit::DoesNotFit && brokeAt < 0) brokeAt = offset + frame.SoundLength;
    if (fit == TContentFit::Fits && offset % kFindAlign == 0) Pictures->emplace_back(offset, offset + size);
  }
  return brokeAt >= 0 ? TContentFit::DoesNotFit : TContentFit::Fits;
}

void TMovieWalk::covers(const std::vector<TBox>& movie) {
  const TBox* udta = Find(movie, "udta");
  std::vector<TBox> user, meta, list, cover;
  if (!udta || !Children(W, udta->Payload, udta->End, user)) return;
  const TBox* m = Find(user, "meta");
  // A full box: its version and flags before its boxes.
  if (!m || m->End - m->Payload < 4 || !Children(W, m->Payload + 4, m->End, meta)) return;
  const TBox* ilst = Find(meta, "ilst");
  if (!ilst || !Children(W, ilst->Payload, ilst->End, list)) return;
  const TBox* covr = Find(list, "covr");
  if (!covr || !Children(W, covr->Payload, covr->End, cover)) return;
  // Each data box: its type and locale, then the picture.
  for (const TBox& data : cover)
    if (data.is("data") && data.End - data.Payload > 8) HoldPicture(W, data.Payload + 8, data.End - data.Payload - 8, *Pictures);
}

TContentFit TMovieWalk::run(TContentWalk& walk) {
  Pictures = &walk.Embedded;
  // A break inside the movie lies before the end of its boxes, wherever the table pointed.
  const auto broke = [&](int64_t at) {
    walk.SoundLength = std::clamp<int64_t>(at, 0, walk.End > 0 ? walk.End - 1 : W.size());
    return TContentFit::DoesNotFit;
  };
  // The top-level boxes. A QuickTime movie may open with its movie or its data; an ISO file with ftyp.
  std::vector<TBox> top;
  int64_t pos = 0;
  bool another = false;  // another movie's file type box follows the last box
  for (int64_t n = 0; pos < W.size(); ++n) {
    TBox box;
    const TRead r = ReadBox(W, pos, W.size(), box);
    // A box of the movie's own kinds that runs past the size: the file is cut short (by the disk's end, or
    // where another file begins), its bytes so far its own as far as anything tells. Any other header there
    // is another file's bytes after the movie's end.
    if (r == TRead::TooLong && (top.empty() || TopLevel(box))) {
      walk.PartMissing = true;
      return broke(pos);
    }
    if (r != TRead::Ok || n >= kMaxBoxes) {
      if (top.empty()) return W.failed() ? TContentFit::Unknown : broke(0);
      break;
    }
    if (n == 0 && !(box.is("ftyp") || box.is("moov") || box.is("mdat") || box.is("free") || box.is("skip") ||
                    box.is("wide") || box.is("pnot")))
      return broke(0);
    // A file type box after the first box opens another file.
    if (n > 0 && box.is("ftyp")) {
      another = true;
      break;
    }
    top.push_back(box);
    pos = box.End;
  }
  walk.End = pos;
  walk.SoundLength = pos;
  // Bytes after the movie's last box that are no padding: told once the movie itself holds up.
  const TContentFit tail = !another && TailFits(W, pos) ? TContentFit::Fits : TContentFit::DoesNotFit;
  const auto holds = [&](TContentFit fit) { return tail == TContentFit::DoesNotFit ? tail : fit; };
  for (const TBox& b : top)
    if (b.is("mdat")) FMediaData.emplace_back(b.Payload, b.End);
  const TBox* moov = Find(top, "moov");
  // A picture of the HEIF family keeps its images as items of its meta box: it has no movie box, or one
  // only for a sequence beside them.
  char brand[4] = {};
  const TBox* ftyp = Find(top, "ftyp");
  if (ftyp && ftyp->End - ftyp->Payload >= 4 && W.bytes(ftyp->Payload, reinterpret_cast<uint8_t*>(brand), 4) &&
      IsHeifPictureBrand(brand)) {
    const TBox* meta = Find(top, "meta");
    if (!meta) {
      if (moov) return holds(TContentFit::Unknown);
      walk.PartMissing = true;
      return broke(pos);
    }
    int64_t brokeAt = meta->Start;
    const TContentFit items = pictureItems(*meta, walk, brokeAt);
    if (items == TContentFit::DoesNotFit) return broke(brokeAt);
    if (items == TContentFit::Unknown || !moov) return holds(items);
  }
  // A fragmented movie keeps its samples' places in its fragments, which this walk does not read; a
  // movie without its movie box cannot be played at all.
  const bool fragments = Find(top, "moof") != nullptr;
  if (!moov) {
    if (fragments) return holds(TContentFit::Unknown);
    walk.PartMissing = true;
    return broke(FMediaData.empty() ? pos : FMediaData.front().first);
  }
  std::vector<TBox> movie;
  if (!Children(W, moov->Payload, moov->End, movie)) return W.failed() ? TContentFit::Unknown : broke(moov->Start);
  covers(movie);
  int64_t tracks = 0;
  for (const TBox& b : movie) {
    if (!b.is("trak")) continue;
    ++tracks;
    if (!track(b)) {
      if (FNoVerdict || W.failed()) return holds(TContentFit::Unknown);
      return broke(FBrokenAt >= 0 ? FBrokenAt : b.Start);
    }
  }
  // A movie box whose tracks place no sample: the samples' places are elsewhere (in fragments) or lost.
  if (tracks == 0 || FSamples == 0) {
    if (fragments) return holds(TContentFit::Unknown);
    walk.PartMissing = true;
    return broke(moov->Start);
  }
  std::sort(FVideo.begin(), FVideo.end(), [](const TSample& a, const TSample& b) { return a.Offset < b.Offset; });
  // The samples are read through a small window of their own: only their first bytes are looked at.
  const TContentReader read = [this](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    return W.direct(ofs, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)) ? count : 0;
  };
  TWindow sampleWindow(read, W.size(), FPayloads ? kSampleWindow : kHeadWindow);
  std::sort(FAac.begin(), FAac.end(), [](const TFrame& a, const TFrame& b) { return a.Offset < b.Offset; });
  // Pictures and sound frames in the order they lie, so that the window moves forward only.
  for (size_t v = 0, a = 0; v < FVideo.size() || a < FAac.size();) {
    int64_t at = -1;
    if (a == FAac.size() || (v < FVideo.size() && FVideo[v].Offset < FAac[a].Offset)) {
      const TSample& s = FVideo[v++];
      if (NalBreak(sampleWindow, s.Offset, s.Size, s.LengthSize, s.Hevc, FPayloads) >= 0) at = s.Offset;
    } else {
      const TFrame& f = FAac[a++];
      at = AacFrameBreak(sampleWindow, f.Offset, f.Size);
    }
    if (at >= 0) return sampleWindow.failed() || W.failed() ? TContentFit::Unknown : broke(at);
  }
  int64_t frameBroke = -1;
  const TContentFit frameFit = frames(frameBroke);
  if (frameFit == TContentFit::Unknown) return holds(TContentFit::Unknown);
  if (frameFit == TContentFit::DoesNotFit) return broke(frameBroke);
  // Only the coded pictures' bytes were looked at throughout; the other tracks' samples only placed.
  if (!FVideo.empty() && FPayloads) walk.Vouched = walk.End;
  return holds(TContentFit::Fits);
}

}  // namespace

TContentFit CheckQuickTime(TWindow& w, TContentWalk& walk) {
  TMovieWalk movie(w);
  return movie.run(walk);
}

}  // namespace contentkind
