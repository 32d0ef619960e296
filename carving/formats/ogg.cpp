// Ogg pages.

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
const TFormatDescription kOGG{
    "TOGGStreamAnalyser",
    {
        {"audio/ogg", "ogg", "ico_audio", "OGG audio"},
    },
    {
        {{0, Sig("OggS\x00")}},
    },
};

class TOGGStreamAnalyser : public TFormatAnalyser {
public:
  TOGGStreamAnalyser() : TFormatAnalyser(kOGG) { SetFirstBytes(0, {'O'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    PageCount = 0;
    // The end of the last complete page and its header type: the byte after it may be anything.
    int64_t end = start;
    uint8_t lastHeaderType = 0;
    while (ReadPage(stream)) {
      ++PageCount;
      end = stream.Position();
      lastHeaderType = HeaderType;
    }
    if (PageCount == 0) return false;
    HeaderType = lastHeaderType;
    result.MimeType = "audio/ogg";
    result.Start = start;
    result.Stop = end - 1;
    result.StopIsMinimum = (HeaderType & 0x04) == 0;
    result.Analyser = this;
    LogFmt(DEBUG, "ogg found: %d pages, end at %d", PageCount, result.Stop);
    return true;
  }

  uint32_t PageCount = 0;
  uint8_t HeaderType = 0;

private:
  bool ReadPage(TComfortDataStream& stream) {
    if (!stream.MatchString("OggS") || stream.ReadByte() != 0) return false;
    uint8_t header[21];
    if (stream.Read(21, header) < 21) return false;
    HeaderType = header[0];
    uint8_t segments = 0;
    if (stream.Read(1, &segments) < 1) return false;
    uint8_t lacing[255];
    if (segments && stream.Read(segments, lacing) < segments) return false;
    int64_t body = 0;
    for (int i = 0; i < segments; ++i) body += lacing[i];
    const int64_t target = stream.Position() + body;
    return stream.Seek(target, 0) == target;
  }
};
}  // namespace

TStreamAnalyser* CreateOGGStreamAnalyser(const TFormatContext&) { return new TOGGStreamAnalyser(); }
