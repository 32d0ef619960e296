// MPEG transport streams: packets of 188 bytes, or of 192 bytes with a 4-byte time code before each
// sync byte (AVCHD and Blu-ray files, which also come in whole aligned units of 32 packets). Each packet
// begins with the sync byte 0x47 in its place; another file's bytes, or a lost cluster, move it.

#include <algorithm>

#include "engine/contentwindow.h"

namespace contentkind {
namespace {
constexpr uint8_t kSync = 0x47;
constexpr int64_t kAlignedUnit = 32 * 192;
// A larger stream is checked at its first and last packets only: the carving walked every sync byte.
constexpr int64_t kPacketWalkLimit = 256 << 20;
// Zero bytes that end a packet: payloads end in a start code's first zeros at most, the last packet of a
// stream in stuffing (0xFF). More are blank space that began inside the packet.
constexpr int kMaxEndZeros = 8;

// A stream begins with its tables (the program association, the service description) on their reserved
// PIDs, each packet opening a table: a stream that begins with any other packet is a piece of one.
bool OpensWithTables(TWindow& w, int64_t lead) {
  uint8_t h[3];
  if (!w.bytes(lead, h, 3)) return true;
  const uint32_t pid = (uint32_t{h[1]} & 0x1F) << 8 | h[2];
  return (h[1] & 0x40) && pid <= 0x1F;
}

// The last packet [pos - packet, pos) ends in more zero bytes than a stream's own.
bool EndsInZeros(TWindow& w, int64_t pos, int64_t packet) {
  if (pos < packet) return false;
  uint8_t tail[kMaxEndZeros + 1];
  if (!w.bytes(pos - int64_t(sizeof tail), tail, sizeof tail)) return false;
  return std::all_of(std::begin(tail), std::end(tail), [](uint8_t b) { return b == 0; });
}
}  // namespace

TContentFit CheckTransportStream(TWindow& w, TContentWalk& walk) {
  // The packet size is where the second sync byte stands.
  int64_t packet = 0, lead = 0;
  if (w.at(0) == kSync && w.at(188) == kSync) packet = 188;
  else if (w.at(4) == kSync && w.at(196) == kSync) packet = 192, lead = 4;
  if (packet == 0) return w.failed() ? TContentFit::Unknown : TContentFit::DoesNotFit;
  const int64_t packets = w.size() / packet;
  int64_t pos = w.size() > kPacketWalkLimit ? (packets - 1) * packet : 0;
  for (; pos + packet <= w.size(); pos += packet) {
    const int sync = w.at(pos + lead);
    if (sync < 0) return TContentFit::Unknown;
    if (sync != kSync) {
      walk.SoundLength = pos;
      return TContentFit::DoesNotFit;
    }
  }
  walk.End = walk.SoundLength = pos;
  // Each sync byte bounds the packet before it; the last packet's rest is bounded by none.
  walk.Vouched = std::max<int64_t>(0, pos - packet);
  // A piece of a stream (its start lies elsewhere), or one whose last packet runs into blank space: sound as
  // far as it goes, and not whole.
  if (!OpensWithTables(w, lead) || EndsInZeros(w, pos, packet)) {
    if (w.failed()) return TContentFit::Unknown;
    walk.PartMissing = true;
    return TContentFit::DoesNotFit;
  }
  if (pos < w.size() && !TailFits(w, pos)) {
    // The head of one more packet, its sync byte in place (or not yet reached): the stream was cut inside
    // that packet, whose rest is missing. Its bytes are the stream's own.
    const int sync = pos + lead < w.size() ? w.at(pos + lead) : kSync;
    if (sync < 0) return TContentFit::Unknown;
    if (sync == kSync) {
      walk.End = walk.SoundLength = w.size();
      walk.PartMissing = true;
    }
    return TContentFit::DoesNotFit;
  }
  // A time-coded stream stops only at the end of an aligned unit: short of one, its rest is elsewhere.
  if (packet == 192 && pos % kAlignedUnit != 0) {
    walk.PartMissing = true;
    return TContentFit::DoesNotFit;
  }
  return TContentFit::Fits;
}

}  // namespace contentkind
