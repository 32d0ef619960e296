// ctest-labels: ntfs
// Volumes with clusters above 64 KiB, whose boot sector writes sectors per cluster as a power-of-two code
// (0xF8 = 256 sectors, 0xF4 = 4096 sectors): made by mkntfs, filled by ntfscp, browsed with the contents
// ntfs-3g reads, and found again by the lost-volume scan.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>

#include "readers/registerreaders.h"
#include "engine/recovery.h"
#include "engine/recoveryutils.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/filedisk.h"

namespace bigclusters_test {

struct TBigCase {
  int sizeMiB;
  uint32_t cluster;
  uint8_t code;  // byte 0x0D of the boot sector
};

// The files ntfscp wrote, by name, with the bytes ntfs-3g reads back.
std::map<std::string, std::string> Fill(const std::string& img, TTempDir& dir, uint32_t cluster) {
  const std::map<std::string, std::string> files = {
      {"small.txt", "hello\n"},
      {"one_cluster_and_a_bit.bin", RandomBytes(cluster + 1000, 1)},
      {"three_clusters.bin", RandomBytes(3 * cluster - 7, 2)},
      {"mixed.bin", RandomBytes(5000, 3) + std::string(cluster, '\0') + RandomBytes(cluster / 2, 4)},
  };
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : files) {
    if (!NtfsCp(img, dir.WriteFile("src", bytes), name)) return {};
    out[name] = RunCapture({"ntfscat", img, name});
    if (out[name] != bytes) return {};
  }
  return out;
}

class NTFSBigClusters : public ::testing::TestWithParam<TBigCase> {};

TEST_P(NTFSBigClusters, BrowseListsFilesWithTheBytesNtfs3gReads) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("ntfscat")) GTEST_SKIP() << "ntfscat missing";
  const TBigCase c = GetParam();
  TTempDir dir;
  const std::string img = dir / "big.img";
  ASSERT_TRUE(MakeNTFSImage(img, c.sizeMiB, {"-c", std::to_string(c.cluster)}));
  {
    std::ifstream in(img, std::ios::binary);
    char boot[512] = {};
    in.read(boot, sizeof boot);
    ASSERT_EQ(static_cast<uint8_t>(boot[0x0D]), c.code);
  }
  const auto files = Fill(img, dir, c.cluster);
  ASSERT_EQ(files.size(), 4u);
  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(img);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanBrowse;
  engine.openDiskAsVolume(true);
  auto* volume = dynamic_cast<TNTFSVolume*>(engine.FAnalyseVolume);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->getAllocBlockSize(), c.cluster);
  EXPECT_TRUE(volume->Params->BootSectorValid);
  TVolumeItem* root = engine.FRootItem;
  ASSERT_NE(root, nullptr);
  if (!root->hasChildren()) root->addChildren(0, 0);
  std::map<std::string, std::string> got;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
    TVolumeItem* item = root->getChild(i, true);
    if (!files.count(item->getName())) continue;
    std::string data(static_cast<size_t>(item->getSize()), '\0');
    int64_t done = 0;
    while (done < item->getSize()) {
      const int32_t got1 = item->readData(done, data.data() + done,
                                          static_cast<int32_t>(std::min<int64_t>(item->getSize() - done, 1 << 20)));
      if (got1 <= 0) break;
      done += got1;
    }
    got[item->getName()] = data;
  }
  EXPECT_EQ(got.size(), files.size());
  for (const auto& [name, bytes] : files) EXPECT_TRUE(got[name] == bytes) << name;
  engine.setDisk(nullptr);
}

// The lost-volume scan reads every block: one small volume of 128 KiB clusters.
TEST(NTFSBigClustersScan, LostVolumeScanFindsTheVolume) {
  NTFS_REQUIRE_TOOLS();
  const TBigCase c{64, 131072, 0xF8};
  TTempDir dir;
  const std::string img = dir / "v.img";
  ASSERT_TRUE(MakeNTFSImage(img, c.sizeMiB, {"-c", std::to_string(c.cluster)}));
  // The volume starts 1 MiB into a larger disk.
  const std::string mib(1 << 20, '\0');
  const std::string raw = dir.WriteFile("raw.img", mib + TTempDir::ReadFile(img) + mib);
  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(raw);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
  engine.FScanType = TScanType::scanLostVolumes;
  engine.doScan();
  std::set<std::pair<int64_t, int64_t>> parts;
  for (int32_t i = 0; i < engine.FDisk->GetPartitionCount(); ++i) {
    auto* p = dynamic_cast<TPartition*>(engine.FDisk->GetPartition(i));
    if (p && p->GetIsLostVolume()) parts.insert({p->firstBlock, p->lastBlock});
  }
  const int64_t blocks = int64_t(c.sizeMiB) << 11;
  EXPECT_EQ(parts, (std::set<std::pair<int64_t, int64_t>>{{2048, 2048 + blocks - 1}}));
  engine.setDisk(nullptr);
}

// A file record is read by itself: on a volume of 2 MiB clusters, loading records by number (as the
// deleted-file scan does for every record of the MFT) reads their 1 KiB each, not the cluster that holds
// them, which made that scan read 2 MiB per record.
TEST(NTFSBigClustersScan, RecordsByNumberReadTheirOwnBytes) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "records.img";
  ASSERT_TRUE(MakeNTFSImage(img, 1024, {"-c", "2097152"}));
  EnsureTestLogger();
  TFileDisk disk(img, 512);
  ASSERT_TRUE(disk.open(false));
  {
    TNTFSVolume volume(&disk, nullptr);
    ASSERT_TRUE(volume.mount(false));
    ASSERT_EQ(volume.getAllocBlockSize(), 2097152u);
    ASSERT_EQ(volume.Params->BytesPerFileRecord, 1024u);
    const int64_t before = disk.BlocksRead;
    for (int64_t n = 0; n < 64; ++n) {
      std::unique_ptr<TFileRecord> record(TFileRecord::CreateFromMFTNo(n, &volume, TRecParse::RF_ATTRIBUTES));
      ASSERT_NE(record, nullptr);
      if (n < 12) {
        EXPECT_TRUE(record->isValid()) << n;
      }
    }
    // Two blocks per record, and some for the attributes the system files keep outside their records.
    std::fprintf(stderr, "blocks read: %lld\n", static_cast<long long>(disk.BlocksRead - before));
    EXPECT_LT(disk.BlocksRead - before, 64 * 2 + 4096) << "a record read its whole cluster";
  }
  disk.close();
}

INSTANTIATE_TEST_SUITE_P(Clusters, NTFSBigClusters,
                         ::testing::Values(TBigCase{64, 131072, 0xF8}, TBigCase{1024, 2097152, 0xF4}),
                         [](const auto& info) { return std::to_string(info.param.cluster / 1024) + "KiB"; });

}  // namespace bigclusters_test
