#pragma once
// The pieces the kind checks share: a file's bytes seen through a window that moves to where a check
// reads, and the rule for bytes after a file's own end. Each kind's walk lives in a file of its own.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/contentkind.h"

namespace contentkind {

// The window of the default size a thread keeps for its checks.
struct TKeptWindow {
  std::unique_ptr<uint8_t[]> Bytes;
  bool InUse = false;
};
inline thread_local TKeptWindow tKeptWindow;

// The file's bytes through a window (1 MiB by default) that moves to where the check reads.
class TWindow {
public:
  static constexpr int32_t kDefaultWindow = 1 << 20;

  // A small file takes a window of its own size: the joins of a pieced photo walk many of them.
  TWindow(const TContentReader& read, int64_t size, int32_t window = kDefaultWindow)
      : FRead(read), FSize(size), FWindow(std::max<int32_t>(1, window)) {
    const size_t bytes = static_cast<size_t>(std::clamp<int64_t>(size, 1, FWindow));
    // A window of the default size takes the thread's kept one where it is free: a check per found file
    // would otherwise take fresh memory (its pages' first touches) for each.
    if (bytes == kDefaultWindow && !tKeptWindow.InUse) {
      if (!tKeptWindow.Bytes) tKeptWindow.Bytes.reset(new uint8_t[kDefaultWindow]);
      tKeptWindow.InUse = true;
      FKept = true;
      FBuf = tKeptWindow.Bytes.get();
      return;
    }
    // Not zeroed: only bytes a read gave are ever looked at, and a photo's check makes many windows.
    FOwn.reset(new uint8_t[bytes]);
    FBuf = FOwn.get();
  }
  ~TWindow() {
    if (FKept) tKeptWindow.InUse = false;
  }
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  int64_t size() const { return FSize; }
  bool failed() const { return FFailed; }
  // Bytes the window has taken from the reader so far.
  int64_t bytesRead() const { return FBytesRead; }

  // The byte at pos; -1 past the end or when the read fails.
  int at(int64_t pos) {
    if (!load(pos)) return -1;
    return FBuf[static_cast<size_t>(pos - FStart)];
  }
  bool bytes(int64_t pos, uint8_t* out, size_t n) {
    if (pos < 0 || pos > FSize || static_cast<int64_t>(n) > FSize - pos) return false;
    size_t done = 0;
    while (done < n) {
      const int64_t p = pos + static_cast<int64_t>(done);
      if (!load(p)) return false;
      const size_t here = std::min<size_t>(n - done, static_cast<size_t>(FLen - (p - FStart)));
      std::memcpy(out + done, FBuf + (p - FStart), here);
      done += here;
    }
    return true;
  }
  // The first 0xFF at or after pos; -1 when there is none.
  int64_t findFF(int64_t pos) { return findByte(pos, 0xFF); }
  int64_t findByte(int64_t pos, uint8_t value) {
    while (pos < FSize) {
      if (!load(pos)) return -1;
      const uint8_t* from = FBuf + (pos - FStart);
      const size_t n = static_cast<size_t>(FLen - (pos - FStart));
      if (const void* hit = std::memchr(from, value, n)) return pos + (static_cast<const uint8_t*>(hit) - from);
      pos += static_cast<int64_t>(n);
    }
    return -1;
  }
  // Reads n bytes at pos without moving the window.
  bool direct(int64_t pos, uint8_t* out, size_t n) {
    if (pos < 0 || pos > FSize || static_cast<int64_t>(n) > FSize - pos) return false;
    size_t done = 0;
    while (done < n) {
      const int32_t want = static_cast<int32_t>(std::min<size_t>(n - done, kDefaultWindow));
      const int32_t got = FRead(pos + static_cast<int64_t>(done), out + done, want);
      if (got <= 0) {
        FFailed = true;
        return false;
      }
      FBytesRead += std::min(got, want);
      done += static_cast<size_t>(std::min(got, want));
    }
    return true;
  }
  // Calls take(pointer, count) over the bytes [pos, pos + n); false when a read fails or the range
  // passes the end. take may answer false to stop early (each then answers false as well).
  template <typename F>
  bool each(int64_t pos, int64_t n, F&& take) {
    if (pos < 0 || n < 0 || n > FSize - pos) return false;
    while (n > 0) {
      if (!load(pos)) return false;
      const int64_t here = std::min<int64_t>(n, FLen - (pos - FStart));
      if constexpr (std::is_same_v<decltype(take(FBuf, size_t{})), bool>) {
        if (!take(FBuf + (pos - FStart), static_cast<size_t>(here))) return false;
      } else {
        take(FBuf + (pos - FStart), static_cast<size_t>(here));
      }
      pos += here;
      n -= here;
    }
    return true;
  }

private:
  bool load(int64_t pos) {
    if (pos < 0 || pos >= FSize) return false;
    if (pos >= FStart && pos < FStart + FLen) return true;
    // A walk that steps back through the file (a PDF's chain of updates, each written before the one that
    // names it) takes a window that ends a quarter of it past the step: the steps before it lie in it too,
    // where one from the step on would be read again at each of them.
    if (FLen > 0 && pos < FStart && pos >= FStart - FWindow) {
      if (fill(std::max<int64_t>(0, pos - (FWindow - FWindow / 4))) && pos < FStart + FLen) return true;
      FLen = 0;
    }
    if (fill(pos)) return true;
    FFailed = true;
    return false;
  }
  // The window's bytes from `from`; false (the window then holds nothing) where the read fails.
  bool fill(int64_t from) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(FWindow, FSize - from));
    const int32_t got = FRead(from, FBuf, want);
    if (got <= 0) {
      FLen = 0;
      return false;
    }
    FStart = from;
    FLen = std::min(got, want);
    FBytesRead += FLen;
    return true;
  }
  const TContentReader& FRead;
  int64_t FSize;
  int32_t FWindow;
  std::unique_ptr<uint8_t[]> FOwn;
  uint8_t* FBuf = nullptr;
  bool FKept = false;
  int64_t FStart = 0;
  int64_t FLen = 0;
  int64_t FBytesRead = 0;
  bool FFailed = false;
};

// Bytes after a file's own end at pos: none, a little padding of one byte value (0x00 or 0xFF), or a
// video that phones append to a picture. Long padding is what a read finds after another file's end on
// a card whose free clusters are blank.
bool TailFits(TWindow& w, int64_t pos);

// The walk of one kind over the window; on DoesNotFit walk.SoundLength tells where it broke. A walk
// that meets its kind's end sets walk.End, also when the bytes after it do not fit.
// decode: each picture of a walk that holds up to its end must also decode cleanly. scanStart, when
// given, receives where the data of the first scan begin (-1 when the walk met none).
// judgeParts: the parts a decoded picture's own segments place (its Exif thumbnail, its XMP packet) are
// judged as their kinds are, and other bytes there make it not fit.
TContentFit CheckJpeg(TWindow& w, TContentWalk& walk, bool decode, int64_t* scanStart = nullptr,
                      TJpegJoin join = TJpegJoin::Unlisted, bool judgeParts = true);
// A JPEG inside another file (a PDF's picture, a motion JPEG frame) at [from, from + size) of w, walked
// and decoded as a picture of its own; failed tells that a read failed there, which is no verdict.
TContentFit CheckInnerJpeg(TWindow& w, int64_t from, int64_t size, TContentWalk& walk, bool& failed);

// Ranges [from, to) of a file.
using TRanges = std::vector<std::pair<int64_t, int64_t>>;

// What stands where a file's structure places a picture (a preview, a thumbnail, a cover) at
// [from, from + size) of w: a JPEG (its markers and scan data) or a PNG (its chunks' sums) that ends there,
// a little padding after its end allowed; other bytes; or nothing to judge (it lies past w's end, or a read
// failed).
enum class TPlaced { Holds, OtherBytes, NotThere };
// soundTo, when given, receives where other bytes begin in a picture that breaks before any end of its own
// (its start where none of its bytes hold up).
TPlaced PlacedPicture(TWindow& w, int64_t from, int64_t size, int64_t* soundTo = nullptr);
// An ID3v2 size: four bytes of seven bits each.
inline int64_t SyncSafe(const uint8_t* p) {
  return int64_t(p[0] & 0x7F) << 21 | (p[1] & 0x7F) << 14 | (p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}
// The bytes of one value of each TIFF field type (0: no such type).
inline constexpr uint8_t kTiffTypeSize[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
// The content search looks for a file's start at each sector: a picture placed elsewhere is never found
// apart from its file.
constexpr int64_t kFindAlign = 512;
// Keeps the picture in held where it holds; answers where other bytes begin in it where they stand there,
// else -1: at its start, or where it breaks before any end of its own (its bytes before that are kept in
// held). A picture that does not begin at a sector is not judged (-1).
int64_t HoldPicture(TWindow& w, int64_t from, int64_t size, TRanges& held);

// What a picture placed at [from, from + size) of w is, checked whole as its kind wherever it begins: a JPEG
// that walks and decodes without a warning, a PNG whose chunks' sums hold, up to its end (a little padding
// after it allowed); other bytes; or nothing to judge (it lies past w's end, a read failed, or it is a JPEG of
// a form the decode does not take on).
TPlaced JudgedPicture(TWindow& w, int64_t from, int64_t size);
// Of the walks below: every picture placed within [From, To) of w is also judged whole (JudgedPicture),
// wherever it begins; At receives where the first that holds other bytes begins (-1 where none does).
struct TPartsJudge {
  int64_t From = 0, To = 0;
  int64_t At = -1;
  void note(int64_t at) {
    if (at >= 0 && (At < 0 || at < At)) At = at;
  }
};
// The pictures a TIFF structure at base of w places: the previews and thumbnails its directories point at
// with their lengths, strips and tiles that are JPEG streams, tags whose bytes are one, and the previews
// that the maker notes of Nikon, Olympus and Pentax name. Those that hold up are added to held; answers
// where the first that does not begins, -1 where all do.
int64_t TiffPictures(TWindow& w, int64_t base, TRanges& held, TPartsJudge* judge = nullptr);
// The pictures of an ID3v2 tag at [from, from + size) of w (an MP3's, or a WAV's or AIFF's id3 chunk):
// those that hold up are added to held; answers where the first that does not begins, -1 where all do or
// where the tag is of a form whose frames are not walked.
int64_t Id3Pictures(TWindow& w, int64_t from, int64_t size, TRanges& held, TPartsJudge* judge = nullptr);
// An XMP packet: well-formed XML text in UTF-8 (one root element, its tags nested and closed, processing
// instructions and comments around it, no byte that XML text never holds).
bool XmlWellFormed(const uint8_t* p, size_t n);

// Inflates the deflated bytes [from, from + length) of w (windowBits as zlib's inflateInit2 takes them).
// fed is asked before each piece of input is given to zlib, made is handed each piece inflated; either
// answers false to stop the inflation.
struct TInflation {
  bool Started = false;  // zlib took the stream
  int Result = 0;        // zlib's last answer
  int64_t Fed = 0;       // input bytes zlib consumed
  bool Walked = false;   // every input byte was read and handed on
  bool Stopped = false;  // fed or made stopped it
};
TInflation Inflate(TWindow& w, int64_t from, int64_t length, int windowBits, const std::function<bool(size_t)>& fed,
                   const std::function<bool(const uint8_t*, size_t)>& made);
// How the bytes of a stretch of a file's data are made, which tells what of another file's bytes, or of
// blank space, cannot stand in them.
struct TDataShape {
  // Compressed or entropy-coded (a picture's coded image, LZW strips): a blank block, JPEG scan data, text
  // or another file's start never stand in it by chance.
  bool Coded = false;
  // Uncompressed samples of 1 or 2 bytes (pixels, PCM sound), 0 where they are not judged: noise does not
  // stand in them where their own first block is none, nor blank space that begins abruptly.
  int SampleBytes = 0;
  bool LittleEndian = true;
  // PCM sound: 16-bit samples are signed, 8-bit ones rest at 128; pixels rest at 0 (black).
  bool Sound = false;
  int64_t Next = 1;  // bytes from one sample to the one beside it (the next pixel's or frame's)
  int64_t Row = 0;   // bytes from one sample to the one below it; 0 where there are no rows
  // The data are JPEG streams themselves (a TIFF's JPEG-compressed strips): a JPEG's bytes are theirs.
  bool OwnJpeg = false;
};

// Other files' clusters, and blank ones, come in blocks of this size, aligned on the file's start.
constexpr int64_t kForeignBlock = 4096;

// Where other bytes begin inside [from, to) of w: the first block that holds what the shape rules out, or
// the first 512 bytes that begin like another file; -1 where nothing does.
int64_t FirstForeignBytes(TWindow& w, int64_t from, int64_t to, const TDataShape& shape);

TContentFit CheckPng(TWindow& w, TContentWalk& walk);
TContentFit CheckZip(TWindow& w, TContentWalk& walk);
TContentFit CheckGif(TWindow& w, TContentWalk& walk);
TContentFit CheckPdf(TWindow& w, TContentWalk& walk);
TContentFit CheckQuickTime(TWindow& w, TContentWalk& walk);
TContentFit CheckRiff(TWindow& w, TContentWalk& walk);
TContentFit CheckBmp(TWindow& w, TContentWalk& walk);
TContentFit CheckMp3(TWindow& w, TContentWalk& walk);
TContentFit CheckTransportStream(TWindow& w, TContentWalk& walk);
TContentFit CheckTiff(TWindow& w, TContentWalk& walk);
TContentFit CheckPsd(TWindow& w, TContentWalk& walk);
// A camera's RAW built on TIFF: the pictures it places, and its structure's verdict.
TContentFit CheckCameraRaw(TWindow& w, TContentWalk& walk);
// An AIFF recording: the pictures it places, no verdict.
TContentFit CheckAiff(TWindow& w, TContentWalk& walk);
// An icon: its PNG pictures' chunk checksums, its bitmaps' pixels; a verdict only where every picture is a PNG.
TContentFit CheckIco(TWindow& w, TContentWalk& walk);
// A tar archive: its headers and members, no verdict.
TContentFit CheckTar(TWindow& w, TContentWalk& walk);
// A compound file (OLE2): its sector tables, its directory and the chains of its streams, all inside its size.
// Its streams' own bytes are not judged. The sectors of its own tables (the header's, the sector table's and
// its list's, the small streams' table's, and the directory's where each reads as directory entries) are its
// parts (TContentWalk::Embedded).
TContentFit CheckCompound(TWindow& w, TContentWalk& walk);
// A text: bytes a text holds through its whole size (zeros may end it). Text of two-byte units is not judged.
TContentFit CheckText(TWindow& w, TContentWalk& walk);
// A text's first bytes hold bytes no text holds.
bool TextHeadRefuted(const uint8_t* head, size_t n);

}  // namespace contentkind
