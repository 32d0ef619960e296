#pragma once
// An in-memory disk over the fuzzer's bytes for the FAT targets: reads only, no device.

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
