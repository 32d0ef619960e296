// ctest-labels: ntfs-n1
// Boot-sector parameters: the record and index size rules, corrections, and the cluster read limits.

#include <gtest/gtest.h>

#include "fs/ntfs/ntfsparams.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/capture_sink.h"

namespace bootparams_test {
// The defaults are the first row's boot sector, which the table expects to give 4096-byte
// clusters, 1024-byte records and 4096-byte index blocks.
struct TBoot {
  uint16_t bps = 512;
  uint8_t spc = 8;
  uint64_t totalSectors = 65535;
  uint32_t recWord = 0xF6;
  uint32_t idxWord = 0x01;
};
// Every byte the parser might read starts at zero, so each row sets only the sector size (0x0B),
// sectors per cluster (0x0D), total sectors (0x28) and the record and index words (0x40, 0x44).
// The MFT cluster at 0x30 is held at 4 for every row.
void Fill(TNTFSParams& p, const TBoot& b) {
  std::memset(p.BootSector, 0, 512);
  std::memcpy(p.BootSector + 0x0B, &b.bps, 2);
  p.BootSector[0x0D] = b.spc;
  std::memcpy(p.BootSector + 0x28, &b.totalSectors, 8);
  const uint64_t mft = 4;
  std::memcpy(p.BootSector + 0x30, &mft, 8);
  std::memcpy(p.BootSector + 0x40, &b.recWord, 4);
  std::memcpy(p.BootSector + 0x44, &b.idxWord, 4);
}

// The disk has 65536 units. The row whose boot sector gives no total expects 65536 * 512 bytes, so
// this size is what that fallback is checked against.
TEST(NTFSParams, BootSectorRows) {
  TFakeDisk disk(65536);
  struct Row {
    const char* what;
    TBoot boot;
    bool valid;
    uint32_t clus, rec, idx;
    int64_t total;
  };
  // Invalid rows still expect every field to be filled. For example, record word 0xFF gives 2
  // bytes, which is too small, and the row expects 4096 with valid false. In the row for 0xF4 with
  // 512-byte sectors, 4096 sectors make a 2 MiB cluster, (1 << 21) sectors make 1 GiB, and there
  // are 512 clusters in all.
  const Row rows[] = {
      {"record word 0xF6 gives 1024", {512, 8, 65535, 0xF6, 0x01}, true, 4096, 1024, 4096, 65535 * 512},
      {"record word 0x01 with 4096-byte clusters", {512, 8, 65535, 0x01, 0x01}, true, 4096, 4096, 4096, 65535 * 512},
      {"record word 0x90 gives 4096 uncorrected", {512, 8, 65535, 0x90, 0x01}, true, 4096, 4096, 4096, 65535 * 512},
      {"record word 0xFF gives 2, corrected", {512, 8, 65535, 0xFF, 0x01}, false, 4096, 4096, 4096, 65535 * 512},
      {"index word 0xF0 gives 65536", {512, 8, 65535, 0xF6, 0xF0}, true, 4096, 1024, 65536, 65535 * 512},
      {"record word 0xF0 gives 4096", {512, 8, 65535, 0xF0, 0x01}, true, 4096, 4096, 4096, 65535 * 512},
      {"record word 0 is invalid", {512, 8, 65535, 0x00, 0x01}, false, 4096, 4096, 4096, 65535 * 512},
      {"record word 0x7F with 64 KiB clusters", {512, 128, 65535, 0x7F, 0x01}, false, 65536, 4096, 65536,
       65535 * 512},
      {"bad sector size, no sectors per cluster, no total", {520, 0, 0, 0xF6, 0x01}, false, 4096, 1024, 4096,
       65536 * 512},
      {"512 KiB clusters of 4096-byte sectors", {4096, 128, 8192, 0xF6, 0xF4}, true, 524288, 1024, 4096,
       8192 * 4096},
      {"a cluster above 2 MiB", {32768, 128, 8192, 0xF6, 0x01}, false, 262144, 1024, 4096, int64_t(8192) * 32768},
      {"0xF4: 4096 sectors, 2 MiB clusters", {512, 0xF4, 1 << 21, 0xF6, 0xF4}, true, 2097152, 1024, 4096,
       int64_t(1) << 30},
      {"0xF8: 256 sectors, 128 KiB clusters", {512, 0xF8, 1 << 19, 0xF6, 0xF4}, true, 131072, 1024, 4096,
       int64_t(1) << 28},
      {"0xFF: 2 sectors", {512, 0xFF, 65535, 0xF6, 0x01}, true, 1024, 1024, 1024, 65535 * 512},
      {"0xF3 is no power-of-two code", {512, 0xF3, 65535, 0xF6, 0x01}, false, 4096, 1024, 4096, 65535 * 512},
      {"0xF4 of 4096-byte sectors is above 2 MiB", {4096, 0xF4, 8192, 0xF6, 0xF4}, false, 32768, 1024, 4096,
       int64_t(8192) * 4096},
  };
  // A fresh TNTFSParams for each row keeps a correction made in one row from leaking into the
  // next.
  for (const auto& row : rows) {
    TNTFSParams p(&disk);
    Fill(p, row.boot);
    EXPECT_EQ(p.CalcParamsFromBootB(), row.valid) << row.what;
    EXPECT_EQ(p.BootSectorValid, row.valid) << row.what;
    EXPECT_EQ(p.BytesPerClus, row.clus) << row.what;
    EXPECT_EQ(p.BytesPerFileRecord, row.rec) << row.what;
    EXPECT_EQ(p.BytesPerIndexBlock, row.idx) << row.what;
    EXPECT_EQ(p.TotalBytes, row.total) << row.what;
    // The cluster count is whole clusters only. For example, 65535 * 512 = 33553920 bytes divided
    // by 4096 gives 8191, and the partial last cluster is dropped.
    EXPECT_EQ(p.CountOfClusters, row.total / row.clus) << row.what;
  }
}

// The volume has 16 clusters of 4096 bytes, numbered 0..15. Reading 14 + 2 ends on cluster 15.
// Reading 15 + 2 would need cluster 16, and -1 is before the start. The last call asks for 3
// clusters, which is 12288 bytes, into an 8192-byte buffer.
TEST(NTFSParams, ClusterReadsEndAtTheLastCluster) {
  TMemVolume mv(4096, 16);
  std::vector<uint8_t> buf(2 * 4096);
  EXPECT_TRUE(mv.Volume->ReadClusters(14, 2, buf.data(), static_cast<uint32_t>(buf.size())));
  EXPECT_FALSE(mv.Volume->ReadClusters(15, 2, buf.data(), static_cast<uint32_t>(buf.size())));
  EXPECT_FALSE(mv.Volume->ReadClusters(-1, 1, buf.data(), static_cast<uint32_t>(buf.size())));
  EXPECT_FALSE(mv.Volume->ReadClusters(0, 3, buf.data(), static_cast<uint32_t>(buf.size())));
}

TEST(NTFSParams, LargeUnalignedReadsAreSplit) {
  // 1 KiB clusters on a volume that starts 512 bytes into the disk: reads above 8 MiB go in pieces.
  TMemVolume mv(1024, 10 * 1024, 512);
  // Each cluster holds the low byte of its own number, so any byte shows which cluster it came
  // from.
  for (int64_t c = 0; c < 10 * 1024; ++c) mv.FillCluster(c, static_cast<uint8_t>(c & 0xFF));
  std::vector<uint8_t> buf(10 * 1024 * 1024);
  // The volume has 10 * 1024 clusters of 1 KiB, which is 10 MiB. That is above the 8 MiB at which
  // reads are split, and the 512-byte start offset makes the read unaligned.
  ASSERT_TRUE(mv.Volume->ReadClusters(0, 10 * 1024, buf.data(), static_cast<uint32_t>(buf.size())));
  // Stepping by 511 samples clusters across every piece of the split read. Byte 7 of cluster c
  // must be c & 0xFF, so a piece written at the wrong place would show up here.
  for (int64_t c = 0; c < 10 * 1024; c += 511) EXPECT_EQ(buf[c * 1024 + 7], c & 0xFF);
}

}  // namespace bootparams_test
