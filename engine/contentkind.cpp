#include "engine/contentkind.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/byteorder.h"

namespace {

constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// An end of central directory with the longest comment lies this far before the end at most.
constexpr int64_t kZipEndReach = 22 + 65535;
// Pictures joined in one file (a stereo pair, previews after the main picture).
constexpr int kMaxJpegImages = 64;
constexpr int64_t kMaxZipDirectory = 64 << 20;
constexpr int64_t kMaxPadding = 16384;

std::string LowerExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size()) return {};
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext;
}

// The file's bytes through a window of 1 MiB that moves to where the check reads.
class TWindow {
public:
  // A small file takes a window of its own size: the joins of a pieced photo walk many of them.
  TWindow(const TContentReader& read, int64_t size)
      : FRead(read), FSize(size), FBuf(static_cast<size_t>(std::clamp<int64_t>(size, 1, kWindow))) {}

  int64_t size() const { return FSize; }
  bool failed() const { return FFailed; }

  // The byte at pos; -1 past the end or when the read fails.
  int at(int64_t pos) {
    if (!load(pos)) return -1;
    return FBuf[static_cast<size_t>(pos - FStart)];
  }
  bool bytes(int64_t pos, uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const int b = at(pos + static_cast<int64_t>(i));
      if (b < 0) return false;
      out[i] = static_cast<uint8_t>(b);
    }
    return true;
  }
  // The first 0xFF at or after pos; -1 when there is none.
  int64_t findFF(int64_t pos) {
    while (pos < FSize) {
      if (!load(pos)) return -1;
      const uint8_t* from = FBuf.data() + (pos - FStart);
      const size_t n = static_cast<size_t>(FLen - (pos - FStart));
      if (const void* hit = std::memchr(from, 0xFF, n)) return pos + (static_cast<const uint8_t*>(hit) - from);
      pos += static_cast<int64_t>(n);
    }
    return -1;
  }
  // Reads n bytes at pos without moving the window.
  bool direct(int64_t pos, uint8_t* out, size_t n) {
    if (pos < 0 || pos + static_cast<int64_t>(n) > FSize) return false;
    size_t done = 0;
    while (done < n) {
      const int32_t got = FRead(pos + static_cast<int64_t>(done), out + done, static_cast<int32_t>(n - done));
      if (got <= 0) {
        FFailed = true;
        return false;
      }
      done += std::min<size_t>(static_cast<size_t>(got), n - done);
    }
    return true;
  }
  // Calls take(pointer, count) over the bytes [pos, pos + n); false when a read fails.
  template <typename F>
  bool each(int64_t pos, int64_t n, F&& take) {
    while (n > 0) {
      if (!load(pos)) return false;
      const int64_t here = std::min<int64_t>(n, FLen - (pos - FStart));
      take(FBuf.data() + (pos - FStart), static_cast<size_t>(here));
      pos += here;
      n -= here;
    }
    return true;
  }

private:
  static constexpr int32_t kWindow = 1 << 20;
  bool load(int64_t pos) {
    if (pos < 0 || pos >= FSize) return false;
    if (pos >= FStart && pos < FStart + FLen) return true;
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kWindow, FSize - pos));
    const int32_t got = FRead(pos, FBuf.data(), want);
    if (got <= 0) {
      FFailed = true;
      return false;
    }
    FStart = pos;
    FLen = std::min(got, want);
    return true;
  }
  const TContentReader& FRead;
  int64_t FSize;
  std::vector<uint8_t> FBuf;
  int64_t FStart = 0;
  int64_t FLen = 0;
  bool FFailed = false;
};

// Bytes after a picture's or an image's end: none, a little padding of one byte value, or a video that
// phones append to a picture. Long padding is what a read finds after another file's end on a card whose
// free clusters are blank.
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

// The walk of a JPEG's markers and scans; on DoesNotFit, walk.SoundLength is where it broke.
TContentFit CheckJpeg(TWindow& w, TJpegWalk& walk) {
  uint8_t head[3];
  if (!w.bytes(0, head, 3)) return TContentFit::Unknown;
  walk.SoundLength = 0;
  if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return TContentFit::DoesNotFit;
  int64_t pos = 2;
  int images = 1;
  const auto broke = [&](int64_t at) {
    walk.SoundLength = std::min(at, w.size());
    return TContentFit::DoesNotFit;
  };
  // Every turn moves pos forward, so the walk ends at the file's end.
  for (;;) {
    if (w.at(pos) != 0xFF) return broke(pos);
    while (w.at(pos + 1) == 0xFF) ++pos;
    const int marker = w.at(pos + 1);
    if (marker < 0) return broke(pos);
    pos += 2;
    if (marker == 0xD9) {
      walk.SoundLength = pos;
      if (pos >= w.size()) return TContentFit::Fits;
      uint8_t next[3];
      if (w.size() - pos >= 3 && w.bytes(pos, next, 3) && next[0] == 0xFF && next[1] == 0xD8 && next[2] == 0xFF &&
          ++images <= kMaxJpegImages) {
        pos += 2;
        continue;
      }
      return TailFits(w, pos) ? TContentFit::Fits : broke(pos);
    }
    if (marker == 0xD8 || marker == 0x00) return broke(pos);
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    uint8_t len[2];
    if (!w.bytes(pos, len, 2)) return broke(pos);
    const int64_t length = BE16(len);
    if (length < 2) return broke(pos);
    pos += length;
    if (pos > w.size()) return broke(pos);
    if (marker == 0xDA) {
      if (walk.ScanStart < 0) walk.ScanStart = pos;
      int64_t brokeAt = pos;
      pos = SkipScanData(w, pos, brokeAt);
      if (pos < 0) return broke(brokeAt);
    }
  }
}

TContentFit CheckPng(TWindow& w) {
  uint8_t sig[8];
  if (!w.bytes(0, sig, 8)) return TContentFit::Unknown;
  if (std::memcmp(sig, kPngSignature, 8) != 0) return TContentFit::DoesNotFit;
  int64_t pos = 8;
  // Every chunk moves pos forward by at least 12 bytes.
  while (pos < w.size()) {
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
    if (std::memcmp(head + 4, "IEND", 4) == 0) return TailFits(w, pos) ? TContentFit::Fits : TContentFit::DoesNotFit;
  }
  return TContentFit::DoesNotFit;
}

TContentFit CheckZip(TWindow& w) {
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
  const uint32_t entries = LE16(rec + 10);
  const int64_t dirSize = LE32(rec + 12);
  const int64_t dirOfs = LE32(rec + 16);
  // ZIP64 keeps the true values elsewhere; a directory this large is not held in memory for a check.
  if (entries == 0xFFFF || dirOfs == 0xFFFFFFFF || dirSize == 0xFFFFFFFF || dirSize > kMaxZipDirectory)
    return TContentFit::Unknown;
  if (dirOfs + dirSize > end) return TContentFit::DoesNotFit;
  std::vector<uint8_t> dir;
  dir.reserve(static_cast<size_t>(dirSize));
  if (!w.each(dirOfs, dirSize, [&](const uint8_t* p, size_t n) { dir.insert(dir.end(), p, p + n); }))
    return TContentFit::Unknown;
  size_t pos = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    if (pos + 46 > dir.size() || LE32(dir.data() + pos) != 0x02014B50) return TContentFit::DoesNotFit;
    const uint8_t* central = dir.data() + pos;
    const uint32_t nameLen = LE16(central + 28);
    const int64_t local = LE32(central + 42);
    if (pos + 46 + nameLen > dir.size() || local + 30 + nameLen > dirOfs) return TContentFit::DoesNotFit;
    // Each entry's local header, read apart from the window so that the directory's bytes stay loaded.
    std::vector<uint8_t> header(30 + nameLen);
    if (!w.direct(local, header.data(), header.size())) return TContentFit::Unknown;
    if (LE32(header.data()) != 0x04034B50 || LE16(header.data() + 26) != nameLen ||
        std::memcmp(header.data() + 30, central + 46, nameLen) != 0)
      return TContentFit::DoesNotFit;
    pos += 46 + nameLen + LE16(central + 30) + LE16(central + 32);
  }
  return TContentFit::Fits;
}

}  // namespace

TContentKind ContentKindOf(const std::string& name, const uint8_t* head, size_t headSize) {
  const std::string ext = LowerExtension(name);
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return TContentKind::Jpeg;
  if (ext == "png") return TContentKind::Png;
  if (ext == "zip" || ext == "docx" || ext == "xlsx" || ext == "pptx" || ext == "odt" || ext == "ods" ||
      ext == "odp" || ext == "epub" || ext == "jar" || ext == "apk")
    return TContentKind::Zip;
  if (headSize >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return TContentKind::Jpeg;
  if (headSize >= 8 && std::memcmp(head, kPngSignature, 8) == 0) return TContentKind::Png;
  if (headSize >= 4 && LE32(head) == 0x04034B50) return TContentKind::Zip;
  return TContentKind::None;
}

TContentFit CheckContentKind(const std::string& name, int64_t size, const TContentReader& read) {
  if (size <= 0) return TContentFit::Unknown;
  TWindow w(read, size);
  uint8_t head[8] = {};
  const size_t headSize = static_cast<size_t>(std::min<int64_t>(size, 8));
  if (!w.bytes(0, head, headSize)) return TContentFit::Unknown;
  TContentFit fit = TContentFit::Unknown;
  switch (ContentKindOf(name, head, headSize)) {
    case TContentKind::Jpeg: {
      TJpegWalk walk;
      fit = CheckJpeg(w, walk);
      break;
    }
    case TContentKind::Png: fit = CheckPng(w); break;
    case TContentKind::Zip: fit = CheckZip(w); break;
    case TContentKind::None: break;
  }
  // Bytes the disk could not give are the save's to tell, not a sign of other bytes.
  return w.failed() ? TContentFit::Unknown : fit;
}

TContentFit WalkJpeg(int64_t size, const TContentReader& read, TJpegWalk& walk) {
  walk = {};
  if (size <= 0) return TContentFit::Unknown;
  TWindow w(read, size);
  const TContentFit fit = CheckJpeg(w, walk);
  if (fit == TContentFit::Fits) walk.SoundLength = size;
  return w.failed() ? TContentFit::Unknown : fit;
}
