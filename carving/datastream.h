#pragma once
// The byte streams every format analyser reads the scanned disk through: an abstract stream with a
// limit per read and an optional read event, the stream over the engine's cached disk, and the
// comfort stream with byte-order aware number reads, literal matching, pattern search and a
// position stack.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/datablock.h"

class TCachedDisk;

class TDataStream {
public:
  // sender, position before the read, bytes about to be taken.
  using TReadEvent = std::function<void(TDataStream* sender, int64_t position, uint32_t count)>;
  // One request never takes more than this.
  static constexpr uint32_t kMaxRequest = 100000;

  TDataStream() = default;
  virtual ~TDataStream() = default;
  TDataStream(const TDataStream&) = delete;
  TDataStream& operator=(const TDataStream&) = delete;

  // Origin 0 from the start, 1 from the position, 2 back from the end (size minus offset). The new
  // position, or -1 (position unchanged) for a target outside [0, size] or an unknown origin.
  virtual int64_t Seek(int64_t offset, int origin) = 0;
  virtual int64_t Position() { return Seek(0, 1); }
  virtual int64_t Size() {
    const int64_t here = Seek(0, 1);
    const int64_t size = Seek(0, 2);
    Seek(here, 0);
    return size;
  }

  virtual uint32_t DoRead(uint32_t count, void* buffer) = 0;
  // Empty when the bytes cannot be had. The span may point into a cache line: never keep it past the
  // next request to the stream.
  virtual std::span<const uint8_t> DoGetData(uint32_t count) = 0;
  virtual bool Open(bool writable) = 0;
  virtual void Close() = 0;

  // The one read with limits: counts of 0 or above kMaxRequest answer 0, a count past the end is cut.
  virtual int32_t Read(uint32_t count, void* buffer);
  std::span<const uint8_t> GetData(uint32_t count);
  // The count bytes at the position when the scan's window holds them all; empty otherwise. Neither
  // moves nor logs nor fires OnRead: a first look that costs no cache request.
  virtual std::span<const uint8_t> Peek(uint32_t) { return {}; }

  TReadEvent OnRead;
};

class TDiskDataStream : public TDataStream {
public:
  explicit TDiskDataStream(TCachedDisk* disk);
  // A stream for a thread beside the scan: every request copies its bytes out of the cache under the
  // cache's lock (another thread may replace a cache line at any moment), and first asks gate, whose
  // refusal fails the request as a failed read does.
  TDiskDataStream(TCachedDisk* disk, std::function<bool()> gate);

  int64_t Seek(int64_t offset, int origin) override;
  int64_t Position() override { return FPosition; }
  int64_t Size() override { return FSize; }
  uint32_t DoRead(uint32_t count, void* buffer) override;
  std::span<const uint8_t> DoGetData(uint32_t count) override;
  bool Open(bool writable) override;
  void Close() override;
  std::span<const uint8_t> Peek(uint32_t count) override {
    const uint8_t* w = InWindow(count);
    return w ? std::span<const uint8_t>(w, count) : std::span<const uint8_t>();
  }

  // The bytes the scan loop already holds at offset: requests inside them are answered from there,
  // without the cache's lock or a copy, until the window is set again or cleared. The bytes must stay
  // valid meanwhile.
  void SetWindow(int64_t offset, std::span<const uint8_t> bytes) {
    FWindowOfs = offset;
    FWindow = bytes;
  }
  void ClearWindow() { FWindow = {}; }

private:
  // The window's bytes from the position on, when it holds count of them; nullptr otherwise.
  const uint8_t* InWindow(uint32_t count) const {
    const uint64_t at = static_cast<uint64_t>(FPosition - FWindowOfs);
    if (at > FWindow.size() || count > FWindow.size() - at) return nullptr;
    return FWindow.data() + at;
  }

  // The bytes at the position into FBlock (a copy where the stream has a gate); false when they cannot
  // be had.
  bool fetch(uint32_t count);

  TCachedDisk* FDisk;
  std::function<bool()> FGate;
  TDataBlock FBlock;
  int64_t FPosition = 0;
  int64_t FSize = 0;
  std::span<const uint8_t> FWindow;
  int64_t FWindowOfs = 0;
};

class TComfortDataStream : public TDataStream {
public:
  explicit TComfortDataStream(TDataStream* inner);

  int64_t Seek(int64_t offset, int origin) override { return FInner->Seek(offset, origin); }
  uint32_t DoRead(uint32_t count, void* buffer) override { return FInner->DoRead(count, buffer); }
  std::span<const uint8_t> DoGetData(uint32_t count) override { return FInner->DoGetData(count); }
  std::span<const uint8_t> Peek(uint32_t count) override { return FInner->Peek(count); }
  bool Open(bool writable) override { return FInner->Open(writable); }
  void Close() override { FInner->Close(); }

  void SetLittleEndian(bool value) { LittleEndian = value; }

  // Missing bytes read as 0; every read advances by the bytes taken.
  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadDWord();
  uint64_t ReadQWord();
  // Sizes 1, 2, 4, 8; any other size answers 0 and reads nothing.
  uint64_t ReadValue(uint8_t size);
  // The value of a 4-byte TIFF entry value field for types 1, 2 and 4; other types read nothing.
  uint32_t ReadTiffValue(uint8_t type);
  // Empty when fewer than length bytes came back.
  std::string ReadString(uint16_t length);
  // Compares byte by byte; the differing byte is consumed, the rest is not read.
  bool MatchString(std::string_view s);
  bool MatchBytes(std::span<const uint8_t> bytes);
  // Places the stream at the first byte of the first occurrence within maxDistance bytes.
  bool SearchPattern(std::span<const uint8_t> pattern, int64_t maxDistance);
  bool SearchPattern(std::string_view pattern, int64_t maxDistance) {
    return SearchPattern(std::span(reinterpret_cast<const uint8_t*>(pattern.data()), pattern.size()), maxDistance);
  }
  void PushPosition();
  void PopPosition();

  bool LittleEndian = true;
  std::vector<uint64_t> PositionStack;

private:
  TDataStream* FInner;
};

// Switches a stream to big endian for one scope and back to little endian on every way out.
// For an analyser whose byte order follows the file's own header: little endian again on every way out.
class TLittleEndianOnExit {
public:
  explicit TLittleEndianOnExit(TComfortDataStream& stream) : FStream(stream) {}
  ~TLittleEndianOnExit() { FStream.SetLittleEndian(true); }
  TLittleEndianOnExit(const TLittleEndianOnExit&) = delete;
  TLittleEndianOnExit& operator=(const TLittleEndianOnExit&) = delete;

private:
  TComfortDataStream& FStream;
};

class TBigEndianScope {
public:
  explicit TBigEndianScope(TComfortDataStream& stream) : FStream(stream) { FStream.SetLittleEndian(false); }
  ~TBigEndianScope() { FStream.SetLittleEndian(true); }
  TBigEndianScope(const TBigEndianScope&) = delete;
  TBigEndianScope& operator=(const TBigEndianScope&) = delete;

private:
  TComfortDataStream& FStream;
};
