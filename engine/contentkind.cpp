#include "engine/contentkind.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "engine/contentwindow.h"
#include "engine/jpegdecoder.h"
#include "engine/kindregistry.h"
#include "engine/mpfindex.h"

namespace contentkind {
namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// What an APP1 segment that holds an XMP packet begins with.
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";
// An end of central directory with the longest comment lies this far before the end at most.
constexpr int64_t kZipEndReach = 22 + 65535;
// Pictures joined in one file (a stereo pair, previews after the main picture).
constexpr int kMaxJpegImages = 64;
constexpr int64_t kMaxZipDirectory = 64 << 20;
// An entry larger than this is not inflated for a check.
constexpr int64_t kMaxZipInflate = 1LL << 30;
constexpr int64_t kMaxPadding = 16384;
// A picture is decoded in memory; a larger one is not checked that far.
constexpr int64_t kMaxDecodeBytes = 64 << 20;
// What the decode check takes on (the same bounds as the decode itself): more pixels, or more pixels
// than its bytes can code, and the decode is no verdict.
constexpr uint64_t kMaxDecodePixels = 100'000'000;
constexpr uint64_t kMaxPixelsPerByte = 512;

}  // namespace

bool TailFits(TWindow& w, int64_t pos) {
  if (pos >= w.size()) return true;
  uint8_t box[8];
  if (w.size() - pos >= 8 && w.bytes(pos, box, 8) && std::memcmp(box + 4, "ftyp", 4) == 0) return true;
  if (w.size() - pos > kMaxPadding) return false;
  const int first = w.at(pos);
  if (first != 0x00 && first != 0xFF) return false;
  bool same = true;
  w.each(pos, w.size() - pos, [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n && same; ++i) same = p[i] == first;
  });
  return same;
}

namespace {

// [from, to) of w holds one byte value, 0x00 or 0xFF, throughout.
bool Padding(TWindow& w, int64_t from, int64_t to) {
  const int first = w.at(from);
  if (first != 0x00 && first != 0xFF) return false;
  bool same = true;
  const bool read = w.each(from, to - from, [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n && same; ++i) same = p[i] == first;
    return same;
  });
  return read && same;
}

// The entropy-coded data of a scan from pos: answers where the next marker begins, -1 when the data
// breaks the rules (a marker that cannot stand there, restart markers out of turn) or ends without one;
// brokeAt then tells where.
int64_t SkipScanData(TWindow& w, int64_t pos, int64_t& brokeAt) {
  int expectedRestart = 0;
  for (;;) {
    const int64_t ff = w.findFF(pos);
    brokeAt = ff < 0 ? w.size() : ff;
    if (ff < 0) return -1;
    const int next = w.at(ff + 1);
    if (next < 0) return -1;
    if (next == 0x00) {
      pos = ff + 2;
    } else if (next == 0xFF) {
      pos = ff + 1;
    } else if (next >= 0xD0 && next <= 0xD7) {
      if (next - 0xD0 != expectedRestart) return -1;
      expectedRestart = (expectedRestart + 1) % 8;
      pos = ff + 2;
    } else if (next == 0xD8) {
      return -1;  // the start of another picture inside this one's data
    } else {
      return ff;
    }
  }
}

// One picture of a JPEG file: where it lies and what its frame says.
struct TJpegImage {
  int64_t Start = 0;
  int64_t End = 0;
  int Frame = -1;  // the SOF marker, -1 before one was met
  int Precision = 0;
  bool HuffmanTables = false;  // a DHT segment stands before its first scan (motion JPEG may leave them out)
  uint64_t Pixels = 0;
};

// The tables of a DQT or DHT segment fill it exactly, each of an index and form a decoder takes (libjpeg
// refuses others): a head met by chance in other bytes has a length and tables of whatever bytes follow.
bool TablesFit(int marker, const uint8_t* p, size_t n) {
  size_t at = 0;
  while (at < n) {
    const uint8_t id = p[at++];
    if ((id & 0x0F) > 3) return false;
    if (marker == 0xDB) {
      at += (id >> 4) != 0 ? 128 : 64;
      continue;
    }
    if ((id >> 4) > 1 || n - at < 16) return false;
    size_t count = 0;
    for (size_t i = 0; i < 16; ++i) count += p[at + i];
    if (count > 256) return false;
    at += 16 + count;
  }
  return at == n;
}

bool IsFrameMarker(int m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// What libjpeg decodes here: 8-bit sequential and progressive pictures, Huffman or arithmetic coded.
bool DecodeTakesOn(const TJpegImage& image) {
  const int f = image.Frame;
  const bool arithmetic = f == 0xC9 || f == 0xCA;
  const bool known = ((f == 0xC0 || f == 0xC1 || f == 0xC2) && image.HuffmanTables) || arithmetic;
  const uint64_t bytes = static_cast<uint64_t>(image.End - image.Start);
  return known && image.Precision == 8 && image.Pixels > 0 && image.Pixels <= kMaxDecodePixels &&
         image.Pixels <= kMaxPixelsPerByte * bytes && image.End - image.Start <= kMaxDecodeBytes;
}

// Every picture decodes without a warning. Unknown where one is of a form the decode does not take on,
// or where its bytes cannot be read.
TContentFit DecodeImages(TWindow& w, const std::vector<TJpegImage>& images, TContentWalk& walk) {
  const void* disk = nullptr;
  int64_t base = 0;
  const bool placed = w.place(disk, base);
  for (const TJpegImage& image : images) {
    if (!DecodeTakesOn(image)) return TContentFit::Unknown;
    const int64_t length = image.End - image.Start;
    // The same bytes of the disk decoded before in this scan (another check of the same deleted photo).
    const int known = placed ? FindPictureVerdict(disk, base + image.Start, length) : -1;
    bool clean = known == 1;
    if (known < 0) {
      const TContentReader read = [&w, from = image.Start](int64_t ofs, void* buffer, int32_t count) -> int32_t {
        return w.direct(from + ofs, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)) ? count : 0;
      };
      TJpegDecompressor d(length, read);
      clean = DecodeJpegCleanly(d);
      NotePictureDecoded();
      if (d.readFailed()) return TContentFit::Unknown;
      if (placed) NotePictureVerdict(disk, base + image.Start, length, clean);
    }
    if (!clean) {
      walk.SoundLength = image.Start;
      return TContentFit::DoesNotFit;
    }
  }
  return TContentFit::Fits;
}

// Scan data from data on that break at brokeAt (or run to the end without one): where blank space or
// another file's start stands in them first, the picture's own bytes end, its rest lies elsewhere or is lost
// (a photo whose second piece the volume placed elsewhere, read on into free space).
TContentFit ScanDataEnd(TWindow& w, int64_t data, int64_t brokeAt, TContentWalk& walk) {
  TDataShape shape;
  shape.Coded = true;
  shape.OwnJpeg = true;
  const int64_t other = FirstForeignBytes(w, data, std::min(brokeAt + 1, w.size()), shape);
  walk.SoundLength = std::min(brokeAt, w.size());
  if (other < 0 || other >= walk.SoundLength) return TContentFit::DoesNotFit;
  // Blank space begins on a sector: zeros the picture's own data end with stay its own.
  walk.End = walk.SoundLength = std::min(w.size(), (other + kFindAlign - 1) / kFindAlign * kFindAlign);
  walk.PartMissing = true;
  return TContentFit::DoesNotFit;
}

}  // namespace

TContentFit CheckJpeg(TWindow& w, TContentWalk& walk, bool decode, int64_t* scanStart, TJpegJoin join,
                      bool judgeParts) {
  if (scanStart) *scanStart = -1;
  uint8_t head[3];
  if (!w.bytes(0, head, 3)) return TContentFit::Unknown;
  walk.SoundLength = 0;
  if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return TContentFit::DoesNotFit;
  std::vector<TJpegImage> images(1);
  // The pictures the first one's MPF index lists, and where its places count from (-1: no index).
  std::vector<TMpfPicture> listed;
  int64_t listedBase = -1;
  int64_t pos = 2;
  // Where the data of the last scan before the end marker begin: a break after them may be where they ran
  // on into other bytes, which a marker in those bytes only seemed to end.
  int64_t scanData = -1;
  // The parts its own segments place (the Exif data's thumbnail and previews) and its XMP packet, judged as
  // their kinds are: other bytes there are damage to the file, wherever the rest of it holds up.
  TPartsJudge parts;
  bool xmpBroken = false;
  const auto broke = [&](int64_t at) {
    if (scanData >= 0) return ScanDataEnd(w, scanData, at, walk);
    walk.SoundLength = std::min(at, w.size());
    return TContentFit::DoesNotFit;
  };
  // Where the index places a picture, other bytes stand: the file's own end is not known.
  const auto otherBytes = [&](int64_t at) {
    walk.End = -1;
    return broke(at);
  };
  // Every turn moves pos forward, so the walk ends at the file's end.
  for (;;) {
    if (w.at(pos) != 0xFF) return broke(pos);
    while (w.at(pos + 1) == 0xFF) ++pos;
    const int marker = w.at(pos + 1);
    if (marker < 0) return broke(pos);
    pos += 2;
    if (marker == 0xD9) {
      scanData = -1;
      walk.SoundLength = pos;
      images.back().End = pos;
      if (walk.FirstEnd < 0) walk.FirstEnd = pos;
      const size_t k = images.size() - 1;
      if (listedBase >= 0 && k >= 1 && k < listed.size() && pos - images.back().Start != listed[k].Size)
        return otherBytes(images.back().Start);
      // The next picture the index lists, where it places it: after padding, or past the bytes.
      if (listedBase >= 0 && k + 1 < listed.size()) {
        const int64_t at = listedBase + listed[k + 1].Offset;
        if (at >= w.size()) {
          walk.End = pos;
          walk.PartMissing = true;
          return broke(pos);
        }
        if (at < pos) {
          listedBase = -1;  // an index that places pictures over one another is not followed
        } else {
          if (at > pos && !Padding(w, pos, at)) return broke(pos);
          uint8_t head[3];
          if (!w.bytes(at, head, 3) || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return otherBytes(at);
          images.push_back({at, 0, -1, 0, false, 0});
          pos = at + 2;
          continue;
        }
      }
      uint8_t next[3];
      if (join == TJpegJoin::Unlisted && pos < w.size() && w.size() - pos >= 3 && w.bytes(pos, next, 3) &&
          next[0] == 0xFF && next[1] == 0xD8 && next[2] == 0xFF && static_cast<int>(images.size()) < kMaxJpegImages) {
        images.push_back({pos, 0, -1, 0, false, 0});
        pos += 2;
        continue;
      }
      walk.End = pos;
      if (decode) {
        const TContentFit decoded = DecodeImages(w, images, walk);
        if (decoded == TContentFit::DoesNotFit) return decoded;
        // As a picture that does not decode: nothing tells how far its own bytes go.
        if (parts.At >= 0 || xmpBroken) {
          walk.SoundLength = images.front().Start;
          return TContentFit::DoesNotFit;
        }
        if (!TailFits(w, pos)) return broke(pos);
        return decoded;
      }
      return TailFits(w, pos) ? TContentFit::Fits : broke(pos);
    }
    if (marker == 0xD8 || marker == 0x00) return broke(pos);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    uint8_t len[2];
    if (!w.bytes(pos, len, 2)) return broke(pos);
    const int64_t length = BE16(len);
    if (length < 2) return broke(pos);
    if ((marker == 0xDB || marker == 0xC4) && pos + length <= w.size()) {
      std::vector<uint8_t> tables(static_cast<size_t>(length - 2));
      if (!w.bytes(pos + 2, tables.data(), tables.size()) || !TablesFit(marker, tables.data(), tables.size()))
        return broke(pos);
    }
    if (marker == 0xC4) images.back().HuffmanTables = true;
    // The thumbnail of a photo's Exif data is its own picture. Only the file's own walk looks (a picture
    // walked for its place is not decoded), and a part judged does not judge its own: no thumbnail leads to
    // another's.
    uint8_t exif[6];
    if (decode && judgeParts && marker == 0xE1 && images.size() == 1 && length >= 16 && w.bytes(pos + 2, exif, 6) &&
        std::memcmp(exif, "Exif\0\0", 6) == 0) {
      parts.From = pos + 8;
      parts.To = pos + length;
      TiffPictures(w, pos + 8, walk.Embedded, &parts);
    }
    if (decode && judgeParts && marker == 0xE1 && images.size() == 1 && length > 2 + int64_t(sizeof kXmpName)) {
      uint8_t name[sizeof kXmpName];
      if (w.bytes(pos + 2, name, sizeof name) && std::memcmp(name, kXmpName, sizeof name) == 0) {
        std::vector<uint8_t> packet(static_cast<size_t>(length - 2 - int64_t(sizeof kXmpName)));
        if (w.bytes(pos + 2 + int64_t(sizeof kXmpName), packet.data(), packet.size()) &&
            !XmlWellFormed(packet.data(), packet.size()))
          xmpBroken = true;
      }
    }
    if (marker == 0xE2 && images.size() == 1 && listedBase < 0 && length >= 2 + 4 + 8) {
      std::vector<uint8_t> payload(static_cast<size_t>(length - 2));
      if (w.bytes(pos + 2, payload.data(), payload.size()) && std::memcmp(payload.data(), "MPF", 4) == 0 &&
          ReadMpfIndex(payload.data() + 4, payload.size() - 4, listed))
        listedBase = pos + 2 + 4;
    }
    if (IsFrameMarker(marker) && images.back().Frame < 0) {
      uint8_t frame[5];
      if (length < 8 || !w.bytes(pos + 2, frame, 5)) return broke(pos);
      images.back().Frame = marker;
      images.back().Precision = frame[0];
      images.back().Pixels = uint64_t(BE16(frame + 1)) * BE16(frame + 3);
    }
    pos += length;
    if (pos > w.size()) return broke(pos);
    if (marker == 0xDA) {
      if (scanStart && *scanStart < 0) *scanStart = pos;
      int64_t brokeAt = pos;
      scanData = pos;
      pos = SkipScanData(w, pos, brokeAt);
      if (pos < 0) return broke(brokeAt);
    }
  }
}

TContentFit CheckPng(TWindow& w, TContentWalk& walk) {
  uint8_t sig[8];
  if (!w.bytes(0, sig, 8)) return TContentFit::Unknown;
  if (std::memcmp(sig, kPngSignature, 8) != 0) return TContentFit::DoesNotFit;
  int64_t pos = 8;
  // Every chunk moves pos forward by at least 12 bytes.
  while (pos < w.size()) {
    walk.SoundLength = pos;
    uint8_t head[8];
    if (w.size() - pos < 12 || !w.bytes(pos, head, 8)) return TContentFit::DoesNotFit;
    const int64_t length = BE32(head);
    if (length > 0x7FFFFFFF || pos + 12 + length > w.size()) return TContentFit::DoesNotFit;
    uLong crc = crc32(0L, head + 4, 4);
    if (!w.each(pos + 8, length, [&](const uint8_t* p, size_t n) { crc = crc32(crc, p, static_cast<uInt>(n)); }))
      return TContentFit::DoesNotFit;
    uint8_t stored[4];
    if (!w.bytes(pos + 8 + length, stored, 4) || BE32(stored) != static_cast<uint32_t>(crc))
      return TContentFit::DoesNotFit;
    pos += 12 + length;
    if (std::memcmp(head + 4, "IEND", 4) == 0) {
      walk.End = walk.SoundLength = pos;
      return TailFits(w, pos) ? TContentFit::Fits : TContentFit::DoesNotFit;
    }
  }
  walk.SoundLength = pos;
  return TContentFit::DoesNotFit;
}

TPlaced JudgedPicture(TWindow& w, int64_t from, int64_t size) {
  uint8_t head[8];
  if (from < 0 || size < int64_t(sizeof head) || size > w.size() - from) return TPlaced::NotThere;
  if (!w.direct(from, head, sizeof head)) return TPlaced::NotThere;
  const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
  if (!jpeg && std::memcmp(head, kPngSignature, 8) != 0) return TPlaced::OtherBytes;
  const TContentReader read = [&w, from](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    return w.direct(from + ofs, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)) ? count : 0;
  };
  TWindow picture(read, size);
  TContentWalk walk;
  const TContentFit fit = jpeg ? CheckJpeg(picture, walk, true, nullptr, TJpegJoin::Unlisted, false)
                               : CheckPng(picture, walk);
  if (picture.failed() || fit == TContentFit::Unknown) return TPlaced::NotThere;
  return fit == TContentFit::Fits ? TPlaced::Holds : TPlaced::OtherBytes;
}

TContentFit CheckInnerJpeg(TWindow& w, int64_t from, int64_t size, TContentWalk& walk, bool& failed) {
  const TContentReader read = [&w, from](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    return w.direct(from + ofs, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)) ? count : 0;
  };
  TWindow picture(read, size);
  const TContentFit fit = CheckJpeg(picture, walk, true);
  failed = picture.failed();
  return fit;
}

TPlaced PlacedPicture(TWindow& w, int64_t from, int64_t size, int64_t* soundTo) {
  uint8_t head[8];
  if (from < 0 || size < int64_t(sizeof head) || size > w.size() - from) return TPlaced::NotThere;
  if (!w.direct(from, head, sizeof head)) return TPlaced::NotThere;
  const bool jpeg = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
  if (!jpeg && std::memcmp(head, kPngSignature, 8) != 0) return TPlaced::OtherBytes;
  const TContentReader read = [&w, from](int64_t ofs, void* buffer, int32_t count) -> int32_t {
    return w.direct(from + ofs, static_cast<uint8_t*>(buffer), static_cast<size_t>(count)) ? count : 0;
  };
  TWindow picture(read, size);
  TContentWalk walk;
  const TContentFit fit = jpeg ? CheckJpeg(picture, walk, false) : CheckPng(picture, walk);
  if (picture.failed()) return TPlaced::NotThere;
  // Broken before any end of its own: the picture's bytes up to the break are still its.
  if (soundTo && fit != TContentFit::Fits && walk.End < 0) *soundTo = from + walk.SoundLength;
  return fit == TContentFit::Fits ? TPlaced::Holds : TPlaced::OtherBytes;
}

int64_t HoldPicture(TWindow& w, int64_t from, int64_t size, TRanges& held) {
  if (from % kFindAlign != 0) return -1;
  int64_t soundTo = from;
  const TPlaced placed = PlacedPicture(w, from, size, &soundTo);
  if (placed == TPlaced::Holds) held.emplace_back(from, from + size);
  if (placed != TPlaced::OtherBytes) return -1;
  // Other bytes stand inside it where it broke (a newer file written over it): its bytes before them stay its.
  if (soundTo > from) held.emplace_back(from, soundTo);
  return soundTo;
}

TInflation Inflate(TWindow& w, int64_t from, int64_t length, int windowBits, const std::function<bool(size_t)>& fed,
                   const std::function<bool(const uint8_t*, size_t)>& made) {
  TInflation r;
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return r;
  r.Started = true;
  uint8_t out[65536];
  int ret = Z_OK;
  r.Walked = w.each(from, length, [&](const uint8_t* p, size_t n) {
    if (fed && !fed(n)) {
      r.Stopped = true;
      return false;
    }
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && ret == Z_OK) {
      z.next_out = out;
      z.avail_out = sizeof out;
      ret = inflate(&z, Z_NO_FLUSH);
      const size_t got = sizeof out - z.avail_out;
      if (!made(out, got)) {
        r.Stopped = true;
        break;
      }
      // A full output buffer is no error: the next round takes more.
      if (ret == Z_BUF_ERROR && got > 0) ret = Z_OK;
    }
    r.Fed += static_cast<int64_t>(n - z.avail_in);
    return ret == Z_OK && !r.Stopped;
  });
  inflateEnd(&z);
  r.Result = ret;
  return r;
}

namespace {

// An entry's data, stored or deflated, give its size and checksum. Unknown for an encrypted entry, one
// compressed another way, or one too large to inflate for a check.
TContentFit CheckZipEntryData(TWindow& w, const uint8_t* central, int64_t packed, int64_t size, int64_t dataStart,
                              int64_t dirOfs) {
  const uint16_t flags = LE16(central + 8), method = LE16(central + 10);
  const uint32_t crc = LE32(central + 16);
  if (packed > dirOfs - dataStart) return TContentFit::DoesNotFit;
  if ((flags & 1) || (method != 0 && method != 8)) return TContentFit::Unknown;
  if (method == 0) {
    if (packed != size) return TContentFit::DoesNotFit;
    uLong sum = crc32(0L, Z_NULL, 0);
    if (!w.each(dataStart, packed, [&](const uint8_t* p, size_t n) { sum = crc32(sum, p, static_cast<uInt>(n)); }))
      return TContentFit::Unknown;
    return static_cast<uint32_t>(sum) == crc ? TContentFit::Fits : TContentFit::DoesNotFit;
  }
  if (size > kMaxZipInflate) return TContentFit::Unknown;
  uLong sum = crc32(0L, Z_NULL, 0);
  int64_t made = 0;
  // More than the entry's size is no inflation of this entry.
  const TInflation z = Inflate(w, dataStart, packed, -MAX_WBITS, nullptr, [&](const uint8_t* out, size_t got) {
    sum = crc32(sum, out, static_cast<uInt>(got));
    made += static_cast<int64_t>(got);
    return made <= size;
  });
  if (!z.Started) return TContentFit::Unknown;
  if (!z.Walked && w.failed()) return TContentFit::Unknown;
  return z.Result == Z_STREAM_END && made == size && static_cast<uint32_t>(sum) == crc ? TContentFit::Fits
                                                                                       : TContentFit::DoesNotFit;
}

// An archive of more than 65,534 entries, or of 4 GiB, keeps its end record's true values in a ZIP64 end
// record, which a locator right before the end record at end places: its entries, and where its directory
// lies and ends (where the ZIP64 record begins). False where no locator stands there, or the record it
// places is none or does not end at the locator.
struct TZip64End {
  uint64_t Entries = 0;
  int64_t DirSize = 0;
  int64_t DirOfs = 0;
  int64_t RecordAt = 0;
};
bool ReadZip64End(TWindow& w, int64_t end, TZip64End& out) {
  uint8_t locator[20], record[56];
  if (end < 20 + 56 || !w.bytes(end - 20, locator, 20) || LE32(locator) != 0x07064B50) return false;
  const uint64_t at = LE64(locator + 8);
  if (at > static_cast<uint64_t>(end - 20 - 56) || !w.bytes(static_cast<int64_t>(at), record, 56) ||
      LE32(record) != 0x06064B50)
    return false;
  const uint64_t rest = LE64(record + 4);
  if (rest < 44 || rest != static_cast<uint64_t>(end - 20) - at - 12) return false;
  out.Entries = LE64(record + 32);
  out.DirSize = static_cast<int64_t>(std::min<uint64_t>(LE64(record + 40), INT64_MAX));
  out.DirOfs = static_cast<int64_t>(std::min<uint64_t>(LE64(record + 48), INT64_MAX));
  out.RecordAt = static_cast<int64_t>(at);
  return true;
}

// Of a directory entry whose sizes or local header offset are kept in its ZIP64 extra field (its own fields
// read 0xFFFFFFFF): those values, in the order the format gives them. False where the field is missing or
// too short.
bool Zip64EntryValues(const uint8_t* central, size_t entryBytes, int64_t& packed, int64_t& size, int64_t& local) {
  const size_t nameLen = LE16(central + 28), extraLen = LE16(central + 30);
  if (46 + nameLen + extraLen > entryBytes) return false;
  const uint8_t* extra = central + 46 + nameLen;
  for (size_t e = 0; e + 4 <= extraLen; e += 4 + LE16(extra + e + 2)) {
    if (LE16(extra + e) != 1) continue;
    const size_t fieldLen = std::min<size_t>(LE16(extra + e + 2), extraLen - e - 4);
    size_t at = 0;
    for (int64_t* value : {&size, &packed, &local}) {
      if (*value != 0xFFFFFFFF) continue;
      if (at + 8 > fieldLen) return false;
      *value = static_cast<int64_t>(std::min<uint64_t>(LE64(extra + e + 4 + at), INT64_MAX));
      at += 8;
    }
    return true;
  }
  return false;
}

}  // namespace

TContentFit CheckZip(TWindow& w, TContentWalk& walk) {
  uint8_t sig[4];
  if (!w.bytes(0, sig, 4)) return TContentFit::Unknown;
  if (LE32(sig) != 0x04034B50) return TContentFit::DoesNotFit;
  // The end record, from the back: its comment reaches exactly to the file's end.
  const int64_t tailStart = std::max<int64_t>(0, w.size() - kZipEndReach);
  std::vector<uint8_t> tail;
  tail.reserve(static_cast<size_t>(w.size() - tailStart));
  if (!w.each(tailStart, w.size() - tailStart, [&](const uint8_t* p, size_t n) { tail.insert(tail.end(), p, p + n); }))
    return TContentFit::Unknown;
  const uint8_t* rec = nullptr;
  int64_t end = -1;
  for (int64_t i = static_cast<int64_t>(tail.size()) - 22; i >= 0; --i) {
    const uint8_t* r = tail.data() + i;
    if (LE32(r) == 0x06054B50 && i + 22 + LE16(r + 20) == static_cast<int64_t>(tail.size())) {
      rec = r;
      end = tailStart + i;
      break;
    }
  }
  if (!rec) return TContentFit::DoesNotFit;
  uint64_t entries = LE16(rec + 10);
  int64_t dirSize = LE32(rec + 12);
  int64_t dirOfs = LE32(rec + 16);
  if (entries == 0xFFFF || dirOfs == 0xFFFFFFFF || dirSize == 0xFFFFFFFF) {
    // ZIP64 keeps the true values in its own end record; the end record's fields that are not filled
    // with ones are the same values.
    TZip64End z;
    if (!ReadZip64End(w, end, z)) return TContentFit::Unknown;
    if ((entries != 0xFFFF && entries != z.Entries) || (dirSize != 0xFFFFFFFF && dirSize != z.DirSize) ||
        (dirOfs != 0xFFFFFFFF && dirOfs != z.DirOfs) || z.DirOfs > z.RecordAt || z.DirSize != z.RecordAt - z.DirOfs)
      return TContentFit::DoesNotFit;
    entries = z.Entries;
    dirSize = z.DirSize;
    dirOfs = z.DirOfs;
  }
  // The directory ends where the end record begins (or a ZIP64 end record does): fields that place it
  // elsewhere are not this archive's (its last cluster lies elsewhere, another file's bytes stand there).
  if (dirOfs > end || dirSize > end - dirOfs) return TContentFit::DoesNotFit;
  if (dirOfs + dirSize < end) {
    uint8_t sig64[4];
    if (!w.bytes(dirOfs + dirSize, sig64, 4)) return TContentFit::Unknown;
    if (LE32(sig64) != 0x06064B50) return TContentFit::DoesNotFit;
  }
  // A directory this large is not held in memory for a check.
  if (dirSize > kMaxZipDirectory) return TContentFit::Unknown;
  std::vector<uint8_t> dir;
  dir.reserve(static_cast<size_t>(dirSize));
  if (!w.each(dirOfs, dirSize, [&](const uint8_t* p, size_t n) { dir.insert(dir.end(), p, p + n); }))
    return TContentFit::Unknown;
  // Each entry takes 46 bytes at least.
  if (entries > dir.size() / 46) return TContentFit::DoesNotFit;
  size_t pos = 0;
  uint32_t unchecked = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    if (pos + 46 > dir.size() || LE32(dir.data() + pos) != 0x02014B50) return TContentFit::DoesNotFit;
    const uint8_t* central = dir.data() + pos;
    const uint32_t nameLen = LE16(central + 28);
    int64_t packed = LE32(central + 20), size = LE32(central + 24), local = LE32(central + 42);
    if ((packed == 0xFFFFFFFF || size == 0xFFFFFFFF || local == 0xFFFFFFFF) &&
        !Zip64EntryValues(central, dir.size() - pos, packed, size, local))
      return TContentFit::DoesNotFit;
    if (pos + 46 + nameLen > dir.size() || local > dirOfs - 30 - nameLen) return TContentFit::DoesNotFit;
    // Each entry's local header, read apart from the window so that the directory's bytes stay loaded.
    std::vector<uint8_t> header(30 + nameLen);
    if (!w.direct(local, header.data(), header.size())) return TContentFit::Unknown;
    if (LE32(header.data()) != 0x04034B50 || LE16(header.data() + 26) != nameLen ||
        std::memcmp(header.data() + 30, central + 46, nameLen) != 0)
      return TContentFit::DoesNotFit;
    const TContentFit data =
        CheckZipEntryData(w, central, packed, size, local + 30 + nameLen + LE16(header.data() + 28), dirOfs);
    if (data == TContentFit::DoesNotFit) {
      walk.SoundLength = local;
      return data;
    }
    if (data == TContentFit::Unknown) ++unchecked;
    pos += 46 + nameLen + LE16(central + 30) + LE16(central + 32);
  }
  // The count the end record gives is the directory's: its entries fill it (a digital signature record may
  // close it).
  if (pos != dir.size() && (pos + 6 > dir.size() || LE32(dir.data() + pos) != 0x05054B50 ||
                            pos + 6 + LE16(dir.data() + pos + 4) != dir.size()))
    return TContentFit::DoesNotFit;
  walk.End = w.size();
  // Another file's bytes inside an entry whose data cannot be checked would go unseen.
  return unchecked == 0 ? TContentFit::Fits : TContentFit::Unknown;
}

}  // namespace contentkind

using namespace contentkind;

TContentKind ContentKindOf(const std::string& name, const uint8_t* head, size_t headSize) {
  if (const TKindDescription* kind = KindOfName(name)) return kind->Kind;
  const TKindDescription* named = KindNamedByStart(head, headSize);
  return named ? named->Kind : TContentKind::None;
}

TContentFit WalkContent(TContentKind kind, int64_t size, const TContentReader& read, TContentWalk& walk,
                        TJpegJoin join) {
  walk = {};
  if (size <= 0 || kind == TContentKind::None) return TContentFit::Unknown;
  const TKindDescription* description = KindDescription(kind);
  if (!description || !description->Check) return TContentFit::Unknown;
  TWindow w(read, size);
  const TContentFit fit = description->Check(w, walk, join);
  walk.Kind = kind;
  if (fit == TContentFit::Fits) walk.SoundLength = size;
  if (description->Vouches && fit != TContentFit::Unknown && walk.End > 0 && walk.SoundLength >= walk.End)
    walk.Vouched = walk.End;
  // Bytes the disk could not give are the save's to tell, not a sign of other bytes.
  walk.ReadFailed = w.failed();
  return w.failed() ? TContentFit::Unknown : fit;
}

std::vector<std::pair<int64_t, int64_t>> PlacedParts(TContentKind kind, int64_t size, const TContentReader& read) {
  if (kind != TContentKind::CameraRaw) {
    TContentWalk walk;
    WalkContent(kind, size, read, walk);
    return std::move(walk.Embedded);
  }
  // The pictures alone: a RAW's sensor data are not read for them.
  TRanges held;
  if (size <= 0) return held;
  TWindow w(read, size);
  TiffPictures(w, 0, held);
  return held;
}

TContentFit CheckContentKind(const std::string& name, int64_t size, const TContentReader& read, TKindFit& start,
                             TContentWalk& walk) {
  start = TKindFit::Unknown;
  walk = {};
  if (size <= 0) return TContentFit::Unknown;
  uint8_t head[kKindHeadBytes];
  const int32_t headSize = static_cast<int32_t>(std::min<int64_t>(size, sizeof head));
  for (int32_t done = 0; done < headSize;) {
    const int32_t got = read(done, head + done, headSize - done);
    if (got <= 0) return TContentFit::Unknown;
    done += got;
  }
  const std::string ext = KindExtension(name);
  start = StartFitsExtension(ext, head, static_cast<size_t>(headSize));
  // Another file's start: nothing its kind's check could find would be its own.
  if (start == TKindFit::DoesNotFit) return TContentFit::DoesNotFit;
  return WalkContent(ContentKindOf(name, head, static_cast<size_t>(headSize)), size, read, walk);
}

namespace {

// The check of a file, or its answer kept from a check of the same bytes of the disk in this scan (TCheckPlace).
// readFailed: a read failed on the way, which is no verdict and is not kept.
TContentFit CheckOrKept(const std::string& name, int64_t size, const TContentReader& read, TContentKind& kind,
                        bool& readFailed) {
  const void* disk = nullptr;
  int64_t base = 0;
  const bool placed = size > 0 && TCheckPlace::Of(read, disk, base);
  const std::string extension = placed ? KindExtension(name) : std::string();
  TKeptCheck kept;
  if (placed && FindKindCheck(disk, base, size, extension, kept)) {
    kind = kept.Kind;
    readFailed = false;
    return kept.Fit;
  }
  TKindFit start = TKindFit::Unknown;
  TContentWalk walk;
  const TContentFit fit = CheckContentKind(name, size, read, start, walk);
  kind = walk.Kind;
  readFailed = walk.ReadFailed;
  // A walk that never began (no kind, or the first bytes could not be read) costs nothing to repeat.
  if (placed && walk.Kind != TContentKind::None && !walk.ReadFailed)
    NoteKindCheck(disk, base, size, extension, {fit, walk.Kind});
  return fit;
}

}  // namespace

TKindVerdict JudgeByKind(const std::string& name, int64_t size, const TContentReader& read, TContentFit* answer) {
  TContentKind walked = TContentKind::None;
  bool readFailed = false;
  const TContentFit fit = CheckOrKept(name, size, read, walked, readFailed);
  if (answer) *answer = fit;
  if (fit == TContentFit::DoesNotFit) return TKindVerdict::Refuted;
  if (fit == TContentFit::Fits) return TKindVerdict::Holds;
  const TKindDescription* kind = KindDescription(walked);
  return kind && kind->Check && kind->Judges && !readFailed ? TKindVerdict::Holds : TKindVerdict::Unchecked;
}

TContentFit CheckContentKind(const std::string& name, int64_t size, const TContentReader& read) {
  TContentKind walked = TContentKind::None;
  bool readFailed = false;
  return CheckOrKept(name, size, read, walked, readFailed);
}

TContentFit WalkJpeg(int64_t size, const TContentReader& read, TJpegWalk& walk) {
  walk = {};
  if (size <= 0) return TContentFit::Unknown;
  TWindow w(read, size);
  TContentWalk contentWalk;
  const TContentFit fit = CheckJpeg(w, contentWalk, false, &walk.ScanStart);
  walk.SoundLength = fit == TContentFit::Fits ? size : contentWalk.SoundLength;
  return w.failed() ? TContentFit::Unknown : fit;
}
