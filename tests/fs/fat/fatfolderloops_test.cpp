// A damaged card whose folder entries point back at a folder above them (a folder at its parent, a folder at
// the root while the root's own chain links to itself): the save never enters a folder it is inside
// already, as the listing does not. Each such folder is saved empty, every file once, the count before the
// save agrees with what is saved, and each loop is logged once.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/fs_tools.h"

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
  const std::string boot = ReadWhole(img).substr(0, 512);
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
  std::filesystem::copy_file(card, img);
  const uint32_t a = EntryFirstClusterIn(img, "A          ");
  ASSERT_GE(a, 2u);
  if (c.BToA) ASSERT_TRUE(PointAt(img, "B          ", a));
  if (c.EToRoot) {
    const std::string boot = ReadWhole(img).substr(0, 512);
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

}  // namespace fatfolderloops_test
