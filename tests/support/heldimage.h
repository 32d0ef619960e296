#pragma once
// An image file read as a disk whose read of one chosen byte is held until the test lets go: a test acts
// while an operation is in the middle of its work, whatever the machine's speed. Beside the walk's gate,
// which holds every worker read, this one lets the reads before that byte through.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "storage/imagedisk.h"

struct TByteGate {
  std::atomic<int64_t> At{-1};  // the byte whose read is held; -1 holds nothing
  std::atomic<bool> Held{false};
  std::atomic<bool> Released{false};
};

class TByteHeldImageDisk : public TImageDisk {
public:
  TByteHeldImageDisk(const std::string& fileName, std::shared_ptr<TByteGate> gate)
      : TImageDisk(fileName), Gate(std::move(gate)) {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    const int64_t at = Gate->At.load();
    const int64_t from = first * FBlockSize, to = (first + count) * FBlockSize;
    if (at >= from && at < to && !Gate->Held.exchange(true)) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);  // only to catch a hang
      while (!Gate->Released.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return TImageDisk::readBlocksImpl(first, count, buffer);
  }

private:
  std::shared_ptr<TByteGate> Gate;
};
