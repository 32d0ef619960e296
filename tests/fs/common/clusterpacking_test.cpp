// Files a driver wrote one after another, as their entries name them, tell their own cluster size: a smaller
// one makes them overlap, a larger one leaves gaps; the folder's own cluster lies outside them.
#include <gtest/gtest.h>

#include <vector>

#include "fs/common/clusterpacking.h"

namespace clusterpacking_test {

// Five files written one after another in clusters of 4 KiB from cluster 10, the folder's second cluster
// taken between the third and the fourth (cluster 20).
const std::vector<TPackedFile> kWritten = {
    {10, 4096 * 3}, {13, 5000}, {15, 4096 * 5 - 100}, {21, 100}, {22, 9000},
};

TEST(ClusterPacking, OnlyTheirOwnSizeLaysThemOneAfterAnother) {
  struct TRow {
    int64_t Size;
    int64_t Own;
    TPacking Want;
  };
  const TRow rows[] = {
      {4096, 20, TPacking::Packed},    // their own size, the folder's cluster in the gap
      {4096, -1, TPacking::Packed},
      {2048, -1, TPacking::Overlaps},  // smaller: each file reaches into the next
      {8192, -1, TPacking::Loose},     // larger: gaps between them
      {4096, 11, TPacking::Overlaps},  // the folder's own cluster inside the first file
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.Size << " own " << r.Own);
    EXPECT_EQ(PackingOf(kWritten, r.Size, r.Own), r.Want);
  }
}

TEST(ClusterPacking, TwoNeighboursAreNotEnoughAndEmptyFilesCountForNothing) {
  EXPECT_EQ(PackingOf({{10, 4096}, {11, 4096}, {12, 4096}}, 4096), TPacking::Loose);
  EXPECT_EQ(PackingOf({{10, 4096}, {11, 4096}, {12, 4096}, {13, 1}}, 4096), TPacking::Packed);
  EXPECT_EQ(PackingOf({{10, 4096}, {11, 0}, {11, 4096}, {12, 4096}, {13, 1}}, 4096), TPacking::Packed);
  EXPECT_EQ(PackingOf({{10, 4096}, {10, 4096}}, 4096), TPacking::Overlaps);
  EXPECT_EQ(PackingOf({}, 4096), TPacking::Loose);
  EXPECT_EQ(PackingOf(kWritten, 0), TPacking::Loose);
}

}  // namespace clusterpacking_test
