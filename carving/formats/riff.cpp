// RIFF and RIFX containers: AVI, WAV, MIDI, Corel, animations, palettes, Macromedia movies.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kRIFF{
    "TRIFFStreamAnalyser",
    {
        {"images/riff", "riff", "ico_bmp", "RIFF container"},
        {"video/avi", "avi", "ico_avi", "AVI container"},
        {"audio/wav", "wav", "ico_audio", "WAV file"},
        {"audio/rmid", "mid", "ico_audio", "MIDI file"},
        {"image/cdr", "cdr", "ico_bmp", "Corel file"},
        {"image/cdt", "cdt", "ico_bmp", "Corel file"},
        {"image/cmx", "cmx", "ico_bmp", "Corel file"},
        {"image/ani", "ani", "ico_bmp", "Microsoft Animation file"},
        {"application/x-pal", "pal", "ico_bmp", "Palette file"},
        {"video/mmm", "mmm", "ico_avi", "Macromedia movie"},
        {"image/pat", "pat", "ico_bmp", "Corel file"},
        {"application/x-dcr", "dcr", "ico_avi", "Shockwave Director file"},
        {"application/x-dxr", "dxr", "ico_avi", "Macromedia Protected Movie file"},
    },
    {},
};

class TRIFFStreamAnalyser : public TFormatAnalyser {
public:
  TRIFFStreamAnalyser() : TFormatAnalyser(kRIFF) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateRIFFStreamAnalyser(const TFormatContext&) { return new TRIFFStreamAnalyser(); }
