// ctest-labels: ntfs-n3
// A volume formatted again (mkntfs -Q with another cluster size) after a file written last took the clusters of
// older files deleted before it, as a person fills a card, frees room, copies a large file on and later formats
// the card: the lost-file scan finds the old records of all of them. A deleted file whose clusters the later file
// took is told, naming that file, as the deleted-file scan of the same volume before its format tells it; the
// later file, whole, is not told; no old file is listed untold with other bytes than its own. The Sleuth Kit's
// fls, istat and icat of the volume before the format tell which files met and what the later file held. Two
// files deleted one after the other on the same clusters, their bytes of no kind that tells, are both told.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/sparsecopy.h"

namespace formattedclaims_test {

struct TCase {
  const char* What;
  const char* First;   // mkntfs -c of the volume the files were written on
  const char* Second;  // of the format again
  size_t FileSize;
  size_t LaterSize;
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.What; }

constexpr int kFiles = 40;
const std::string kLater = "later.bin";
// Written and deleted after it: the second on the first's clusters.
const std::string kFirst = "first.bin", kSecond = "second.bin";

struct TMade {
  TTempDir Dir;
  std::string Img, Before;
  std::map<std::string, std::string> Bytes;  // every file written, by name
  std::set<std::string> Deleted;
};

// 64 MiB: the files written, every second one deleted, the later file written (into the room they left); then
// the first file written and deleted, and the second (its record made before) written on its clusters and
// deleted too; each step in a mount of its own; a copy kept, then formatted again.
std::string Make(const TCase& c, TMade& m) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g")) return "ntfs-3g with FUSE (root)";
  if (!HaveTool("mkntfs") || !HaveTool("istat") || !HaveTool("fls") || !HaveTool("icat")) return "tool missing";
  m.Img = m.Dir / "card.img";
  if (!MakeNTFSImage(m.Img, 64, {"-c", c.First})) return "mkntfs failed";
  const std::string mnt = m.Dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  auto step = [&](const std::function<bool()>& what) {
    TNtfs3gMount mount(m.Img, mnt);
    return mount.Mounted() && what() && mount.Finish();
  };
  const bool made = step([&] {
    for (int i = 1; i <= kFiles; ++i) {
      const std::string name = "o" + std::to_string(i) + ".bin";
      m.Bytes[name] = RandomBytes(c.FileSize, static_cast<uint32_t>(i));
      if (!WriteNewFile(mnt + "/" + name, m.Bytes[name])) return false;
    }
    return true;
  });
  if (!made) return "the files were not written";
  const bool deleted = step([&] {
    for (int i = 1; i <= kFiles; i += 2) {
      const std::string name = "o" + std::to_string(i) + ".bin";
      m.Deleted.insert(name);
      if (unlink((mnt + "/" + name).c_str()) != 0) return false;
    }
    return true;
  });
  if (!deleted) return "the files were not deleted";
  m.Bytes[kLater] = RandomBytes(c.LaterSize, 1000);
  if (!step([&] { return WriteNewFile(mnt + "/" + kLater, m.Bytes[kLater]); })) return "the later file was not written";
  m.Bytes[kFirst] = RandomBytes(200000, 2000);
  m.Bytes[kSecond] = RandomBytes(150000, 3000);
  const bool both =
      step([&] { return WriteNewFile(mnt + "/" + kSecond, "") && WriteNewFile(mnt + "/" + kFirst, m.Bytes[kFirst]); }) &&
      step([&] { return unlink((mnt + "/" + kFirst).c_str()) == 0; }) &&
      step([&] { return WriteNewFile(mnt + "/" + kSecond, m.Bytes[kSecond]); }) &&
      step([&] { return unlink((mnt + "/" + kSecond).c_str()) == 0; });
  if (!both) return "the first and second files were not written and deleted";
  m.Deleted.insert(kFirst);
  m.Deleted.insert(kSecond);
  m.Before = m.Dir / "before.img";
  if (!CopySparse(m.Img, m.Before)) return "the volume was not copied";
  int rc = -1;
  RunCapture({ToolPath("mkntfs"), "-F", "-Q", "-q", "-c", c.Second, m.Img}, &rc);
  return rc == 0 ? "" : "the second mkntfs failed";
}

// The files below the engine's results by name (each name once on the volume).
std::map<std::string, std::vector<TVolumeItem*>> FilesByName(TRecovery& engine) {
  std::map<std::string, std::vector<TVolumeItem*>> out;
  std::function<void(TVolumeItem*)> walk = [&](TVolumeItem* folder) {
    folder->addChildren(0, 0);
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
      TVolumeItem* child = folder->getChild(i, true);
      if (child->isContainer())
        walk(child);
      else
        out[child->getName()].push_back(child);
    }
  };
  if (engine.FRootItem) walk(engine.FRootItem);
  return out;
}

bool Told(TVolumeItem* item) {
  return item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED) ||
         item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED) || item->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE);
}

bool Names(TVolumeItem* item, const std::string& name) {
  const TDoubtPeers* peers = item->doubtPeers();
  if (!peers) return false;
  for (const std::string& n : peers->Names)
    if (n == name) return true;
  return false;
}

class NTFSFormattedClaims : public ::testing::TestWithParam<TCase> {};

TEST_P(NTFSFormattedClaims, DeletedFilesTheLaterFileTookAreToldAndItIsNot) {
  const TCase& c = GetParam();
  TMade m;
  const std::string skip = Make(c, m);
  if (!skip.empty()) GTEST_SKIP() << skip;

  // Which deleted files the later one took clusters of, and what it held, as The Sleuth Kit reads the volume
  // before its format.
  std::map<std::string, int64_t> inode;
  for (const TFlsEntry& e : Fls(m.Before, {"-r"}))
    if (e.Stream().empty() && e.AttrType == 128) inode.emplace(e.Path, e.MFTNo);
  ASSERT_TRUE(inode.count(kLater));
  ASSERT_EQ(Icat(m.Before, std::to_string(inode[kLater])), m.Bytes[kLater]) << "the oracle reads another later file";
  std::set<int64_t> laterClusters;
  for (int64_t k : IstatClusters(m.Before, inode[kLater], "$DATA")) laterClusters.insert(k);
  std::set<std::string> taken;
  for (const std::string& name : m.Deleted) {
    // A record taken again (by the later file) names no deleted file any more.
    if (!inode.count(name)) continue;
    for (int64_t k : IstatClusters(m.Before, inode[name], "$DATA"))
      if (laterClusters.count(k)) taken.insert(name);
  }
  ASSERT_FALSE(taken.empty()) << "the later file took no deleted file's cluster";
  ASSERT_TRUE(inode.count(kFirst) && inode.count(kSecond));
  std::set<int64_t> firstClusters;
  for (int64_t k : IstatClusters(m.Before, inode[kFirst], "$DATA")) firstClusters.insert(k);
  bool pair = false;
  for (int64_t k : IstatClusters(m.Before, inode[kSecond], "$DATA")) pair = pair || firstClusters.count(k);
  ASSERT_TRUE(pair) << "the second file took no cluster of the first";

  EnsureTestLogger();
  RegisterAllReaders();
  {
    // Before the format the deleted scan tells each file whose clusters the later file took.
    TImageDisk disk(m.Before);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanDeletedFiles;
    engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
    engine.doScan();
    auto files = FilesByName(engine);
    std::set<std::string> told = taken;
    told.insert({kFirst, kSecond});
    for (const std::string& name : told) {
      ASSERT_EQ(files[name].size(), 1u) << name;
      EXPECT_TRUE(files[name].front()->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << name << ", before the format";
    }
    engine.setDisk(nullptr);
  }

  TImageDisk disk(m.Img);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
  engine.doScan();
  auto files = FilesByName(engine);
  int takenListed = 0;
  for (const auto& [name, items] : files) {
    if (!m.Bytes.count(name)) continue;
    for (TVolumeItem* item : items) {
      SCOPED_TRACE(name);
      const bool whole = ReadAll(item) == m.Bytes[name];
      EXPECT_TRUE(whole || Told(item)) << "listed untold with other bytes than its own, status 0x" << std::hex
                                       << item->status();
      if (taken.count(name)) {
        ++takenListed;
        EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
        EXPECT_EQ(item->doubtReason(), TDoubtReason::NewerFileTook);
        EXPECT_TRUE(Names(item, kLater)) << "the file that took its clusters is not named";
      }
    }
  }
  // Two deleted files on the same clusters, whose bytes tell nothing of which was written last: both told, each
  // naming the other.
  for (const auto& [name, other] : {std::pair{kFirst, kSecond}, std::pair{kSecond, kFirst}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(files[name].size(), 1u) << "not listed once";
    TVolumeItem* item = files[name].front();
    EXPECT_EQ(item->doubtReason(), TDoubtReason::SharedOrderUnknown);
    EXPECT_TRUE(Names(item, other)) << "the other file on its clusters is not named";
  }
  ASSERT_EQ(files[kLater].size(), 1u) << "the later file is not listed once";
  TVolumeItem* later = files[kLater].front();
  EXPECT_EQ(ReadAll(later), m.Bytes[kLater]);
  EXPECT_FALSE(Told(later)) << "the later file, whole, is told: status 0x" << std::hex << later->status();
  EXPECT_GT(takenListed, 0) << "the format left no record of a file the later one took";
  engine.setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NTFSFormattedClaims,
    ::testing::Values(TCase{"512-byte clusters formatted again with 4 KiB", "512", "4096", 45000, 3000000},
                      TCase{"4 KiB clusters formatted again with 512 bytes", "4096", "512", 1200000, 13000000}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace formattedclaims_test
