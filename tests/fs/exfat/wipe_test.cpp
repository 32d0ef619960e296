// Wiping deleted exFAT files: their data where the bitmap marks it free, then their entry sets; never a
// cluster a live file took since, and the bytes counted are the bytes written.

#include <gtest/gtest.h>

#include <string_view>

#include "engine/params.h"
#include "exfat_fixture.h"
#include "exfat_fuse.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatregister.h"
#include "fs/exfat/exfatvolume.h"
#include "tests/support/cjpeg.h"
#include "tests/support/wipecheck.h"

namespace wipe_test {

// A JPEG made by cjpeg from noise: a real picture, which the content search knows by its start.
std::string NoiseJpeg(const TTempDir& dir) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 160 * 120 * 3; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 16);
  }
  return CjpegPhoto(dir, "noise", 160, 120, noise, 95);
}

// The volume on the disk mounted, with its items (deleted ones too) by path.
struct TMounted {
  explicit TMounted(TDisk* disk) {
    disk->open(false);
    Volume = std::make_unique<TExFATVolume>(disk, nullptr);
    EXPECT_TRUE(Volume->mount(true));
    Root.reset(Volume->getRootItem());
    if (Root) CollectItems(Root.get(), Items);
  }
  std::unique_ptr<TExFATVolume> Volume;
  std::unique_ptr<TVolumeItem> Root;
  std::map<std::string, TVolumeItem*> Items;
};

// After a wipe the volume stays sound for the system's own checker, lists none of gone, and reads
// every live file as written.
void ExpectSoundAndLiveFilesWhole(TFakeDisk* disk, const TTempDir& temp, const TExFATImage& image,
                                  std::initializer_list<const char*> gone) {
  int rc = -1;
  RunCapture({"fsck.exfat", "-n", temp.WriteFile("after.img", std::string(disk->Data.begin(), disk->Data.end()))}, &rc);
  EXPECT_EQ(rc, 0);
  TMounted mounted(disk);
  auto& items = mounted.Items;
  for (const char* path : gone) EXPECT_FALSE(items.count(path)) << path;
  for (const auto& [path, written] : image.files) {
    if (written.deleted) continue;
    ASSERT_TRUE(items.count(path)) << path;
    EXPECT_EQ(Sha256(ReadChunked(items[path])), written.sha256) << path;
  }
}

TEST(ExFATWipe, DeletedFilesLoseTheirFreeDataAndEntriesAndNoLiveFileChanges) {
  RegisterExFATFileSystem();
  TTempDir temp;
  if (!ToolRuns({"sh", "-c", "command -v cjpeg"})) GTEST_SKIP() << "cjpeg is not available";
  const std::string jpeg = NoiseJpeg(temp);
  ASSERT_GT(jpeg.size(), 20000u);
  const std::string jpegFile = temp.WriteFile("photo.jpg", jpeg);
  // reused.bin is deleted first; taker.bin then takes the first free cluster, its first one.
  const TExFATImage image = MakeExFATImage(temp, "w.img", 8 << 20, "4K", "WIPE", R"([
    {"op":"file","path":"/before.bin","size":7000,"seed":1},
    {"op":"file","path":"/reused.bin","size":10000,"seed":4},
    {"op":"file","path":"/photo.jpg","from":")" + jpegFile + R"("},
    {"op":"file","path":"/after.bin","size":9000,"seed":3},
    {"op":"delete","path":"/reused.bin"},
    {"op":"file","path":"/taker.bin","size":1500,"seed":2,"layout":"firstfree"},
    {"op":"delete","path":"/photo.jpg"}])");
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  ASSERT_TRUE(image.files.at("/reused.bin").deleted);
  auto disk = LoadFakeDisk(image.path, 512);
  std::string reused;
  TPatternWipe wipe;
  TWipeParams& params = wipe.Params;
  {
    TMounted mounted(disk.get());
    auto& volume = mounted.Volume;
    auto& items = mounted.Items;
    ASSERT_TRUE(items.count("/photo.jpg") && items.count("/reused.bin"));
    TVolumeItem* photo = items["/photo.jpg"];
    TVolumeItem* gone = items["/reused.bin"];
    ASSERT_TRUE(photo->isDeleted() && gone->isDeleted());
    ASSERT_EQ(ReadChunked(photo), jpeg);
    // The reader stops where taker.bin's chain ends; the rest of reused.bin lies in the two clusters after
    // its first, as the writer put it.
    const auto c = static_cast<TExFATVolumeItem*>(gone)->cluster;
    const auto at = static_cast<size_t>(volume->clusterDiskOffset(c + 1));
    reused.assign(disk->Data.begin() + at, disk->Data.begin() + at + 10000 - 4096);
    ASSERT_NE(reused, std::string(reused.size(), '\0'));
    ASSERT_TRUE(AnyPieceIn(disk->Data, jpeg));

    EXPECT_EQ(photo->wipe(&params), TWipeResult::WipeOk);
    EXPECT_EQ(params.FItemBytesWritten, int64_t(jpeg.size()));
    // taker.bin holds the first 4096-byte cluster of reused.bin now.
    ExpectWipedInPart(gone, params, 10000 - 4096, 10000);
    EXPECT_EQ(params.TotalBytesProcessed, int64_t(jpeg.size()) + 10000 - 4096);
    ASSERT_EQ(params.FInPart.size(), 1u);
  }
  EXPECT_FALSE(AnyPieceIn(disk->Data, jpeg));
  EXPECT_FALSE(AnyPieceIn(disk->Data, reused));
  ExpectSoundAndLiveFilesWhole(disk.get(), temp, image, {"/photo.jpg", "/reused.bin"});
}

// A deleted folder goes with its listing: the clusters of its entries are overwritten where the bitmap
// marks them free, so neither a scan nor a look at the disk finds its names; a cluster of it that a live
// file took since is that file's and keeps its bytes.
TEST(ExFATWipe, DeletedFolderLosesItsFreeListingClusters) {
  RegisterExFATFileSystem();
  TTempDir temp;
  const TExFATImage image = MakeExFATImage(temp, "f.img", 8 << 20, "4K", "WIPE", R"([
    {"op":"file","path":"/before.bin","size":7000,"seed":1},
    {"op":"mkdir","path":"/taken","nofatchain":true,"clusters":2},
    {"op":"file","path":"/taken/inner.bin","size":3000,"seed":6},
    {"op":"mkdir","path":"/gone","nofatchain":true,"clusters":2},
    {"op":"file","path":"/gone/Secret garden plans.txt","size":3000,"seed":5},
    {"op":"file","path":"/after.bin","size":9000,"seed":3},
    {"op":"delete","path":"/taken","recursive":true},
    {"op":"file","path":"/taker.bin","size":1500,"seed":2,"layout":"firstfree"},
    {"op":"delete","path":"/gone","recursive":true}])");
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  auto disk = LoadFakeDisk(image.path, 512);
  TPatternWipe wipe;
  TWipeParams& params = wipe.Params;
  std::map<std::string, std::pair<int64_t, int64_t>> listing;  // folder -> disk offset and length
  {
    TMounted mounted(disk.get());
    auto& volume = mounted.Volume;
    auto& items = mounted.Items;
    ASSERT_TRUE(items.count("/gone") && items.count("/taken") && items.count("/gone/Secret garden plans.txt"));
    for (const char* folder : {"/gone", "/taken"}) {
      auto* f = static_cast<TExFATVolumeItem*>(items[folder]);
      ASSERT_TRUE(f->isDeleted() && f->isContainer());
      ASSERT_EQ(f->datalen, 2 * 4096);
      listing[folder] = {volume->clusterDiskOffset(f->cluster), f->datalen};
    }
    // taker.bin took the first cluster of /taken, whose listing now reads as its data and lists nothing.
    ASSERT_EQ(items["/taker.bin"]->getFirstDataCluster(), items["/taken"]->getFirstDataCluster());
    for (const char* folder : {"/gone", "/taken"}) EXPECT_EQ(items[folder]->wipe(&params), TWipeResult::WipeOk) << folder;
    // Folders add nothing to the bytes of the files wiped.
    EXPECT_EQ(params.TotalBytesProcessed, 3000);
  }
  const auto bytes = [&](int64_t at, int64_t n) {
    return std::vector<uint8_t>(disk->Data.begin() + at, disk->Data.begin() + at + n);
  };
  const auto [goneAt, goneLen] = listing["/gone"];
  EXPECT_EQ(bytes(goneAt, goneLen), std::vector<uint8_t>(size_t(goneLen), 0xAA)) << "the folder's listing is left";
  const auto [takenAt, takenLen] = listing["/taken"];
  EXPECT_EQ(bytes(takenAt + 4096, 4096), std::vector<uint8_t>(4096, 0xAA)) << "the free half of the listing is left";
  // The name in UTF-16 is nowhere on the disk.
  std::string utf16;
  for (char c : std::string("Secret garden")) utf16 += std::string{c, '\0'};
  const std::string_view all(reinterpret_cast<const char*>(disk->Data.data()), disk->Data.size());
  EXPECT_EQ(all.find(utf16), std::string_view::npos);
  ExpectSoundAndLiveFilesWhole(disk.get(), temp, image, {"/gone", "/taken"});
}

// Two files deleted one after the other, the driver writing the second over the first one's first clusters:
// the wipe of the first overwrites only what is still its own, whatever their stamps (both are told, and
// neither keeps what they share). The second comes back as it was written (icat), nothing of the first
// one's own bytes is left, and the wipe tells the first wiped in part.
TEST(ExFATWipe, WipeOfADeletedFileSparesTheClustersALaterDeletedFileClaims) {
  RegisterExFATFileSystem();
  if (!HaveTool("icat") || !HaveTool("istat")) GTEST_SKIP() << "The Sleuth Kit is not available";
  const std::string earlier = SeededBytes(60000, 61), later = SeededBytes(24000, 62);
  constexpr const char* kLaterName = "Later photo of the trip.bin";
  // Packed stamps: 2024-05-01 10:00:00 and a day later.
  constexpr uint32_t kEarlier = (uint32_t((2024 - 1980) << 9 | 5 << 5 | 1) << 16) | (10 << 11);
  constexpr uint32_t kLater = (uint32_t((2024 - 1980) << 9 | 5 << 5 | 2) << 16) | (10 << 11);
  for (const bool tie : {false, true}) {
    SCOPED_TRACE(tie ? "the same stamp" : "the later one stamped a day after");
    TTempDir temp;
    TExFATFuseVolume card(temp, "w.img", 16 << 20, "4K", "KVWIPE");
    if (!card.Why().empty()) GTEST_SKIP() << card.Why();
    ASSERT_TRUE(card.Write("BEFORE.BIN", SeededBytes(40000, 60)) && card.Write("EARLIER.BIN", earlier) &&
                card.Write("AFTER.BIN", SeededBytes(40000, 63)));
    ASSERT_TRUE(card.Remove("EARLIER.BIN"));
    // A name longer than the earlier one's needs more entries than its set left free: the earlier entry
    // set stays.
    ASSERT_TRUE(card.Write(kLaterName, later));
    ASSERT_TRUE(card.Remove(kLaterName));
    ASSERT_TRUE(card.Finish());
    std::string earlierInode, laterInode;
    const std::vector<uint32_t> earlierClusters = TskClusters(card.Image(), "EARLIER.BIN", earlierInode);
    const std::vector<uint32_t> laterClusters = TskClusters(card.Image(), kLaterName, laterInode);
    ASSERT_EQ(earlierClusters.size(), 15u);
    ASSERT_EQ(laterClusters, std::vector<uint32_t>(earlierClusters.begin(), earlierClusters.begin() + 6))
        << "the later file lies on the earlier one's first clusters";
    const int64_t earlierSet = FindRootEntrySet(card.Image(), "EARLIER.BIN");
    const int64_t laterSet = FindRootEntrySet(card.Image(), kLaterName);
    ASSERT_GT(earlierSet, 0);
    ASSERT_GT(laterSet, 0);
    SetModifiedStamp(card.Image(), earlierSet, kEarlier, 0, 0x80);
    SetModifiedStamp(card.Image(), laterSet, tie ? kEarlier : kLater, 0, 0x80);
    ASSERT_EQ(RunCapture({"icat", "-f", "exfat", card.Image(), laterInode}), later);

    auto disk = LoadFakeDisk(card.Image(), 512);
    TPatternWipe wipe;
    TWipeParams& params = wipe.Params;
    {
      TMounted mounted(disk.get());
      auto& items = mounted.Items;
      ASSERT_TRUE(items.count("/EARLIER.BIN") && items.count(std::string("/") + kLaterName));
      TVolumeItem* gone = items["/EARLIER.BIN"];
      ASSERT_TRUE(gone->isDeleted());
      // No stamp tells whose bytes the shared clusters hold: both are told.
      EXPECT_EQ(gone->doubtReason(), TDoubtReason::SharedOrderUnknown);
      EXPECT_EQ(items[std::string("/") + kLaterName]->doubtReason(), TDoubtReason::SharedOrderUnknown);
      // Six 4096-byte clusters hold the later file's bytes; the other nine are still the earlier one's.
      ExpectWipedInPart(gone, params, 60000 - 6 * 4096, 60000);
    }
    const std::string after = temp.WriteFile("after.img", std::string(disk->Data.begin(), disk->Data.end()));
    EXPECT_TRUE(RunCapture({"icat", "-f", "exfat", after, laterInode}) == later) << "the wipe took the later file's bytes";
    EXPECT_FALSE(AnyPieceIn(disk->Data, std::string_view(earlier).substr(6 * 4096))) << "the earlier file's own bytes are left";
  }
}

// The deleted-files scan lists the mounted volume's root as a live folder: wiped from those results, it
// wipes the deleted files below it one by one, as it did while it was listed lost, and leaves the live
// files whole.
class ExFATWipeScanned : public ExFATEngineTest {};

TEST_F(ExFATWipeScanned, TheLiveRootOfTheDeletedFilesResultsWipesTheDeletedFilesBelowIt) {
  TTempDir& temp = Temp;
  const TExFATImage image = MakeExFATImage(temp, "root.img", 8 << 20, "4K", "", R"([
    {"op":"file","path":"/note.txt","size":1500,"seed":5},
    {"op":"file","path":"/gone.txt","size":3000,"seed":6},
    {"op":"delete","path":"/gone.txt"}])");
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  auto disk = LoadFakeDisk(image.path, 512);
  const std::string goneBytes = [&] {
    TMounted mounted(disk.get());
    return mounted.Items.count("/gone.txt") ? ReadChunked(mounted.Items["/gone.txt"]) : std::string();
  }();
  ASSERT_EQ(goneBytes.size(), 3000u);
  ASSERT_TRUE(AnyPieceIn(disk->Data, goneBytes));
  {
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(disk.get()));
    engine.FScanType = TScanType::scanDeletedFiles;
    engine.doScan();
    ASSERT_NE(engine.FRootItem, nullptr);
    ASSERT_EQ(engine.FRootItem->getChildCount(true), 1u);
    TVolumeItem* root = engine.FRootItem->getChild(0, true);
    ASSERT_FALSE(root->isLost());
    ASSERT_NE(RootChildNamed(root, "gone.txt"), nullptr);
    TPatternWipe wipe;
    root->wipe(&wipe.Params);
    EXPECT_EQ(RootChildNamed(root, "gone.txt"), nullptr) << "the deleted file is still listed";
    EXPECT_NE(RootChildNamed(root, "note.txt"), nullptr) << "the live file went from the list";
    engine.setDisk(nullptr);
  }
  EXPECT_FALSE(AnyPieceIn(disk->Data, goneBytes));
  ExpectSoundAndLiveFilesWhole(disk.get(), temp, image, {"/gone.txt"});
}

}  // namespace wipe_test
