#pragma once
// Small reads for the archive, document and picture measures: whole fields at an absolute offset, or
// nothing, and single bytes of a walk.

#include <cstdint>
#include <cstring>
#include <vector>

#include "carving/datastream.h"

namespace byteread {

// True only when all n bytes at pos came back.
inline bool ReadAt(TComfortDataStream& s, int64_t pos, void* buffer, uint32_t n) {
  if (pos < 0 || s.Seek(pos, 0) != pos) return false;
  return s.Read(n, buffer) == static_cast<int32_t>(n);
}

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | (static_cast<uint32_t>(Le16(p + 2)) << 16); }
inline uint64_t Le64(const uint8_t* p) { return Le32(p) | (static_cast<uint64_t>(Le32(p + 4)) << 32); }
inline uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (p[2] << 8) | p[3];
}

// Bytes at offsets that mostly ascend (a walk of run-length packets), read from the disk 64 KiB at a time.
class TByteCursor {
public:
  explicit TByteCursor(TComfortDataStream& s) : FStream(s), FBuffer(65536) {}

  // The byte at pos; false where the disk holds none.
  bool At(int64_t pos, uint8_t& b) {
    if (pos < FAt || pos - FAt >= FHave) {
      FAt = pos;
      FHave = FStream.Seek(pos, 0) == pos ? FStream.Read(static_cast<uint32_t>(FBuffer.size()), FBuffer.data()) : 0;
      if (FHave <= 0) return false;
    }
    b = FBuffer[static_cast<size_t>(pos - FAt)];
    return true;
  }

private:
  TComfortDataStream& FStream;
  std::vector<uint8_t> FBuffer;
  int64_t FAt = 0;
  int32_t FHave = 0;
};

}  // namespace byteread
