#pragma once
// What the RAID tests share: member files written by the independent splitter (tests/storage/raid_split.py),
// disks over bytes in memory, cheap random and structured sources.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/printf.h"
#include "storage/raiddisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace raidtest {

namespace fs = std::filesystem;

constexpr TParityRotation kAllRotations[] = {TParityRotation::none,        TParityRotation::forward,
                                             TParityRotation::backward,    TParityRotation::forwarddyn,
                                             TParityRotation::backwarddyn, TParityRotation::forwarddelay,
                                             TParityRotation::backwarddelay};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> out(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return out;
}

// A disk over bytes in memory, failing where asked.
inline std::unique_ptr<TFakeDisk> MemoryDisk(const std::vector<uint8_t>& bytes) {
  auto disk = std::make_unique<TFakeDisk>(static_cast<int64_t>(bytes.size() / 512));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(disk->Data.size()), disk->Data.begin());
  return disk;
}

// Runs the independent splitter; answers the member files' bytes by slot.
inline std::vector<std::vector<uint8_t>> Split(const TTempDir& dir, const std::string& source, int n, TParityRotation rotation,
                                        int stripe, const std::string& firsts, const std::string& order = "",
                                        const std::string& memberBlocks = "") {
  const std::string out = dir / "members";
  fs::remove_all(out);
  fs::create_directories(out);
  std::vector<std::string> args{Python3(), std::string(std::getenv("KV_SOURCE_DIR")) + "/tests/storage/raid_split.py",
                                source, out, std::to_string(n), ParityRotationName(rotation), std::to_string(stripe),
                                firsts, order};
  if (!memberBlocks.empty()) args.push_back(memberBlocks);
  int code = -1;
  const std::string text = RunCapture(args, &code);
  EXPECT_EQ(code, 0) << text;
  std::vector<std::vector<uint8_t>> members;
  for (int i = 0; i < n; ++i) members.push_back(ReadFileBytes(out + "/m" + std::to_string(i) + ".img"));
  return members;
}

// A cheap generator: the tests fill tens of megabytes in a debug build.
struct TXorShift {
  uint64_t State;
  uint64_t operator()() {
    State ^= State << 13;
    State ^= State >> 7;
    State ^= State << 17;
    return State;
  }
};

inline std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> data(size);
  TXorShift rng{0x9E3779B97F4A7C15ull ^ seed};
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t v = rng();
    std::memcpy(data.data() + i, &v, std::min<size_t>(8, size - i));
  }
  return data;
}

class RaidTest : public LoggedTest {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }
  TTempDir Dir;
};

// A source whose blocks switch between runs of one byte and random data at places unrelated to any stripe,
// so that stripe boundaries of a wrong layout show entropy jumps the true layout does not.
inline std::vector<uint8_t> StructuredSource(size_t blocks, uint32_t seed) {
  std::vector<uint8_t> data = RandomBytes(blocks * 512, seed);
  TXorShift rng{seed + 1ull};
  bool random = true;
  for (size_t b = 0, runLeft = 0; b < blocks; ++b) {
    if (runLeft == 0) {
      random = !random;
      runLeft = 20 + rng() % 90;
    }
    --runLeft;
    if (!random) std::memset(data.data() + b * 512, 'A', 512);
  }
  return data;
}

}  // namespace raidtest
