#pragma once
// An in-memory disk for storage tests: every physical block carries its own number, chosen blocks
// fail, writable opens can be refused, and the device calls are recorded.

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <set>
#include <utility>
#include <vector>

#include "storage/disks.h"

class TFakeDisk : public TDisk {
public:
  // physicalBlockSize 0 keeps the logical size; 2352 gives 2048-byte logical blocks at offset 16.
  TFakeDisk(int64_t blocks, uint32_t blockSize = 512, uint32_t physicalBlockSize = 0) : TDisk("TFakeDisk") {
    if (physicalBlockSize) {
      SetPhysicalBlockSize(physicalBlockSize);
    } else {
      SetBlockSize(blockSize);
    }
    PhysSize = physicalBlockSize ? physicalBlockSize : blockSize;
    FBlockCount = blocks;
    FName = "fake";
    Data.resize(static_cast<size_t>(blocks) * PhysSize);
    for (int64_t b = 0; b < blocks; ++b) StampBlock(b);
  }
  // A disk holding the given bytes (whole blocks of blockSize), without stamping blocks the bytes replace.
  TFakeDisk(std::vector<uint8_t> bytes, uint32_t blockSize) : TDisk("TFakeDisk") {
    SetBlockSize(blockSize);
    PhysSize = blockSize;
    FBlockCount = static_cast<int64_t>(bytes.size() / blockSize);
    FName = "fake";
    bytes.resize(static_cast<size_t>(FBlockCount) * PhysSize);
    Data = std::move(bytes);
  }
  // A disk reading bytes that outlive it (an image several rows scan): no copy of them is made, which
  // under the sanitizer's allocator is a fresh mapping faulted in page by page. The first write copies.
  TFakeDisk(const std::string& shared, uint32_t blockSize) : TDisk("TFakeDisk") {
    SetBlockSize(blockSize);
    PhysSize = blockSize;
    FBlockCount = static_cast<int64_t>(shared.size() / blockSize);
    FName = "fake";
    View = reinterpret_cast<const uint8_t*>(shared.data());
  }
  ~TFakeDisk() override { releaseDevice(); }

  // Fills a physical block with its number as repeated little-endian 64-bit words.
  void StampBlock(int64_t b) {
    uint8_t* p = Data.data() + b * PhysSize;
    for (uint32_t i = 0; i + 8 <= PhysSize; i += 8) std::memcpy(p + i, &b, 8);
  }

  bool openImpl(bool writable) override {
    if (KeepCallLog) OpenCalls.push_back(writable);
    if (writable && RefuseWritable) return false;
    IsOpen = true;
    FWritable = writable;
    return true;
  }
  void closeImpl() override {
    IsOpen = false;
    FWritable = false;
  }
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    std::lock_guard<std::mutex> g(CallLock);
    if (KeepCallLog) Reads.emplace_back(first, count);
    if (!IsOpen) return false;
    for (int64_t b = first; b < first + count; ++b)
      if (Failing.count(b)) {
        IncReadErrorCount(1);
        return false;
      }
    std::memcpy(buffer, (View ? View : Data.data()) + first * PhysSize, static_cast<size_t>(count) * PhysSize);
    return true;
  }
  bool writeBlocksImpl(int64_t first, uint32_t count, const void* buffer) override {
    if (KeepCallLog) Writes.emplace_back(first, count);
    if (!IsOpen || !FWritable) return false;
    if (View) {
      Data.assign(View, View + static_cast<size_t>(FBlockCount) * PhysSize);
      View = nullptr;
    }
    std::memcpy(Data.data() + first * PhysSize, buffer, static_cast<size_t>(count) * PhysSize);
    return true;
  }
  void SetReadCounter(uint32_t n) { FReadCounter = n; }
  size_t ReadCount() {
    std::lock_guard<std::mutex> g(CallLock);
    return Reads.size();
  }

  uint32_t PhysSize;
  std::vector<uint8_t> Data;
  // The shared bytes read in place of Data until the first write; null for a disk of its own bytes.
  const uint8_t* View = nullptr;
  std::set<int64_t> Failing;
  bool RefuseWritable = false;
  // Off for a disk that lives through millions of uses (a fuzz target's), whose log would fill memory.
  bool KeepCallLog = true;
  bool IsOpen = false;
  std::vector<bool> OpenCalls;
  std::vector<std::pair<int64_t, uint32_t>> Reads;
  std::vector<std::pair<int64_t, uint32_t>> Writes;
  std::mutex CallLock;
};

// The block number stamped at the start of a buffer.
inline int64_t StampOf(const uint8_t* p) {
  int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
