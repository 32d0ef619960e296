// JPEG pictures, and the multi-picture files (a stereo MPO, a photo with its large preview) that an MPF
// index makes. Analyse only recognises the start; the end is searched when the driver closes the file, so
// that the search never runs for a candidate that a later detection inside it would have cut anyway. A
// picture whose MPF index lists further pictures ends where the last of them ends: its header tells that
// at once. Without an index a file is one picture, whatever follows its end.

#include <algorithm>
#include <string>
#include <vector>

#include "carving/formats/format.h"
#include "engine/kindsignature.h"
#include "engine/mpfindex.h"

namespace {
using enum TLogLevel;

const TFormatDescription kJPEG{
    "TJPEGStreamAnalyser",
    {
        {"image/jpeg", "jpg", "ico_photoicon", "JPEG image"},
        {"image/mpo", "mpo", "ico_photoicon", "Fuji stereo image"},
    },
    {{{0, Sig("\xFF\xD8\xFF")}}},
};

constexpr uint8_t kSOI[] = {0xFF, 0xD8, 0xFF};
constexpr uint8_t kEOI[] = {0xFF, 0xD9};
// Markers before the scan of a real file number a few dozen; the cap only bounds damaged chains.
constexpr int kMaxMarkers = 1 << 16;
// Segments before the MPF index: JFIF, Exif, ICC profile and a few more of a camera's.
constexpr int kMaxLeadingSegments = 32;

class TJPEGStreamAnalyser : public TFormatAnalyser {
public:
  TJPEGStreamAnalyser() : TFormatAnalyser(kJPEG) {
    SetFirstBytes(1, {0xD8});
    SetSecondBytes(0, {0xFF});
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    // A picture's own start: its first segment after the start marker ends where the next marker begins.
    uint8_t head[20] = {};
    const int32_t got = stream.Read(sizeof head, head);
    const int64_t firstEnd = got > 0 ? JpegFirstSegmentEnd(head, static_cast<size_t>(got)) : -1;
    if (firstEnd < 0 || stream.Seek(start + firstEnd, 0) != start + firstEnd || stream.ReadByte() != 0xFF) return false;
    result.MimeType = "image/jpeg";
    result.Start = start;
    result.Stop = 0;
    result.StopIsMinimum = true;
    result.Analyser = this;
    std::string mime;
    const int64_t end = IndexedEnd(stream, start, mime);
    if (end > 0 && (!IsTypeActive || IsTypeActive(mime))) {
      LogFmt(DEBUG, "MPF index lists pictures up to %d", end);
      result.MimeType = mime;
      result.Stop = end - 1;
      result.StopIsMinimum = false;
    }
    return true;
  }

  // An end its index gave is not searched again.
  bool FinishOnlySearchesEnd(const TAnalyseResult& result) const override { return result.StopIsMinimum; }

  bool Finish(TComfortDataStream& stream, TAnalyseResult& result) override {
    if (!result.StopIsMinimum) return false;
    if (stream.Seek(result.Start + 2, 0) < 0) return false;
    TBigEndianScope bigEndian(stream);
    if (!WalkToScan(stream)) return false;
    if (!stream.SearchPattern(kEOI, static_cast<int64_t>(MaxStreamSize))) {
      Log(WARNING, "EOI marker not found, wrong JPEG format, exiting");
      return false;
    }
    const int64_t eoi = stream.Position();
    LogFmt(DEBUG, "EOI marker found at %d", eoi);
    result.Stop = eoi + 1;
    return false;
  }

private:
  // Where the last picture the MPF index lists ends, with the type the file is of; 0 where the leading
  // segments hold no index, or a picture it lists does not begin where it says (or lies off the disk).
  static int64_t IndexedEnd(TComfortDataStream& stream, int64_t start, std::string& mime) {
    int64_t p = start + 2;
    for (int i = 0; i < kMaxLeadingSegments; ++i) {
      uint8_t h[4];
      if (stream.Seek(p, 0) != p || stream.Read(4, h) != 4 || h[0] != 0xFF) return 0;
      const uint32_t length = uint32_t(h[2]) << 8 | h[3];
      const bool app = (h[1] >= 0xE0 && h[1] <= 0xEF) || h[1] == 0xFE;
      if (!app || length < 2) return 0;
      if (h[1] == 0xE2 && length >= 2 + 4 + 8) {
        std::vector<uint8_t> payload(length - 2);
        if (stream.Read(static_cast<uint32_t>(payload.size()), payload.data()) != static_cast<int32_t>(payload.size()))
          return 0;
        std::vector<TMpfPicture> pictures;
        if (std::equal(payload.begin(), payload.begin() + 4, "MPF") &&
            ReadMpfIndex(payload.data() + 4, payload.size() - 4, pictures))
          return PicturesEnd(stream, start, p + 4 + 4, pictures, mime);
      }
      p += 2 + length;
    }
    return 0;
  }

  // base: where the index's byte-order mark lies, which its places count from.
  static int64_t PicturesEnd(TComfortDataStream& stream, int64_t start, int64_t base,
                             const std::vector<TMpfPicture>& pictures, std::string& mime) {
    if (pictures.size() < 2) return 0;
    const int64_t size = stream.Size();
    int64_t end = 0;
    for (size_t i = 1; i < pictures.size(); ++i) {
      const int64_t at = base + pictures[i].Offset;
      uint8_t head[3];
      if (at <= start || pictures[i].Size < 3 || at + pictures[i].Size > size || stream.Seek(at, 0) != at ||
          stream.Read(3, head) != 3 || !std::equal(std::begin(kSOI), std::end(kSOI), head))
        return 0;
      end = std::max(end, at + int64_t{pictures[i].Size});
    }
    mime = MpfMultiView(pictures) ? "image/mpo" : "image/jpeg";
    return end;
  }

  // Skips the segments before the start of scan; true with the stream just after the SOS marker
  // and its length.
  bool WalkToScan(TComfortDataStream& stream) {
    for (int i = 0; i < kMaxMarkers; ++i) {
      const uint32_t v = stream.ReadDWord();
      if ((v >> 24) != 0xFF) return false;
      if (((v >> 16) & 0xFF) == 0xDA) {
        LogFmt(DEBUG, "SOS marker found at %d", stream.Position() - 4);
        return true;
      }
      const uint32_t length = v & 0xFFFF;
      if (length == 0) return false;
      if (stream.Seek(static_cast<int64_t>(length) - 2, 1) < 0) return false;
    }
    return false;
  }
};
}  // namespace

TStreamAnalyser* CreateJPEGStreamAnalyser(const TFormatContext&) { return new TJPEGStreamAnalyser(); }
