// ctest-labels: fat;exfat;ntfs;ext2;hfs;carving
// A lost-file scan steps over the blocks that every scanner can tell at a few fixed bytes hold nothing for
// it (a card's free space of random bytes). Over random bytes with pieces of volumes made by the platforms'
// tools (whole, and cut so that only loose folders, records and tables remain) and files of the carved
// kinds, it lists what a scan that offers every block to every scanner lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/fs/exfat/exfat_fixture.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/cjpeg.h"
#include "tests/support/fs_tools.h"

namespace quietsteps_test {

bool Run(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code == 0;
}

// A few files, a folder and a long name in a folder the tools copy in.
std::string MakeTree(const TTempDir& dir) {
  const std::string root = dir / "tree";
  std::filesystem::create_directories(root + "/Pictures from the holiday");
  std::mt19937 rng(3);
  for (int i = 0; i < 6; ++i) {
    std::string bytes(3000 + 1500 * i, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    dir.WriteFile("tree/" + std::string(i % 2 ? "Pictures from the holiday/" : "") + "file number " +
                      std::to_string(i) + ".bin",
                  bytes);
  }
  return root;
}

// The volumes the tools make, each as its bytes; a tool that is missing leaves its kind out.
std::vector<std::string> MakeVolumes(const TTempDir& dir, std::string& missing) {
  const std::string tree = MakeTree(dir);
  std::vector<std::string> out;
  const auto take = [&](const std::string& image, bool made, const char* what) {
    if (made)
      out.push_back(TTempDir::ReadFile(image));
    else
      missing += std::string(" ") + what;
  };
  const auto blank = [&](const std::string& name, int mib) {
    const std::string path = dir / name;
    std::filesystem::resize_file(dir.WriteFile(name, ""), static_cast<uintmax_t>(mib) << 20);
    return path;
  };
  {
    const std::string img = blank("fat.img", 4);
    bool made = HaveTool("mkfs.fat") && HaveTool("mcopy") && Run({ToolPath("mkfs.fat"), "-F", "12", img});
    made = made && Run({ToolPath("mcopy"), "-s", "-i", img, tree + "/Pictures from the holiday", tree + "/file number 0.bin",
                        "::/"});
    take(img, made, "mkfs.fat/mcopy");
  }
  {
    const TExFATImage img = MakeExFATImage(dir, "exfat.img", 4 << 20, "", "CARD",
                                           R"([{"op": "mkdir", "path": "/Pictures"},
                                               {"op": "file", "path": "/Pictures/a.bin", "size": 5000, "seed": 1},
                                               {"op": "file", "path": "/Pictures/b.bin", "size": 12000, "seed": 2},
                                               {"op": "file", "path": "/c.bin", "size": 7000, "seed": 3}])");
    take(img.path, img.error.empty(), "mkfs.exfat/exfatwriter.py");
  }
  {
    const std::string img = blank("ext2.img", 4);
    take(img, HaveTool("mke2fs") && Run({ToolPath("mke2fs"), "-q", "-F", "-t", "ext2", "-b", "1024", "-g", "1024", "-d", tree, img}),
         "mke2fs");
  }
  {
    const std::string img = blank("ntfs.img", 4);
    bool made = HaveTool("mkntfs") && HaveTool("ntfscp") && Run({ToolPath("mkntfs"), "-q", "-F", "-f", "-L", "DISK", img});
    for (int i = 0; i < 6 && made; ++i)
      made = Run({ToolPath("ntfscp"), "-q", "-f", img, tree + "/" + (i % 2 ? "Pictures from the holiday/" : "") +
                                                       "file number " + std::to_string(i) + ".bin",
                  "file number " + std::to_string(i) + ".bin"});
    take(img, made, "mkntfs/ntfscp");
  }
  {
    const std::string img = blank("hfs.img", 2);
    take(img, HaveTool("hformat") && Run({ToolPath("hformat"), "-l", "Disk", img}), "hformat");
  }
  {
    // HFS+ as the hybrid image holds it, from its 64 KiB on.
    const std::string iso = dir / "hfsplus.iso";
    const bool made = HaveTool("xorriso") && Run({ToolPath("xorriso"), "-as", "mkisofs", "-quiet", "-hfsplus", "-o", iso, tree});
    const std::string all = made ? TTempDir::ReadFile(iso) : std::string();
    take(iso, all.size() > (64 << 10), "xorriso");
    if (all.size() > (64 << 10)) out.back() = all.substr(64 << 10);
  }
  return out;
}

// Each item of the scan's list as "path size flags"; only: the one kind of file system scanned for, so that
// its scanner's quiet check alone decides which blocks are stepped over (none: every kind).
std::vector<std::string> Listing(const std::string& image, bool stepOver,
                                 TFileSystemType only = TFileSystemType::None) {
  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(image);
  TRecovery engine;
  if (!engine.setDisk(&disk)) return {"no disk"};
  engine.FStepOverQuiet = stepOver;
  if (only != TFileSystemType::None) engine.FEnabledFileSystems = FsBit(only);
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  std::vector<std::string> out;
  for (const auto& [path, item] : fatfixture::Tree(engine.FRootItem))
    out.push_back(path + " " + std::to_string(item->getSize()) + " " + std::to_string(item->status()));
  engine.setDisk(nullptr);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(QuietSteps, FindWhatAScanOfEveryBlockFinds) {
  TTempDir dir;
  std::string missing;
  const std::vector<std::string> volumes = MakeVolumes(dir, missing);
  if (volumes.size() < 3) GTEST_SKIP() << "tools missing:" << missing;

  std::mt19937_64 rng(17);
  std::string card(40 << 20, '\0');
  for (size_t i = 0; i + 8 <= card.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(card.data() + i, &v, 8);
  }
  // Each volume whole at an odd sector, and its second half alone further on: its loose folders, records
  // and tables without the boot sector that would place them.
  size_t at = (1 << 20) + 7 * 512;
  for (const std::string& v : volumes) {
    card.replace(at, v.size(), v);
    at += v.size() + 13 * 512;
    const size_t half = v.size() / 2 / 512 * 512 - 3 * 512;
    card.replace(at, v.size() - half, v.substr(half));
    at += v.size() - half + 29 * 512;
  }
  // Loose structures alone, where no volume around them tells what they are: NTFS file records, a FAT
  // folder's cluster.
  for (const std::string& v : volumes)
    for (const std::string marker : {std::string("FILE0"), std::string(".          \x10", 12)}) {
      const size_t hit = v.find(marker);
      if (hit == std::string::npos) continue;
      const std::string piece = v.substr(hit / 512 * 512, 64 << 10);
      card.replace(at, piece.size(), piece);
      at += piece.size() + 5 * 512;
    }
  // Photos at sector starts after random bytes, as on a camera card's free space.
  const std::string photo = CjpegPhoto(dir, "photo", 320, 240, GradientNoise(320, 240, 5, 1, 27), 90);
  ASSERT_FALSE(photo.empty());
  for (int i = 0; i < 3 && at + photo.size() < card.size(); ++i) {
    card.replace(at, photo.size(), photo);
    at += photo.size() / 512 * 512 + (11 + 40 * i) * 512;
  }
  ASSERT_LT(at, card.size());
  const std::string image = dir.WriteFile("card.img", card);

  const std::vector<std::string> each = Listing(image, false);
  EXPECT_GT(each.size(), 20u) << ::testing::PrintToString(each);
  EXPECT_EQ(Listing(image, true), each);
}

// A piece cut out of a tool-made volume, alone in random bytes: no boot sector, header or table places it,
// so only the scanners' looks at single blocks (those their quiet checks guard) can find what it holds. A
// whole volume: only the scanned kind's quiet check lets its structures be scanned.
struct TLooseRow {
  const char* name;
  int volume;           // index into MakeVolumes' list: FAT, exFAT, ext2, NTFS, HFS, HFS+; then the exFAT
                        // folder in clusters of 512 bytes
  TFileSystemType kind; // the only kind scanned for
  std::string marker;   // the piece starts at the record (1 KiB) holding its first hit
  int64_t from;         // ... or at this offset when there is no marker
  size_t size;
  size_t at;            // where it lies on the card: odd sectors, some across a 1 MiB line's end
  const char* expect;   // a name the scan must list
};

std::string Utf16(const std::string& s) {
  std::string out;
  for (char c : s) out += std::string{c, '\0'};
  return out;
}

TEST(QuietSteps, LooseStructuresAloneAreFound) {
  TTempDir dir;
  std::string missing;
  std::vector<std::string> volumes = MakeVolumes(dir, missing);
  if (!missing.empty()) GTEST_SKIP() << "tools missing:" << missing;
  {
    // A deleted folder in clusters of 512 bytes, each apart from the others and without its chain: eleven
    // sets of three entries leave the last name entry alone at the third cluster's start, before the end.
    std::string ops = R"([{"op": "mkdir", "path": "/DCIM", "clusters": 3, "pieces": 3, "between": "/between.bin",
                          "nofatchain": true, "seed": 4})";
    for (int i = 0; i < 11; ++i)
      ops += R"(, {"op": "file", "path": "/DCIM/IMG_)" + std::to_string(2600 + i) + R"(.JPG", "size": 700, "seed": )" +
             std::to_string(i) + "}";
    ops += R"(, {"op": "delete", "path": "/DCIM", "recursive": true}])";
    const TExFATImage img = MakeExFATImage(dir, "tails.img", 4 << 20, "512", "CARD", ops);
    ASSERT_TRUE(img.error.empty()) << img.error;
    volumes.push_back(TTempDir::ReadFile(img.path));
  }
  const std::vector<TLooseRow> rows = {
      // Across the end of the first MiB, the line the scan reads.
      {"NTFS file records", 3, TFileSystemType::NTFS, Utf16("file number 3"), 0, 8 << 10, (1 << 20) - 3 * 512,
       "file number 3.bin"},
      {"NTFS file records at an odd sector", 3, TFileSystemType::NTFS, Utf16("file number 4"), 0, 4 << 10,
       3 * 512 + (256 << 10), "file number 4.bin"},
      // Groups 1 to 3 of ext2 (1 KiB blocks, 1024 a group) without group 0: the copy in group 1 gives the volume.
      {"ext2 superblock copy", 2, TFileSystemType::EXT2, "", 1 << 20, 0, 7 * 512 + (1 << 20), "Volume"},
      // Whole volumes: the boot sector places the volume, the subfolder's cluster marks its folder found; the
      // volume header places the volume, the catalog's leaf nodes give its files.
      {"FAT boot sector and folder cluster", 0, TFileSystemType::FAT, "", 0, 0, 5 * 512 + (1 << 20),
       "Pictures from the holiday/file number 3.bin"},
      {"HFS+ volume header and catalog leaf", 5, TFileSystemType::HFS, "", 0, 0, 3 * 512 + (512 << 10),
       "Pictures from the holiday/file number 5.bin"},
      // A block that begins with a set's rest is noted where it begins a cluster of a volume met (the last
      // set is whole only so); elsewhere it is looked at as any other.
      {"exFAT deleted folder whose last set goes on at a cluster's start", 6, TFileSystemType::ExFAT, "", 0, 0,
       5 * 512 + (1 << 20), "IMG_2610.JPG"},
  };
  std::mt19937_64 rng(23);
  for (const TLooseRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string& v = volumes[row.volume];
    size_t from = static_cast<size_t>(row.from);
    if (!row.marker.empty()) {
      const size_t hit = v.find(row.marker);
      ASSERT_NE(hit, std::string::npos);
      from = hit / 1024 * 1024;
    }
    const std::string piece = v.substr(from, row.size ? row.size : v.size() - from);
    std::string card(6 << 20, '\0');
    for (size_t i = 0; i + 8 <= card.size(); i += 8) {
      const uint64_t x = rng();
      std::memcpy(card.data() + i, &x, 8);
    }
    ASSERT_LE(row.at + piece.size(), card.size());
    card.replace(row.at, piece.size(), piece);
    const std::string image = dir.WriteFile("loose.img", card);
    const std::vector<std::string> each = Listing(image, false, row.kind);
    EXPECT_TRUE(std::any_of(each.begin(), each.end(),
                            [&](const std::string& item) { return item.find(row.expect) != std::string::npos; }))
        << ::testing::PrintToString(each);
    EXPECT_EQ(Listing(image, true, row.kind), each);
  }
}

}  // namespace quietsteps_test
