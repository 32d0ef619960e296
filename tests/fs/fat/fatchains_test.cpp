// Live files whose chains in the table loop or cross, as a damaged table leaves them (the image written by
// mtools, then its table damaged in both copies as a crash or a bad write leaves it): a chain that comes
// back to a cluster it passed is read up to there and told incomplete in the list; two chains that run into
// one cluster make both files told. A sound file beside them is read exact and untold. A link to cluster 1
// ends a live chain where the walk of the live files' clusters meets it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "fs/fat/fatliveclusters.h"
#include "fs/fat/fatvolume.h"
#include "storage/imagedisk.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/fs_tools.h"

namespace fatchains_test {
using namespace fatfixture;

struct TGeometry {
  int64_t FatOfs = 0;
  int64_t FatSize = 0;
  int FatCount = 0;
  int Bits = 0;
};

TGeometry ReadGeometry(const std::string& img) {
  const std::string b = ReadWhole(img).substr(0, 512);
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  TGeometry g;
  const int64_t bps = LE16(p + 11);
  g.FatOfs = LE16(p + 14) * bps;
  const int64_t fat16 = LE16(p + 22);
  g.FatSize = (fat16 ? fat16 : LE32(p + 36)) * bps;
  g.FatCount = p[16];
  g.Bits = fat16 ? 16 : 32;
  return g;
}

// Sets the table entry of a cluster in every copy of the table.
void SetLink(const std::string& img, const TGeometry& g, uint32_t cluster, uint32_t value) {
  std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
  for (int copy = 0; copy < g.FatCount; ++copy) {
    const int64_t at = g.FatOfs + copy * g.FatSize + int64_t(cluster) * (g.Bits / 8);
    if (g.Bits == 16) {
      const uint16_t v = static_cast<uint16_t>(value);
      f.seekp(at).write(reinterpret_cast<const char*>(&v), 2);
    } else {
      uint32_t old = 0;
      f.seekg(at).read(reinterpret_cast<char*>(&old), 4);
      const uint32_t v = (old & 0xF0000000u) | (value & 0x0FFFFFFFu);
      f.seekp(at).write(reinterpret_cast<const char*>(&v), 4);
    }
  }
}

struct TChainCase {
  const char* What;
  int Bits;
  int64_t Bytes;
};

class FatChains : public FatTest, public ::testing::WithParamInterface<TChainCase> {};

TEST_P(FatChains, ALoopIsCutAndToldAndCrossedChainsTellBothFiles) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  const TChainCase& c = GetParam();
  TTempDir dir;
  const std::string img = MakeFat(dir, "chains.img", c.Bits, c.Bytes, {"-s", "1", "-S", "512"});
  ASSERT_FALSE(img.empty());
  // Ten clusters each, one after the other.
  const std::map<std::string, std::string> files = {
      {"SOUND.BIN", Blob(5000, 1)}, {"LOOP.BIN", Blob(5000, 2)}, {"A.BIN", Blob(5000, 3)}, {"B.BIN", Blob(5000, 4)}};
  for (const char* name : {"SOUND.BIN", "LOOP.BIN", "A.BIN", "B.BIN"}) ASSERT_TRUE(Put(dir, img, std::string("::/") + name, files.at(name)));
  const TGeometry g = ReadGeometry(img);
  const uint32_t loop = EntryFirstClusterIn(img, "LOOP    BIN");
  const uint32_t a = EntryFirstClusterIn(img, "A       BIN");
  const uint32_t b = EntryFirstClusterIn(img, "B       BIN");
  ASSERT_TRUE(loop >= 2 && a >= 2 && b >= 2);
  // LOOP: its third cluster links back to its first (194 -> 195 -> 196 -> 194). A: its third link jumps into
  // B's chain at B's fourth cluster, so that A is as long as its size and reads B's last seven as its own.
  SetLink(img, g, loop + 2, loop);
  SetLink(img, g, a + 2, b + 3);

  TImageDisk disk(img);
  auto engine = BrowsingEngine(&disk);
  ASSERT_NE(engine, nullptr);
  std::map<std::string, TVolumeItem*> listed;
  for (const auto& [path, item] : Tree(engine->FRootItem))
    if (!item->isContainer()) listed[item->getName()] = item;
  for (const char* name : {"SOUND.BIN", "LOOP.BIN", "A.BIN", "B.BIN"}) ASSERT_TRUE(listed.count(name)) << name;

  // The list says it, before anything is saved.
  EXPECT_FALSE(listed["SOUND.BIN"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  EXPECT_TRUE(listed["LOOP.BIN"]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  EXPECT_EQ(listed["LOOP.BIN"]->doubtReason(), TDoubtReason::ChainLoops);
  for (const char* name : {"A.BIN", "B.BIN"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(listed[name]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    EXPECT_EQ(listed[name]->doubtReason(), TDoubtReason::ChainCrossed);
  }

  TVolumeItemList list;
  for (const auto& [name, item] : listed) list.PushBack(item);
  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  engine->FSavePath = out;
  engine->doSave(list);
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_EQ(Sha256(TTempDir::ReadFile(out + "/SOUND.BIN")), Sha256(files.at("SOUND.BIN")));
  // The loop's file holds its three clusters once, and the save says it ended there.
  std::map<std::string, TSaveParams::TFailureNote> failed;
  for (const auto& n : p.FFailures) failed[std::filesystem::path(n.Path).filename().string()] = n;
  ASSERT_TRUE(failed.count("LOOP.BIN")) << "saved whole with repeated clusters";
  EXPECT_EQ(failed["LOOP.BIN"].Kind, TSaveParams::TFailure::ReadEnded);
  EXPECT_EQ(failed["LOOP.BIN"].Done, 3 * 512);
  EXPECT_EQ(TTempDir::ReadFile(out + "/LOOP.BIN"), files.at("LOOP.BIN").substr(0, 3 * 512));
  // Both crossed files are named with the reason the list gave.
  std::map<std::string, TDoubtReason> named;
  for (const auto& note : p.FPossiblyDamaged) named[std::filesystem::path(note.Path).filename().string()] = note.Why;
  EXPECT_EQ(named.count("A.BIN"), 1u);
  EXPECT_EQ(named.count("B.BIN"), 1u);
  EXPECT_EQ(named.count("SOUND.BIN"), 0u);
  engine->setDisk(nullptr);
}

// A live chain whose link leads to cluster 1 (no cluster of the data area) ends there: the clusters the
// walk of the live files gives them are those before it, and cluster 0 and 1 are no file's.
TEST_P(FatChains, ALiveChainLinkingToClusterOneEndsThere) {
  FAT_REQUIRE_TOOLS("mkfs.fat", "mcopy");
  const TChainCase& c = GetParam();
  TTempDir dir;
  const std::string img = MakeFat(dir, "link1.img", c.Bits, c.Bytes, {"-s", "1", "-S", "512"});
  ASSERT_FALSE(img.empty());
  ASSERT_TRUE(Put(dir, img, "::/SOUND.BIN", Blob(5000, 1)) && Put(dir, img, "::/LINKED.BIN", Blob(5000, 2)));
  const uint32_t linked = EntryFirstClusterIn(img, "LINKED  BIN");
  ASSERT_GE(linked, 2u);
  SetLink(img, ReadGeometry(img), linked + 2, 1);

  TImageDisk disk(img);
  ASSERT_TRUE(disk.open(false));
  TFATVolume volume(&disk, nullptr);
  ASSERT_TRUE(volume.mountFAT(false, false, false));
  const TFATLiveClusters live(volume);
  // SOUND.BIN's ten clusters and LINKED.BIN's three up to the link.
  EXPECT_EQ(live.fileClusters(), 13u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_TRUE(live.holdsFileDataOnly(linked + k)) << k;
  EXPECT_FALSE(live.holdsFileDataOnly(linked + 3));
  EXPECT_FALSE(live.holdsFileDataOnly(0));
  EXPECT_FALSE(live.holdsFileDataOnly(1));
  disk.close();
}

const TChainCase kChains[] = {{"Fat16", 16, 16 << 20}, {"Fat32", 32, 40 << 20}};

INSTANTIATE_TEST_SUITE_P(Tables, FatChains, ::testing::ValuesIn(kChains),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace fatchains_test
