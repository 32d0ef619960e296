// gzip files: recognised by their header and walked member by member through zlib to the end of each
// deflate stream and its 8-byte trailer, whose checksum and length confirm the data. A stream that stops
// decoding, or whose trailer does not match, is broken there. A member that holds a whole tar archive (a
// .tar.gz) ends the file: a member after it is another file's.

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
const TFormatDescription kGZ{
    "TGZStreamAnalyser",
    {
        {"application/x-gzip", "gz", "ico_zip", "GZIP archive"},
    },
    {{{0, Sig("\x1F\x8B\x08")}}},
};

constexpr uint32_t kChunk = 65536;

// A gzip member header: magic, deflate, no reserved flag bit, a known operating system.
bool IsMemberHeader(const uint8_t* h) {
  return h[0] == 0x1F && h[1] == 0x8B && h[2] == 8 && h[3] < 0x20 && (h[9] <= 16 || h[9] == 255);
}

class TGZStreamAnalyser : public TFormatAnalyser {
public:
  TGZStreamAnalyser() : TFormatAnalyser(kGZ) {
    SetFirstBytes(0, {0x1F});
    SetSecondBytes(1, {0x8B});
    FReady = inflateInit2(&FZ, 16 + MAX_WBITS) == Z_OK;
  }
  ~TGZStreamAnalyser() override {
    if (FReady) inflateEnd(&FZ);
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t h[10];
    const bool ok = ReadAt(stream, start, h, 10) && IsMemberHeader(h);
    stream.Seek(start, 0);
    if (!ok) return false;
    result.MimeType = "application/x-gzip";
    result.Start = start;
    result.Stop = 0;
    result.StopIsMinimum = false;
    if (!FReady) {
      result.SizeUnknown = true;
      return true;
    }
    const TWalk walk = Walk(stream, start);
    stream.Seek(start, 0);
    ArchiveEnd = walk.End - 1;
    result.Stop = ArchiveEnd;
    // A decoder notices a break only some bytes after it: those may be the next file's.
    result.Broken = walk.Broken;
    result.StopIsMaximum = walk.Broken;
    if (walk.Broken)
      LogFmt(DEBUG, "gzip at %d breaks at %d (member %d): %s", start, walk.End, walk.Members + 1, walk.Why);
    else
      LogFmt(DEBUG, "gzip at %d: %d member(s), ends at %d", start, walk.Members, ArchiveEnd);
    return true;
  }

  // The disk offset of the last byte of the last whole member, or of the byte the walk broke at.
  int64_t ArchiveEnd = 0;

private:
  struct TWalk {
    int64_t End = 0;  // one past the last byte
    bool Broken = false;
    int Members = 0;
    const char* Why = "";
    bool WholeTar = false;  // the last member's data are a tar archive up to its end blocks
  };

  // Inflates member after member; a member that starts right where the last one ended belongs to the
  // same file, as gzip itself reads such files.
  TWalk Walk(TComfortDataStream& stream, int64_t start) {
    TWalk walk;
    int64_t member = start;
    for (;;) {
      const int64_t end = InflateMember(stream, member, walk);
      if (walk.Broken) {
        walk.End = end;
        return walk;
      }
      ++walk.Members;
      walk.End = end;
      if (walk.WholeTar) {
        LogFmt(DEBUG, "gzip at %d: member %d holds a whole tar archive; the file ends with it", start, walk.Members);
        return walk;
      }
      uint8_t h[10];
      if (!ReadAt(stream, end, h, 10) || !IsMemberHeader(h)) return walk;
      member = end;
    }
  }

  // One past the member's trailer, or, when it is broken, one past the byte the decoder stopped at.
  int64_t InflateMember(TComfortDataStream& stream, int64_t member, TWalk& walk) {
    inflateReset(&FZ);
    FIn.resize(kChunk);
    FOut.resize(kChunk);
    int64_t readAt = member;
    FZ.next_in = FIn.data();
    FZ.avail_in = 0;
    TTarTail tar;
    for (;;) {
      if (FZ.avail_in == 0) {
        const int32_t got = stream.Seek(readAt, 0) == readAt ? stream.Read(kChunk, FIn.data()) : 0;
        if (got <= 0) {
          walk.Broken = true;
          walk.Why = "the disk ends inside it";
          return readAt;
        }
        readAt += got;
        FZ.next_in = FIn.data();
        FZ.avail_in = static_cast<uInt>(got);
      }
      FZ.next_out = FOut.data();
      FZ.avail_out = kChunk;
      const int rc = inflate(&FZ, Z_NO_FLUSH);
      const int64_t consumed = readAt - FZ.avail_in;
      tar.take(FOut.data(), kChunk - FZ.avail_out);
      if (rc == Z_STREAM_END) {
        walk.WholeTar = tar.whole();
        return consumed;
      }
      if (rc == Z_OK || (rc == Z_BUF_ERROR && FZ.avail_in == 0)) continue;
      walk.Broken = true;
      walk.Why = FZ.msg ? FZ.msg : "the data do not decode";
      return consumed;
    }
  }

  // Whether a member's data are a tar archive to its end: a header with the tar magic first, then whole
  // 512-byte blocks ending in the two zero blocks that end an archive.
  struct TTarTail {
    uint8_t Head[512];
    int64_t Length = 0;
    int64_t Zeros = 0;  // zero bytes at the end so far
    void take(const uint8_t* p, size_t n) {
      if (Length < 512) std::memcpy(Head + Length, p, std::min<size_t>(n, size_t(512 - Length)));
      Length += static_cast<int64_t>(n);
      size_t k = n;
      while (k > 0 && p[k - 1] == 0) --k;
      Zeros = k == 0 ? Zeros + static_cast<int64_t>(n) : static_cast<int64_t>(n - k);
    }
    bool whole() const {
      return Length >= 1536 && Length % 512 == 0 && Zeros >= 1024 && std::memcmp(Head + 257, "ustar", 5) == 0;
    }
  };

  z_stream FZ{};
  bool FReady = false;
  std::vector<uint8_t> FIn;
  std::vector<uint8_t> FOut;
};
}  // namespace

TStreamAnalyser* CreateGZStreamAnalyser(const TFormatContext&) { return new TGZStreamAnalyser(); }
