// The probe of an unknown RAID layout: on members written by the independent splitter from a structured
// source, the true layout is ranked first; bad lists and too many disk orders are refused, small stripes
// and a cancel survived.
// ctest-labels: storage-s2
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "storage/raiddisk.h"
#include "tests/storage/raid_fixtures.h"

namespace raidprobe_test {

using namespace raidtest;

TEST_F(RaidTest, ProbeRanksTheTrueLayoutFirst) {
  const auto source = StructuredSource(110000, 11);
  const std::string sourcePath = Dir.WriteFile("source.img", std::string(source.begin(), source.end()));
  struct Fixture {
    const char* name;
    int first;
    TParityRotation rotation;
  } fixtures[] = {{"winraid5", 63, TParityRotation::backwarddyn}, {"sil5", 0, TParityRotation::forward}};
  for (auto& f : fixtures) {
    const auto members = Split(Dir, sourcePath, 3, f.rotation, 128, std::to_string(f.first));
    std::vector<std::unique_ptr<TFakeDisk>> disks;
    TRAIDDisk raid(f.name);
    raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 3, 0, 128, TParityRotation::forward));
    for (int i = 0; i < 3; ++i) {
      disks.push_back(MemoryDisk(members[i]));
      raid.setDisk(static_cast<uint8_t>(i), disks.back().get());
    }
    int progress = 0;
    raid.OnProbeProgress = [&](bool&, double) { ++progress; };
    const TParityRotationSet rotations = (1u << 1) | (1u << 4);
    ASSERT_TRUE(raid.probeParameters(TRAIDType::RAID5, "0 63", "64 128", rotations, false));
    ASSERT_EQ(raid.combinations.size(), 8u);
    EXPECT_EQ(progress, 3 + 8);
    const TProbeCombination& best = *raid.combinations[0];
    EXPECT_EQ(best.params->GetFirstSector(0), f.first) << f.name;
    EXPECT_EQ(best.params->stripeSectors, 128) << f.name;
    EXPECT_EQ(best.params->parityRotation, f.rotation) << f.name;
    EXPECT_DOUBLE_EQ(best.prate, 1.0) << f.name;
    EXPECT_GT(best.score, raid.combinations[1]->score) << f.name;
    for (size_t i = 1; i < raid.combinations.size(); ++i)
      EXPECT_GE(raid.combinations[i - 1]->score, raid.combinations[i]->score);
  }
}

TEST_F(RaidTest, ProbeRefusesBadListsAndTooManyOrdersAndSurvivesSmallStripes) {
  TFakeDisk a(60000), b(60000), c(60000);
  TRAIDDisk raid("probe");
  raid.setParameters(TRAIDParameters(TRAIDType::RAID5, 3, 0, 128, TParityRotation::forward));
  raid.setDisk(0, &a);
  raid.setDisk(1, &b);
  raid.setDisk(2, &c);
  EXPECT_FALSE(raid.probeParameters(TRAIDType::RAID5, "0 63 x", "128", 1u << 1, false));
  EXPECT_TRUE(raid.combinations.empty());
  EXPECT_NE(raid.FProbeMessage.find("'x'"), std::string::npos);
  EXPECT_TRUE(raid.probeParameters(TRAIDType::RAID5, "3000", "2048", 1u << 1, false));
  EXPECT_TRUE(raid.combinations.empty());
  // Stripe units dividing the 100000 probe blocks put a boundary at the buffer's very end.
  EXPECT_TRUE(raid.probeParameters(TRAIDType::RAID5, "0", "1 2 4 8 16 32", 1u << 1, false));
  EXPECT_EQ(raid.combinations.size(), 6u);
  // With disk orders a three-member set has six orders per layout, the identity first.
  raid.OnProbeProgress = [](bool& cancel, double percent) { cancel = percent < 0; };
  EXPECT_TRUE(raid.probeParameters(TRAIDType::RAID5, "0", "32", 1u << 1, true));
  ASSERT_EQ(raid.combinations.size(), 6u);
  std::vector<std::string> orders;
  for (auto& c : raid.combinations) orders.push_back(c->params->DiskOrderToStr());
  std::sort(orders.begin(), orders.end());
  EXPECT_EQ(orders, (std::vector<std::string>{"1-2-3", "1-3-2", "2-1-3", "2-3-1", "3-1-2", "3-2-1"}));
  raid.OnProbeProgress = nullptr;
  bool cancelled = false;
  raid.OnProbeProgress = [&](bool& cancel, double percent) {
    if (percent < 0) {
      cancel = true;
      cancelled = true;
    }
  };
  EXPECT_TRUE(raid.probeParameters(TRAIDType::RAID5, "0 63", "128", 1u << 1, false));
  EXPECT_TRUE(cancelled);
  ASSERT_EQ(raid.combinations.size(), 2u);
  EXPECT_EQ(raid.combinations[0]->score, 0.0);

  TRAIDDisk wide("wide");
  std::vector<std::unique_ptr<TFakeDisk>> disks;
  TRAIDParameters params(TRAIDType::RAID5, 10, 0, 128, TParityRotation::forward);
  wide.setParameters(params);
  for (uint8_t i = 0; i < 10; ++i) {
    disks.push_back(std::make_unique<TFakeDisk>(16));
    wide.setDisk(i, disks.back().get());
  }
  EXPECT_FALSE(wide.probeParameters(TRAIDType::RAID5, "0", "128", 1u << 1, true));
  EXPECT_TRUE(wide.combinations.empty());
  EXPECT_TRUE(disks[0]->Reads.empty());  // refused before any member was read
}

}  // namespace raidprobe_test
