// VMDK disks made by qemu-img read back as qemu-img converts them; damaged and crafted descriptors
// and headers are refused cleanly.
// ctest-labels: storage-s2
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <cstring>
#include <fstream>
#include <random>
#include <set>

#include "storage/diskmanager.h"
#include "storage/vmdkdisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace vmdk_test {

// The code starts at -1, so the tool counts as present only when the run reports exit status 0;
// the tests that need it skip otherwise.
bool HaveQemuImg() {
  int code = -1;
  RunCapture({"qemu-img", "--version"}, &code);
  return code == 0;
}

// Gives a file's bytes as a vector, so that they compare directly with what ReadDisk returns.
std::vector<uint8_t> ReadAll(const std::string& path) {
  const std::string bytes = TTempDir::ReadFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The vector starts zero-filled, so any bytes a short read does not reach stay zero.
std::vector<uint8_t> ReadRange(const std::string& path, int64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(offset);
  std::vector<uint8_t> out(size);
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return out;
}

// Opening for both input and output keeps the file's length, so only the given bytes change; the
// value's bytes are written as they lie in memory.
void Patch(const std::string& path, int64_t offset, const void* bytes, size_t size) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}

// A raw source with random data and holes.
std::string MakeSource(const TTempDir& dir, int64_t size) {
  // Each stride of 192 KiB gets 64 KiB of random bytes followed by a 128 KiB hole of zeros. For
  // example, 6 MiB gives 32 strides. The fixed seed makes every call produce the same bytes.
  std::vector<uint8_t> data(static_cast<size_t>(size), 0);
  std::mt19937 rng(7);
  for (int64_t at = 0; at < size; at += 65536 * 3)
    for (int64_t i = at; i < std::min(size, at + 65536); ++i) data[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
  return dir.WriteFile("source.raw", std::string(data.begin(), data.end()));
}

// The count is widened before it is multiplied; a failed read is flagged through EXPECT_TRUE, but
// the buffer is still returned so the caller's comparison runs.
std::vector<uint8_t> ReadDisk(TDisk& disk, int64_t first, uint32_t count) {
  std::vector<uint8_t> out(static_cast<size_t>(count) * 512);
  EXPECT_TRUE(disk.readBlocks(first, count, out.data()));
  return out;
}

// Each test gets its own temporary folder Dir, and its logger keeps only warnings and worse, not
// the DEBUG2 level that LoggedTest installs by default.
class VmdkTest : public LoggedTest {
protected:
  void SetUp() override {
    InstallLogger(TLogLevel::WARNING);
  }
  TTempDir Dir;
};

// For each subformat, qemu-img writes the VMDK and then converts it back to raw. The reader must
// report the same size as that raw file and read back the same bytes.
TEST_F(VmdkTest, QemuSubformatsReadAsTheirRawConversion) {
  if (!HaveQemuImg()) GTEST_SKIP() << "needs qemu-img (qemu-utils)";
  const std::string source = MakeSource(Dir, 6 << 20);
  for (const char* sub : {"monolithicSparse", "monolithicFlat", "twoGbMaxExtentSparse", "twoGbMaxExtentFlat"}) {
    const std::string vmdk = Dir / (std::string(sub) + ".vmdk");
    int code = -1;
    RunCapture({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", std::string("subformat=") + sub, source, vmdk},
               &code);
    ASSERT_EQ(code, 0) << sub;
    const std::string raw = Dir / (std::string(sub) + ".raw");
    RunCapture({"qemu-img", "convert", "-O", "raw", vmdk, raw}, &code);
    ASSERT_EQ(code, 0) << sub;
    const auto expected = ReadAll(raw);
    TVmdkDisk disk(vmdk);
    // The block count times 512 must equal the size of qemu-img's own raw output.
    ASSERT_EQ(disk.GetBlockCount() * 512, static_cast<int64_t>(expected.size())) << sub;
    EXPECT_EQ(disk.LockCount(), 1);  // a new VMDK disk is open
    EXPECT_TRUE(ReadDisk(disk, 0, static_cast<uint32_t>(disk.GetBlockCount())) == expected) << sub;
    // The ID is built from the file name alone, not from the folder.
    EXPECT_EQ(disk.GetID(), "VMDKDisk_" + std::string(sub) + ".vmdk");
  }
}

// A kind the reader does not read is refused with its reason, for the window to show; a kind it reads
// opens with none.
TEST_F(VmdkTest, ARefusedOpenSaysWhy) {
  if (!HaveQemuImg()) GTEST_SKIP() << "needs qemu-img (qemu-utils)";
  const std::string source = MakeSource(Dir, 1 << 20);
  const struct {
    const char* Subformat;
    bool Opens;
    const char* Why;
  } cases[] = {{"streamOptimized", false, "createType not supported: streamOptimized"}, {"monolithicSparse", true, ""}};
  for (const auto& c : cases) {
    const std::string vmdk = Dir / (std::string(c.Subformat) + ".vmdk");
    int code = -1;
    RunCapture({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", std::string("subformat=") + c.Subformat, source, vmdk},
               &code);
    ASSERT_EQ(code, 0) << c.Subformat;
    // The constructor opens the disk. Releasing every lock first makes the open on the next line a
    // separate attempt, whose result and reason are then checked.
    TVmdkDisk disk(vmdk);
    while (disk.LockCount() > 0) disk.close();
    EXPECT_EQ(disk.open(false), c.Opens) << c.Subformat;
    EXPECT_EQ(disk.OpenFailure(), c.Why) << c.Subformat;
  }
}

// A VMDK whose extent file or parent disk is gone is refused, naming the file it lacks, instead of being
// listed at its full size and read as zeros.
TEST_F(VmdkTest, AMissingExtentOrParentIsRefusedWithItsName) {
  if (!HaveQemuImg()) GTEST_SKIP() << "needs qemu-img (qemu-utils)";
  const std::string source = MakeSource(Dir, 1 << 20);
  struct TCase {
    const char* Name;
    std::function<std::string(const std::string&)> Damage;  // answers the file the refusal names
    const char* Why;
  };
  // Each Damage removes or replaces one file after the images are made and returns its path, which
  // the expected reason names.
  const TCase cases[] = {
      {"flat extent deleted",
       [](const std::string& folder) {
         std::filesystem::remove(folder + "/flat-flat.vmdk");
         return folder + "/flat-flat.vmdk";
       },
       "the extent %s is missing"},
      {"flat extent a folder",
       [](const std::string& folder) {
         std::filesystem::remove(folder + "/flat-flat.vmdk");
         std::filesystem::create_directory(folder + "/flat-flat.vmdk");
         return folder + "/flat-flat.vmdk";
       },
       "the extent %s cannot be read"},
      {"parent deleted",
       [](const std::string& folder) {
         std::filesystem::remove(folder + "/base.vmdk");
         return folder + "/base.vmdk";
       },
       "the parent disk %s is missing"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a folder of its own, so one case's damage does not reach the next.
    TTempDir folder;
    int code = -1;
    // The monolithicFlat output is the descriptor flat.vmdk plus its extent flat-flat.vmdk, which
    // the first two cases damage.
    RunCapture({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=monolithicFlat", source, folder / "flat.vmdk"},
               &code);
    ASSERT_EQ(code, 0);
    RunCapture({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", source, folder / "base.vmdk"}, &code);
    ASSERT_EQ(code, 0);
    // The child names its parent by the relative name base.vmdk, so the parent is resolved in the
    // child's folder.
    RunCapture({"qemu-img", "create", "-q", "-f", "vmdk", "-b", "base.vmdk", "-F", "vmdk", folder / "child.vmdk"}, &code);
    ASSERT_EQ(code, 0);
    const std::string lacking = c.Damage(folder.Path);
    // Cases whose name begins with "parent" open the child; the others open the flat descriptor.
    const std::string loaded = folder / (std::string(c.Name).find("parent") == 0 ? "child.vmdk" : "flat.vmdk");
    TVmdkDisk disk(loaded);
    // The constructor must leave a disk that lacks a file closed.
    EXPECT_EQ(disk.LockCount(), 0) << "a disk that lacks a file was opened";
    EXPECT_FALSE(disk.open(false));
    // The %s in the expected reason is filled with the path that Damage returned.
    EXPECT_EQ(disk.OpenFailure(), Sprintf(c.Why, lacking));
  }
}

TEST_F(VmdkTest, FlatSetAbove4GiBAndChildOverBase) {
  if (!HaveQemuImg()) GTEST_SKIP() << "needs qemu-img (qemu-utils)";
  int code = -1;
  const std::string big = Dir / "big.vmdk";
  // A 4608 MiB disk split into extents of at most 2 GB places data past 4 GiB, where byte offsets
  // no longer fit in 32 bits.
  RunCapture({"qemu-img", "create", "-q", "-f", "vmdk", "-o", "subformat=twoGbMaxExtentFlat", big, "4608M"}, &code);
  ASSERT_EQ(code, 0);
  // The 2 MiB at 2047 MiB crosses the 2 GiB mark, and 4500 MiB lies in the last extent.
  RunCapture({"qemu-io", "-f", "vmdk", "-c", "write -P 0x11 0 64k", "-c", "write -P 0x22 2047M 2M", "-c",
              "write -P 0x33 4500M 64k", big},
             &code);
  ASSERT_EQ(code, 0);
  TVmdkDisk disk(big);
  // 4608 MiB at 2048 sectors per MiB is 9437184 sectors.
  ASSERT_EQ(disk.GetBlockCount(), 4608LL * 2048);
  struct Region {
    int64_t offset;
    uint32_t size;
    uint8_t fill;
  } regions[] = {{0, 65536, 0x11}, {65536, 512, 0}, {2047LL << 20, 2 << 20, 0x22}, {4500LL << 20, 65536, 0x33},
                 {(4608LL << 20) - 512, 512, 0}};
  for (auto& r : regions) {
    const auto got = ReadDisk(disk, r.offset / 512, r.size / 512);
    EXPECT_EQ(got, std::vector<uint8_t>(r.size, r.fill)) << r.offset;
  }

  const std::string base = Dir / "base.vmdk", child = Dir / "child.vmdk";
  const std::string source = MakeSource(Dir, 4 << 20);
  RunCapture({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", source, base}, &code);
  ASSERT_EQ(code, 0);
  RunCapture({"qemu-img", "create", "-q", "-f", "vmdk", "-b", "base.vmdk", "-F", "vmdk", child}, &code);
  ASSERT_EQ(code, 0);
  // The child gets one patterned write and one zeroed range; everything else must come through
  // from the base.
  RunCapture({"qemu-io", "-f", "vmdk", "-c", "write -P 0x5A 1M 128k", "-c", "write -z 2M 64k", child}, &code);
  ASSERT_EQ(code, 0);
  const std::string raw = Dir / "child.raw";
  RunCapture({"qemu-img", "convert", "-O", "raw", child, raw}, &code);
  ASSERT_EQ(code, 0);
  TVmdkDisk childDisk(child);
  // The base must be linked as the parent; otherwise the whole-disk comparison against qemu-img's
  // flattened raw copy below could not match.
  ASSERT_NE(childDisk.parent, nullptr);
  EXPECT_TRUE(ReadDisk(childDisk, 0, static_cast<uint32_t>(childDisk.GetBlockCount())) == ReadAll(raw));
}

TEST_F(VmdkTest, DamagedSparseHeadersAreRefusedWithoutCrashOrHugeAllocation) {
  if (!HaveQemuImg()) GTEST_SKIP() << "needs qemu-img (qemu-utils)";
  const std::string source = MakeSource(Dir, 1 << 20);
  struct Case {
    const char* name;
    int64_t offset;
    uint64_t value;
    int size;
  } cases[] = {
      {"grainSize 0", 20, 0, 8},           {"numGTEsPerGT 0", 44, 0, 4},     {"grainSize 2^40", 20, 1ULL << 40, 8},
      {"descriptorSize 2^31", 36, 1ULL << 31, 8}, {"grainSize 3", 20, 3, 8}, {"gdOffset past the end", 56, 1ULL << 40, 8},
  };
  for (auto& c : cases) {
    const std::string vmdk = Dir / "damaged.vmdk";
    int code = -1;
    // Each case reconverts a fresh file, so only one field is damaged at a time.
    RunCapture({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", source, vmdk}, &code);
    ASSERT_EQ(code, 0);
    Patch(vmdk, c.offset, &c.value, static_cast<size_t>(c.size));
    const auto start = std::chrono::steady_clock::now();
    TVmdkDisk disk(vmdk);
    std::vector<uint8_t> sector(512, 0xEE);
    // The disk is read every 97th sector, and the result of each read is ignored. The test only
    // asks that nothing crashes or allocates hugely, and that the whole pass ends in time.
    for (int64_t b = 0; b < disk.GetBlockCount(); b += 97) disk.readBlocksImpl(b, 1, sector.data());
    // Only a hang would take this long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.name;
  }
}

TEST_F(VmdkTest, DirectoryEntryOfZeroHasNoGrainTable) {
  if (!HaveQemuImg()) GTEST_SKIP() << "needs qemu-img (qemu-utils)";
  int code = -1;
  const std::string vmdk = Dir / "sparse.vmdk";
  RunCapture({"qemu-img", "create", "-q", "-f", "vmdk", vmdk, "64M"}, &code);
  ASSERT_EQ(code, 0);
  // One table covers 512 grains of 64 KiB = 32 MiB.
  RunCapture({"qemu-io", "-f", "vmdk", "-c", "write -P 0x41 0 64k", "-c", "write -P 0x42 40M 64k", vmdk}, &code);
  ASSERT_EQ(code, 0);
  const auto header = ReadRange(vmdk, 0, 512);
  uint64_t gdOffset;
  // The gdOffset field, at byte 56 of the header, counts sectors.
  std::memcpy(&gdOffset, header.data() + 56, 8);
  const uint32_t zero = 0;
  // This zeroes the grain directory's second 4-byte entry, so the table for 32 to 64 MiB is gone
  // while the first table stays whole.
  Patch(vmdk, static_cast<int64_t>(gdOffset) * 512 + 4, &zero, 4);
  TVmdkDisk disk(vmdk);
  EXPECT_EQ(ReadDisk(disk, 0, 1), std::vector<uint8_t>(512, 0x41));
  // Sector 81920 is at 40 MiB; with its table's entry zeroed it must read as zeros, not as the
  // 0x42 that was written.
  EXPECT_EQ(ReadDisk(disk, (40 << 20) / 512, 1), std::vector<uint8_t>(512, 0));
}

TEST_F(VmdkTest, TruncatedFlatExtentReadsZerosAndIsRecordedBad) {
  // The two patterns differ, so a sector read from the wrong extent shows up as a mismatch.
  std::vector<uint8_t> a(1 << 20), b(1 << 20);
  for (size_t i = 0; i < a.size(); ++i) {
    a[i] = static_cast<uint8_t>(i * 7);
    b[i] = static_cast<uint8_t>(i * 13 + 1);
  }
  Dir.WriteFile("s-f001.vmdk", std::string(a.begin(), a.end()));
  Dir.WriteFile("s-f002.vmdk", std::string(b.begin(), b.begin() + 100 * 1024));  // cut at 100 KiB
  // This describes two FLAT extents of 2048 sectors (1 MiB) each, starting at offset 0 of their
  // files.
  const std::string vmdk = Dir.WriteFile("s.vmdk",
                                         "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                                         "createType=\"twoGbMaxExtentFlat\"\n"
                                         "RW 2048 FLAT \"s-f001.vmdk\" 0\nRW 2048 FLAT \"s-f002.vmdk\" 0\n");
  TVmdkDisk disk(vmdk);
  ASSERT_EQ(disk.GetBlockCount(), 4096);
  EXPECT_TRUE(ReadDisk(disk, 0, 2048) == a);
  // The first 100 KiB of the second extent, 200 sectors, still read back.
  EXPECT_TRUE(ReadDisk(disk, 2048, 200) == std::vector<uint8_t>(b.begin(), b.begin() + 200 * 512));
  std::vector<uint8_t> tail(64 * 512, 0xEE);
  // Sectors 2448 to 2511 lie past the cut. The 0xEE fill shows that the read really overwrote the
  // buffer with zeros.
  disk.readBlocks(2048 + 400, 64, tail.data());
  EXPECT_EQ(tail, std::vector<uint8_t>(tail.size(), 0));
  // Sector 2448 is past the cut and must be recorded bad; sector 2247, the last one before the
  // cut, must not be.
  EXPECT_TRUE(disk.badBlockTable.IsBad(2048 + 400));
  EXPECT_FALSE(disk.badBlockTable.IsBad(2048 + 199));
  EXPECT_GT(disk.GetReadErrorCount(), 0);
}

TEST_F(VmdkTest, CraftedDescriptorsEndCleanly) {
  // The logger is lowered to errors only; each case is checked for a message in what it captures.
  InstallLogger(TLogLevel::ERROR);
  const std::string head = "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\n";
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"self parent", head + "parentFileNameHint=\"self.vmdk\"\nRW 8 FLAT \"data.bin\" 0\n", "loops back"},
      {"cycle", head + "parentFileNameHint=\"other.vmdk\"\nRW 8 FLAT \"data.bin\" 0\n", "loops back"},
      {"bad CID", head + "CID=xyz\nRW 8 FLAT \"data.bin\" 0\n", "not a valid integer"},
      {"fifo extent", head + "RW 8 FLAT \"fifo\" 0\n", "error opening file"},
      {"windows parent hint", head + "parentFileNameHint=\"C:\\VMs\\missing.vmdk\"\nRW 8 FLAT \"data.bin\" 0\n",
       "VMDK file not found"},
  };
  Dir.WriteFile("data.bin", std::string(4096, 'd'));
  // other.vmdk names cycle.vmdk as its parent, while cycle.vmdk names other.vmdk, closing a loop
  // of two files.
  Dir.WriteFile("other.vmdk", head + "parentFileNameHint=\"cycle.vmdk\"\nRW 8 FLAT \"data.bin\" 0\n");
  // The fifo is an extent file that is not a regular file; the 5-second limit below catches a read
  // that would block on it.
  ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
  for (auto& c : cases) {
    // The self and cycle cases depend on their file names, because their parent hints refer to
    // them.
    const std::string name = std::string(c.name) == "self parent" ? "self.vmdk"
                             : std::string(c.name) == "cycle"     ? "cycle.vmdk"
                                                                  : "case.vmdk";
    const std::string path = Dir.WriteFile(name, c.text);
    // Clearing the capture first lets Contains see only the lines from this case.
    Capture->Clear();
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TVmdkDisk> disk;
    ASSERT_NO_THROW(disk = std::make_unique<TVmdkDisk>(path)) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.name;
    EXPECT_TRUE(Capture->Contains(c.error)) << c.name;
    // A CID that does not parse leaves the disk with no blocks.
    if (std::string(c.name) == "bad CID") EXPECT_EQ(disk->GetBlockCount(), 0);
    if (std::string(c.name) == "fifo extent") {
      std::vector<uint8_t> sector(512, 0xEE);
      // A failed read must still zero the buffer, so no 0xEE fill is left behind.
      EXPECT_FALSE(disk->readBlocksImpl(0, 1, sector.data()));
      EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));
    }
  }
}

TEST_F(VmdkTest, DescriptorLinesAndKeys) {
  TVmdkDescriptor d;
  // The text mixes CRLF, a lone CR (between the CID and parentCID lines) and LF; all three must
  // end a line.
  d.parse("# Disk DescriptorFile\r\nversion=1\r\nCID=0000abcd\rparentCID=ffffffff\n"
          "createType=\"monolithicFlat\"\nddb.Geometry.Sectors = \"63\"\nddb.geometry.heads = \"16\"\n"
          "RDONLY 100 FLAT \"my disk-flat.vmdk\" 5\nNOACCESS 7 ZERO\nbogus line\n");
  // The CID is read as hex: "0000abcd" gives 0xabcd.
  EXPECT_EQ(d.contentID, 0xabcdu);
  EXPECT_EQ(d.parentContentID, 0xffffffffu);
  EXPECT_EQ(d.createType, "monolithicFlat");
  EXPECT_EQ(d.geometrySectors, 0);  // the key is case-sensitive
  // The lowercase heads key is read, and the spaces around = are allowed.
  EXPECT_EQ(d.geometryHeads, 16);
  // The bogus line adds no extent, so only the two extent lines count.
  ASSERT_EQ(d.extents.size(), 2u);
  EXPECT_EQ(d.extents[0]->access, "RDONLY");
  // A quoted extent name keeps its embedded space.
  EXPECT_EQ(d.extents[0]->fileName, "my disk-flat.vmdk");
  EXPECT_EQ(d.extents[0]->sectors, 100);
  EXPECT_EQ(d.extents[0]->offset, 5);
  // A ZERO extent has no file name or offset.
  EXPECT_EQ(d.extents[1]->type, "ZERO");
  TVmdkDescriptor notText;
  // Without the "# Disk DescriptorFile" first line, the text is not read as a descriptor, so even
  // version stays empty.
  notText.parse("version=1\n");
  EXPECT_EQ(notText.version, "");
}

TEST_F(VmdkTest, ImageListAddsVmdkByExtension) {
  Dir.WriteFile("data.bin", std::string(4096, 'd'));
  // The uppercase .VMDK extension must still be recognized.
  const std::string path =
      Dir.WriteFile("Disk.VMDK", "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\nRW 8 FLAT \"data.bin\" 0\n");
  // The empty scanForPartitions keeps adding an image from looking for partitions.
  struct TManager : TDiskManager {
    void scanForPartitions() override {}
  } manager;
  TDisk* disk = manager.addImageDisk(path, false, true);
  ASSERT_NE(dynamic_cast<TVmdkDisk*>(disk), nullptr);
  EXPECT_EQ(disk->GetBlockCount(), 8);
  // Adding the same path again returns the disk already listed.
  EXPECT_EQ(manager.addImageDisk(path, false, true), disk);
  // With the last argument false, the same path does not come back as a VMDK disk.
  EXPECT_EQ(dynamic_cast<TVmdkDisk*>(manager.addImageDisk(path, false, false)), nullptr);
  manager.clearDisks();
}

// The sectors a VMDK disk names as not reading before any read are exactly those whose read fails: its
// files cut short at places inside a grain, between grains, inside the grain tables, a flat extent cut
// short, and a child whose unallocated grains show a cut parent through.
TEST_F(VmdkTest, AnnouncedUnreadableSectorsAreThoseThatFailToRead) {
  if (!HaveQemuImg()) GTEST_SKIP() << "needs qemu-img (qemu-utils)";
  const std::string source = MakeSource(Dir, 4 << 20);
  int code = -1;
  const std::string sparse = Dir / "sparse.vmdk", flat = Dir / "flat.vmdk";
  RunCapture({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", source, sparse}, &code);
  ASSERT_EQ(code, 0);
  RunCapture({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=monolithicFlat", source, flat}, &code);
  ASSERT_EQ(code, 0);
  // gdOffset (byte 56) and overHead (byte 64) are sector counts from the sparse header.
  const auto header = ReadRange(sparse, 0, 512);
  uint64_t gdOffset = 0, overHead = 0;
  std::memcpy(&gdOffset, header.data() + 56, 8);
  std::memcpy(&overHead, header.data() + 64, 8);
  const int64_t sparseSize = static_cast<int64_t>(std::filesystem::file_size(sparse));
  // The whole original files are kept, so each case cuts from intact bytes rather than from the
  // previous case's cut.
  const std::string sparseBytes = TTempDir::ReadFile(sparse);
  const std::string flatExtent = Dir / "flat-flat.vmdk";
  const std::string flatBytes = TTempDir::ReadFile(flatExtent);

  struct TCase {
    const char* What;
    std::string Disk;        // the descriptor or sparse file opened
    std::string Cut;         // the file cut short
    const std::string* Bytes;
    int64_t CutAt;
    bool Child;              // opened through a child over the cut disk
  } cases[] = {
      {"sparse cut inside a grain", sparse, sparse, &sparseBytes, sparseSize - 100 * 512 - 17, false},
      {"sparse cut between grains", sparse, sparse, &sparseBytes, sparseSize - (1 << 20), false},
      {"sparse cut inside its grain tables", sparse, sparse, &sparseBytes, static_cast<int64_t>(gdOffset) * 512 + 4096, false},
      {"sparse cut before its data", sparse, sparse, &sparseBytes, static_cast<int64_t>(overHead) * 512, false},
      {"flat extent cut short", flat, flatExtent, &flatBytes, (3 << 20) + 1000, false},
      {"child over a cut base", sparse, sparse, &sparseBytes, sparseSize - (1 << 20), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // The file is rewritten as the first CutAt bytes of its original.
    std::ofstream(c.Cut, std::ios::binary | std::ios::trunc) << c.Bytes->substr(0, static_cast<size_t>(c.CutAt));
    std::string opened = c.Disk;
    if (c.Child) {
      opened = Dir / "child.vmdk";
      std::filesystem::remove(opened);
      // The -u flag creates the child without opening the cut base, and its 4M size is given
      // explicitly.
      RunCapture({"qemu-img", "create", "-q", "-f", "vmdk", "-u", "-b", "sparse.vmdk", "-F", "vmdk", opened, "4M"}, &code);
      ASSERT_EQ(code, 0);
      // The child's own grain over the first megabyte hides whatever the base lacks there.
      RunCapture({"qemu-io", "-f", "vmdk", "-c", "write -P 0x5A 0 1M", opened}, &code);
      ASSERT_EQ(code, 0);
    }
    TVmdkDisk disk(opened);
    // 4 MiB is 8192 sectors, even with files cut short.
    ASSERT_EQ(disk.GetBlockCount(), (4 << 20) / 512);
    std::set<int64_t> announced;
    // The ranges are inclusive at both ends.
    for (const TReadFillRange& r : disk.UnreadableRanges())
      for (int64_t s = r.first; s <= r.last; ++s) announced.insert(s);
    std::set<int64_t> failing;
    std::vector<uint8_t> sector(512);
    // Every sector is read on its own, so each failure is pinned to exactly one sector.
    for (int64_t s = 0; s < disk.GetBlockCount(); ++s)
      if (!disk.readBlocksImpl(s, 1, sector.data())) failing.insert(s);
    // This check keeps the equality below from passing with both sets empty.
    EXPECT_FALSE(failing.empty());
    EXPECT_EQ(announced, failing);
  }
}

}  // namespace vmdk_test
