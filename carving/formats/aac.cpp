// AAC in ADTS frames, optionally behind an ID3v2 tag. No signature: never a pre-match candidate.

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
const TFormatDescription kAAC{
    "TAACStreamAnalyser",
    {
        {"audio/aac", "aac", "ico_audio", "AAC Advanced Audio Coding (raw?)"},
    },
    {},
};

class TAACStreamAnalyser : public TFormatAnalyser {
public:
  TAACStreamAnalyser() : TFormatAnalyser(kAAC) { SetFirstBytes(0, {'I', 0xFF}); SetSecondBytes(1, {'D', 0xF0, 0xF1, 0xF8, 0xF9}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t h[4];
    if (stream.Read(4, h) < 4) return false;
    if (h[0] == 'I' && h[1] == 'D' && h[2] == '3' && (h[3] == 3 || h[3] == 4)) {
      uint8_t b[6];
      if (stream.Read(6, b) < 6 || b[0] == 0xFF) return false;
      for (int i = 2; i < 6; ++i)
        if (b[i] >= 0x80) return false;
      const int64_t size = int64_t{b[2]} << 21 | int64_t{b[3]} << 14 | int64_t{b[4]} << 7 | b[5];
      const int64_t target = stream.Position() + size;
      if (stream.Seek(target, 0) != target) return false;
    } else {
      stream.Seek(start, 0);
    }
    FrameCount = 0;
    // The end of the last complete frame: the byte after it may be anything, also 0xFF.
    int64_t end = stream.Position();
    // Each frame's header bounds the frame before it: only the last one may run into another file.
    int64_t lastFrame = end;
    while (ReadADTSFrame(stream)) {
      ++FrameCount;
      lastFrame = end;
      end = stream.Position();
    }
    if (FrameCount < 2) return false;
    LogFmt(DEBUG, "AACStreamAnalyser - stream found");
    result.MimeType = "audio/aac";
    result.Start = start;
    result.Stop = end - 1;
    result.StopIsMinimum = false;
    result.Walked = lastFrame - 1;
    result.Analyser = this;
    return true;
  }

  uint32_t FrameCount = 0;

private:
  // MPEG-4 (F0, F1) and MPEG-2 (F8, F9) identifiers, with and without CRC; the length counts both.
  static bool ReadADTSFrame(TComfortDataStream& stream) {
    uint8_t h[6];
    if (stream.Read(6, h) < 6) return false;
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;
    const uint32_t length = (uint32_t{h[3]} & 3) << 11 | uint32_t{h[4]} << 3 | h[5] >> 5;
    if (length <= 6) return false;
    const int64_t target = stream.Position() + length - 6;
    return stream.Seek(target, 0) == target;
  }
};
}  // namespace

TStreamAnalyser* CreateAACStreamAnalyser(const TFormatContext&) { return new TAACStreamAnalyser(); }
