// The reader against images of real tools: xorriso's HFS+ (patched with an extents-overflow record and
// a resource fork) browsed through the engine and compared with The Sleuth Kit; hformat's plain HFS.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "../../support/capture_sink.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "fs/hfs/hfsregister.h"
#include "hfs_support.h"
#include "hfs_tools.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"

namespace hfstools_test {
using namespace hfstest;

// Each test starts with only the HFS kind registered, so the automount and scans can pick no other
// file system. The registry is cleared again before the base teardown, so later suites inherit
// none of it.
class HFSToolsTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    ClearFileSystemKinds();
    RegisterHFSFileSystem();
  }
  void TearDown() override {
    ClearFileSystemKinds();
    LoggedTest::TearDown();
  }
};

// One entry of a listing: the folder flag, the SHA-256 hex of the file's bytes (left empty for
// folders), and the item, so that a test can act on it later.
struct TListed {
  bool folder = false;
  std::string hash;
  TVolumeItem* item = nullptr;
};

// The tree is walked depth first and each entry is keyed by its slash-joined path below the root,
// such as "dir1/big.bin". These are the keys the Sleuth Kit listing uses, so the two maps compare
// entry by entry.
std::map<std::string, TListed> Listing(TVolumeItem* root) {
  std::map<std::string, TListed> out;
  std::function<void(TVolumeItem*, const std::string&, int)> walk = [&](TVolumeItem* folder, const std::string& prefix,
                                                                          int depth) {
    // The cap of 32 levels stops a tree that loops back on itself from recursing without end.
    // Folders deeper than that are left out.
    if (depth > 32) return;
    // Children are filled in on demand, so a folder that has not been listed yet gets its children
    // before they are counted.
    if (!folder->hasChildren()) folder->addChildren(0, 0);
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
      TVolumeItem* child = folder->getChild(i, true);
      const std::string path = prefix + child->getName();
      TListed l;
      l.folder = child->isContainer();
      l.item = child;
      if (!l.folder) {
        // Each file is read whole, and the number of bytes read must equal the reported size, so a
        // short or long read fails for that path.
        std::vector<uint8_t> bytes = ReadAll(child, 65536);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), child->getSize()) << path;
        l.hash = Sha256Hex(bytes);
      }
      out[path] = l;
      if (l.folder) walk(child, path + "/", depth + 1);
    }
  };
  walk(root, "", 0);
  return out;
}

// The patched xorriso image, opened whole as one volume, must list the same paths as The Sleuth
// Kit, with the same folder flags and the same file hashes.
TEST_F(HFSToolsTest, XorrisoVolumeBrowsesLikeTheSleuthKit) {
  for (const char* tool : {"xorriso", "fls", "icat"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  TTempDir dir;
  MakeSourceTree(dir);
  TPatchedImage p = MakePatchedXorrisoImage(dir, "big.bin", "a.txt");
  ASSERT_TRUE(p.error.empty()) << p.error;
  const std::string path = dir / "hfs.img";
  WriteFile(path, p.image);

  const auto sleuth = SleuthListing(path);
  // The source tree yields seven entries. On a mismatch the raw fls output is printed.
  ASSERT_EQ(sleuth.size(), 7u) << RunCapture({"fls", "-r", "-p", "-f", "hfs", path});
  // The patch keeps the volume whole in the oracle's eyes: the fragmented file still reads as written.
  EXPECT_EQ(SleuthHash(path, sleuth.at("dir1/big.bin").inode), Sha256Hex(Pattern(100000, 12)));

  TImageDisk disk(path);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanBrowse;
  // In browse mode the whole disk is opened as one volume, and it must come out as an HFS volume.
  engine.openDiskAsVolume(true);
  ASSERT_NE(engine.FRootItem, nullptr);
  ASSERT_NE(dynamic_cast<THFSVolume*>(engine.FAnalyseVolume), nullptr);
  const auto ours = Listing(engine.FRootItem);
  ASSERT_EQ(ours.size(), sleuth.size());
  for (const auto& [name, entry] : sleuth) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ours.count(name));
    EXPECT_EQ(ours.at(name).folder, entry.folder);
    if (!entry.folder) EXPECT_EQ(ours.at(name).hash, SleuthHash(path, entry.inode));
  }

  // The resource fork is saved beside its file, as the oracle reads that fork.
  TVolumeItem* withFork = ours.at("a.txt").item;
  std::vector<uint8_t> buffer(65536);
  TSaveParams params(0, buffer.data(), static_cast<int32_t>(buffer.size()));
  const std::string target = dir.Path + "/saved/";
  std::filesystem::create_directories(target);
  // The base folder and the target folder are the same directory, so a.txt lands directly in
  // saved/.
  params.FBaseTargetFolder = target;
  params.FTargetFolder = target;
  ASSERT_TRUE(withFork->saveItem(&params));
  // The resource fork is written as a sibling named after the file with ".rsrc" appended, and it
  // must match the fork that the patch wrote.
  const std::vector<uint8_t> sibling = ReadFile(target + "a.txt.rsrc");
  EXPECT_EQ(sibling, p.resource);
  const std::string inode = sleuth.at("a.txt").inode;
  // The hash of the sibling must match the fork as icat reads it through that attribute address.
  // On failure, the istat output shows the file's attributes.
  EXPECT_EQ(Sha256Hex(sibling), SleuthHash(path, inode + "-4353"))
      << RunCapture({"istat", "-f", "hfs", path, inode});
  // The disk is detached from the engine before the test ends.
  engine.setDisk(nullptr);
}

// A plain HFS image made by hfsutils must automount as HFS. No catalog listing and no volume name
// are expected, but the allocation bitmap must still mark the copied file's blocks.
TEST_F(HFSToolsTest, PlainHFSMountsWithItsBitmapOnly) {
  for (const char* tool : {"hformat", "hmount", "hcopy", "humount"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed (hfsutils)";
  TTempDir dir;
  // hfsutils keep their current volume in $HOME.
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", dir.Path.c_str(), 1);
  const std::string path = dir / "plain.img";
  // The image is 1 MiB of zeros, which hformat then formats.
  WriteFile(path, std::vector<uint8_t>(1 << 20, 0));
  const std::vector<uint8_t> content = Pattern(3000, 21);
  WriteFile(dir / "file.bin", content);
  // The exit codes start at -1, and the OR of all four is zero only when each tool reports zero.
  int a = -1, b = -1, c = -1, d = -1;
  RunCapture({"hformat", "-l", "Plain", path}, &a);
  RunCapture({"hmount", path}, &b);
  RunCapture({"hcopy", "-r", dir / "file.bin", ":file.bin"}, &c);
  RunCapture({"humount", path}, &d);
  // HOME is restored before the assert, so a failing tool cannot leave it changed for later tests.
  if (oldHome)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
  ASSERT_EQ(a | b | c | d, 0);

  const std::vector<uint8_t> image = ReadFile(path);
  // The copied file is found by searching the raw image for its byte pattern, and pos is its byte
  // offset.
  const auto at = std::search(image.begin(), image.end(), content.begin(), content.end());
  ASSERT_NE(at, image.end());
  const int64_t pos = at - image.begin();

  TImageDisk disk(path);
  ASSERT_TRUE(disk.open(false));
  TRecoveryMounter mounter(nullptr);
  TVolume* volume = nullptr;
  TFileSystemType kind = TFileSystemType::None;
  ASSERT_TRUE(mounter.automount(&disk, true, volume, kind));
  EXPECT_EQ(kind, TFileSystemType::HFS);
  auto* hfs = dynamic_cast<THFSVolume*>(volume);
  ASSERT_NE(hfs, nullptr);
  EXPECT_EQ(hfs->FName, "Unknown");
  EXPECT_FALSE(hfs->FVolumeNameFound);
  EXPECT_EQ(hfs->getAllocBlockSize(), 512u);
  TVolumeItem* root = volume->getRootItem();
  ASSERT_NE(root, nullptr);
  root->addChildren(0, 0);
  EXPECT_EQ(root->getChildCount(true), 0u);
  // Allocation block 0 lies drAlBlSt sectors into the volume: the file's blocks are used, the next is not.
  const int64_t bs = hfs->getAllocBlockSize();
  // Each index is a byte offset past the first allocation block, divided by the block size. For
  // example, if pos is FFirstAllocBlockOfs + 1536, first is 3, and the end (1536 + 3000 - 1 =
  // 4535) gives last = 8.
  const int64_t first = (pos - hfs->FFirstAllocBlockOfs) / bs;
  const int64_t last = (pos + static_cast<int64_t>(content.size()) - 1 - hfs->FFirstAllocBlockOfs) / bs;
  for (int64_t blk = first; blk <= last; ++blk) EXPECT_TRUE(hfs->isAllocationBlockUsed(blk)) << blk;
  EXPECT_FALSE(hfs->isAllocationBlockUsed(last + 1));
  // After automount the caller owns the root item and the volume, and deletes both.
  delete root;
  delete volume;
  disk.close();
}

// The patched xorriso volume for the scans: the path of the image written, the oracle's listing first.
struct TScanImage {
  // The temporary directory keeps the written image on disk for the oracle calls. The Sleuth Kit's
  // listing and its per-file hashes are taken once, from the intact image.
  TTempDir dir;
  TPatchedImage patched;
  std::map<std::string, TSleuthEntry> sleuth;
  std::map<std::string, std::string> hashes;
};

std::unique_ptr<TScanImage> PrepareScanImage() {
  auto s = std::make_unique<TScanImage>();
  MakeSourceTree(s->dir);
  s->patched = MakePatchedXorrisoImage(s->dir, "big.bin", "a.txt");
  // If the patch failed, the function returns with the error set and the listing and hashes left
  // empty, so callers check the error first.
  if (!s->patched.error.empty()) return s;
  const std::string path = s->dir / "whole.img";
  WriteFile(path, s->patched.image);
  s->sleuth = SleuthListing(path);
  for (const auto& [name, e] : s->sleuth)
    if (!e.folder) s->hashes[name] = SleuthHash(path, e.inode);
  return s;
}

// The volume sits at sector 300 with 100 zero sectors after it, and the lost-volume scan must
// report exactly one partition covering it.
TEST_F(HFSToolsTest, LostVolumeScanFindsTheXorrisoVolume) {
  for (const char* tool : {"xorriso", "fls", "icat"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  auto s = PrepareScanImage();
  ASSERT_TRUE(s->patched.error.empty()) << s->patched.error;
  const int64_t n = 300;
  std::vector<uint8_t> image(n * 512, 0);
  image.insert(image.end(), s->patched.image.begin(), s->patched.image.end());
  image.resize(image.size() + 100 * 512, 0);
  const std::string path = s->dir / "lost.img";
  WriteFile(path, image);
  TImageDisk disk(path);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostVolumes;
  engine.doScan();
  ASSERT_EQ(disk.GetPartitionCount(), 1);
  auto* p = dynamic_cast<TPartition*>(disk.GetPartition(0));
  ASSERT_NE(p, nullptr);
  // This is the HFS+ header's total-block count, a big-endian field 44 bytes into the header at
  // 1024. For example, 1000 blocks of 4096 bytes give 8000 sectors, so lastBlock is 300 + 8000 - 1
  // = 8299.
  const int64_t totalBlocks = GetBE32(s->patched.image, 1024 + 44);
  EXPECT_EQ(p->firstBlock, n);
  EXPECT_EQ(p->lastBlock, n + totalBlocks * s->patched.blockSize / 512 - 1);
  EXPECT_TRUE(p->GetIsLostVolume());
  engine.setDisk(nullptr);
}

// The 512-byte primary header at 1024 is zeroed. The lost-file scan must still rebuild the volume,
// every item marked lost, with the hashes the oracle computed from the intact image.
TEST_F(HFSToolsTest, LostFileScanRebuildsTheXorrisoVolumeFromItsAlternateHeader) {
  for (const char* tool : {"xorriso", "fls", "icat"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " is not installed";
  auto s = PrepareScanImage();
  ASSERT_TRUE(s->patched.error.empty()) << s->patched.error;
  std::vector<uint8_t> image = s->patched.image;
  std::memset(image.data() + 1024, 0, 512);
  const std::string path = s->dir / "noheader.img";
  WriteFile(path, image);
  TImageDisk disk(path);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  ASSERT_NE(engine.FRootItem, nullptr);
  ASSERT_EQ(engine.FRootItem->getChildCount(true), 1u);
  TVolumeItem* volumeRoot = engine.FRootItem->getChild(0, true);
  EXPECT_EQ(volumeRoot->getName(), "Volume 1");
  const auto ours = Listing(volumeRoot);
  std::string names;
  // The names are collected only to print them if the counts differ.
  for (const auto& [name, l] : ours) names += name + "\n";
  ASSERT_EQ(ours.size(), s->sleuth.size()) << names;
  for (const auto& [name, entry] : s->sleuth) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ours.count(name));
    EXPECT_EQ(ours.at(name).folder, entry.folder);
    EXPECT_TRUE(ours.at(name).item->isLost());
    if (!entry.folder) EXPECT_EQ(ours.at(name).hash, s->hashes.at(name));
  }
  engine.setDisk(nullptr);
}

}  // namespace hfstools_test
