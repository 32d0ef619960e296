// The probe of an unknown RAID layout and what the file system says of each candidate: the ranking by the
// file system's word.
// ctest-labels: storage-s2
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "storage/raiddisk.h"
#include "tests/storage/raid_fixtures.h"

namespace raidprobechecks_test {

using namespace raidtest;

// The file system's word on a layout ranks the scored candidates it looked at: all places agreeing first,
// then mounting without a check, then disagreeing (the smaller share first), then not mounting, each group
// in score order. It is asked with each layout set on the disk, once per candidate.
TEST_F(RaidTest, ProbeRanksByWhatTheFileSystemSaysOfEachLayout) {
  const auto source = StructuredSource(110000, 17);
  const std::string sourcePath = Dir.WriteFile("source.img", std::string(source.begin(), source.end()));
  const auto members = Split(Dir, sourcePath, 2, TParityRotation::none, 128, "0");
  std::vector<std::unique_ptr<TFakeDisk>> disks;
  TRAIDDisk raid("raid0");
  raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 128, TParityRotation::none));
  for (int i = 0; i < 2; ++i) {
    disks.push_back(MemoryDisk(members[i]));
    raid.setDisk(static_cast<uint8_t>(i), disks.back().get());
  }
  // By stripe size under first sector 0: mounts, places agreeing, disagreeing.
  const std::map<int, TLayoutCheck> said = {{128, {false, true, 20, 0}}, {64, {false, true, 0, 0}},
                                            {256, {false, true, 18, 2}}, {512, {false, true, 10, 10}},
                                            {32, {false, true, 19, 1}}};
  std::map<std::string, int> asked;
  raid.OnProbeCheck = [&](TRAIDDisk& disk, bool) {
    const TRAIDParameters& p = disk.params;
    ++asked[std::to_string(p.GetFirstSector(0)) + "/" + std::to_string(p.stripeSectors) + "/" + p.DiskOrderToStr()];
    const auto it = said.find(p.stripeSectors);
    return p.GetFirstSector(0) == 0 && it != said.end() ? it->second : TLayoutCheck{};
  };
  ASSERT_TRUE(raid.probeParameters(TRAIDType::RAID0, "0 63", "32 64 128 256 512", 1u, false));
  ASSERT_EQ(raid.combinations.size(), 10u);
  std::vector<int> ranked;
  for (size_t i = 0; i < said.size(); ++i) {
    const TProbeCombination& c = *raid.combinations[i];
    EXPECT_EQ(c.params->GetFirstSector(0), 0);
    ranked.push_back(c.params->stripeSectors);
  }
  EXPECT_EQ(ranked, (std::vector<int>{128, 64, 32, 256, 512}));
  EXPECT_TRUE(raid.combinations[0]->check.Sound());
  EXPECT_TRUE(raid.combinations[2]->check.Contradicted());
  for (size_t i = said.size() + 1; i < raid.combinations.size(); ++i) {
    EXPECT_FALSE(raid.combinations[i]->check.Mounts);
    EXPECT_GE(raid.combinations[i - 1]->score, raid.combinations[i]->score);
  }
  for (const auto& c : raid.combinations) EXPECT_TRUE(c->check.Looked);
  for (const auto& [layout, times] : asked) EXPECT_EQ(times, 1) << layout;
}

}  // namespace raidprobechecks_test
