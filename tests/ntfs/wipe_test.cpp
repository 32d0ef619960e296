// ctest-labels: ntfs-n3
// Wiping deleted NTFS files through the engine: their data where $Bitmap marks it free, then their MFT
// records; never a cluster a live file took since; the report and the figures count the bytes written.

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

#include "engine/params.h"
#include "engine/recovery.h"
#include "fs/ntfs/ntfsitems.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/capture_sink.h"
#include "tests/support/filedisk.h"

namespace {

std::string NoiseJpeg(const TTempDir& dir) {
  std::string ppm = "P6\n160 120\n255\n" + RandomBytes(160 * 120 * 3, 77);
  return RunCapture({"cjpeg", "-quality", "95", dir.WriteFile("noise.ppm", ppm)});
}

// Whether any 64-byte piece of data (taken every 509 bytes) lies anywhere in bytes.
bool AnyPieceIn(std::string_view bytes, std::string_view data) {
  for (size_t at = 0; at + 64 <= data.size(); at += 509)
    if (bytes.find(data.substr(at, 64)) != std::string_view::npos) return true;
  return false;
}

bool Delete(const std::string& img, int64_t no, const char* step) {
  int rc = -1;
  RunCapture({Python3(), SourceDir() + "/tests/ntfs/ntfsdelete.py", img, std::to_string(no), step}, &rc);
  return rc == 0;
}

// The deleted files a deleted-files scan of the image finds, by MFT number (folders listed on the way).
std::map<int64_t, TNTFSVolumeItem*> DeletedFiles(TRecovery& engine) {
  std::map<int64_t, TNTFSVolumeItem*> out;
  bool changed = false;
  engine.FRootItem->walkChildren(
      [&](TVolumeItem* item, bool&, bool& keep) {
        keep = true;
        auto* n = dynamic_cast<TNTFSVolumeItem*>(item);
        if (n && n->isDeleted() && !n->isContainer()) out[n->getID()] = n;
      },
      false, true, 0, changed);
  return out;
}

// The pictures the same scan's content search found.
int CarvedJpegs(TRecovery& engine) {
  int n = 0;
  bool changed = false;
  engine.FRootItem->walkChildren(
      [&](TVolumeItem* item, bool&, bool&) {
        const std::string name = item->getName();
        if (!item->isContainer() && name.size() > 4 && name.substr(name.size() - 4) == ".jpg" &&
            !dynamic_cast<TNTFSVolumeItem*>(item))
          ++n;
      },
      false, true, 0, changed);
  return n;
}

class NTFSWipe : public LoggedTest {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }
};

TEST_F(NTFSWipe, DeletedFilesLoseTheirFreeDataAndRecordsAndNoLiveFileChanges) {
  NTFS_REQUIRE_TOOLS();
  for (const char* tool : {"cjpeg", "istat", "icat"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  RegisterAllReaders();
  TTempDir dir;
  const std::string img = dir / "w.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  const std::string jpeg = NoiseJpeg(dir);
  ASSERT_GT(jpeg.size(), 20000u);
  const std::string reused = RandomBytes(10000, 4);
  const std::map<std::string, std::string> live = {
      {"before.bin", RandomBytes(7000, 1)}, {"after.bin", RandomBytes(9000, 3)}, {"taker.bin", RandomBytes(1500, 2)}};
  // reused.bin is written last and freed: taker.bin, written next, takes its first cluster. Its record
  // is freed only then, so that taker.bin gets a record of its own.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"before.bin", live.at("before.bin")}, {"photo.jpg", jpeg}, {"after.bin", live.at("after.bin")},
           {"reused.bin", reused}})
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("put.tmp", bytes), name)) << name;
  std::map<std::string, int64_t> numbers;
  for (const auto& e : Fls(img)) numbers[e.Path] = e.MFTNo;
  const int64_t photoNo = numbers.at("photo.jpg"), reusedNo = numbers.at("reused.bin");
  ASSERT_TRUE(Delete(img, reusedNo, "free"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("put.tmp", live.at("taker.bin")), "taker.bin"));
  ASSERT_TRUE(Delete(img, reusedNo, "mft"));
  ASSERT_TRUE(Delete(img, photoNo, "free"));
  ASSERT_TRUE(Delete(img, photoNo, "mft"));
  ASSERT_TRUE(AnyPieceIn(TTempDir::ReadFile(img), jpeg));
  int64_t clusterSize = 0;
  {
    const std::string boot = TTempDir::ReadFile(img).substr(0, 512);
    clusterSize = int64_t(LE16(reinterpret_cast<const uint8_t*>(boot.data()) + 11)) * uint8_t(boot[13]);
  }

  {
    TFileDisk disk(img, 512);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanDeletedFiles;
    engine.doScan();
    auto deleted = DeletedFiles(engine);
    ASSERT_TRUE(deleted.count(photoNo) && deleted.count(reusedNo));
    ASSERT_EQ(CarvedJpegs(engine), 1) << "the content search finds the deleted picture";
    TVolumeItemList list;
    list.PushBack(deleted[photoNo]);
    list.PushBack(deleted[reusedNo]);
    engine.doWipe(list);
    const TWipeParams& p = *engine.FWipeParams;
    // taker.bin holds the first cluster of reused.bin now: the rest is written, that one is not.
    EXPECT_EQ(p.TotalBytesProcessed, int64_t(jpeg.size()) + 10000 - clusterSize);
    EXPECT_EQ(p.FItemsProcessed, 2);
    ASSERT_EQ(p.FInPartCount, 1);
    EXPECT_EQ(p.FInPart[0].Written, 10000 - clusterSize);
    EXPECT_EQ(p.FInPart[0].Size, 10000);
    engine.setDisk(nullptr);
  }
  const std::string after = TTempDir::ReadFile(img);
  EXPECT_FALSE(AnyPieceIn(after, jpeg));
  EXPECT_FALSE(AnyPieceIn(after, std::string_view(reused).substr(static_cast<size_t>(clusterSize))));
  // Every live file reads as it was written (The Sleuth Kit), and a new deleted-files scan finds neither
  // deleted file.
  size_t checked = 0;
  for (const auto& e : Fls(img)) {
    if (e.Deleted || !live.count(e.Path)) continue;
    EXPECT_TRUE(Icat(img, std::to_string(e.MFTNo)) == live.at(e.Path)) << e.Path;
    ++checked;
  }
  EXPECT_EQ(checked, live.size());
  TImageDisk image(img);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&image));
  engine.FScanType = TScanType::scanDeletedFiles;
  engine.doScan();
  const auto deleted = DeletedFiles(engine);
  EXPECT_FALSE(deleted.count(photoNo));
  EXPECT_FALSE(deleted.count(reusedNo));
  EXPECT_EQ(CarvedJpegs(engine), 0) << "the content search still finds the picture";
  engine.setDisk(nullptr);
}

}  // namespace
