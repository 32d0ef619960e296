// QuickTime and ISO base media files, typed by the major brand of their ftyp box.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "carving/formats/format.h"

using enum TLogLevel;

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
        // Photos of the HEIF family: pictures, listed and saved as such, never among the movies.
        {"image/heic", "heic", "ico_image", "QT container: heic"},
        {"image/avif", "avif", "ico_image", "QT container: avif"},
    },
    {
        {{4, Sig("ftyp")}},
        {{4, Sig("mdat")}},
        {{4, Sig("moov")}},
        {{4, Sig("skip")}},
        {{4, Sig("jP  ")}},
    },
};

// Major brands (lower case) by mime.
const std::pair<const char*, std::vector<const char*>> kBrands[] = {
    {"video/quicktime", {"mqt ", "qt  "}},
    {"image/jp2", {"jp2 "}},
    {"image/jpm", {"jpm "}},
    {"image/jpx", {"jpx "}},
    {"video/skm", {"k3g1"}},
    {"video/mj2", {"mj2s", "mjp2"}},
    {"video/mp4", {"iso2", "isom", "avc1", "drc1", "mmp4", "mp21", "mp41", "mp42", "mp71", "msnv", "ndas", "ndsc",
                   "ndsh", "ndsm", "ndsp", "ndss", "ndxc", "ndxh", "ndxp", "ndxs"}},
    {"image/maf", {"mppi"}},
    {"video/f4v", {"f4v "}},
    {"video/f4p", {"f4p "}},
    {"audio/f4a", {"f4a "}},
    {"audio/f4b", {"f4b "}},
    {"video/m4v", {"m4v ", "m4vh", "m4vp"}},
    {"audio/m4p", {"m4p "}},
    {"audio/m4a", {"m4a "}},
    {"audio/m4b", {"m4b "}},
    {"video/3gpp", {"3ge6", "3ge7", "3gg6", "3gp4", "3gp5", "3gp6", "3gs7"}},
    {"video/3gpp2", {"3g2a", "3g2b", "3g2c", "kddi"}},
    {"image/heic", {"heic", "heix", "heim", "heis", "hevc", "hevx"}},
    {"image/avif", {"avif", "avis"}},
};

// The brands that name only the HEIF structure: the compatible brands tell which coding its pictures use.
bool HeifStructureBrand(const std::string& brand) { return brand == "mif1" || brand == "msf1"; }
// Compatible brands of an ftyp box looked at, at most.
constexpr int kMaxCompatibleBrands = 64;

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

class TQTStreamAnalyser : public TFormatAnalyser {
public:
  TQTStreamAnalyser() : TFormatAnalyser(kQT) {
    // The first box's type: ftyp, mdat, skip, moov or "jP  ", its first two letters.
    SetFirstBytes(4, {'f', 'm', 's', 'j'});
    SetSecondBytes(5, {'t', 'd', 'k', 'o', 'P'});
    for (const auto& [mime, brands] : kBrands)
      for (const char* brand : brands) AddBrandMime(brand, mime);
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    EndIsMinimum = false;
    BoxFound = false;
    BoxEnd = 0;
    MovieBoxes = false;
    LastType.clear();
    const int64_t start = stream.Position();
    Mime = "video/quicktime";
    {
      TBigEndianScope bigEndian(stream);
      while (ReadBox(stream, start)) {
      }
    }
    if (!BoxFound) return false;
    // Padding boxes and media data alone are no movie: text that reads as a box header ("st_pskip" at a
    // sector's start, in an encoder's options) starts such a chain.
    if (!MovieBoxes) {
      LogFmt(DEBUG, "no file type or movie box in the chain at %d: not a movie", start);
      return false;
    }
    result.MimeType = Mime;
    result.Start = start;
    result.StopIsMinimum = EndIsMinimum;
    result.Stop = BoxEnd == 0 ? 0 : BoxEnd - 1;
    result.Analyser = this;
    LogFmt(DEBUG, "mimeType: %s", Mime);
    return true;
  }

  bool EndIsMinimum = false;
  bool BoxFound = false;
  // The chain holds a file type, movie or JPEG 2000 signature box.
  bool MovieBoxes = false;
  int64_t BoxEnd = 0;
  std::string Mime;
  std::map<std::string, std::string> BrandMap;
  std::string LastType;

private:
  void AddBrandMime(const std::string& brand, const std::string& mime) { BrandMap[brand] = mime; }

  // The picture kind the compatible brands in [from, to) name (a HEIC's or an AVIF's); QuickTime where they
  // name none.
  std::string CompatiblePictureMime(TComfortDataStream& stream, int64_t from, int64_t to) {
    for (int n = 0; n < kMaxCompatibleBrands && to - from >= 4; ++n, from += 4) {
      char brand[4];
      if (stream.Seek(from, 0) != from || stream.Read(4, brand) < 4) break;
      const std::string b(brand, 4);
      const auto it = BrandMap.find(b);
      if (it != BrandMap.end() && it->second.rfind("image/", 0) == 0) return it->second;
    }
    return "video/quicktime";
  }

  bool ReadBox(TComfortDataStream& stream, int64_t fileStart) {
    const int64_t boxStart = stream.Position();
    uint8_t h[8];
    if (stream.Read(8, h) < 8) return false;
    // Unsigned: a 64-bit size with its top bit set must not step backwards.
    uint64_t size = uint64_t{h[0]} << 24 | uint64_t{h[1]} << 16 | uint64_t{h[2]} << 8 | h[3];
    const uint32_t size32 = static_cast<uint32_t>(size);
    const std::string type(reinterpret_cast<const char*>(h + 4), 4);
    uint64_t headerSize = 8;
    if (size == 1) {
      uint8_t q[8];
      if (stream.Read(8, q) < 8) return false;
      size = 0;
      for (uint8_t b : q) size = size << 8 | b;
      headerSize = 16;
    }
    if (BoxFound) LogFmt(DEBUG, "Box[%s]", type);
    if (type != "jP  " && type != "ID32") {
      const char a = type[0], b = type[1], c = type[2], d = type[3];
      if (!IsLower(a) || !(b == '7' || IsLower(b)) || !(c == '2' || c == '6' || IsLower(c)) ||
          !(d == ' ' || d == '2' || d == '4' || d == 'D' || IsLower(d)))
        return false;
    }
    if (boxStart == fileStart && type != "ftyp" && type != "mdat" && type != "skip" && type != "moov" &&
        type != "jP  ")
      return false;
    // A file type box opens a file: after any box but the JPEG 2000 signature, another file begins there.
    if (type == "ftyp" && boxStart != fileStart && LastType != "jP  ") {
      LogFmt(DEBUG, "another file's ftyp box at %d: the file ends before it", boxStart);
      return false;
    }
    LastType = type;
    if (type == "ftyp" || type == "moov" || type == "jP  ") MovieBoxes = true;
    LogFmt(DEBUG, "BoxType : %s (size = %u )", type, size32);
    if (type == "ftyp") {
      char brand[4];
      if (stream.Read(4, brand) < 4) return false;
      std::string lower(brand, 4);
      // Only A to Z: a locale must not change how a brand is looked up.
      for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      const auto it = BrandMap.find(lower);
      if (it != BrandMap.end()) {
        Mime = it->second;
        LogFmt(DEBUG, "FTYPType : %s / %s", lower, Mime);
      } else if (HeifStructureBrand(lower)) {
        Mime = CompatiblePictureMime(stream, boxStart + int64_t(headerSize) + 8, boxStart + int64_t(size));
      }
    }
    BoxFound = true;
    if (size == 0) {
      EndIsMinimum = true;
      return false;
    }
    // A box smaller than its own header, or one whose end overflows, ends the walk like one that runs
    // past the disk.
    const uint64_t limit = static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(boxStart);
    if (size < headerSize || size > limit) {
      EndIsMinimum = true;
      return false;
    }
    const int64_t target = boxStart + static_cast<int64_t>(size);
    if (stream.Seek(target, 0) != target) {
      EndIsMinimum = true;
      return false;
    }
    EndIsMinimum = false;
    BoxEnd = target;
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateQTStreamAnalyser(const TFormatContext&) { return new TQTStreamAnalyser(); }
