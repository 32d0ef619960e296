#pragma once
// A format that exists only for the carving check: "CARVTEST", a 64-bit little-endian length of the
// whole file (header included), then the payload. Its end is exact, so a carved copy must be
// byte-identical. scan_image appends it after the last slot of the fixed order.

#include "carving/formats/format.h"

namespace carvtest {

inline const TFormatDescription& Description() {
  static const TFormatDescription d{
      "TCarvTestStreamAnalyser",
      {{"application/x-carvtest", "carvtest", "ico_photoicon", "Carving check file"}},
      {{{0, Sig("CARVTEST")}}},
  };
  return d;
}

class TCarvTestStreamAnalyser : public TFormatAnalyser {
public:
  TCarvTestStreamAnalyser() : TFormatAnalyser(Description()) {
    SetFirstBytes(0, {'C'});
    SetSecondBytes(1, {'A'});
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (!stream.MatchString("CARVTEST")) return false;
    const uint64_t length = stream.ReadQWord();
    if (length < 16 || length > MaxStreamSize) return false;
    result.MimeType = "application/x-carvtest";
    result.Start = start;
    result.Stop = start + static_cast<int64_t>(length) - 1;
    result.StopIsMinimum = false;
    return true;
  }
};

inline TFormatSlot Slot() {
  return {"TCarvTestStreamAnalyser", [](const TFormatContext&) { return new TCarvTestStreamAnalyser(); }};
}

}  // namespace carvtest
