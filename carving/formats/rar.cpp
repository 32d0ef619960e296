// RAR archives of the block format used up to version 4.

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
const TFormatDescription kRAR{
    "TRARStreamAnalyser",
    {
        {"archive/rar", "rar", "ico_zip", "RAR archive"},
    },
    {{{0, Sig("Rar!\x1A\x07\x00")}}},
};

// Blocks walked at most per candidate.
constexpr uint32_t kMaxBlocks = 1u << 20;

// Skips the 7-byte marker and the main header, then steps from block to block by head size plus
// any added size. It stops at an end-of-archive block (type 0x7B), whose last byte ends the
// archive.
class TRARStreamAnalyser : public TFormatAnalyser {
public:
  TRARStreamAnalyser() : TFormatAnalyser(kRAR) { SetFirstBytes(0, {'R'}); SetSecondBytes(1, {'a'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t h[14];
    // Of the 14 bytes read, byte 9 is the main header's type and bytes 12 and 13 hold its
    // little-endian size.
    if (!ReadAt(stream, start, h, 14) || std::memcmp(h, "Rar!\x1A\x07\x00", 7) != 0) return false;
    ArchiveEnd = 0;
    // Main header: CRC, type, flags, size.
    if (h[9] != 0x73) return false;
    const uint16_t mainSize = Le16(h + 12);
    if (mainSize < 7) return false;
    // Example: a main header size of 13 puts the first block at start + 20.
    int64_t p = start + 7 + mainSize;
    for (uint32_t i = 0; i < kMaxBlocks; ++i) {
      uint8_t b[11];
      if (!ReadAt(stream, p, b, 7)) break;
      const uint8_t type = b[2];
      const uint16_t flags = Le16(b + 3);
      const uint16_t headSize = Le16(b + 5);
      uint32_t added = 0;
      // A head size below the fixed part would step nowhere.
      if (type < 0x74 || type > 0x7B || headSize < 7) break;
      // Flag 0x8000 adds a 32-bit data size after the 7 fixed bytes, so the head must be at least
      // 11 bytes long. Example: head size 32 and an added size of 1000 at p put the next block at
      // p + 1032.
      if (flags & 0x8000) {
        if (headSize < 11 || stream.Read(4, b + 7) != 4) break;
        added = Le32(b + 7);
      }
      const int64_t next = p + headSize + static_cast<int64_t>(added);
      if (type == 0x7B) {
        ArchiveEnd = next - 1;
        break;
      }
      if (stream.Seek(next, 0) != next) break;
      p = next;
    }
    stream.Seek(start, 0);
    result.MimeType = "archive/rar";
    result.Start = start;
    result.Stop = ArchiveEnd;
    // If no end block turns up within kMaxBlocks blocks or within the stream, Stop is left at 0
    // and marked as a minimum.
    result.StopIsMinimum = ArchiveEnd == 0;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }

  int64_t ArchiveEnd = 0;
};
}  // namespace

TStreamAnalyser* CreateRARStreamAnalyser(const TFormatContext&) { return new TRARStreamAnalyser(); }
