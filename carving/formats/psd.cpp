// Photoshop documents: with run-length image data the end follows from the row byte counts.

#include <algorithm>
#include <cstdint>

#include "carving/formats/format.h"

namespace {
using enum TLogLevel;

const TFormatDescription kPSD{
    "TPSDStreamAnalyser",
    {
        {"image/psd", "psd", "ico_bmp", "Photoshop file"},
    },
    {{{0, Sig("8BPS\x00\x01\x00\x00\x00\x00\x00\x00")}}},
};

constexpr uint32_t kMaxHeight = 100000;

class TPSDStreamAnalyser : public TFormatAnalyser {
public:
  TPSDStreamAnalyser() : TFormatAnalyser(kPSD) { SetFirstBytes(0, {'8'}); SetSecondBytes(1, {'B'}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    FileSize = 0;
    const int64_t start = stream.Position();
    if (!stream.MatchString(std::string_view("8BPS\x00\x01\x00\x00\x00\x00\x00\x00", 12))) return false;
    TBigEndianScope bigEndian(stream);
    const uint16_t channels = stream.ReadWord();
    const uint32_t height = stream.ReadDWord();
    if (height > kMaxHeight) return false;
    const uint32_t width = stream.ReadDWord();
    const uint16_t depth = stream.ReadWord();
    const uint16_t mode = stream.ReadWord();
    if (channels > 24 || depth > 64 || mode > 32) return false;
    bool sectionsRead = true;
    for (int i = 0; i < 3 && sectionsRead; ++i) {
      const uint32_t length = stream.ReadDWord();
      if (length != 0 && stream.Seek(length, 1) < 0) sectionsRead = false;
    }
    if (sectionsRead) {
      const uint16_t compression = stream.ReadWord();
      if (compression == 1) FileSize = RunLengthSize(stream, start, height * channels);
      // Raw rows: the header so far and the rows, each its width in samples of depth bits.
      if (compression == 0) {
        const uint64_t size = uint64_t(stream.Position() - start) +
                              uint64_t(channels) * height * ((uint64_t(width) * depth + 7) / 8);
        if (size <= UINT32_MAX) FileSize = static_cast<uint32_t>(size);
      }
    }

    result.MimeType = "image/psd";
    result.Start = start;
    result.Stop = FileSize > 0 ? start + FileSize - 1 : 0;
    result.StopIsMinimum = FileSize == 0;
    result.Analyser = this;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }

private:
  // The header so far, the row count table and the rows it counts, in 32-bit arithmetic.
  static uint32_t RunLengthSize(TComfortDataStream& stream, int64_t start, uint32_t rows) {
    uint32_t size = static_cast<uint32_t>(stream.Position() - start) + rows * 2;
    // Up to 2.4 million counts: read them in blocks rather than one word at a time.
    uint8_t buffer[65536];
    uint32_t left = rows;
    while (left > 0) {
      const uint32_t want = std::min<uint32_t>(left, sizeof buffer / 2);
      const int32_t got = stream.Read(want * 2, buffer);
      const uint32_t counts = got > 0 ? static_cast<uint32_t>(got) / 2 : 0;
      for (uint32_t i = 0; i < counts; ++i) size += static_cast<uint32_t>(buffer[2 * i] << 8 | buffer[2 * i + 1]);
      // Counts past the disk end read as zero.
      if (counts < want) break;
      left -= want;
    }
    return size;
  }

  uint32_t FileSize = 0;
};
}  // namespace

TStreamAnalyser* CreatePSDStreamAnalyser(const TFormatContext&) { return new TPSDStreamAnalyser(); }
