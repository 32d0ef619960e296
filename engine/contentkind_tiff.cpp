// TIFF pictures: the directories the header and their chain lead to, and the strips or tiles each names,
// which hold no other bytes. Uncompressed ones of 8 or 16 bits are judged as pictures against their own
// first rows, compressed ones (LZW, Deflate) as coded data. Where the first directory is not there (a
// picture whose directory follows its strips, split by another file's clusters), the first block that
// holds other bytes tells where the file's own bytes end. LZW strips are also decoded (by libtiff), Deflate
// ones inflated to their checksums: one that does not decode holds other bytes. Pixels are never proven: a
// verdict is only ever that they do not fit.

#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byteorder.h"
#include "engine/contentwindow.h"

namespace contentkind {
namespace {

constexpr int kMaxTiffDirectories = 64;
constexpr uint32_t kMaxTiffEntries = 5000;
// Strips or tiles of one directory read; a table beyond is judged as far as this.
constexpr uint32_t kMaxPieces = 1 << 20;
// What the decode of the coded strips takes on: one strip's or tile's decoded bytes, all of them together,
// and one allocation of libtiff's (its tables of strips).
constexpr uint64_t kMaxDecodedPiece = 64 << 20;
constexpr uint64_t kMaxDecoded = 1ULL << 30;
constexpr tmsize_t kMaxTiffAllocation = 256 << 20;

// libtiff reads the file through the window.
struct TTiffSource {
  TWindow& W;
  int64_t Pos = 0;
  // libtiff said the coded data it decoded last do not decode.
  bool DataError = false;
};

tmsize_t TiffRead(thandle_t handle, void* buffer, tmsize_t size) {
  auto* s = static_cast<TTiffSource*>(handle);
  if (size <= 0 || s->Pos < 0 || s->Pos >= s->W.size()) return 0;
  const int64_t n = std::min<int64_t>(size, s->W.size() - s->Pos);
  if (!s->W.bytes(s->Pos, static_cast<uint8_t*>(buffer), static_cast<size_t>(n))) return -1;
  s->Pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<TTiffSource*>(handle);
  // Offsets past 2^62 are no place in a file.
  if (offset > (toff_t{1} << 62)) return static_cast<toff_t>(-1);
  const int64_t by = static_cast<int64_t>(offset);
  int64_t to = -1;
  if (whence == SEEK_SET) to = by;
  else if (whence == SEEK_CUR) to = s->Pos + by;
  else if (whence == SEEK_END) to = s->W.size() + by;
  if (to < 0) return static_cast<toff_t>(-1);
  s->Pos = to;
  return static_cast<toff_t>(to);
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<toff_t>(static_cast<TTiffSource*>(handle)->W.size()); }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}
int TiffError(TIFF*, void* user, const char*, const char* format, va_list) {
  // What the LZW and Deflate decoders say of coded data that do not decode; their set-up (a predictor
  // they do not take) and the reads say other things.
  static constexpr const char* kDataErrors[] = {"Using code not yet in table", "Corrupted LZW table",
                                                "LZWDecode: Scanline", "Not enough data at scanline",
                                                "Decoding error at scanline"};
  for (const char* text : kDataErrors)
    if (format && std::strncmp(format, text, std::strlen(text)) == 0) static_cast<TTiffSource*>(user)->DataError = true;
  return 1;
}
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A Deflate strip or tile inflates to the end of its zlib stream, where zlib checks the sum of all it made,
// and makes at least the bytes of its rows, at most a whole strip's. libtiff's decode stops once the rows it
// wants are out, before the sum: other bytes in a strip's last part went unseen by it.
bool InflatesWhole(TWindow& w, int64_t at, int64_t count, uint64_t least, uint64_t most) {
  uint64_t made = 0;
  const TInflation z = Inflate(w, at, count, MAX_WBITS, nullptr, [&](const uint8_t*, size_t n) {
    made += n;
    return made <= most;
  });
  if (!z.Started || w.failed()) return true;  // no verdict
  return z.Result == Z_STREAM_END && made >= least && made <= most;
}

// Where the first coded strip or tile (LZW, Deflate) that does not decode begins, over the pages the
// directory chain leads to; -1 where each decodes (or where libtiff reads no directory: no verdict).
int64_t FirstUndecodable(TWindow& w) {
  TTiffSource source{w, 0, false};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return -1;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, &source);
  // "m": read through the procs, never mapped.
  TIFF* tif = TIFFClientOpenExt("carved", "rm", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                                TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return -1;
  int64_t first = -1;
  uint64_t decoded = 0;
  std::vector<uint8_t> buffer;
  for (int page = 0; page < kMaxTiffDirectories && !w.failed(); ++page) {
    if (page > 0 && !TIFFReadDirectory(tif)) break;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
        compression != COMPRESSION_DEFLATE)
      continue;
    if (!TIFFIsCODECConfigured(compression)) continue;
    const bool tiled = TIFFIsTiled(tif);
    const uint64_t pieceSize = tiled ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    const uint32_t pieces = std::min(tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif), kMaxPieces);
    if (pieceSize == 0 || pieceSize > kMaxDecodedPiece) continue;
    const bool deflate = compression != COMPRESSION_LZW;
    if (!deflate) buffer.resize(static_cast<size_t>(pieceSize));
    uint32_t rowsPerStrip = 0, length = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &length);
    rowsPerStrip = std::clamp<uint32_t>(rowsPerStrip, 1, std::max<uint32_t>(length, 1));
    const uint32_t stripsPerPlane = std::max<uint32_t>(1, (length + rowsPerStrip - 1) / rowsPerStrip);
    for (uint32_t i = 0; i < pieces && !w.failed(); ++i) {
      const uint64_t at = TIFFGetStrileOffset(tif, i), count = TIFFGetStrileByteCount(tif, i);
      // One that lies past the bytes is the walk's to tell.
      if (count == 0 || at >= static_cast<uint64_t>(w.size()) || count > static_cast<uint64_t>(w.size()) - at) continue;
      if ((decoded += pieceSize) > kMaxDecoded) break;
      bool undecodable = false;
      if (deflate) {
        // The rows a strip holds: the last one of a plane may hold fewer.
        const uint64_t row = uint64_t(i % stripsPerPlane) * rowsPerStrip;
        const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(rowsPerStrip, length > row ? length - row : 0));
        const uint64_t least = tiled ? pieceSize : TIFFVStripSize64(tif, rows);
        undecodable = !InflatesWhole(w, static_cast<int64_t>(at), static_cast<int64_t>(count), least, pieceSize);
      } else {
        source.DataError = false;
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, buffer.data(), static_cast<tmsize_t>(pieceSize))
                                   : TIFFReadEncodedStrip(tif, i, buffer.data(), static_cast<tmsize_t>(pieceSize));
        undecodable = got < 0 && source.DataError;
      }
      if (undecodable && !w.failed() && (first < 0 || static_cast<int64_t>(at) < first))
        first = static_cast<int64_t>(at);
    }
    if (decoded > kMaxDecoded) break;
  }
  TIFFClose(tif);
  return first;
}


class TTiffWalk {
public:
  TTiffWalk(TWindow& w, bool little) : W(w), Little(little) {}
  TContentFit run(uint32_t first, TContentWalk& walk);
  // A camera's RAW: the directories of the main chain and the sub-directories they name (its previews and
  // its sensor data), their strips judged as run() judges them, and how far the structure reaches.
  TContentFit runRaw(uint32_t first, TContentWalk& walk);

private:
  struct TArray {
    uint16_t Type = 0;
    uint32_t Count = 0;
    uint8_t Value[4] = {};
  };
  // What one directory says of its picture data.
  struct TPicture {
    uint32_t Width = 0, Length = 0, TileWidth = 0;
    uint32_t Bits = 1, Samples = 1, Compression = 1, Planar = 1;
    TArray Offsets, Counts;
    // The directories its SubIFDs tag names.
    std::vector<uint32_t> Subs;
    // The furthest byte its table and the values it keeps elsewhere reach (a JPEG its tags place included).
    int64_t Reach = 0;
  };

  uint16_t u16(const uint8_t* p) const { return Little ? LE16(p) : BE16(p); }
  uint32_t u32(const uint8_t* p) const { return Little ? LE32(p) : BE32(p); }
  uint32_t first(const TArray& a) {
    if (a.Type != 3 && a.Type != 4) return 0;
    if (uint64_t(a.Count) * kTiffTypeSize[a.Type] <= 4) return a.Type == 3 ? u16(a.Value) : u32(a.Value);
    uint8_t v[4];
    return W.bytes(u32(a.Value), v, kTiffTypeSize[a.Type]) ? (a.Type == 3 ? u16(v) : u32(v)) : 0;
  }
  // The element i of an array of offsets or byte counts.
  bool element(const TArray& a, uint32_t i, uint32_t& value) {
    const uint8_t size = kTiffTypeSize[a.Type];
    if (uint64_t(a.Count) * size <= 4) {
      value = size == 2 ? u16(a.Value + 2 * i) : u32(a.Value);
      return true;
    }
    uint8_t v[4];
    if (!W.bytes(int64_t(u32(a.Value)) + int64_t(i) * size, v, size)) return false;
    value = size == 2 ? u16(v) : u32(v);
    return true;
  }
  // The directory at offset: false where it does not read as one.
  bool directory(uint32_t offset, TPicture& picture, uint32_t& next);
  // The picture's strips or tiles, joined where one follows the other: the stretches to judge. False where
  // their tables do not read.
  bool pieces(const TPicture& picture, std::vector<std::pair<int64_t, int64_t>>& runs, bool& pastEnd);
  TDataShape shape(const TPicture& picture) const;

  TWindow& W;
  bool Little;
};

bool TTiffWalk::directory(uint32_t offset, TPicture& picture, uint32_t& next) {
  uint8_t countBytes[2];
  if (!W.bytes(offset, countBytes, 2)) return false;
  const uint32_t entries = u16(countBytes);
  if (entries == 0 || entries > kMaxTiffEntries) return false;
  std::vector<uint8_t> table(12 * size_t(entries) + 4);
  if (!W.bytes(int64_t(offset) + 2, table.data(), table.size())) return false;
  picture.Reach = int64_t(offset) + 2 + int64_t(table.size());
  uint32_t jpegAt = 0, jpegLength = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = &table[12 * size_t(i)];
    const uint16_t tag = u16(e), type = u16(e + 2);
    const uint32_t count = u32(e + 4);
    if (type == 0 || type >= std::size(kTiffTypeSize) || count == 0) return false;
    TArray a;
    a.Type = type;
    a.Count = count;
    std::memcpy(a.Value, e + 8, 4);
    if (const uint64_t bytes = uint64_t(count) * kTiffTypeSize[type]; bytes > 4)
      picture.Reach = std::max<int64_t>(picture.Reach, int64_t(u32(a.Value)) + int64_t(std::min<uint64_t>(bytes, INT32_MAX)));
    switch (tag) {
      case 330:
        if (type == 4 || type == 13)
          for (uint32_t k = 0; k < count && k < uint32_t(kMaxTiffDirectories); ++k) {
            uint32_t sub = 0;
            if (element(a, k, sub) && sub != 0) picture.Subs.push_back(sub);
          }
        break;
      case 513: jpegAt = first(a); break;
      case 514: jpegLength = first(a); break;
      case 256: picture.Width = first(a); break;
      case 257: picture.Length = first(a); break;
      case 258: picture.Bits = first(a); break;
      case 259: picture.Compression = first(a); break;
      case 273:
      case 324: picture.Offsets = a; break;
      case 277: picture.Samples = first(a); break;
      case 279:
      case 325: picture.Counts = a; break;
      case 284: picture.Planar = first(a); break;
      case 322: picture.TileWidth = first(a); break;
      default: break;
    }
  }
  if (jpegAt != 0 && jpegLength != 0) picture.Reach = std::max<int64_t>(picture.Reach, int64_t(jpegAt) + jpegLength);
  next = u32(&table[12 * size_t(entries)]);
  return true;
}

bool TTiffWalk::pieces(const TPicture& p, std::vector<std::pair<int64_t, int64_t>>& runs, bool& pastEnd) {
  if (p.Offsets.Count == 0) return true;
  const auto usable = [](const TArray& a) { return a.Type == 3 || a.Type == 4; };
  if (!usable(p.Offsets) || !usable(p.Counts)) return false;
  const uint32_t n = std::min({p.Offsets.Count, p.Counts.Count, kMaxPieces});
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t at = 0, size = 0;
    if (!element(p.Offsets, i, at) || !element(p.Counts, i, size)) return false;
    if (size == 0) continue;
    const int64_t from = at, to = int64_t(at) + size;
    if (to > W.size()) {
      pastEnd = true;
      continue;
    }
    if (!runs.empty() && runs.back().second == from) runs.back().second = to;
    else runs.emplace_back(from, to);
  }
  return true;
}

TDataShape TTiffWalk::shape(const TPicture& p) const {
  TDataShape s;
  switch (p.Compression) {
    case 1: {
      if (p.Bits != 8 && p.Bits != 16) break;
      s.SampleBytes = int(p.Bits / 8);
      s.LittleEndian = Little;
      const int64_t along = p.Planar == 2 ? 1 : p.Samples;
      s.Next = along * s.SampleBytes;
      s.Row = int64_t(p.TileWidth ? p.TileWidth : p.Width) * s.Next;
      break;
    }
    case 5:      // LZW
    case 8:      // Deflate
    case 32946:  // Deflate, as first written
    case 34925:  // LZMA
    case 50000:  // Zstandard
      s.Coded = true;
      break;
    case 6:
    case 7: s.OwnJpeg = true; break;
    default: break;
  }
  return s;
}

TContentFit TTiffWalk::run(uint32_t firstDirectory, TContentWalk& walk) {
  const auto broke = [&](int64_t at) {
    walk.SoundLength = at;
    return TContentFit::DoesNotFit;
  };
  // Where the first directory is not there, nothing tells how the data are made: judged as data that hold
  // neither blank blocks nor text, nor JPEG data unless their first bytes are JPEG's.
  const auto lost = [&](bool pastEnd) {
    uint8_t head[3] = {};
    TDataShape unknown;
    unknown.Coded = true;
    unknown.OwnJpeg = W.size() >= 11 && W.bytes(8, head, 3) && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    const int64_t at = FirstForeignBytes(W, 8, W.size(), unknown);
    if (W.failed()) return TContentFit::Unknown;
    if (at < 0 && pastEnd) walk.PartMissing = true;
    return broke(at >= 0 ? at : W.size());
  };
  std::vector<uint32_t> seen;
  bool pastEnd = false;
  int64_t brokeAt = -1;
  for (uint32_t offset = firstDirectory; offset != 0 && int(seen.size()) < kMaxTiffDirectories;) {
    if (std::find(seen.begin(), seen.end(), offset) != seen.end()) break;
    seen.push_back(offset);
    TPicture picture;
    uint32_t next = 0;
    const bool beyond = int64_t(offset) + 2 > W.size();
    if (!directory(offset, picture, next)) {
      if (W.failed()) return TContentFit::Unknown;
      if (seen.size() == 1) return lost(beyond);
      // A later page that is not there: the file breaks where its directory should stand.
      if (beyond) {
        walk.PartMissing = true;
        return broke(W.size());
      }
      return broke(offset);
    }
    std::vector<std::pair<int64_t, int64_t>> runs;
    if (!pieces(picture, runs, pastEnd)) return W.failed() ? TContentFit::Unknown : broke(offset);
    const TDataShape s = shape(picture);
    for (const auto& [from, to] : runs) {
      const int64_t at = FirstForeignBytes(W, from, to, s);
      if (at >= 0 && (brokeAt < 0 || at < brokeAt)) brokeAt = at;
    }
    if (W.failed()) return TContentFit::Unknown;
    offset = next;
  }
  if (brokeAt >= 0) return broke(brokeAt);
  if (pastEnd) {
    walk.PartMissing = true;
    return broke(W.size());
  }
  const int64_t undecodable = FirstUndecodable(W);
  if (W.failed()) return TContentFit::Unknown;
  if (undecodable >= 0) return broke(undecodable);
  return TContentFit::Unknown;
}

TContentFit TTiffWalk::runRaw(uint32_t firstDirectory, TContentWalk& walk) {
  const auto broke = [&](int64_t at) {
    walk.SoundLength = at;
    return TContentFit::DoesNotFit;
  };
  std::vector<uint32_t> seen, pending{firstDirectory};
  bool pastEnd = false, judged = false;
  int64_t brokeAt = -1, reach = 8;
  // The main chain goes on from each of its directories; the sub-directories are walked as they come.
  std::vector<bool> chain{true};
  while (!pending.empty() && int(seen.size()) < kMaxTiffDirectories) {
    const uint32_t offset = pending.back();
    const bool main = chain.back();
    pending.pop_back();
    chain.pop_back();
    if (offset == 0 || std::find(seen.begin(), seen.end(), offset) != seen.end()) continue;
    seen.push_back(offset);
    TPicture picture;
    uint32_t next = 0;
    if (!directory(offset, picture, next)) {
      if (W.failed()) return TContentFit::Unknown;
      // A directory its structure names is not there: the file's own bytes end before it.
      if (int64_t(offset) + 2 > W.size()) {
        walk.PartMissing = true;
        return broke(W.size());
      }
      return broke(offset);
    }
    reach = std::max(reach, picture.Reach);
    std::vector<std::pair<int64_t, int64_t>> runs;
    if (!pieces(picture, runs, pastEnd)) return W.failed() ? TContentFit::Unknown : broke(offset);
    // A sensor's samples are no picture's rows (the colours of a filter's neighbouring cells differ by
    // design): they are judged by what never stands in any data, not by their smoothness.
    TDataShape s = shape(picture);
    s.SampleBytes = 0;
    for (const auto& [from, to] : runs) {
      judged = true;
      reach = std::max(reach, to);
      const int64_t at = FirstForeignBytes(W, from, to, s);
      if (at >= 0 && (brokeAt < 0 || at < brokeAt)) brokeAt = at;
    }
    if (W.failed()) return TContentFit::Unknown;
    if (main && next != 0) {
      pending.push_back(next);
      chain.push_back(true);
    }
    for (auto it = picture.Subs.rbegin(); it != picture.Subs.rend(); ++it) {
      pending.push_back(*it);
      chain.push_back(false);
    }
  }
  if (brokeAt >= 0) return broke(brokeAt);
  if (pastEnd) {
    walk.PartMissing = true;
    return broke(W.size());
  }
  // Proven where its data were looked at, every picture it places holds up, and its structure accounts for
  // its bytes up to its size (padding after its last byte allowed).
  if (!judged || reach > W.size() || !TailFits(W, reach)) return TContentFit::Unknown;
  walk.End = reach;
  return W.failed() ? TContentFit::Unknown : TContentFit::Fits;
}

}  // namespace

TContentFit CheckCameraRaw(TWindow& w, TContentWalk& walk) {
  const int64_t other = TiffPictures(w, 0, walk.Embedded);
  uint8_t h[8];
  if (!w.bytes(0, h, 8)) return TContentFit::Unknown;
  // The makers' own magic words (Olympus, Panasonic) follow the byte order as TIFF's 42 does.
  const bool little = h[0] == 'I' && h[1] == 'I';
  if (!little && !(h[0] == 'M' && h[1] == 'M')) return TContentFit::Unknown;
  // A preview the structure places with its length whose bytes are another's: the file breaks there.
  if (other >= 0) {
    walk.SoundLength = other;
    return TContentFit::DoesNotFit;
  }
  TTiffWalk tiff(w, little);
  return tiff.runRaw(little ? LE32(h + 4) : BE32(h + 4), walk);
}

TContentFit CheckTiff(TWindow& w, TContentWalk& walk) {
  uint8_t h[8];
  if (!w.bytes(0, h, 8)) return TContentFit::Unknown;
  const bool little = std::memcmp(h, "II*\0", 4) == 0;
  if (!little && std::memcmp(h, "MM\0*", 4) != 0) return TContentFit::Unknown;
  TiffPictures(w, 0, walk.Embedded);
  TTiffWalk tiff(w, little);
  return tiff.run(little ? LE32(h + 4) : BE32(h + 4), walk);
}

}  // namespace contentkind
