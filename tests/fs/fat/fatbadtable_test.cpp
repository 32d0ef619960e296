// A card with one sector of its first FAT that cannot be read: the chains it holds are read from the second
// FAT, and the files lying there are saved whole, as The Sleuth Kit reads them from the undamaged card.
// Where the second FAT cannot be read there either, the read takes the next clusters in place of the
// links (as a file written in one run lies) and tells the file guessed unless its kind confirms the bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "fs/fat/fatvolume.h"
#include "tests/fs/fat/cameracard.h"
#include "tests/fs/fat/fatfixture.h"

namespace fatbadtable_test {
using namespace fatfixture;

struct TTableCard {
  std::string Image;
  std::map<std::string, std::string> Files;  // name -> bytes written
  int64_t TableOfs = 0;                        // byte offset of the first FAT
  int64_t TableBytes = 0;                      // bytes of one FAT
  int64_t BadSector = 0;                       // sector of the first FAT that holds the chains looked at
};

// FAT32 of 512-byte clusters: one sector of a FAT holds the links of 128 clusters (64 KiB of data). Photos
// written in one run each, a file of a kind nothing checks, and a photo in two pieces (written into a
// hole left by a deleted file and on past the file after it), all with links in one sector of the FAT.
TTableCard MakeTableCard(const TTempDir& dir) {
  TTableCard card;
  const std::string img = MakeFat(dir, "table.img", 32, 40 << 20, {"-s", "1"});
  if (img.empty()) return {};
  const auto photo = [&](int n, int w, int h) {
    return CjpegPhoto(dir, "p" + std::to_string(n), w, h, GradientNoise(w, h, uint32_t(n), 3, 27), 90);
  };
  card.Files["IMG00001.JPG"] = photo(1, 120, 90);
  card.Files["IMG00002.JPG"] = photo(2, 110, 100);
  card.Files["RAW00003.BIN"] = Blob(9000, 3);
  for (const char* name : {"IMG00001.JPG", "IMG00002.JPG", "RAW00003.BIN"})
    if (card.Files[name].empty() || !Put(dir, img, std::string("::/") + name, card.Files[name])) return {};
  // A hole of a few clusters, then a photo larger than the hole: its first piece fills the hole.
  if (!Put(dir, img, "::/GAP.BIN", Blob(2000, 4)) || !Put(dir, img, "::/AFTER.BIN", Blob(3000, 5)) ||
      !Del(img, "::/GAP.BIN"))
    return {};
  card.Files["AFTER.BIN"] = Blob(3000, 5);
  // FSInfo's next-free hint unknown: the next file takes the first free clusters, the hole.
  if (!ForgetNextFree(img, 0)) return {};
  card.Files["IMG00004.JPG"] = photo(4, 100, 80);
  if (card.Files["IMG00004.JPG"].empty() || !Put(dir, img, "::/IMG00004.JPG", card.Files["IMG00004.JPG"])) return {};
  if (ClusterRuns(img, "::/IMG00004.JPG").size() < 2) return {};
  const std::string boot = ReadWhole(img).substr(0, 512);
  const auto* b = reinterpret_cast<const uint8_t*>(boot.data());
  card.TableOfs = int64_t(LE16(b + 14)) * 512;
  card.TableBytes = int64_t(LE32(b + 36)) * 512;
  // Every file's links lie in the sector of the first photo's first cluster.
  const int64_t first = ClusterRuns(img, "::/IMG00001.JPG").front().first;
  card.BadSector = (card.TableOfs + first * 4) / 512;
  for (const auto& [name, bytes] : card.Files)
    for (const auto& [from, to] : ClusterRuns(img, "::/" + name))
      if ((card.TableOfs + from * 4) / 512 != card.BadSector || (card.TableOfs + to * 4) / 512 != card.BadSector)
        return {};
  card.Image = img;
  return card;
}

const TTableCard& TableCard() {
  static TTempDir dir;
  static const TTableCard card = MakeTableCard(dir);
  return card;
}

struct TRow {
  const char* name;
  bool firstBad;
  bool secondBad;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.name; }

class FatBadTable : public FatTest, public ::testing::WithParamInterface<TRow> {};

TEST_P(FatBadTable, ChainsComeFromTheOtherTableOrAreToldGuessed) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mdel", "mshowfat", "cjpeg", "fls", "icat");
  const TRow& row = GetParam();
  const TTableCard& card = TableCard();
  ASSERT_FALSE(card.Image.empty()) << "the card's files do not lie as the test needs";
  // The Sleuth Kit on the undamaged card reads every file as it was written.
  for (const auto& [path, e] : Fls(card.Image))
    if (card.Files.count(path)) EXPECT_EQ(IcatSha(card.Image, e.inode), Sha256(card.Files.at(path))) << path;

  std::unique_ptr<TFakeDisk> disk = LoadFake(card.Image, 512);
  if (row.firstBad) disk->Failing.insert(card.BadSector);
  if (row.secondBad) disk->Failing.insert(card.BadSector + card.TableBytes / 512);
  RegisterAllReaders();
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(disk.get()));
  engine.FScanType = TScanType::scanBrowse;
  engine.openDiskAsVolume(true);
  ASSERT_NE(engine.FRootItem, nullptr);
  std::map<std::string, TVolumeItem*> listed;
  for (const auto& [path, item] : Tree(engine.FRootItem))
    if (!item->isContainer()) listed[path.substr(path.rfind('/') + 1)] = item;

  // Without both copies the photo in two pieces is read on from its first piece: its kind check fails.
  const bool bothBad = row.firstBad && row.secondBad;
  const std::map<std::string, bool> guessed = {{"IMG00001.JPG", false},
                                               {"IMG00002.JPG", false},
                                               {"RAW00003.BIN", bothBad},
                                               {"AFTER.BIN", bothBad},
                                               {"IMG00004.JPG", bothBad}};
  TVolumeItemList list;
  for (const auto& [name, bytes] : card.Files) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(listed.count(name));
    TVolumeItem* item = listed.at(name);
    EXPECT_EQ(item->hasFlag(TVolumeItemFlag::DATA_GUESSED), guessed.at(name)) << "as the list shows it";
    EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    list.PushBack(item);
  }
  TTempDir out;
  engine.FSavePath = out.Path;
  engine.doSave(list);
  const TSaveParams& p = *engine.FSaveParams;
  EXPECT_EQ(p.FErrorCount, 0) << "a table read is no byte of a file";
  std::map<std::string, TDoubtReason> told;
  for (const auto& note : p.FGuessedFiles) told[std::filesystem::path(note.Path).filename()] = note.Why;
  for (const auto& [name, bytes] : card.Files) {
    SCOPED_TRACE(name);
    const std::string saved = TTempDir::ReadFile(out / name);
    EXPECT_EQ(told.count(name) != 0, guessed.at(name)) << "as the save's message tells it";
    if (guessed.at(name)) {
      EXPECT_EQ(told.at(name), TDoubtReason::ChainLost);
      // Read on in the clusters that follow the first: the one written in one run is still whole.
      if (name != "IMG00004.JPG") EXPECT_EQ(Sha256(saved), Sha256(bytes));
      continue;
    }
    EXPECT_EQ(Sha256(saved), Sha256(bytes));
  }
  engine.setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, FatBadTable,
                         ::testing::Values(TRow{"TablesSound", false, false}, TRow{"FirstTableSectorBad", true, false},
                                           TRow{"SecondTableSectorBad", false, true},
                                           TRow{"BothTablesBadThere", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace fatbadtable_test
