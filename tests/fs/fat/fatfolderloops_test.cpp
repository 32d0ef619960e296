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
#include <string>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/folderloops.h"
#include "tests/support/fs_tools.h"
#include "tests/support/watchdog.h"

namespace fatfolderloops_test {
using namespace fatfixture;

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

class FatFoldersAtTheRoot : public FatTest, public ::testing::WithParamInterface<TRootLoopCase> {
protected:
  // A 64 MiB FAT32 card (512-byte clusters: cluster 0x20002 lies past its last) with a file and n folders,
  // once per n.
  static std::string Card(int n) {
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
};

// Folders whose first cluster is one of the root's (a deleted entry, or a live one a card's damage changed)
// list the root again: the scan and the count of its files end, Browse lists each such folder empty, and the save of
// everything listed writes each folder once, the file once, and tells each folder (a bounded number of log
// lines, the rest counted); no place past the volume's last cluster is read.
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
  EXPECT_EQ(saved.Folders, c.Folders + volumeFolders);
  EXPECT_EQ(saved.EmptyFolders, c.Folders);
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_EQ(p.FErrorCount, 0);
  EXPECT_EQ(p.FPointsBackCount, c.Folders) << "each folder told where the save reports";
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

}  // namespace fatfolderloops_test
