// ctest-labels: ui-dialogs-b
// The disk information window against the tools that made the images: cluster size and offsets as
// fsstat reads them, the ext2 superblock as dumpe2fs reads it, ISO identifiers with their trailing
// blanks, partition starts as mmls lists them, RAID rows, and the copy and log texts.
#include <gtest/gtest.h>

#include <QTableWidget>
#include <map>
#include <sstream>

#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "storage/raiddisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/regex.h"
#include "tests/support/run_capture.h"
#include "tests/ui/support/gridwhole.h"
#include "tests/ui/support/uitest.h"
#include "ui/dialogs/diskinfoform.h"

namespace diskinfoform_test {

// Value of the first row of a key after the given row, or "<none>".
std::string Row(TFormDiskInfo& f, const std::string& key, int from = 1) {
  const int r = f.FindRow(key, from);
  return r < 0 ? "<none>" : f.ValueOf(r);
}

// "Key: value" lines of a tool's output.
std::map<std::string, std::string> KeyValues(const std::string& text) {
  // Splits each line at its first colon into a key kept as written and a value with leading blanks
  // and tabs removed, trailing ones kept; lines without a colon are skipped and a repeated key
  // keeps its last value, e.g. "Block size:    1024" gives "Block size" and "1024".
  std::map<std::string, std::string> m;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t c = line.find(':');
    if (c == std::string::npos) continue;
    std::string v = line.substr(c + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.erase(0, 1);
    m[line.substr(0, c)] = v;
  }
  return m;
}

// truncate makes a file of zeros of the given size, e.g. "32M" is 33554432 bytes, which the mkfs
// tools then format in place; its exit code is not checked.
std::string MakeImage(TTempDir& dir, const std::string& name, const std::string& size) {
  const std::string p = dir / name;
  RunCapture({"truncate", "-s", size, p});
  return p;
}

// A RAID 5 set over three fake members, rotated backwards dynamically.
struct TThreeDiskRaid5 {
  // All three members get the same block count, and the set's stripe is 128 sectors, which the
  // stripe row shows.
  explicit TThreeDiskRaid5(int64_t blocks) : a(blocks), b(blocks), c(blocks) {
    raid.params = TRAIDParameters(TRAIDType::RAID5, 3, 0, 128, TParityRotation::backwarddyn);
  }
  // The members go in after the order is set, as a set is put together.
  void Attach() {
    raid.setDisk(0, &a);
    raid.setDisk(1, &b);
    raid.setDisk(2, &c);
  }
  // The members are declared before the set, so the set, which is handed their addresses, is
  // destroyed first.
  TFakeDisk a, b, c;
  TRAIDDisk raid{"testproduct"};
};

class DiskInfoTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    // Every reader is registered so the window can recognise the file systems on the images.
    RegisterAllReaders();
  }
  TTempDir Dir;
};

TEST_F(DiskInfoTest, FatRowsAgreeWithFsstat) {
  if (!HaveTool("mkfs.vfat") || !HaveTool("fsstat")) GTEST_SKIP() << "needs dosfstools and sleuthkit";
  const std::string img = MakeImage(Dir, "fat.img", "32M");
  int rc = -1;
  RunCapture({"mkfs.vfat", "-F", "16", "-n", "KVTEST", img}, &rc);
  ASSERT_EQ(rc, 0);
  // fsstat reports the root directory and the cluster area as sector numbers while the window
  // shows byte offsets, hence the products with 512 below; the cluster size is compared as text.
  const std::string fsstat = RunCapture({"fsstat", img});
  TRegexMatch m;
  ASSERT_TRUE(RegexSearch(fsstat, R"(Cluster Size: (\d+))", &m));
  const std::string clusterSize = m[1];
  ASSERT_TRUE(RegexSearch(fsstat, R"(\*\* Root Directory: (\d+))", &m));
  const int64_t rootSector = std::stoll(m[1]);
  ASSERT_TRUE(RegexSearch(fsstat, R"(\*\* Cluster Area: (\d+))", &m));
  const int64_t dataSector = std::stoll(m[1]);

  TImageDisk disk(img);
  TFormDiskInfo form;
  form.SetDisk(&disk);
  EXPECT_EQ(Row(form, "diskinfo_volumefs"), "FAT");
  EXPECT_EQ(Row(form, "diskinfo_volumeallocblocksize"), clusterSize);
  EXPECT_EQ(Row(form, "diskinfo_FATType"), "FAT16");
  EXPECT_EQ(Row(form, "diskinfo_FATRootDirOfs"), std::to_string(rootSector * 512));
  EXPECT_EQ(Row(form, "diskinfo_FATDataOfs"), std::to_string(dataSector * 512));
  EXPECT_EQ(Row(form, "diskinfo_imagefilename"), img);
  // The whole image: 32 × 1024 × 1024 = 33554432 bytes.
  EXPECT_EQ(Row(form, "diskinfo_diskbytesize"), std::to_string(32 * 1024 * 1024));
  // An image formatted without a partition table gets no partition block and no filtered type row.
  EXPECT_EQ(Row(form, "diskinfo_numberofPartitions"), "0");
  EXPECT_EQ(form.FindRow("diskinfo_partitionNo"), -1);
  EXPECT_EQ(form.FindRow("diskinfo_FilteredDiskType"), -1);
  // The window opens nothing for good: the open count is the same after each rebuild.
  const std::string locks = Row(form, "diskinfo_lockcount");
  form.SetDisk(&disk);
  EXPECT_EQ(Row(form, "diskinfo_lockcount"), locks);
  form.SetDisk(&disk);
  EXPECT_EQ(Row(form, "diskinfo_lockcount"), locks);
  // The row reports the disk's own live LockCount, not a number the window keeps for itself.
  EXPECT_EQ(disk.LockCount(), std::stoi(locks));
}

// dumpe2fs -h prints only the superblock, whose lines KeyValues turns into the keys compared here;
// the ext2 superblock sits at byte 1024 of the volume whatever the block size.
TEST_F(DiskInfoTest, Ext2RowsAgreeWithDumpe2fs) {
  if (!HaveTool("mkfs.ext2") || !HaveTool("dumpe2fs")) GTEST_SKIP() << "needs e2fsprogs";
  const std::string img = MakeImage(Dir, "ext2.img", "16M");
  int rc = -1;
  // A block size of 1024 bytes makes the allocation block size row read "1024".
  RunCapture({"mkfs.ext2", "-q", "-F", "-b", "1024", img}, &rc);
  ASSERT_EQ(rc, 0);
  auto kv = KeyValues(RunCapture({"dumpe2fs", "-h", img}));
  TImageDisk disk(img);
  TFormDiskInfo form;
  form.SetDisk(&disk);
  EXPECT_EQ(Row(form, "diskinfo_volumefs"), "EXT2/3");
  EXPECT_EQ(Row(form, "diskinfo_EXT2blockcount"), kv["Block count"]);
  EXPECT_EQ(Row(form, "diskinfo_EXT2InodesCount"), kv["Inode count"]);
  EXPECT_EQ(Row(form, "diskinfo_EXT2INodesPerGroup"), kv["Inodes per group"]);
  EXPECT_EQ(Row(form, "diskinfo_EXT2BlocksPerGroup"), kv["Blocks per group"]);
  EXPECT_EQ(Row(form, "diskinfo_EXT2INodeSize"), kv["Inode size"]);
  EXPECT_EQ(Row(form, "diskinfo_volumeallocblocksize"), kv["Block size"]);
  EXPECT_EQ(Row(form, "diskinfo_EXT2superblockofs"), "1024");
}

// ISO 9660 keeps the volume identifier in a 32-byte field and the publisher in a 128-byte field,
// both padded with blanks: "ABCDE" plus 27 and "KVPUB" plus 123. isoinfo prints the identifier
// without its padding, while the window keeps it.
TEST_F(DiskInfoTest, IsoIdentifiersKeepTheirTrailingBlanks) {
  if (!HaveTool("genisoimage") || !HaveTool("isoinfo")) GTEST_SKIP() << "needs genisoimage";
  TTempDir src;
  src.WriteFile("a.txt", "hello");
  const std::string img = Dir / "cd.iso";
  int rc = -1;
  RunCapture({"genisoimage", "-quiet", "-V", "ABCDE", "-publisher", "KVPUB", "-o", img, src.Path}, &rc);
  ASSERT_EQ(rc, 0);
  auto kv = KeyValues(RunCapture({"isoinfo", "-d", "-i", img}));
  TImageDisk disk(img);
  TFormDiskInfo form;
  form.SetDisk(&disk);
  EXPECT_EQ(Row(form, "diskinfo_volumefs"), "ISO");
  EXPECT_EQ(kv["Volume id"], "ABCDE");
  EXPECT_EQ(Row(form, "diskinfo_ISOvol_id"), "ABCDE" + std::string(27, ' '));
  EXPECT_EQ(Row(form, "diskinfo_ISOpubl_id"), "KVPUB" + std::string(123, ' '));
  EXPECT_EQ(Row(form, "diskinfo_ISOstd_id"), "CD001");
  // isoinfo writes these lines as "Volume size is: N", so splitting at the colon gives the whole
  // phrase as the key.
  EXPECT_EQ(Row(form, "diskinfo_ISOvol_spc_size"), kv["Volume size is"]);
  EXPECT_EQ(Row(form, "diskinfo_ISOlog_blc_size"), kv["Logical block size is"]);
}

// Each case formats a 32 MiB image with 4096-byte clusters, then checks the file system name, a
// row found only for that file system, and the cluster size.
TEST_F(DiskInfoTest, ExfatAndNtfsRowsAgreeWithFsstat) {
  struct TCase {
    const char* tool;
    std::vector<std::string> args;
    const char* fs;
    const char* firstKey;
  };
  const std::vector<TCase> cases = {
      {"mkfs.exfat", {"mkfs.exfat", "-c", "4096"}, "exFAT", "diskInfo_exfat_BitmapOfs"},
      {"mkntfs", {"mkntfs", "-q", "-F", "-Q", "-c", "4096"}, "NTFS", "diskinfo_NTFSBytesPerClus"},
  };
  for (const TCase& c : cases) {
    // A missing tool skips only its own case, so a machine with one of the two tools still tests
    // that one.
    if (!HaveTool(c.tool)) continue;
    SCOPED_TRACE(c.fs);
    const std::string img = MakeImage(Dir, std::string(c.fs) + ".img", "32M");
    std::vector<std::string> args = c.args;
    // The image path goes last, after the options each tool takes.
    args.push_back(img);
    int rc = -1;
    RunCapture(args, &rc);
    ASSERT_EQ(rc, 0);
    TImageDisk disk(img);
    TFormDiskInfo form;
    form.SetDisk(&disk);
    EXPECT_EQ(Row(form, "diskinfo_volumefs"), c.fs);
    EXPECT_NE(form.FindRow(c.firstKey), -1);
    EXPECT_EQ(Row(form, "diskinfo_volumeallocblocksize"), "4096");
    // fsstat does not finish on exFAT images: ask it about NTFS only.
    if (std::string(c.fs) == "NTFS" && HaveTool("fsstat")) {
      TRegexMatch m;
      const std::string out = RunCapture({"fsstat", img});
      // When fsstat's output has no cluster size line the check is left out rather than failed.
      if (RegexSearch(out, R"(Cluster Size: (\d+))", &m)) EXPECT_EQ(Row(form, "diskinfo_volumeallocblocksize"), m[1]);
    }
  }
}

TEST_F(DiskInfoTest, PartitionBlocksAgreeWithMmls) {
  if (!HaveTool("sfdisk") || !HaveTool("mmls") || !HaveTool("mkfs.vfat")) GTEST_SKIP() << "needs sfdisk, mmls";
  const std::string img = MakeImage(Dir, "mbr.img", "40M");
  // Two MBR partitions in 512-byte sectors: 2048..32767 of type 6 and 34816..75775 of type 83; the
  // image has 81920 sectors, so both fit.
  const std::string script = Dir.WriteFile("layout", "label: dos\nstart=2048, size=30720, type=6\nstart=34816, size=40960, type=83\n");
  RunWithInput({"sfdisk", "-q", img}, script);
  int rc = -1;
  // --offset counts sectors and 15360 counts 1 KiB blocks, so the FAT16 volume fills the first
  // partition exactly: 15360 × 2 = 30720 sectors.
  RunCapture({"mkfs.vfat", "-F", "16", "--offset", "2048", img, "15360"}, &rc);
  ASSERT_EQ(rc, 0);
  std::vector<std::string> starts;
  std::istringstream mm(RunCapture({"mmls", img}));
  std::string line;
  while (std::getline(mm, line)) {
    TRegexMatch m;
    // Only rows whose slot column reads like "000:000" are partitions, so mmls's meta and
    // unallocated rows do not match; any leading zeros in the start column are dropped by
    // std::stoll before the comparison below.
    if (RegexSearch(line, R"(^\d+:\s+\d+:\d+\s+(\d+)\s+(\d+))", &m)) starts.push_back(m[1]);
  }
  ASSERT_EQ(starts.size(), 2u);

  TImageDisk disk(img);
  // The partition table is read with the disk open, and the disk is closed again before the window
  // gets it.
  ASSERT_TRUE(disk.open(false));
  disk.scanPartitionTable();
  disk.close();
  ASSERT_EQ(disk.GetPartitionCount(), 2);
  TFormDiskInfo form;
  form.SetDisk(&disk);
  EXPECT_EQ(Row(form, "diskinfo_numberofPartitions"), "2");
  // Each partition's block begins with a partitionNo row; the second is searched from the row
  // after the first, and both lie below row 0.
  const int p0 = form.FindRow("diskinfo_partitionNo");
  const int p1 = form.FindRow("diskinfo_partitionNo", p0 + 1);
  ASSERT_GT(p0, 0);
  ASSERT_GT(p1, p0);
  EXPECT_EQ(form.ValueOf(p0), "0");
  EXPECT_EQ(form.ValueOf(p1), "1");
  // FirstBlock is searched from each partition's own row, so each start is read from its own
  // block.
  EXPECT_EQ(Row(form, "diskinfo_FirstBlock", p0), std::to_string(std::stoll(starts[0])));
  EXPECT_EQ(Row(form, "diskinfo_FirstBlock", p1), std::to_string(std::stoll(starts[1])));
  // The first partition mounts and gets its volume rows inside its own block; the second holds nothing.
  const int vol0 = form.FindRow("diskinfo_volumefs", p0);
  EXPECT_GT(vol0, p0);
  EXPECT_LT(vol0, p1);
  EXPECT_EQ(form.FindRow("diskinfo_volumefs", p1), -1);
  // Every block ends with an empty separator row: the last row of the table is empty.
  EXPECT_EQ(form.StringGrid1->item(form.StringGrid1->rowCount() - 1, 1)->text().toStdString(), "");
}

// The order goes into the parameters before the members are attached; the rotation row lists it
// with ", " after each number, every member starts at sector 0, and a set has no image file row.
TEST_F(DiskInfoTest, RaidRowsShowTheDiskOrderAndCount) {
  TThreeDiskRaid5 set(2048);
  TRAIDDisk& raid = set.raid;
  raid.params.diskOrder[0] = 2;
  raid.params.diskOrder[1] = 0;
  raid.params.diskOrder[2] = 1;
  set.Attach();
  TFormDiskInfo form;
  form.SetDisk(&raid);
  EXPECT_EQ(Row(form, "diskinfo_RaidProductID"), "testproduct");
  EXPECT_EQ(Row(form, "diskinfo_RaidType"), "RAID5");
  EXPECT_EQ(Row(form, "diskinfo_RaidNumOfRotDisks"), "3");
  EXPECT_EQ(Row(form, "diskinfo_RaidRotationTranslation"), "2, 0, 1, ");
  EXPECT_EQ(Row(form, "diskinfo_RaidStripeSectors"), "128");
  EXPECT_EQ(Row(form, "diskinfo_RaidParityRotation"), "backwarddyn");
  EXPECT_EQ(Row(form, "diskinfo_RaidFirstSectors"), "0, 0, 0, ");
  EXPECT_EQ(form.FindRow("diskinfo_imagefilename"), -1);
}

// In the user's language: the kinds of media and partition, the rotation of a set and its size.
TEST_F(DiskInfoTest, KindsRotationAndSizeInTheUsersLanguage) {
  // The media and partition type numbers are set on the set itself, and each case builds a fresh
  // window so its rows are made anew.
  TThreeDiskRaid5 set(3072);
  set.Attach();
  TRAIDDisk& raid = set.raid;
  struct TCase {
    int32_t Media, Partition;
    const char *MediaText, *PartitionText;
  } cases[] = {{0, 0, "Unbekannt", "Unbekannt"},
               {2, 2, "CD/DVD", "Linux-Daten"},
               {3, 11, "Festplatte", "Windows-Basisdaten"}};
  // The scope switches the texts to German for the loop and puts the language back when it ends.
  TLanguageScope german("de");
  for (const TCase& k : cases) {
    raid.SetMediaType(k.Media);
    raid.SetPartitionType(k.Partition);
    TFormDiskInfo form;
    form.SetDisk(&raid);
    EXPECT_EQ(Row(form, "diskinfo_disktype"), k.MediaText);
    EXPECT_EQ(Row(form, "diskinfo_parttype"), k.PartitionText);
    // The rotation's German name, written as UTF-8 bytes, is the same in every case.
    EXPECT_EQ(Row(form, "diskinfo_RaidParityRotation"), "r\xC3\xBC""ckw\xC3\xA4rts dynamisch");
    // The size has a comma before two decimals and a unit letter right after them, as in "3,00M".
    EXPECT_TRUE(RegexMatch(Row(form, "diskinfo_disksize"), TRegex("\\d+,\\d\\d[BKMGT]"))) << Row(form, "diskinfo_disksize");
  }
}

// Whatever the desktop's font and in either language, every property's name and every row is read whole.
TEST_F(DiskInfoTest, EveryPropertyIsWholeWithAnyFont) {
  TThreeDiskRaid5 set(3072);
  set.Attach();
  TRAIDDisk& raid = set.raid;
  // A long name stresses the value column; kWindowFontCases pairs font sizes with languages.
  raid.SetName("RAID-5 aus den drei Sicherungsplatten des Sommerurlaubs");
  for (const TWindowFontCase& k : kWindowFontCases) {
    SCOPED_TRACE(DescribeFontCase(k));
    TFontScope font(k.Pixels);
    TLanguageScope language(k.Language);
    TFormDiskInfo form;
    form.SetDisk(&raid);
    form.show();
    QApplication::processEvents();
    // Row 0 is the name row, whose key column shows the translated key.
    EXPECT_EQ(form.StringGrid1->item(0, 1)->text().toStdString(), Tr("diskinfo_name"));
    EXPECT_GE(ExpectGridColumnWhole(form.StringGrid1, 1), 30);
    EXPECT_GE(ExpectGridColumnWhole(form.StringGrid1, 2), 20);
    ExpectGridColumnsSideBySide(form.StringGrid1);
  }
}

TEST_F(DiskInfoTest, CopyRowCopyAllAndDumpToLog) {
  TFakeDisk disk(100);
  disk.SetName("Disk A");
  TFormDiskInfo form;
  EXPECT_EQ(form.GetInfoText(), "");
  form.SetDisk(&disk);
  // Fake.Clipboard receives what the window copies; it is preset so that a copy which writes
  // nothing can be seen.
  Fake.Clipboard = "before";
  // With no current cell, copying a row leaves the clipboard as it was.
  form.StringGrid1->setCurrentCell(-1, -1);
  form.MenuItemCopyRowClick();
  EXPECT_EQ(Fake.Clipboard, "before");
  form.StringGrid1->setCurrentCell(0, 1);
  form.MenuItemCopyRowClick();
  EXPECT_EQ(Fake.Clipboard, Tr("diskinfo_name") + ": Disk A");
  form.MenuItemCopyClick();
  const std::string& text = Fake.Clipboard;
  // The full copy starts with the header, three CR LF pairs, then one "key: value" line per row,
  // each ended by CR LF.
  const std::string head = TrFmt("diskinfo_dumpheader", std::string("Disk A")) + "\r\n\r\n\r\n" + Tr("diskinfo_name") +
                           ": Disk A\r\n" + Tr("diskinfo_id") + ": ";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Separator rows give empty lines; the table ends with the partition count.
  EXPECT_NE(text.find("\r\n\r\n" + Tr("diskinfo_numberofPartitions") + ": 0\r\n"), std::string::npos) << text;
  // The text is copied out first because text refers to Fake.Clipboard itself.
  const std::string copied = text;
  auto sink = std::make_unique<TCaptureSink>();
  TCaptureSink* capture = sink.get();
  Logger->AddSink(std::move(sink));
  form.MenuItemDumpToLogClick();
  EXPECT_TRUE(capture->Contains(copied)) << "dump to log writes the same text";
  // The sink comes off the global logger before the test ends, so later tests do not log into it.
  Logger->RemoveSink(capture);
}

}  // namespace diskinfoform_test
