// RAID layout probe throughput: 960 candidates (three members; 5 first sectors x 8 stripe sizes x
// 4 rotations x 6 disk orders) over simulated members of a structured source, with the process's
// peak memory. Prints candidates per second and where the true layout ranked.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/logging.h"
#include "storage/raiddisk.h"
#include "storage/raidsim.h"
#include "tests/support/bytesdisk.h"

int main() {
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  const size_t blocks = 120000;
  std::vector<uint8_t> source(blocks * 512);
  uint64_t x = 88172645463325252ull;
  bool random = true;
  for (size_t b = 0, run = 0; b < blocks; ++b) {
    if (run == 0) {
      random = !random;
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      run = 20 + x % 90;
    }
    --run;
    for (size_t i = 0; i < 512; i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      const uint64_t v = random ? x : 0x4141414141414141ull;
      std::memcpy(source.data() + b * 512 + i, &v, 8);
    }
  }
  TBytesDisk disk(std::move(source));
  TRAIDSimulator sim(nullptr, &disk,
                     std::make_unique<TRAIDParameters>(TRAIDType::RAID5, 3, 63, 128, TParityRotation::backwarddyn));
  TRAIDDisk raid("bench");
  raid.setParameters(*sim.params);
  for (uint8_t i = 0; i < 3; ++i) raid.setDisk(i, sim.members[i]);
  const TParityRotationSet rotations = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);
  const auto start = std::chrono::steady_clock::now();
  raid.probeParameters(TRAIDType::RAID5, "0 32 63 64 128", "8 16 32 64 128 256 512 1024", rotations, true);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  size_t rank = 0;
  for (; rank < raid.combinations.size(); ++rank) {
    const TRAIDParameters& p = *raid.combinations[rank]->params;
    if (p.GetFirstSector(0) == 63 && p.stripeSectors == 128 && p.parityRotation == TParityRotation::backwarddyn &&
        p.DiskOrderToStr() == "1-2-3")
      break;
  }
  std::printf("candidates=%zu seconds=%.2f candidates/s=%.1f peakRSS=%.1f MiB trueLayoutRank=%zu\n",
              raid.combinations.size(), seconds, raid.combinations.size() / seconds, usage.ru_maxrss / 1024.0, rank + 1);
  delete Logger;
  return 0;
}
