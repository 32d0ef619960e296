// The bad-block list file, loaded into a disk whose reads then skip the listed ranges: a read must
// come back with every listed block zero-filled and every other block as the device holds it, and the
// list written back must load to the same list.
// ctest-labels: storage
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzzsupport.h"
#include "fuzz/support/fuzztarget.h"
#include "storage/badblocks.h"

namespace badblocks_fuzz {

constexpr uint32_t kBlockSize = 512;
// A small disk: each input reads it whole several times.
constexpr int64_t kBlocks = 128;

// Every block holds a non-zero byte of its own, and every 61st block fails to read, so the reads also
// add ranges to the loaded list.
class TStampedDisk : public fuzzsupport::TMemoryDisk {
public:
  TStampedDisk() : TMemoryDisk(nullptr, 0, kBlockSize, kBlocks) {
    Data.resize(static_cast<size_t>(kBlocks) * kBlockSize);
    for (int64_t b = 0; b < kBlocks; ++b)
      std::memset(Data.data() + b * kBlockSize, Stamp(b), kBlockSize);
  }
  static uint8_t Stamp(int64_t b) { return static_cast<uint8_t>(b % 251 + 1); }
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    for (int64_t b = first; b < first + count; ++b)
      if (b % 61 == 60) return false;
    return TMemoryDisk::readBlocksImpl(first, count, buffer);
  }
};

void ReadAndCheck(TStampedDisk& disk, int64_t first, uint32_t count) {
  std::vector<uint8_t> buffer(static_cast<size_t>(count) * kBlockSize, 0xEE);
  if (!disk.readBlocks(first, count, buffer.data())) return;
  std::vector<uint8_t> expected(buffer.size());
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t b = first + i;
    std::memset(expected.data() + static_cast<size_t>(i) * kBlockSize,
                disk.badBlockTable.IsBad(b) ? 0 : TStampedDisk::Stamp(b), kBlockSize);
  }
  if (std::memcmp(buffer.data(), expected.data(), buffer.size()) != 0) __builtin_trap();
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  fuzzsupport::InstallLogger();
  const std::string path = fuzzsupport::WriteScratchFile("badblocks.txt", data, size);
  TStampedDisk disk;
  disk.badBlockTable.LoadFromFile(path);
  // Written back and loaded again, the list is the same list.
  const std::string again = fuzzsupport::ScratchFolder() + "/badblocks-again.txt";
  disk.badBlockTable.SaveToFile(again);
  TBadBlockMan reloaded(&disk);
  reloaded.LoadFromFile(again);
  if (reloaded.ToText() != disk.badBlockTable.ToText()) __builtin_trap();

  if (!disk.open(false)) return 0;
  for (int64_t first = 0; first < kBlocks; first += 64) ReadAndCheck(disk, first, 64);
  ReadAndCheck(disk, 0, static_cast<uint32_t>(kBlocks));
  for (int64_t b = 0; b < kBlocks; b += 37) ReadAndCheck(disk, b, 1);
  disk.badBlockTable.Sort();
  ReadAndCheck(disk, 1, static_cast<uint32_t>(kBlocks - 2));
  disk.close();
  return 0;
}

}  // namespace badblocks_fuzz
