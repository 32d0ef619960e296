// MPEG audio frames with optional ID3 tags.

#include "carving/formats/format.h"
#include "engine/mpegaudio.h"

using enum TLogLevel;

namespace {
// The first two signatures are ID3v2.3 and ID3v2.4 tags; the third is a bare frame that starts
// with the sync byte 0xFF.
const TFormatDescription kMP3{
    "TMP3StreamAnalyser",
    {
        {"audio/mp3", "mp3", "ico_audio", "MP3 audio"},
    },
    {
        {{0, Sig("ID3\x03")}},
        {{0, Sig("ID3\x04")}},
        {{0, Sig("\xFF")}},
    },
};

// These name the 2-bit header fields by their codes for the log only; code 1 of version and code 0
// of layer are reserved.
const char* const kVersionNames[4] = {"2.5", "res", "2", "1"};
const char* const kLayerNames[4] = {"res", "III", "II", "I"};
const char* const kChannelModeNames[4] = {"stereo", "joint stereo", "dual", "single"};

// Hz by version code (0 = 2.5, 2 = 2, 3 = 1) and index.
const uint32_t kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

class TMP3StreamAnalyser : public TFormatAnalyser {
public:
  TMP3StreamAnalyser() : TFormatAnalyser(kMP3) {
    SetFirstBytes(0, {'I', 0xFF});
    // "ID3", or a frame header's sync bits.
    SetSecondBytes(1, {'D'});
    // Any second byte from 0xE0 up carries the three remaining sync bits of a frame header.
    for (uint32_t b = 0xE0; b <= 0xFF; ++b) SecondBytes.set(b);
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t h[4];
    if (stream.Read(4, h) < 4) return false;
    int64_t length = 0;
    const bool hasTag = IsID3v2Header(h);
    if (hasTag) {
      if (!SkipID3v2Tag(stream)) return false;
      // With a tag, length starts as the tag's whole size, so frame offsets below count from the
      // file's start.
      length = stream.Position() - start;
      if (length < 0 || stream.Read(4, h) < 4) return false;
    }
    const int64_t tagLength = length;
    FrameCount = 0;
    uint32_t lastLength = 0;
    // Each header read gives the next frame's length; seeking past the frame both checks it fits
    // and lands on the next header.
    while (ParseFrameHeader(h)) {
      // A frame that does not fit on the disk is not part of the file.
      if (stream.Seek(start + length + FrameLength, 0) != start + length + FrameLength) break;
      ++FrameCount;
      length += FrameLength;
      lastLength = FrameLength;
      if (stream.Read(4, h) < 4) {
        // Clearing h[0] keeps the "TAG" test below from matching stale bytes.
        h[0] = 0;
        break;
      }
    }
    // At least 100 frames in a row are required before the run counts as a file.
    if (FrameCount < 100) return false;
    // Each frame's header bounds the frame before it: only the last one may run into another file.
    const int64_t lastFrame = start + length - lastLength;
    // A "TAG" right after the last frame is an ID3v1 tag of 128 bytes.
    if (h[0] == 'T' && h[1] == 'A' && h[2] == 'G') {
      length += 128;
    } else {
      // A last frame cut short by an ID3v1 tag: the file ends 128 bytes after the tag's start.
      FrameLength = lastLength;
      // The search begins just after the last frame's 4-byte header and looks no further than one
      // frame length.
      const int64_t lastHeaderEnd = start + length - FrameLength + 4;
      if (stream.Seek(lastHeaderEnd, 0) == lastHeaderEnd && stream.SearchPattern("TAG", FrameLength))
        length = stream.Position() - start + 128;
    }
    LogFmt(DEBUG, "mp3 found");
    LogFmt(DEBUG, "Version:       %s", kVersionNames[FVersion]);
    LogFmt(DEBUG, "Layer:         %s", kLayerNames[FLayer]);
    LogFmt(DEBUG, "protection:    %d", FProtection);
    LogFmt(DEBUG, "bit rate:      %d", FBitRate);
    LogFmt(DEBUG, "sample rate:   %d", FSampleRate);
    LogFmt(DEBUG, "padding:       %d", FPadding);
    LogFmt(DEBUG, "channel mode:  %s", kChannelModeNames[FChannelMode]);
    LogFmt(DEBUG, "emphasis:      %d", FEmphasis);
    LogFmt(DEBUG, "frame length in bytes: %d", FrameLength);
    LogFmt(DEBUG, "valid frames:  %d", FrameCount);
    result.MimeType = "audio/mp3";
    result.Start = start;
    result.Stop = start + length - 1;
    result.StopIsMinimum = false;
    // Walked stops before the last frame, and WalkedFrom starts after the tag, where the first
    // frame begins.
    result.Walked = lastFrame - 1;
    if (hasTag) result.WalkedFrom = start + tagLength;
    result.Analyser = this;
    return true;
  }

  uint32_t FrameLength = 0;
  uint32_t FrameCount = 0;

private:
  static bool IsID3v2Header(const uint8_t* h) { return h[0] == 'I' && h[1] == 'D' && h[2] == '3' && (h[3] == 3 || h[3] == 4); }

  // The 6 bytes after "ID3" and the version are the revision, the flags and a size of four 7-bit
  // bytes. For example, 00 00 02 01 gives 2<<7|1 = 257, so the frames start 10+257 bytes from the
  // tag's start.
  static bool SkipID3v2Tag(TComfortDataStream& stream) {
    uint8_t b[6];
    if (stream.Read(6, b) < 6 || b[0] == 0xFF) return false;
    for (int i = 2; i < 6; ++i)
      if (b[i] >= 0x80) return false;
    const int64_t size = int64_t{b[2]} << 21 | int64_t{b[3]} << 14 | int64_t{b[4]} << 7 | b[5];
    const int64_t target = stream.Position() + size;
    return stream.Seek(target, 0) == target;
  }

  bool ParseFrameHeader(const uint8_t* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
    const uint8_t version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
    const uint8_t rateIndex = h[2] >> 4, sampleIndex = (h[2] >> 2) & 3, emphasis = h[3] & 3;
    // These reject the reserved version and layer, the free and invalid bit-rate codes, the
    // reserved sample rate and emphasis 2.
    if (version == 1 || layer == 0 || rateIndex == 0 || rateIndex == 15 || sampleIndex == 3 || emphasis == 2) return false;
    FVersion = version;
    FLayer = layer;
    FProtection = h[1] & 1;
    FEmphasis = emphasis;
    FPadding = (h[2] >> 1) & 1;
    FChannelMode = h[3] >> 6;
    // The first index separates MPEG-1 from 2 and 2.5, and 3-layer turns layer code 3 (I) into 0.
    FBitRate = kMpegAudioKbps[version == 3 ? 0 : 1][3 - layer][rateIndex];
    FSampleRate = kSampleRates[version][sampleIndex];
    if (layer == 3)
      FrameLength = (12000 * FBitRate / FSampleRate + FPadding) * 4;
    else if (layer == 2 || version == 3)
      FrameLength = 144000 * FBitRate / FSampleRate + FPadding;
    else
      FrameLength = 72000 * FBitRate / FSampleRate + FPadding;
    // A floor of 32 bytes makes every step of the walk move forward.
    return FrameLength >= 32;
  }

  uint8_t FVersion = 0, FLayer = 0, FProtection = 0, FEmphasis = 0, FPadding = 0, FChannelMode = 0;
  uint16_t FBitRate = 0;
  uint32_t FSampleRate = 0;
};
}  // namespace

TStreamAnalyser* CreateMP3StreamAnalyser(const TFormatContext&) { return new TMP3StreamAnalyser(); }
