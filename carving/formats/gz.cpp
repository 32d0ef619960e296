// gzip files: recognised by their header; the end is left open.

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
const TFormatDescription kGZ{
    "TGZStreamAnalyser",
    {
        {"application/x-gzip", "gz", "ico_zip", "GZIP archive"},
    },
    {{{0, Sig("\x1F\x8B\x08")}}},
};

class TGZStreamAnalyser : public TFormatAnalyser {
public:
  TGZStreamAnalyser() : TFormatAnalyser(kGZ) { SetFirstBytes(0, {0x1F}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t h[10];
    const bool ok = ReadAt(stream, start, h, 10) && h[0] == 0x1F && h[1] == 0x8B && h[2] == 8 && h[3] < 0x20 &&
                    (h[9] <= 16 || h[9] == 255);
    stream.Seek(start, 0);
    if (!ok) return false;
    ArchiveEnd = 0;
    result.MimeType = "application/x-gzip";
    result.Start = start;
    result.Stop = 0;
    result.StopIsMinimum = true;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }

  int64_t ArchiveEnd = 0;
};
}  // namespace

TStreamAnalyser* CreateGZStreamAnalyser(const TFormatContext&) { return new TGZStreamAnalyser(); }
