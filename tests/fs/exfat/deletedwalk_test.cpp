// ctest-labels: exfat
// Deleted files on volumes the exFAT FUSE driver filled: where their data are read from, and what the list
// and the save say of them. The Sleuth Kit's icat is the oracle for the bytes.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "exfat_fixture.h"
#include "exfat_fuse.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatregister.h"

namespace deletedwalk_test {

namespace fs = std::filesystem;

// Files of real kinds (their names' extensions) from the project's writer, by name.
std::map<std::string, std::string> KindFiles(const TTempDir& temp, const std::vector<std::string>& specs, std::string& why) {
  const std::string dir = temp / "kinds";
  fs::create_directories(dir);
  const char* src = std::getenv("KV_SOURCE_DIR");
  std::vector<std::string> args = {Python3(), std::string(src ? src : ".") + "/tests/support/kindfiles.py", dir, "5"};
  args.insert(args.end(), specs.begin(), specs.end());
  int rc = -1;
  RunCapture(args, &rc);
  std::map<std::string, std::string> files;
  if (rc != 0) {
    why = "python3 with PIL is not available";
    return files;
  }
  for (const std::string& spec : specs) {
    const std::string name = spec.substr(0, spec.rfind(':'));
    files[name] = TTempDir::ReadFile(dir + "/" + name);
  }
  return files;
}

void SetFatEntry(const std::string& image, uint32_t cluster, uint32_t value) {
  const TExFATImageGeometry g = ReadExFATGeometry(image);
  PatchImage(image, g.fatOfs + int64_t{cluster} * 4, &value, 4);
}

class ExFATDeletedWalkTest : public ExFATEngineTest {};

// Six files of 8 KiB, the second and fourth deleted, a file of about 30 KB written into their holes and on
// (the driver lays it in three pieces with live files between them and clears its chain when it goes),
// then that file deleted: it comes back as icat gives it. Read from free clusters past live ones it is a
// guess unless its kind confirms it; with its chain still in the FAT it is whole; a chain that leads into a
// live file's cluster makes it possibly damaged. The list's mark and the save's message agree.
TEST_F(ExFATDeletedWalkTest, FragmentedDeletedFileComesBackAsTheSleuthKitGivesIt) {
  if (!HaveTool("icat") || !HaveTool("istat")) GTEST_SKIP() << "The Sleuth Kit is not available";
  std::string why;
  const std::map<std::string, std::string> kinds = KindFiles(Temp, {"efrag.jpg:50000"}, why);
  SKIP_IF(why);
  enum class TChain { Cleared, Kept, IntoLive };
  struct TRow {
    const char* name;
    TChain chain;
    uint64_t flag;
    TDoubtReason why;
  };
  const TRow rows[] = {
      {"efrag.bin", TChain::Cleared, TVolumeItemFlag::DATA_GUESSED, TDoubtReason::SteppedOverLive},
      {"efrag.jpg", TChain::Cleared, 0, TDoubtReason::None},
      {"efrag.bin", TChain::Kept, 0, TDoubtReason::None},
      {"efrag.bin", TChain::IntoLive, TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NewerFileTook},
  };
  for (const TRow& row : rows) {
    const std::string name = row.name;
    SCOPED_TRACE(name + " chain " + std::to_string(static_cast<int>(row.chain)));
    const std::string data = kinds.count(name) ? kinds.at(name) : SeededBytes(30000, 8);
    TExFATFuseVolume card(Temp, "frag.img", 16 << 20, "4K", "KVFRAG");
    SKIP_IF(card.Why());
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(card.Write("g" + std::to_string(i) + ".bin", SeededBytes(8192, i)));
    ASSERT_TRUE(card.Remove("g2.bin") && card.Remove("g4.bin"));
    ASSERT_TRUE(card.Write(name, data));
    ASSERT_TRUE(card.Write("zz.bin", SeededBytes(5000, 9)));
    ASSERT_TRUE(card.Remove(name));
    ASSERT_TRUE(card.Finish());
    std::string inode;
    const std::vector<uint32_t> clusters = TskClusters(card.Image(), name, inode);
    ASSERT_EQ(clusters.size(), (data.size() + 4095) / 4096);
    ASSERT_EQ(RunCapture({"icat", "-f", "exfat", card.Image(), inode}), data) << "the oracle gives it whole";
    // The driver cleared its chain; a driver that keeps it leaves what is written back here.
    if (row.chain != TChain::Cleared) {
      for (size_t i = 0; i + 1 < clusters.size(); ++i) SetFatEntry(card.Image(), clusters[i], clusters[i + 1]);
      SetFatEntry(card.Image(), clusters.back(), 0xFFFFFFFF);
    }
    if (row.chain == TChain::IntoLive) SetFatEntry(card.Image(), clusters[1], clusters[1] + 1);

    TExFATScan scan(card.Image(), TScanType::scanDeletedFiles);
    ASSERT_TRUE(scan.ByName().count(name));
    auto* item = static_cast<TExFATVolumeItem*>(scan.ByName()[name]);
    ASSERT_FALSE(item->hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS)) << "the driver wrote it in pieces";
    ASSERT_GT(clusters.back() - clusters.front() + 1, clusters.size()) << "live files lie between its pieces";
    EXPECT_EQ(item->status() & (TVolumeItemFlag::DATA_GUESSED | TVolumeItemFlag::POSSIBLY_DAMAGED), row.flag);
    EXPECT_EQ(item->doubtReason(), row.why);
    const std::string read = ReadChunked(item, 7000);
    if (row.chain != TChain::IntoLive) EXPECT_TRUE(read == data) << "read as icat gives it";

    const std::string out = Temp / "saved";
    fs::remove_all(out);
    const TSaveParams& p = scan.Save(out, {name});
    EXPECT_TRUE(p.FFailures.empty());
    EXPECT_EQ(TTempDir::ReadFile(out + "/" + name), read) << "the save holds what the list's check read";
    const std::vector<TSaveParams::TDoubtNote> none;
    const std::vector<TSaveParams::TDoubtNote> note{{out + "/" + name, row.why}};
    EXPECT_EQ(p.FGuessedFiles, row.flag == TVolumeItemFlag::DATA_GUESSED ? note : none);
    EXPECT_EQ(p.FPossiblyDamaged, row.flag == TVolumeItemFlag::POSSIBLY_DAMAGED ? note : none);
  }
}

// Five photos, the second and fourth deleted, a larger photo written over both holes and on, then deleted
// too: the fourth photo's clusters hold the later photo's bytes now, and it no longer begins as a photo. It
// is told possibly damaged for that, whatever the times say; the later photo comes back whole and untold
// (also where both were written in the same hundredth of a second), its JPEG check passing on the bytes
// its walk past the live photos reads.
TEST_F(ExFATDeletedWalkTest, DeletedFileWhoseClustersALaterDeletedFileTookIsTold) {
  if (!HaveTool("icat") || !HaveTool("istat")) GTEST_SKIP() << "The Sleuth Kit is not available";
  std::string why;
  const std::map<std::string, std::string> photos = KindFiles(
      Temp, {"IMG_1.JPG:160000", "IMG_2.JPG:160000", "IMG_3.JPG:160000", "IMG_4.JPG:160000", "IMG_5.JPG:160000",
             "TRIP.JPG:600000"},
      why);
  SKIP_IF(why);
  // Packed stamps: 2024-05-01 10:00:00 and a day later.
  constexpr uint32_t kEarlier = (uint32_t((2024 - 1980) << 9 | 5 << 5 | 1) << 16) | (10 << 11);
  constexpr uint32_t kLater = (uint32_t((2024 - 1980) << 9 | 5 << 5 | 2) << 16) | (10 << 11);
  for (const bool tie : {false, true}) {
    SCOPED_TRACE(tie ? "written at the same time" : "the trip written a day later");
    TExFATFuseVolume card(Temp, "photos.img", 16 << 20, "4K", "KVPHOTO");
    SKIP_IF(card.Why());
    for (int i = 1; i <= 5; ++i) {
      const std::string name = "IMG_" + std::to_string(i) + ".JPG";
      ASSERT_TRUE(card.Write(name, photos.at(name)));
    }
    ASSERT_TRUE(card.Remove("IMG_2.JPG") && card.Remove("IMG_4.JPG"));
    ASSERT_TRUE(card.Write("TRIP.JPG", photos.at("TRIP.JPG")));
    ASSERT_TRUE(card.Remove("TRIP.JPG"));
    ASSERT_TRUE(card.Finish());
    // The driver stamps whole seconds of the clock; the stamps a camera would have written are set here.
    const int64_t photo4 = FindRootEntrySet(card.Image(), "IMG_4.JPG");
    const int64_t trip = FindRootEntrySet(card.Image(), "TRIP.JPG");
    ASSERT_GT(photo4, 0);
    ASSERT_GT(trip, 0);
    std::string inode;
    const std::vector<uint32_t> tripClusters = TskClusters(card.Image(), "TRIP.JPG", inode);
    ASSERT_GT(tripClusters.back() - tripClusters.front() + 1, tripClusters.size() + 40) << "written over both holes and on";
    ASSERT_EQ(RunCapture({"icat", "-f", "exfat", card.Image(), inode}), photos.at("TRIP.JPG"));
    SetModifiedStamp(card.Image(), photo4, kEarlier, 0, 0x80);
    SetModifiedStamp(card.Image(), trip, tie ? kEarlier : kLater, 0, 0x80);

    TExFATScan scan(card.Image(), TScanType::scanDeletedFiles);
    ASSERT_TRUE(scan.ByName().count("IMG_4.JPG") && scan.ByName().count("TRIP.JPG"));
    auto* four = static_cast<TExFATVolumeItem*>(scan.ByName()["IMG_4.JPG"]);
    auto* later = static_cast<TExFATVolumeItem*>(scan.ByName()["TRIP.JPG"]);
    ASSERT_TRUE(four->hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS));
    EXPECT_TRUE(four->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    EXPECT_EQ(four->doubtReason(), TDoubtReason::SharedNotItsKind);
    EXPECT_FALSE(later->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    EXPECT_FALSE(later->hasFlag(TVolumeItemFlag::DATA_GUESSED));
    EXPECT_TRUE(ReadChunked(later) == photos.at("TRIP.JPG"));
    for (const char* live : {"IMG_1.JPG", "IMG_3.JPG", "IMG_5.JPG"})
      EXPECT_FALSE(scan.ByName().at(live)->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << live;

    const std::string out = Temp / (tie ? "tie" : "later");
    const TSaveParams& p = scan.Save(out, {"IMG_4.JPG", "TRIP.JPG"});
    EXPECT_TRUE(p.FFailures.empty());
    // Named beside the file whose bytes lie on its clusters.
    TDoubtPeers beside;
    beside.Names = {"TRIP.JPG"};
    const std::vector<TSaveParams::TDoubtNote> told{{out + "/IMG_4.JPG", TDoubtReason::SharedNotItsKind, beside}};
    EXPECT_EQ(p.FPossiblyDamaged, told);
    EXPECT_TRUE(p.FGuessedFiles.empty());
    EXPECT_TRUE(TTempDir::ReadFile(out + "/TRIP.JPG") == photos.at("TRIP.JPG"));
    if (tie) continue;

    // A live file that took a cluster inside the fourth photo's run: that is what it is told of first.
    const uint32_t taken = four->cluster + 5;
    const TExFATImageGeometry g = ReadExFATGeometry(card.Image());
    const std::string root = ReadImage(card.Image(), g.clusterOfs(g.rootCluster), static_cast<size_t>(g.clusterSize));
    int64_t bitmap = -1;
    for (size_t at = 0; at + 32 <= root.size() && bitmap < 0; at += 32)
      if (static_cast<uint8_t>(root[at]) == 0x81) bitmap = g.clusterOfs(LE32(reinterpret_cast<const uint8_t*>(root.data() + at + 20)));
    ASSERT_GT(bitmap, 0);
    const int64_t byteAt = bitmap + (taken - 2) / 8;
    auto bits = static_cast<uint8_t>(ReadImage(card.Image(), byteAt, 1)[0] | (1u << ((taken - 2) % 8)));
    PatchImage(card.Image(), byteAt, &bits, 1);
    TExFATScan again(card.Image(), TScanType::scanDeletedFiles);
    ASSERT_TRUE(again.ByName().count("IMG_4.JPG"));
    EXPECT_TRUE(again.ByName()["IMG_4.JPG"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    EXPECT_EQ(again.ByName()["IMG_4.JPG"]->doubtReason(), TDoubtReason::NewerFileTook);
  }
}

// A chained file written into a hole and on past a live file and a file after it; that file deleted, then
// the chained one (the delete clears their chains), and a small live file written into the chained one's
// first cluster. The chained file's walk from there steps over the live file into the deleted file's
// clusters, but it claims only what its size spans from its first cluster: the deleted file after the live
// one, all its bytes still there, comes back exact and untold, as icat gives it; the chained file is told
// that a newer file took its first cluster.
TEST_F(ExFATDeletedWalkTest, AFileWhoseFirstClusterALiveFileTookDoesNotDoubtAnIntactFileBeyondItsSpan) {
  const TExFATImage image = MakeExFATImage(Temp, "span.img", 8 << 20, "4K", "SPAN", R"([
    {"op":"file","path":"/p1.bin","size":32768,"seed":1},
    {"op":"file","path":"/b.bin","size":16384,"seed":2},
    {"op":"file","path":"/c.bin","size":40960,"seed":3},
    {"op":"file","path":"/intact.bin","size":24576,"seed":4},
    {"op":"delete","path":"/b.bin"},
    {"op":"file","path":"/x.bin","size":32768,"seed":5,"layout":"firstfree"},
    {"op":"delete","path":"/intact.bin"},
    {"op":"delete","path":"/x.bin"},
    {"op":"file","path":"/live.bin","size":1000,"seed":6,"layout":"firstfree"}])");
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  TExFATScan scan(image.path, TScanType::scanDeletedFiles);
  ASSERT_TRUE(scan.Ready);
  ASSERT_TRUE(scan.ByName().count("intact.bin") && scan.ByName().count("x.bin"));
  TVolumeItem* intact = scan.ByName()["intact.bin"];
  TVolumeItem* chained = scan.ByName()["x.bin"];
  ASSERT_TRUE(intact->isDeleted() && chained->isDeleted());
  EXPECT_FALSE(intact->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || intact->hasFlag(TVolumeItemFlag::DATA_GUESSED))
      << "the intact file is told (" << int(intact->doubtReason()) << ")";
  EXPECT_EQ(Sha256(ReadChunked(intact)), image.files.at("/intact.bin").sha256);
  EXPECT_TRUE(chained->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  EXPECT_EQ(chained->doubtReason(), TDoubtReason::NewerFileTook);
  if (HaveTool("icat") && HaveTool("istat")) {
    std::string inode;
    TskClusters(image.path, "intact.bin", inode);
    ASSERT_FALSE(inode.empty());
    EXPECT_EQ(Sha256(RunCapture({"icat", "-f", "exfat", image.path, inode})), image.files.at("/intact.bin").sha256);
  }
}

// A driver that goes on from where it last wrote runs to the volume's end and wraps to its start: a file
// at the start deleted, then a file written into the volume's last three clusters and on into the deleted
// one's first five, then deleted too (both chains cleared). The wrapped file's read from its first cluster
// ends at the volume's end: it is told incomplete, and the rest of its size counts as claimed at the
// volume's start, so the file there, which holds the wrapped file's tail now, is told too and named beside
// it.
TEST_F(ExFATDeletedWalkTest, AGuessThatRunsPastTheVolumesEndIsToldAndClaimsItsStart) {
  const TExFATImage image = MakeExFATImage(Temp, "wrap.img", 8 << 20, "4K", "WRAP", R"([
    {"op":"file","path":"/early.bin","size":20480,"seed":1},
    {"op":"delete","path":"/early.bin"},
    {"op":"file","path":"/wrapped.bin","size":12288,"seed":2,"atend":true},
    {"op":"delete","path":"/wrapped.bin"}])");
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  // The wrapped file's size and its tail in the first five clusters of the file deleted before, as the
  // driver wrote it.
  const int64_t early = FindRootEntrySet(image.path, "early.bin"), wrapped = FindRootEntrySet(image.path, "wrapped.bin");
  ASSERT_GT(early, 0);
  ASSERT_GT(wrapped, 0);
  const TExFATImageGeometry g = ReadExFATGeometry(image.path);
  const uint32_t earlyFirst = LE32(reinterpret_cast<const uint8_t*>(ReadImage(image.path, early + 32 + 20, 4).data()));
  const std::string tail = SeededBytes(5 * 4096, 3);
  PatchImage(image.path, g.clusterOfs(earlyFirst), tail.data(), tail.size());
  const uint64_t size = 8 * 4096;
  PatchImage(image.path, wrapped + 32 + 8, &size, 8);
  PatchImage(image.path, wrapped + 32 + 24, &size, 8);
  SetModifiedStamp(image.path, wrapped, 0x58A15000, 0, 0x80);

  TExFATScan scan(image.path, TScanType::scanDeletedFiles);
  ASSERT_TRUE(scan.Ready);
  ASSERT_TRUE(scan.ByName().count("early.bin") && scan.ByName().count("wrapped.bin"));
  TVolumeItem* first = scan.ByName()["early.bin"];
  TVolumeItem* last = scan.ByName()["wrapped.bin"];
  EXPECT_TRUE(last->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  EXPECT_EQ(last->doubtReason(), TDoubtReason::WrapsAtVolumeEnd);
  EXPECT_TRUE(first->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole with the wrapped file's tail";
  EXPECT_EQ(first->doubtReason(), TDoubtReason::SharedOrderUnknown);
  ASSERT_NE(first->doubtPeers(), nullptr);
  EXPECT_EQ(first->doubtPeers()->Names, std::vector<std::string>{"wrapped.bin"});
  // The save tells the wrapped file incomplete and names the other with its reason.
  const std::string out = Temp / "saved";
  const TSaveParams& p = scan.Save(out, {"early.bin", "wrapped.bin"});
  ASSERT_EQ(p.FFailures.size(), 1u);
  EXPECT_EQ(p.FFailures[0].Path, out + "/wrapped.bin");
  EXPECT_EQ(p.FFailures[0].Kind, TSaveParams::TFailure::ReadEnded);
  ASSERT_EQ(p.FPossiblyDamaged.size(), 1u);
  EXPECT_EQ(p.FPossiblyDamaged[0].Path, out + "/early.bin");
  EXPECT_EQ(p.FPossiblyDamaged[0].Peers.Names, std::vector<std::string>{"wrapped.bin"});
}

}  // namespace deletedwalk_test
