// ctest-labels: ntfs-n2
// Images cut short or with blocks that cannot be read: a file's data ends at the first byte that could
// not be read, whatever the pieces it is read in (parts of clusters, whole clusters, compression
// units); a folder whose index blocks could not be read lists the rest and is marked incomplete.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/fakedisk.h"
#include "tests/support/halfzeroed.h"

namespace truncated_test {
constexpr uint32_t kCluster = 4096;

std::set<std::string> ChildNames(TVolumeItem* folder) {
  folder->addChildren(0, 0);
  std::set<std::string> names;
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) names.insert(folder->getChild(i, true)->getName());
  return names;
}

// What readData gives in pieces of the given size, up to the first piece it answers short.
std::string ReadInPieces(TVolumeItem* item, int32_t piece) {
  std::string out;
  std::vector<char> buf(static_cast<size_t>(piece));
  const int64_t size = item->getSize();
  while (static_cast<int64_t>(out.size()) < size) {
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(piece, size - static_cast<int64_t>(out.size())));
    const int32_t got = item->readData(static_cast<int64_t>(out.size()), buf.data(), want);
    if (got > 0) out.append(buf.data(), static_cast<size_t>(got));
    if (got < want) break;
  }
  return out;
}

// ------------------------------------------------------------------------------------------------
// A file whose data the cut ends inside

struct TCutFileRow {
  const char* Name;
  bool Compressed;
  bool LastCluster;  // cut inside the file's last cluster on the disk, else inside its middle one
};

void PrintTo(const TCutFileRow& row, std::ostream* os) { *os << row.Name; }

class NTFSCutFile : public ::testing::TestWithParam<TCutFileRow> {};

TEST_P(NTFSCutFile, DataEndsAtTheFirstByteThatCouldNotBeReadWhateverThePieces) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("istat")) GTEST_SKIP() << "tool missing: istat";
  const TCutFileRow& row = GetParam();
  TTempDir dir;
  const std::string img = dir / "cut.img";
  std::vector<std::string> format = {"-c", std::to_string(kCluster)};
  if (row.Compressed) format.push_back("-C");
  ASSERT_TRUE(MakeNTFSImage(img, 16, format));
  // No multiple of the cluster size: the last cluster holds 1003 bytes.
  const std::string bytes = row.Compressed ? HalfZeroed(RandomBytes(300011, 3)) : RandomBytes(300011, 3);
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("src.bin", bytes), "data.bin"));
  int64_t inode = -1;
  for (const auto& e : UserFiles(img))
    if (e.Path == "data.bin") inode = e.MFTNo;
  ASSERT_GE(inode, 0);
  const std::vector<int64_t> clusters = IstatClusters(img, inode, "$DATA");
  std::vector<size_t> onDisk;  // VCNs of the clusters the disk holds
  for (size_t v = 0; v < clusters.size(); ++v)
    if (clusters[v] != 0) onDisk.push_back(v);
  ASSERT_GE(onDisk.size(), 8u);
  if (row.Compressed) ASSERT_LT(onDisk.size(), clusters.size()) << "the file was not stored compressed";
  const size_t vcn = row.LastCluster ? onDisk.back() : onDisk[onDisk.size() / 2];
  for (size_t v : onDisk)
    if (v < vcn) ASSERT_LT(clusters[v], clusters[vcn]) << "the file lies in pieces out of order; the cut shows nothing";
  // The cut leaves 512 bytes of the cluster: a read of them alone still succeeds.
  ASSERT_EQ(truncate(img.c_str(), clusters[vcn] * kCluster + 512), 0);
  // A compression unit is expanded from all its clusters: it is lost whole. Other data ends at the
  // cluster or at the last whole block before the cut.
  const int64_t unit = row.Compressed ? 16 : 1;
  const int64_t least = static_cast<int64_t>(vcn) / unit * unit * kCluster;
  const int64_t most = row.Compressed ? least : static_cast<int64_t>(vcn) * kCluster + 512;

  TBrowsed b(img);
  ASSERT_TRUE(b.Mounted);
  TVolumeItem* file = ChildNamed(b.Volume->getRootItem(), "data.bin");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->getSize(), static_cast<int64_t>(bytes.size()));
  // Parts of clusters, whole clusters, pieces that straddle clusters, and the save's large pieces.
  for (const int32_t piece : {1000, 4096, 3 * 4096 + 700, 1 << 20}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    const std::string got = ReadInPieces(file, piece);
    EXPECT_GE(static_cast<int64_t>(got.size()), least) << "bytes before the cut were not read";
    EXPECT_LE(static_cast<int64_t>(got.size()), most) << "bytes past the cut were handed out";
    EXPECT_TRUE(got == bytes.substr(0, got.size())) << "the bytes read differ from the file's";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, NTFSCutFile,
                         ::testing::Values(TCutFileRow{"MiddleCluster", false, false},
                                           TCutFileRow{"LastPartialCluster", false, true},
                                           TCutFileRow{"CompressedMiddleUnit", true, false},
                                           TCutFileRow{"CompressedLastUnit", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------------------------------------
// A folder whose index blocks could not be read

// CutInRecords: the image ends among the files' own records, so that neither the folder's index nor those
// records name the files behind the cut.
enum class TBlockLoss { None, CutAtFirstBlock, CutAtLastBlock, FailingSecondBlock, CutInRecords };

struct TCutFolderRow {
  const char* Name;
  TBlockLoss Loss;
};

void PrintTo(const TCutFolderRow& row, std::ostream* os) { *os << row.Name; }

class NTFSCutFolder : public ::testing::TestWithParam<TCutFolderRow> {};

TEST_P(NTFSCutFolder, IndexBlocksThatCannotBeReadMarkTheListingIncomplete) {
  NTFS_REQUIRE_TOOLS();
  const TCutFolderRow& row = GetParam();
  TTempDir dir;
  const std::string img = dir / "folder.img";
  ASSERT_TRUE(MakeNTFSImage(img, 24, {"-c", std::to_string(kCluster)}));
  std::map<std::string, std::string> files;
  for (int i = 0; i < 300; ++i) files["entry number " + std::to_string(1000 + i) + ".txt"] = "content " + std::to_string(i);
  ASSERT_TRUE(FillRoot(img, files, dir));
  std::vector<TRootBlock> blocks = RootBlocks(img);
  ASSERT_GE(blocks.size(), 3u);
  std::sort(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) { return a.DiskOfs < b.DiskOfs; });
  // Where each file's own record lies: a record that can still be read names the folder as its own.
  std::map<std::string, int64_t> recordOfs;
  {
    TMountedImage m(img);
    ASSERT_TRUE(m.Mounted);
    for (const auto& e : UserFiles(img)) {
      std::unique_ptr<TFileRecord> r(TFileRecord::CreateFromMFTNo(e.MFTNo, m.Volume.get(), TRecParse::RF_ATTRIBUTES));
      recordOfs[e.Path] = r->Ofs;
    }
  }
  ASSERT_EQ(recordOfs.size(), files.size());
  int64_t readableTo = INT64_MAX;  // the disk's end after a cut

  std::unique_ptr<TDisk> disk;
  std::set<int64_t> lost;  // disk offsets of the blocks that cannot be read
  switch (row.Loss) {
    case TBlockLoss::None: disk = std::make_unique<TImageDisk>(img); break;
    case TBlockLoss::CutAtFirstBlock:
    case TBlockLoss::CutAtLastBlock: {
      const int64_t cut = row.Loss == TBlockLoss::CutAtFirstBlock ? blocks.front().DiskOfs : blocks.back().DiskOfs;
      for (const auto& block : blocks)
        if (block.DiskOfs >= cut) lost.insert(block.DiskOfs);
      ASSERT_EQ(truncate(img.c_str(), cut), 0);
      readableTo = cut;
      disk = std::make_unique<TImageDisk>(img);
      break;
    }
    case TBlockLoss::CutInRecords: {
      std::vector<int64_t> offsets;
      for (const auto& [name, ofs] : recordOfs) offsets.push_back(ofs);
      std::sort(offsets.begin(), offsets.end());
      const int64_t cut = offsets[offsets.size() / 2];
      ASSERT_LT(cut, blocks.front().DiskOfs) << "the folder's index lies before its files' records";
      for (const auto& block : blocks) lost.insert(block.DiskOfs);
      ASSERT_EQ(truncate(img.c_str(), cut), 0);
      readableTo = cut;
      disk = std::make_unique<TImageDisk>(img);
      break;
    }
    case TBlockLoss::FailingSecondBlock: {
      const std::string whole = TTempDir::ReadFile(img);
      auto fake = std::make_unique<TFakeDisk>(static_cast<int64_t>(whole.size() / 512));
      std::memcpy(fake->Data.data(), whole.data(), whole.size() / 512 * 512);
      for (int64_t s = blocks[1].DiskOfs / 512; s < (blocks[1].DiskOfs + kCluster) / 512; ++s) fake->Failing.insert(s);
      lost.insert(blocks[1].DiskOfs);
      fake->open(false);
      disk = std::move(fake);
      break;
    }
  }
  // The names of the blocks still read, and the files whose records still name the folder.
  std::set<std::string> fromBlocks, expected;
  for (const auto& [name, content] : files) fromBlocks.insert(name);
  for (const auto& block : blocks)
    if (lost.count(block.DiskOfs))
      for (const std::string& name : block.Names) fromBlocks.erase(name);
  if (row.Loss != TBlockLoss::None) ASSERT_LT(fromBlocks.size(), files.size()) << "the lost blocks held no name";
  for (const auto& [name, content] : files)
    if (fromBlocks.count(name) || recordOfs[name] + 1024 <= readableTo) expected.insert(name);
  if (row.Loss == TBlockLoss::CutInRecords) ASSERT_LT(expected.size(), files.size());

  TBrowsed b(std::move(disk));
  ASSERT_TRUE(b.Mounted);
  TVolumeItem* root = b.Volume->getRootItem();
  std::set<std::string> listed;
  for (const std::string& name : ChildNames(root))
    if (files.count(name)) listed.insert(name);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(root->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE), expected.size() < files.size())
      << "the folder's listing is told incomplete exactly when files are missing from it";
}

INSTANTIATE_TEST_SUITE_P(Rows, NTFSCutFolder,
                         ::testing::Values(TCutFolderRow{"Whole", TBlockLoss::None},
                                           TCutFolderRow{"CutAtFirstBlock", TBlockLoss::CutAtFirstBlock},
                                           TCutFolderRow{"CutAtLastBlock", TBlockLoss::CutAtLastBlock},
                                           TCutFolderRow{"FailingSecondBlock", TBlockLoss::FailingSecondBlock},
                                           TCutFolderRow{"CutInRecords", TBlockLoss::CutInRecords}),
                         [](const auto& info) { return std::string(info.param.Name); });

TVolumeItem* FolderNamed(TVolumeItem* folder, const std::string& name, int depth = 0) {
  if (!folder || depth > 8) return nullptr;
  if (!folder->hasChildren()) folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (!child || !child->isContainer()) continue;
    if (child->getName() == name) return child;
    if (TVolumeItem* below = FolderNamed(child, name, depth + 1)) return below;
  }
  return nullptr;
}

// A folder whose own record cannot be read lists the files whose records name it: with every other
// record read, all its files are there and nothing is told; with a file's record unreadable too, that file
// is missing, the folder is told incomplete and the save's message names it. Whole, nothing is told.
TEST(NTFSUnreadFolderRecord, ListsItsFilesAndIsToldIncompleteOnlyWhenOneIsMissing) {
  NTFS_REQUIRE_TOOLS();
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0)
    GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
  TTempDir dir;
  const std::string img = dir / "folder.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-c", std::to_string(kCluster)}));
  {
    const std::string mnt = dir / "mnt";
    mkdir(mnt.c_str(), 0700);
    TNtfs3gMount mount(img, mnt);
    ASSERT_TRUE(mount.Mounted());
    ASSERT_EQ(mkdir((mnt + "/sub").c_str(), 0755), 0);
    for (int i = 0; i < 5; ++i) std::ofstream(mnt + "/sub/file" + std::to_string(i) + ".txt") << "content " << i;
    ASSERT_TRUE(mount.Finish());
  }
  int64_t folderNo = 0, fileNo = 0;
  for (auto& e : Fls(img)) {
    if (e.Path == "sub") folderNo = e.MFTNo;
    if (e.Path == "sub/file3.txt") fileNo = e.MFTNo;
  }
  ASSERT_GT(folderNo, 16);
  ASSERT_GT(fileNo, 16);
  int64_t folderOfs = 0, fileOfs = 0;
  {
    TMountedImage m(img);
    ASSERT_TRUE(m.Mounted);
    folderOfs = std::unique_ptr<TFileRecord>(TFileRecord::CreateFromMFTNo(folderNo, m.Volume.get(), TRecParse::RF_ATTRIBUTES))->Ofs;
    fileOfs = std::unique_ptr<TFileRecord>(TFileRecord::CreateFromMFTNo(fileNo, m.Volume.get(), TRecParse::RF_ATTRIBUTES))->Ofs;
  }
  ASSERT_GT(folderOfs, 0);
  ASSERT_GT(fileOfs, 0);
  const std::string whole = TTempDir::ReadFile(img);
  EnsureTestLogger();
  RegisterAllReaders();
  struct TRow {
    const char* Name;
    std::vector<int64_t> Unreadable;  // records whose sectors cannot be read
    uint32_t Listed;
    bool Told;
  };
  const TRow rows[] = {{"whole", {}, 5, false},
                       {"folder record unreadable", {folderOfs}, 5, false},
                       {"folder and a file record unreadable", {folderOfs, fileOfs}, 4, true}};
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    TFakeDisk disk(static_cast<int64_t>(whole.size() / 512));
    std::memcpy(disk.Data.data(), whole.data(), whole.size() / 512 * 512);
    for (int64_t ofs : row.Unreadable)
      for (int64_t s = ofs / 512; s < (ofs + 1024) / 512; ++s) disk.Failing.insert(s);
    disk.open(false);
    auto engine = std::make_unique<TRecovery>();
    ASSERT_TRUE(engine->setDisk(&disk));
    engine->FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
    engine->FScanType = TScanType::scanBrowse;
    engine->openDiskAsVolume(true);
    TVolumeItem* folder = FolderNamed(engine->FRootItem, "sub");
    ASSERT_NE(folder, nullptr);
    folder->addChildren(0, 0);
    EXPECT_EQ(folder->getChildCount(true), row.Listed);
    EXPECT_EQ(folder->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE), row.Told);
    TVolumeItemList list;
    list.PushBack(folder);
    const std::string out = dir / ("saved-" + std::to_string(&row - rows));
    std::filesystem::create_directories(out);
    engine->FSavePath = out;
    engine->doSave(list);
    const TSaveParams& p = *engine->FSaveParams;
    EXPECT_EQ(p.FErrorCount, 0);
    EXPECT_EQ(p.FIncompleteFolders, row.Told ? std::vector<std::string>{out + "/sub"} : std::vector<std::string>{});
    uint32_t saved = 0;
    for (const auto& f : std::filesystem::recursive_directory_iterator(out)) saved += f.is_regular_file() ? 1 : 0;
    EXPECT_EQ(saved, row.Listed);
    engine->setDisk(nullptr);
  }
}

}  // namespace truncated_test
