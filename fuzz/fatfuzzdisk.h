#pragma once
// An in-memory disk over the fuzzer's bytes for the FAT targets: reads only, no device; and the small
// volume that the table targets lay out.

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <vector>

#include "fuzz/support/fuzzsupport.h"

// The bytes are read where they lie, not copied: they outlive the disk (the fuzzer's input or the target's
// image), and a copy per input cost more than the reads.
class TFatFuzzDisk : public fuzzsupport::TMemoryDisk {
public:
  TFatFuzzDisk(const uint8_t* data, size_t size, size_t minSize = 512)
      : TMemoryDisk(nullptr, 0, 512, static_cast<int64_t>((std::max(size, minSize) + 511) / 512)),
        FView(data),
        FViewSize(data ? size : 0) {
    open(false);
  }

  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    if (first < 0 || first + static_cast<int64_t>(count) > FBlockCount) return false;
    const uint64_t from = static_cast<uint64_t>(first) * 512, bytes = uint64_t{count} * 512;
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t have = from < FViewSize ? std::min<uint64_t>(bytes, FViewSize - from) : 0;
    if (have) std::memcpy(out, FView + from, have);
    std::memset(out + have, 0, bytes - have);
    return true;
  }

private:
  const uint8_t* FView;
  uint64_t FViewSize;
};

// A buffer of n zero bytes kept for the next input: a fresh one each time touches fresh pages (the
// sanitizer's quarantine holds the freed ones), which cost more than the input's run.
inline std::vector<uint8_t>& ZeroedBuffer(std::vector<uint8_t>& kept, size_t n) {
  kept.assign(n, 0);
  return kept;
}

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

// The table targets' image in kept: FAT12 where the first input byte is odd, the table from the input,
// the input's bytes again as the data area (so that reads along the chains read something).
inline std::vector<uint8_t>& LayTableImage(std::vector<uint8_t>& kept, const uint8_t* data, size_t size) {
  std::vector<uint8_t>& image = ZeroedBuffer(kept, kDataOfs + 64 * 512);
  Lay(image.data(), data[0] & 1, data, size);
  std::memcpy(image.data() + kDataOfs, data, std::min<size_t>(size, 64 * 512));
  return image;
}

// The i-th of the sixteen files the table targets make from the input (of 2 bytes or more): its first
// cluster among the first 60 and its size up to 40 clusters; every other one deleted.
struct TTableFile {
  uint32_t First;
  uint32_t Bytes;
  bool Deleted;
};
inline TTableFile TableFile(const uint8_t* data, size_t size, uint32_t i) {
  const size_t k = 1 + (i * 3) % (size - 1);
  return {2 + data[k] % 60u, 512u * (1 + data[(k + 1) % size] % 40u), (i & 1) != 0};
}
}  // namespace smallfat

// The FAT16 volume whose folders hold the directory targets' bytes: 512-byte clusters, one table of 16
// sectors that chains every cluster to the next (so folders follow on into the input's bytes), and a
// 32-entry root at kRootOfs.
namespace fatdirs {
constexpr size_t kRootOfs = 512 + 16 * 512;

// The boot sector and the table at b, which holds at least kRootOfs bytes.
inline void Lay(uint8_t* b) {
  smallfat::Put16(b, 11, 512);
  b[13] = 1;
  smallfat::Put16(b, 14, 1);
  b[16] = 1;
  smallfat::Put16(b, 17, 32);
  smallfat::Put16(b, 19, 8000);
  b[21] = 0xF8;
  smallfat::Put16(b, 22, 16);
  b[510] = 0x55;
  b[511] = 0xAA;
  for (uint32_t c = 2; c < 4096; ++c) smallfat::Put16(b, 512 + 2 * c, c + 1);
}
}  // namespace fatdirs
