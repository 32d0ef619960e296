// A camera card quick-formatted after photos were deleted and new ones written into the gaps: the
// lost-file scan reads each photo as one run from its first cluster, since the table is gone. A photo
// whose clusters were not one run (or were taken by a newer photo) holds other bytes; it must be told.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "engine/recovery.h"
#include "fs/fat/fatitem.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/cameracard.h"
#include "tests/fs/fat/fatfixture.h"

namespace fatformatted_test {
using namespace fatfixture;

class FatFormatted : public FatTest {};

// A JPEG of noise, as large as a photo of its size would be; cjpeg writes it from a PPM.
std::string Photo(const TTempDir& dir, int width, int height, uint32_t seed) {
  return CjpegPhoto(dir, "p", width, height, Blob(size_t(width) * height * 3, seed), 92, false);
}

struct TCard {
  std::string Image;
  std::map<std::string, std::string> Live;     // name -> bytes
  std::map<std::string, std::string> Deleted;  // name as the scan lists it -> bytes
};

// FAT32, DCIM/100CAM01 with 30 photos and a video that fills the card; 8 photos deleted; 6 larger ones
// written into the gaps; quick-formatted.
TCard FormattedCard(const TTempDir& dir) {
  TCard card;
  const std::string img = MakeFat(dir, "card.img", 32, 72 << 20, {"-s", "2"});
  if (img.empty() || !Mkdir(img, "::/DCIM") || !Mkdir(img, "::/DCIM/100CAM01")) return {};
  const auto name = CameraName;
  for (int n = 1; n <= 30; ++n) {
    const std::string bytes = Photo(dir, 90 + (n * 37) % 70, 80 + (n * 53) % 60, uint32_t(n));
    if (bytes.empty() || !Put(dir, img, "::/DCIM/100CAM01/" + name(n), bytes)) return {};
    card.Live[name(n)] = bytes;
  }
  std::map<std::string, std::string> later;
  int64_t laterBytes = 0, deletedBytes = 0;
  for (int n = 31; n <= 36; ++n) {
    later[name(n)] = Photo(dir, 150 + n, 120 + n, uint32_t(n));
    if (later[name(n)].empty()) return {};
    laterBytes += int64_t(later[name(n)].size());
  }
  for (int n = 2; n <= 30; n += 4) deletedBytes += int64_t(card.Live[name(n)].size());
  // A video fills the card, so that the photos written after the deletions go into their gaps.
  const int64_t free = FreeBytes(img);
  if (free < 0) return {};
  const int64_t room = free - std::max<int64_t>(0, laterBytes - deletedBytes) - 64 * 1024;
  if (room <= 0 || !Put(dir, img, "::/DCIM/100CAM01/MVI00001.MOV", Blob(size_t(room), 99))) return {};
  for (int n = 2; n <= 30; n += 4) {
    if (!Del(img, "::/DCIM/100CAM01/" + name(n))) return {};
    card.Deleted["_" + name(n).substr(1)] = card.Live[name(n)];
    card.Live.erase(name(n));
  }
  for (const auto& [n, bytes] : later) {
    if (!Put(dir, img, "::/DCIM/100CAM01/" + n, bytes)) return {};
    card.Live[n] = bytes;
  }
  if (Run({"mkfs.fat", "-F", "32", "-s", "2", "-n", "CARD", img}) != 0) return {};
  card.Image = img;
  return card;
}

TEST_F(FatFormatted, PhotosWithOtherBytesAreToldNeverListedWhole) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "cjpeg");
  TTempDir dir;
  const TCard card = FormattedCard(dir);
  ASSERT_FALSE(card.Image.empty());
  TCardScan scan(card.Image, 0x2);  // deleted entries too
  ASSERT_TRUE(scan.Ready);
  TRecovery& engine = scan.Engine;

  int exact = 0, told = 0, liveFound = 0;
  for (const auto& [path, item] : Tree(engine.FRootItem)) {
    if (item->isContainer()) continue;
    const auto& from = item->isDeleted() ? card.Deleted : card.Live;
    auto it = from.find(item->getName());
    if (it == from.end()) continue;
    if (!item->isDeleted()) ++liveFound;
    const bool damaged = item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED);
    if (Sha256(ItemData(item)) == Sha256(it->second)) {
      ++exact;
      EXPECT_FALSE(damaged) << path << " is whole but marked possibly damaged";
    } else {
      ++told;
      EXPECT_TRUE(damaged) << path << " is listed whole with other bytes";
    }
  }
  EXPECT_EQ(liveFound, int(card.Live.size())) << "every photo listed under its name";
  EXPECT_GT(exact, 15);
  EXPECT_GT(told, 0) << "no photo was fragmented: the card shows nothing (" << exact << " exact)";
  engine.setDisk(nullptr);
}

// A GPT disk: exFAT, then a FAT volume holding one folder Photos/ with three photos and a note at its
// root, then exFAT again, the image cut inside that last partition.
struct TCutDisk {
  std::string Image;
  std::map<std::string, std::string> Files;  // path below the volume -> bytes
};

TCutDisk CutDisk(const TTempDir& dir, int fatBits, bool wipeTables) {
  TCutDisk d;
  const int64_t mib = 1 << 20;
  const int64_t fatSize = fatBits == 32 ? 40 * mib : 20 * mib;
  const std::string fat = MakeFat(dir, "fat.img", fatBits, fatSize);
  if (fat.empty() || !Mkdir(fat, "::/Photos")) return {};
  for (int n = 1; n <= 3; ++n) {
    const std::string name = "Photos/IMG_000" + std::to_string(n) + ".JPG";
    d.Files[name] = Photo(dir, 120 + 20 * n, 100 + 10 * n, uint32_t(100 + n));
    if (d.Files[name].empty() || !Put(dir, fat, "::/" + name, d.Files[name])) return {};
  }
  d.Files["NOTE.TXT"] = "Photos of the summer, to be printed.\n";
  if (!Put(dir, fat, "::/NOTE.TXT", d.Files["NOTE.TXT"])) return {};

  const std::string exfat = dir / "exfat.img";
  { std::ofstream(exfat, std::ios::binary); }
  if (truncate(exfat.c_str(), 16 * mib) != 0 || Run({"mkfs.exfat", exfat}) != 0) return {};

  const std::string img = dir / "disk.img";
  { std::ofstream(img, std::ios::binary); }
  const int64_t p1 = mib, p2 = p1 + 16 * mib, p3 = p2 + fatSize, end = p3 + 16 * mib + mib;
  if (truncate(img.c_str(), end) != 0) return {};
  auto sector = [](int64_t bytes) { return std::to_string(bytes / 512); };
  if (Run({"sgdisk", "-n", "1:" + sector(p1) + ":" + sector(p2 - 1), "-t", "1:0700", "-n",
           "2:" + sector(p2) + ":" + sector(p3 - 1), "-t", "2:0700", "-n", "3:" + sector(p3) + ":" + sector(p3 + 16 * mib - 1),
           "-t", "3:0700", img}) != 0)
    return {};
  // The volumes copied into their places by range, their empty space left holes.
  for (const auto& [from, at] : {std::pair{exfat, p1}, std::pair{fat, p2}, std::pair{exfat, p3}})
    if (!CopySparseInto(from, img, at)) return {};
  if (wipeTables) {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0).write(std::string(34 * 512, '\0').data(), 34 * 512);
  }
  if (truncate(img.c_str(), p3 + 8 * mib) != 0) return {};
  d.Image = img;
  return d;
}

class FatFoundBootSector : public FatTest, public ::testing::WithParamInterface<std::tuple<int, bool>> {};

// The volume's boot sector is whole and lies inside the disk: its files come back by name and exact,
// with one folder or none to pair.
TEST_P(FatFoundBootSector, LostFileScanOfTheWholeDiskReadsTheVolumeFromIt) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "cjpeg", "sgdisk", "mkfs.exfat");
  const auto [bits, wiped] = GetParam();
  TTempDir dir;
  const TCutDisk d = CutDisk(dir, bits, wiped);
  ASSERT_FALSE(d.Image.empty());
  RegisterAllReaders();
  TImageDisk disk(d.Image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  std::map<std::string, std::vector<std::string>> byName;  // path ending -> hashes of items found there
  for (const auto& [path, item] : Tree(engine.FRootItem)) {
    if (item->isContainer()) continue;
    for (const auto& [name, bytes] : d.Files)
      if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
          (path.size() == name.size() || path[path.size() - name.size() - 1] == '/'))
        byName[name].push_back(Sha256(ItemData(item)));
  }
  for (const auto& [name, bytes] : d.Files) {
    SCOPED_TRACE(name);
    ASSERT_EQ(byName[name].size(), 1u) << "listed once under its name";
    EXPECT_EQ(byName[name][0], Sha256(bytes));
  }
  engine.setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Disks, FatFoundBootSector,
                         ::testing::Values(std::tuple{32, false}, std::tuple{16, false}, std::tuple{32, true}),
                         [](const auto& info) {
                           return "FAT" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_TablesWiped" : "");
                         });

// A file cut by the end of its image: the save keeps the part the image holds and says how far it got.
TEST_F(FatFormatted, AFileCutByTheImagesEndKeepsWhatTheImageHolds) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  TTempDir dir;
  const std::string img = MakeFat(dir, "cut.img", 32, 40 << 20);
  ASSERT_FALSE(img.empty());
  const std::string bytes = Blob(8 << 20, 77);
  ASSERT_TRUE(Put(dir, img, "::/BIG.BIN", bytes));
  const size_t at = ReadWhole(img).find(bytes.substr(0, 4096));
  ASSERT_NE(at, std::string::npos);
  const int64_t readable = 4193792;  // 4 MiB less one sector: no piece of a power of two ends there
  ASSERT_EQ(truncate(img.c_str(), int64_t(at) + readable), 0);

  RegisterAllReaders();
  TImageDisk disk(img);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanBrowse;
  engine.openDiskAsVolume(true);
  ASSERT_NE(engine.FRootItem, nullptr);
  const auto tree = Tree(engine.FRootItem);
  ASSERT_TRUE(tree.count("BIG.BIN"));
  TVolumeItemList list;
  list.PushBack(tree.at("BIG.BIN"));
  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  engine.FSavePath = out;
  engine.doSave(list);
  const TSaveParams& p = *engine.FSaveParams;
  ASSERT_EQ(p.FFailures.size(), 1u);
  EXPECT_EQ(p.FFailures[0].Kind, TSaveParams::TFailure::ReadEnded);
  EXPECT_EQ(p.FFailures[0].Done, readable);
  EXPECT_EQ(p.FFailures[0].Size, int64_t(bytes.size()));
  EXPECT_EQ(Sha256(TTempDir::ReadFile(out + "/BIG.BIN")), Sha256(bytes.substr(0, size_t(readable))));
  engine.setDisk(nullptr);
}

// A camera card in pieces (cameracard.h) whose photos are noise; half of them carry restart markers, as
// many cameras write them.
TPiecedCard PiecedCard(const TTempDir& dir) {
  return MakePiecedCard(dir, "pieced.img", [&dir](int width, int height, uint32_t seed) {
    return CjpegPhoto(dir, "c", width, height, Blob(size_t(width) * height * 3, seed), 90, seed % 2 == 0);
  });
}

// Every photo in two pieces comes back exact under its name, in the list and in the save; every other
// photo is exact or told possibly damaged, never listed or saved whole with other bytes.
TEST_F(FatFormatted, PhotosInTwoPiecesAreJoinedAndSavedExact) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "mshowfat", "cjpeg");
  TTempDir dir;
  const TPiecedCard card = PiecedCard(dir);
  ASSERT_FALSE(card.Image.empty());
  int twoPieces = 0;
  for (const auto& [n, runs] : card.Runs) twoPieces += runs.size() == 2;
  ASSERT_GE(twoPieces, 4) << "the card holds too few photos in two pieces to show anything";

  TCardScan scan(card.Image, 0x2);  // deleted entries too
  ASSERT_TRUE(scan.Ready);
  TRecovery& engine = scan.Engine;

  TVolumeItemList photos;
  std::map<std::string, std::string> expected;  // name -> bytes of the photos listed whole
  int told = 0, joined = 0;
  for (const auto& [path, item] : Tree(engine.FRootItem)) {
    if (item->isContainer()) continue;
    const auto& from = item->isDeleted() ? card.Deleted : card.Live;
    auto it = from.find(item->getName());
    if (it == from.end()) continue;
    SCOPED_TRACE(path);
    const bool damaged = item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED);
    const bool exact = Sha256(ItemData(item)) == Sha256(it->second);
    if (!item->isDeleted() && card.Runs.at(it->first).size() == 2) {
      EXPECT_TRUE(exact) << "a photo in two pieces is not joined";
      joined += exact;
    }
    if (exact) {
      EXPECT_FALSE(damaged) << "whole but marked possibly damaged";
      expected[item->getName()] = it->second;
    } else {
      EXPECT_TRUE(damaged) << "listed whole with other bytes";
      ++told;
    }
    photos.PushBack(item);
  }
  EXPECT_EQ(joined, twoPieces);
  EXPECT_GT(told, 0) << "no photo lost its clusters to a newer one: the card shows nothing";

  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  engine.FSavePath = out;
  engine.doSave(photos);
  EXPECT_EQ(engine.FSaveParams->FPossiblyDamagedCount, told);
  int saved = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
    auto it = expected.find(entry.path().filename().string());
    if (!entry.is_regular_file() || it == expected.end()) continue;
    EXPECT_EQ(Sha256(TTempDir::ReadFile(entry.path().string())), Sha256(it->second)) << entry.path();
    ++saved;
  }
  EXPECT_EQ(saved, int(expected.size()));
  engine.setDisk(nullptr);
}

// A folder of forty files whose listing grew over three clusters, the later two after its files, and a
// folder inside it holding one file; the volume quick-formatted. The pieces of the listing without "."
// are found but belong to no known folder, since the table no longer chains them: they are listed under
// a "Cluster N" folder. The folder found there still lists its own file, found in its own listing.
TEST_F(FatFormatted, FolderFoundInAListingPieceListsTheFileFoundInItsListing) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mshowfat");
  TTempDir dir;
  const std::string img = MakeFat(dir, "sub.img", 32, 64 << 20, {"-s", "1"});
  ASSERT_FALSE(img.empty());
  ASSERT_TRUE(Mkdir(img, "::/SUB"));
  for (int n = 1; n <= 40; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "FILE%02d.BIN", n);
    ASSERT_TRUE(Put(dir, img, std::string("::/SUB/") + name, Blob(2000 + n * 100, uint32_t(n))));
  }
  ASSERT_TRUE(Mkdir(img, "::/SUB/DEEPER"));
  const std::string deep = Blob(3000, 77);
  ASSERT_TRUE(Put(dir, img, "::/SUB/DEEPER/D.BIN", deep));
  const std::string runs = RunCapture({"mshowfat", "-i", img, "::/SUB"});
  ASSERT_GE(std::count(runs.begin(), runs.end(), '<'), 2) << "the listing of SUB lies in one run: " << runs;
  ASSERT_EQ(fatfixture::Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "FORMATTED", img}), 0);

  RegisterAllReaders();
  TImageDisk disk(img);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  const auto tree = Tree(engine.FRootItem);
  std::vector<std::string> found;
  for (const auto& [path, item] : tree)
    if (item->getName() == "D.BIN") found.push_back(path);
  ASSERT_EQ(found.size(), 1u) << "D.BIN listed once";
  const std::string& path = found[0];
  EXPECT_NE(path.find("/DEEPER/D.BIN"), std::string::npos) << path;
  EXPECT_EQ(Sha256(ItemData(tree.at(path))), Sha256(deep));
  // DEEPER holds what its listing holds, wherever it is listed.
  for (const auto& [p, item] : tree)
    if (item->getName() == "DEEPER") {
      EXPECT_EQ(item->getChildCount(true), 1u) << p;
      EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::NOADDCHILDREN) && !item->hasChildren()) << p << " cannot be opened";
    }
  engine.setDisk(nullptr);
}

// A camera's folder whose deleted video was written at the card's end and went on at its start (an earlier
// file deleted there); the card quick-formatted. Read as one run from its first cluster, the video ends at
// the volume's last cluster: it is listed with the bytes that read gives, told incomplete, and saved as
// listed, its reason in the end message.
TEST_F(FatFormatted, AVideoWhoseSizeRunsPastTheVolumesEndIsListedWithWhatItsReadGives) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdel", "mdir", "mshowfat");
  TTempDir dir;
  const std::string img = MakeFat(dir, "wrap.img", 32, 72 << 20, {"-s", "2"});
  ASSERT_FALSE(img.empty());
  ASSERT_TRUE(Mkdir(img, "::/DCIM") && Mkdir(img, "::/DCIM/100TEST"));
  ASSERT_TRUE(Put(dir, img, "::/EARLY.BIN", Blob(8 << 20, 5)));
  // 72 clusters of 1 KiB left at the card's end.
  const int64_t free = FreeBytes(img);
  ASSERT_GT(free, 72 * 1024);
  ASSERT_TRUE(Put(dir, img, "::/FILL.BIN", Blob(size_t(free - 72 * 1024), 6)));
  ASSERT_TRUE(Del(img, "::/EARLY.BIN"));
  const std::string video = Blob(1286652, 7);
  ASSERT_TRUE(Put(dir, img, "::/DCIM/100TEST/MOV00003.MP4", video));
  const std::string runs = RunCapture({"mshowfat", "-i", img, "::/DCIM/100TEST/MOV00003.MP4"});
  ASSERT_EQ(std::count(runs.begin(), runs.end(), '<'), 2) << "mtools laid the video out otherwise: " << runs;
  ASSERT_TRUE(Del(img, "::/DCIM/100TEST/MOV00003.MP4"));
  ASSERT_EQ(fatfixture::Run({"mkfs.fat", "-F", "32", "-s", "2", "-n", "CARD", img}), 0);

  TCardScan scan(img, 0x2);  // deleted entries too
  ASSERT_TRUE(scan.Ready);
  TRecovery& engine = scan.Engine;
  TVolumeItem* item = nullptr;
  for (const auto& [path, i] : Tree(engine.FRootItem))
    if (!i->isContainer() && path.size() >= 12 && path.compare(path.size() - 12, 12, "_OV00003.MP4") == 0) item = i;
  ASSERT_NE(item, nullptr) << "the deleted video is not listed";
  EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  EXPECT_EQ(item->doubtReason(), TDoubtReason::WrapsAtVolumeEnd);
  EXPECT_EQ(item->getSize(), 72 * 1024) << "listed with more than its read gives";
  EXPECT_EQ(Sha256(ItemData(item)), Sha256(video.substr(0, 72 * 1024)));

  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  engine.FSavePath = out;
  TVolumeItemList list;
  list.PushBack(item);
  engine.doSave(list);
  EXPECT_TRUE(engine.FSaveParams->FFailures.empty()) << "its read ended before what it is listed with";
  EXPECT_EQ(engine.FSaveParams->FPossiblyDamagedCount, 1);
  int saved = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
    if (entry.is_regular_file()) {
      ++saved;
      EXPECT_EQ(Sha256(TTempDir::ReadFile(entry.path().string())), Sha256(video.substr(0, 72 * 1024)));
    }
  EXPECT_EQ(saved, 1);
  engine.setDisk(nullptr);
}

}  // namespace fatformatted_test
