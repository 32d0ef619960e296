// PNG pictures: the chunk chain is walked to "IEND", which gives the exact end.

#include <cstring>

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

const TFormatDescription kPNG{
    "TPNGStreamAnalyser",
    {
        {"image/png", "png", "ico_photoicon", "PNG image"},
    },
    {{{0, Sig("\x89PNG\r\n\x1A\n")}}},
};

class TPNGStreamAnalyser : public TFormatAnalyser {
public:
  TPNGStreamAnalyser() : TFormatAnalyser(kPNG) { SetFirstBytes(0, {0x89}); SetSecondBytes(1, {'P'}); }

  // A file begins with its signature, which none of its chunks or blocks repeats.
  bool FindsOwnUnits() const override { return false; }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (!stream.MatchString("\x89PNG\r\n\x1A\n")) return false;
    TBigEndianScope bigEndian(stream);
    int64_t stop = 0;
    // Real pictures run far past their first 4 KiB: the chain is walked up to the stream limit, and
    // a chunk that does not parse or the limit leaves the end open.
    while (stream.Position() - start <= static_cast<int64_t>(MaxStreamSize)) {
      if (!ReadChunk(stream)) break;
      if (std::memcmp(ChunkType, "IEND", 4) == 0) {
        stop = stream.Position() - 1;
        break;
      }
    }
    result.MimeType = "image/png";
    result.Start = start;
    result.Stop = stop;
    result.StopIsMinimum = stop == 0;
    result.Analyser = this;
    return true;
  }

private:
  bool ReadChunk(TComfortDataStream& stream) {
    const uint32_t length = stream.ReadDWord();
    if (stream.Read(4, ChunkType) != 4) return false;
    for (uint8_t b : ChunkType)
      if (b > 0x7F) return false;
    if (length > 0 && stream.Seek(length, 1) < 0) return false;
    stream.ReadDWord();  // CRC
    return true;
  }

  uint8_t ChunkType[4] = {};
};
}  // namespace

TStreamAnalyser* CreatePNGStreamAnalyser(const TFormatContext&) { return new TPNGStreamAnalyser(); }
