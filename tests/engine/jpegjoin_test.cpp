// A photo in two pieces on a card whose table is gone: the rest is found where exactly one place makes it
// whole, and never taken from another photo's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/jpegjoin.h"
#include "tests/engine/jpegwriter.h"
#include "tests/support/capture_sink.h"

namespace jpegjoin_test {

using Bytes = std::string;
constexpr int64_t kCluster = 512;

// A photo written by libjpeg: a gradient with noise, so that its data are as dense as a photo's.
Bytes Photo(int width, int height, uint32_t seed, bool restarts) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < rgb.size(); ++i) {
    x = x * 1103515245u + 12345u;
    rgb[i] = static_cast<uint8_t>((i / 3 % width) * 2 + (x >> 26));
  }
  return WriteJpeg(rgb, width, height, restarts);
}

// The data area of a card: clusters of noise where nothing was put.
struct THeap {
  explicit THeap(int64_t clusters) : Bytes(size_t(clusters * kCluster)) {
    uint32_t x = 99;
    for (auto& b : Bytes) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 16);
    }
  }
  void put(int64_t cluster, const std::string& data) {
    std::memcpy(Bytes.data() + cluster * kCluster, data.data(), data.size());
  }
  THeapReader reader() {
    return [this](int64_t ofs, void* buffer, int32_t count) {
      if (ofs < 0 || count < 0 || ofs + count > int64_t(Bytes.size())) return false;
      std::memcpy(buffer, Bytes.data() + ofs, size_t(count));
      return true;
    };
  }
  int64_t clusters() const { return int64_t(Bytes.size()) / kCluster; }
  std::vector<uint8_t> Bytes;
};

int64_t ClustersOf(const Bytes& b) { return (int64_t(b.size()) + kCluster - 1) / kCluster; }

struct TCase {
  const char* Name;
  bool Restarts;
  bool SecondCopy;        // the rest stands at a second place too
  bool CopyTaken;         // ... inside a file that reads right
  bool RestOverwritten;   // the rest's last cluster holds other bytes
  bool RestInTwo;         // the rest itself lies in two pieces
  bool OtherPhotosTail;   // in place of the rest: another photo's bytes, ending where the rest would end
  bool RestInnerForeign;  // one inner cluster of the rest holds another file's bytes (no marker among them)
  int64_t MaxGap;
  bool Joined;
};

class JpegJoin : public LoggedTest, public ::testing::WithParamInterface<TCase> {};

// A photo: 5 clusters at cluster 10, then a photo that reads right, then the rest of the first.
TEST_P(JpegJoin, FindsTheRestWhereExactlyOnePlaceMakesThePhotoWhole) {
  const TCase& t = GetParam();
  InstallLogger(TLogLevel::INFO);
  const Bytes photo = Photo(160, 120, 7, t.Restarts);
  const Bytes other = Photo(150, 110, 8, t.Restarts);
  ASSERT_GT(ClustersOf(photo), 8);
  THeap heap(400);
  const int64_t first = 10, firstRun = 5;
  const int64_t otherAt = first + firstRun;
  heap.put(first, photo.substr(0, size_t(firstRun * kCluster)));
  heap.put(otherAt, other);
  const Bytes rest = photo.substr(size_t(firstRun * kCluster));
  const int64_t restAt = otherAt + ClustersOf(other) + 3;
  std::vector<std::pair<int64_t, int64_t>> taken{{otherAt, otherAt + ClustersOf(other) - 1}};
  if (t.OtherPhotosTail) {
    const Bytes third = Photo(160, 120, 9, t.Restarts);
    ASSERT_GT(third.size(), rest.size());
    heap.put(restAt, third.substr(third.size() - rest.size()));
  } else if (t.RestInTwo) {
    heap.put(restAt, rest.substr(0, kCluster));
    heap.put(restAt + 2, rest.substr(kCluster));
  } else {
    heap.put(restAt, rest);
  }
  if (t.RestOverwritten) heap.put(restAt + ClustersOf(rest) - 1, Bytes(kCluster, 'x'));
  if (t.RestInnerForeign) {
    Bytes text;
    for (int i = 0; text.size() < size_t(kCluster); ++i) text += "settings line " + std::to_string(i) + "\n";
    heap.put(restAt + ClustersOf(rest) / 2, text.substr(0, size_t(kCluster)));
  }
  if (t.SecondCopy) {
    const int64_t copyAt = 300;
    heap.put(copyAt, rest);
    if (t.CopyTaken) taken.emplace_back(copyAt - 2, copyAt + ClustersOf(rest));
  }

  std::vector<TJpegToJoin> files{{"IMG_0001.JPG", first, int64_t(photo.size())}};
  TJpegJoinLimits limits;
  limits.MaxGapClusters = t.MaxGap;
  const int joined = JoinJpegPieces(files, kCluster, heap.clusters(), taken, heap.reader(), nullptr, limits);
  EXPECT_EQ(joined, t.Joined ? 1 : 0);
  if (t.Joined) {
    EXPECT_EQ(files[0].FirstRunClusters, firstRun);
    EXPECT_EQ(files[0].SecondCluster, restAt);
  } else {
    EXPECT_EQ(files[0].SecondCluster, -1);
  }
  if (t.MaxGap < heap.clusters()) {
    EXPECT_TRUE(Capture->Contains("the rest of IMG_0001.JPG is looked for up to")) << "the cap is not logged";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cards, JpegJoin,
    ::testing::Values(TCase{"TwoPieces", false, false, false, false, false, false, false, 1 << 20, true},
                      TCase{"TwoPiecesWithRestarts", true, false, false, false, false, false, false, 1 << 20, true},
                      TCase{"RestAtTwoPlaces", false, true, false, false, false, false, false, 1 << 20, false},
                      TCase{"RestAtTwoPlacesOneInAFileThatReadsRight", true, true, true, false, false, false, false,
                            1 << 20, true},
                      TCase{"RestOverwritten", false, false, false, true, false, false, false, 1 << 20, false},
                      TCase{"RestInTwoPieces", false, false, false, false, true, false, false, 1 << 20, false},
                      TCase{"AnotherPhotosTailWhereTheRestWouldEnd", false, false, false, false, false, true, false,
                            1 << 20, false},
                      TCase{"AnotherPhotosTailWithRestarts", true, false, false, false, false, true, false, 1 << 20, false},
                      TCase{"RestBeyondTheSearch", false, false, false, false, false, false, false, 20, false},
                      TCase{"RestWithAnotherFilesInnerCluster", false, false, false, false, false, false, true, 1 << 20,
                            false},
                      TCase{"RestWithAnotherFilesInnerClusterAndRestarts", true, false, false, false, false, false,
                            true, 1 << 20, false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(JpegDecodesCleanly, OnlyAWholePictureEndingAtItsLastByte) {
  const Bytes photo = Photo(120, 90, 3, false);
  const auto clean = [](const Bytes& b) { return JpegDecodesCleanly(reinterpret_cast<const uint8_t*>(b.data()), b.size()); };
  EXPECT_TRUE(clean(photo));
  EXPECT_FALSE(clean(photo + Bytes(2, '\0'))) << "bytes after the end marker";
  Bytes cut = photo.substr(0, photo.size() / 2) + photo.substr(photo.size() / 2 + kCluster);
  EXPECT_FALSE(clean(cut)) << "a cluster left out";
  EXPECT_FALSE(clean(photo.substr(0, photo.size() - 2))) << "no end marker";
  EXPECT_FALSE(clean(Bytes(100, '\xFF')));
}

}  // namespace jpegjoin_test
