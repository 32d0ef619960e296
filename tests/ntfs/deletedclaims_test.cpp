// ctest-labels: ntfs-n3
// Deleted files whose clusters were given away: a live file that grew into them, a new file written over
// a deleted one's first cluster, and a file written and deleted again on the clusters of one deleted
// before it (both of those told: no time tells whose bytes the shared clusters hold). The deleted scan
// lists them possibly damaged, with the reason the save names; deleted files whose clusters stayed free
// are exact and unmarked.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "engine/recovery.h"
#include "fs/ntfs/ntfsanalyser.h"
#include "fs/ntfs/ntfsitems.h"
#include "readers/registerreaders.h"
#include "tests/ntfs/ntfstestutil.h"

namespace deletedclaims_test {
struct TFile {
  std::string Name;
  std::string Bytes;
};

// The volume as the user left it, with what each file held when it was deleted.
struct TUsedVolume {
  std::string Img;
  std::string Skip;
  std::map<std::string, std::string> Deleted;  // name -> bytes when deleted
};

bool CreateEmpty(const std::string& path) { return WriteNewFile(path, ""); }

// 16 MiB written full; then, each time on a full volume so that the freed clusters are the only free
// ones: four photos and a document deleted while a recording grows into their clusters; victim.bin
// deleted and reuser.bin (made before) written over its clusters; earlier.bin deleted, later.bin (made
// before) written over its clusters and deleted too; last keep.bin and note.txt deleted, whose clusters
// (and record) nothing takes.
TUsedVolume MakeVolume(TTempDir& dir) {
  TUsedVolume v;
  v.Img = dir / "used.img";
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0) {
    v.Skip = "tool missing: ntfs-3g with FUSE";
    return v;
  }
  if (!MakeNTFSImage(v.Img, 16, {"-c", "4096"})) {
    v.Skip = "mkntfs failed";
    return v;
  }
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  TNtfs3gMount mount(v.Img, mnt);
  if (!mount.Mounted()) {
    v.Skip = "ntfs-3g did not mount";
    return v;
  }
  std::string why;
  auto write = [&](const std::string& name, const std::string& bytes) {
    if (why.empty() && !WriteNewFile(mnt + "/" + name, bytes)) why = "writing " + name + " failed";
  };
  auto gone = [&](const std::string& name, const std::string& bytes) {
    if (why.empty() && unlink((mnt + "/" + name).c_str()) != 0) why = "unlink " + name + " failed";
    v.Deleted[name] = bytes;
  };
  auto fill = [&](const std::string& name) {
    if (why.empty() && AppendUntilFull(mnt + "/" + name) <= 0) why = "nothing could be added to " + name;
  };
  std::vector<TFile> photos;
  for (int i = 1; i <= 4; ++i) photos.push_back({"photo" + std::to_string(i) + ".jpg", RandomBytes(90000 + i * 7000, 10 + i)});
  const TFile doc{"report.doc", RandomBytes(70001, 20)};
  const TFile victim{"victim.bin", RandomBytes(50000, 30)};
  const TFile earlier{"earlier.bin", RandomBytes(40000, 40)};
  const TFile later{"later.bin", RandomBytes(40000, 41)};
  const TFile keep{"keep.bin", RandomBytes(60000, 50)};
  const TFile note{"note.txt", "a note small enough to live in its record\n"};
  write("recording.bin", RandomBytes(4096, 60));
  for (const TFile& f : photos) write(f.Name, f.Bytes);
  write(doc.Name, doc.Bytes);
  write(victim.Name, victim.Bytes);
  write(earlier.Name, earlier.Bytes);
  write(keep.Name, keep.Bytes);
  write(note.Name, note.Bytes);
  // Their records exist before the clusters they are to take are freed.
  if (why.empty() && (!CreateEmpty(mnt + "/reuser.bin") || !CreateEmpty(mnt + "/later.bin"))) why = "create failed";
  fill("filler.bin");
  for (const TFile& f : photos) gone(f.Name, f.Bytes);
  gone(doc.Name, doc.Bytes);
  fill("recording.bin");
  gone(victim.Name, victim.Bytes);
  write("reuser.bin", RandomBytes(4096, 70));
  fill("filler.bin");
  gone(earlier.Name, earlier.Bytes);
  write(later.Name, later.Bytes);
  gone(later.Name, later.Bytes);
  gone(keep.Name, keep.Bytes);
  gone(note.Name, note.Bytes);
  if (!mount.Finish() && why.empty()) why = "umount failed";
  if (!why.empty()) v.Skip = why;
  return v;
}

// Clusters of an inode's unnamed data, as istat lists them.
std::set<int64_t> ClusterSet(const std::string& img, int64_t inode) {
  std::set<int64_t> out;
  for (int64_t c : IstatClusters(img, inode, "$DATA"))
    if (c != 0) out.insert(c);
  return out;
}

bool Meet(const std::set<int64_t>& a, const std::set<int64_t>& b) {
  for (int64_t c : a)
    if (b.count(c)) return true;
  return false;
}

struct TScan : TNtfsDeletedScan {
  using TNtfsDeletedScan::TNtfsDeletedScan;
  // The deleted files by name.
  std::map<std::string, TVolumeItem*> Files() {
    std::map<std::string, TVolumeItem*> out;
    if (Engine.FRootItem)
      for (TVolumeItem* file : ListedFiles(Engine.FRootItem))
        if (file->isDeleted()) out[file->getName()] = file;
    return out;
  }
};

TEST(NTFSDeletedClaims, FilesWhoseClustersOthersTookAreToldAndTheRestAreExact) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("istat")) GTEST_SKIP() << "tool missing: istat";
  TTempDir dir;
  const TUsedVolume v = MakeVolume(dir);
  if (!v.Skip.empty()) GTEST_SKIP() << v.Skip;

  // What the user did left the clusters where the test means them to be (The Sleuth Kit's view).
  std::map<std::string, int64_t> inode;
  for (const auto& e : Fls(v.Img, {"-r", "-p"}))
    if (e.Stream().empty() && e.AttrType == 128 && !inode.count(e.Path)) inode[e.Path] = e.MFTNo;
  for (const char* name : {"recording.bin", "reuser.bin", "filler.bin", "photo1.jpg", "victim.bin", "earlier.bin",
                           "later.bin", "keep.bin"})
    ASSERT_TRUE(inode.count(name)) << name << " is not listed by fls";
  std::set<int64_t> live;
  for (const char* name : {"recording.bin", "reuser.bin", "filler.bin"})
    for (int64_t c : ClusterSet(v.Img, inode[name])) live.insert(c);
  for (const char* name : {"photo1.jpg", "photo2.jpg", "photo3.jpg", "photo4.jpg", "report.doc", "victim.bin"})
    ASSERT_TRUE(Meet(ClusterSet(v.Img, inode[name]), live)) << "no live file took a cluster of " << name;
  ASSERT_TRUE(Meet(ClusterSet(v.Img, inode["victim.bin"]), ClusterSet(v.Img, inode["reuser.bin"])));
  const std::set<int64_t> earlierClusters = ClusterSet(v.Img, inode["earlier.bin"]);
  ASSERT_TRUE(Meet(earlierClusters, ClusterSet(v.Img, inode["later.bin"])));
  ASSERT_FALSE(Meet(earlierClusters, live));
  ASSERT_FALSE(Meet(ClusterSet(v.Img, inode["later.bin"]), live));
  ASSERT_FALSE(Meet(ClusterSet(v.Img, inode["keep.bin"]), live));

  TScan s(v.Img);
  ASSERT_TRUE(s.Ok);
  auto files = s.Files();
  struct TRow {
    const char* Name;
    TDoubtReason Why;  // None: exact and unmarked
    // Told, yet its bytes are its own: nothing but times could have told it from the other.
    bool Whole = false;
  };
  const TRow rows[] = {
      {"photo1.jpg", TDoubtReason::NewerFileTook}, {"photo2.jpg", TDoubtReason::NewerFileTook},
      {"photo3.jpg", TDoubtReason::NewerFileTook}, {"photo4.jpg", TDoubtReason::NewerFileTook},
      {"report.doc", TDoubtReason::NewerFileTook}, {"victim.bin", TDoubtReason::NewerFileTook},
      {"earlier.bin", TDoubtReason::SharedOrderUnknown}, {"later.bin", TDoubtReason::SharedOrderUnknown, true},
      {"keep.bin", TDoubtReason::None},           {"note.txt", TDoubtReason::None},
  };
  std::vector<TVolumeItem*> list;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    ASSERT_TRUE(files.count(row.Name)) << "not found by the deleted scan";
    TVolumeItem* item = files[row.Name];
    const bool told = row.Why != TDoubtReason::None;
    EXPECT_EQ(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), told);
    EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::DATA_GUESSED));
    EXPECT_EQ(item->doubtReason(), row.Why);
    const std::string data = ReadAll(item);
    if (told) {
      EXPECT_EQ(data == v.Deleted.at(row.Name), row.Whole) << "told damaged: its bytes whole or not";
    } else {
      EXPECT_TRUE(data == v.Deleted.at(row.Name)) << "the bytes read differ from the deleted file's";
    }
    list.push_back(item);
  }

  // The save writes them all and names each told file with its reason.
  const std::string out = dir / "out";
  const TSaveInto save(out, list);
  const TSaveParams& params = save.Params;
  EXPECT_EQ(params.FErrorCount, 0);
  std::map<std::string, TDoubtReason> named;
  for (const auto& n : params.FPossiblyDamaged) named[n.Path.substr(n.Path.rfind('/') + 1)] = n.Why;
  EXPECT_EQ(params.FPossiblyDamagedCount, 8);
  for (const TRow& row : rows) {
    if (row.Why == TDoubtReason::None) {
      EXPECT_EQ(named.count(row.Name), 0u) << row.Name;
      EXPECT_TRUE(TTempDir::ReadFile(out + "/" + row.Name) == v.Deleted.at(row.Name)) << row.Name;
    } else if (named.size() == params.FPossiblyDamaged.size() && named.count(row.Name)) {
      EXPECT_EQ(named[row.Name], row.Why) << row.Name;
    }
  }
}

// The deleted scan weighs only the files whose runs share a cluster with another file's: the sweep over runs
// sorted by their first cluster finds the same files as comparing every pair, for runs nested, touching,
// repeated, of one file overlapping itself, and at the ends of the numbers.
TEST(NTFSClaimSweep, FindsTheFilesThatShareAClusterAsComparingEveryPairDoes) {
  auto pairwise = [](const std::vector<TOwnedRun>& runs) {
    std::set<const void*> out;
    for (size_t i = 0; i < runs.size(); ++i)
      for (size_t j = 0; j < runs.size(); ++j) {
        const TOwnedRun& a = runs[i];
        const TOwnedRun& b = runs[j];
        if (a.Owner == b.Owner || a.Count == 0 || b.Count == 0) continue;
        if (a.First < b.First + b.Count && b.First < a.First + a.Count) out.insert(a.Owner);
      }
    return out;
  };
  auto sweep = [](const std::vector<TOwnedRun>& runs) {
    const auto found = OwnersSharingClusters(runs);
    return std::set<const void*>(found.begin(), found.end());
  };
  const int a = 0, b = 0, c = 0, d = 0;
  const void *A = &a, *B = &b, *C = &c, *D = &d;
  struct TRow {
    const char* what;
    std::vector<TOwnedRun> runs;
    std::set<const void*> sharing;
  };
  const TRow rows[] = {
      {"apart", {{0, 10, A}, {10, 5, B}}, {}},
      {"nested in a longer run", {{0, 10, A}, {2, 3, B}, {3, 1, A}}, {A, B}},
      {"the one reaching in is not the furthest reaching", {{0, 4, A}, {1, 10, B}, {2, 1, C}}, {A, B, C}},
      {"a later run of another file begins inside", {{0, 10, A}, {0, 3, A}, {5, 1, C}}, {A, C}},
      {"one file's runs overlap each other", {{0, 10, A}, {5, 10, A}, {20, 1, B}}, {}},
      {"same first cluster", {{7, 1, A}, {7, 1, B}, {7, 0, C}}, {A, B}},
      {"at the end of the numbers", {{UINT64_MAX - 4, 4, A}, {UINT64_MAX - 1, 1, B}, {0, 1, C}}, {A, B}},
      {"a chain of three", {{0, 3, A}, {2, 3, B}, {4, 3, C}, {8, 1, D}}, {A, B, C}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(sweep(row.runs), row.sharing);
    EXPECT_EQ(pairwise(row.runs), row.sharing) << "the row's own answer";
  }
  // Many small volumes of random runs.
  std::mt19937 rng(5);
  const int owners[6] = {};
  for (int round = 0; round < 2000; ++round) {
    std::vector<TOwnedRun> runs(rng() % 12);
    for (TOwnedRun& r : runs) r = {rng() % 40, rng() % 6, &owners[rng() % 6]};
    ASSERT_EQ(sweep(runs), pairwise(runs)) << "round " << round;
  }
}

}  // namespace deletedclaims_test
