// QuickTime and ISO base media files, typed by the major brand of their ftyp box.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kQT{
    "TQTStreamAnalyser",
    {
        {"video/quicktime", "mov", "ico_video", "QT container: mov"},
        {"image/jp2", "jp2", "ico_image", "QT container: jp2"},
        {"image/jpm", "jpm", "ico_image", "QT container: jpm"},
        {"image/jpx", "jpx", "ico_image", "QT container: jpx"},
        {"video/skm", "skm", "ico_video", "QT container: skm"},
        {"video/mj2", "mj2", "ico_video", "QT container: mj2"},
        {"video/mp4", "mp4", "ico_video", "QT container: mp4"},
        {"image/maf", "maf", "ico_image", "QT container: maf"},
        {"video/f4v", "f4v", "ico_video", "QT container: f4v"},
        {"video/f4p", "f4p", "ico_video", "QT container: f4p"},
        {"audio/f4a", "f4a", "ico_audio", "QT container: f4a"},
        {"audio/f4b", "f4b", "ico_audio", "QT container: f4b"},
        {"video/m4v", "m4v", "ico_video", "QT container: m4v"},
        {"audio/m4p", "m4p", "ico_audio", "QT container: m4p"},
        {"audio/m4a", "m4a", "ico_audio", "QT container: m4a"},
        {"audio/m4b", "m4b", "ico_audio", "QT container: m4b"},
        {"video/3gpp", "3gp", "ico_video", "QT container: 3gp"},
        {"video/3gpp2", "3g2", "ico_video", "QT container: 3g2"},
    },
    {},
};

class TQTStreamAnalyser : public TFormatAnalyser {
public:
  TQTStreamAnalyser() : TFormatAnalyser(kQT) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateQTStreamAnalyser(const TFormatContext&) { return new TQTStreamAnalyser(); }
