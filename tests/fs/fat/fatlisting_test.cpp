// A folder whose later directory cluster cannot be read (past the end of a cut image, failing, or in the
// disk's bad-block list) lists the entries before what could not be read and is marked incomplete; one
// read whole is not.
#include <gtest/gtest.h>

#include <set>

#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/cutfolder.h"

namespace fatlisting_test {
using namespace fatfixture;

enum class TLoss { None, Cut, Failing, BadBlockList };

struct TListingRow {
  const char* Name;
  TLoss Loss;
  int64_t From, Count;  // the sectors of the second cluster that fail or are listed bad
  bool SecondListed;    // the names of the second cluster (in its first sector) are listed
};

void PrintTo(const TListingRow& row, std::ostream* os) { *os << row.Name; }

class FatListing : public FatTest, public ::testing::WithParamInterface<TListingRow> {};

TEST_P(FatListing, AFolderWhoseClusterCannotBeReadIsMarkedIncomplete) {
  const TListingRow& row = GetParam();
  TTempDir dir;
  const TCutFolderImage image = MakeCutFolderImage(dir, "listing.img");
  if (!image) GTEST_SKIP() << image.Why;
  const std::string& img = image.Path;
  const int64_t secondCluster = image.SecondCluster / 512;

  std::unique_ptr<TDisk> disk;
  if (row.Loss == TLoss::Cut) ASSERT_EQ(truncate(img.c_str(), image.SecondCluster), 0);
  if (row.Loss == TLoss::None || row.Loss == TLoss::Cut) {
    disk = std::make_unique<TImageDisk>(img);
  } else {
    auto fake = LoadFake(img, 512);
    const int64_t from = secondCluster + row.From;
    if (row.Loss == TLoss::Failing)
      for (int64_t s = from; s < from + row.Count; ++s) fake->Failing.insert(s);
    else
      fake->badBlockTable.AddRange(from, from + row.Count - 1);
    disk = std::move(fake);
  }

  const TAutoMounted mounted(disk.get());
  ASSERT_TRUE(mounted.Mounted);
  TVolumeItem* root = mounted.Root.get();
  const auto tree = Tree(root);
  ASSERT_TRUE(tree.count("DIR"));
  TVolumeItem* folder = tree.at("DIR");
  std::set<std::string> listed;
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) listed.insert(folder->getChild(i, true)->getName());
  std::set<std::string> expected;
  for (const auto& [name, bytes] : image.First) expected.insert(name);
  if (row.SecondListed)
    for (const auto& [name, bytes] : image.Second) expected.insert(name);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(folder->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE), row.Loss != TLoss::None)
      << "the folder's listing is told incomplete exactly when part of its second cluster could not be read";
  EXPECT_FALSE(root->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE)) << "the root was read whole";
}

INSTANTIATE_TEST_SUITE_P(Rows, FatListing,
                         ::testing::Values(TListingRow{"Whole", TLoss::None, 0, 0, true},
                                           TListingRow{"CutBeforeSecondCluster", TLoss::Cut, 0, 0, false},
                                           TListingRow{"SecondClusterFails", TLoss::Failing, 0, 4, false},
                                           TListingRow{"SecondClusterInBadBlockList", TLoss::BadBlockList, 0, 4, false},
                                           // Its entries before the bad sector still list.
                                           TListingRow{"LaterSectorInBadBlockList", TLoss::BadBlockList, 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace fatlisting_test
