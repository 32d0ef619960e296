// ctest-labels: ntfs-n2
// Browsing a volume mounted through the engine's factory: the tree equals fls and icat, damaged index
// blocks, current times, saved streams, wipe refusals, root ownership and two readers at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>
#include <thread>

#include "readers/registerreaders.h"
#include "engine/params.h"
#include "engine/recoverymounter.h"
#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsitems.h"
#include "fs/ntfs/ntfsutils.h"
#include "tests/ntfs/ntfstestutil.h"

namespace browse_test {

// A browse or a deleted-file scan keeps an item for each file: its own members stay this small (x86-64,
// libstdc++); a record is held only while it is read.
static_assert(sizeof(TNTFSVolumeItem) <= 216);
// A folder's index keeps one entry for each name, and each file listed from it a copy.
static_assert(sizeof(TIdxDirEntry) <= 104);
// path -> item, for every item below root (folders loaded on the way).
void Walk(TVolumeItem* item, const std::string& path, std::map<std::string, TVolumeItem*>& out) {
  // Children are loaded before they are counted. Folders that were not loaded yet would report no
  // children, and their subtrees would be missed.
  item->addChildren(0, 0);
  for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
    TVolumeItem* c = item->getChild(i, true);
    // Direct children of the root get no "/" prefix, so paths match the form fls prints, such as
    // "fill/x".
    const std::string p = path.empty() ? c->getName() : path + "/" + c->getName();
    out[p] = c;
    if (c->isContainer()) Walk(c, p, out);
  }
}

// The 24 MiB image gets one non-ASCII name plus 499 files of 10 to 4210 bytes (10 + 6 * 700), with
// i as the random seed. That makes 500 names, and the root index needs the three or more blocks
// the damage test relies on.
std::string Make500(TTempDir& dir) {
  const std::string img = dir / "r500.img";
  EXPECT_TRUE(MakeNTFSImage(img, 24));
  std::map<std::string, std::string> files = {{"café.txt", "café content\n"}};
  for (int i = 0; i < 499; ++i) files["file" + std::to_string(1000 + i) + ".dat"] = RandomBytes(10 + (i % 7) * 700, i);
  EXPECT_TRUE(FillRoot(img, files, dir));
  return img;
}

std::set<std::string> FlsNames(const std::string& img) {
  std::set<std::string> names;
  for (auto& e : UserFiles(img))
    if (e.Stream().empty()) names.insert(e.Path);
  return names;
}

// The files the browsed tree lists; incomplete tells whether the root was marked as listed short.
std::set<std::string> Listed(const std::string& img, bool* incomplete = nullptr) {
  TBrowsed b(img);
  EXPECT_TRUE(b.Mounted);
  std::set<std::string> names;
  if (!b.Mounted) return names;
  std::map<std::string, TVolumeItem*> items;
  Walk(b.Volume->getRootItem(), "", items);
  for (auto& [p, it] : items)
    if (!it->isContainer()) names.insert(p);
  // The flag is read from the root after the walk, so it reflects every folder load the walk made.
  if (incomplete) *incomplete = b.Volume->getRootItem()->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE);
  return names;
}

TEST(NTFSBrowse, TreeEqualsFlsAndIcat) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("xz")) GTEST_SKIP() << "tool missing: xz";
  TTempDir dir;
  const std::string img = dir.WriteFile("frag.img", DecompressXz(SourceDir() + "/tests/ntfs/data/frag.img.xz"));
  TBrowsed b(img);
  ASSERT_TRUE(b.Mounted);
  std::map<std::string, TVolumeItem*> items;
  Walk(b.Volume->getRootItem(), "", items);
  std::set<std::string> folders, files;
  for (auto& [p, it] : items) (it->isContainer() ? folders : files).insert(p);
  std::set<std::string> flsFolders, flsFiles;
  for (auto& e : Fls(img)) {
    // Deleted entries, names starting with '$' and alternate streams are left out, because the
    // browsed tree is compared only with live user files.
    if (e.Deleted || e.Path[0] == '$' || !e.Stream().empty()) continue;
    (e.Type == 'd' ? flsFolders : flsFiles).insert(e.Path);
  }
  EXPECT_EQ(folders, flsFolders);
  EXPECT_EQ(files, flsFiles);
  int k = 0;
  for (auto& e : UserFiles(img)) {
    // The && counts only entries under fill/, and only every 50th of them is read (the first of
    // them included). Every other file is read in full.
    if (e.Path.rfind("fill/", 0) == 0 && (k++ % 50) != 0) continue;
    ASSERT_TRUE(items.count(e.Path)) << e.Path;
    EXPECT_TRUE(ReadAll(items[e.Path]) == Icat(img, e.Ref())) << e.Path;
  }
}

TEST(NTFSBrowse, DamagedIndexBlocksKeepTheOtherNames) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = Make500(dir);
  const auto all = FlsNames(img);
  ASSERT_EQ(all.size(), 500u);
  ASSERT_TRUE(all.count("café.txt"));
  EXPECT_EQ(Listed(img), all);
  const auto blocks = RootBlocks(img);
  ASSERT_GE(blocks.size(), 3u);
  const std::string pristine = TTempDir::ReadFile(img);
  // The pristine image is written back before each variant, so the zeroed block of variant 0 is
  // gone before variant 1 damages the block again.
  for (int variant = 0; variant < 2; ++variant) {
    // The second block is damaged so the first block of the root index stays intact.
    const TRootBlock& victim = blocks[1];
    {
      std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
      io.write(pristine.data(), static_cast<std::streamsize>(pristine.size()));
      if (variant == 0) {
        // (a) a block other than the first reads as zeros.
        const std::string zeros(4096, '\0');
        io.seekp(victim.DiskOfs);
        io.write(zeros.data(), 4096);
      } else {
        // (b) the block holds only its end entry.
        std::string b = pristine.substr(static_cast<size_t>(victim.DiskOfs), 64);
        // The index header starts at 0x18, and its first field gives the offset of the first entry
        // from that header. Writing the end entry there leaves the block looking whole, with only
        // its end entry.
        const uint32_t first = 0x18 + LE32(reinterpret_cast<const uint8_t*>(&b[0x18]));
        std::string end(0x10, '\0');
        Put16(end, 8, 0x10);
        // The entry has length 0x10 at offset 8 and flag 2 at 0x0C, which marks the last entry of
        // the block.
        Put32(end, 0x0C, 2);
        io.seekp(victim.DiskOfs + first);
        io.write(end.data(), 0x10);
      }
    }
    // A zeroed block is seen, and the files' own records give back every name: nothing is missing. A
    // block that holds only its end entry looks whole: the other blocks' names remain.
    std::set<std::string> expected;
    // With zeros, every name is still expected. When the block holds only its end entry, the names
    // that block held are expected to be gone.
    for (auto& n : all)
      if (variant == 0 || !victim.Names.count(n)) expected.insert(n);
    EXPECT_FALSE(victim.Names.empty());
    bool incomplete = false;
    EXPECT_EQ(Listed(img, &incomplete), expected) << "variant " << variant;
    EXPECT_FALSE(incomplete) << "variant " << variant;
  }
}

TEST(NTFSBrowse, CurrentTimesComeFromStandardInformation) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "t.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  const std::string src = dir.WriteFile("old.txt", "old file\n");
  // Both the access time and the modification time are set to the same epoch seconds before ntfscp
  // copies the file in.
  struct timespec ts[2] = {{981173106, 0}, {981173106, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, src.c_str(), ts, 0), 0);
  ASSERT_TRUE(NtfsCp(img, src, "old.txt", "", true));
  const char* oldTz = std::getenv("TZ");
  const std::string keep = oldTz ? oldTz : "";
  // A time zone away from UTC is set so that a conversion through local time would shift the
  // result away from the expected epoch seconds.
  setenv("TZ", "Asia/Kolkata", 1);
  tzset();
  {
    TBrowsed b(img);
    ASSERT_TRUE(b.Mounted);
    std::map<std::string, TVolumeItem*> items;
    Walk(b.Volume->getRootItem(), "", items);
    ASSERT_TRUE(items.count("old.txt"));
    TVolumeItem* it = items["old.txt"];
    const std::string target = dir / "saved.txt";
    { std::ofstream(target) << ReadAll(it); }
    // PostSave must set the saved file's modification time from the record, so stat has to report
    // the same seconds the item gives.
    it->PostSave(target);
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 981173106);
    EXPECT_EQ(it->getModifiedTime(), 981173106u);
  }
  // The caller's TZ is put back, or removed if it was unset, so later tests in the same process
  // see the old zone.
  if (oldTz)
    setenv("TZ", keep.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(NTFSBrowse, StreamsAreSavedAsSiblingsInsideTheTarget) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "s.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("f", "main\n"), "f.txt"));
  const std::string longName(250, 'L');
  // The three stream names are a plain name, one holding "../", and one of 250 characters.
  for (const std::string& s : {std::string("a"), std::string("../x"), longName})
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("s", "stream " + s + RandomBytes(3000, 1)), "f.txt", s));
  TBrowsed b(img);
  ASSERT_TRUE(b.Mounted);
  std::map<std::string, TVolumeItem*> items;
  Walk(b.Volume->getRootItem(), "", items);
  ASSERT_TRUE(items.count("f.txt"));
  const std::string out = dir / "out";
  ASSERT_EQ(mkdir(out.c_str(), 0700), 0);
  const std::string target = out + "/f.txt";
  { std::ofstream(target) << ReadAll(items["f.txt"]); }
  items["f.txt"]->PostSave(target);
  std::map<std::string, std::string> expected;
  for (auto& e : UserFiles(img))
    if (!e.Stream().empty()) expected[e.Stream()] = Icat(img, e.Ref());
  ASSERT_EQ(expected.size(), 3u);
  // Each stream must be saved under the name StreamSiblingPath gives for the target, with icat's
  // bytes for that stream.
  for (auto& [stream, data] : expected)
    EXPECT_TRUE(TTempDir::ReadFile(StreamSiblingPath(target, stream)) == data) << stream;
  // Nothing left the target folder, and each sibling name fits a folder entry.
  size_t n = 0;
  for (auto& p : std::filesystem::directory_iterator(out)) {
    EXPECT_LE(p.path().filename().string().size(), 255u);
    ++n;
  }
  // There are four entries in all: the main file and one sibling for each of the three streams.
  EXPECT_EQ(n, 4u);
  // The "../x" stream must not have produced a file outside the target folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
  EXPECT_FALSE(std::filesystem::exists(out + "/../x"));
}

TEST(NTFSBrowse, WipeRefusals) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("xz")) GTEST_SKIP() << "tool missing: xz";
  TTempDir dir;
  const std::string img = dir.WriteFile("frag.img", DecompressXz(SourceDir() + "/tests/ntfs/data/frag.img.xz"));
  std::map<std::string, int64_t> numbers;
  for (auto& e : Fls(img)) numbers[e.Path] = e.MFTNo;
  TBrowsed b(img);
  ASSERT_TRUE(b.Mounted);
  std::vector<uint8_t> buf(4096, 0);
  struct Row {
    const char* what;
    int64_t mftNo;
    bool folder;
    bool cancelled;
    int32_t expected;
  };
  // Record numbers come from fls paths, except for the system record 10. Each refusal expects 20,
  // and the write to a read-only disk expects 3.
  const Row rows[] = {
      {"cancelled before it starts", numbers["deleted.txt"], false, true, 20},
      {"system record", 10, false, false, 20},
      {"record in use by the MFT", numbers["big.txt"], false, false, 20},
      {"empty folder whose record is in use", numbers["emptydir"], true, false, 20},
      {"free record on a read-only disk: the write fails", numbers["deleted.txt"], false, false, 3},
  };
  for (const auto& row : rows) {
    std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromMFTNo(row.mftNo, b.Volume, 0x0B));
    // Every item is marked deleted before the wipe. After each row, the WIPED flag must still be
    // clear.
    item->setFlag(TVolumeItemFlag::DELETED, true);
    ASSERT_EQ(item->isContainer(), row.folder) << row.what;
    TWipeParams params(0, buf.data(), static_cast<int32_t>(buf.size()));
    params.cancelOperation = row.cancelled;
    int callbacks = 0;
    params.OnItemBegin = [&](TVolumeItem*, TGeneralParams*) { ++callbacks; };
    EXPECT_EQ(item->wipe(&params), row.expected) << row.what;
    EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::WIPED)) << row.what;
    // A wipe that is cancelled before it starts must not call OnItemBegin at all.
    if (row.cancelled) EXPECT_EQ(callbacks, 0) << row.what;
  }
}

TEST(NTFSBrowse, RootOwnershipAcrossVolumes) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "o.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  {
    TBrowsed a(img);
    ASSERT_TRUE(a.Mounted);
    auto* b = new TNTFSVolume(&a.Disk, nullptr);
    // An item of volume A becomes the root of volume B and hangs in a result tree.
    TNTFSVolumeItem* virt = TNTFSVolumeItem::CreateVirtual(5, 0, a.Volume, true, 0, "NTFS deleted");
    // The item belongs to volume A but is made root of volume B while a result tree also holds it
    // as a child.
    b->SetNTFSRoot(virt);
    auto* parent = new TDummyVolumeItem("result", nullptr, true);
    parent->addChild(virt);
    delete parent;
    // After the tree that held it is deleted, B must report no root, so deleting B does not reach
    // the freed item.
    EXPECT_EQ(b->getRootItem(), nullptr);
    delete b;
    // And the other order: the volume goes first, the tree later.
    auto* c = new TNTFSVolume(&a.Disk, nullptr);
    TNTFSVolumeItem* virt2 = TNTFSVolumeItem::CreateVirtual(5, 0, a.Volume, true, 0, "NTFS deleted");
    c->SetNTFSRoot(virt2);
    auto* parent2 = new TDummyVolumeItem("result", nullptr, true);
    parent2->addChild(virt2);
    // Here B goes first while the tree still holds the item, and the tree is deleted after it.
    delete c;
    delete parent2;
  }
  // A volume that nobody keeps frees its parentless root (LSan checks).
  TImageDisk disk(img);
  ASSERT_TRUE(disk.open(false));
  auto* v = new TNTFSVolume(&disk, nullptr);
  EXPECT_TRUE(v->mount(true));
  EXPECT_NE(v->getRootItem(), nullptr);
  // This root has no parent, so deleting the volume is what must free it.
  delete v;
  disk.close();
}

TEST(NTFSBrowse, BackupBootSectorFollowsTheCountedSectors) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "b.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  TMountedImage m(img);
  ASSERT_TRUE(m.Mounted);
  // The counted sectors come from the boot sector at 0x28. With the 512-byte sectors this image
  // has, the backup copy is expected at total * 512, just after the counted sectors.
  const uint64_t total = LE64(m.Volume->Params->BootSector + 0x28);
  EXPECT_EQ(m.Volume->Params->BackupBootSectorOfs, static_cast<int64_t>(total * 512));
  const std::string all = TTempDir::ReadFile(img);
  // Bytes 3..10 of a boot sector hold the NTFS signature, so finding it at that offset shows a
  // real boot sector is there.
  EXPECT_EQ(all.substr(static_cast<size_t>(m.Volume->Params->BackupBootSectorOfs) + 3, 8), "NTFS    ");
}

TEST(NTFSBrowse, TwoReadersAtOnce) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "f20.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("main", RandomBytes(300000, 1)), "f20.txt"));
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("s", RandomBytes(50 + i * 300, 10 + i)), "f20.txt",
                       "S" + std::to_string(100 + i) + std::string(96, 'x')));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(NtfsCp(img, dir.WriteFile("f", "x" + std::to_string(i)), "n" + std::to_string(i)));
  TBrowsed b(img);
  ASSERT_TRUE(b.Mounted);
  std::map<std::string, TVolumeItem*> items;
  Walk(b.Volume->getRootItem(), "", items);
  TVolumeItem* f20 = items["f20.txt"];
  ASSERT_NE(f20, nullptr);
  const std::string expected = Icat(img, "64");
  auto worker = [&](std::string& out) {
    for (int i = 0; i < 20; ++i) {
      // Each round builds its own root item from record 5 and lists it, while both threads read
      // the one shared f20 item.
      std::unique_ptr<TNTFSVolumeItem> root(TNTFSVolumeItem::CreateFromMFTNo(5, b.Volume, 0x13));
      root->addChildren(0, 0);
      out += std::to_string(root->getChildCount(true)) + ReadAll(f20);
      std::string s;
      f20->getStreamInfoText(s);
      out += s;
    }
  };
  std::string r1, r2;
  std::thread t1(worker, std::ref(r1)), t2(worker, std::ref(r2));
  t1.join();
  t2.join();
  // Both threads did the same work, so their outputs must match byte for byte, and icat's data for
  // record 64 must appear in them.
  EXPECT_TRUE(r1 == r2);
  EXPECT_NE(r1.find(expected), std::string::npos);
}

// Names that differ only in case (a case-sensitive folder) are listed and saved as they are.
TEST(NTFSBrowse, NamesThatDifferOnlyInCaseKeepThem) {
  NTFS_REQUIRE_TOOLS();
  // The names are written through an ntfs-3g FUSE mount, which needs /dev/fuse, the tool and root,
  // so the test is skipped without them.
  if (access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g") || getuid() != 0)
    GTEST_SKIP() << "tool missing: ntfs-3g with FUSE";
  TTempDir dir;
  const std::string img = dir / "c.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  const std::map<std::string, std::string> files = {
      {"Report.txt", "first\n"}, {"report.txt", "second, longer\n"}, {"REPORT.TXT", "THIRD\n" + std::string(5000, 'x')}};
  const std::string mnt = dir / "mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
  ASSERT_EQ(RunWithInput({"ntfs-3g", img, mnt}, "/dev/null"), 0);
  ASSERT_EQ(mkdir((mnt + "/docs").c_str(), 0755), 0);
  // The three names differ only in case, and each has its own content, so a merge of two names
  // would show up as wrong bytes.
  for (auto& [name, data] : files) std::ofstream(mnt + "/docs/" + name, std::ios::binary) << data;
  ASSERT_EQ(RunWithInput({"umount", mnt}, "/dev/null"), 0);
  TBrowsed b(img);
  ASSERT_TRUE(b.Mounted);
  std::map<std::string, TVolumeItem*> items;
  Walk(b.Volume->getRootItem(), "", items);
  ASSERT_TRUE(items.count("docs"));
  TVolumeItem* docs = items["docs"];
  std::map<std::string, std::string> listed;
  for (uint32_t i = 0; i < docs->getChildCount(true); ++i)
    listed[docs->getChild(i, true)->getName()] = ReadAll(docs->getChild(i, true));
  EXPECT_EQ(listed, files);
  const std::string out = dir / "out";
  // Saving the whole folder must put all three names side by side with no error, so none
  // overwrites another.
  const TSaveInto save(out, {docs});
  EXPECT_EQ(save.Params.FErrorCount, 0);
  std::map<std::string, std::string> saved;
  for (auto& p : std::filesystem::directory_iterator(out + "/docs"))
    saved[p.path().filename().string()] = TTempDir::ReadFile(p.path().string());
  EXPECT_EQ(saved, files);
}

}  // namespace browse_test
