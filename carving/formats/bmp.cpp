// Windows bitmaps: the end follows from the pixel-data offset and the image size of the header.

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

const TFormatDescription kBMP{
    "TBMPStreamAnalyser",
    {
        {"image/bitmap", "bmp", "ico_bmp", "Bitmap file"},
    },
    {{{0, Sig("BM")}}},
};

class TBMPStreamAnalyser : public TFormatAnalyser {
public:
  TBMPStreamAnalyser() : TFormatAnalyser(kBMP) { SetFirstBytes(0, {'B'}); SetSecondBytes(1, {'M'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (!stream.MatchString("BM")) return false;
    stream.ReadDWord();  // file size, often wrong in the wild
    if (stream.ReadDWord() != 0) return false;
    const uint32_t pixelOffset = stream.ReadDWord();
    // Version 3, 4 and 5 info headers; 4 and 5 are what current editors write.
    const uint32_t headerSize = stream.ReadDWord();
    if (headerSize != 40 && headerSize != 108 && headerSize != 124) return false;
    stream.ReadDWord();  // width
    stream.ReadDWord();  // height
    if (stream.ReadWord() != 1) return false;
    const uint16_t bits = stream.ReadWord();
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    const uint32_t compression = stream.ReadDWord();
    const bool bitFields = compression == 3 && (bits == 16 || bits == 32);
    if (compression > 2 && !bitFields) return false;
    const uint32_t imageSize = stream.ReadDWord();

    result.MimeType = "image/bitmap";
    result.Start = start;
    // The last pixel byte: one further would make the driver skip the block that follows the file.
    result.Stop = start + pixelOffset + imageSize - 1;
    result.StopIsMinimum = true;
    result.Analyser = this;
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateBMPStreamAnalyser(const TFormatContext&) { return new TBMPStreamAnalyser(); }
