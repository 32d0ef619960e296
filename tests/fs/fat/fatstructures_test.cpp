// The structure check of a mounted FAT volume (what tells a RAID layout that places only the boot sector
// right): a volume as mkfs.fat and mtools made it agrees everywhere; each kind of damage to a place far
// from the boot sector is counted as disagreeing, and bytes from anywhere are judged without harm.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "core/byteorder.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/structuredamage.h"

namespace fatstructures_test {
using namespace fatfixture;

class FatStructures : public FatTest {};

// Where the damage goes: the volume as mounted before, and its items by path.
struct TPlaces {
  TFATVolume& Volume;
  std::map<std::string, TVolumeItem*>& Items;
  TFATVolumeItem* Item(const std::string& path) { return dynamic_cast<TFATVolumeItem*>(Items.at(path)); }
  int64_t ClusterAt(uint32_t cluster) { return Volume.clusterOffset(cluster); }
  // Byte offset of a cluster's entry in table copy (0 or 1).
  int64_t EntryAt(int copy, uint32_t cluster) {
    const TFAT* fat = Volume.getFat();
    return fat->fatOfs + copy * fat->fatSize + int64_t(cluster) * (fat->fatType == FAT32 ? 4 : 2);
  }
};

TEST_F(FatStructures, AgreesAsMadeAndCountsEachDamageFarFromTheBootSector) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd");
  TTempDir dir;
  struct TMade {
    int Bits;
    std::string Image;
  };
  std::vector<TMade> made;
  for (int bits : {16, 32}) {
    const std::string img = MakeFat(dir, "f" + std::to_string(bits) + ".img", bits, bits == 16 ? 32 << 20 : 36 << 20,
                                    bits == 32 ? std::vector<std::string>{"-s", "1"} : std::vector<std::string>{});
    ASSERT_FALSE(img.empty());
    ASSERT_TRUE(Put(dir, img, "::/FIRST.BIN", Blob(300000, 1)));
    ASSERT_TRUE(Mkdir(img, "::/DOCS"));
    ASSERT_TRUE(Mkdir(img, "::/DOCS/DEEP"));
    ASSERT_TRUE(Put(dir, img, "::/DOCS/A Long Name.txt", Blob(70000, 2)));
    ASSERT_TRUE(Put(dir, img, "::/DOCS/DEEP/B.BIN", Blob(5000, 3)));
    ASSERT_TRUE(Put(dir, img, "::/LAST.BIN", Blob(200000, 4)));
    // Files whose names give their kind, under a long name and under a short one.
    ASSERT_TRUE(Put(dir, img, "::/DOCS/Holiday picture.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + Blob(90000, 5)));
    ASSERT_TRUE(Put(dir, img, "::/CHART.PNG", std::string("\x89PNG\r\n\x1a\n", 8) + Blob(40000, 6)));
    made.push_back({bits, img});
  }
  auto put32 = [](std::vector<uint8_t>& d, int64_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); };
  std::vector<TStructureDamage<TPlaces>> cases = {
      {"as made", [](TPlaces&, std::vector<uint8_t>&) {}, false},
      {"the second table differs where the first is used",
       [](TPlaces& p, std::vector<uint8_t>& d) { d[p.EntryAt(1, p.Item("FIRST.BIN")->FDataCluster) + 1] ^= 0x40; }, true},
      {"a folder opens without its dot entries",
       [](TPlaces& p, std::vector<uint8_t>& d) { std::memset(d.data() + p.ClusterAt(p.Item("DOCS")->FDataCluster), 0, 64); },
       true},
      {"a folder's dot names another cluster",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         const int64_t dot = p.ClusterAt(p.Item("DOCS/DEEP")->FDataCluster);
         d[dot + 26] ^= 1;
       },
       true},
      {"a chain ends before its file does",
       [&](TPlaces& p, std::vector<uint8_t>& d) {
         const uint32_t first = p.Item("LAST.BIN")->FDataCluster;
         for (int copy : {0, 1}) {
           if (p.Volume.getFat()->fatType == FAT32)
             put32(d, p.EntryAt(copy, first), 0x0FFFFFFF);
           else
             d[p.EntryAt(copy, first)] = 0xFF, d[p.EntryAt(copy, first) + 1] = 0xFF;
         }
       },
       true},
      {"a root entry with a name no system writes",
       [](TPlaces& p, std::vector<uint8_t>& d) { d[p.Item("LAST.BIN")->FEntryDiskOfs + 2] = '*'; }, true},
      {"a file named as a picture by its long name starts with other bytes",
       [](TPlaces& p, std::vector<uint8_t>& d) { d[p.ClusterAt(p.Item("DOCS/Holiday picture.jpg")->FDataCluster) + 1] ^= 1; },
       true},
      {"a file named as a picture by its short name starts with other bytes",
       [](TPlaces& p, std::vector<uint8_t>& d) { d[p.ClusterAt(p.Item("CHART.PNG")->FDataCluster) + 2] ^= 1; }, true},
      {"a folder entry naming a cluster past the volume",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         const int64_t e = p.Item("DOCS/DEEP")->FEntryDiskOfs;
         d[e + 26] = 0xFE, d[e + 27] = 0xFF;
         d[e + 20] = 0xFF, d[e + 21] = 0x0F;
       },
       true},
  };
  // FAT32 keeps one table up to date where its mirroring is off.
  const TStructureDamage<TPlaces> mirroringOff = {"the second table differs with mirroring off",
                                                  [](TPlaces& p, std::vector<uint8_t>& d) {
                                                    d[40] |= 0x80;
                                                    d[p.EntryAt(1, p.Item("FIRST.BIN")->FDataCluster) + 1] ^= 0x40;
                                                  },
                                                  false};
  for (const TMade& m : made) {
    SCOPED_TRACE(m.Bits);
    std::vector<TStructureDamage<TPlaces>> all = cases;
    if (m.Bits == 32) all.push_back(mirroringOff);
    for (const auto& c : all) {
      SCOPED_TRACE(c.Name);
      auto disk = LoadFake(m.Image, 512);
      {
        TFATVolume before(disk.get(), nullptr);
        ASSERT_TRUE(before.mount(true));
        std::unique_ptr<TVolumeItem> root(before.getRootItem());
        std::map<std::string, TVolumeItem*> items = Tree(root.get());
        TPlaces places{before, items};
        c.Damage(places, disk->Data);
      }
      TFATVolume volume(disk.get(), nullptr);
      ASSERT_TRUE(volume.mount(true));
      std::unique_ptr<TVolumeItem> root(volume.getRootItem());
      const TStructureTally tally = volume.checkStructures();
      // Tables, the folders' first clusters and the files' chains.
      ExpectTally(tally, 5, c.Disagrees);
    }
    // Everything past the first 64 KiB from elsewhere: judged without harm, and mostly disagreeing.
    auto disk = LoadFake(m.Image, 512);
    std::mt19937 random(7);
    for (size_t i = 65536; i < disk->Data.size(); ++i) disk->Data[i] = static_cast<uint8_t>(random());
    TFATVolume volume(disk.get(), nullptr);
    if (volume.mount(true)) {
      std::unique_ptr<TVolumeItem> root(volume.getRootItem());
      const TStructureTally tally = volume.checkStructures();
      EXPECT_GT(tally.Disagree, tally.Agree);
    }
  }
}

}  // namespace fatstructures_test
