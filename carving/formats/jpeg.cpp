// JPEG pictures, and two JPEG images in a row as a stereo MPO file. Analyse only recognises the
// start; the end is searched when the driver closes the file, so that the search never runs for a
// candidate that a later detection inside it would have cut anyway.

#include "carving/formats/format.h"
#include "engine/kindsignature.h"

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
constexpr int64_t kSecondImageReach = 256;

class TJPEGStreamAnalyser : public TFormatAnalyser {
public:
  TJPEGStreamAnalyser() : TFormatAnalyser(kJPEG) { SetFirstBytes(1, {0xD8}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    // A picture's own start: its first segment after the start marker ends where the next marker begins.
    uint8_t head[20] = {};
    const int32_t got = stream.Read(sizeof head, head);
    const int64_t end = got > 0 ? JpegFirstSegmentEnd(head, static_cast<size_t>(got)) : -1;
    if (end < 0 || stream.Seek(start + end, 0) != start + end || stream.ReadByte() != 0xFF) return false;
    result.MimeType = "image/jpeg";
    result.Start = start;
    result.Stop = 0;
    result.StopIsMinimum = true;
    result.Analyser = this;
    return true;
  }

  bool FinishOnlySearchesEnd(const TAnalyseResult&) const override { return true; }

  bool Finish(TComfortDataStream& stream, TAnalyseResult& result) override {
    if (stream.Seek(result.Start + 2, 0) < 0) return false;
    TBigEndianScope bigEndian(stream);
    bool secondImage = false;
    for (;;) {
      if (!WalkToScan(stream)) return false;
      if (!stream.SearchPattern(kEOI, static_cast<int64_t>(MaxStreamSize))) {
        Log(WARNING, "EOI marker not found, wrong JPEG format, exiting");
        return false;
      }
      const int64_t eoi = stream.Position();
      LogFmt(DEBUG, "EOI marker found at %d", eoi);
      result.Stop = eoi + 1;
      if (secondImage) {
        result.MimeType = "image/mpo";
        return false;
      }
      if (stream.Seek(eoi + 2, 0) < 0 || !stream.SearchPattern(kSOI, kSecondImageReach)) return false;
      const int64_t next = stream.Position();
      // A start on a sector boundary is a file of its own, not the second half of a stereo pair.
      if (next % 512 == 0) return false;
      LogFmt(DEBUG, "MPO 3D jpeg file start found at %d", next);
      if (stream.Seek(next + 2, 0) < 0) return false;
      secondImage = true;
    }
  }

private:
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
