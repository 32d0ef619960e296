/*
 * Implements the streams declared beside it. TDataStream::Read checks the count, cuts it at the
 * end of the stream, fires OnRead and then calls DoRead; GetData only fires OnRead before calling
 * DoGetData. TDiskDataStream answers a request from the scan's window when the window holds all
 * its bytes, and otherwise through fetch from the cached disk. Without a gate, fetch calls
 * getOfsData; with one, it copies into the stream's own buffer. TComfortDataStream builds its
 * numbers byte by byte through the inner stream's GetData, and keeps a stack of the inner stream's
 * positions.
 */
#include "carving/datastream.h"

#include <algorithm>
#include <cstring>

#include "core/logging.h"
#include "storage/cacheddisk.h"

using enum TLogLevel;

namespace {
template <typename... Args>
void StreamLog(TLogLevel level, std::string_view format, const Args&... args) {
  // Nothing is logged while the global Logger is unset.
  if (Logger) Logger->LogFmt(level, format, args...);
}
}  // namespace

// ---- TDataStream ----

int32_t TDataStream::Read(uint32_t count, void* buffer) {
  // A rejected count neither reads nor moves the position.
  if (count > kMaxRequest) {
    StreamLog(ERROR, "TDataStream.Read error: parameter mismatch (cnt=%d)", count);
    return 0;
  }
  if (count == 0) {
    StreamLog(ERROR, "TDataStream.Read error reading: count is negative or zero!");
    return 0;
  }
  // Clamped at 0, so a position at or past the size cuts the count to 0, and DoRead then gets 0.
  const int64_t left = std::max<int64_t>(0, Size() - Position());
  if (count > left) {
    StreamLog(ERROR, "TDataStream.Read error: cannot read after stream end");
    // Example: size 1000, position 990, count 16 gives a count of 10.
    count = static_cast<uint32_t>(left);
  }
  // The handler sees the position before the read and the count after the cut.
  if (OnRead) OnRead(this, Position(), count);
  // count is at most kMaxRequest here, so it fits int32_t.
  return static_cast<int32_t>(DoRead(count, buffer));
}

// No limits are checked here; DoGetData applies its own.
std::span<const uint8_t> TDataStream::GetData(uint32_t count) {
  if (OnRead) OnRead(this, Position(), count);
  return DoGetData(count);
}

// ---- TDiskDataStream ----

TDiskDataStream::TDiskDataStream(TCachedDisk* disk) : FDisk(disk) {
  // Block count shifted by the block shift: 1000 blocks with shift 9 give 512000 bytes. Without a
  // disk the size is 0.
  FSize = disk ? static_cast<int64_t>(static_cast<uint64_t>(disk->GetBlockCount()) << disk->GetBlockShift()) : 0;
}

TDiskDataStream::TDiskDataStream(TCachedDisk* disk, std::function<bool()> gate)
    : TDiskDataStream(disk) {
  FGate = std::move(gate);
}

bool TDiskDataStream::fetch(uint32_t count) {
  if (!FDisk) return false;
  if (!FGate) return FDisk->getOfsData(FPosition, count, FBlock);
  // A gated stream asks the gate before every fetch, and a refusal fails the request like a failed
  // read.
  if (!FGate()) return false;
  // The buffer is asked for with kMaxRequest bytes rather than count, so later requests of any
  // allowed size can use it again.
  if (!FBlock.ownsData() || FBlock.getSize() < static_cast<int32_t>(count))
    if (!FBlock.alloc(1, static_cast<int32_t>(kMaxRequest))) return false;
  return FDisk->read(FPosition, count, FBlock.data());
}

int64_t TDiskDataStream::Seek(int64_t offset, int origin) {
  int64_t target;
  switch (origin) {
    case 0: target = offset; break;
    case 1: target = FPosition + offset; break;
    // Back from the end: size 1000 and offset 10 give 990.
    case 2: target = FSize - offset; break;
    default: return -1;
  }
  // The size itself is a valid target; a read there then gets nothing.
  if (target < 0 || target > FSize) return -1;
  FPosition = target;
  return target;
}

uint32_t TDiskDataStream::DoRead(uint32_t count, void* buffer) {
  // The checks repeat those of Read because TComfortDataStream forwards DoRead straight to this
  // method.
  if (count > kMaxRequest) {
    StreamLog(ERROR, "TDiskDataStream.Read error: parameter mismatch (cnt=%d)", count);
    return 0;
  }
  if (count == 0) {
    StreamLog(ERROR, "TDiskDataStream.Read error reading: count is negative or zero!");
    return 0;
  }
  const int64_t left = FSize - FPosition;
  if (count > left) {
    StreamLog(ERROR, "TDiskDataStream.Read error: cannot read after file end");
    count = static_cast<uint32_t>(std::max<int64_t>(0, left));
    if (count == 0) return 0;
  }
  // A hit in the window skips the cache lock, the copy and the gate.
  if (const uint8_t* w = InWindow(count)) {
    std::memcpy(buffer, w, count);
    FPosition += count;
    return count;
  }
  // A failed fetch answers 0 and leaves the position where it was.
  if (!fetch(count)) return 0;
  std::memcpy(buffer, FBlock.data(), count);
  FPosition += count;
  return count;
}

std::span<const uint8_t> TDiskDataStream::DoGetData(uint32_t count) {
  if (count > kMaxRequest) {
    StreamLog(ERROR, "TDiskDataStream.getData error: parameter mismatch (cnt=%d)", count);
    return {};
  }
  if (count == 0) {
    StreamLog(ERROR, "TDiskDataStream.getData error reading: count is negative or zero!");
    return {};
  }
  // Unlike DoRead, a request past the end is not cut: it answers empty.
  if (count > FSize - FPosition) {
    StreamLog(ERROR, "TDiskDataStream.getData error: cannot read after file end");
    return {};
  }
  // The span stays valid only until the window is set again; a span into FBlock lasts until the
  // next fetch.
  if (const uint8_t* w = InWindow(count)) {
    FPosition += count;
    return {w, count};
  }
  if (!fetch(count)) return {};
  FPosition += count;
  return {FBlock.data(), count};
}

bool TDiskDataStream::Open(bool writable) { return FDisk && FDisk->open(writable); }

void TDiskDataStream::Close() {
  if (FDisk) FDisk->close();
}

// ---- TComfortDataStream ----

TComfortDataStream::TComfortDataStream(TDataStream* inner) : FInner(inner) { PositionStack.reserve(16); }

uint8_t TComfortDataStream::ReadByte() {
  // Reads through the inner stream, so the inner stream's OnRead fires, not this one's. An empty
  // answer gives 0 and does not move the position.
  const std::span<const uint8_t> b = FInner->GetData(1);
  return b.empty() ? 0 : b[0];
}

uint16_t TComfortDataStream::ReadWord() {
  const uint16_t b0 = ReadByte();
  const uint16_t b1 = ReadByte();
  // Bytes 0x34, 0x12 give 0x1234 in little endian and 0x3412 in big endian.
  return LittleEndian ? static_cast<uint16_t>(b0 | b1 << 8) : static_cast<uint16_t>(b0 << 8 | b1);
}

uint32_t TComfortDataStream::ReadDWord() {
  uint32_t b[4];
  for (uint32_t& x : b) x = ReadByte();
  return LittleEndian ? b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24 : b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

uint64_t TComfortDataStream::ReadQWord() {
  const uint64_t d0 = ReadDWord();
  const uint64_t d1 = ReadDWord();
  // In little endian the first dword read is the low half.
  return LittleEndian ? d1 << 32 | d0 : d0 << 32 | d1;
}

uint64_t TComfortDataStream::ReadValue(uint8_t size) {
  switch (size) {
    case 1: return ReadByte();
    case 2: return ReadWord();
    case 4: return ReadDWord();
    case 8: return ReadQWord();
    default: return 0;
  }
}

// Each listed type takes exactly the 4 bytes of the field: type 1 keeps the first byte and reads
// past three more, and type 2 keeps the first word and reads past the second.
uint32_t TComfortDataStream::ReadTiffValue(uint8_t type) {
  switch (type) {
    case 1: {
      const uint32_t v = ReadByte();
      ReadByte();
      ReadWord();
      return v;
    }
    case 2: {
      const uint32_t v = ReadWord();
      ReadWord();
      return v;
    }
    case 4: return ReadDWord();
    default: return 0;
  }
}

std::string TComfortDataStream::ReadString(uint16_t length) {
  std::string s(length, '\0');
  if (length == 0) return s;
  // Goes through Read, so its limits apply; a short read still advances by the bytes it took, yet
  // the answer is empty.
  const int32_t got = Read(length, s.data());
  if (got < static_cast<int32_t>(length)) return {};
  return s;
}

bool TComfortDataStream::MatchString(std::string_view s) {
  for (char c : s)
    if (ReadByte() != static_cast<uint8_t>(c)) return false;
  return true;
}

bool TComfortDataStream::MatchBytes(std::span<const uint8_t> bytes) {
  for (uint8_t c : bytes)
    if (ReadByte() != c) return false;
  return true;
}

bool TComfortDataStream::SearchPattern(std::span<const uint8_t> pattern, int64_t maxDistance) {
  constexpr uint32_t kWindow = 1024;
  const size_t n = pattern.size();
  // The failure table and the window have a fixed size of kWindow, so longer patterns are refused.
  if (n == 0 || n > kWindow) return false;
  // Prefix function: after a mismatch the longest matched prefix that is still a suffix of what was
  // read carries over, also across windows, so no occurrence is skipped.
  uint16_t fail[kWindow];
  fail[0] = 0;
  // For the pattern abab the table becomes 0, 0, 1, 2; a mismatch after abab matched falls back to
  // ab.
  for (size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = fail[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    fail[i] = static_cast<uint16_t>(k);
  }
  const int64_t start = Position();
  uint8_t window[kWindow];
  size_t matched = 0;
  int64_t walked = 0;
  while (walked >= 0 && walked < maxDistance) {
    // Reads in pieces of at most kWindow, the last one cut to maxDistance: 2500 gives 1024, 1024
    // and 452.
    const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(maxDistance - walked, kWindow));
    const int32_t got = Read(want, window);
    // On failure the position is not restored: it stays after the bytes already read.
    if (got <= 0) return false;
    for (int32_t i = 0; i < got; ++i) {
      while (matched > 0 && window[i] != pattern[matched]) matched = fail[matched - 1];
      if (window[i] == pattern[matched]) ++matched;
      if (matched == n) {
        const int64_t end = walked + i + 1;  // bytes from start through the occurrence's last byte
        // Example: start 100, n 4, a match at i 5 of the second window (walked 1024) gives end
        // 1030 and a seek to 1126, the occurrence's first byte.
        Seek(start + end - static_cast<int64_t>(n), 0);
        return true;
      }
    }
    walked += got;
  }
  return false;
}

void TComfortDataStream::PushPosition() {
  // Records the inner stream's position, which this stream shares through its forwarding Seek.
  const int64_t p = FInner->Position();
  StreamLog(DEBUG, "push: %d\\n", p);
  PositionStack.push_back(static_cast<uint64_t>(p));
}

void TComfortDataStream::PopPosition() {
  // A pop without a matching push logs and leaves the position unchanged.
  if (PositionStack.empty()) {
    StreamLog(ERROR, ">>>>> ERROR: stack is empty!\\n");
    return;
  }
  const uint64_t p = PositionStack.back();
  PositionStack.pop_back();
  StreamLog(DEBUG, "top: %d", p);
  StreamLog(DEBUG, "pop");
  FInner->Seek(static_cast<int64_t>(p), 0);
}
