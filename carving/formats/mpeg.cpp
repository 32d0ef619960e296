// MPEG-1 and MPEG-2 program streams.

#include "carving/formats/mpeg.h"

using enum TLogLevel;

namespace {
const TFormatDescription kMPEG{
    "TMPEGStreamAnalyser",
    {
        {"video/mpeg", "mpg", "ico_video", "MPEG-1/2 stream"},
    },
    {
        {{0, Sig("\x00\x00\x01\xBA")}},
    },
};

constexpr uint32_t kPackStart = 0x000001BA;
constexpr uint32_t kProgramEnd = 0x000001B9;

bool IsStartCode(uint32_t code) { return (code >> 8) == 1; }
}  // namespace

TMPEGStreamAnalyser::TMPEGStreamAnalyser() : TFormatAnalyser(kMPEG) {
  SetFirstBytes(3, {0xBA});
  SetSecondBytes(2, {0x01});
}

bool TMPEGStreamAnalyser::Analyse(TComfortDataStream& stream, TAnalyseResult& result) {
  const int64_t start = stream.Position();
  TBigEndianScope bigEndian(stream);
  if (stream.ReadDWord() != kPackStart) return false;
  stream.Seek(start, 0);
  int64_t stop = 0;
  // Where the last pack or packet the walk took begins: the code after each bounds the one before it.
  int64_t lastUnit = start;
  for (;;) {
    const int64_t codeStart = stream.Position();
    const uint32_t code = stream.ReadDWord();
    if (code == kPackStart) {
      const uint8_t b = stream.ReadByte();
      const int64_t skip = (b >> 4) == 2 ? 7 : (b >> 6) == 1 ? 9 : -1;
      if (skip < 0 || stream.Seek(codeStart + 5 + skip, 0) != codeStart + 5 + skip) {
        // The first pack's header must hold: four bytes of a start code are no stream (a length prefix
        // of 442 in a movie's samples reads as one).
        if (codeStart == start) return false;
        stop = codeStart + 3;
        break;
      }
      // A stream's first pack is followed by a pack, its system header or a packet.
      if (codeStart == start) {
        const uint32_t next = stream.ReadDWord();
        if (!IsStartCode(next) || (next & 0xFF) < 0xBA) return false;
        stream.Seek(codeStart + 5 + skip, 0);
      }
      lastUnit = codeStart;
      continue;
    }
    if (code == kProgramEnd) {
      stop = codeStart + 3;
      break;
    }
    if (IsStartCode(code)) {
      bool broken = false;
      uint32_t next = code;
      int64_t packetStart = codeStart;
      do {
        const uint16_t length = stream.ReadWord();
        const int64_t target = stream.Position() + length;
        // A packet that runs past the end of the disk ends the stream before it.
        if (stream.Seek(target, 0) != target) {
          broken = true;
          break;
        }
        lastUnit = packetStart;
        packetStart = stream.Position();
        next = stream.ReadDWord();
      } while (IsStartCode(next) && next != kPackStart && next != kProgramEnd);
      if (broken) {
        stop = packetStart - 1;
        break;
      }
      stream.Seek(packetStart, 0);
      continue;
    }
    const int64_t p = stream.Position();
    static constexpr uint8_t kPack[] = {0x00, 0x00, 0x01, 0xBA};
    if (!stream.SearchPattern(kPack, AutoConcat ? 65536 : 32)) {
      stop = p - 5;
      break;
    }
  }
  result.MimeType = "video/mpeg";
  result.Start = start;
  result.Stop = stop;
  result.StopIsMinimum = false;
  result.Walked = lastUnit - 1;
  result.Analyser = this;
  return true;
}

TStreamAnalyser* CreateMPEGStreamAnalyser(const TFormatContext&) { return new TMPEGStreamAnalyser(); }
