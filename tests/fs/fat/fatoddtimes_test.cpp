// Cameras and other devices write times no clock shows: a write time of 60 seconds, date words of all ones.
// An entry of the volume's own folder tree is listed whatever its times (they read as not known), and so
// is a folder with such times together with everything below it: browse, the deleted-file scan and the
// lost-file scan list what The Sleuth Kit lists, with the bytes icat reads and the files were written with.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "fs/fat/fatanalyser.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"

namespace fatoddtimes_test {
using namespace fatfixture;

struct TOddCard {
  std::string Image;
  // Path as fls names it -> the bytes written.
  std::map<std::string, std::string> Written;
};

// A card as a device leaves it: photos in a folder whose dates are words of all ones, one photo written
// at 60 seconds past a minute, a deleted file of the same kind, and files with times as clocks show them.
TOddCard MakeOddCard(const TTempDir& dir, int fatBits) {
  TOddCard card;
  const std::string img = MakeFat(dir, "odd" + std::to_string(fatBits) + ".img", fatBits, fatBits == 32 ? 40 << 20 : 16 << 20,
                                  {"-s", "1"});
  if (img.empty()) return {};
  const std::map<std::string, std::string> files = {
      {"KEEP.BIN", Blob(9000, 1)},
      {"ODDSEC.BIN", Blob(5000, 2)},
      {"DCIM/100CAM01/IMG00001.JPG", Blob(12000, 3)},
      {"DCIM/100CAM01/Holiday picture.bin", Blob(7000, 4)},
      {"DCIM/NOTES.TXT", Blob(300, 5)},
  };
  if (!Mkdir(img, "::/DCIM") || !Mkdir(img, "::/DCIM/100CAM01")) return {};
  for (const auto& [path, bytes] : files)
    if (!Put(dir, img, "::/" + path, bytes)) return {};
  const std::string gone = Blob(4000, 6);
  if (!Put(dir, img, "::/GONE.BIN", gone) || !Del(img, "::/GONE.BIN")) return {};
  const auto word = [](uint8_t* e, int at, uint16_t value) {
    e[at] = static_cast<uint8_t>(value);
    e[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  // Seconds / 2 of the write time: 30.
  if (!PatchEntry(img, "ODDSEC  BIN", [&](uint8_t* e) { word(e, 22, static_cast<uint16_t>((LE16(e + 22) & ~0x1F) | 30)); }))
    return {};
  // Every date word of the folder, created, written and last read.
  if (!PatchEntry(img, "DCIM       ", [&](uint8_t* e) {
        for (const int at : {16, 18, 24}) word(e, at, 0xFFFF);
      }))
    return {};
  if (!PatchEntry(img, "\xE5ONE    BIN", [&](uint8_t* e) { word(e, 24, 0xFFFF); })) return {};
  card.Image = img;
  card.Written = files;
  card.Written["_ONE.BIN"] = gone;
  return card;
}

const TOddCard& OddCard(int fatBits) {
  static TTempDir dir;
  static std::map<int, TOddCard> cards;
  if (!cards.count(fatBits)) cards[fatBits] = MakeOddCard(dir, fatBits);
  return cards[fatBits];
}

struct TRow {
  const char* name;
  int fatBits;
  enum TScan { Browse, Deleted, Lost } scan;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.name; }

class FatOddTimes : public FatTest, public ::testing::WithParamInterface<TRow> {};

TEST_P(FatOddTimes, EntriesOfTheTreeAreListedWhateverTheirTimes) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "fls", "icat");
  const TRow& row = GetParam();
  const TOddCard& card = OddCard(row.fatBits);
  ASSERT_FALSE(card.Image.empty());
  const bool withDeleted = row.scan == TRow::Deleted;
  // What The Sleuth Kit lists: every live entry, and the deleted one in the deleted-file scan.
  std::map<std::string, std::string> expected;
  for (const auto& [path, e] : Fls(card.Image))
    if (!e.dir && (withDeleted || !e.deleted)) expected[path] = IcatSha(card.Image, e.inode);
  ASSERT_EQ(expected.size(), withDeleted ? 6u : 5u);
  for (const auto& [path, sha] : expected) {
    ASSERT_TRUE(card.Written.count(path)) << path;
    ASSERT_EQ(Sha256(card.Written.at(path)), sha) << path;
  }

  TImageDisk disk(card.Image);
  std::unique_ptr<TAutoMounted> mounted;
  TRecovery engine;
  std::map<std::string, TVolumeItem*> tree;
  if (row.scan == TRow::Browse) {
    mounted = std::make_unique<TAutoMounted>(&disk);
    ASSERT_TRUE(mounted->Mounted);
    tree = Tree(mounted->Root.get());
  } else {
    RegisterAllReaders();
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = row.scan == TRow::Deleted ? TScanType::scanDeletedFiles : TScanType::scanLostFiles;
    engine.doScan();
    // Below the result root the volume: paths from the volume's root.
    for (const auto& [path, item] : Tree(engine.FRootItem))
      if (const size_t slash = path.find('/'); slash != std::string::npos) tree[path.substr(slash + 1)] = item;
  }
  std::map<std::string, std::string> listed;
  for (const auto& [path, item] : tree)
    if (!item->isContainer() && (withDeleted || !item->isDeleted())) listed[path] = Sha256(ItemData(item));
  EXPECT_EQ(listed, expected);

  // The times that name no moment are not known; the others are kept.
  ASSERT_TRUE(tree.count("ODDSEC.BIN") && tree.count("DCIM") && tree.count("KEEP.BIN"));
  EXPECT_EQ(tree.at("ODDSEC.BIN")->getModifiedTime(), 0u);
  EXPECT_NE(tree.at("ODDSEC.BIN")->getCreatedTime(), 0u);
  EXPECT_EQ(tree.at("DCIM")->getModifiedTime(), 0u);
  EXPECT_EQ(tree.at("DCIM")->getCreatedTime(), 0u);
  EXPECT_EQ(tree.at("DCIM")->getLastAccessTime(), 0u);
  EXPECT_NE(tree.at("KEEP.BIN")->getModifiedTime(), 0u);
  if (withDeleted) {
    ASSERT_TRUE(tree.count("_ONE.BIN"));
    EXPECT_EQ(tree.at("_ONE.BIN")->getModifiedTime(), 0u);
  }
  engine.setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, FatOddTimes,
                         ::testing::Values(TRow{"Fat16Browse", 16, TRow::Browse}, TRow{"Fat16Deleted", 16, TRow::Deleted},
                                           TRow{"Fat16Lost", 16, TRow::Lost}, TRow{"Fat32Browse", 32, TRow::Browse},
                                           TRow{"Fat32Deleted", 32, TRow::Deleted}, TRow{"Fat32Lost", 32, TRow::Lost}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where directory pieces are searched for, times that name no moment still tell chance bytes from a
// folder; a live folder of the tree is judged without them.
TEST(FatOddTimesSearch, SearchedPiecesStillCheckTheTimes) {
  uint8_t piece[512] = {};
  std::memcpy(piece, "PHOTO   JPG", 11);
  piece[11] = 0x20;
  piece[22] = 30;  // 60 seconds
  piece[24] = 0x21;  // 1980-01-01
  EXPECT_EQ(ValidateDirCluster(piece, sizeof piece, 1000), 4);
  EXPECT_EQ(ValidateDirCluster(piece, sizeof piece, 1000, false), 0);
  EXPECT_FALSE(IsPlausibleDosStamp(0xFFFF, 0));
  EXPECT_FALSE(IsPlausibleDosStamp(0x21, 30));
  EXPECT_TRUE(IsPlausibleDosStamp(0x21, 29));
}

}  // namespace fatoddtimes_test
