// A damaged card whose folder entries point back at a folder above them (a folder at its parent, a folder at
// the root while the root's own chain links to itself): the save never enters a folder it is inside
// already, as the listing does not. Each such folder is saved empty, every file once, the count before the
// save agrees with what is saved, and each loop is logged once.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <utility>
#include <string>

#include "core/byteorder.h"
#include "core/mainthreadqueue.h"
#include "engine/recovery.h"
#include "engine/recoverythreads.h"
#include "engine/treewalk.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/folderloops.h"
#include "tests/support/fs_tools.h"
#include "tests/support/watchdog.h"

namespace fatfolderloops_test {
using namespace fatfixture;
using folderloops::ReachedBelow;
using folderloops::OpenedInTheTree;
using folderloops::TReached;

bool PointAt(const std::string& img, const std::string& name11, uint32_t cluster) {
  return PatchEntry(img, name11, [cluster](uint8_t* e) {
    e[20] = static_cast<uint8_t>(cluster >> 16);
    e[21] = static_cast<uint8_t>(cluster >> 24);
    e[26] = static_cast<uint8_t>(cluster);
    e[27] = static_cast<uint8_t>(cluster >> 8);
  });
}

// Links the FAT32 root's first cluster to itself in every copy of the table.
bool RootChainAtItself(const std::string& img) {
  const std::string boot = TTempDir::ReadFileAt(img, 0, 512);
  const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
  const int64_t bps = LE16(b + 11), fatOfs = LE16(b + 14) * bps, fatSize = int64_t(LE32(b + 36)) * bps;
  const uint32_t root = LE32(b + 44);
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  for (int copy = 0; copy < b[16]; ++copy) {
    const uint32_t v = root;
    if (!f.seekp(fatOfs + copy * fatSize + int64_t(root) * 4).write(reinterpret_cast<const char*>(&v), 4)) return false;
  }
  return true;
}

// Every file below folder by its path there, and every folder as "path/".
std::map<std::string, std::string> Saved(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string rel = e.path().string().substr(folder.size() + 1);
    out[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : ReadWhole(e.path().string());
  }
  return out;
}

struct TLoopCase {
  const char* What;
  int Bits;
  bool BToA;           // A/B points back at A
  bool EToRoot;        // D/E points at the root, whose chain links to itself
  int Loops;           // folders saved empty for lying inside themselves
};

const TLoopCase kCases[] = {
    {"Fat16FolderAtItsParent", 16, true, false, 1},
    {"Fat32FolderAtItsParent", 32, true, false, 1},
    {"Fat32FolderAtTheRootWhoseChainLinksToItself", 32, false, true, 1},
    {"Fat32BothLoops", 32, true, true, 2},
};

class FatFolderLoops : public FatTest, public ::testing::WithParamInterface<TLoopCase> {
protected:
  // The card as it was written, once per kind of table; each row damages a copy.
  static std::string Card(int bits) {
    static TTempDir dir;
    static std::map<int, std::string> made;
    if (made.count(bits)) return made[bits];
    const std::string img = MakeFat(dir, "loops" + std::to_string(bits) + ".img", bits, bits == 32 ? 40 << 20 : 16 << 20,
                                    {"-s", "1", "-S", "512"});
    if (img.empty() || !Mkdir(img, "::/A") || !Mkdir(img, "::/A/B") || !Mkdir(img, "::/D") || !Mkdir(img, "::/D/E") ||
        !Put(dir, img, "::/TOP.TXT", Files().at("TOP.TXT")) || !Put(dir, img, "::/A/PHOTO.JPG", Files().at("A/PHOTO.JPG")) ||
        !Put(dir, img, "::/A/B/INNER.TXT", Files().at("A/B/INNER.TXT")) ||
        !Put(dir, img, "::/D/E/DEEP.BIN", Files().at("D/E/DEEP.BIN")))
      return made[bits] = "";
    return made[bits] = img;
  }
  static const std::map<std::string, std::string>& Files() {
    static const std::map<std::string, std::string> files = {{"TOP.TXT", "top of the card\n"},
                                                             {"A/PHOTO.JPG", Blob(3000, 1)},
                                                             {"A/B/INNER.TXT", "inside B\n"},
                                                             {"D/E/DEEP.BIN", Blob(1500, 2)}};
    return files;
  }
};

TEST_P(FatFolderLoops, TheSaveNeverEntersAFolderItIsInside) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
  const TLoopCase& c = GetParam();
  const std::string card = Card(c.Bits);
  ASSERT_FALSE(card.empty());
  TTempDir dir;
  const std::string img = dir / "card.img";
  ASSERT_TRUE(CopySparse(card, img));
  const uint32_t a = EntryFirstClusterIn(img, "A          ");
  ASSERT_GE(a, 2u);
  if (c.BToA) ASSERT_TRUE(PointAt(img, "B          ", a));
  if (c.EToRoot) {
    const std::string boot = TTempDir::ReadFileAt(img, 0, 512);
    ASSERT_TRUE(PointAt(img, "E          ", LE32(reinterpret_cast<const uint8_t*>(boot.data()) + 44)));
    ASSERT_TRUE(RootChainAtItself(img));
  }

  TImageDisk disk(img);
  auto engine = BrowsingEngine(&disk);
  ASSERT_NE(engine, nullptr);
  TVolumeItem* volumeRoot = engine->FRootItem;

  TVolumeItemList list;
  list.PushBack(volumeRoot);
  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  engine->FSavePath = out;
  engine->setOption(TRecoveryOption::useOverallSize, true);
  Capture->Clear();
  engine->doSave(list);
  const TSaveParams& p = *engine->FSaveParams;

  // What is saved is what the listing shows: the looping folder made and empty, each file once.
  std::map<std::string, std::string> expected = {{"A/", ""}, {"D/", ""}, {"A/B/", ""}, {"D/E/", ""}};
  for (const auto& [path, bytes] : Files())
    if (!(c.BToA && path == "A/B/INNER.TXT") && !(c.EToRoot && path == "D/E/DEEP.BIN")) expected[path] = bytes;
  std::map<std::string, std::string> saved;
  const std::string top = out + "/" + volumeRoot->getName();
  ASSERT_TRUE(std::filesystem::is_directory(top));
  for (const auto& [path, bytes] : Saved(top)) saved[path] = bytes;
  EXPECT_EQ(saved, expected);
  const int64_t files = static_cast<int64_t>(std::count_if(expected.begin(), expected.end(), [](const auto& e) { return e.first.back() != '/'; }));
  EXPECT_EQ(p.FItemsProcessed, files);
  EXPECT_EQ(p.FErrorCount, 0);
  // Counted as saved: the percentages never pass 100.
  EXPECT_EQ(engine->FSizeParams->overAllCount, files);
  EXPECT_EQ(engine->FSizeParams->overallSize, p.TotalBytesProcessed);
  int told = 0;
  for (const std::string& line : Capture->Snapshot()) told += line.find("lies inside itself") != std::string::npos;
  EXPECT_EQ(told, c.Loops) << "not one log line per loop";
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cards, FatFolderLoops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });



// Points every folder entry of the root named Dnnn (live or deleted) at the root's own cluster (2), or at
// the cluster that holds the entry (one of the root's later ones), and marks it deleted when asked, as a
// card's damage leaves it; answers how many it changed.
int PointFoldersAtTheRoot(const std::string& img, bool deleted, bool atOwnCluster = false) {
  const std::string boot = TTempDir::ReadFileAt(img, 0, 512);
  const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
  const size_t cs = size_t{LE16(b + 11)} * b[13];
  const size_t data = (LE16(b + 14) + size_t{b[16]} * LE32(b + 36)) * LE16(b + 11);
  // The image read a piece at a time and only the entries changed written back: the folders' entries lie
  // in a few clusters of 64 MiB.
  std::vector<std::pair<size_t, std::string>> edits;
  std::ifstream in(img, std::ios::binary);
  std::string piece(1 << 20, '\0');  // a multiple of 32: entries never straddle two pieces
  for (size_t base = 0; in; base += piece.size()) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    const auto got = static_cast<size_t>(in.gcount());
    for (size_t off = 0; off + 32 <= got; off += 32) {
      const size_t at = base + off;
      auto* e = reinterpret_cast<uint8_t*>(&piece[off]);
      const bool named = (e[0] == 'D' || e[0] == 0xE5) && std::isdigit(e[1]) && std::isdigit(e[2]) && std::isdigit(e[3]) &&
                         std::string(reinterpret_cast<char*>(e) + 4, 7) == "       ";
      if (!named || e[11] != 0x10) continue;
      if (deleted) e[0] = 0xE5;
      const uint32_t cluster = atOwnCluster && at >= data ? static_cast<uint32_t>((at - data) / cs + 2) : 2;
      e[20] = static_cast<uint8_t>(cluster >> 16);
      e[21] = static_cast<uint8_t>(cluster >> 24);
      e[26] = static_cast<uint8_t>(cluster);
      e[27] = static_cast<uint8_t>(cluster >> 8);
      edits.emplace_back(at, piece.substr(off, 32));
    }
  }
  std::fstream out(img, std::ios::binary | std::ios::in | std::ios::out);
  for (const auto& [at, entry] : edits) out.seekp(static_cast<std::streamoff>(at)).write(entry.data(), 32);
  return out.good() ? static_cast<int>(edits.size()) : -1;
}

struct TRootLoopCase {
  const char* What;
  bool Deleted;    // the folders' entries are deleted ones
  int Folders;     // how many folders point at the root
  TScanType Scan;  // Browse, or the scan the results come from
  bool AtOwnCluster = false;  // each points at the root's cluster that holds its entry, not the root's first
};

const TRootLoopCase kRootCases[] = {
    {"DeletedFolderAtTheRootDeletedScan", true, 1, TScanType::scanDeletedFiles},
    {"DeletedFolderAtTheRootLostScan", true, 1, TScanType::scanLostFiles},
    {"LiveFolderAtTheRootDeletedScan", false, 1, TScanType::scanDeletedFiles},
    {"LiveFolderAtTheRootBrowse", false, 1, TScanType::scanBrowse},
    {"ThousandLiveFoldersAtTheRootBrowse", false, 1000, TScanType::scanBrowse},
    {"ThousandDeletedFoldersAtTheRootDeletedScan", true, 1000, TScanType::scanDeletedFiles},
    {"ThousandLiveFoldersAtTheirOwnClusterBrowse", false, 1000, TScanType::scanBrowse, true},
    {"ThousandLiveFoldersAtTheirOwnClusterDeletedScan", false, 1000, TScanType::scanDeletedFiles, true},
    {"ThousandDeletedFoldersAtTheirOwnClusterLostScan", true, 1000, TScanType::scanLostFiles, true},
};

// A 64 MiB FAT32 card (512-byte clusters: cluster 0x20002 lies past its last) with a file and n folders,
// once per n.
std::string RootCard(int n) {
  static TTempDir dir;
  static std::map<int, std::string> made;
  if (made.count(n)) return made[n];
  const std::string img = MakeFat(dir, "root" + std::to_string(n) + ".img", 32, 64 << 20);
  std::vector<std::string> mmd{"mmd", "-i", img};
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "::/D%03d", i);
    mmd.push_back(name);
  }
  if (img.empty() || fatfixture::Run(mmd) != 0 || !Put(dir, img, "::/TOP.TXT", "top of the card\n")) return made[n] = "";
  return made[n] = img;
}

class FatFoldersAtTheRoot : public FatTest, public ::testing::WithParamInterface<TRootLoopCase> {
protected:
  static std::string Card(int n) { return RootCard(n); }
};

// Folders whose first cluster is one of the root's (a deleted entry, or a live one a card's damage changed)
// list the root again: the scan and the count of its files end, Browse lists each such folder empty, and the save of
// everything listed writes the file once, makes the first hundred such folders empty and only counts the rest,
// and tells them together with their count (a bounded number of log lines, the rest counted); no place past
// the volume's last cluster is read, and the scan's report lists a bounded number of the folders.
TEST_P(FatFoldersAtTheRoot, EachFolderIsSavedOnceAndEmpty) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
  const TRootLoopCase& c = GetParam();
  const std::string card = Card(c.Folders);
  ASSERT_FALSE(card.empty());
  TTempDir dir;
  const std::string img = dir / "card.img";
  ASSERT_TRUE(CopySparse(card, img));
  ASSERT_EQ(PointFoldersAtTheRoot(img, c.Deleted, c.AtOwnCluster), c.Folders);

  TImageDisk disk(img);
  const folderloops::TSavedAll saved = folderloops::ScanAndSaveAll(&disk, c.Scan, dir / "saved", Capture);
  TRecovery* engine = saved.Engine.get();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(engine->FRootItem, nullptr);
  if (c.Scan != TScanType::scanBrowse) {
    EXPECT_EQ(engine->FStatistic->TotalFilesFound, 1) << "the count of the listed files";
  }
  EXPECT_EQ(saved.Files, (std::multimap<std::string, std::string>{{"TOP.TXT", "top of the card\n"}}));
  // Browse's list is the volume's root folder itself; a scan's holds the volume's folder.
  const int volumeFolders = c.Scan == TScanType::scanBrowse ? 0 : 1;
  // A hundred thousand such entries made as many empty folders, six times the card's size on the destination.
  const int made = std::min(c.Folders, int(TSaveParams::MaxPointsBackMade));
  EXPECT_EQ(saved.Folders, made + volumeFolders);
  EXPECT_EQ(saved.EmptyFolders, made);
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_EQ(p.FErrorCount, 0);
  EXPECT_EQ(p.FPointsBackCount, c.Folders) << "each folder counted where the save reports";
  EXPECT_EQ(p.FPointsBackNotMade, c.Folders - made);
  // Told once, with their count: they all point back at the root.
  ASSERT_EQ(p.FPointsBack.size(), 1u);
  EXPECT_EQ(p.FPointsBack[0].Count, c.Folders);
  int treeLines = 0;
  for (const std::string& line : Capture->Snapshot()) treeLines += line.find("+-[") != std::string::npos;
  EXPECT_LE(treeLines, int(TLogger::KindLimit) + 4) << "the scan's report lists every folder";
  EXPECT_EQ(engine->FSizeParams->overAllCount, 1);
  EXPECT_EQ(saved.Told, folderloops::ToldLines(c.Folders));
  EXPECT_EQ(saved.Counted, c.Folders > int(TLogger::KindLimit) ? 1 : 0);
  int pastTheVolume = 0;
  for (const std::string& line : Capture->Snapshot())
    pastTheVolume += line.find("error reading directory cluster") != std::string::npos;
  EXPECT_EQ(pastTheVolume, 0);
  // Listed as Browse shows it: each such folder marked, and opened it lists nothing.
  const int marked = folderloops::CheckMarked(
      engine->FRootItem, [](const std::string& name) { return name.size() == 4 && std::isdigit(name[1]); }, "/");
  EXPECT_EQ(marked, c.Folders);
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cards, FatFoldersAtTheRoot, ::testing::ValuesIn(kRootCases),
                         [](const auto& info) { return std::string(info.param.What); });

// The lines telling a folder that lies inside itself, and those with the count of such lines not written.
std::pair<int, int> ToldAndCounted(TCaptureSink* capture) {
  int told = 0, counted = 0;
  for (const std::string& line : capture->Snapshot()) {
    if (line.find("lies inside itself") == std::string::npos) continue;
    if (line.find("more messages like this one were counted") != std::string::npos)
      ++counted;
    else
      ++told;
  }
  return {told, counted};
}

// Lists the folder as the window's tree does when it shows it, and each folder in it as it shows their rows.
void ShowInTheTree(TVolumeItem* folder) {
  ListFolder(folder);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) ListFolder(folder->getChild(i, true));
}

// Runs a save of the listed items through the worker, as the window starts it, answering its calls.
void SaveThroughTheWorker(TRecovery* engine, const TVolumeItemList& items, const std::string& out) {
  std::filesystem::create_directories(out);
  engine->FSavePath = out;
  TRecoveryThread* worker = engine->startSave(items);
  ASSERT_NE(worker, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);  // only to catch a hang
  while (!worker->isDone() && std::chrono::steady_clock::now() < end) {
    MainThreadQueue().Drain();
    MainThreadQueue().WaitForWork(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(worker->isDone()) << "the save never ended";
  engine->waitForActiveRecoveryThread();
}

// Browse in the window, on a card whose thousand folders point at the root: the tree shows the root and its
// rows, each row's folder told as pointing back a bounded number of times and the rest counted, also when
// the rows are first shown after a save; the next operation writes the count.
TEST_F(FatTest, BrowseTellsAThousandFoldersPointingBackABoundedNumberOfTimes) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
  const std::string card = RootCard(1000);
  ASSERT_FALSE(card.empty());
  for (const bool afterASave : {false, true}) {
    SCOPED_TRACE(afterASave ? "shown after a save" : "shown at once");
    TTempDir dir;
    const std::string img = dir / "card.img";
    ASSERT_TRUE(CopySparse(card, img));
    ASSERT_EQ(PointFoldersAtTheRoot(img, false), 1000);
    TImageDisk disk(img);
    Capture->Clear();
    auto engine = BrowsingEngine(&disk);
    ASSERT_NE(engine, nullptr);
    TVolumeItem* root = engine->FRootItem;
    if (afterASave) {
      ListFolder(root);
      TVolumeItemList top;
      for (uint32_t i = 0; i < root->getChildCount(true); ++i)
        if (!root->getChild(i, true)->isContainer()) top.PushBack(root->getChild(i, true));
      ASSERT_EQ(top.Count(), 1u);
      SaveThroughTheWorker(engine.get(), top, dir / "saved");
      ASSERT_EQ(ReadWhole(dir / "saved/TOP.TXT"), "top of the card\n");
      Capture->Clear();
    }
    ShowInTheTree(root);
    EXPECT_EQ(ToldAndCounted(Capture), std::make_pair(int(TLogger::KindLimit), 0));
    // The next operation begins: the rest are counted in one line.
    Logger->BeginOperation();
    EXPECT_EQ(ToldAndCounted(Capture), std::make_pair(int(TLogger::KindLimit), 1));
    Logger->EndOperation();
    engine->setDisk(nullptr);
  }
}

// Two folders that link each other's clusters in (a damaged card): /A/B/C/XD names /D's first cluster, /D/XA
// names /A's. Each folder at its own path keeps its files, listed and saved there, and each link is the one told
// as pointing back, listed and saved empty, whichever the walk or the window comes to first.
TEST_F(FatTest, AFolderLinkedInFromElsewhereIsToldAndTheOneAtItsOwnPathKeepsItsFiles) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
  for (const int bits : {12, 16, 32}) {
    SCOPED_TRACE("FAT" + std::to_string(bits));
    TTempDir dir;
    const std::string img = MakeFat(dir, "cross.img", bits, bits == 12 ? 2 << 20 : bits == 16 ? 16 << 20 : 40 << 20,
                                    {"-s", "1", "-S", "512"});
    ASSERT_FALSE(img.empty());
    for (const char* folder : {"::/A", "::/A/B", "::/A/B/C", "::/A/B/C/XD", "::/D", "::/D/XA"}) ASSERT_TRUE(Mkdir(img, folder));
    ASSERT_TRUE(Put(dir, img, "::/A/AFILE.TXT", "in A\n"));
    ASSERT_TRUE(Put(dir, img, "::/D/DFILE.TXT", "in D\n"));
    const uint32_t a = EntryFirstClusterIn(img, "A          "), d = EntryFirstClusterIn(img, "D          ");
    ASSERT_GE(a, 2u);
    ASSERT_GE(d, 2u);
    ASSERT_TRUE(PointAt(img, "XD         ", d));
    ASSERT_TRUE(PointAt(img, "XA         ", a));

    // The window: the tree opened down to the link first, a folder at a time.
    {
      TImageDisk disk(img);
      auto engine = BrowsingEngine(&disk);
      ASSERT_NE(engine, nullptr);
      TVolumeItem* xd = OpenedInTheTree(engine->FRootItem, {"A", "B", "C", "XD"});
      ASSERT_NE(xd, nullptr);
      EXPECT_FALSE(ListFolder(xd));
      EXPECT_TRUE(xd->hasFlag(TVolumeItemFlag::POINTS_BACK));
      EXPECT_EQ(xd->pointsBackAt(), "/D");
      EXPECT_EQ(xd->getChildCount(true), 0u);
      TVolumeItem* folderD = OpenedInTheTree(engine->FRootItem, {"D"});
      ASSERT_NE(folderD, nullptr);
      EXPECT_TRUE(ListFolder(folderD));
      std::set<std::string> names;
      for (uint32_t i = 0; i < folderD->getChildCount(true); ++i) names.insert(folderD->getChild(i, true)->getName());
      EXPECT_EQ(names, (std::set<std::string>{"DFILE.TXT", "XA"}));
      engine->setDisk(nullptr);
    }
    // Everything saved, as the first thing done after Browse.
    TImageDisk disk(img);
    auto engine = BrowsingEngine(&disk);
    ASSERT_NE(engine, nullptr);
    const TReached reached = ReachedBelow(engine->FRootItem);
    EXPECT_EQ(reached.Files.size(), 2u);
    EXPECT_TRUE(reached.Files.count("A/AFILE.TXT"));
    EXPECT_TRUE(reached.Files.count("D/DFILE.TXT"));
    TVolumeItemList list;
    list.PushBack(engine->FRootItem);
    const std::string out = dir / "saved";
    std::filesystem::create_directories(out);
    engine->FSavePath = out;
    engine->setOption(TRecoveryOption::useOverallSize, true);
    Capture->Clear();
    engine->doSave(list);
    const std::string top = out + "/" + engine->FRootItem->getName();
    EXPECT_EQ(Saved(top), (std::map<std::string, std::string>{{"A/", ""},
                                                              {"A/AFILE.TXT", "in A\n"},
                                                              {"A/B/", ""},
                                                              {"A/B/C/", ""},
                                                              {"A/B/C/XD/", ""},
                                                              {"D/", ""},
                                                              {"D/DFILE.TXT", "in D\n"},
                                                              {"D/XA/", ""}}));
    const TSaveParams& p = *engine->FSaveParams;
    EXPECT_EQ(p.FErrorCount, 0);
    EXPECT_EQ(p.FPointsBackCount, 2);
    for (const TSaveParams::TPointsBackNote& note : p.FPointsBack) EXPECT_TRUE(note.CrossLink) << note.Path;
    EXPECT_EQ(engine->FSizeParams->overAllCount, 2);
    engine->setDisk(nullptr);
  }
}

// Two folders of the root at one cluster (a damaged entry names its sibling's): the first is saved with its
// files, the other is made empty and told as lying where the first, saved already, lies.
TEST_F(FatTest, TwoSiblingFoldersAtOneClusterSaveTheFilesOnce) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
  TTempDir dir;
  const std::string img = MakeFat(dir, "siblings.img", 16, 16 << 20, {"-s", "1", "-S", "512"});
  ASSERT_FALSE(img.empty());
  ASSERT_TRUE(Mkdir(img, "::/S1"));
  ASSERT_TRUE(Mkdir(img, "::/S2"));
  ASSERT_TRUE(Put(dir, img, "::/S1/IN.TXT", "in the first\n"));
  ASSERT_TRUE(PointAt(img, "S2         ", EntryFirstClusterIn(img, "S1         ")));
  TImageDisk disk(img);
  auto engine = BrowsingEngine(&disk);
  ASSERT_NE(engine, nullptr);
  TVolumeItemList list;
  ListFolder(engine->FRootItem);
  for (uint32_t i = 0; i < engine->FRootItem->getChildCount(true); ++i) list.PushBack(engine->FRootItem->getChild(i, true));
  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  engine->FSavePath = out;
  engine->setOption(TRecoveryOption::useOverallSize, true);
  engine->doSave(list);
  EXPECT_EQ(Saved(out), (std::map<std::string, std::string>{{"S1/", ""}, {"S1/IN.TXT", "in the first\n"}, {"S2/", ""}}));
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_EQ(p.FItemsProcessed, 1);
  EXPECT_EQ(engine->FSizeParams->overAllCount, 1);
  ASSERT_EQ(p.FPointsBack.size(), 1u);
  EXPECT_EQ(p.FPointsBack[0].Path, out + "/S2");
  EXPECT_EQ(p.FPointsBack[0].At, out + "/S1");
  EXPECT_TRUE(p.FPointsBack[0].SavedBefore);
  engine->setDisk(nullptr);
}

// The window opens /A, then /A/B whose entry names /A's cluster: B is not listed (its reader is not asked:
// its listing would be A's again), it is marked as pointing back at /A and told once.
TEST_F(FatTest, OpeningAFolderThatPointsAboveItListsNothing) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
  TTempDir dir;
  const std::string img = MakeFat(dir, "above.img", 16, 16 << 20, {"-s", "1", "-S", "512"});
  ASSERT_FALSE(img.empty());
  ASSERT_TRUE(Mkdir(img, "::/A"));
  ASSERT_TRUE(Mkdir(img, "::/A/B"));
  ASSERT_TRUE(Put(dir, img, "::/A/IN.TXT", "in A\n"));
  ASSERT_TRUE(PointAt(img, "B          ", EntryFirstClusterIn(img, "A          ")));
  TImageDisk disk(img);
  auto engine = BrowsingEngine(&disk);
  ASSERT_NE(engine, nullptr);
  ASSERT_TRUE(ListFolder(engine->FRootItem));
  TVolumeItem* a = nullptr;
  for (uint32_t i = 0; i < engine->FRootItem->getChildCount(true); ++i)
    if (engine->FRootItem->getChild(i, true)->getName() == "A") a = engine->FRootItem->getChild(i, true);
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(ListFolder(a));
  TVolumeItem* b = nullptr;
  for (uint32_t i = 0; i < a->getChildCount(true); ++i)
    if (a->getChild(i, true)->getName() == "B") b = a->getChild(i, true);
  ASSERT_NE(b, nullptr);
  Capture->Clear();
  EXPECT_FALSE(ListFolder(b));
  EXPECT_EQ(b->getChildCount(true), 0u);
  EXPECT_TRUE(b->hasFlag(TVolumeItemFlag::POINTS_BACK));
  EXPECT_EQ(b->pointsBackAt(), "/A");
  EXPECT_FALSE(ListFolder(b));
  EXPECT_EQ(ToldAndCounted(Capture).first, 1);
  engine->setDisk(nullptr);
}

// A FAT32 card holding a chain of 4,200 folders, each in the one before, and a file at the bottom, as a card's
// damage may leave it (deeper than the walks once went). Browse lists and saves the file at the bottom (paths too long on the way go right into
// the save folder), the deleted scan lists and counts it, and the results are freed on a small stack.
TEST_F(FatTest, AChainOf4200FoldersIsListedSavedAndFreed) {
  FAT_REQUIRE_TOOLS("mkfs.fat");
  constexpr uint32_t kDepth = 4200;
  TTempDir dir;
  const std::string img = MakeFat(dir, "deep.img", 32, 40 << 20, {"-s", "1", "-S", "512"});
  ASSERT_FALSE(img.empty());
  {
    // Each folder one cluster: ".", "..", and the next folder (the last: the file).
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    uint8_t b[512];
    ASSERT_TRUE(f.read(reinterpret_cast<char*>(b), 512));
    const int64_t bps = LE16(b + 11), cs = bps * b[13], fatOfs = LE16(b + 14) * bps, fatSize = int64_t(LE32(b + 36)) * bps;
    const int64_t data = fatOfs + b[16] * fatSize;
    const uint32_t root = LE32(b + 44), first = root + 1, file = first + kDepth;
    const std::string bottom = "the bottom of the chain\n";
    auto entry = [](const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
      std::string e(32, '\0');
      std::memcpy(e.data(), name11, 11);
      e[11] = static_cast<char>(attr);
      e[20] = static_cast<char>(cluster >> 16);
      e[21] = static_cast<char>(cluster >> 24);
      e[26] = static_cast<char>(cluster);
      e[27] = static_cast<char>(cluster >> 8);
      for (int i = 0; i < 4; ++i) e[28 + i] = static_cast<char>(size >> (8 * i));
      return e;
    };
    auto write = [&](uint32_t cluster, const std::string& bytes) {
      f.seekp(data + int64_t(cluster - 2) * cs);
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    write(root, entry("DEEPFOLD   ", 0x10, first, 0));
    for (uint32_t i = 0; i < kDepth; ++i) {
      const uint32_t cluster = first + i;
      write(cluster, entry(".          ", 0x10, cluster, 0) + entry("..         ", 0x10, i == 0 ? 0 : cluster - 1, 0) +
                         (i + 1 < kDepth ? entry("DEEPFOLD   ", 0x10, cluster + 1, 0)
                                         : entry("BOTTOM  TXT", 0x20, file, uint32_t(bottom.size()))));
    }
    write(file, bottom);
    const uint32_t end = 0x0FFFFFFF;
    for (int copy = 0; copy < b[16]; ++copy)
      for (uint32_t cluster = first; cluster <= file; ++cluster) {
        f.seekp(fatOfs + copy * fatSize + int64_t(cluster) * 4);
        f.write(reinterpret_cast<const char*>(&end), 4);
      }
    ASSERT_TRUE(f.good());
  }
  std::string bottomPath;
  for (uint32_t i = 0; i < kDepth; ++i) bottomPath += "DEEPFOLD/";
  bottomPath += "BOTTOM.TXT";

  for (const TScanType scan : {TScanType::scanBrowse, TScanType::scanDeletedFiles}) {
    SCOPED_TRACE(scan == TScanType::scanBrowse ? "Browse" : "deleted scan");
    TImageDisk disk(img);
    std::unique_ptr<TRecovery> engine;
    if (scan == TScanType::scanBrowse) {
      engine = BrowsingEngine(&disk);
    } else {
      RegisterAllReaders();
      engine = std::make_unique<TRecovery>();
      ASSERT_TRUE(engine->setDisk(&disk));
      engine->FScanType = scan;
      engine->doScan();
      EXPECT_EQ(engine->FStatistic->TotalFilesFound, 1) << "the count at the scan's end";
    }
    ASSERT_NE(engine, nullptr);
    const TReached reached = ReachedBelow(engine->FRootItem);
    ASSERT_EQ(reached.Files.size(), 1u);
    const std::string& listed = reached.Files.begin()->first;
    EXPECT_EQ(listed.substr(listed.size() - bottomPath.size()), bottomPath);
    EXPECT_EQ(ItemData(reached.Files.begin()->second), "the bottom of the chain\n");
    if (scan == TScanType::scanBrowse) {
      TVolumeItemList list;
      list.PushBack(engine->FRootItem);
      const std::string out = dir / "saved";
      std::filesystem::create_directories(out);
      engine->FSavePath = out;
      engine->setOption(TRecoveryOption::useOverallSize, true);
      engine->doSave(list);
      const TSaveParams& p = *engine->FSaveParams;
      EXPECT_EQ(p.FErrorCount, 0);
      EXPECT_EQ(p.FItemsProcessed, 1);
      EXPECT_GE(p.FMovedUpCount, 1);
      std::string saved;
      for (auto& e : std::filesystem::recursive_directory_iterator(out))
        if (e.path().filename() == "BOTTOM.TXT") saved = e.path().string();
      ASSERT_FALSE(saved.empty()) << "the file at the bottom was not saved";
      EXPECT_EQ(ReadWhole(saved), "the bottom of the chain\n");
      std::filesystem::remove_all(out);
    }
    // Freed where a chain this deep would use up a small stack, were each folder freed inside its parent.
    RunOnStackOf(256 << 10, [&] { engine.reset(); });
  }
}

}  // namespace fatfolderloops_test
