// RAID layouts and sets: the layout arithmetic against its table, sets reassembled from members written by
// an independent splitter (complete, one member missing, one failing), the simulator, the product table and
// the test-image disk list. The probe of unknown layouts is tested in raidprobe_test.cpp and
// raidprobechecks_test.cpp.
// ctest-labels: storage-s2
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <cstring>

#include "storage/diskmanager.h"
#include "storage/imagedisk.h"
#include "storage/raiddisk.h"
#include "storage/raidsim.h"
#include "tests/storage/raid_fixtures.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace raid_test {

namespace fs = std::filesystem;
using namespace raidtest;

TEST(RaidLayout, FourMembersMatchTheLayoutTable) {
  const std::map<TParityRotation, std::string> table = {
      {TParityRotation::none, "0 1 2 3|4 5 6 7|8 9 10 11|12 13 14 15|16 17 18 19"},
      {TParityRotation::forward, "P 0 1 2|3 P 4 5|6 7 P 8|9 10 11 P|P 12 13 14"},
      {TParityRotation::backward, "0 1 2 P|3 4 P 5|6 P 7 8|P 9 10 11|12 13 14 P"},
      {TParityRotation::forwarddyn, "0 1 2 P|P 3 4 5|8 P 6 7|10 11 P 9|12 13 14 P"},
      {TParityRotation::backwarddyn, "0 1 2 P|4 5 P 3|8 P 6 7|P 9 10 11|12 13 14 P"},
      {TParityRotation::forwarddelay, "0 1 2 P|3 4 5 P|6 7 8 P|9 10 11 P|P 12 13 14"},
      {TParityRotation::backwarddelay, "0 1 2 P|3 4 5 P|6 7 8 P|9 10 11 P|12 13 P 14"},
  };
  for (auto& [rotation, expected] : table) {
    TRAIDParameters p(TRAIDType::RAID5, 4, 0, 8, rotation);
    std::string text;
    for (int64_t row = 0; row < 5; ++row) {
      for (uint32_t col = 0; col < 4; ++col) {
        int64_t stripe = 0;
        text += (col ? " " : "") + (p.computeStripeBlock(col, row, stripe) ? std::to_string(stripe) : "P");
      }
      if (row < 4) text += "|";
    }
    EXPECT_EQ(text, expected) << ParityRotationName(rotation);
  }
}

TEST(RaidLayout, RowColAndStripeBlockAreInversesForEveryCountAndRotation) {
  for (uint8_t n = 2; n <= 14; ++n)
    for (TParityRotation r : kAllRotations) {
      TRAIDParameters p(TRAIDType::RAID5, n, 0, 16, r);
      for (int64_t s = 0; s < 40 * n; ++s) {
        uint32_t col = 0, parity = 99;
        int64_t row = 0, back = -1;
        p.computeRowCol(s, col, row, parity);
        ASSERT_LT(col, n);
        ASSERT_TRUE(p.computeStripeBlock(col, row, back)) << int(n) << " " << ParityRotationName(r) << " " << s;
        ASSERT_EQ(back, s);
        if (r != TParityRotation::none) {
          ASSERT_NE(col, parity);
          EXPECT_FALSE(p.computeStripeBlock(parity, row, back));
        }
      }
    }
}

TEST_F(LoggedTest, DiskOrderTextAcceptsOnlyPermutations) {
  TRAIDParameters p(TRAIDType::RAID5, 3, 0, 128, TParityRotation::forward);
  EXPECT_TRUE(p.SetDiskOrderFromStr("2-1-3"));
  EXPECT_EQ((std::vector<int32_t>(p.diskOrder.begin(), p.diskOrder.begin() + 3)), (std::vector<int32_t>{1, 0, 2}));
  EXPECT_EQ(p.DiskOrderToStr(), "2-1-3");
  for (const char* bad : {"1-4", "1-2", "1-1-2", "1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "1-x-3", "", "0-1-2", "1--3"}) {
    EXPECT_FALSE(p.SetDiskOrderFromStr(bad)) << bad;
    EXPECT_EQ(p.DiskOrderToStr(), "2-1-3") << bad;
  }
}

TEST_F(RaidTest, ProductTableDefaultsOverridesAndCycles) {
  const std::string path = Dir.WriteFile("raidproducts.ini",
                                         "[ids]\n0=base\n2=prod\n3=loopa\n4=self\n1000=never\n"
                                         "[common]\nname=Common\ndefaultStripeSize=64\nprobeParityRotations=forward backward\n"
                                         "[second]\ndefaultStripeSize=128\nallowProbe=1\n"
                                         "[base]\ntype=RAID5\ndefaultParityRotation=backwarddyn\n"
                                         "[prod]\ndefaults=common second\nname=Product\ntype=JBOD\n"
                                         "probeParityRotations=\ndefaultFirstSector=x\n"
                                         "[loopa]\ndefaults=loopb\nname=A\n[loopb]\ndefaults=loopa\ndefaultStripeSize=32\n"
                                         "[self]\ndefaults=self\nname=Self\nprobeParityRotations=forward bogus\n");
  InstallLogger(TLogLevel::ERROR);
  TRAIDProductsFile file(path);
  ASSERT_EQ(file.Count(), 4);
  EXPECT_EQ(file.IndexOfId("never"), -1);
  TRAIDProduct* base = file.GetProduct(file.IndexOfId("base"));
  EXPECT_EQ(base->GetDisplayName(), "RAID5");
  EXPECT_EQ(base->defaultParityRotation, TParityRotation::backwarddyn);
  TRAIDProduct* prod = file.GetProduct(file.IndexOfId("prod"));
  EXPECT_EQ(prod->GetDisplayName(), "JBOD - Product");
  EXPECT_EQ(prod->defaultStripeSize, 128);  // the second default wins
  EXPECT_TRUE(prod->allowProbe);
  EXPECT_EQ(prod->defaultFirstSector, 0);
  EXPECT_EQ(prod->probeParityRotations, (1u << 1) | (1u << 2));  // an empty value keeps the inherited set
  TRAIDProduct* loop = file.GetProduct(file.IndexOfId("loopa"));
  EXPECT_EQ(loop->name, "A");
  EXPECT_EQ(loop->defaultStripeSize, 32);
  TRAIDProduct* self = file.GetProduct(file.IndexOfId("self"));
  EXPECT_EQ(self->probeParityRotations, (1u << 0) | (1u << 1));
  EXPECT_TRUE(Capture->Contains("names itself in its defaults"));
  EXPECT_EQ(file.GetProduct(4), nullptr);
  EXPECT_EQ(file.GetProduct(-1), nullptr);
}

// Every rotation with n = 2..5, first sectors 0 and 63, stripes 8 and 128: complete, with one member
// missing (parity layouts), and with one member failing.
TEST_F(RaidTest, SplitMembersReassembleToTheSource) {
  const auto source = RandomBytes(640 * 1024, 3);
  const std::string sourcePath = Dir.WriteFile("source.img", std::string(source.begin(), source.end()));
  struct TConfig {
    int n;
    TParityRotation r;
    int first;
    int stripe;
    std::string dir;
  };
  std::vector<TConfig> configs;
  std::string list;
  for (int n = 2; n <= 5; ++n)
    for (TParityRotation r : kAllRotations)
      for (int first : {0, 63})
        for (int stripe : {8, 128}) {
          const std::string dir = Dir / ("c" + std::to_string(configs.size()));
          fs::create_directories(dir);
          configs.push_back({n, r, first, stripe, dir});
          list += Sprintf("%s %d %s %d %d\n", dir, n, ParityRotationName(r), stripe, first);
        }
  const std::string listPath = Dir.WriteFile("configs.txt", list);
  int code = -1;
  const std::string text = RunCapture(
      {Python3(), std::string(std::getenv("KV_SOURCE_DIR")) + "/tests/storage/raid_split.py", sourcePath, "--list", listPath},
      &code);
  ASSERT_EQ(code, 0) << text;
  for (const TConfig& c : configs) {
    const std::string what = Sprintf("n=%d %s first=%d stripe=%d", c.n, ParityRotationName(c.r), c.first, c.stripe);
    std::vector<std::unique_ptr<TFakeDisk>> disks;
    for (int i = 0; i < c.n; ++i) disks.push_back(MemoryDisk(ReadFileBytes(c.dir + "/m" + std::to_string(i) + ".img")));
    TRAIDDisk raid("test");
    TRAIDParameters params(TRAIDType::RAID5, static_cast<uint8_t>(c.n), c.first, c.stripe, c.r);
    for (int i = 0; i < c.n; ++i) raid.setDisk(static_cast<uint8_t>(i), disks[i].get());
    raid.setParameters(params);
    const int64_t blocks = raid.GetBlockCount();
    ASSERT_GT(blocks, 0) << what;
    const std::vector<uint8_t> expected(source.begin(), source.begin() + blocks * 512);
    std::vector<uint8_t> out(static_cast<size_t>(blocks) * 512);
    ASSERT_TRUE(raid.open(false));
    ASSERT_TRUE(raid.readBlocks(0, static_cast<uint32_t>(blocks), out.data())) << what;
    EXPECT_TRUE(out == expected) << what;
    if (c.r != TParityRotation::none) {
      // One member failing in its first blocks: rebuilt from the others.
      for (int64_t b = 0; b < c.first + 2 * c.stripe; ++b) disks[1]->Failing.insert(b);
      std::fill(out.begin(), out.end(), 0xEE);
      raid.readBlocks(0, static_cast<uint32_t>(blocks), out.data());
      EXPECT_TRUE(out == expected) << what << " failing member";
      disks[1]->Failing.clear();
      disks[1]->badBlockTable.Clear();  // the member listed what failed; forget it for the next case
    }
    raid.close();
    if (c.r != TParityRotation::none) {
      raid.setDisk(static_cast<uint8_t>(c.n - 1), nullptr);
      ASSERT_TRUE(raid.open(false));
      std::fill(out.begin(), out.end(), 0xEE);
      raid.readBlocks(0, static_cast<uint32_t>(blocks), out.data());
      EXPECT_TRUE(out == expected) << what << " missing member";
      raid.close();
    }
  }
}

TEST_F(RaidTest, PartialRowsAndSlotFirstSectorsAndNoStripe) {
  const auto source = RandomBytes(3000 * 512, 5);
  const std::string sourcePath = Dir.WriteFile("source.img", std::string(source.begin(), source.end()));
  {
    // Members of 1000 blocks hold 7 whole stripes of 128 and a partial one that must not be read.
    const auto members = Split(Dir, sourcePath, 3, TParityRotation::none, 128, "0", "", "1000");
    std::vector<std::unique_ptr<TFakeDisk>> disks;
    TRAIDDisk raid("raid0");
    TRAIDParameters params(TRAIDType::RAID0, 3, 0, 128, TParityRotation::none);
    for (int i = 0; i < 3; ++i) {
      auto bytes = members[i];
      bytes.resize(1000 * 512, 0x77);
      disks.push_back(MemoryDisk(bytes));
      raid.setDisk(static_cast<uint8_t>(i), disks.back().get());
    }
    raid.setParameters(params);
    ASSERT_EQ(raid.GetBlockCount(), 2688);
    std::vector<uint8_t> out(2688 * 512);
    ASSERT_TRUE(raid.open(false));
    EXPECT_TRUE(raid.readBlocks(0, 2688, out.data()));
    EXPECT_TRUE(out == std::vector<uint8_t>(source.begin(), source.begin() + 2688 * 512));
    raid.close();
  }
  {
    // First sectors per slot with a non-identity order.
    const auto members = Split(Dir, sourcePath, 3, TParityRotation::backwarddyn, 128, "0,63,128", "3,1,2");
    std::vector<std::unique_ptr<TFakeDisk>> disks;
    TRAIDDisk raid("order");
    TRAIDParameters params(TRAIDType::RAID5, 3, 0, 128, TParityRotation::backwarddyn);
    params.SetFirstSector(1, 63);
    params.SetFirstSector(2, 128);
    ASSERT_TRUE(params.SetDiskOrderFromStr("3-1-2"));
    for (int i = 0; i < 3; ++i) {
      disks.push_back(MemoryDisk(members[i]));
      raid.setDisk(static_cast<uint8_t>(i), disks.back().get());
    }
    raid.setParameters(params);
    const int64_t blocks = raid.GetBlockCount();
    ASSERT_GT(blocks, 0);
    std::vector<uint8_t> out(static_cast<size_t>(blocks) * 512);
    ASSERT_TRUE(raid.open(false));
    EXPECT_TRUE(raid.readBlocks(0, static_cast<uint32_t>(blocks), out.data()));
    EXPECT_TRUE(out == std::vector<uint8_t>(source.begin(), source.begin() + blocks * 512));
    raid.close();
  }
  {
    TFakeDisk a(1000), b(1000);
    TRAIDDisk raid("nostripe");
    raid.setDisk(0, &a);
    raid.setDisk(1, &b);
    raid.setParameters(TRAIDParameters(TRAIDType::RAID0, 2, 0, 0, TParityRotation::none));
    EXPECT_EQ(raid.GetBlockCount(), 0);
    uint8_t block[512];
    ASSERT_TRUE(raid.open(false));
    EXPECT_FALSE(raid.readBlocks(0, 1, block));
    raid.close();
    EXPECT_FALSE(raid.writeBlocksImpl(0, 1, block));
  }
}

TEST_F(RaidTest, JbodConcatenatesAfterFirstSectors) {
  TFakeDisk a(1000), b(2000);
  TRAIDDisk raid("jbod");
  TRAIDParameters params(TRAIDType::JBOD, 2, 0, 128, TParityRotation::none);
  raid.setDisk(0, &a);
  raid.setDisk(1, &b);
  raid.setParameters(params);
  EXPECT_EQ(raid.GetBlockCount(), 3000);
  uint64_t word = 0;
  std::vector<uint8_t> block(512);
  ASSERT_TRUE(raid.open(false));
  ASSERT_TRUE(raid.readBlocks(1000, 1, block.data()));
  std::memcpy(&word, block.data(), 8);
  EXPECT_EQ(word, 0u);  // block 0 of the second member
  raid.close();
  params.SetFirstSector(0, 10);
  raid.setParameters(params);
  EXPECT_EQ(raid.GetBlockCount(), 2990);
  ASSERT_TRUE(raid.open(false));
  ASSERT_TRUE(raid.readBlocks(0, 1, block.data()));
  std::memcpy(&word, block.data(), 8);
  EXPECT_EQ(word, 10u);
  ASSERT_TRUE(raid.readBlocks(990, 1, block.data()));
  std::memcpy(&word, block.data(), 8);
  EXPECT_EQ(word, 0u);
  raid.close();
}

TEST_F(RaidTest, SimulatorMembersReassembleAndRowsXorToZero) {
  const auto source = RandomBytes(2048 * 512, 9);
  auto sourceDisk = MemoryDisk(source);
  for (TParityRotation r : {TParityRotation::none, TParityRotation::backwarddyn, TParityRotation::forwarddelay}) {
    TRAIDSimulator sim(nullptr, sourceDisk.get(), std::make_unique<TRAIDParameters>(TRAIDType::RAID5, 3, 63, 64, r));
    ASSERT_EQ(sim.members.size(), 3u);
    TRAIDDisk raid("sim");
    for (uint8_t i = 0; i < 3; ++i) raid.setDisk(i, sim.members[i]);
    raid.setParameters(*sim.params);
    const int64_t blocks = raid.GetBlockCount();
    std::vector<uint8_t> out(static_cast<size_t>(blocks) * 512);
    ASSERT_TRUE(raid.open(false));
    ASSERT_TRUE(raid.readBlocks(0, static_cast<uint32_t>(blocks), out.data()));
    EXPECT_TRUE(out == std::vector<uint8_t>(source.begin(), source.begin() + blocks * 512)) << ParityRotationName(r);
    raid.close();
    std::vector<uint8_t> below(512, 0xEE);
    ASSERT_TRUE(sim.members[0]->open(false));
    ASSERT_TRUE(sim.members[0]->readBlocks(10, 1, below.data()));
    EXPECT_EQ(below, std::vector<uint8_t>(512, 0));  // below the first sector
    sim.members[0]->close();
    if (r != TParityRotation::none) {
      std::vector<uint8_t> x(64 * 512, 0), piece(64 * 512);
      for (auto* m : sim.members) {
        ASSERT_TRUE(m->open(false));
        ASSERT_TRUE(m->readBlocks(63 + 64 * 5, 64, piece.data()));
        m->close();
        for (size_t i = 0; i < x.size(); ++i) x[i] ^= piece[i];
      }
      EXPECT_EQ(x, std::vector<uint8_t>(x.size(), 0));
    }
    EXPECT_FALSE(sim.members[1]->open(true));
  }
}

TEST_F(RaidTest, TestImageListIsTheSameOnEveryScan) {
  fs::create_directories(Dir / "images");
  const auto source = RandomBytes(4 << 20, 13);
  Dir.WriteFile("images/hfs_2partitions.dmg", std::string(source.begin(), source.end()));
  Dir.WriteFile("images/Plain.IMG", std::string(8192, 'p'));
  Dir.WriteFile("images/notes.txt", "not an image");
  setenv("KVTESTROOT", Dir.Path.c_str(), 1);
  struct TManager : TDiskManager {
    void scanForPartitions() override {}
  } manager;
  manager.fScanPartitionTables = false;
  std::vector<std::vector<std::string>> scans;
  for (int scan = 0; scan < 2; ++scan) {
    manager.scanForDisks();
    std::vector<std::string> ids;
    for (int32_t i = 0; i < manager.getDiskCount(); ++i) ids.push_back(manager.GetDisk(i)->GetID());
    scans.push_back(ids);
    for (const char* product : {"winraid0", "winraid5"}) {
      TRAIDDisk* set = nullptr;
      for (int32_t i = 0; i < manager.getDiskCount(); ++i)
        if (auto* r = dynamic_cast<TRAIDDisk*>(manager.GetDisk(i)); r && r->productId == product) set = r;
      ASSERT_NE(set, nullptr) << product;
      EXPECT_TRUE(set->allMembersPresent()) << product << " scan " << scan;
      std::vector<uint8_t> out(256 * 512);
      ASSERT_TRUE(set->open(false));
      ASSERT_TRUE(set->readBlocks(0, 256, out.data()));
      set->close();
      EXPECT_TRUE(out == std::vector<uint8_t>(source.begin(), source.begin() + 256 * 512)) << product;
    }
  }
  unsetenv("KVTESTROOT");
  EXPECT_EQ(scans[0], scans[1]);
  EXPECT_NE(std::find(scans[0].begin(), scans[0].end(), "RAIDSIM00_01"), scans[0].end());
  EXPECT_NE(std::find(scans[0].begin(), scans[0].end(), "RAIDSIM01_02"), scans[0].end());
  EXPECT_NE(std::find(scans[0].begin(), scans[0].end(), "ImageDisk_Plain.IMG"), scans[0].end());
  EXPECT_EQ(std::find(scans[0].begin(), scans[0].end(), "ImageDisk_notes.txt"), scans[0].end());
  manager.clearDisks();
}

TEST(RaidEntropy, StripeBoundariesNeedAWholeWindowAfterThem) {
  // Two stripes of two blocks: the boundary at the very end has no window after it and is left out.
  std::vector<uint8_t> data(4 * 512, 'A');
  auto random = RandomBytes(512, 1);
  std::copy(random.begin(), random.end(), data.begin() + 2 * 512);
  const double one = StripeEntropyDelta(data.data(), data.size(), 512, 2 * 512);
  EXPECT_GT(one, 0.8);  // the only counted boundary goes from one byte value to random bytes
  EXPECT_EQ(StripeEntropyDelta(data.data(), data.size(), 512, 4 * 512), 0.0);
  EXPECT_EQ(StripeEntropyDelta(data.data(), 0, 512, 1024), 0.0);
  EXPECT_EQ(StripeEntropyDelta(data.data(), data.size(), 512, 0), 0.0);
}

}  // namespace raid_test
