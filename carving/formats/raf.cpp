// Fujifilm RAF files: the end follows from the CFA offset and length of the header.

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

const TFormatDescription kRAF{
    "TRAFStreamAnalyser",
    {
        {"image/x-raf", "raf", "ico_fuji", "Fuji RAW"},
    },
    {{{0, Sig("FUJIFILMCCD-RAW ")}}},
};

// Takes the 16-byte magic, then an optional mark byte that follows a seven-character string, then
// the big-endian CFA offset and length at header byte 100. The sum of offset and length, counted
// from the start, is the file's size.
class TRAFStreamAnalyser : public TFormatAnalyser {
public:
  TRAFStreamAnalyser() : TFormatAnalyser(kRAF) { SetFirstBytes(0, {'F'}); SetSecondBytes(1, {'U'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (!stream.MatchString("FUJIFILMCCD-RAW ")) return false;
    char mark = ' ';
    // The next byte is kept as the mark only after exactly "0201FF3". Otherwise the mark stays a
    // space and the length is never doubled.
    if (stream.ReadString(7) == "0201FF3") mark = static_cast<char>(stream.ReadByte());
    if (stream.Seek(start + 100, 0) != start + 100) return false;
    uint64_t offset, length;
    {
      TBigEndianScope bigEndian(stream);
      offset = stream.ReadDWord();
      length = stream.ReadDWord();
    }
    // This camera stores two CFA planes of the given length.
    if (mark == '9') length *= 2;
    result.MimeType = "image/x-raf";
    result.Start = start;
    result.Stop = 0;
    // Both fields are 32-bit values held in 64-bit variables, so their sum cannot wrap. Example:
    // offset 0x800 and length 0x1000 at start 4096 give Stop 4096 + 0x1800 - 1. A zero in either
    // field leaves Stop at 0.
    if (offset > 0 && length > 0 && offset + length <= MaxStreamSize)
      result.Stop = start + static_cast<int64_t>(offset + length) - 1;
    result.StopIsMinimum = false;
    result.Analyser = this;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateRAFStreamAnalyser(const TFormatContext&) { return new TRAFStreamAnalyser(); }
