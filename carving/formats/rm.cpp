// RealAudio (versions 3 and 4) and RealMedia files.

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
const TFormatDescription kRM{
    "TRMStreamAnalyser",
    {
        {"audio/x-rm", "rm", "ico_audio", "Realmedia audio"},
    },
    {
        {{0, Sig(".RMF")}},
        {{0, Sig(".ra\xFD\x00\x03")}},
        {{0, Sig(".ra\xFD\x00\x04")}},
    },
};

// Reads the magic to choose a kind (1 for RealAudio 3, 2 for RealAudio 4, 3 for .RMF), rewinds,
// and parses that header big-endian. For .RMF, the chunks that follow are walked and their sizes
// summed. The end is the start plus the header size plus the summed size.
class TRMStreamAnalyser : public TFormatAnalyser {
public:
  TRMStreamAnalyser() : TFormatAnalyser(kRM) {
    SetFirstBytes(0, {'.'});
    SetSecondBytes(1, {'R', 'r'});
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    Kind = 0;
    HeaderSize = 0;
    TotalSize = 0;
    if (!DetectKind(stream)) return false;
    // DetectKind has already consumed the magic, and each header reader matches it again from the
    // start.
    stream.Seek(start, 0);
    TBigEndianScope bigEndian(stream);
    bool ok = false;
    switch (Kind) {
      case 1: ok = ReadRA3Header(stream); break;
      case 2: ok = ReadRA4Header(stream); break;
      // Only kind 3 reaches this branch, since DetectKind fails on anything else.
      default: ok = ReadRMFHeader(stream); break;
    }
    if (!ok) return false;
    if (Kind == 3)
      while (ReadChunk(stream)) {
      }
    result.MimeType = "audio/x-rm";
    result.Start = start;
    result.Analyser = this;
    // RealAudio 4 never sets TotalSize, so its end stays open. Example for .RMF: a header size of
    // 18 and chunks of 100 and 200 bytes at start 0 give Stop 317.
    if (TotalSize != 0) {
      result.StopIsMinimum = false;
      result.Stop = start + HeaderSize + static_cast<int64_t>(TotalSize) - 1;
    } else {
      result.StopIsMinimum = true;
      result.Stop = 0;
    }
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }

  uint32_t Kind = 0;
  uint16_t HeaderSize = 0;
  // Summed in 64 bits: chunk sizes near 4 GiB must not wrap the end back into the header.
  uint64_t TotalSize = 0;
  uint32_t HeaderCount = 0;
  // Four bytes that ReadChunk fills in place and compares as a string.
  std::string ChunkID = std::string(4, '\0');

private:
  bool DetectKind(TComfortDataStream& stream) {
    if (stream.ReadByte() != '.') return false;
    const uint8_t c = stream.ReadByte();
    if (c == 'r') {
      if (!stream.MatchString("a\xFD")) return false;
      if (stream.ReadByte() != 0) return false;
      // The byte after the zero selects the RealAudio version, and only 3 and 4 are accepted.
      const uint8_t version = stream.ReadByte();
      if (version == 3) Kind = 1;
      else if (version == 4) Kind = 2;
      else return false;
      return true;
    }
    if (c == 'R' && stream.MatchString("MF")) {
      Kind = 3;
      return true;
    }
    return false;
  }

  bool ReadRA3Header(TComfortDataStream& stream) {
    if (!stream.MatchString(".ra\xFD") || stream.ReadWord() != 3) return false;
    // The length word leaves out the 8 bytes read up to this point. Example: a word of 0x20 gives
    // a HeaderSize of 40.
    HeaderSize = static_cast<uint16_t>(stream.ReadWord() + 8);
    // Ten bytes past the length word lies the 32-bit data size that becomes TotalSize.
    const int64_t target = stream.Position() + 10;
    if (stream.Seek(target, 0) != target) return false;
    uint8_t b[4];
    if (stream.Read(4, b) < 4) return false;
    TotalSize = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return true;
  }

  bool ReadRA4Header(TComfortDataStream& stream) {
    if (!stream.MatchString(".ra\xFD") || stream.ReadWord() != 4 || stream.ReadWord() != 0) return false;
    if (!stream.MatchString(".ra4")) return false;
    // A RealAudio 4 header yields no size, so TotalSize stays 0.
    stream.ReadWord();
    return true;
  }

  bool ReadRMFHeader(TComfortDataStream& stream) {
    if (!stream.MatchString(".RMF")) return false;
    const uint32_t size = stream.ReadDWord();
    // Only header chunk sizes 16 and 18 are accepted. After one word, the next field is read as a
    // word for 16 and as a double word for 18, and then comes the 32-bit count.
    if (size != 16 && size != 18) return false;
    HeaderSize = static_cast<uint16_t>(size);
    stream.ReadWord();
    if (size == 16)
      stream.ReadWord();
    else
      stream.ReadDWord();
    uint8_t b[4];
    if (stream.Read(4, b) < 4) return false;
    HeaderCount = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    return true;
  }

  bool ReadChunk(TComfortDataStream& stream) {
    if (stream.Read(4, ChunkID.data()) < 4) return false;
    // Any other identifier ends the walk normally, and the sizes summed so far are kept.
    if (ChunkID != "PROP" && ChunkID != "MDPR" && ChunkID != "CONT" && ChunkID != "DATA" && ChunkID != "INDX")
      return false;
    uint8_t b[4];
    if (stream.Read(4, b) < 4) return false;
    const uint32_t size = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    // A size below the 8 header bytes would step back onto the same chunk for ever.
    if (size < 8) return false;
    TotalSize += size;
    // The size includes the 8 header bytes already read, so the next chunk lies size - 8 bytes
    // further on.
    const int64_t target = stream.Position() + size - 8;
    return stream.Seek(target, 0) == target;
  }
};
}  // namespace

TStreamAnalyser* CreateRMStreamAnalyser(const TFormatContext&) { return new TRMStreamAnalyser(); }
