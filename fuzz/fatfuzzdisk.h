#pragma once
// An in-memory disk over the fuzzer's bytes for the FAT targets: reads only, no device; and the small
// volume that the table targets lay out.

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "fuzz/support/fuzzsupport.h"

class TFatFuzzDisk : public fuzzsupport::TMemoryDisk {
public:
  TFatFuzzDisk(const uint8_t* data, size_t size, size_t minSize = 512)
      : TMemoryDisk(data, size, 512, static_cast<int64_t>((std::max(size, minSize) + 511) / 512)) {
    open(false);
  }
};

// The small FAT12 or FAT16 volume of the table targets: 512-byte sectors and clusters, one reserved
// sector, one table of four sectors, a root of 16 entries, then the data area.
namespace smallfat {
constexpr size_t kFatOfs = 512, kFatBytes = 2048, kRootOfs = kFatOfs + kFatBytes, kDataOfs = kRootOfs + 512;

inline void Put16(uint8_t* b, size_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// The boot sector at b, and the table from the input's bytes after its first (as many as there are).
inline void Lay(uint8_t* b, bool fat12, const uint8_t* data, size_t size) {
  Put16(b, 11, 512);
  b[13] = 1;
  Put16(b, 14, 1);
  b[16] = 1;
  Put16(b, 17, 16);
  Put16(b, 19, fat12 ? 2000 : 8000);
  b[21] = 0xF8;
  Put16(b, 22, 4);
  b[510] = 0x55;
  b[511] = 0xAA;
  std::memcpy(b + kFatOfs, data + 1, std::min(size - 1, kFatBytes));
}

// Root entry i: a file named FILEx.BIN (x the letter of i), deleted when asked.
inline void PutFileEntry(uint8_t* b, uint32_t i, bool deleted) {
  uint8_t* e = b + kRootOfs + 32 * i;
  std::memcpy(e, "FILE    BIN", 11);
  e[4] = uint8_t('A' + i);
  if (deleted) e[0] = 0xE5;
  e[11] = 0x20;
}
}  // namespace smallfat
