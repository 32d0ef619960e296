// Canon CRW files, a CIFF heap. Analyse recognises the header; the end is the trailer of the root
// heap, searched when the driver closes the file: its last 4 bytes point at the heap's table, which
// ends right before them.

#include <vector>

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

const TFormatDescription kCRW{
    "TCRWStreamAnalyser",
    {
        {"image/crw", "crw", "ico_bmp", "Canon RAW"},
    },
    {{{0, Sig("II")}, {6, Sig("HEAPCCDR")}}, {{0, Sig("MM")}, {6, Sig("HEAPCCDR")}}},
};

constexpr uint32_t kWindow = 32768;

class TCRWStreamAnalyser : public TFormatAnalyser {
public:
  TCRWStreamAnalyser() : TFormatAnalyser(kCRW), FWindow(kWindow) { SetFirstBytes(0, {'I', 'M'}); SetSecondBytes(1, {'I', 'M'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    const uint16_t order = stream.ReadWord();
    if (order != 0x4949 && order != 0x4D4D) return false;
    stream.ReadDWord();  // header length
    if (!stream.MatchString("HEAPCCDR")) return false;
    Log(DEBUG, "CRW found");
    result.MimeType = "image/crw";
    result.Start = start;
    result.Stop = 0;
    result.StopIsMinimum = true;
    result.Analyser = this;
    return true;
  }

  bool Finish(TComfortDataStream& stream, TAnalyseResult& result) override {
    TLittleEndianOnExit restore(stream);
    const int64_t start = result.Start;
    if (stream.Seek(start, 0) < 0) return false;
    const uint16_t order = stream.ReadWord();
    if (order != 0x4949 && order != 0x4D4D) return false;
    const bool little = order == 0x4949;
    stream.SetLittleEndian(little);
    const int64_t h = stream.ReadDWord();
    int64_t o = h;
    for (;;) {
      if (start + o > result.Stop) return false;
      if (stream.Seek(start + o, 0) < 0) return false;
      const int32_t got = stream.Read(kWindow, FWindow.data());
      if (got < 4) return false;
      for (int32_t i = 0; i <= got - 5; ++i, ++o) {
        const uint8_t* p = &FWindow[i];
        const uint32_t raw = little ? p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24
                                    : uint32_t{p[0]} << 24 | p[1] << 16 | p[2] << 8 | p[3];
        // Signed 64-bit: near the heap start o - 32768 is negative.
        const int64_t v = int64_t{raw} + h;
        if (!(o - 32768 < v && v < o - 4)) continue;
        if (stream.Seek(start + v, 0) < 0) continue;
        const uint16_t count = stream.ReadWord();
        if (v + 2 + int64_t{count & 0xFFu} * 10 == o) {
          Log(DEBUG, "CIFF struc found");
          result.Stop = start + o + 3;
          return true;
        }
      }
      // A window this short no longer moves o: the disk end is reached without a trailer.
      if (got <= 8) return false;
      o -= 4;
    }
  }

private:
  std::vector<uint8_t> FWindow;
};
}  // namespace

TStreamAnalyser* CreateCRWStreamAnalyser(const TFormatContext&) { return new TCRWStreamAnalyser(); }
