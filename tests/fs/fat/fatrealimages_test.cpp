// FAT16 and FAT32 volumes filled the way a user fills them (mcopy -s of a folder tree, then mdel and
// mdeltree): browsing lists what fls lists, deleted files included, and the deleted-file scan puts
// every deleted file at the path fls gives it.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>

#include "readers/registerreaders.h"
#include "engine/recovery.h"
#include "engine/recoveryutils.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"

namespace fatrealimages_test {
using namespace fatfixture;

class FatRealImages : public FatTest, public ::testing::WithParamInterface<int> {};

// Some 60 files in nested folders; a few files deleted, and a folder holding a subfolder deleted whole.
std::string FilledImage(const TTempDir& dir, int fatBits) {
  const std::string tree = dir / "tree";
  const std::vector<std::string> folders = {"", "docs", "docs/sub", "docs/sub/deep", "pics", "pics/old",
                                            "music", "trash", "trash/inner"};
  const size_t sizes[] = {0, 1, 511, 512, 513, 4096, 4097, 8191, 12000, 65536, 100000, 300000};
  int n = 0;
  for (const std::string& f : folders) {
    std::filesystem::create_directories(tree + "/" + f);
    for (int k = 0; k < 7; ++k, ++n) {
      const size_t size = sizes[n % 12];
      const std::string name = k < 3 ? "size_" + std::to_string(size) + ".bin"
                                     : "file" + std::to_string(n) + "_" + std::to_string(k) + ".txt";
      std::ofstream(tree + "/" + f + "/" + name, std::ios::binary) << Blob(size, uint32_t(n));
    }
  }
  const std::string img = MakeFat(dir, "f.img", fatBits, fatBits == 16 ? 64 << 20 : 160 << 20);
  if (img.empty()) return {};
  std::vector<std::string> copy{"mcopy", "-s", "-i", img};
  for (const auto& e : std::filesystem::directory_iterator(tree)) copy.push_back(e.path().string());
  copy.push_back("::/");
  const bool ok = Run(copy) == 0 && Del(img, "::/pics/old/size_300000.bin") && Del(img, "::/music/size_4097.bin") &&
                  Del(img, "::/file4_4.txt") && DelTree(img, "::/trash");
  return ok ? img : std::string();
}

// The filled image of each FAT type, made once for the program; the tests only read it.
const std::string& Filled(int fatBits) {
  static std::map<int, std::pair<std::unique_ptr<TTempDir>, std::string>> images;
  auto it = images.find(fatBits);
  if (it == images.end()) {
    auto dir = std::make_unique<TTempDir>();
    std::string img = FilledImage(*dir, fatBits);
    it = images.emplace(fatBits, std::make_pair(std::move(dir), std::move(img))).first;
  }
  return it->second.second;
}

std::unique_ptr<TRecovery> Engine(TDisk* disk) {
  RegisterAllReaders();
  auto engine = std::make_unique<TRecovery>();
  if (!engine->setDisk(disk)) return nullptr;
  engine->FEnabledFileSystems = FsBit(TFileSystemType::FAT);
  return engine;
}

// The root item of the volume a scan rebuilt.
TVolumeItem* VolumeRoot(TRecovery* engine) {
  for (uint32_t i = 0; i < engine->FRootItem->getChildCount(true); ++i)
    if (auto* item = dynamic_cast<TFATVolumeItem*>(engine->FRootItem->getChild(i, true))) return item;
  return nullptr;
}

// Browses the engine's disk or runs the deleted-file scan over it; answers the root of the FAT volume
// the window then shows.
TVolumeItem* ShowVolume(TRecovery* engine, TScanType type) {
  engine->FScanType = type;
  if (type != TScanType::scanBrowse) {
    engine->doScan();
    return VolumeRoot(engine);
  }
  engine->openDiskAsVolume(true);
  return engine->FRootItem;
}

const char* ScanName(TScanType type) { return type == TScanType::scanBrowse ? "browse" : "deleted-file scan"; }

TEST_P(FatRealImages, BrowseListsWhatFlsListsAndReadsDeletedFiles) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel", "mdeltree", "fls", "icat");
  const std::string& img = Filled(GetParam());
  ASSERT_FALSE(img.empty());
  TImageDisk disk(img);
  auto engine = Engine(&disk);
  ASSERT_TRUE(engine);
  engine->FScanType = TScanType::scanBrowse;
  engine->openDiskAsVolume(true);
  ASSERT_NE(engine->FRootItem, nullptr);
  const auto fls = Fls(img);
  const auto tree = Tree(engine->FRootItem);
  std::set<std::string> ours, theirs;
  for (const auto& [path, item] : tree) ours.insert(path);
  for (const auto& [path, e] : fls) theirs.insert(path);
  EXPECT_EQ(ours, theirs);
  EXPECT_GT(theirs.size(), 60u);
  const auto icat = TskFiles(img, FlsLines(img), [](const std::string&, const TFlsEntry& e) { return !e.deleted; });
  size_t live = 0, deleted = 0;
  for (const auto& [path, item] : tree) {
    if (item->isContainer()) continue;
    // Reading a deleted file builds the volume's lookup table of live chains, which reads folders.
    const std::string data = ItemData(item);
    auto it = fls.find(path);
    ASSERT_NE(it, fls.end()) << path;
    EXPECT_EQ(item->isDeleted(), it->second.deleted) << path;
    if (it->second.deleted) {
      ++deleted;
      continue;
    }
    ASSERT_TRUE(icat.count(path)) << path;
    EXPECT_EQ(Sha256(data), Sha256(icat.at(path))) << path;
    ++live;
  }
  EXPECT_GT(live, 40u);
  EXPECT_GT(deleted, 15u);
  for (const char* name : {"docs", "pics/old/size_300000.bin", "music/size_4097.bin", "_ile4_4.txt"})
    EXPECT_TRUE(tree.count(name)) << name;
}

TEST_P(FatRealImages, DeletedScanPutsDeletedFilesWhereFlsDoes) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel", "mdeltree", "fls", "icat");
  const std::string& img = Filled(GetParam());
  ASSERT_FALSE(img.empty());
  TImageDisk disk(img);
  auto engine = Engine(&disk);
  ASSERT_TRUE(engine);
  engine->FScanType = TScanType::scanDeletedFiles;
  engine->doScan();
  // The rebuilt volume's root holds the tree.
  TVolumeItem* volumeRoot = VolumeRoot(engine.get());
  ASSERT_NE(volumeRoot, nullptr);
  std::map<std::string, std::string> want, got;
  for (const auto& [path, bytes] : TskFiles(img, FlsLines(img), [](const std::string&, const TFlsEntry& e) { return e.deleted; }))
    want[path] = Sha256(bytes);
  for (const auto& [path, item] : Tree(volumeRoot))
    if (!item->isContainer() && item->isDeleted()) got[path] = Sha256(ItemData(item));
  EXPECT_EQ(got, want);
  for (const auto& [path, item] : Tree(volumeRoot)) EXPECT_EQ(path.find("OrphanedFolders"), std::string::npos) << path;
  engine->setDisk(nullptr);
}

// Names below the item, each once per entry found (a folder listed twice shows its entries twice).
void CountNames(TVolumeItem* item, const std::string& prefix, std::map<std::string, int>& out, int depth = 0) {
  if (!item || depth > 32) return;
  for (uint32_t i = 0; i < item->getChildCount(false); ++i) {
    TVolumeItem* child = item->getChild(i, false);
    const std::string path = prefix + child->getName();
    ++out[path];
    CountNames(child, path + "/", out, depth + 1);
  }
}

// The window asks a folder with no children yet to list itself while the scan still fills the tree;
// a folder (or the volume's root) the scan read must not then list its entries from the disk a second
// time. Listing every folder of the finished scan again shows each entry once still.
TEST_P(FatRealImages, DeletedScanFoldersDoNotListTheirEntriesAgain) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel", "mdeltree", "fls");
  const std::string& img = Filled(GetParam());
  ASSERT_FALSE(img.empty());
  TImageDisk disk(img);
  auto engine = Engine(&disk);
  ASSERT_TRUE(engine);
  engine->FScanType = TScanType::scanDeletedFiles;
  engine->doScan();
  TVolumeItem* volumeRoot = VolumeRoot(engine.get());
  ASSERT_NE(volumeRoot, nullptr);
  std::map<std::string, int> before, after;
  CountNames(volumeRoot, "", before);
  ASSERT_GE(before.size(), 5u);
  std::vector<TVolumeItem*> folders{volumeRoot};
  for (size_t i = 0; i < folders.size(); ++i)
    for (uint32_t k = 0; k < folders[i]->getChildCount(false); ++k)
      if (TVolumeItem* child = folders[i]->getChild(k, false); child->isContainer()) folders.push_back(child);
  for (TVolumeItem* folder : folders) folder->addChildren(0, 0);
  CountNames(volumeRoot, "", after);
  EXPECT_EQ(after, before);
  for (const auto& [path, count] : after) EXPECT_EQ(count, 1) << path;
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Types, FatRealImages, ::testing::Values(16, 32));

// Deleted files whose long names take 1, 2 and 3 entries, in a folder that grew into a second,
// distant cluster after other files were written, so that one name's entries straddle the two.
TEST_F(FatRealImages, DeletedLongNamesOfOneTwoAndThreeEntries) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "fls");
  const std::vector<std::string> names = {"one_entry.bin", "size_300000.bin", "a_name_of_three_entries_.bin"};
  for (int padding : {0, 11, 12, 13}) {
    SCOPED_TRACE("short entries before the names: " + std::to_string(padding));
    TTempDir dir;
    const std::string img = MakeFat(dir, "l.img", 32, 40 << 20, {"-s", "1"});
    ASSERT_FALSE(img.empty());
    ASSERT_TRUE(Mkdir(img, "::/x"));
    for (int k = 0; k < padding; ++k) ASSERT_TRUE(Put(dir, img, "::/x/A" + std::to_string(k) + ".TXT", "a"));
    ASSERT_TRUE(Put(dir, img, "::/between.bin", Blob(20000, 3)));
    for (const std::string& n : names) ASSERT_TRUE(Put(dir, img, "::/x/" + n, Blob(3000, 5)));
    for (const std::string& n : names) ASSERT_TRUE(Del(img, "::/x/" + n));
    std::set<std::string> want;
    for (const auto& [path, e] : Fls(img, {"-d"})) want.insert(path);
    ASSERT_EQ(want, (std::set<std::string>{"x/" + names[0], "x/" + names[1], "x/" + names[2]}));
    for (TScanType type : {TScanType::scanBrowse, TScanType::scanDeletedFiles}) {
      SCOPED_TRACE(ScanName(type));
      TImageDisk disk(img);
      auto engine = Engine(&disk);
      ASSERT_TRUE(engine);
      TVolumeItem* root = ShowVolume(engine.get(), type);
      ASSERT_NE(root, nullptr);
      std::set<std::string> got;
      for (const auto& [path, item] : Tree(root))
        if (item->isDeleted()) got.insert(path);
      EXPECT_EQ(got, want);
      engine->setDisk(nullptr);
    }
  }
}

// A FAT image stored as a file on a FAT volume: its folders are another volume's, rebuilt on their own,
// and none of them is hung into the outer volume's tree.
TEST_F(FatRealImages, FoldersOfAnImageFileStayOutOfTheOuterTree) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel");
  TTempDir dir;
  const std::string inner = MakeFat(dir, "inner.img", 16, 8 << 20, {"-s", "1"});
  ASSERT_FALSE(inner.empty());
  for (const char* f : {"::/INNERA", "::/INNERB", "::/INNERA/DEEPER"}) ASSERT_TRUE(Mkdir(inner, f));
  ASSERT_TRUE(Put(dir, inner, "::/INNERA/IN.TXT", "inner file"));
  ASSERT_TRUE(Put(dir, inner, "::/INNERB/IN2.TXT", "inner file 2"));
  const std::string outer = MakeFat(dir, "outer.img", 32, 64 << 20, {"-s", "1"});
  ASSERT_FALSE(outer.empty());
  ASSERT_TRUE(Mkdir(outer, "::/OUTER"));
  ASSERT_TRUE(Put(dir, outer, "::/OUTER/GONE.TXT", "gone"));
  ASSERT_TRUE(Put(dir, outer, "::/OUTER/INNER.IMG", ReadWhole(inner)));
  ASSERT_TRUE(Del(outer, "::/OUTER/GONE.TXT"));
  TImageDisk disk(outer);
  auto engine = Engine(&disk);
  ASSERT_TRUE(engine);
  engine->FScanType = TScanType::scanDeletedFiles;
  engine->doScan();
  TVolumeItem* root = VolumeRoot(engine.get());
  ASSERT_NE(root, nullptr);
  const auto tree = Tree(root);
  EXPECT_TRUE(tree.count("OUTER/_ONE.TXT"));
  for (const auto& [path, item] : tree)
    for (const char* name : {"INNERA", "INNERB", "DEEPER", "IN.TXT", "IN2.TXT"})
      EXPECT_EQ(path.find(name), std::string::npos) << path;
  // The image's own folders are rebuilt as a volume of their own.
  bool innerFound = false;
  for (const auto& [path, item] : Tree(engine->FRootItem))
    if (path.size() > 13 && path.compare(path.size() - 13, 13, "INNERA/IN.TXT") == 0 &&
        item->getVolume() != root->getVolume())
      innerFound = true;
  EXPECT_TRUE(innerFound);
  engine->setDisk(nullptr);
}

// The names mdir lists for a folder, base and extension joined by a dot (its wide listing; its bare
// one shows the case bits on ASCII letters only).
std::set<std::string> MdirNames(const std::string& img, const std::string& folder) {
  std::set<std::string> out;
  std::istringstream lines(RunCapture({"env", "LC_ALL=C.UTF-8", "mdir", "-i", img, folder}));
  std::string line;
  bool inList = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Directory for", 0) == 0) {
      inList = true;
      continue;
    }
    if (!inList || line.empty() || line[0] == ' ') continue;
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() < 4) continue;
    const bool hasExt = !std::isdigit(static_cast<unsigned char>(f[1][0])) && f[1] != "<DIR>";
    out.insert(hasExt ? f[0] + "." + f[1] : f[0]);
  }
  return out;
}

// mcopy writes an 8.3 name of lower-case letters as upper-case bytes of code page 850 and the entry's
// case bits: "résumé.txt" is R\x90SUM\x90 TXT with bits 0x18. Browsing and the deleted-file scan lower
// every letter, as mdir's listing does; fls agrees on the ASCII letters (it prints the others as "^").
TEST_F(FatRealImages, CaseBitsLowerTheLettersOfTheCodePage) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel", "mdir", "fls");
  TTempDir dir;
  const std::string img = MakeFat(dir, "c.img", 16, 8 << 20, {"-s", "1"});
  ASSERT_FALSE(img.empty());
  const std::set<std::string> names = {"résumé.txt", "déjà.vu", "çà.txt", "ÉCOLE.TXT", "plain.txt"};
  for (const std::string& n : names) ASSERT_TRUE(Put(dir, img, "::/" + n, "text of " + n));
  ASSERT_TRUE(Put(dir, img, "::/réel.txt", "gone"));
  ASSERT_TRUE(Del(img, "::/réel.txt"));
  ASSERT_EQ(MdirNames(img, "::/"), names);
  std::set<std::string> flsLive, flsDeleted;
  for (const auto& [path, e] : Fls(img, {})) (e.deleted ? flsDeleted : flsLive).insert(path);

  for (TScanType type : {TScanType::scanBrowse, TScanType::scanDeletedFiles}) {
    SCOPED_TRACE(ScanName(type));
    TImageDisk disk(img);
    auto engine = Engine(&disk);
    ASSERT_TRUE(engine);
    TVolumeItem* root = ShowVolume(engine.get(), type);
    ASSERT_NE(root, nullptr);
    std::set<std::string> live, deleted, liveFls, deletedFls;
    for (const auto& [path, item] : Tree(root)) {
      (item->isDeleted() ? deleted : live).insert(path);
      (item->isDeleted() ? deletedFls : liveFls).insert(FlsStyle(path));
    }
    EXPECT_EQ(live, names);
    EXPECT_EQ(deleted, std::set<std::string>{"_éel.txt"});
    EXPECT_EQ(liveFls, flsLive);
    EXPECT_EQ(deletedFls, flsDeleted);
    engine->setDisk(nullptr);
  }
}

}  // namespace fatrealimages_test
