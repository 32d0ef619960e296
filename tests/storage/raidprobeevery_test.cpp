// The probe of an unknown RAID layout looks at every candidate, the low scored ones too.
// ctest-labels: storage-s2
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "storage/raiddisk.h"
#include "tests/storage/raid_fixtures.h"

namespace raidprobeevery_test {

using namespace raidtest;

// Every layout is looked at, the low scored ones too: the one that agrees everywhere is first however
// far down the scores put it. The best scored get the whole check; the others stop at their first
// disagreement, which is all their rank needs.
TEST_F(RaidTest, ProbeLooksAtEveryLayoutAndTheLowScoredOnesOnlyUntilOnePlaceDisagrees) {
  const auto source = StructuredSource(110000, 19);
  const std::string sourcePath = Dir.WriteFile("source.img", std::string(source.begin(), source.end()));
  const auto members = Split(Dir, sourcePath, 3, TParityRotation::backwarddyn, 128, "0");
  std::vector<std::unique_ptr<TFakeDisk>> disks;
  TRAIDDisk raid("raid5");
  raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 3, 0, 128, TParityRotation::backwarddyn));
  for (int i = 0; i < 3; ++i) {
    disks.push_back(MemoryDisk(members[i]));
    raid.setDisk(static_cast<uint8_t>(i), disks.back().get());
  }
  // The calls come in score order: the 70th, below the 64 best, is the layout that agrees.
  constexpr size_t kSound = 70;
  std::vector<bool> stops;
  std::string soundLayout;
  raid.OnProbeCheck = [&](TRAIDDisk& disk, bool stop) {
    stops.push_back(stop);
    if (stops.size() - 1 == kSound) {
      soundLayout = std::to_string(disk.params.GetFirstSector(0)) + "/" + std::to_string(disk.params.stripeSectors) +
                    "/" + ParityRotationName(disk.params.parityRotation);
      return TLayoutCheck{false, true, 40, 0};
    }
    return TLayoutCheck{false, true, 30, 1};
  };
  std::vector<double> percents;
  raid.OnProbeProgress = [&](bool&, double percent) { percents.push_back(percent); };
  ASSERT_TRUE(raid.probeParameters(TRAIDType::RAID5, "0 63", "16 32 64 128 256 512", 0x7E, false));
  ASSERT_EQ(raid.combinations.size(), 72u);
  ASSERT_EQ(stops.size(), 72u);
  for (size_t i = 0; i < stops.size(); ++i) EXPECT_EQ(stops[i], i >= TRAIDDisk::ProbeCheckCandidates) << i;
  const TProbeCombination& first = *raid.combinations[0];
  EXPECT_TRUE(first.check.Sound());
  EXPECT_EQ(std::to_string(first.params->GetFirstSector(0)) + "/" + std::to_string(first.params->stripeSectors) + "/" +
                ParityRotationName(first.params->parityRotation),
            soundLayout);
  EXPECT_EQ(raid.SoundCombinations(), 1u);
  for (size_t i = 1; i < raid.combinations.size(); ++i) EXPECT_TRUE(raid.combinations[i]->check.Contradicted());
  // The checks are the second half of the progress, which never goes back.
  ASSERT_FALSE(percents.empty());
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
  EXPECT_GT(percents.back(), 99.0);
}

}  // namespace raidprobeevery_test
