// MPEG transport streams with 188-byte packets, and with 192-byte packets (a 4-byte time code before
// each sync byte).

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "carving/formats/format.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// A run of blocks is searched 32 bytes a compare where the processor has them.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define KV_M2TS_WIDE 1
#endif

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
  // Only a sync byte this early can have three more one packet apart inside the window.
  static constexpr int kLastStart = kWindow - 3 * 188;
  // The sync search compares thirteen runs of sixteen bytes.
  static_assert(kLastStart > 192 && kLastStart <= 208 && 208 <= kWindow);

  TM2TSStreamAnalyser() : TFormatAnalyser(kM2TS) {}

  // Whether four sync bytes stand a packet after each other from p, and at which distance.
  static bool InStep(const uint8_t* buffer, int p, int& distance) {
    for (int d : {188, 192})
      if (p + 3 * d < kWindow && buffer[p + d] == 0x47 && buffer[p + 2 * d] == 0x47 && buffer[p + 3 * d] == 0x47) {
        distance = d;
        return true;
      }
    return false;
  }

#if defined(__SSE2__)
  // The places a sync may start at in the last of the four words of marks.
  static constexpr uint64_t kLastWordMask = (uint64_t{1} << (kLastStart - 192)) - 1;

  // Of the 0x47 bytes marked in words (bit p: byte p), the first with three more one packet after it.
  [[gnu::always_inline]] static int FirstInStep(const uint8_t* buffer, const uint64_t (&words)[4], int& distance) {
    // About half the blocks of random bytes have no 0x47 there.
    if ((words[0] | words[1] | words[2] | words[3]) == 0) return -1;
    // Word by word written out: most words hold no 0x47, and a loop over them costs more than the looks.
    const auto inWord = [&](int w) {
      for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        const int p = 64 * w + std::countr_zero(bits);
        if (InStep(buffer, p, distance)) return p;
      }
      return -1;
    };
    int p = inWord(0);
    if (p < 0) p = inWord(1);
    if (p < 0) p = inWord(2);
    if (p < 0) p = inWord(3);
    return p;
  }
#endif

  // The first position in the kWindow bytes at buffer with four sync bytes one packet apart (distance
  // its packet size), -1 where none is: a 0x47 in a table or payload before it must not hide the stream.
  [[gnu::always_inline]] static int FirstSync(const uint8_t* buffer, int& distance) {
#if defined(__SSE2__)
    // Asked at every block of a scan, where a 0x47 comes about once: the places of every 0x47 before
    // kLastStart as bits, sixteen bytes a compare, then each of them in order.
    const __m128i sync = _mm_set1_epi8(0x47);
    const auto places = [&](int chunk) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + 16 * chunk));
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, sync))));
    };
    const auto word = [&](int first) {
      return places(first) | places(first + 1) << 16 | places(first + 2) << 32 | places(first + 3) << 48;
    };
    const uint64_t words[4] = {word(0), word(4), word(8), places(12) & kLastWordMask};
    return FirstInStep(buffer, words, distance);
#else
    for (int p = 0; p < kLastStart; ++p) {
      const void* next = std::memchr(buffer + p, 0x47, static_cast<size_t>(kLastStart - p));
      if (!next) break;
      p = static_cast<int>(static_cast<const uint8_t*>(next) - buffer);
      if (InStep(buffer, p, distance)) return p;
    }
    return -1;
#endif
  }

#if defined(KV_M2TS_WIDE)
  // The places of the 0x47 bytes among the 64 from bytes, as bits.
  [[gnu::target("avx2")]] static uint64_t SyncPlacesWide(const uint8_t* bytes) {
    const __m256i sync = _mm256_set1_epi8(0x47);
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + 32));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, sync)))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, sync)))) << 32;
  }

  // FirstSync's search with 32-byte compares: six of them and one of sixteen bytes.
  [[gnu::target("avx2")]] static int FirstSyncWide(const uint8_t* buffer, int& distance) {
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + 192));
    const uint64_t words[4] = {
        SyncPlacesWide(buffer), SyncPlacesWide(buffer + 64), SyncPlacesWide(buffer + 128),
        static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(last, _mm_set1_epi8(0x47))))) &
            kLastWordMask};
    return FirstInStep(buffer, words, distance);
  }

  [[gnu::target("avx2")]] static uint32_t QuietRunWide(const uint8_t* data, size_t held, uint32_t count,
                                                       uint32_t step) {
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = static_cast<size_t>(i) * step;
      int distance = 0;
      if (held - at < kWindow || FirstSyncWide(data + at, distance) >= 0) return i;
    }
    return count;
  }
#endif

  // Zeros hold no sync byte.
  bool FindsNothingInZeros(uint32_t bytes) override { return bytes >= kWindow; }

  bool FindsNothingAt(std::span<const uint8_t> bytes) const override {
    int distance = 0;
    return bytes.size() >= kWindow && FirstSync(bytes.data(), distance) < 0;
  }

  uint32_t QuietRun(const uint8_t* data, size_t held, uint32_t count, uint32_t step) const override {
#if defined(KV_M2TS_WIDE)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return QuietRunWide(data, held, count, step);
#endif
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = static_cast<size_t>(i) * step;
      int distance = 0;
      if (held - at < kWindow || FirstSync(data + at, distance) >= 0) return i;
    }
    return count;
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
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
    int distance = 0;
    const int sync = FirstSync(buffer, distance);
    if (sync < 0) return false;
    const int64_t firstSync = start + sync;
    // 192-byte packets begin with their time code.
    const int64_t lead = distance == 192 ? 4 : 0;
    LogFmt(DEBUG, "beginning m2ts stream check at %lld", firstSync);
    int64_t p = firstSync, stop = 0, last = firstSync - lead;
    int packets = 0;
    TPacketHeads heads;
    for (;;) {
      uint8_t head[kHeadBytes] = {};
      const int sync = packets < kHeadPackets ? HeadAt(stream, p, head) : SyncAt(stream, p);
      if (sync < 0) break;
      // A packet whose sync byte alone is damaged: the stream goes on in step after it. The check of
      // the closed file tells it.
      if (sync == 0 && SyncAt(stream, p + distance) == 1 && SyncAt(stream, p + 2 * distance) == 1 &&
          SyncAt(stream, p + 3 * distance) == 1) {
        LogFmt(DEBUG, "m2ts packet at %lld has no sync byte; the stream goes on after it", p - lead);
      } else if (sync == 0) {
        stop = p - 1 - lead;
        break;
      } else if (packets < kHeadPackets) {
        heads.add(head);
      }
      last = p - lead;
      ++packets;
      p += distance;
      // The heads decide before the rest is walked: a stream whose counters are out of step is met again
      // at each of its blocks, and walking it to its end from each would take its length squared.
      if (packets == kHeadPackets && !heads.credible()) {
        LogFmt(DEBUG, "m2ts at %lld: its first %d packets are in step, but their heads are no stream's", firstSync,
               packets);
        return false;
      }
    }
    // Four 0x47 bytes one packet apart turn up by chance about once in two gigabytes of compressed
    // data, where such a find would cut the photo or document around it; no stream is that short.
    if (packets < kMinPackets) {
      LogFmt(DEBUG, "m2ts at %lld: only %d packets in step; no stream", firstSync, packets);
      return false;
    }
    // Sync bytes in step are not enough: a folder of names ending in "G" every 32 bytes has them every 192.
    if (!heads.credible()) {
      LogFmt(DEBUG, "m2ts at %lld: %d packets in step, but their heads are no stream's", firstSync, packets);
      return false;
    }
    const int64_t first = std::max(start, firstSync - lead);
    if (stop > 0 && !Blank(stream, stop + 1)) {
      // Other bytes follow the packets. Where the file could have been cut inside its last packet (at an
      // allocation unit's boundary from its start), the rest of that packet may be another file's bytes:
      // the stream ends there, its last packet incomplete, unless the packet's stuffing runs on past it.
      const int64_t unit = CutUnit(start);
      const int64_t cut = start + (stop - start) / unit * unit;
      if (cut > last && !StuffingRunsOver(stream, last + lead, cut)) {
        LogFmt(DEBUG, "m2ts at %lld: other bytes follow its packets at %lld, and its last packet may hold them "
               "from %lld; it ends there", firstSync, stop + 1, cut);
        stop = cut - 1;
      }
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
    // Its packets stop, and other bytes go on: no stream ends without its slack (blank) or the next file.
    const bool cutShort = stop > 0 && !Blank(stream, stop + 1);
    if (stop > 0) LogFmt(DEBUG, "m2ts stream end at %lld", stop);
    result.MimeType = "video/m2ts";
    result.Claim = claim;
    result.CutShort = cutShort;
    // Nor does a stream carry an end mark: where its packets stop (blank space, another file, the disk's
    // end) may be its end or only where its rest was lost. Never listed as whole.
    result.SizeUnknown = true;
    // Each sync byte bounds the packet before it.
    result.Walked = last - 1;
    result.Start = first;
    result.StopIsMinimum = false;
    result.Stop = stop;
    result.Analyser = this;
    return true;
  }

private:
  static constexpr int64_t kBlock = 512;
  // The heads of the first packets are weighed: the sync byte and the five bytes after it.
  static constexpr int kHeadPackets = 32;
  static constexpr int kHeadBytes = 6;

  // Whether the first packets' heads are a stream's: each says it carries an adaptation field, a payload or
  // both (never neither), an adaptation field alone fills its packet, and the packets of one stream (a PID
  // met before) count on by one for each payload, as the counters of a muxer do; a stream's packets repeat
  // their few PIDs, where bytes that only happen to hold sync bytes in step name a new one each time.
  class TPacketHeads {
  public:
    void add(const uint8_t* h) {
      ++FCount;
      const uint32_t pid = (uint32_t{h[1]} & 0x1F) << 8 | h[2];
      const int control = (h[3] >> 4) & 3, counter = h[3] & 15;
      if (control == 0 || (control == 2 && h[4] != 183) || (control == 3 && h[4] > 182)) {
        ++FBroken;
        return;
      }
      // Null packets carry no count.
      if (pid == 0x1FFF) {
        ++FRepeats;
        return;
      }
      const auto seen = FCounters.find(pid);
      bool twice = false;
      if (seen != FCounters.end()) {
        ++FRepeats;
        const bool discontinuity = (control & 2) && h[4] > 0 && (h[5] & 0x80);
        const auto [before, again] = seen->second;
        // A payload counts on by one (a packet may be sent twice in a row, keeping its count); an
        // adaptation field alone does not.
        twice = (control & 1) && counter == before;
        const bool inStep = (control & 1) ? counter == ((before + 1) & 15) || (twice && !again) : counter == before;
        if (!inStep) ++(discontinuity ? FExcused : FBroken);
      }
      FCounters[pid] = {counter, twice};
    }
    // A discontinuity is marked where a stream was spliced, now and then: bytes that repeat one head with
    // that mark set (a folder's entries whose times end alike) would pass every count with it.
    bool credible() const {
      return FBroken == 0 && FExcused * 4 <= FCount && FRepeats * 4 >= FCount && FRepeats >= 2;
    }

  private:
    std::map<uint32_t, std::pair<int, bool>> FCounters;  // per PID: the last count, and whether it came twice
    int FCount = 0;
    int FRepeats = 0;
    int FBroken = 0;
    int FExcused = 0;  // counters out of step under a discontinuity mark
  };

  // The allocation unit a file could have been cut at, counted from its start: the file system's where it
  // is known, else the largest of 512 to 4096 bytes that the start lies on a boundary of.
  int64_t CutUnit(int64_t start) const {
    if (AllocUnit >= kBlock) return AllocUnit;
    int64_t unit = 4096;
    while (unit > kBlock && start % unit != 0) unit /= 2;
    return unit;
  }

  // The packet at packet (its sync byte) has an adaptation field whose stuffing (0xFF) runs from before
  // cut to the field's end: the bytes at cut are the packet's own.
  static bool StuffingRunsOver(TComfortDataStream& stream, int64_t packet, int64_t cut) {
    uint8_t h[6];
    if (stream.Seek(packet, 0) != packet || stream.Read(6, h) < 6) return false;
    // A field that would run past its packet is no stuffing to go by.
    if (!(h[3] & 0x20) || h[4] == 0 || h[4] > 183) return false;
    const int64_t fieldEnd = packet + 5 + h[4];
    if (cut <= packet + 6 || cut >= fieldEnd) return false;
    uint8_t bytes[183];
    const int64_t from = cut - 1;
    const int32_t n = static_cast<int32_t>(fieldEnd - from);
    if (stream.Seek(from, 0) != from || stream.Read(static_cast<uint32_t>(n), bytes) < n) return false;
    return std::all_of(bytes, bytes + n, [](uint8_t b) { return b == 0xFF; });
  }

  // Like SyncAt, with the packet's first kHeadBytes bytes in head.
  static int HeadAt(TComfortDataStream& stream, int64_t p, uint8_t* head) {
    if (stream.Seek(p, 0) != p) return -1;
    const int32_t got = stream.Read(kHeadBytes, head);
    if (got < 1) return -1;
    return head[0] == 0x47 ? 1 : 0;
  }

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
