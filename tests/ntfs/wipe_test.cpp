// ctest-labels: ntfs-n3
// Wiping deleted NTFS files through the engine: their data where $Bitmap marks it free, then their MFT
// records; never a cluster a live file took since; the report and the figures count the bytes written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
#include "tests/support/cjpeg.h"
#include "tests/support/wipecheck.h"

namespace wipe_test {

std::string NoiseJpeg(const TTempDir& dir) { return CjpegPhoto(dir, "noise", 160, 120, RandomBytes(160 * 120 * 3, 77), 95); }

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

// A deleted-files scan of the image through a disk the wipe may write to.
struct TDeletedScan {
  explicit TDeletedScan(const std::string& img) : Disk(img, 512) {
    Ready = Engine.setDisk(&Disk);
    if (!Ready) return;
    Engine.FScanType = TScanType::scanDeletedFiles;
    Engine.doScan();
  }
  ~TDeletedScan() { Engine.setDisk(nullptr); }
  TFileDisk Disk;
  TRecovery Engine;
  bool Ready = false;
};

// The volume's cluster size, from its boot sector.
int64_t ClusterSize(const std::string& img) {
  const std::string boot = TTempDir::ReadFile(img).substr(0, 512);
  return int64_t(LE16(reinterpret_cast<const uint8_t*>(boot.data()) + 11)) * uint8_t(boot[13]);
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
  const int64_t clusterSize = ClusterSize(img);

  {
    TDeletedScan scan(img);
    ASSERT_TRUE(scan.Ready);
    TRecovery& engine = scan.Engine;
    auto deleted = DeletedFiles(engine);
    ASSERT_TRUE(deleted.count(photoNo) && deleted.count(reusedNo));
    ASSERT_EQ(CarvedJpegs(engine), 1) << "the content search finds the deleted picture";
    const std::string reusedPath = deleted[reusedNo]->getPath();
    TVolumeItemList list;
    list.PushBack(deleted[photoNo]);
    list.PushBack(deleted[reusedNo]);
    engine.doWipe(list);
    const TWipeParams& p = *engine.FWipeParams;
    // taker.bin holds the first cluster of reused.bin now: the rest is written, that one is not.
    EXPECT_EQ(p.TotalBytesProcessed, int64_t(jpeg.size()) + 10000 - clusterSize);
    EXPECT_EQ(p.FItemsProcessed, 2);
    ASSERT_EQ(p.FInPartCount, 1);
    ExpectToldInPart(p, reusedPath, 10000 - clusterSize, 10000);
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

// The items a deleted-files scan of the image finds, by name (deleted ones only).
std::map<std::string, TNTFSVolumeItem*> DeletedByName(TRecovery& engine) {
  std::map<std::string, TNTFSVolumeItem*> out;
  bool changed = false;
  engine.FRootItem->walkChildren(
      [&](TVolumeItem* item, bool&, bool& keep) {
        keep = true;
        auto* n = dynamic_cast<TNTFSVolumeItem*>(item);
        if (n && n->isDeleted()) out[n->getName()] = n;
      },
      false, true, 0, changed);
  return out;
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// A deleted file with named streams, one in clusters and one inside its record, and a deleted folder with
// enough children for an index in clusters, both removed by ntfs-3g: the wipe leaves nothing of the streams
// and nothing of the children's names (their records, and the folder's index blocks) on the disk, and
// counts every stream's bytes as written.
TEST_F(NTFSWipe, NamedStreamsAndAFoldersIndexBlocksGoWithTheirItems) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("ntfs-3g") || access("/dev/fuse", R_OK | W_OK) != 0 || getuid() != 0)
    GTEST_SKIP() << "ntfs-3g with FUSE is needed";
  RegisterAllReaders();
  TTempDir dir;
  const std::string img = dir / "s.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  const std::string main = RandomBytes(5000, 11), notes = RandomBytes(12000, 12);
  const std::string tag = "resident stream kept inside the record, Q7X";
  const std::map<std::string, std::string> live = {{"keep1.bin", RandomBytes(6000, 13)}, {"keep2.bin", RandomBytes(300, 14)}};
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directories(mnt);
  const auto put = [](const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return out.good();
  };
  {
    TNtfs3gMount m(img, mnt);
    ASSERT_TRUE(m.Mounted());
    ASSERT_TRUE(put(mnt + "/keep1.bin", live.at("keep1.bin")));
    ASSERT_TRUE(put(mnt + "/streams.bin", main));
    ASSERT_TRUE(put(mnt + "/streams.bin:notes", notes));
    ASSERT_TRUE(put(mnt + "/streams.bin:tag", tag));
    std::filesystem::create_directories(mnt + "/Old project");
    for (int i = 0; i < 40; ++i)
      ASSERT_TRUE(put(mnt + "/Old project/Garden plan number " + std::to_string(100 + i) + ".txt", "x"));
    ASSERT_TRUE(put(mnt + "/keep2.bin", live.at("keep2.bin")));
    ASSERT_TRUE(m.Finish());
  }
  {
    TNtfs3gMount m(img, mnt);
    ASSERT_TRUE(m.Mounted());
    std::filesystem::remove(mnt + "/streams.bin");
    std::filesystem::remove_all(mnt + "/Old project");
    ASSERT_TRUE(m.Finish());
  }
  const std::string name = Utf16("Garden plan number 1");
  {
    const std::string before = TTempDir::ReadFile(img);
    ASSERT_TRUE(AnyPieceIn(before, notes));
    ASSERT_NE(before.find(tag), std::string::npos);
    ASSERT_NE(before.find(name), std::string::npos);
  }
  {
    TDeletedScan scan(img);
    ASSERT_TRUE(scan.Ready);
    TRecovery& engine = scan.Engine;
    auto deleted = DeletedByName(engine);
    ASSERT_TRUE(deleted.count("streams.bin") && deleted.count("Old project"));
    ASSERT_TRUE(deleted["Old project"]->isContainer());
    TPatternWipe wipe;
    TWipeParams& p = wipe.Params;
    // Each item's report line names that item: the text handed on with it is its own path.
    std::vector<std::pair<std::string, std::string>> done;
    p.OnItemDone = [&done](TVolumeItem* item, TGeneralParams* gp) {
      done.emplace_back(item->getPath(), static_cast<TWipeParams*>(gp)->FCurrentItemText);
    };
    EXPECT_EQ(deleted["streams.bin"]->wipe(&p), TWipeResult::WipeOk);
    EXPECT_EQ(deleted["Old project"]->wipe(&p), TWipeResult::WipeOk);
    EXPECT_EQ(p.FInPartCount, 0);
    EXPECT_EQ(p.FItemsProcessed, 41);
    // The children's records are each one byte of data; the file counts its three streams.
    EXPECT_EQ(p.TotalBytesProcessed, int64_t(main.size() + notes.size() + tag.size()) + 40);
    ASSERT_EQ(done.size(), 42u);
    for (const auto& [path, text] : done) EXPECT_EQ(text, path);
    engine.setDisk(nullptr);
  }
  const std::string after = TTempDir::ReadFile(img);
  EXPECT_FALSE(AnyPieceIn(after, main));
  EXPECT_FALSE(AnyPieceIn(after, notes)) << "the stream in clusters is left";
  EXPECT_EQ(after.find(tag), std::string::npos) << "the stream in the record is left";
  EXPECT_EQ(after.find(name), std::string::npos) << "a name of the folder's children is left";
  size_t checked = 0;
  for (const auto& e : Fls(img)) {
    if (e.Deleted || !live.count(e.Path)) continue;
    EXPECT_TRUE(Icat(img, std::to_string(e.MFTNo)) == live.at(e.Path)) << e.Path;
    ++checked;
  }
  EXPECT_EQ(checked, live.size());
}

// Two files deleted one after the other, the second written over the first one's first clusters: the wipe
// of the first overwrites only what is still its own (both are told, and neither keeps what they share).
// The second comes back as it was written (icat), nothing of the first one's own bytes is left, and the
// wipe tells the first wiped in part.
TEST_F(NTFSWipe, WipeOfADeletedFileSparesTheClustersALaterDeletedFileClaims) {
  NTFS_REQUIRE_TOOLS();
  for (const char* tool : {"istat", "icat"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  RegisterAllReaders();
  TTempDir dir;
  const std::string img = dir / "c.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  const std::string earlier = RandomBytes(40000, 61), later = RandomBytes(20000, 62);
  // earlier.bin is written last and freed: later.bin, written next, takes its first clusters. Its record is
  // freed only then, so that later.bin gets a record of its own.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"before.bin", RandomBytes(7000, 60)}, {"after.bin", RandomBytes(9000, 63)}, {"earlier.bin", earlier}})
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("put.tmp", bytes), name)) << name;
  std::map<std::string, int64_t> numbers;
  for (const auto& e : Fls(img)) numbers[e.Path] = e.MFTNo;
  const int64_t earlierNo = numbers.at("earlier.bin");
  const std::vector<int64_t> earlierClusters = IstatClusters(img, earlierNo, "$DATA");
  ASSERT_TRUE(Delete(img, earlierNo, "free"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("put.tmp", later), "later.bin"));
  for (const auto& e : Fls(img)) numbers[e.Path] = e.MFTNo;
  const int64_t laterNo = numbers.at("later.bin");
  ASSERT_NE(laterNo, earlierNo);
  const std::vector<int64_t> laterClusters = IstatClusters(img, laterNo, "$DATA");
  ASSERT_GE(earlierClusters.size(), 2 * laterClusters.size());
  ASSERT_EQ(laterClusters, std::vector<int64_t>(earlierClusters.begin(), earlierClusters.begin() + laterClusters.size()))
      << "the later file lies on the earlier one's first clusters";
  ASSERT_TRUE(Delete(img, laterNo, "free"));
  ASSERT_TRUE(Delete(img, laterNo, "mft"));
  ASSERT_TRUE(Delete(img, earlierNo, "mft"));
  ASSERT_TRUE(Icat(img, std::to_string(laterNo)) == later);
  const int64_t shared = static_cast<int64_t>(laterClusters.size());
  const int64_t clusterSize = ClusterSize(img);

  {
    TDeletedScan scan(img);
    ASSERT_TRUE(scan.Ready);
    TRecovery& engine = scan.Engine;
    auto deleted = DeletedFiles(engine);
    ASSERT_TRUE(deleted.count(earlierNo) && deleted.count(laterNo));
    EXPECT_EQ(deleted[earlierNo]->doubtReason(), TDoubtReason::SharedOrderUnknown);
    EXPECT_EQ(deleted[laterNo]->doubtReason(), TDoubtReason::SharedOrderUnknown);
    const std::string path = deleted[earlierNo]->getPath();
    TVolumeItemList list;
    list.PushBack(deleted[earlierNo]);
    engine.doWipe(list);
    const TWipeParams& p = *engine.FWipeParams;
    const int64_t own = 40000 - shared * clusterSize;
    EXPECT_EQ(p.TotalBytesProcessed, own);
    EXPECT_EQ(p.FItemsProcessed, 1);
    ASSERT_EQ(p.FInPartCount, 1);
    ExpectToldInPart(p, path, own, 40000);
    engine.setDisk(nullptr);
  }
  EXPECT_TRUE(Icat(img, std::to_string(laterNo)) == later) << "the wipe took the later file's bytes";
  EXPECT_FALSE(AnyPieceIn(TTempDir::ReadFile(img), std::string_view(earlier).substr(static_cast<size_t>(shared * clusterSize))))
      << "the earlier file's own bytes are left";
}

}  // namespace wipe_test
