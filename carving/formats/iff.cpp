// IFF files: AIFF sound and ILBM pictures.

#include <string_view>

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
const TFormatDescription kIFF{
    "TIFFStreamAnalyser",
    {
        {"application/x-aif", "aif", "ico_audio", "Interchange bitmap"},
        {"application/x-iff", "iff", "ico_audio", "Interchange bitmap"},
    },
    {
        {{0, Sig("FORM")}},
        {{0, Sig("LIST")}},
        {{0, Sig("CAT ")}},
    },
};

class TIFFStreamAnalyser : public TFormatAnalyser {
public:
  TIFFStreamAnalyser() : TFormatAnalyser(kIFF) { SetFirstBytes(0, {'F', 'L', 'C'}); SetSecondBytes(1, {'O', 'I', 'A'}); }
  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (stream.Read(4, ChunkType) < 4) return false;
    const std::string_view chunk(ChunkType, 4);
    // Only these three group chunks are accepted, and the form must be AIFF or ILBM, which picks
    // the mime type.
    if (chunk != "FORM" && chunk != "LIST" && chunk != "CAT ") return false;
    uint32_t size = 0;
    {
      TBigEndianScope bigEndian(stream);
      // The big-endian size leaves out the 8 bytes of chunk type and size.
      size = stream.ReadDWord();
    }
    if (stream.Read(4, FormType) < 4) return false;
    const std::string_view form(FormType, 4);
    const char* mime = form == "AIFF" ? "application/x-aif" : form == "ILBM" ? "application/x-iff" : nullptr;
    if (!mime) return false;
    result.MimeType = mime;
    result.Start = start;
    result.StopIsMinimum = false;
    // Widened before adding so a size near 2^32 cannot wrap: size 1000 at start 0 gives Stop 1007.
    result.Stop = start + int64_t{size} + 8 - 1;
    result.Analyser = this;
    return true;
  }

  // These hold the chunk and form tags of the candidate last read.
  char ChunkType[4] = {};
  char FormType[4] = {};
};
}  // namespace

TStreamAnalyser* CreateIFFStreamAnalyser(const TFormatContext&) { return new TIFFStreamAnalyser(); }
