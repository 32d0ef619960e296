// ctest-labels: ntfs-n3
// The deleted-file scan of an NTFS volume keeps what it found compactly and makes a folder's items when the
// folder is listed: a scan of many deleted records holds a few bytes for each, and a folder listed, let go (as a
// count or a save lets go what it listed) and listed again shows the same files with the same marks.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "fs/ntfs/ntfsitems.h"
#include "readers/registerreaders.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/heapinuse.h"

namespace deletednodes_test {

using TScan = TNtfsDeletedScan;

struct TRow {
  uint64_t Status = 0;
  int64_t Size = 0;
  TDoubtReason Why = TDoubtReason::None;
  std::vector<std::string> Peers;
  std::string Data;
  bool operator==(const TRow&) const = default;
};

// Every file below root as the window lists it (folders listed as they are opened), by path; freeAfter: each
// folder's listing let go once walked, as the count at a scan's end and a save's walk do.
std::map<std::string, TRow> Listing(TVolumeItem* root, bool freeAfter) {
  struct TCollect : TTreeVisitor {
    std::map<std::string, TRow> Rows;
    TAnswer visit(TVolumeItem* item, int32_t, int32_t) override {
      if (item->isContainer()) return TAnswer::Go;
      TRow row;
      row.Status = item->status();
      row.Size = item->getSize();
      row.Why = item->doubtReason();
      if (const TDoubtPeers* peers = item->doubtPeers()) row.Peers = peers->Names;
      row.Data = ReadAll(item);
      Rows[item->getPath()] = row;
      return TAnswer::Go;
    }
  } collect;
  TTreeWalk::TOptions options;
  options.FreeListedOnLeave = freeAfter;
  TTreeWalk(collect, options).walkBelow(root);
  return collect.Rows;
}

TVolumeItem* DeletedRoot(TRecovery& engine) {
  for (uint32_t i = 0; engine.FRootItem && i < engine.FRootItem->getChildCount(true); ++i)
    if (TVolumeItem* c = engine.FRootItem->getChild(i, true); c->getName() == "NTFS deleted") return c;
  return nullptr;
}

// The user deletes a folder of photos, some files of a folder kept, and two files of which the later took the
// earlier's clusters; the deleted scan lists them, the count lets its listings go, and the window lists the
// folders again when they are opened: the same files, sizes, bytes and marks, the two sharing clusters told
// with each other's name.
TEST(NTFSDeletedNodes, AFolderListedAgainShowsTheSameFilesAndMarks) {
  NTFS_REQUIRE_TOOLS();
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0) GTEST_SKIP() << "ntfs-3g with FUSE";
  TTempDir dir;
  const std::string img = dir / "card.img", mnt = dir / "mnt";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-c", "4096"}));
  mkdir(mnt.c_str(), 0700);
  std::map<std::string, std::string> deleted;
  {
    TNtfs3gMount mount(img, mnt);
    ASSERT_TRUE(mount.Mounted());
    ASSERT_EQ(mkdir((mnt + "/photos").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((mnt + "/kept").c_str(), 0755), 0);
    for (int i = 0; i < 12; ++i) {
      const std::string name = "photos/p" + std::to_string(i) + ".jpg", bytes = RandomBytes(5000 + 900 * i, 100 + i);
      ASSERT_TRUE(WriteNewFile(mnt + "/" + name, bytes));
      deleted["/photos/" + name.substr(7)] = bytes;
    }
    for (int i = 0; i < 6; ++i) {
      const std::string name = "kept/k" + std::to_string(i) + ".bin", bytes = RandomBytes(3000 + 700 * i, 200 + i);
      ASSERT_TRUE(WriteNewFile(mnt + "/" + name, bytes));
      if (i % 2 == 0) deleted["/kept/" + name.substr(5)] = bytes;
    }
    ASSERT_TRUE(WriteNewFile(mnt + "/kept/earlier.bin", RandomBytes(40000, 40)));
    // Its record exists before the clusters it is to take are freed: on a full volume it takes earlier's.
    ASSERT_TRUE(WriteNewFile(mnt + "/kept/later.bin", ""));
    ASSERT_GT(AppendUntilFull(mnt + "/filler.bin"), 0);
    for (int i = 0; i < 6; i += 2) ASSERT_EQ(unlink((mnt + "/kept/k" + std::to_string(i) + ".bin").c_str()), 0);
    ASSERT_EQ(unlink((mnt + "/kept/earlier.bin").c_str()), 0);
    ASSERT_TRUE(WriteNewFile(mnt + "/kept/later.bin", RandomBytes(40000, 41)));
    ASSERT_EQ(unlink((mnt + "/kept/later.bin").c_str()), 0);
    std::error_code error;
    ASSERT_GT(std::filesystem::remove_all(mnt + "/photos", error), 0u);
    ASSERT_TRUE(mount.Finish());
  }

  TScan scan(img);
  ASSERT_TRUE(scan.Ok);
  TVolumeItem* root = DeletedRoot(scan.Engine);
  ASSERT_NE(root, nullptr);
  // The window shows each folder below the root with its count before it is opened: counted from the nodes,
  // as many as its listing then holds.
  std::map<std::string, std::pair<uint32_t, uint32_t>> shown;
  ListFolder(root);
  for (uint32_t i = 0; i < root->getChildCount(true); ++i)
    if (TVolumeItem* folder = root->getChild(i, true); folder->isContainer()) {
      uint32_t all = 0, folders = 0;
      CountChildren(folder, all, folders);
      shown[folder->getName()] = {all, folders};
      EXPECT_EQ(folder->getChildCount(true), 0u) << folder->getName() << " was listed to be counted";
    }
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown["photos"], std::make_pair(12u, 0u));
  EXPECT_EQ(shown["kept"], std::make_pair(5u, 0u));
  const std::map<std::string, TRow> first = Listing(root, true);
  // Let go: the folders below the root hold nothing until they are listed again.
  for (uint32_t i = 0; i < root->getChildCount(true); ++i)
    if (TVolumeItem* folder = root->getChild(i, true); folder->isContainer())
      EXPECT_EQ(folder->getChildCount(true), 0u) << folder->getName() << " kept its listing";
  const std::map<std::string, TRow> again = Listing(root, false);
  EXPECT_TRUE(first == again) << "listed again, the files or their marks differ";

  for (const auto& [path, bytes] : deleted) {
    SCOPED_TRACE(path);
    const auto it = again.find("NTFS deleted" + path);
    ASSERT_NE(it, again.end()) << "not listed";
    EXPECT_TRUE(it->second.Status & TVolumeItemFlag::DELETED);
    EXPECT_EQ(it->second.Why, TDoubtReason::None);
    EXPECT_TRUE(it->second.Data == bytes) << "its bytes differ";
  }
  for (const char* name : {"earlier.bin", "later.bin"}) {
    SCOPED_TRACE(name);
    const auto it = again.find(std::string("NTFS deleted/kept/") + name);
    ASSERT_NE(it, again.end()) << "not listed";
    EXPECT_EQ(it->second.Why, TDoubtReason::SharedOrderUnknown);
    const std::string other = std::string(name) == "later.bin" ? "earlier.bin" : "later.bin";
    ASSERT_EQ(it->second.Peers.size(), 1u);
    EXPECT_NE(it->second.Peers[0].find(other), std::string::npos) << it->second.Peers[0];
  }
}

// What the results of a deleted scan hold, and the deleted files the scan counted: what letting them go gives
// back, with the disk's read-ahead stopped first so that no other thread takes or gives memory meanwhile.
struct THeld {
  size_t Heap = 0;
  int64_t Files = 0;
};

THeld ResultsHold(const std::string& img) {
  TScan scan(img);
  THeld held;
  EXPECT_TRUE(scan.Ok);
  if (!scan.Ok || !scan.Engine.FDisk) return held;
  held.Files = scan.Engine.FStatistic->TotalDeletedFilesFound;
  scan.Engine.FDisk->setReadAhead(false);
  const size_t before = HeapInUse();
  scan.Engine.deleteRootItem();
  held.Heap = before - HeapInUse();
  return held;
}

// The user deletes 2,000 files of a card (three folders, one of them removed whole) and scans it for deleted
// files: the results hold at most 120 bytes a deleted file (what the list shows of each record, its name, its
// place in its folder), where an item for each held 250. Measured against a card of 100 such files, so that what
// every tree holds drops out.
TEST(NTFSDeletedNodes, ADeletedScanKeepsFewBytesPerDeletedFile) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  auto card = [&dir](const std::string& name, int files) {
    std::map<std::string, std::string> content;
    std::vector<std::string> gone;
    for (int i = 0; i < files; ++i) {
      const std::string path = std::string(i % 3 == 0 ? "A" : i % 3 == 1 ? "B" : "C") + "/f" + std::to_string(i) + ".bin";
      content[path] = RandomBytes(200 + i % 300, i + 1);
      if (i % 3 != 0) gone.push_back(path);
    }
    gone.push_back("A");
    const std::string img = dir / name;
    const std::string why = MakeNTFSCard(img, 48, {"A", "B", "C"}, content, gone);
    return why.empty() ? img : "skip:" + why;
  };
  const std::string small = card("small.img", 100);
  if (small.rfind("skip:", 0) == 0) GTEST_SKIP() << small.substr(5);
  const std::string big = card("big.img", 2000);
  ASSERT_EQ(big.rfind("skip:", 0), std::string::npos) << big;
  const THeld a = ResultsHold(small), b = ResultsHold(big);
  ASSERT_EQ(a.Files, 100);
  ASSERT_EQ(b.Files, 2000) << "every deleted file is listed";
  ASSERT_GT(b.Heap, a.Heap);
  const double perFile = static_cast<double>(b.Heap - a.Heap) / static_cast<double>(b.Files - a.Files);
  RecordProperty("BytesPerFile", std::to_string(perFile));
  EXPECT_LE(perFile, 120.0);
}

}  // namespace deletednodes_test
