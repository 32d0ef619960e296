// Outlook PST and OST files: the end-of-file value of the header gives the size.

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
const TFormatDescription kPST{
    "TPSTStreamAnalyser",
    {
        {"application/pst", "pst", "ico_video", "Outlook file"},
        {"application/ost", "ost", "ico_video", "Outlook file"},
    },
    {{{0, Sig("!BDN")}}},
};

class TPSTStreamAnalyser : public TFormatAnalyser {
public:
  TPSTStreamAnalyser() : TFormatAnalyser(kPST) { SetFirstBytes(0, {'!'}); SetSecondBytes(1, {'B'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t h[192];
    const bool ok = ReadAt(stream, start, h, 11) && std::memcmp(h, "!BDN", 4) == 0 && h[8] == 'S' &&
                    (h[9] == 'M' || h[9] == 'O') && (h[10] == 14 || h[10] == 23) && ReadAt(stream, start, h, 192);
    stream.Seek(start, 0);
    if (!ok) return false;
    // The Unicode format keeps a 64-bit end of file: files over 4 GiB are common.
    const uint64_t size = h[10] == 23 ? Le64(h + 184) : Le32(h + 168);
    result.MimeType = h[9] == 'M' ? "application/pst" : "application/ost";
    result.Start = start;
    result.StopIsMinimum = false;
    result.Stop = size > 0 && size < (uint64_t{1} << 62) ? start + static_cast<int64_t>(size) - 1 : 0;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreatePSTStreamAnalyser(const TFormatContext&) { return new TPSTStreamAnalyser(); }
