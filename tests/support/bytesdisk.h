#pragma once
// A read-only disk of whole 512-byte blocks over a byte vector, the tail zero-filled.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "storage/disks.h"

class TBytesDisk : public TDisk {
public:
  explicit TBytesDisk(std::vector<uint8_t> bytes) : TDisk("TBytesDisk"), FBytes(std::move(bytes)) {
    // Rounds the size up to a whole block and zero-fills the added bytes; for example, 1000 bytes
    // become 1024, which is two blocks.
    FBytes.resize((FBytes.size() + 511) / 512 * 512);
    SetBlockSize(512);
    FBlockCount = static_cast<int64_t>(FBytes.size() / 512);
  }
  ~TBytesDisk() override { releaseDevice(); }
  bool openImpl(bool) override { return true; }
  void closeImpl() override {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    // Block first starts at byte first * 512 of the padded vector.
    std::memcpy(buffer, FBytes.data() + first * 512, static_cast<size_t>(count) * 512);
    return true;
  }
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }

private:
  std::vector<uint8_t> FBytes;
};
