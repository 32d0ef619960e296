// FAT cards made with mkfs.fat and mtools, searched by content. A camera card whose photos were partly
// deleted, a movie written into the gaps and on over the photos between them, then quick-formatted: the
// photos inside the movie's range are found. A camera's folder of photo names is no video. A card whose
// deleted RAW file, read on from its first cluster, runs into the cluster where another deleted file
// begins: the deleted-file scan's content search ends it there and tells it. An exFAT card of random-byte
// files: a cluster that begins with a JPEG's first three bytes and no more of its start is no photo.
// ctest-labels: carving-media
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "carving/carvingregister.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/fs/exfat/exfat_fixture.h"
#include "tests/fs/fat/cameracard.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/fs_tools.h"
#include "tests/support/tiffwriter.h"

namespace cardfinds_test {
using namespace fatfixture;

constexpr int64_t kCluster = 1024;

struct TCarved {
  std::string Mime;
  int64_t Size = 0;
  bool Told = false;
  TDoubtReason Why = TDoubtReason::None;
  std::string Data;
};

// The scan's carved items by their first byte.
std::map<int64_t, TCarved> Carved(TRecovery& engine) {
  std::map<int64_t, TCarved> out;
  for (const auto& [path, item] : Tree(engine.FRootItem))
    if (auto* raw = dynamic_cast<TRawVolumeItem*>(item))
      out[raw->StartOffset] = {raw->mimeType(), raw->getSize(), raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED),
                               raw->doubtReason(), ItemData(raw)};
  return out;
}

// A deleted-file scan of the image with its content search, as the window runs it: its finds by first byte.
std::map<int64_t, TCarved> DeletedScanFinds(const std::string& img) {
  RegisterAllReaders();
  RegisterCarving();
  TImageDisk disk(img);
  TRecovery engine;
  if (!engine.setDisk(&disk)) return {};
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.doScan();
  std::map<int64_t, TCarved> carved = Carved(engine);
  engine.setDisk(nullptr);
  return carved;
}

class CardFinds : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    for (const char* t : {"mkfs.fat", "mcopy", "mmd", "mdel", "mshowfat", "cjpeg", "ffmpeg"})
      if (!fatfixture::HaveTool(t)) return;
    Dir = new TTempDir();
    MakeMovieCard();
    MakeRawCard();
    MakeFolderCard();
    MakeNoiseCard();
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }
  void SetUp() override {
    if (!Dir) GTEST_SKIP() << "a tool is not installed";
    EnsureTestLogger();
  }

  // 70 photos in DCIM/100CAM01, every other one of the first 20 deleted, a movie written into the first
  // free clusters (the gaps, and on past the photos between them), then quick-formatted.
  static void MakeMovieCard() {
    const std::string img = MakeFat(*Dir, "movie.img", 32, 72 << 20, {"-s", "2"});
    if (img.empty() || !Mkdir(img, "::/DCIM") || !Mkdir(img, "::/DCIM/100CAM01")) return;
    std::map<std::string, std::string> photos;
    for (int n = 1; n <= 70; ++n) {
      const int w = 80 + (n * 37) % 60, h = 60 + (n * 53) % 40;
      const std::string bytes = CjpegPhoto(*Dir, "p", w, h, GradientNoise(w, h, uint32_t(n), 1, 26), 90);
      if (bytes.empty() || !Put(*Dir, img, "::/DCIM/100CAM01/" + CameraName(n), bytes)) return;
      photos[CameraName(n)] = bytes;
    }
    for (int n = 2; n <= 20; n += 2) {
      if (!Del(img, "::/DCIM/100CAM01/" + CameraName(n))) return;
      photos.erase(CameraName(n));
    }
    const std::string movie = Dir->Path + "/m.mp4";
    if (fatfixture::Run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact", "-f", "lavfi", "-i",
             "testsrc=size=320x240:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast", movie}) != 0)
      return;
    if (!ForgetNextFree(img, 0) || !Put(*Dir, img, "::/MVI_0001.MP4", ReadWhole(movie))) return;
    const auto runs = ClusterRuns(img, "::/MVI_0001.MP4");
    if (runs.size() < 3) return;
    MovieAt = ClusterOffset(img, runs[0].first);
    for (const auto& [name, bytes] : photos)
      PhotoAt[ClusterOffset(img, ClusterRuns(img, "::/DCIM/100CAM01/" + name)[0].first)] = bytes;
    if (fatfixture::Run({"mkfs.fat", "-F", "32", "-s", "2", "-n", "CARD", img}) != 0) return;
    MovieCard = img;
  }

  // ALPHA, BRAVO and YANKEE written; BRAVO deleted; FOXTROT.NEF, larger than BRAVO's hole, written into
  // it and on past YANKEE (live then); YANKEE deleted, then FOXTROT.
  static void MakeRawCard() {
    const std::string img = MakeFat(*Dir, "raw.img", 32, 72 << 20, {"-s", "2"});
    if (img.empty()) return;
    std::string pixels = Blob(200 * 150 * 3, 91);
    const std::string raw = CameraRawFile(false, "2024:05:01 10:00:00", "2024:05:01 10:00:00", 200, 150, pixels);
    const size_t hole = raw.size() / 3 / kCluster * kCluster;
    if (!Put(*Dir, img, "::/ALPHA.TXT", std::string(6 * kCluster, 'a')) || !Put(*Dir, img, "::/BRAVO.TXT", Blob(hole, 93)) ||
        !Put(*Dir, img, "::/YANKEE.TXT", std::string(raw.size(), 'y')) || !Del(img, "::/BRAVO.TXT") ||
        !ForgetNextFree(img, 0) || !Mkdir(img, "::/LATER") || !Put(*Dir, img, "::/LATER/FOXTROT.NEF", raw))
      return;
    const auto runs = ClusterRuns(img, "::/LATER/FOXTROT.NEF");
    const auto yankee = ClusterRuns(img, "::/YANKEE.TXT");
    if (runs.size() < 2 || yankee.empty() || !Del(img, "::/YANKEE.TXT") || !Del(img, "::/LATER/FOXTROT.NEF")) return;
    RawAt = ClusterOffset(img, runs[0].first);
    YankeeAt = ClusterOffset(img, yankee[0].first);
    RawFile = raw;
    RawCard = img;
  }

  // A camera's folder of 70 photos on a card of 4 KiB clusters: the folder's entries lie in one cluster.
  static void MakeFolderCard() {
    const std::string img = MakeFat(*Dir, "folder.img", 16, 32 << 20, {"-s", "8"});
    if (img.empty() || !Mkdir(img, "::/DCIM") || !Mkdir(img, "::/DCIM/100CAM01")) return;
    for (int n = 1; n <= 70; ++n) {
      const std::string bytes = CjpegPhoto(*Dir, "f", 64, 48, GradientNoise(64, 48, uint32_t(n), 1, 26), 80);
      if (bytes.empty() || !Put(*Dir, img, "::/DCIM/100CAM01/" + CameraName(n), bytes)) return;
    }
    FolderCard = img;
  }

  // An exFAT card of random-byte files (its clusters of 4 KiB), every other one deleted; three of the deleted
  // ones have clusters that begin FF D8 FF 9F (9F may not follow a JPEG's start); a photo deleted too.
  static void MakeNoiseCard() {
    std::map<std::string, std::string> files;
    std::vector<std::string> deleted = {"/DATA/PHOTO.JPG"};
    for (int n = 1; n <= 12; ++n) {
      std::string bytes = Blob(20000 + 3000 * size_t(n), uint32_t(700 + n));
      if (n % 4 == 1)
        for (const size_t at : {size_t(0), size_t(8192)}) bytes.replace(at, 4, "\xFF\xD8\xFF\x9F", 4);
      const std::string path = "/DATA/F" + std::to_string(100 + n) + ".BIN";
      files[path] = bytes;
      if (n % 2 == 1) deleted.push_back(path);
    }
    NoisePhoto = CjpegPhoto(*Dir, "n", 96, 72, GradientNoise(96, 72, 7, 1, 26), 85);
    if (NoisePhoto.empty()) return;
    files["/DATA/PHOTO.JPG"] = NoisePhoto;
    const TExFATImage card = MakeExFATCard(*Dir, "noise.img", 8 << 20, {"/DATA"}, files, deleted);
    NoiseWhy = card.error;
    if (card.error.empty()) NoiseCard = card.path;
  }

  static inline TTempDir* Dir = nullptr;
  static inline std::string NoiseCard;
  static inline std::string NoiseWhy;
  static inline std::string NoisePhoto;
  static inline std::string FolderCard;
  static inline std::string MovieCard;
  static inline int64_t MovieAt = -1;
  static inline std::map<int64_t, std::string> PhotoAt;  // the live photos when the card was formatted
  static inline std::string RawCard;
  static inline std::string RawFile;
  static inline int64_t RawAt = -1;
  static inline int64_t YankeeAt = -1;
};

TEST_F(CardFinds, PhotosInsideAMoviesRangeAreFoundAndTheMovieIsTold) {
  ASSERT_FALSE(MovieCard.empty()) << "the card could not be made";
  RegisterCarving();
  TCardScan scan(MovieCard, 0);
  ASSERT_TRUE(scan.Ready);
  const std::map<int64_t, TCarved> carved = Carved(scan.Engine);
  ASSERT_TRUE(carved.count(MovieAt)) << "the movie is not found";
  const TCarved& movie = carved.at(MovieAt);
  EXPECT_TRUE(movie.Told) << "the movie is listed whole, " << movie.Size << " bytes";
  int inside = 0;
  for (const auto& [at, bytes] : PhotoAt) {
    SCOPED_TRACE("the photo at " + std::to_string(at));
    inside += at > MovieAt && at < MovieAt + 200 * kCluster;
    const auto it = carved.find(at);
    ASSERT_NE(it, carved.end()) << "not found";
    EXPECT_TRUE(it->second.Data == bytes) << "not exact";
    EXPECT_FALSE(it->second.Told);
    if (at > MovieAt) {
      EXPECT_LE(MovieAt + movie.Size, at) << "the movie runs over a photo found after it";
    }
  }
  EXPECT_GE(inside, 4) << "mtools laid the movie out otherwise: the card shows nothing";
}

// A folder of more than 60 photo names holds a 'G' every 32 bytes, so every 192 bytes: no transport stream.
TEST_F(CardFinds, AFolderOfPhotoNamesIsNoVideo) {
  ASSERT_FALSE(FolderCard.empty()) << "the card could not be made";
  RegisterCarving();
  TCardScan scan(FolderCard, 0);
  ASSERT_TRUE(scan.Ready);
  for (const auto& [at, item] : Carved(scan.Engine))
    EXPECT_NE(item.Mime, "video/m2ts") << "a video of " << item.Size << " bytes at " << at;
}

// The deleted-file scan searches the free clusters by content: only the deleted photo is a JPEG there.
TEST_F(CardFinds, RandomBytesThatBeginAsAJpegsFirstThreeAreNoPhoto) {
  if (!NoiseWhy.empty()) GTEST_SKIP() << NoiseWhy;
  ASSERT_FALSE(NoiseCard.empty()) << "the card could not be made";
  const std::map<int64_t, TCarved> carved = DeletedScanFinds(NoiseCard);
  int photos = 0;
  for (const auto& [at, item] : carved) {
    if (item.Mime != "image/jpeg") continue;
    EXPECT_TRUE(item.Data == NoisePhoto) << "a JPEG of " << item.Size << " bytes at " << at << " is no photo of the card";
    ++photos;
  }
  EXPECT_EQ(photos, 1) << "the deleted photo is not found by its content";
}

TEST_F(CardFinds, ARawFileReadIntoAnotherDeletedFilesFirstClusterEndsThereAndIsTold) {
  ASSERT_FALSE(RawCard.empty()) << "the card could not be made";
  ASSERT_LT(RawAt, YankeeAt);
  ASSERT_GT(RawAt + int64_t(RawFile.size()), YankeeAt) << "mtools laid the files out otherwise";
  const std::map<int64_t, TCarved> carved = DeletedScanFinds(RawCard);
  ASSERT_TRUE(carved.count(RawAt)) << "the RAW file is not found by its content";
  const TCarved& raw = carved.at(RawAt);
  EXPECT_EQ(raw.Size, YankeeAt - RawAt);
  EXPECT_TRUE(raw.Data == RawFile.substr(0, size_t(YankeeAt - RawAt)));
  EXPECT_TRUE(raw.Told);
  EXPECT_EQ(raw.Why, TDoubtReason::RunsIntoOtherFile);
}

}  // namespace cardfinds_test
