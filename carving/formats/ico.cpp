// Icons and cursors: the end is the end of the farthest image the directory names.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

const TFormatDescription kICO{
    "TICOStreamAnalyser",
    {
        {"image/ico", "ico", "ico_image", "ICO icon"},
        {"image/cur", "cur", "ico_image", "ICO cursor"},
    },
    {{{0, Sig("\x00\x00\x01\x00")}}, {{0, Sig("\x00\x00\x02\x00")}}},
};

constexpr uint32_t kMaxIconEnd = 0x80000;

class TICOStreamAnalyser : public TFormatAnalyser {
public:
  TICOStreamAnalyser() : TFormatAnalyser(kICO) { SetFirstBytes(2, {1, 2}); SetSecondBytes(1, {0}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    StartOfs = stream.Position();
    MaxEnd = 0;
    EndOfs = 0;
    const uint16_t reserved = stream.ReadWord();
    if (reserved != 0 && reserved != 0x00FF) return false;
    IconType = stream.ReadWord();
    if (IconType != 1 && IconType != 2) return false;
    const uint16_t count = stream.ReadWord();
    if (count == 0) return false;
    LogFmt(DEBUG, "ICO found, ImgCount=%d", count);
    FImages.clear();
    for (uint32_t i = 0; i < count; ++i)
      if (!ReadDirEntry(stream)) return false;
    if (MaxEnd > kMaxIconEnd || stream.Seek(StartOfs + MaxEnd, 0) != StartOfs + MaxEnd) return false;
    // A directory of random bytes can name sizes and offsets that fit: each image it names must lie after it
    // and begin as an icon's image does.
    const uint32_t directoryEnd = 6 + 16 * uint32_t{count};
    for (const auto& [offset, size] : FImages)
      if (offset < directoryEnd || !ImageStartsAt(stream, StartOfs + offset, size)) return false;
    EndOfs = StartOfs + MaxEnd;
    result.MimeType = IconType == 1 ? "image/ico" : "image/cur";
    result.Start = StartOfs;
    result.Stop = EndOfs - 1;
    result.StopIsMinimum = false;
    result.Analyser = this;
    return true;
  }

private:
  bool ReadDirEntry(TComfortDataStream& stream) {
    stream.ReadByte();  // width
    stream.ReadByte();  // height
    stream.ReadByte();  // colour count
    if (stream.ReadByte() != 0) return false;
    // Planes of an icon; a cursor keeps its hotspot here.
    const uint16_t planes = stream.ReadWord();
    if (IconType == 1 && planes > 1) return false;
    stream.ReadWord();
    const uint32_t size = stream.ReadDWord();
    const uint32_t offset = stream.ReadDWord();
    // Offsets and sizes past the bound are refused below; kept in 64 bits, they cannot wrap.
    if (size == 0 || uint64_t{offset} + size > kMaxIconEnd) return false;
    MaxEnd = std::max(MaxEnd, offset + size);
    FImages.emplace_back(offset, size);
    return true;
  }

  // An icon's image is a bitmap without its file header (a 40-byte info header of one plane and a
  // usual depth) or a PNG file.
  static bool ImageStartsAt(TComfortDataStream& stream, int64_t at, uint32_t size) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t h[16];
    if (size < sizeof h || stream.Seek(at, 0) != at || stream.Read(sizeof h, h) < static_cast<int32_t>(sizeof h))
      return false;
    if (std::equal(std::begin(kPng), std::end(kPng), h)) return true;
    const uint32_t header = h[0] | h[1] << 8 | h[2] << 16 | static_cast<uint32_t>(h[3]) << 24;
    const uint16_t planes = static_cast<uint16_t>(h[12] | h[13] << 8), bits = static_cast<uint16_t>(h[14] | h[15] << 8);
    return header == 40 && planes == 1 && (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
  }

  uint16_t IconType = 0;
  int64_t StartOfs = 0;
  uint32_t MaxEnd = 0;
  int64_t EndOfs = 0;
  std::vector<std::pair<uint32_t, uint32_t>> FImages;  // offset and size of each image the directory names
};
}  // namespace

TStreamAnalyser* CreateICOStreamAnalyser(const TFormatContext&) { return new TICOStreamAnalyser(); }
