// The structure check of a mounted exFAT volume (what tells a RAID layout that places only the boot
// region right): a volume as mkfs.exfat and the writer made it agrees everywhere; each kind of damage
// far from the boot region is counted as disagreeing, and bytes from anywhere are judged without harm.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "exfat_fixture.h"
#include "exfat_fuse.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatvolume.h"
#include "tests/support/structuredamage.h"

namespace structures_test {

const char* const kOps = R"([
 {"op":"file","path":"/first.bin","size":300000,"layout":"contiguous","seed":1},
 {"op":"mkdir","path":"/docs"},
 {"op":"file","path":"/docs/a.txt","size":70000,"layout":"nofatchain","seed":2},
 {"op":"mkdir","path":"/docs/deep"},
 {"op":"file","path":"/docs/deep/b.bin","size":5000,"layout":"fragmented","seed":3},
 {"op":"file","path":"/last.bin","size":200000,"seed":4},
 {"op":"file","path":"/docs/deep/song.wav","from":"@WAV@"}
])";

// A sound file of the real format, noise for its samples.
std::string WaveFile(const TTempDir& temp) {
  const std::string samples = std::string(30000, '\x5a');
  std::string riff = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\1\0\1\0\x44\xac\0\0\x88\x58\x01\0\2\0\x10\0", 20) +
                     "data" + std::string(4, '\0') + samples;
  const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(riff.data() + at, &v, 4); };
  put32(4, static_cast<uint32_t>(riff.size() - 8));
  put32(40, static_cast<uint32_t>(samples.size()));
  return temp.WriteFile("song.wav", riff);
}

// The volume as mounted before the damage, and its items by path.
struct TPlaces {
  TExFATVolume& Volume;
  std::map<std::string, TVolumeItem*>& Items;
  TExFATVolumeItem* Item(const std::string& path) { return dynamic_cast<TExFATVolumeItem*>(Items.at(path)); }
};

TEST(ExFATStructures, AgreesAsMadeAndCountsEachDamageFarFromTheBootRegion) {
  TTempDir temp;
  std::string ops = kOps;
  ops.replace(ops.find("@WAV@"), 5, WaveFile(temp));
  const TExFATImage image = MakeExFATImage(temp, "v.img", 32 << 20, "4096", "CHECKED", ops);
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  const TStructureDamage<TPlaces> cases[] = {
      {"as made", [](TPlaces&, std::vector<uint8_t>&) {}, false},
      {"a byte of the up-case table changed", [](TPlaces& p, std::vector<uint8_t>& d) { d[p.Volume.upcaseOfs + 300] ^= 1; },
       true},
      {"a set whose checksum does not fit",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         const int64_t set = p.Item("/last.bin")->fileofs;
         ASSERT_EQ(d[set], 0x85);
         d[set + 2 * 32 + 2] ^= 0x20;  // a letter of the name, upper case
       },
       true},
      {"a folder's cluster holds other bytes",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         std::mt19937 random(3);
         const int64_t at = p.Volume.clusterDiskOffset(p.Item("/docs/deep")->cluster);
         for (int64_t i = 0; i < 4096; ++i) d[at + i] = static_cast<uint8_t>(random());
       },
       true},
      {"a file's clusters free in the bitmap",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         const int64_t block = p.Item("/first.bin")->cluster - 2;
         d[p.Volume.bitmapOfs + block / 8] &= static_cast<uint8_t>(~(1u << (block % 8)));
       },
       true},
      {"the bitmap's length does not fit the clusters",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         const int64_t root = p.Volume.clusterDiskOffset(p.Volume.superBlock->rootdircluster);
         for (int64_t e = root; e < root + 4096; e += 32)
           if (d[e] == 0x81) --d[e + 24];
       },
       true},
      {"the last cluster of a run kept without a chain free in the bitmap",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         TExFATVolumeItem* file = p.Item("/docs/a.txt");
         const int64_t block = file->cluster - 2 + (70000 - 1) / 4096;
         ASSERT_TRUE(p.Volume.isAllocationBlockUsed(block));
         d[p.Volume.bitmapOfs + block / 8] &= static_cast<uint8_t>(~(1u << (block % 8)));
       },
       true},
      {"a file named as a sound starts with other bytes",
       [](TPlaces& p, std::vector<uint8_t>& d) { d[p.Volume.clusterDiskOffset(p.Item("/docs/deep/song.wav")->cluster) + 9] ^= 1; },
       true},
      {"a system entry in a folder",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         const int64_t set = p.Item("/docs/a.txt")->fileofs;
         d[set] = 0x81;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto disk = LoadFakeDisk(image.path, 512);
    disk->open(false);
    {
      TExFATVolume before(disk.get(), nullptr);
      ASSERT_TRUE(before.mount(true));
      std::unique_ptr<TVolumeItem> root(before.getRootItem());
      std::map<std::string, TVolumeItem*> items;
      CollectItems(root.get(), items);
      TPlaces places{before, items};
      c.Damage(places, disk->Data);
      if (HasFatalFailure()) return;
    }
    TExFATVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    const TStructureTally tally = volume.checkStructures();
    // The bitmap, the up-case table, three folders and the files' clusters.
    ExpectTally(tally, 5, c.Disagrees);
    disk->close();
  }
  // Everything past the boot region and the table from elsewhere: judged without harm, mostly disagreeing.
  auto disk = LoadFakeDisk(image.path, 512);
  std::mt19937 random(7);
  TExFATVolume probe(disk.get(), nullptr);
  disk->open(false);
  ASSERT_TRUE(probe.mount(false));
  const int64_t heap = probe.clusterDiskOffset(2);
  for (size_t i = static_cast<size_t>(heap); i < disk->Data.size(); ++i) disk->Data[i] = static_cast<uint8_t>(random());
  TExFATVolume volume(disk.get(), nullptr);
  if (volume.mount(true)) {
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    const TStructureTally tally = volume.checkStructures();
    EXPECT_GT(tally.Disagree, tally.Agree);
  }
  disk->close();
}

// A volume the FUSE driver filled: four folders of files of many sizes, some named and made as photos.
// Checked as it lies, every place agrees; read with its stripes of 64 KiB swapped in pairs past the first
// 4 MiB (a RAID layout that places the boot region, the FAT and the system files right, the files'
// clusters wrong), many places disagree, not one or two.
TEST(ExFATStructures, ADriverMadeVolumeAgreesEverywhereAndAWrongLayoutDisagreesAtManyPlaces) {
  TTempDir temp;
  TExFATFuseVolume card(temp, "card.img", 32 << 20, "4K", "KVCARD");
  if (!card.Why().empty()) GTEST_SKIP() << card.Why();
  const std::string kinds = temp / "kinds";
  std::filesystem::create_directories(kinds);
  int rc = -1;
  RunCapture({Python3(), std::string(std::getenv("KV_SOURCE_DIR") ? std::getenv("KV_SOURCE_DIR") : ".") +
                             "/tests/support/kindfiles.py", kinds, "11", "a.jpg:60000", "b.png:40000", "c.zip:50000"},
             &rc);
  for (int folder = 1; folder <= 4; ++folder) {
    const std::string dir = "folder " + std::to_string(folder);
    ASSERT_TRUE(card.Mkdir(dir));
    for (int i = 1; i <= 25; ++i)
      ASSERT_TRUE(card.Write(dir + "/file " + std::to_string(i) + ".bin", SeededBytes(1000 + (i * 7919 + folder) % 60000, i)));
    if (rc == 0)
      for (const char* name : {"a.jpg", "b.png", "c.zip"})
        ASSERT_TRUE(card.Write(dir + "/" + name, TTempDir::ReadFile(kinds + "/" + name)));
  }
  ASSERT_TRUE(card.Finish());

  const auto tallyOf = [](TFakeDisk& disk) {
    disk.open(false);
    TExFATVolume volume(&disk, nullptr);
    TStructureTally tally;
    if (volume.mount(true)) {
      std::unique_ptr<TVolumeItem> root(volume.getRootItem());
      tally = volume.checkStructures();
    }
    disk.close();
    return tally;
  };
  auto disk = LoadFakeDisk(card.Image(), 512);
  const TStructureTally right = tallyOf(*disk);
  EXPECT_EQ(right.Disagree, 0u);
  EXPECT_GE(right.Agree, 400u) << "every set of the 112 files is a place of its own, and so are its clusters";

  constexpr size_t kStripe = 65536;
  for (size_t at = 4 << 20; at + 2 * kStripe <= disk->Data.size(); at += 2 * kStripe)
    std::swap_ranges(disk->Data.begin() + at, disk->Data.begin() + at + kStripe, disk->Data.begin() + at + kStripe);
  const TStructureTally wrong = tallyOf(*disk);
  EXPECT_GE(wrong.Disagree, 40u) << "agree=" << wrong.Agree;
  TStructureTally first;
  first.StopAtFirstDisagree = true;
  disk->open(false);
  {
    TExFATVolume volume(disk.get(), nullptr);
    ASSERT_TRUE(volume.mount(true));
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    first = volume.checkStructures(true);
  }
  disk->close();
  EXPECT_EQ(first.Disagree, 1u) << "a check that asks only whether anything disagrees stops at the first place";
}

}  // namespace structures_test
