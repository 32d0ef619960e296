// Partition tables: byte-level fixtures for the damaged forms, and images made by sfdisk, sgdisk and
// xorriso whose partitions must match what mmls lists.
// ctest-labels: storage-s1
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/imagedisk.h"
#include "storage/partitions.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"
#include "tests/support/regex.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace partitiontable_test {

// One partition as the parser lists it; the defaulted equality lets whole listings be compared in
// one EXPECT_EQ, and the stream operator below lets gtest print both sides when they differ.
struct TListed {
  std::string Name;
  int64_t First;
  int64_t Count;
  int32_t Type;
  bool operator==(const TListed&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TListed& p) {
  return os << "{" << p.Name << ", " << p.First << ", " << p.Count << ", " << p.Type << "}";
}

// Collects the disk's partitions in the disk's own order, reading the start from
// TPartition::firstBlock and the count, name and type through its getters.
std::vector<TListed> Listing(TDisk& disk) {
  std::vector<TListed> out;
  for (int32_t i = 0; i < disk.GetPartitionCount(); ++i) {
    auto* p = static_cast<TPartition*>(disk.GetPartition(i));
    out.push_back({p->GetName(), p->firstBlock, p->GetBlockCount(), p->PartitionType()});
  }
  return out;
}

// Starts and lengths in the disk's blocks of the partitions mmls lists (optionally only one type).
std::vector<std::pair<int64_t, int64_t>> MmlsListing(const std::string& image, uint32_t blockSize,
                                                     const std::string& onlyDescription = "",
                                                     const std::string& mmlsBlockSize = "") {
  // The -b option is passed only when a block size is given; otherwise mmls chooses its own units,
  // which the loop below reads from its output.
  std::vector<std::string> args{"mmls"};
  if (!mmlsBlockSize.empty()) args.insert(args.end(), {"-b", mmlsBlockSize});
  args.push_back(image);
  const std::string out = RunCapture(args);
  std::vector<std::pair<int64_t, int64_t>> rows;
  // Stays 512 until a "Units are in N-byte sectors" line is seen; that line comes before the rows,
  // so each row is scaled by the unit mmls declared.
  int64_t unit = 512;
  TRegexMatch m;
  std::istringstream lines(out);
  std::string line;
  const TRegex unitRe(R"(Units are in (\d+)-byte sectors)");
  // Only rows whose second column is a number, optionally N:N, match. Groups 2, 3 and 4 are start,
  // end and length in units, and group 5 is the description. Rows with any other slot text are
  // skipped.
  const TRegex rowRe(R"(^\d+:\s+\d+(:\d+)?\s+(\d+)\s+(\d+)\s+(\d+)\s*(.*)$)");
  while (std::getline(lines, line)) {
    if (RegexSearch(line, unitRe, &m)) unit = std::stoll(m[1]);
    if (!RegexMatch(line, rowRe, &m)) continue;
    // The description filter is a substring test, so "Apple_HFS" matches any row whose description
    // contains it.
    if (!onlyDescription.empty() && m[5].find(onlyDescription) == std::string::npos) continue;
    // Converts from mmls units to the disk's blocks with integer division. For example, with
    // 2048-byte units and a 512-byte disk, a start of 16 becomes 16 * 2048 / 512 = 64.
    rows.emplace_back(std::stoll(m[2]) * unit / blockSize, std::stoll(m[4]) * unit / blockSize);
  }
  return rows;
}

// Drops names and types so that the parser's listing has the same shape as MmlsListing's rows.
std::vector<std::pair<int64_t, int64_t>> StartsAndLengths(TDisk& disk) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (auto& p : Listing(disk)) out.emplace_back(p.First, p.Count);
  return out;
}

// The shell's "command -v" exits with 0 only when the tool is found; the test skips otherwise.
bool HaveTool(const std::string& name) {
  int code = -1;
  RunCapture({"sh", "-c", "command -v " + name}, &code);
  return code == 0;
}

// Byte-level writers -------------------------------------------------------------------------------

void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  // Little-endian: 0x01020304 is written as 04 03 02 01, the byte order of MBR and GPT fields.
  for (int i = 0; i < 4; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The low 32 bits go first, so the 8 bytes are little-endian as a whole.
void Put64(std::vector<uint8_t>& d, size_t at, uint64_t v) {
  Put32(d, at, static_cast<uint32_t>(v));
  Put32(d, at + 4, static_cast<uint32_t>(v >> 32));
}
// Big-endian, the order of the Apple map's fields.
void PutBE16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v >> 8);
  d[at + 1] = static_cast<uint8_t>(v);
}
void PutBE32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  PutBE16(d, at, static_cast<uint16_t>(v >> 16));
  PutBE16(d, at + 2, static_cast<uint16_t>(v));
}

// Entry i of the table in `sector` starts at byte sector*512 + 446 + 16*i; for example, sector
// 1000 with i = 1 gives 512462. The boot flag is at +0, the type at +4, the start at +8 and the
// count at +12.
void MbrEntry(std::vector<uint8_t>& d, int64_t sector, int i, uint8_t type, uint32_t start, uint32_t count,
              uint8_t boot = 0) {
  const size_t e = static_cast<size_t>(sector) * 512 + 446 + 16 * i;
  d[e] = boot;
  d[e + 4] = type;
  Put32(d, e + 8, start);
  Put32(d, e + 12, count);
  // The 55 AA signature is stamped on every call, so any sector given an entry reads as a table.
  d[sector * 512 + 510] = 0x55;
  d[sector * 512 + 511] = 0xAA;
}

// A GPT header at block 1 with its entry array at block 2.
void GptHeader(std::vector<uint8_t>& d, uint32_t entries, uint32_t entrySize) {
  // The header's signature goes at the start of block 1. The entry array's block goes at +72, the
  // entry count at +80 and the entry size at +84; nothing else in the header is filled.
  std::memcpy(d.data() + 512, "EFI PART", 8);
  Put64(d, 512 + 72, 2);
  Put32(d, 512 + 80, entries);
  Put32(d, 512 + 84, entrySize);
}

void GptEntry(std::vector<uint8_t>& d, int i, const uint8_t* typeGuid, uint64_t first, uint64_t last) {
  // Entries are always placed 128 bytes apart from block 2 (byte 1024), whatever size the header
  // states; for example, entry 1 lands at 1152. The type GUID is at +0, the first block at +32 and
  // the inclusive last block at +40.
  const size_t e = 1024 + 128 * static_cast<size_t>(i);
  std::memcpy(d.data() + e, typeGuid, 16);
  Put64(d, e + 32, first);
  Put64(d, e + 40, last);
}

// EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 in its on-disk byte order.
const uint8_t kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};

using Builder = void (*)(std::vector<uint8_t>&);

// In structureBlocks, each block that StructureRanges must cover is listed once, in order; an
// empty list skips that check.
struct TableCase {
  const char* name;
  Builder build;
  std::vector<TListed> expected;
  std::vector<int64_t> structureBlocks;
};
// Lets gtest name each parameter by its case name instead of dumping bytes.
void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class PartitionTableTest : public LoggedTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(PartitionTableTest, ListsThePartitionsAndStructures) {
  const TableCase& c = GetParam();
  InstallLogger(TLogLevel::WARNING);
  // 8192 zeroed blocks, so any sector the builder does not write reads as no table.
  TFakeDisk disk(8192);
  std::fill(disk.Data.begin(), disk.Data.end(), 0);
  c.build(disk.Data);
  // Bounds only a hang: the damaged chains below cost exponential time without a visited set.
  auto done = std::async(std::launch::async, [&] { disk.scanPartitionTable(); });
  // The scan runs on another thread only so that a hang fails this assertion after 60 seconds
  // instead of stalling the suite.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(Listing(disk), c.expected);
  // A negative size would mean a block count or byte size wrapped around.
  for (int32_t i = 0; i < disk.GetPartitionCount(); ++i) EXPECT_GE(disk.GetPartition(i)->GetSize(), 0);
  if (!c.structureBlocks.empty()) {
    std::vector<int64_t> blocks;
    for (auto& r : disk.StructureRanges().Items())
      for (int64_t b = r.First; b <= r.Last; ++b) blocks.push_back(b);
    EXPECT_EQ(blocks, c.structureBlocks);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, PartitionTableTest,
    ::testing::Values(
        TableCase{"mbr_with_two_logicals",
                  [](std::vector<uint8_t>& d) {
                    // The extended partition starts at 1000; logicals and links in each EBR count
                    // from a base. Logical 1 is at 1000 + 10 = 1010 with 90 blocks, and logical 2
                    // is at 1500 + 10 = 1510.
                    MbrEntry(d, 0, 0, 0x0C, 64, 100);
                    MbrEntry(d, 0, 1, 0x05, 1000, 2000);
                    MbrEntry(d, 1000, 0, 0x07, 10, 90);
                    MbrEntry(d, 1000, 1, 0x05, 500, 200);  // next EBR at 1000 + 500
                    MbrEntry(d, 1500, 0, 0x07, 10, 50);
                  },
                  {{"Part00 (FAT)", 64, 100, 6},
                   {"Part01 (NTFS/HPFS/exFAT)", 1010, 90, 7},
                   {"Part02 (NTFS/HPFS/exFAT)", 1510, 50, 7}},
                  {0, 1000, 1500}},
        TableCase{"two_boot_flags",
                  [](std::vector<uint8_t>& d) {
                    // Two entries flagged bootable: the expected listing and structures are both
                    // empty, so the sector is not taken as a table.
                    MbrEntry(d, 0, 0, 0x83, 64, 100, 0x80);
                    MbrEntry(d, 0, 1, 0x83, 200, 100, 0x80);
                  },
                  {},
                  {}},
        // mformat's FAT32 boot sector: an entry naming the volume from its own sector on, whole cylinders long.
        TableCase{"boot_sector_naming_itself_is_no_table",
                  [](std::vector<uint8_t>& d) { MbrEntry(d, 0, 0, 0x0C, 0, 8240, 0x80); },
                  {},
                  {}},
        TableCase{"logical_entry_naming_its_own_ebr_is_skipped",
                  [](std::vector<uint8_t>& d) {
                    // The EBR at 100 has a logical entry at offset 0, which is the EBR itself, so
                    // it is dropped. The link, 100 + 200, reaches the EBR at 300, whose logical
                    // lands at 310.
                    MbrEntry(d, 0, 0, 0x05, 100, 1000);
                    MbrEntry(d, 100, 0, 0x83, 0, 20);
                    MbrEntry(d, 100, 1, 0x05, 200, 100);
                    MbrEntry(d, 300, 0, 0x83, 10, 50);
                  },
                  {{"Part00 (Linux_Data)", 310, 50, 2}},
                  {0, 100, 300}},
        TableCase{"ebr_loops_to_itself",
                  [](std::vector<uint8_t>& d) {
                    MbrEntry(d, 0, 0, 0x05, 100, 1000);
                    MbrEntry(d, 100, 0, 0x83, 10, 20);
                    // The link offset 0 points back to the extended start 100, so the chain would
                    // revisit this EBR; the EBR is listed once and its one logical (at 110) is
                    // kept.
                    MbrEntry(d, 100, 1, 0x05, 0, 5);
                  },
                  {{"Part00 (Linux_Data)", 110, 20, 2}},
                  {0, 100}},
        TableCase{"ebr_branches_four_ways",
                  [](std::vector<uint8_t>& d) {
                    MbrEntry(d, 0, 0, 0x05, 100, 4);
                    // Each of the EBRs at 100..103 links to all four of them, so the chain
                    // branches four ways at every step; nothing is listed and each EBR appears
                    // once in the structures.
                    for (int s = 100; s < 104; ++s)
                      for (int i = 0; i < 4; ++i) MbrEntry(d, s, i, 0x05, static_cast<uint32_t>(i), 1);
                  },
                  {},
                  {0, 100, 101, 102, 103}},
        TableCase{"gpt_entry_size_zero_reads_protective_mbr",
                  [](std::vector<uint8_t>& d) {
                    MbrEntry(d, 0, 0, 0xEE, 1, 8191);
                    // With an entry size of 0 the GPT is ignored, and the protective 0xEE entry
                    // itself is listed as Part00, type 0.
                    GptHeader(d, 128, 0);
                    GptEntry(d, 0, kBasicData, 2048, 4095);
                  },
                  {{"Part00", 1, 8191, 0}},
                  {0}},
        // Entry sizes of at least 128 that are not 128 x 2^k: the header counts as absent.
        TableCase{"gpt_entry_size_192_reads_protective_mbr",
                  [](std::vector<uint8_t>& d) {
                    MbrEntry(d, 0, 0, 0xEE, 1, 8191);
                    // 192 is 1.5 x 128, so it is not 128 x 2^k.
                    GptHeader(d, 4, 192);
                    GptEntry(d, 0, kBasicData, 2048, 4095);
                  },
                  {{"Part00", 1, 8191, 0}},
                  {0}},
        TableCase{"gpt_entry_size_200_reads_protective_mbr",
                  [](std::vector<uint8_t>& d) {
                    MbrEntry(d, 0, 0, 0xEE, 1, 8191);
                    GptHeader(d, 4, 200);
                    GptEntry(d, 0, kBasicData, 2048, 4095);
                  },
                  {{"Part00", 1, 8191, 0}},
                  {0}},
        TableCase{"gpt_entry_ending_before_its_start_is_skipped",
                  [](std::vector<uint8_t>& d) {
                    MbrEntry(d, 0, 0, 0xEE, 1, 8191);
                    GptHeader(d, 4, 128);
                    // This entry's last block (1000) lies before its first (2048), so it is
                    // dropped. Numbering closes up, making the next entry Part00, with 4095 - 2048
                    // + 1 = 2048 blocks.
                    GptEntry(d, 0, kBasicData, 2048, 1000);
                    GptEntry(d, 1, kBasicData, 2048, 4095);
                  },
                  {{"Part00 (Win_Basic_Data)", 2048, 2048, 11}},
                  {0, 2}},
        // Block counts, sizes and byte offsets of such entries would overflow 64 bits.
        TableCase{"gpt_entry_beyond_any_disk_is_skipped",
                  [](std::vector<uint8_t>& d) {
                    GptHeader(d, 4, 128);
                    // There is no MBR in this case, only the header. In 512-byte blocks, INT64_MAX
                    // blocks or 2^62 blocks would exceed 64 bits as a byte count.
                    GptEntry(d, 0, kBasicData, 0, INT64_MAX);
                    GptEntry(d, 1, kBasicData, 2048, uint64_t(1) << 62);
                    GptEntry(d, 2, kBasicData, 2048, 4095);
                  },
                  {{"Part00 (Win_Basic_Data)", 2048, 2048, 11}},
                  {0, 2}},
        TableCase{"gpt_more_than_128_entries_reads_128",
                  [](std::vector<uint8_t>& d) {
                    GptHeader(d, 200, 128);
                    // Entry 127 is the last of the 128 that are read; entries 0..126 are zero and
                    // are not listed, so it becomes Part00.
                    GptEntry(d, 127, kBasicData, 100, 199);
                    GptEntry(d, 128, kBasicData, 300, 399);  // entry 129 is never read
                  },
                  {{"Part00 (Win_Basic_Data)", 100, 100, 11}},
                  {}},
        TableCase{"apple_map_of_2048_byte_blocks_on_512_byte_disk",
                  [](std::vector<uint8_t>& d) {
                    // The descriptor at byte 0 declares 2048-byte map blocks. The map entries are
                    // in 2048-byte blocks 1..3 and give their start (+8) and count (+12) in those
                    // blocks.
                    PutBE16(d, 0, 0x4552);
                    PutBE16(d, 2, 2048);
                    const char* types[] = {"Apple_partition_map", "Apple_HFS", "Apple_Free"};
                    for (int j = 1; j <= 3; ++j) {
                      const size_t e = static_cast<size_t>(j) * 2048;
                      PutBE16(d, e, 0x504D);
                      PutBE32(d, e + 4, 3);
                      // The entries start at 16, 32 and 48 map blocks, each 10 long. On this
                      // 512-byte disk, entry 2 becomes 32 * 4 = 128 with 40 blocks, and the map's
                      // blocks 1..3 become 4, 8 and 12.
                      PutBE32(d, e + 8, static_cast<uint32_t>(j * 16));
                      PutBE32(d, e + 12, 10);
                      // A name filling its whole field, without a closing zero byte.
                      std::memcpy(d.data() + e + 16, j == 2 ? "Macintosh_HD_0123456789abcdefghi" : "x", j == 2 ? 32 : 1);
                      std::memcpy(d.data() + e + 48, types[j - 1], std::strlen(types[j - 1]));
                    }
                  },
                  {{"Macintosh_HD_0123456789abcdefghi (Apple_HFS)", 128, 40, 8}},
                  {0, 4, 8, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

using PartitionImageTest = LoggedTest;

TEST_F(PartitionImageTest, SfdiskTwelveLogicalPartitionsMatchMmls) {
  if (!HaveTool("sfdisk") || !HaveTool("mmls")) GTEST_SKIP() << "sfdisk or mmls missing";
  TTempDir dir;
  const std::string image = dir / "mbr.img";
  // The empty file is extended to a 64 MiB image with truncate before sfdisk writes its table.
  ASSERT_EQ(truncate(dir.WriteFile("mbr.img", "").c_str(), 64 << 20), 0);
  // One 4 MiB partition of type c, an extended partition (5) over the rest, and twelve 2 MiB
  // logicals of type 83; mmls must list 13 rows.
  std::string script = "label: dos\n,4MiB,c\n,,5\n";
  for (int i = 0; i < 12; ++i) script += ",2MiB,83\n";
  const std::string scriptFile = dir.WriteFile("layout.sfdisk", script);
  ASSERT_EQ(RunWithInput({"sfdisk", "-q", image}, scriptFile), 0);

  InstallLogger(TLogLevel::WARNING);
  TImageDisk disk(image);
  disk.scanPartitionTable();
  const auto expected = MmlsListing(image, 512);
  ASSERT_EQ(expected.size(), 13u);
  EXPECT_EQ(StartsAndLengths(disk), expected);
}

TEST_F(PartitionImageTest, SgdiskLinuxBasicDataAndEfiPartitionsMatchMmls) {
  if (!HaveTool("sgdisk") || !HaveTool("mmls")) GTEST_SKIP() << "sgdisk or mmls missing";
  TTempDir dir;
  const std::string image = dir / "gpt.img";
  ASSERT_EQ(truncate(dir.WriteFile("gpt.img", "").c_str(), 32 << 20), 0);
  int code = -1;
  // Three 4 MiB GPT partitions from block 2048 on, of types 8300, 0700 and EF00. The third is
  // listed without a type name and with type 0.
  RunCapture({"sgdisk", "-n", "1:2048:+4M", "-t", "1:8300", "-n", "2:0:+4M", "-t", "2:0700", "-n", "3:0:+4M", "-t",
              "3:EF00", image},
             &code);
  ASSERT_EQ(code, 0);

  TImageDisk disk(image);
  disk.scanPartitionTable();
  const auto expected = MmlsListing(image, 512);
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_EQ(StartsAndLengths(disk), expected);
  const auto listed = Listing(disk);
  EXPECT_EQ(listed[0].Name, "Part00 (Linux_Data)");
  EXPECT_EQ(listed[1].Name, "Part01 (Win_Basic_Data)");
  EXPECT_EQ(listed[2].Name, "Part02");
  EXPECT_EQ(listed[2].Type, 0);
}

TEST_F(PartitionImageTest, XorrisoHybridAppleMapOnIsoAndOn512ByteBlocks) {
  if (!HaveTool("xorriso") || !HaveTool("mmls")) GTEST_SKIP() << "xorriso or mmls missing";
  TTempDir dir;
  const std::string image = dir / "hybrid.iso";
  int code = -1;
  std::filesystem::create_directory(dir / "content");
  dir.WriteFile("content/hello.txt", "hello");
  RunCapture({"xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-apm-block-size", "2048", "-o", image,
              dir / "content"},
             &code);
  ASSERT_EQ(code, 0);

  // As an ISO image the disk has 2048-byte blocks, the map's own size.
  TImageDisk iso(image);
  // Read as an ISO image, the disk's block size equals the map's own 2048.
  ASSERT_EQ(iso.GetBlockSize(), 2048u);
  iso.scanPartitionTable();
  // mmls reads this map only when told its block size.
  const auto onIso = MmlsListing(image, 2048, "Apple_HFS", "2048");
  ASSERT_EQ(onIso.size(), 1u);
  EXPECT_EQ(StartsAndLengths(iso), onIso);

  // Written to a stick, the same bytes are read in 512-byte blocks.
  const std::string bytes = TTempDir::ReadFile(image);
  // Only whole 512-byte blocks of the image are copied onto the fake stick.
  TFakeDisk stick(static_cast<int64_t>(bytes.size() / 512));
  std::memcpy(stick.Data.data(), bytes.data(), stick.Data.size());
  stick.scanPartitionTable();
  // Here mmls still reads the map with its 2048 block size, but starts and lengths are rescaled to
  // 512-byte blocks to match the stick.
  EXPECT_EQ(StartsAndLengths(stick), MmlsListing(image, 512, "Apple_HFS", "2048"));
}

// 300 distinct EBRs, each with one logical partition and a link to the next: only the cap ends it.
TEST_F(LoggedTest, LongExtendedChainStopsAtTheCapWithAWarning) {
  InstallLogger(TLogLevel::WARNING);
  TFakeDisk disk(8192);
  std::fill(disk.Data.begin(), disk.Data.end(), 0);
  const int64_t firstEbr = 1000;
  MbrEntry(disk.Data, 0, 0, 0x05, static_cast<uint32_t>(firstEbr), 2000);
  for (int k = 0; k < 300; ++k) {
    // The EBR k sits at 1000 + 2k. Its logical is at offset 1, block 1001 + 2k, and its link at
    // offset 2(k+1) from the extended start reaches the next EBR. The last EBR has no link.
    const int64_t ebr = firstEbr + 2 * k;
    MbrEntry(disk.Data, ebr, 0, 0x83, 1, 1);
    if (k + 1 < 300) MbrEntry(disk.Data, ebr, 1, 0x05, static_cast<uint32_t>(2 * (k + 1)), 2);
  }
  auto done = std::async(std::launch::async, [&] { disk.scanPartitionTable(); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The 300 EBRs are more than the cap, so exactly kMaxEbrs logicals are kept, the first ones of
  // the chain.
  ASSERT_EQ(disk.GetPartitionCount(), TPartitionTableParser::kMaxEbrs);
  for (int32_t i = 0; i < disk.GetPartitionCount(); ++i)
    EXPECT_EQ(static_cast<TPartition*>(disk.GetPartition(i))->firstBlock, firstEbr + 2 * i + 1);
  bool warned = false;
  // A WARNING-level line naming the cap must have been captured during the scan.
  for (size_t i = 0; i < Capture->Lines.size(); ++i)
    if (Capture->Levels[i] == TLogLevel::WARNING && Capture->Lines[i].find("more than 256 extended boot records") != std::string::npos)
      warned = true;
  EXPECT_TRUE(warned);
}

TEST(GuidTest, MixedEndianBytesGiveTheUsualText) {
  // The first three GUID fields are stored little-endian and the last two as written, so the bytes
  // A2 A0 D0 EB read as EBD0A0A2. GptTypeIndex maps GUID text to a type index, and an unknown GUID
  // gives -1.
  EXPECT_EQ(GuidToText(kBasicData), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
  EXPECT_EQ(GptTypeIndex("0FC63DAF-8483-4772-8E79-3D69D8477DE4"), 2);
  EXPECT_EQ(GptTypeIndex("C12A7328-F81F-11D2-BA4B-00A0C93EC93B"), 0);
  EXPECT_EQ(GptTypeIndex("00000000-0000-0000-0000-000000000000"), -1);
}

}  // namespace partitiontable_test
