// GIF pictures: the block chain is walked to the trailer byte.

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

const TFormatDescription kGIF{
    "TGIFStreamAnalyser",
    {
        {"image/gif", "gif", "ico_photoicon", "GIF image"},
    },
    {{{0, Sig("GIF87a")}}, {{0, Sig("GIF89a")}}},
};

class TGIFStreamAnalyser : public TFormatAnalyser {
public:
  TGIFStreamAnalyser() : TFormatAnalyser(kGIF) { SetFirstBytes(0, {'G'}); SetSecondBytes(1, {'I'}); }

  // A file begins with its signature, which none of its chunks or blocks repeats.
  bool FindsOwnUnits() const override { return false; }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (!stream.MatchString("GIF8")) return false;
    const uint8_t version = stream.ReadByte();
    if ((version != '9' && version != '7') || stream.ReadByte() != 'a') return false;
    stream.ReadWord();  // width
    stream.ReadWord();  // height
    const uint8_t flags = stream.ReadByte();
    stream.ReadByte();  // background colour
    stream.ReadByte();  // aspect ratio
    if ((flags & 0x80) != 0 && !SkipColourTable(stream, flags)) return false;

    result.MimeType = "image/gif";
    result.Start = start;
    result.Stop = 0;
    result.StopIsMinimum = true;
    result.Analyser = this;
    // Every block takes at least one byte, so the walk ends at the disk end at the latest.
    while (ReadBlock(stream)) {
      if (BlockType == 0x3B) {
        result.Stop = stream.Position() - 1;
        result.StopIsMinimum = false;
        break;
      }
    }
    return true;
  }

private:
  static bool SkipColourTable(TComfortDataStream& stream, uint8_t flags) {
    return stream.Seek(3 * (int64_t{2} << (flags & 7)), 1) >= 0;
  }

  static bool SkipSubBlocks(TComfortDataStream& stream) {
    for (;;) {
      const uint8_t length = stream.ReadByte();
      if (length == 0) return true;
      if (stream.Seek(length, 1) < 0) return false;
    }
  }

  bool ReadBlock(TComfortDataStream& stream) {
    BlockType = stream.ReadByte();
    switch (BlockType) {
      case 0x2C: {
        for (int i = 0; i < 4; ++i) stream.ReadWord();
        const uint8_t flags = stream.ReadByte();
        if ((flags & 0x80) != 0 && !SkipColourTable(stream, flags)) return false;
        stream.ReadByte();  // LZW minimum code size
        return SkipSubBlocks(stream);
      }
      case 0x21:
        stream.ReadByte();  // label
        return SkipSubBlocks(stream);
      case 0x3B: return true;
      default: return false;
    }
  }

  uint8_t BlockType = 0;
};
}  // namespace

TStreamAnalyser* CreateGIFStreamAnalyser(const TFormatContext&) { return new TGIFStreamAnalyser(); }
