// Minolta MRW files: the raw data follow the MRM block and are as large as the sensor says.

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

// "\0MRM" opens an 8-byte block header (tag and length), and the PRD block's tag follows it at
// offset 8.
const TFormatDescription kMRW{
    "TMRWStreamAnalyser",
    {
        {"image/mrw", "mrw", "ico_minolta", "Minolta RAW"},
    },
    {{{0, Sig("\x00MRM")}, {8, Sig("\x00PRD")}}},
};

class TMRWStreamAnalyser : public TFormatAnalyser {
public:
  TMRWStreamAnalyser() : TFormatAnalyser(kMRW) { SetFirstBytes(1, {'M'}); SetSecondBytes(0, {0}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (!stream.MatchString(std::string_view("\x00MRM", 4))) return false;
    TBigEndianScope bigEndian(stream);
    // The MRM block's length plus its own 8-byte header is where the raw data begin. That offset
    // must be a multiple of 512.
    const uint64_t dataOffset = uint64_t{stream.ReadDWord()} + 8;
    if (!stream.MatchString(std::string_view("\x00PRD", 4))) return false;
    stream.ReadDWord();  // PRD block length
    // This skips an 8-byte string in the PRD block, which must not read as empty.
    if (stream.ReadString(8).empty() || dataOffset % 512 != 0) return false;
    const uint64_t sensorHeight = stream.ReadWord();
    const uint64_t sensorWidth = stream.ReadWord();
    stream.ReadWord();  // image height
    stream.ReadWord();  // image width
    const uint64_t bits = stream.ReadByte();
    // The bit count is rounded up to whole bytes: 3 by 5 pixels at 12 bits is 180 bits, and
    // (180+7)/8 = 23 bytes.
    const uint64_t rawBytes = (sensorHeight * sensorWidth * bits + 7) / 8;
    result.MimeType = "image/mrw";
    result.Start = start;
    result.Stop = start + static_cast<int64_t>(dataOffset + rawBytes) - 1;
    result.StopIsMinimum = false;
    result.Analyser = this;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateMRWStreamAnalyser(const TFormatContext&) { return new TMRWStreamAnalyser(); }
