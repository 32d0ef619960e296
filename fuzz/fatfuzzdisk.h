#pragma once
// An in-memory disk over the fuzzer's bytes for the FAT targets: reads only, no device.

#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/disks.h"

class TFatFuzzDisk : public TDisk {
public:
  TFatFuzzDisk(const uint8_t* data, size_t size, size_t minSize = 512) : TDisk("TFatFuzzDisk") {
    const size_t bytes = (std::max(size, minSize) + 511) / 512 * 512;
    Bytes.assign(bytes, 0);
    if (size) std::memcpy(Bytes.data(), data, size);
    SetBlockSize(512);
    FBlockCount = static_cast<int64_t>(bytes / 512);
    FName = "fuzz";
    open(false);
  }
  ~TFatFuzzDisk() override { releaseDevice(); }
  bool openImpl(bool) override { return true; }
  void closeImpl() override {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    if (first < 0 || static_cast<uint64_t>(first + count) * 512 > Bytes.size()) return false;
    std::memcpy(buffer, Bytes.data() + first * 512, static_cast<size_t>(count) * 512);
    return true;
  }
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }

  std::vector<uint8_t> Bytes;
};
