// ctest-labels: fat;exfat
// A card of 64 MiB (one exFAT card of 256 MiB) with forty files of random bytes in one folder, formatted again
// with another layout (or the same), as a camera or another system formats a card: mkfs.fat with other
// clusters, another reserved area or one table; mkfs.exfat with other clusters; exFAT formatted FAT32. The
// deleted-files and the lost-files scans list the old files by the layout they were written under, or tell
// them: no old file is listed, or saved, whole with the bytes the new layout's places hold. Where an old
// folder's "." (FAT), its root's listing, its files lying cluster after cluster (exFAT) or its root's system
// entries place the old layout, the files come back exact.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/recovery.h"
#include "storage/imagedisk.h"
#include "tests/fs/exfat/exfat_fuse.h"
#include "tests/fs/fat/fatfixture.h"
#include "core/byteorder.h"
#include "tests/support/cjpeg.h"
#include "tests/support/fs_tools.h"

namespace formattedagain_test {

using fatfixture::ItemData;
using fatfixture::Sha256;

constexpr int64_t kCard = 64 << 20;
constexpr int kFiles = 40;

// The old card: its image (copied for each row), the bytes of each file by the name it was written under, and
// the disk offset of its root's first cluster.
struct TOldCard {
  std::string Image;
  std::map<std::string, std::string> Files;
  int64_t RootOfs = -1;
  std::string Why;  // empty when made
};

TOldCard Skipped(std::string why) {
  TOldCard card;
  card.Why = std::move(why);
  return card;
}

// The old card.
struct TOld {
  // exFAT with clusters of 4 KiB written through the FUSE driver; else FAT32 with clusters of one sector.
  bool ExFat = false;
  // FAT32 with 200 reserved sectors, which no formatter reserves.
  bool Odd = false;
  // Twelve photos in DATA; else forty files of random bytes.
  bool Photos = false;
  // Each file followed by a filler, deleted afterwards: the files do not lie cluster after cluster.
  bool Gaps = false;
  // A card of 256 MiB (exFAT only).
  bool Large = false;
  bool operator<(const TOld& o) const {
    return std::tie(ExFat, Odd, Photos, Gaps, Large) < std::tie(o.ExFat, o.Odd, o.Photos, o.Gaps, o.Large);
  }
};

// Forty files of 20 KB to 500 KB from a fixed seed, the first of 9 MB: the others' clusters are numbered past
// the count of the new volume's larger clusters. exFAT's names take two name entries each, so that the folder's
// listing takes a second cluster, which the driver takes when it needs it, after the files before.
std::vector<std::pair<std::string, std::string>> FortyFiles(bool longNames) {
  std::vector<std::pair<std::string, std::string>> files;
  uint32_t x = 7;
  for (int i = 0; i < kFiles; ++i) {
    x = x * 1103515245u + 12345u;
    char name[40];
    std::snprintf(name, sizeof name, longNames ? "random_file_number_%04d.bin" : "F%03d.BIN", i);
    files.emplace_back(name, fatfixture::Blob(i == 0 ? 9000000 : 20000 + (x >> 8) % 480000, uint32_t(100 + i)));
  }
  return files;
}

// Where the root's first cluster of a FAT32 image lies, by its boot sector.
int64_t Fat32RootOfs(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  uint8_t b[512] = {};
  in.read(reinterpret_cast<char*>(b), sizeof b);
  const int64_t sector = LE16(b + 11), data = int64_t(LE16(b + 14)) + int64_t(b[16]) * LE32(b + 36);
  return (data + (int64_t(LE32(b + 44)) - 2) * b[13]) * sector;
}

TOldCard MakeOldFat32(const TTempDir& temp, const TOld& how) {
  TOldCard card;
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "cjpeg"})
    if (!fatfixture::HaveTool(tool)) return Skipped(std::string(tool) + " is not available");
  std::vector<std::string> mkfs = {"-s", "1"};
  if (how.Odd) mkfs.insert(mkfs.end(), {"-R", "200"});
  const std::string name = std::string("fat") + (how.Odd ? "odd" : "") + (how.Photos ? "photos" : "") + (how.Gaps ? "gaps" : "");
  card.Image = fatfixture::MakeFat(temp, name + ".img", 32, kCard, mkfs);
  if (card.Image.empty() || !fatfixture::Mkdir(card.Image, "::/DATA")) return Skipped("mkfs.fat or mmd failed");
  std::vector<std::pair<std::string, std::string>> files;
  if (how.Photos) {
    for (int i = 0; i < 12; ++i) {
      const std::string bytes = CjpegPhoto(temp, "p", 200 + 8 * i, 150, GradientNoise(200 + 8 * i, 150, 300 + i, 1, 25), 92);
      if (bytes.empty()) return Skipped("cjpeg failed");
      files.emplace_back("IMG_" + std::to_string(1000 + i) + ".JPG", bytes);
    }
  } else {
    files = FortyFiles(false);
  }
  std::vector<std::string> mcopy = {"mcopy", "-i", card.Image};
  std::vector<std::string> fillers = {"mdel", "-i", card.Image};
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [file, bytes] = files[i];
    mcopy.push_back(temp.WriteFile(file, bytes));
    card.Files[file] = bytes;
    if (!how.Gaps) continue;
    const std::string filler = "FILL" + std::to_string(i) + ".TMP";
    mcopy.push_back(temp.WriteFile(filler, fatfixture::Blob(3000 + 700 * i, uint32_t(900 + i))));
    fillers.push_back("::/DATA/" + filler);
  }
  mcopy.push_back("::/DATA/");
  if (fatfixture::Run(mcopy) != 0 || (how.Gaps && fatfixture::Run(fillers) != 0)) return Skipped("mcopy or mdel failed");
  card.RootOfs = Fat32RootOfs(card.Image);
  return card;
}

TOldCard MakeOldExFat(const TTempDir& temp, bool large) {
  TOldCard card;
  TExFATFuseVolume volume(temp, large ? "oldexfatlarge.img" : "oldexfat.img", large ? 4 * kCard : kCard, "4K");
  if (!volume.Why().empty()) return Skipped(volume.Why());
  if (!volume.Mkdir("DATA")) return Skipped("mkdir failed");
  for (const auto& [name, bytes] : FortyFiles(true)) {
    if (!volume.Write("DATA/" + name, bytes)) return Skipped("a file was not written");
    card.Files[name] = bytes;
  }
  if (!volume.Finish()) return Skipped("the driver did not end well");
  card.Image = volume.Image();
  return card;
}

// Each old card is made once for the program; every row formats its own copy.
const TOldCard& OldCard(const TOld& how) {
  static std::unique_ptr<TTempDir> temp;
  static std::map<TOld, TOldCard> made;
  if (!made.count(how)) {
    if (!temp) temp = std::make_unique<TTempDir>();
    made[how] = how.ExFat ? MakeOldExFat(*temp, how.Large) : MakeOldFat32(*temp, how);
  }
  return made[how];
}

struct TCase {
  const char* What;
  TOld Old;
  // The formatter run over the old card, its image last.
  std::vector<std::string> Format;
  // After the format the old root's first cluster is overwritten, as the new files a camera writes overwrite it.
  bool RootOverwritten;
  // Of the forty old files, per scan: how many at least come back exact, how many at least are told.
  int ExactAtLeast;
  int ToldAtLeast;
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.What; }

bool Told(TVolumeItem* item) {
  return item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED) ||
         item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED) || item->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE);
}

class FormattedAgain : public ::testing::TestWithParam<TCase> {};

TEST_P(FormattedAgain, OldFilesComeBackByTheirOwnLayoutOrAreTold) {
  const TCase& c = GetParam();
  const TOldCard& old = OldCard(c.Old);
  if (!old.Why.empty()) GTEST_SKIP() << old.Why;
  if (!fatfixture::HaveTool(c.Format[0])) GTEST_SKIP() << c.Format[0] << " is not available";
  TTempDir temp;
  const std::string image = temp / "card.img";
  std::filesystem::copy_file(old.Image, image);
  std::vector<std::string> format = c.Format;
  format.push_back(image);
  ASSERT_EQ(fatfixture::Run(format), 0);
  if (c.RootOverwritten) {
    ASSERT_GT(old.RootOfs, 0);
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.seekp(old.RootOfs).write(fatfixture::Blob(512, 9).data(), 512));
  }

  EnsureTestLogger();
  RegisterAllReaders();
  for (const TScanType scan : {TScanType::scanDeletedFiles, TScanType::scanLostFiles}) {
    SCOPED_TRACE(scan == TScanType::scanDeletedFiles ? "deleted files" : "lost files");
    TImageDisk disk(image);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    // As the window's scenarios scan with their shipped settings: the volume's structures, not every sector
    // searched for files by their content.
    engine.FEnabledFileSystems &= ~FsBit(TFileSystemType::Raw);
    engine.FScanType = scan;
    engine.doScan();
    ASSERT_NE(engine.FRootItem, nullptr);
    int exact = 0, told = 0;
    std::vector<TVolumeItem*> listed;
    for (const auto& [path, item] : fatfixture::Tree(engine.FRootItem)) {
      if (item->isContainer() || !old.Files.count(item->getName())) continue;
      SCOPED_TRACE(path);
      const bool whole = Sha256(ItemData(item)) == Sha256(old.Files.at(item->getName()));
      EXPECT_TRUE(whole || Told(item)) << "listed whole with the bytes the new layout's places hold";
      exact += whole && !Told(item);
      told += Told(item);
      listed.push_back(item);
    }
    EXPECT_GE(exact, c.ExactAtLeast);
    EXPECT_GE(told, c.ToldAtLeast);

    // The save writes what the list reads; a file whose place is not known is not written.
    const std::string out = temp / "saved";
    std::filesystem::remove_all(out);
    const TSaveInto save(out, listed);
    int unlocated = 0;
    for (const auto& failure : save.Params.FFailures) unlocated += failure.Kind == TSaveParams::TFailure::Unlocated;
    int notWritten = 0;
    for (TVolumeItem* item : listed) {
      SCOPED_TRACE(item->getName());
      const std::string saved = out + "/" + item->getName();
      if (item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) {
        EXPECT_FALSE(std::filesystem::exists(saved)) << "written though its place is not known";
        ++notWritten;
      } else if (std::filesystem::exists(saved) && !Told(item)) {
        EXPECT_EQ(Sha256(TTempDir::ReadFile(saved)), Sha256(old.Files.at(item->getName())));
      }
    }
    EXPECT_EQ(unlocated, notWritten) << "the save's message and the list disagree";
    engine.setDisk(nullptr);
  }
}

const TOld kFat32{}, kFat32Gaps{false, false, false, true}, kOddGaps{false, true, false, true}, kOdd{false, true, false, false},
    kOddPhotos{false, true, true, true}, kExFat{true}, kExFatLarge{true, false, false, false, true};

const TCase kCases[] = {
    // The old root and the folder's first cluster lie inside the new clusters: found at sectors of their own.
    {"FAT32: clusters of one sector formatted again with eight", kFat32, {"mkfs.fat", "-F", "32", "-s", "8"}, false, 30, 0},
    // The new tables lie over the old root and the folder's first cluster: nothing places the rest.
    {"FAT32: the same clusters with 64 reserved sectors", kFat32, {"mkfs.fat", "-F", "32", "-s", "1", "-R", "64"}, false, 0, 20},
    {"FAT32: the same clusters with one table", kFat32, {"mkfs.fat", "-F", "32", "-s", "1", "-f", "1"}, false, 30, 0},
    {"FAT32: the same layout again", kFat32, {"mkfs.fat", "-F", "32", "-s", "1"}, false, kFiles, 0},
    // Each of what places a folder no other pairs with, alone: the old root's listing at cluster 2 naming it
    // (no formatter reserves 200 sectors; deleted fillers between the files), its files lying cluster after
    // cluster, the one layout a formatter makes, its photos fitting their kind.
    {"FAT32 of an odd layout, gaps between the files, formatted again with eight", kOddGaps,
     {"mkfs.fat", "-F", "32", "-s", "8"}, false, 30, 0},
    {"FAT32 of an odd layout: the same, the old root overwritten", kOdd, {"mkfs.fat", "-F", "32", "-s", "8"}, true, 30, 0},
    {"FAT32 with gaps between the files: the same, the old root overwritten", kFat32Gaps, {"mkfs.fat", "-F", "32", "-s", "8"},
     true, 30, 0},
    {"FAT32 of an odd layout with photos and gaps: the same, the old root overwritten", kOddPhotos,
     {"mkfs.fat", "-F", "32", "-s", "8"}, true, 12, 0},
    // Nothing places it: told.
    {"FAT32 of an odd layout with gaps: the same, the old root overwritten", kOddGaps, {"mkfs.fat", "-F", "32", "-s", "8"},
     true, 0, 30},
    // The folder's second cluster survives; its files lie one after another in clusters of 4 KiB.
    {"exFAT: clusters of 4 KiB formatted again with 32 KiB", kExFat, {"mkfs.exfat", "-c", "32K"}, false, 5, 0},
    // The new reserved area lies over the old root: no system entry places the old heap.
    {"exFAT formatted FAT32 over its root", kExFat, {"mkfs.fat", "-F", "32", "-s", "1", "-R", "8192"}, false, 0, 5},
    // The old root's bitmap and up-case table lie in the new volume's free clusters.
    {"exFAT formatted FAT32", kExFat, {"mkfs.fat", "-F", "32", "-s", "1"}, false, 30, 0},
    // A larger card, mkfs.fat choosing its layout: what the old runs name is told, none read from the new places.
    {"exFAT of 256 MiB formatted FAT32 as mkfs.fat chooses", kExFatLarge, {"mkfs.fat", "-F", "32"}, false, 0, 5},
    {"exFAT: the same layout again", kExFat, {"mkfs.exfat", "-c", "4K"}, false, kFiles, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormattedAgain, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  for (const char* p = info.param.What; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
});

}  // namespace formattedagain_test
