// Browsing FAT12/16/32 images made by mkfs.fat and mtools: names as fls lists them, data as icat reads it.
#include <gtest/gtest.h>

#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"

namespace fatbrowse_test {
using namespace fatfixture;

// One image per row: FAT width, image size in bytes, and how the image is read; a nonzero
// fakeBlockSize loads it into an in-memory disk of that block size instead of reading the file.
struct TImageCase {
  int fatBits;
  int64_t size;
  uint32_t fakeBlockSize;  // 0: the image file itself
};

class FatBrowse : public FatTest, public ::testing::WithParamInterface<TImageCase> {};

// Long names, accented 8.3 names, a folder over several clusters and a fragmented file.
std::string BuildImage(const TTempDir& dir, int fatBits, int64_t size) {
  // With "-s 1" a cluster is one sector, so a folder of 20 long-named files plus the dot entries
  // needs several clusters.
  const std::string img = MakeFat(dir, "f.img", fatBits, size, {"-s", "1"});
  if (img.empty()) return {};
  // The && chain stops at the first failing tool run, and any failure makes the function return an
  // empty path.
  bool ok = Put(dir, img, "::/HELLO.TXT", "hello world\n") && Put(dir, img, "::/Long Name File.bin", Blob(70000, 1)) &&
            Put(dir, img, "::/CAF\xC3\x89.TXT", "accent") && Mkdir(img, "::/SUBDIR") &&
            Mkdir(img, "::/SUBDIR/Inner Folder");
  for (int i = 0; ok && i < 20; ++i)
    ok = Put(dir, img, "::/SUBDIR/entry number " + std::to_string(i) + ".txt", Blob(10 + i, i));
  // GAP.BIN is deleted after AFTER.TXT is written behind it, leaving a hole; fragmented.bin, three
  // times larger, cannot fit in it whole.
  ok = ok && Put(dir, img, "::/SUBDIR/GAP.BIN", Blob(3000, 7)) && Put(dir, img, "::/SUBDIR/AFTER.TXT", "after") &&
       Del(img, "::/SUBDIR/GAP.BIN") && Put(dir, img, "::/SUBDIR/Inner Folder/fragmented.bin", Blob(9000, 9));
  return ok ? img : std::string();
}

TEST_P(FatBrowse, ListsWhatFlsListsWithIcatData) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "fls", "icat");
  const TImageCase c = GetParam();
  TTempDir dir;
  const std::string img = BuildImage(dir, c.fatBits, c.size);
  ASSERT_FALSE(img.empty());

  std::unique_ptr<TDisk> disk;
  // The 4096-byte row makes each read go through blocks holding eight 512-byte sectors.
  if (c.fakeBlockSize) {
    disk = LoadFake(img, c.fakeBlockSize);
  } else {
    disk = std::make_unique<TImageDisk>(img);
  }
  const TAutoMounted mounted(disk.get());
  ASSERT_TRUE(mounted.Mounted);
  TVolume* volume = mounted.Volume.get();
  EXPECT_EQ(mounted.Kind, TFileSystemType::FAT);
  auto* fat = dynamic_cast<TFATVolume*>(volume);
  ASSERT_NE(fat, nullptr);
  EXPECT_EQ(fat->getFat()->fatType, c.fatBits == 12 ? FAT12 : c.fatBits == 16 ? FAT16 : FAT32);
  EXPECT_EQ(volume->FName, "LBL" + std::to_string(c.fatBits));

  const auto fls = Fls(img);
  const auto tree = Tree(mounted.Root.get());
  // Both sets hold paths in fls's form, so a name missing from either side or an extra one fails
  // the comparison.
  std::set<std::string> ours, theirs;
  for (const auto& [path, item] : tree) ours.insert(FlsStyle(path));
  for (const auto& [path, e] : fls) theirs.insert(path);
  EXPECT_EQ(ours, theirs);
  ASSERT_TRUE(tree.count("CAF\xC3\x89.TXT")) << "accented short name";
  ASSERT_TRUE(tree.count("SUBDIR/Inner Folder/fragmented.bin"));

  for (const auto& [path, item] : tree) {
    auto it = fls.find(FlsStyle(path));
    // Only live files that fls also lists are compared with what icat reads.
    if (it == fls.end() || item->isContainer() || it->second.deleted) continue;
    EXPECT_EQ(Sha256(ItemData(item)), IcatSha(img, it->second.inode)) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FatBrowse,
                         ::testing::Values(TImageCase{12, 2 << 20, 0}, TImageCase{16, 20 << 20, 0},
                                           TImageCase{32, 40 << 20, 0}, TImageCase{16, 20 << 20, 4096}),
                         [](const auto& info) {
                           // For example, the fourth row is named "FAT16_on4096ByteBlocks" and the
                           // third "FAT32".
                           return "FAT" + std::to_string(info.param.fatBits) +
                                  (info.param.fakeBlockSize ? "_on4096ByteBlocks" : "");
                         });

}  // namespace fatbrowse_test
