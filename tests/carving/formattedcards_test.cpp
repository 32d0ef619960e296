// A camera card: photos taken, some deleted, new photos written into the gaps (each new one fills a gap
// and goes on in the next, so it lies in two pieces), then quick-formatted. Searched by content, a photo
// in pieces is carved from its first piece on into other files' bytes; joined by the card's own reader,
// a photo's rest is taken only where it decodes cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "carving/carvingregister.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "fs/fat/fatitem.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/fs_tools.h"

using namespace fatfixture;

namespace {

constexpr int64_t kCluster = 1024;

struct TCard {
  std::string Image;
  std::map<std::string, std::string> Live;     // name -> bytes
  std::map<std::string, std::string> Deleted;  // name as the scan lists it -> bytes
  // name -> the runs (first, last cluster) the photo took before the format
  std::map<std::string, std::vector<std::pair<int64_t, int64_t>>> Runs;
};

std::string Name(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "IMG%05d.JPG", n);
  return b;
}

// A photo of noise over a gradient, as large as a camera's of its size; half of them with restart
// markers, as many cameras write them.
std::string CameraPhoto(const TTempDir& dir, int width, int height, uint32_t seed) {
  std::string pixels(size_t(width) * height * 3, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < pixels.size(); ++i) {
    x = x * 1103515245u + 12345u;
    pixels[i] = static_cast<char>((i / 3 % size_t(width)) + (x >> 26));
  }
  const std::string ppm =
      dir.WriteFile("c.ppm", "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" + pixels);
  const std::string jpg = dir / "c.jpg";
  std::vector<std::string> args{"cjpeg", "-quality", "90"};
  if (seed % 2 == 0) args.insert(args.end(), {"-restart", "1"});
  args.insert(args.end(), {"-outfile", jpg, ppm});
  if (Run(args) != 0) return {};
  return TTempDir::ReadFile(jpg);
}

std::vector<std::pair<int64_t, int64_t>> RunsOf(const std::string& img, const std::string& path) {
  const std::string text = RunCapture({"mshowfat", "-i", img, path});
  std::vector<std::pair<int64_t, int64_t>> runs;
  static const std::regex run("<(\\d+)(-(\\d+))?>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), run); it != std::sregex_iterator(); ++it) {
    const int64_t first = std::stoll((*it)[1]);
    runs.emplace_back(first, (*it)[3].matched ? std::stoll((*it)[3]) : first);
  }
  return runs;
}

// FAT32 with 1 KiB clusters: 30 photos, a video that takes every free cluster, ten photos deleted, new
// photos larger than the gaps written while they fit, then a quick format.
TCard PiecedCard(const TTempDir& dir) {
  TCard card;
  const std::string img = MakeFat(dir, "card.img", 32, 72 << 20, {"-s", "2"});
  if (img.empty() || !Mkdir(img, "::/DCIM") || !Mkdir(img, "::/DCIM/100CAM01")) return {};
  for (int n = 1; n <= 30; ++n) {
    const std::string bytes = CameraPhoto(dir, 90 + (n * 37) % 70, 80 + (n * 53) % 60, uint32_t(n));
    if (bytes.empty() || !Put(dir, img, "::/DCIM/100CAM01/" + Name(n), bytes)) return {};
    card.Live[Name(n)] = bytes;
  }
  const std::string listing = RunCapture({"mdir", "-i", img, "::/"});
  const size_t at = listing.find("bytes free");
  if (at == std::string::npos) return {};
  std::string digits;
  for (size_t i = listing.rfind('\n', at) + 1; i < at; ++i)
    if (std::isdigit(static_cast<unsigned char>(listing[i]))) digits += listing[i];
  if (!Put(dir, img, "::/MVI00001.MOV", Blob(size_t(std::stoll(digits)), 99))) return {};
  int64_t holes = 0;
  for (int n : {3, 5, 8, 11, 13, 16, 19, 22, 24, 27}) {
    if (!Del(img, "::/DCIM/100CAM01/" + Name(n))) return {};
    holes += (int64_t(card.Live[Name(n)].size()) + kCluster - 1) / kCluster;
    card.Deleted["_" + Name(n).substr(1)] = card.Live[Name(n)];
    card.Live.erase(Name(n));
  }
  for (int n = 31; n <= 60; ++n) {
    const std::string bytes = CameraPhoto(dir, 110 + (n * 29) % 40, 100 + (n * 17) % 30, uint32_t(n));
    const int64_t clusters = (int64_t(bytes.size()) + kCluster - 1) / kCluster;
    if (bytes.empty() || clusters > holes) break;
    if (!Put(dir, img, "::/DCIM/100CAM01/" + Name(n), bytes)) return {};
    holes -= clusters;
    card.Live[Name(n)] = bytes;
  }
  for (const auto& [n, bytes] : card.Live) card.Runs[n] = RunsOf(img, "::/DCIM/100CAM01/" + n);
  if (Run({"mkfs.fat", "-F", "32", "-s", "2", "-n", "CARD", img}) != 0) return {};
  card.Image = img;
  return card;
}

// Where cluster c of the card's FAT32 volume lies in the image.
int64_t ClusterOffset(const std::string& img, int64_t c) {
  std::ifstream in(img, std::ios::binary);
  uint8_t bs[512] = {};
  in.read(reinterpret_cast<char*>(bs), sizeof bs);
  const auto le = [&](int at, int n) {
    int64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | bs[at + i];
    return v;
  };
  const int64_t sector = le(11, 2), perCluster = le(13, 1), reserved = le(14, 2), fats = le(16, 1), fatSize = le(36, 4);
  return (reserved + fats * fatSize) * sector + (c - 2) * perCluster * sector;
}

void WriteAt(const std::string& img, int64_t at, const std::string& bytes) {
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(at).write(bytes.data(), std::streamsize(bytes.size()));
}

class FormattedCards : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureTestLogger();
    for (const char* t : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdir", "mshowfat", "cjpeg"})
      if (!fatfixture::HaveTool(t)) GTEST_SKIP() << "tool not installed: " << t;
  }
  TTempDir Dir;
};

// Content search on the formatted card: every carved photo is one of the card's photos exact, or is
// told possibly damaged because its structure breaks; the save counts those and names the reason.
TEST_F(FormattedCards, CarvedPhotosThatRunIntoOtherFilesAreTold) {
  const TCard card = PiecedCard(Dir);
  ASSERT_FALSE(card.Image.empty());
  std::set<std::string> photos;
  for (const auto& [n, bytes] : card.Live) photos.insert(Sha256(bytes));
  for (const auto& [n, bytes] : card.Deleted) photos.insert(Sha256(bytes));
  int pieced = 0;
  for (const auto& [n, runs] : card.Runs) pieced += runs.size() > 1;
  ASSERT_GE(pieced, 2) << "no photo lies in pieces: the card shows nothing";

  RegisterAllReaders();
  RegisterCarving();
  TImageDisk disk(card.Image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();

  TVolumeItemList carved;
  int exact = 0, told = 0;
  for (const auto& [path, item] : Tree(engine.FRootItem)) {
    if (!dynamic_cast<TRawVolumeItem*>(item) || item->FMimeType != "image/jpeg") continue;
    SCOPED_TRACE(path + " (" + std::to_string(item->getSize()) + " bytes)");
    carved.PushBack(item);
    if (photos.count(Sha256(ItemData(item)))) {
      ++exact;
      EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "exact but told damaged";
    } else {
      ++told;
      EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole with other bytes";
      EXPECT_EQ(item->doubtReason(), TDoubtReason::StructureBroken);
    }
  }
  EXPECT_GT(exact, 20) << "the photos that lie in one run are carved exact";
  EXPECT_GE(told, pieced) << "a photo in pieces is carved into other files' bytes";

  const std::string out = Dir / "saved";
  std::filesystem::create_directories(out);
  engine.FSavePath = out;
  engine.doSave(carved);
  const TSaveParams& p = *engine.FSaveParams;
  EXPECT_EQ(p.FPossiblyDamagedCount, told);
  ASSERT_FALSE(p.FPossiblyDamaged.empty());
  for (const auto& note : p.FPossiblyDamaged) EXPECT_EQ(note.Why, TDoubtReason::StructureBroken) << note.Path;
  engine.setDisk(nullptr);
}

// One sector of a pieced photo's rest holds another file's 512 bytes (no marker among them, so its
// markers still walk to its end): the rest is not taken for the photo's, and the photo is told possibly
// damaged, in the list and in the save. The other pieced photos are joined exact.
TEST_F(FormattedCards, ARestWithAnotherFilesSectorIsNotJoined) {
  const TCard card = PiecedCard(Dir);
  ASSERT_FALSE(card.Image.empty());
  // The pieced photo whose rest is longest: a sector far from the seam, in a cluster that is neither
  // the rest's first nor its last.
  std::string hit;
  int64_t restClusters = 0;
  for (const auto& [n, runs] : card.Runs)
    if (runs.size() == 2 && runs[1].second - runs[1].first + 1 > restClusters) {
      hit = n;
      restClusters = runs[1].second - runs[1].first + 1;
    }
  ASSERT_GE(restClusters, 4) << "no pieced photo with a rest long enough";
  const auto& rest = card.Runs.at(hit)[1];
  std::string sector;
  for (int i = 0; sector.size() < 512; ++i) sector += "camera settings, line " + std::to_string(i) + "\n";
  sector.resize(512);
  WriteAt(card.Image, ClusterOffset(card.Image, rest.second - 1), sector);

  RegisterAllReaders();
  TImageDisk disk(card.Image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FOptions |= 0x2;  // deleted entries too
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();

  TVolumeItemList listed;
  TVolumeItem* photo = nullptr;
  int joined = 0;
  for (const auto& [path, item] : Tree(engine.FRootItem)) {
    if (item->isContainer() || item->isDeleted()) continue;
    const auto it = card.Live.find(item->getName());
    if (it == card.Live.end()) continue;
    listed.PushBack(item);
    const bool exact = Sha256(ItemData(item)) == Sha256(it->second);
    const bool damaged = item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED);
    if (it->first == hit) photo = item;
    else if (card.Runs.at(it->first).size() == 2) joined += exact && !damaged;
    EXPECT_TRUE(exact || damaged) << path << " is listed whole with other bytes";
  }
  ASSERT_NE(photo, nullptr) << hit << " not listed";
  EXPECT_TRUE(photo->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << hit << " joined over another file's sector";
  EXPECT_GE(joined, 1) << "no other pieced photo joined: the card shows nothing";

  const std::string out = Dir / "saved";
  std::filesystem::create_directories(out);
  engine.FSavePath = out;
  engine.doSave(listed);
  const TSaveParams& p = *engine.FSaveParams;
  bool named = false;
  for (const auto& note : p.FPossiblyDamaged) named |= note.Path.find(hit) != std::string::npos;
  EXPECT_TRUE(named || p.FPossiblyDamagedCount > static_cast<int32_t>(p.FPossiblyDamaged.size()))
      << hit << " saved as whole";
  engine.setDisk(nullptr);
}

}  // namespace
