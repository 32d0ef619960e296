// TIFF pictures and the camera RAW formats built on TIFF.
// Not carved yet: its types are registered so that type ids and filters are complete; it registers no
// signature and detects nothing.

#include "carving/formats/format.h"

namespace {
const TFormatDescription kTiff{
    "TTiffStreamAnalyser",
    {
        {"image/tiff", "tif", "ico_photoicon", "TIFF image"},
        {"image/mef", "mef", "ico_mamiya", "Mamiya RAW"},
        {"image/orf", "orf", "ico_olympus", "Olympus RAW"},
        {"image/nef", "nef", "ico_nikon", "Nikon RAW"},
        {"image/nrw", "nrw", "ico_nikon", "Nikon RAW"},
        {"image/kdc", "kdc", "ico_kodak", "Kodak RAW"},
        {"image/cr2", "cr2", "ico_canon", "Canon RAW"},
        {"image/dcr", "dcr", "ico_kodak", "Kodak RAW"},
        {"image/phaseone", "tif", "ico_phaseone", "Phaseone RAW"},
        {"image/mos", "mos", "ico_leaf", "Leaf RAW"},
        {"image/dng", "dng", "ico_adobe", "DNG RAW"},
        {"image/dcs", "dcs", "ico_kodak", "Kodak RAW"},
        {"image/sti", "sti", "ico_sinar", "Sinar RAW"},
        {"image/3fr", "3fr", "ico_hasselblad", "Hasselblad RAW"},
        {"image/arw", "arw", "ico_sony", "Sony RAW"},
        {"image/panasonic", "raw", "ico_panasonic", "Panasonic RAW"},
        {"image/pef", "pef", "ico_pentax", "Pentax RAW"},
        {"image/sr2", "sr2", "ico_sony", "Sony RAW"},
        {"image/srf", "srf", "ico_sony", "Sony RAW"},
        {"image/erf", "erf", "ico_photoicon", "Epson RAW"},
        {"image/leica", "raw", "ico_leica", "Leica RAW"},
        {"image/fff", "fff", "ico_hasselblad", "Hasselblad RAW"},
        {"image/rw2", "rw2", "ico_panasonic", "Panasonic RAW"},
    },
    {},
};

class TTiffStreamAnalyser : public TFormatAnalyser {
public:
  TTiffStreamAnalyser() : TFormatAnalyser(kTiff) {}
  bool Analyse(TComfortDataStream&, TAnalyseResult&) override { return false; }
};
}  // namespace

TStreamAnalyser* CreateTiffStreamAnalyser(const TFormatContext&) { return new TTiffStreamAnalyser(); }
