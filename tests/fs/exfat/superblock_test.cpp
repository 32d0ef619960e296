// The boot sector: which sectors are valid, the 512-byte minimum, and the cluster-size tables.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../../support/capture_sink.h"
#include "core/streams.h"
#include "fs/exfat/exfatsuperblock.h"

namespace superblock_test {

// Each field is a boot-sector value that a row may override. The defaults give 512-byte sectors
// (blockbits 9), 8 sectors a cluster (clusterbits 3, so 4096-byte clusters) and 131072 sectors,
// i.e. 64 MiB.
struct TBootFields {
  const char* oem = "EXFAT   ";
  uint8_t fatcount = 1;
  uint8_t major = 1;
  uint8_t minor = 0;
  uint8_t blockbits = 9;
  uint8_t clusterbits = 3;
  uint8_t sig510 = 0x55;
  uint8_t sig511 = 0xAA;
  uint64_t blockcount = 131072;
};

// Builds a 512-byte sector that is zero except for the written fields. The FAT, heap, count and
// root values are fixed for every row, so only the fields of TBootFields vary.
std::vector<uint8_t> BootSector(const TBootFields& f) {
  std::vector<uint8_t> s(512, 0);
  // Exactly 8 bytes are copied, so every oem string here is 8 characters, padded with blanks.
  std::memcpy(s.data() + 3, f.oem, 8);
  std::memcpy(s.data() + 72, &f.blockcount, 8);
  const uint32_t fatStart = 2048, fatLen = 128, heap = 4096, count = 15872, root = 5;
  std::memcpy(s.data() + 80, &fatStart, 4);
  std::memcpy(s.data() + 84, &fatLen, 4);
  std::memcpy(s.data() + 88, &heap, 4);
  std::memcpy(s.data() + 92, &count, 4);
  std::memcpy(s.data() + 96, &root, 4);
  // Minor is written at 104 and major at 105; the version rows rely on this order to get their log
  // lines.
  s[104] = f.minor;
  s[105] = f.major;
  s[108] = f.blockbits;
  s[109] = f.clusterbits;
  s[110] = f.fatcount;
  s[510] = f.sig510;
  s[511] = f.sig511;
  return s;
}

struct TValidityRow {
  const char* what;
  TBootFields fields;
  bool valid;
  const char* logged;  // a DEBUG line that must appear, or nullptr for none at all
};

class ExFATSuperBlockTest : public LoggedTest {};

// Each row gives the expected validity and, optionally, a DEBUG line the check must log.
TEST_F(ExFATSuperBlockTest, ValidationTable) {
  const TValidityRow rows[] = {
      {"mkfs sector", {}, true, nullptr},
      {"zero FATs", {.fatcount = 0}, false, nullptr},
      {"three FATs", {.fatcount = 3}, false, nullptr},
      {"other name", {.oem = "NTFS    "}, false, nullptr},
      {"version 1.1", {.minor = 1}, false, "unsupported version minor 1"},
      {"version 2.0", {.major = 2}, false, "unsupported version major 2"},
      {"signature AA 55", {.sig510 = 0xAA, .sig511 = 0x55}, false, "wrong signature (<>0x55AA): 0xaa55"},
      {"blockbits 8", {.blockbits = 8, .clusterbits = 4}, false, "unsupported geometry"},
      {"blockbits 13", {.blockbits = 13, .clusterbits = 0}, false, "unsupported geometry"},
      {"cluster shift sum 26", {.blockbits = 12, .clusterbits = 14}, false, "unsupported geometry"},
      {"cluster shift sum 25 (32 MiB)", {.blockbits = 9, .clusterbits = 16}, true, nullptr},
      {"4 KiB sectors", {.blockbits = 12, .clusterbits = 0}, true, nullptr},
      {"shift past 32 bits", {.blockbits = 9, .clusterbits = 40}, false, "unsupported geometry"},
  };
  for (const TValidityRow& row : rows) {
    SCOPED_TRACE(row.what);
    // The capture is cleared per row so that a line logged by an earlier row cannot satisfy this
    // one.
    Capture->Clear();
    TExFATSuperBlock sb;
    const auto sector = BootSector(row.fields);
    // A full 512-byte read succeeds for every row; validity is judged only by isValid().
    ASSERT_TRUE(sb.readFromBuffer(sector.data(), static_cast<int64_t>(sector.size())));
    EXPECT_EQ(sb.isValid(), row.valid);
    if (row.logged) EXPECT_TRUE(Capture->Contains(row.logged));
    // A row rejected without an expected line must not log any "unsupported" message either.
    if (!row.valid && !row.logged) EXPECT_FALSE(Capture->Contains("unsupported")) << "no log line expected";
    if (row.valid) {
      EXPECT_EQ(sb.blocksizeLogical, 1u << row.fields.blockbits);
      // Cluster size is 2^(blockbits+clusterbits): 9+16=25 gives 32 MiB and is accepted, while a
      // sum of 26 is rejected.
      EXPECT_EQ(sb.clustersize, uint64_t{1} << (row.fields.blockbits + row.fields.clusterbits));
    }
  }
}

TEST(ExFATSuperBlock, ExactlyOneSectorIsEnoughAndLessClearsEarlierFields) {
  TExFATSuperBlock sb;
  auto sector = BootSector({});
  ASSERT_TRUE(sb.readFromBuffer(sector.data(), 512));
  EXPECT_TRUE(sb.isValid());
  EXPECT_EQ(sb.fatblockstart, 2048);
  EXPECT_EQ(sb.clustercount, 15872);
  EXPECT_EQ(sb.rootdircluster, 5);
  // Bytes 510 and 511 (0x55, 0xAA) read as 0x55AA; the swapped row logs 0xaa55.
  EXPECT_EQ(sb.signature, 0x55AA);

  // A shorter read must not leave the sector before it looking valid.
  EXPECT_FALSE(sb.readFromBuffer(sector.data(), 511));
  // A read one byte short returns false and zeroes the fields parsed before, so nothing
  // valid-looking remains.
  EXPECT_FALSE(sb.isValid());
  EXPECT_EQ(sb.fatblockstart, 0);
  EXPECT_EQ(sb.clustercount, 0);
}

// With superblockOfs 1024 the stream must hold 1024+512=1536 bytes; 1535 fails and clears
// validity.
TEST(ExFATSuperBlock, SuperblockOffsetIntoAStream) {
  std::vector<uint8_t> buffer(2048, 0);
  const auto sector = BootSector({});
  std::memcpy(buffer.data() + 1024, sector.data(), 512);
  TBufMemoryStream stream(buffer.data(), 1536);
  TExFATSuperBlock sb;
  sb.superblockOfs = 1024;
  EXPECT_TRUE(sb.readFromStream(stream));
  EXPECT_TRUE(sb.isValid());
  TBufMemoryStream shorter(buffer.data(), 1535);
  EXPECT_FALSE(sb.readFromStream(shorter));
  EXPECT_FALSE(sb.isValid());
}

// 0x123456789 needs more than 32 bits, so this checks that all 8 bytes at offset 72 are read.
TEST(ExFATSuperBlock, VolumeLengthOf2To32SectorsIsReadWhole) {
  TExFATSuperBlock sb;
  const auto sector = BootSector({.blockcount = 0x123456789ULL});
  ASSERT_TRUE(sb.readFromBuffer(sector.data(), 512));
  EXPECT_EQ(sb.blockcount, 0x123456789LL);
}

// A size that is not a power of two is refused with a log line, and clustersize ends as 32768.
// With 512-byte sectors, 4096 gives 8 sectors a cluster (bits 3). 16384-byte sectors are refused,
// so the size stays 512. After that, 4096-byte sectors equal the cluster size, so
// blocksperclusterbits is 0.
TEST_F(ExFATSuperBlockTest, ClusterSizeSettersRefuseInvalidSizes) {
  TExFATSuperBlock sb;
  sb.setClusterSize(3000);
  EXPECT_EQ(sb.clustersize, 32768u);
  EXPECT_TRUE(Capture->Contains("invalid exFAT clusterSize=3000"));
  sb.setClusterSize(4096);
  EXPECT_EQ(sb.clustersize, 4096u);
  EXPECT_EQ(sb.blocksperclusterbits, 3);
  sb.setBlockSizeLogical(16384);
  EXPECT_EQ(sb.blocksizeLogical, 512u);
  sb.setBlockSizeLogical(4096);
  EXPECT_EQ(sb.blockbits, 12);
  EXPECT_EQ(sb.blocksperclusterbits, 0);
}

// Default sizes: below 256 MiB it is 4 KiB, up to 32 GiB it is 32 KiB, below 256 TiB it is 128
// KiB, and from 256 TiB it is 0. Valid sizes are powers of two from 512 to 32 MiB.
TEST(ExFATClusterSizes, DefaultSizeTable) {
  const struct {
    int64_t volume;
    uint32_t size;
  } rows[] = {{255LL << 20, 4096},  {256LL << 20, 32768},    {31LL << 30, 32768},
              {32LL << 30, 131072}, {(256LL << 40) - 1, 131072}, {256LL << 40, 0}};
  for (const auto& r : rows) EXPECT_EQ(ExFatDefaultClusterSize(r.volume), r.size) << r.volume;
  EXPECT_TRUE(ExFatIsValidClusterSize(512));
  EXPECT_TRUE(ExFatIsValidClusterSize(33554432));
  EXPECT_FALSE(ExFatIsValidClusterSize(67108864));
  EXPECT_FALSE(ExFatIsValidClusterSize(3000));
}

// The default size comes first, then the other valid sizes ascending, up to a cap that grows with
// the volume: 512 KiB for 1 MiB, 32 MiB for 1 GiB.
TEST(ExFATClusterSizes, CandidateLists) {
  std::vector<uint32_t> list;
  ExFatClusterSizeList(1 << 20, &list);
  EXPECT_EQ(list, (std::vector<uint32_t>{4096, 512, 1024, 2048, 8192, 16384, 32768, 65536, 131072, 262144, 524288}));
  list.clear();
  ExFatClusterSizeList(1LL << 30, &list);
  EXPECT_EQ(list, (std::vector<uint32_t>{32768, 512, 1024, 2048, 4096, 8192, 16384, 65536, 131072, 262144, 524288,
                                         1048576, 2097152, 4194304, 8388608, 16777216, 33554432}));
  // A null list only has to be accepted without crashing.
  ExFatClusterSizeList(1 << 20, nullptr);
}

}  // namespace superblock_test
