// RAID layout probe throughput over simulated members of a structured source, with the process's peak
// memory. Prints candidates per second and where the true layout ranked, for:
//  - three members, 960 candidates (5 first sectors x 8 stripe sizes x 4 rotations x 6 disk orders);
//  - four members with the candidate lists of the shipped raidproducts.ini (RAID5 and RAID0 products).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/logging.h"
#include "storage/raiddisk.h"
#include "storage/raidsim.h"
#include "tests/support/bytesdisk.h"
#include "tests/support/structuredsource.h"

namespace {

// One probe case. The first five fields give the true layout the members are built with; `firsts`
// and `stripes` are the candidate lists as space-separated text; `rotations` and `probeOrder`
// decide whether parity rotations and disk orders are searched.
struct TCase {
  const char* name;
  TRAIDType type;
  uint8_t members;
  int64_t firstSector;
  int32_t stripe;
  TParityRotation rotation;
  std::string firsts, stripes;
  TParityRotationSet rotations;
  bool probeOrder;
};

void Run(const TCase& c) {
  // The fixed seed produces the same source, and so the same members, on every run.
  TBytesDisk disk(StructuredSource(160000, 88172645463325252ull, 'A'));
  // The simulator splits the source into members according to the true layout; the RAID disk then
  // gets the same parameters and those members before probing.
  TRAIDSimulator sim(nullptr, &disk,
                     std::make_unique<TRAIDParameters>(c.type, c.members, c.firstSector, c.stripe, c.rotation));
  TRAIDDisk raid("bench");
  raid.setParameters(*sim.params);
  for (uint8_t i = 0; i < c.members; ++i) raid.setDisk(i, sim.members[i]);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = raid.probeParameters(c.type, c.firsts, c.stripes, c.rotations, c.probeOrder);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MiB.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  size_t rank = 0;
  // Only the disk order of this layout is compared, so its first sector of 0 and stripe of 1 do
  // not matter.
  const std::string order = TRAIDParameters(c.type, c.members, 0, 1, c.rotation).DiskOrderToStr();
  // If no candidate matches, `rank` ends at the candidate count, and the printed rank is one past
  // it (961 of 960).
  for (; rank < raid.combinations.size(); ++rank) {
    const TRAIDParameters& p = *raid.combinations[rank]->params;
    if (p.GetFirstSector(0) == c.firstSector && p.stripeSectors == c.stripe && p.parityRotation == c.rotation &&
        p.DiskOrderToStr() == order)
      break;
  }
  std::printf("%s: members=%d probed=%d candidates=%zu seconds=%.2f candidates/s=%.1f peakRSS=%.1f MiB "
              "trueLayoutRank=%zu\n",
              c.name, c.members, ok ? 1 : 0, raid.combinations.size(), seconds, raid.combinations.size() / seconds,
              usage.ru_maxrss / 1024.0, rank + 1);
}

}  // namespace

int main() {
  Logger = new TLogger();
  Logger->SetLogLevel(TLogLevel::NONE);
  // The four rotations used are bits 1 through 4 of the set.
  const TParityRotationSet four = (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4);
  // The true layout, first sector 63 and stripe 128, appears in both candidate lists.
  Run({"three members", TRAIDType::RAID5, 3, 63, 128, TParityRotation::backwarddyn, "0 32 63 64 128",
       "8 16 32 64 128 256 512 1024", four, true});
  // KV_SOURCE_TREE must be defined when the tool is compiled, because it locates the shipped file.
  TRAIDProductsFile products(std::string(KV_SOURCE_TREE) + "/data/raidproducts.ini");
  for (const char* id : {"raid5", "raid0"}) {
    // A product id that is not in the file is reported and skipped.
    const TRAIDProduct* p = products.GetProduct(products.IndexOfId(id));
    if (!p) {
      std::printf("%s: not in the shipped raidproducts.ini\n", id);
      continue;
    }
    // The true layout for each shipped product is four members at first sector 2048 with a stripe
    // of 128. If a product's lists lack these values, the rank comes out as one past its candidate
    // count.
    const TParityRotation truth = p->type == TRAIDType::RAID5 ? TParityRotation::backwarddyn : TParityRotation::none;
    const std::string name = std::string("shipped ") + id;
    // `name` is still alive for the whole Run call, so its c_str stays valid.
    Run({name.c_str(), p->type, 4, 2048, 128, truth, p->probeFirstSectors, p->probeStripeSizes,
         p->probeParityRotations, p->probeDiskOrder});
  }
  delete Logger;
  return 0;
}
