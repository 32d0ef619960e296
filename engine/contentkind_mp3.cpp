// MP3 (MPEG audio): an ID3v2 tag, then frames whose headers each give the next one's place, all of one
// version, layer and sample rate, up to an APE or ID3v1 tag at the end. A frame is a few hundred bytes
// long, so another file's cluster always stands where a header should.

#include <algorithm>
#include <cstring>

#include "core/byteorder.h"
#include "engine/contentwindow.h"
#include "engine/mpegaudio.h"

namespace contentkind {
namespace {

constexpr int kSampleRates[3] = {44100, 48000, 32000};
// Frames of one file: ten hours of 26 ms frames.
constexpr int64_t kMaxFrames = 1500000;

struct TMpegFrame {
  int Version = 0;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int Layer = 0;    // 1, 2 or 3
  int SampleRate = 0;
  int64_t Length = 0;  // 0: free format, which this walk cannot follow
};

bool ReadFrame(const uint8_t* h, TMpegFrame& f) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
  const int bitrateIndex = h[2] >> 4, rateIndex = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
  f.Version = version;
  f.Layer = 4 - layerBits;
  f.SampleRate = kSampleRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int kbps = kMpegAudioKbps[version == 3 ? 0 : 1][f.Layer - 1][bitrateIndex];
  if (kbps == 0) {
    f.Length = 0;
    return true;
  }
  const int64_t bps = int64_t(kbps) * 1000;
  if (f.Layer == 1) f.Length = (12 * bps / f.SampleRate + padding) * 4;
  else if (f.Layer == 3 && version != 3) f.Length = 72 * bps / f.SampleRate + padding;
  else f.Length = 144 * bps / f.SampleRate + padding;
  return f.Length >= 4;
}

// Tags after the last frame: an APE tag (its footer or header first), then an ID3v1 tag of 128 bytes.
int64_t SkipEndTags(TWindow& w, int64_t pos) {
  uint8_t h[32];
  if (w.size() - pos >= 32 && w.bytes(pos, h, 32) && std::memcmp(h, "APETAGEX", 8) == 0) {
    const int64_t size = LE32(h + 12);  // items and footer, not the header
    if (size >= 32 && size <= w.size() - pos - 32) pos += 32 + size;
  }
  if (w.size() - pos >= 128 && w.bytes(pos, h, 3) && std::memcmp(h, "TAG", 3) == 0) pos += 128;
  return pos;
}

// The frame count an encoder writes into the first frame (a "Xing" or "Info" header after the side
// information), counting that frame too; -1 when there is none.
int64_t EncoderFrameCount(TWindow& w, int64_t frame, const TMpegFrame& f, uint8_t modeByte) {
  if (f.Layer != 3) return -1;
  const bool mono = (modeByte >> 6) == 3;
  const int64_t at = frame + 4 + (f.Version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17));
  uint8_t x[12];
  if (at + 12 > frame + f.Length || !w.bytes(at, x, 12)) return -1;
  if (std::memcmp(x, "Xing", 4) != 0 && std::memcmp(x, "Info", 4) != 0) return -1;
  if (!(BE32(x + 4) & 1)) return -1;
  const int64_t count = BE32(x + 8);
  return count > 0 && count < kMaxFrames ? count + 1 : -1;
}

}  // namespace

TContentFit CheckMp3(TWindow& w, TContentWalk& walk) {
  uint8_t h[10];
  int64_t pos = 0;
  // Where a picture the tag names holds other bytes: no frame vouches for them.
  int64_t otherPicture = -1;
  // Its cover and the other pictures its tag holds, judged as their kinds are.
  TPartsJudge pictures;
  if (!w.bytes(0, h, std::min<size_t>(10, static_cast<size_t>(w.size())))) return TContentFit::Unknown;
  if (w.size() >= 10 && std::memcmp(h, "ID3", 3) == 0) {
    // The tag's size in seven-bit bytes, after its header (and before its footer, when it has one).
    if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return TContentFit::DoesNotFit;
    pos = 10 + SyncSafe(h + 6) + ((h[5] & 0x10) ? 10 : 0);
    pictures.To = std::min(pos, w.size());
    otherPicture = Id3Pictures(w, 0, pictures.To, walk.Embedded, &pictures);
    // Padding a writer leaves after the tag.
    while (pos < w.size() && w.at(pos) == 0) ++pos;
  }
  TMpegFrame first;
  int64_t frames = 0;
  int64_t expected = -1;  // the frames the encoder's own count names, with the frame that holds it
  int64_t lastFrame = 0;
  for (; pos < w.size() && frames < kMaxFrames && frames != expected; ++frames) {
    walk.SoundLength = pos;
    TMpegFrame f;
    if (w.size() - pos < 4 || !w.bytes(pos, h, 4) || !ReadFrame(h, f)) break;
    if (f.Length == 0) return TContentFit::Unknown;  // free format
    if (frames == 0) {
      first = f;
      expected = EncoderFrameCount(w, pos, f, h[3]);
    } else if (f.Version != first.Version || f.Layer != first.Layer || f.SampleRate != first.SampleRate) {
      break;
    }
    if (f.Length > w.size() - pos) return TContentFit::DoesNotFit;  // cut short
    lastFrame = pos;
    pos += f.Length;
  }
  if (w.failed()) return TContentFit::Unknown;
  if (frames < 2 || (expected > 0 && frames < expected)) return TContentFit::DoesNotFit;
  if (frames >= kMaxFrames) return TContentFit::Unknown;
  // The frames end where their count says, at the size, or at the tags that end a file; anywhere else
  // they broke, and nothing tells whether the bytes after them are the file's.
  const int64_t end = SkipEndTags(w, pos);
  if (end == pos && pos < w.size() && frames != expected) return TContentFit::DoesNotFit;
  walk.End = walk.SoundLength = end;
  // A picture of its tag holds other bytes: its frames may hold up, the file is not whole.
  if (pictures.At >= 0) {
    walk.SoundLength = pictures.At;
    return TContentFit::DoesNotFit;
  }
  // Each frame's header bounds the frame before it; the last one's rest is bounded by none.
  walk.Vouched = otherPicture >= 0 ? std::min(lastFrame, otherPicture) : lastFrame;
  return TailFits(w, end) ? TContentFit::Fits : TContentFit::DoesNotFit;
}

}  // namespace contentkind
