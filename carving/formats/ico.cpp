// Icons and cursors: the end is the end of the farthest image the directory names.

#include <algorithm>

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
  TICOStreamAnalyser() : TFormatAnalyser(kICO) { SetFirstBytes(2, {1, 2}); }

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
    for (uint32_t i = 0; i < count; ++i)
      if (!ReadDirEntry(stream)) return false;
    if (MaxEnd > kMaxIconEnd || stream.Seek(StartOfs + MaxEnd, 0) != StartOfs + MaxEnd) return false;
    EndOfs = stream.Position();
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
    MaxEnd = std::max(MaxEnd, offset + size);
    return true;
  }

  uint16_t IconType = 0;
  int64_t StartOfs = 0;
  uint32_t MaxEnd = 0;
  int64_t EndOfs = 0;
};
}  // namespace

TStreamAnalyser* CreateICOStreamAnalyser(const TFormatContext&) { return new TICOStreamAnalyser(); }
