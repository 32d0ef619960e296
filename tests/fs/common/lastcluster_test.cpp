// ctest-labels: exfat
// A deleted file whose last cluster alone a live file took since: its read would take that cluster (the file
// needs its partial last cluster too), so it is told, never listed whole with the live file's bytes at its
// end. On FAT32 by mtools, the next-free hint leads the live file onto that cluster; on exFAT by the FUSE
// driver, a live file's bytes and the bitmap take that cluster.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "../exfat/exfat_fixture.h"
#include "../exfat/exfat_fuse.h"
#include "core/byteorder.h"
#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "tests/fs/fat/cameracard.h"
#include "tests/fs/fat/fatfixture.h"

namespace lastcluster_test {

// Five and a half clusters of 4 KiB.
const std::string kDeleted = SeededBytes(5 * 4096 + 2048, 71);
const std::string kAfter = SeededBytes(3000, 72);
const std::string kTaker = SeededBytes(1000, 73);

struct TCard {
  std::string Image;
  std::string Why;
};

// FAT32 of 4 KiB clusters: DELETED.BIN then AFTER.BIN; DELETED.BIN goes, and with the next-free hint set
// just before its last cluster the next file written (into a folder, so the deleted entry stays) takes it.
TCard Fat32(const TTempDir& dir) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "mshowfat"})
    if (!HaveTool(tool)) return {"", std::string(tool) + " is not available"};
  const std::string img = fatfixture::MakeFat(dir, "fat32.img", 32, 300 << 20, {"-s", "8"});
  if (img.empty() || !fatfixture::Mkdir(img, "::/SUB") || !fatfixture::Put(dir, img, "::/DELETED.BIN", kDeleted) ||
      !fatfixture::Put(dir, img, "::/AFTER.BIN", kAfter))
    return {"", "mtools failed"};
  const auto runs = fatfixture::ClusterRuns(img, "::/DELETED.BIN");
  if (runs.size() != 1 || runs[0].second - runs[0].first != 5 || !fatfixture::Del(img, "::/DELETED.BIN"))
    return {"", "mtools did not write the file in one run"};
  // The hint names the last cluster given out; the search goes on after it.
  {
    std::fstream f(img, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t hint = static_cast<uint32_t>(runs[0].second - 1);
    f.seekp(512 + 492).write(reinterpret_cast<const char*>(&hint), 4);
  }
  if (!fatfixture::Put(dir, img, "::/SUB/TAKER.BIN", kTaker)) return {"", "mtools failed"};
  const auto taken = fatfixture::ClusterRuns(img, "::/SUB/TAKER.BIN");
  if (taken.size() != 1 || taken[0].first != runs[0].second) return {"", "the live file did not take the last cluster"};
  return {img, ""};
}

// exFAT of 4 KiB clusters by the FUSE driver: deleted.bin (written in one run) then after.bin; deleted.bin
// goes, and a live file's bytes take its last cluster, which the bitmap gives to that file.
TCard ExFat(const TTempDir& dir) {
  TExFATFuseVolume v(dir, "exfat.img", 32 << 20, "4K", "KVLAST");
  if (!v.Why().empty()) return {"", v.Why()};
  if (!v.Write("deleted.bin", kDeleted) || !v.Write("after.bin", kAfter) || !v.Remove("deleted.bin") || !v.Finish())
    return {"", "the FUSE driver did not write the files"};
  std::string inode;
  const std::vector<uint32_t> clusters = TskClusters(v.Image(), "deleted.bin", inode);
  if (clusters.size() != 6) return {"", "the deleted file's clusters are not known"};
  const TExFATImageGeometry g = ReadExFATGeometry(v.Image());
  const std::string root = ReadImage(v.Image(), g.clusterOfs(g.rootCluster), static_cast<size_t>(g.clusterSize));
  for (size_t at = 0; at + 32 <= root.size(); at += 32) {
    if (static_cast<uint8_t>(root[at]) != 0x81) continue;
    const int64_t bitmap = g.clusterOfs(LE32(reinterpret_cast<const uint8_t*>(root.data() + at + 20)));
    const uint32_t last = clusters.back() - 2;
    const auto bits = static_cast<uint8_t>(ReadImage(v.Image(), bitmap + last / 8, 1)[0] | (1u << (last % 8)));
    PatchImage(v.Image(), bitmap + last / 8, &bits, 1);
    PatchImage(v.Image(), g.clusterOfs(clusters.back()), kTaker.data(), kTaker.size());
    return {v.Image(), ""};
  }
  return {"", "no bitmap entry"};
}

struct TRow {
  const char* name;
  TCard (*make)(const TTempDir&);
  const char* deleted;  // as the listing names it
  const char* after;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.name; }

class LastClusterTaken : public ::testing::TestWithParam<TRow> {
protected:
  void SetUp() override { EnsureTestLogger(); }
  TTempDir Temp;
};

TEST_P(LastClusterTaken, TheDeletedFileIsTold) {
  const TRow& row = GetParam();
  const TCard card = row.make(Temp);
  SKIP_IF(card.Why);
  RegisterAllReaders();
  TImageDisk disk(card.Image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanBrowse;
  engine.openDiskAsVolume(true);
  ASSERT_NE(engine.FRootItem, nullptr);
  std::map<std::string, TVolumeItem*> listed;
  for (const auto& [path, item] : fatfixture::Tree(engine.FRootItem)) listed[path.substr(path.rfind('/') + 1)] = item;
  ASSERT_TRUE(listed.count(row.deleted) && listed.count(row.after));
  TVolumeItem* deleted = listed.at(row.deleted);
  EXPECT_TRUE(deleted->isDeleted());
  // Read as one run from its first cluster: the run its entry names, or the free clusters from its first.
  if (row.make == ExFat) EXPECT_TRUE(deleted->hasFlag(TVolumeItemFlag::DATA_CONTIGUOUS));
  EXPECT_TRUE(deleted->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || deleted->hasFlag(TVolumeItemFlag::DATA_GUESSED))
      << "listed whole, the live file's bytes at its end";
  EXPECT_NE(Sha256(ReadChunked(deleted)), Sha256(kDeleted));
  EXPECT_EQ(Sha256(ReadChunked(listed.at(row.after))), Sha256(kAfter));
  engine.setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, LastClusterTaken,
                         ::testing::Values(TRow{"Fat32ByMtools", Fat32, "_ELETED.BIN", "AFTER.BIN"},
                                           TRow{"ExFatByFuse", ExFat, "deleted.bin", "after.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace lastcluster_test
