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

// Members attached in another order than the set's: without the disk order probed, the true layout is not
// among those tried. With the other orders checked, and no layout of the order given agreeing, each first
// sector and stripe of a layout that mounts is tried under every other order and probed rotation: the true
// layout joins the list, first. Where a layout of the order given agrees, the other orders are left alone
// (the disk-order probe is still there to be asked for).
TEST_F(RaidTest, ProbeTriesOtherDiskOrdersWhereTheFileSystemAgreesOrMounts) {
  const auto source = StructuredSource(110000, 23);
  const std::string sourcePath = Dir.WriteFile("source.img", std::string(source.begin(), source.end()));
  const auto members = Split(Dir, sourcePath, 3, TParityRotation::backwarddyn, 128, "0");
  struct TRow {
    const char* What;
    bool CheckOtherOrders, ProbeOrder, WrongAgrees;
    size_t Sound;
    std::string First;  // the layout ranked first
    bool FirstFromOtherOrder;
  };
  const std::vector<TRow> rows = {
      {"the order given only", false, false, true, 1, "0/64/backwarddelay/1-2-3", false},
      {"other orders checked, one agrees in the order given", true, false, true, 1, "0/64/backwarddelay/1-2-3", false},
      {"other orders checked, none agrees in the order given", true, false, false, 1, "0/128/backwarddyn/2-3-1", true},
      {"the disk order probed", true, true, true, 2, "0/128/backwarddyn/2-3-1", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    std::vector<std::unique_ptr<TFakeDisk>> disks;
    TRAIDDisk raid("raid5");
    raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 3, 0, 128, TParityRotation::backwarddyn));
    // Attached in another order: the set's second member first.
    for (int i = 0; i < 3; ++i) {
      disks.push_back(MemoryDisk(members[static_cast<size_t>((i + 1) % 3)]));
      raid.setDisk(static_cast<uint8_t>(i), disks.back().get());
    }
    auto name = [](const TRAIDParameters& p) {
      return std::to_string(p.GetFirstSector(0)) + "/" + std::to_string(p.stripeSectors) + "/" +
             ParityRotationName(p.parityRotation) + "/" + p.DiskOrderToStr();
    };
    std::map<std::string, int> asked;
    raid.OnProbeCheck = [&](TRAIDDisk& disk, bool) {
      const std::string layout = name(disk.params);
      ++asked[layout];
      if (layout == "0/128/backwarddyn/2-3-1") return TLayoutCheck{false, true, 30, 0};
      if (layout == "0/64/backwarddelay/1-2-3" && row.WrongAgrees) return TLayoutCheck{false, true, 20, 0};
      if (layout.rfind("0/128/", 0) == 0) return TLayoutCheck{false, true, 10, 5};
      return TLayoutCheck{};
    };
    raid.CheckOtherOrders = row.CheckOtherOrders;
    const TParityRotationSet rotations = (1u << 1) | (1u << 4) | (1u << 6);
    ASSERT_TRUE(raid.probeParameters(TRAIDType::RAID5, "0", "64 128", rotations, row.ProbeOrder));
    EXPECT_EQ(raid.SoundCombinations(), row.Sound);
    ASSERT_FALSE(raid.combinations.empty());
    EXPECT_EQ(name(*raid.combinations[0]->params), row.First);
    EXPECT_EQ(raid.combinations[0]->fromOtherOrder, row.FirstFromOtherOrder);
    for (const auto& c : raid.combinations) EXPECT_TRUE(c->check.Looked) << name(*c->params);
    // Every layout is listed once.
    std::map<std::string, int> listed;
    for (const auto& c : raid.combinations) EXPECT_EQ(++listed[name(*c->params)], 1) << name(*c->params);
    // The disk order probed tries every order already: nothing is looked at twice.
    if (row.ProbeOrder)
      for (const auto& [layout, times] : asked) EXPECT_EQ(times, 1) << layout;
  }
}
}  // namespace raidprobechecks_test
