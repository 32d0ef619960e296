// MPEG transport streams with 188-byte packets, and with 192-byte packets (a 4-byte time code before
// each sync byte).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
std::vector<TSignature> SyncGroup(uint32_t first, uint32_t distance) {
  std::vector<TSignature> group;
  for (uint32_t i = 0; i < 4; ++i) group.push_back({first + i * distance, {0x47}});
  return group;
}

const TFormatDescription kM2TS{
    "TM2TSStreamAnalyser",
    {
        {"video/m2ts", "m2ts", "ico_video", "AVCHD video container (M2TS)"},
    },
    {
        SyncGroup(0, 188),
        SyncGroup(4, 192),
    },
};

class TM2TSStreamAnalyser : public TFormatAnalyser {
public:
  static constexpr int kWindow = 768;
  static constexpr int kMinPackets = 8;

  TM2TSStreamAnalyser() : TFormatAnalyser(kM2TS) {}

  // Zeros hold no sync byte.
  bool FindsNothingInZeros(uint32_t bytes) override { return bytes >= kWindow; }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    // Only a sync byte this early can have three more one packet apart inside the window.
    constexpr int kLastStart = kWindow - 3 * 188;
    const int64_t start = stream.Position();
    uint8_t copy[kWindow];
    // The scan's window is searched in place; elsewhere the bytes are read.
    const uint8_t* buffer = nullptr;
    if (const std::span<const uint8_t> held = stream.Peek(kWindow); held.size() == kWindow) {
      buffer = held.data();
    } else {
      if (stream.Read(kWindow, copy) < kWindow) return false;
      buffer = copy;
    }
    // The first position with four sync bytes one packet apart: a 0x47 in a table or payload before it
    // must not hide the stream.
    int sync = -1, distance = 0;
    for (int p = 0; p < kLastStart && sync < 0; ++p) {
      const void* next = std::memchr(buffer + p, 0x47, static_cast<size_t>(kLastStart - p));
      if (!next) break;
      p = static_cast<int>(static_cast<const uint8_t*>(next) - buffer);
      for (int d : {188, 192})
        if (p + 3 * d < kWindow && buffer[p + d] == 0x47 && buffer[p + 2 * d] == 0x47 && buffer[p + 3 * d] == 0x47) {
          sync = p;
          distance = d;
          break;
        }
    }
    if (sync < 0) return false;
    const int64_t firstSync = start + sync;
    // 192-byte packets begin with their time code.
    const int64_t lead = distance == 192 ? 4 : 0;
    LogFmt(DEBUG, "beginning m2ts stream check at %lld", firstSync);
    int64_t p = firstSync, stop = 0, last = firstSync - lead;
    int packets = 0;
    for (;;) {
      const int sync = SyncAt(stream, p);
      if (sync < 0) break;
      // A packet whose sync byte alone is damaged: the stream goes on in step after it. The check of
      // the closed file tells it.
      if (sync == 0 && SyncAt(stream, p + distance) == 1 && SyncAt(stream, p + 2 * distance) == 1 &&
          SyncAt(stream, p + 3 * distance) == 1) {
        LogFmt(DEBUG, "m2ts packet at %lld has no sync byte; the stream goes on after it", p - lead);
      } else if (sync == 0) {
        stop = p - 1 - lead;
        break;
      }
      last = p - lead;
      ++packets;
      p += distance;
    }
    // Four 0x47 bytes one packet apart turn up by chance about once in two gigabytes of compressed
    // data, where such a find would cut the photo or document around it; no stream is that short.
    if (packets < kMinPackets) {
      LogFmt(DEBUG, "m2ts at %lld: only %d packets in step; no stream", firstSync, packets);
      return false;
    }
    // A stream carries no length: where its packets stop, the blank rest of its last cluster shows its end.
    // Other bytes there may be the next file's, which begins on a block boundary at the end of the packets
    // or inside the last one: the stream claims its blocks up to that boundary, and a find there closes it
    // with its end not known.
    int64_t claim = 0;
    if (stop > 0 && !Blank(stream, stop + 1)) {
      const int64_t boundary = (stop + 1) / kBlock * kBlock;
      if (boundary > last) {
        LogFmt(DEBUG, "m2ts at %lld: other bytes follow its packets at %lld; sure up to %lld", firstSync, stop + 1,
               boundary);
        claim = boundary - 1;
      }
    }
    if (stop > 0) LogFmt(DEBUG, "m2ts stream end at %lld", stop);
    result.MimeType = "video/m2ts";
    result.Claim = claim;
    result.Start = std::max(start, firstSync - lead);
    result.StopIsMinimum = false;
    result.Stop = stop;
    result.Analyser = this;
    return true;
  }

private:
  static constexpr int64_t kBlock = 512;

  // The bytes from p to the end of its block (the whole block when p begins one) hold one value, 0x00 or
  // 0xFF: a cluster's slack, or space never written. The disk's end counts as blank.
  static bool Blank(TComfortDataStream& stream, int64_t p) {
    uint8_t bytes[kBlock];
    const int64_t n = kBlock - p % kBlock;
    if (stream.Seek(p, 0) != p) return true;
    const int32_t got = stream.Read(static_cast<uint32_t>(n), bytes);
    if (got <= 0) return true;
    if (bytes[0] != 0x00 && bytes[0] != 0xFF) return false;
    return std::all_of(bytes, bytes + got, [&](uint8_t b) { return b == bytes[0]; });
  }

  // 1 where the byte at p is a sync byte, 0 where it is not, -1 past the disk.
  static int SyncAt(TComfortDataStream& stream, int64_t p) {
    uint8_t b = 0;
    if (stream.Seek(p, 0) != p || stream.Read(1, &b) < 1) return -1;
    return b == 0x47 ? 1 : 0;
  }
};
}  // namespace

TStreamAnalyser* CreateM2TSStreamAnalyser(const TFormatContext&) { return new TM2TSStreamAnalyser(); }
