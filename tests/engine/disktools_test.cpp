// The disk tools on file-backed disks: image with its information file, restore, copy, refresh, the
// free-space cleanup on a simulated volume, and the disk wipe; a cancel or a lost block is never success.
// ctest-labels: engine-ops
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../support/capture_sink.h"
#include "../support/failingdrive.h"
#include "../support/smallvolume.h"
#include "../support/tempdir.h"
#include "core/streams.h"
#include "engine/disktools.h"
#include "ops_fakes.h"

namespace disktools_test {

namespace fs = std::filesystem;

std::vector<std::string> ReadCrLfLines(const std::string& path) {
  const std::string text = TTempDir::ReadFile(path);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    lines.push_back(text.substr(start, pos - start));
  EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
  return lines;
}

// Byte positions (0-based) where cmp -l finds the files different within the first n bytes.
std::vector<int64_t> CmpDifferences(const std::string& a, const std::string& b, int64_t n) {
  std::string out;
  RunTool({"cmp", "-l", "-n", std::to_string(n), a, b}, &out);
  std::vector<int64_t> positions;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int64_t pos = 0;
    if (fields >> pos) positions.push_back(pos - 1);
  }
  return positions;
}

using DiskToolsTest = OpsEngineTest;

TEST(ImageInfoName, OnlyTheFileNamePartLosesItsExtension) {
  EXPECT_EQ(ImageInfoFileName("/a/disk1.img"), "/a/disk1_info.txt");
  EXPECT_EQ(ImageInfoFileName("dir.v2/disk"), "dir.v2/disk_info.txt");
  EXPECT_EQ(ImageInfoFileName("disk.raw.img"), "disk.raw_info.txt");
  EXPECT_EQ(ImageInfoFileName("/x/.img"), "/x/.img_info.txt");
}

TEST_F(DiskToolsTest, ImageIsTheWholeDiskAndTheInfoFileCarriesItsMd5) {
  const int64_t size = 50 * 1048576 + 512;
  const std::string source = dir / "source.bin";
  WriteRandomFile(source, size, 7);
  fs::create_directory(dir / "dir.v2");
  const std::string image = dir / "dir.v2/disk";
  TFileDisk disk(source, 512);

  ASSERT_TRUE(engine->doCreateImageFile(&disk, image));
  EXPECT_EQ(RunTool({"cmp", source, image}), 0);

  const std::vector<std::string> lines = ReadCrLfLines(dir / "dir.v2/disk_info.txt");
  ASSERT_EQ(lines.size(), 10u);
  std::string md5Out;
  ASSERT_EQ(RunTool({"md5sum", image}, &md5Out), 0);
  EXPECT_EQ(lines[8], "Image md5 hash: " + md5Out.substr(0, 32));
  EXPECT_EQ(lines[9], "Disk completely written to image: 1 (1=yes, 0=no)");
  EXPECT_EQ(lines[0], "Disk name: filedisk");
  EXPECT_EQ(lines[2], "Disk size: 52429312 (50.00M)");
  EXPECT_EQ(lines[3], "Disk blocksize: 512");
  EXPECT_EQ(lines[6], "Image name: disk");
  EXPECT_EQ(lines[7], "Image size: 52429312 bytes (50.00M)");
  EXPECT_TRUE(Capture->Contains("Image md5 hash: " + md5Out.substr(0, 32)));
}

// A disk with 72 unreadable sectors in two runs (and one listed bad from before): the image and the copy
// hold zeros exactly there, the tally counts each sector once (not the failed reads of whole chunks), and
// the information file says that count and lists the runs.
TEST_F(DiskToolsTest, ImageAndCopyCountAndListTheSectorsThatDoNotRead) {
  const std::string source = dir / "source.bin";
  WriteRandomFile(source, 4 * 1048576, 17);
  std::set<int64_t> unreadable;
  for (int64_t b = 1000; b < 1040; ++b) unreadable.insert(b);
  for (int64_t b = 6000; b < 6031; ++b) unreadable.insert(b);
  std::string expected = TTempDir::ReadFile(source);
  for (int64_t b : unreadable) std::fill_n(expected.begin() + b * 512, 512, '\0');
  std::fill_n(expected.begin() + 7000 * 512, 512, '\0');
  const std::vector<std::string> runs = {"Unreadable blocks, zeros in the image: 1000-1039",
                                         "Unreadable blocks, zeros in the image: 6000-6030",
                                         "Unreadable blocks, zeros in the image: 7000-7000"};
  {
    TFileDisk disk(source, 512);
    disk.Unreadable = unreadable;
    disk.badBlockTable.AddRange(7000, 7000);
    ASSERT_TRUE(engine->doCreateImageFile(&disk, dir / "disk.img"));
    EXPECT_EQ(TTempDir::ReadFile(dir / "disk.img"), expected);
    EXPECT_EQ(engine->FUnread.Blocks, 72);
    const std::vector<std::string> lines = ReadCrLfLines(dir / "disk_info.txt");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[5], "Disk read errors on image creation: 72");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 10, lines.end()), runs);
    EXPECT_TRUE(Capture->Contains("6000-6030"));
  }
  {
    const std::string dest = dir / "dest.bin";
    WriteFilledFile(dest, 4 * 1048576, 0xFF);
    TFileDisk from(source, 512), to(dest, 512);
    from.Unreadable = unreadable;
    from.badBlockTable.AddRange(7000, 7000);
    engine->doCopyDisk(&from, &to);
    EXPECT_EQ(TTempDir::ReadFile(dest), expected);
    EXPECT_EQ(engine->FUnread.Blocks, 72);
    ASSERT_EQ(engine->FUnread.Ranges.size(), 3u);
    EXPECT_EQ(engine->FUnread.Ranges[1].first, 6000);
    EXPECT_EQ(engine->FUnread.Ranges[1].last, 6030);
  }
}

namespace {
// A disk whose device goes away when a read reaches block PulledAt: from then on it no longer answers.
class TPulledDisk : public TFileDisk {
public:
  using TFileDisk::TFileDisk;
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    if (first + count > PulledAt) {
      NoteGone("the disk was removed");
      return false;
    }
    return TFileDisk::readBlocksImpl(first, count, buffer);
  }
  int64_t PulledAt = INT64_MAX;
};
}  // namespace

// A failing disk (8 MiB in chunks of 1,024 sectors; a bad area over two whole chunks and more, single bad
// sectors around it) is imaged and copied to its end with the default bad-block options and with skipping
// ahead: every sector the tally lists is zeros in the image and on the copy, every other one is the
// disk's, each unreadable sector is listed, and both are told whole. A disk pulled halfway and a cancel
// end both where they are: the image holds the disk's first blocks up to there and its information file
// says where it ends; the copy overwrote its destination up to there and not a byte past it.
TEST_F(DiskToolsTest, AFailingDiskIsImagedAndCopiedToItsEndOrToWhereItStopped) {
  constexpr int64_t kBlocks = 16384, kChunk = 1024;
  std::set<int64_t> unreadable = {100, 777, 9000, 12345};
  for (int64_t b = 3072; b < 5600; ++b) unreadable.insert(b);
  struct TRow {
    const char* What;
    bool FastSkip = false;
    int64_t PulledAt = INT64_MAX;
    double CancelAt = 101.0;  // the first progress report from this percent on answers cancel
    int64_t StopsAt = -1;     // the chunk where image and copy end, -1: at the disk's end
  };
  const std::vector<TRow> rows = {
      {"to the end with the default options"},
      {"to the end skipping ahead", true},
      {"the disk pulled", false, 10000, 101.0, 9216},
      {"cancelled halfway", false, INT64_MAX, 50.0, 8192},
  };
  const std::string source = dir / "failing.bin";
  WriteRandomFile(source, kBlocks * 512, 23);
  const std::string bytes = TTempDir::ReadFile(source);
  engine->scanParams->ScanBurstSize = kChunk * 512;
  UseSteppingClock();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    listener.ProgressAnswer = [&row](double percent) { return percent < row.CancelAt; };
    const int64_t end = row.StopsAt < 0 ? kBlocks : row.StopsAt;
    // What the tool read of the disk: zeros exactly where its tally says it did not read.
    auto expectTallied = [&](const std::string& got, const char* what) {
      std::set<int64_t> zeros;
      for (const TReadFillRange& r : engine->FUnread.Ranges)
        for (int64_t b = r.first; b <= r.last; ++b) zeros.insert(b);
      EXPECT_EQ(engine->FUnread.Blocks, static_cast<int64_t>(zeros.size()));
      ASSERT_GE(got.size(), static_cast<size_t>(end * 512)) << what;
      int64_t wrong = 0;
      for (int64_t b = 0; b < end; ++b) {
        const std::string want = zeros.count(b) ? std::string(512, '\0') : bytes.substr(b * 512, 512);
        wrong += got.compare(b * 512, 512, want) != 0;
        if (unreadable.count(b)) EXPECT_TRUE(zeros.count(b)) << what << ": unreadable block " << b << " not tallied";
      }
      EXPECT_EQ(wrong, 0) << what << ": blocks that are neither the disk's nor tallied zeros";
      if (!row.FastSkip) EXPECT_EQ(zeros.size(), static_cast<size_t>(std::count_if(unreadable.begin(), unreadable.end(), [&](int64_t b) { return b < end; })));
    };
    {
      TPulledDisk disk(source, 512);
      disk.Unreadable = unreadable;
      disk.fastSkipBadBlocks = row.FastSkip;
      disk.PulledAt = row.PulledAt;
      const std::string image = dir / "failing.img";
      EXPECT_EQ(engine->doCreateImageFile(&disk, image), row.StopsAt < 0);
      const std::string got = TTempDir::ReadFile(image);
      EXPECT_EQ(got.size(), static_cast<size_t>(end * 512)) << "the image does not end where the reading did";
      expectTallied(got, "image");
      EXPECT_EQ(engine->FToolReach.Written, end * 512);
      EXPECT_EQ(engine->FToolReach.StoppedAt, row.StopsAt);
      EXPECT_TRUE(engine->FToolReach.InfoWritten);
      const std::string info = TTempDir::ReadFile(dir / "failing_info.txt");
      EXPECT_NE(info.find(Sprintf("Disk read errors on image creation: %d\r\n", engine->FUnread.Blocks)), std::string::npos) << info;
      EXPECT_NE(info.find(Sprintf("Disk completely written to image: %d", row.StopsAt < 0 ? 1 : 0)), std::string::npos) << info;
      EXPECT_EQ(info.find(Sprintf("Image ends before block: %d\r\n", end)) != std::string::npos, row.StopsAt >= 0) << info;
      // The errors the window counts are the sectors that did not read, as the end tells them (a cancel
      // drops the chunk it was reading).
      if (!row.FastSkip && row.CancelAt > 100.0) EXPECT_EQ(disk.GetReadErrorCount(), engine->FUnread.Blocks);
      fs::remove(image);
      fs::remove(dir / "failing_info.txt");
    }
    {
      const std::string dest = dir / "dest.bin";
      WriteFilledFile(dest, kBlocks * 512, 0xEE);
      TPulledDisk from(source, 512);
      TFileDisk to(dest, 512);
      from.Unreadable = unreadable;
      from.fastSkipBadBlocks = row.FastSkip;
      from.PulledAt = row.PulledAt;
      EXPECT_EQ(engine->doCopyDisk(&from, &to), row.StopsAt < 0);
      const std::string got = TTempDir::ReadFile(dest);
      expectTallied(got, "copy");
      EXPECT_EQ(engine->FToolReach.Written, end * 512);
      EXPECT_EQ(got.find_first_not_of('\xEE', static_cast<size_t>(end * 512)), std::string::npos)
          << "the copy wrote past where it told it stopped";
      if (!row.FastSkip && row.CancelAt > 100.0) EXPECT_EQ(from.GetReadErrorCount(), engine->FUnread.Blocks);
    }
  }
}

TEST_F(DiskToolsTest, ExceptionInAChunkEndsTheImageWithoutInfoFile) {
  const std::string source = dir / "source.bin";
  WriteRandomFile(source, 20 * 1048576, 3);
  TFileDisk disk(source, 512);
  disk.ThrowOnReadCall = 2;
  const int64_t fatalBefore = engine->FFatalErrorCounter;
  EXPECT_FALSE(engine->doCreateImageFile(&disk, dir / "img.bin"));
  EXPECT_FALSE(fs::exists(dir / "img_info.txt"));
  EXPECT_EQ(engine->FFatalErrorCounter, fatalBefore + 1);
  // Nothing after the lost chunk was appended in its place.
  EXPECT_EQ(fs::file_size(dir / "img.bin"), 8u * 1048576);
}

TEST_F(DiskToolsTest, CopyOntoLargerBlocksKeepsTheTail) {
  const int64_t sourceSize = 16394 * 512;  // a last chunk of 5 120 bytes
  const std::string source = dir / "src.bin", dest = dir / "dst.bin";
  WriteRandomFile(source, sourceSize, 11);
  WriteFilledFile(dest, (sourceSize + 4095) / 4096 * 4096, 0xFF);
  TFileDisk from(source, 512), to(dest, 4096);
  EXPECT_TRUE(engine->doCopyDisk(&from, &to));
  EXPECT_EQ(RunTool({"cmp", "-n", std::to_string(sourceSize), source, dest}), 0);
}

TEST_F(DiskToolsTest, CopyOntoASmallerDiskWritesNothing) {
  const std::string source = dir / "src.bin", dest = dir / "dst.bin";
  WriteRandomFile(source, 1048576, 1);
  WriteFilledFile(dest, 1048576 - 512, 0xFF);
  TFileDisk from(source, 512), to(dest, 512);
  EXPECT_FALSE(engine->doCopyDisk(&from, &to));
  EXPECT_EQ(to.WrittenBlocks, 0);
}

// Every tool, cancelled at its first progress report, answers false.
struct TCancelCase {
  const char* name;
  std::function<bool(TRecovery&, const std::string& dir, TFileDisk& disk)> run;
};

class DiskToolCancel : public DiskToolsTest, public ::testing::WithParamInterface<TCancelCase> {};

TEST_P(DiskToolCancel, AnswersFalse) {
  UseSteppingClock();
  listener.ProgressAnswer = [](double) { return false; };
  const std::string path = dir / "disk.bin";
  WriteRandomFile(path, 20 * 1048576, 5);
  TFileDisk disk(path, 512);
  EXPECT_FALSE(GetParam().run(*engine, dir.Path, disk)) << GetParam().name;
  EXPECT_EQ(listener.Progress.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, DiskToolCancel,
    ::testing::Values(
        TCancelCase{"restore",
                    [](TRecovery& e, const std::string& d, TFileDisk& disk) {
                      WriteRandomFile(d + "/image.bin", 20 * 1048576, 9);
                      return e.doRestoreImageFile(&disk, d + "/image.bin");
                    }},
        TCancelCase{"copy",
                    [](TRecovery& e, const std::string& d, TFileDisk& disk) {
                      WriteFilledFile(d + "/dest.bin", 20 * 1048576, 0);
                      TFileDisk dest(d + "/dest.bin", 512);
                      return e.doCopyDisk(&disk, &dest);
                    }},
        TCancelCase{"refresh", [](TRecovery& e, const std::string&, TFileDisk& disk) { return e.doRefreshDisk(&disk); }},
        TCancelCase{"disk wipe",
                    [](TRecovery& e, const std::string&, TFileDisk& disk) {
                      const bool answer = e.doWipeDisk(&disk);
                      // The report came before the first chunk: nothing was written.
                      EXPECT_EQ(disk.WrittenBlocks, 0);
                      return answer;
                    }}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

TEST_F(DiskToolsTest, CancelledDiskWipeWritesNoFurtherChunk) {
  UseSteppingClock();
  int reports = 0;
  listener.ProgressAnswer = [&](double) { return ++reports < 3; };
  const std::string path = dir / "disk.bin";
  WriteFilledFile(path, 8 * 1048576, 0x5A);
  TFileDisk disk(path, 512);
  EXPECT_FALSE(engine->doWipeDisk(&disk));
  // Two 1 MiB chunks before the cancelling third report, and nothing after it.
  EXPECT_EQ(disk.WrittenBlocks, 2 * 2048);
  const std::string data = TTempDir::ReadFile(path);
  EXPECT_EQ(data.find_first_not_of('\0'), 2u * 1048576);
  EXPECT_EQ(data.find_first_not_of('\x5A', 2u * 1048576), std::string::npos);
}

TEST_F(DiskToolsTest, DiskWipeZeroesEveryBlock) {
  const std::string path = dir / "disk.bin";
  WriteFilledFile(path, 3 * 1048576 + 1536, 0x77);
  TFileDisk disk(path, 512);
  EXPECT_TRUE(engine->doWipeDisk(&disk));
  EXPECT_EQ(TTempDir::ReadFile(path), std::string(3 * 1048576 + 1536, '\0'));
}

// With the report asked for, the disk wipe writes it however the wipe ends: the disk, zeros as the
// method, the bytes overwritten of the disk's size and whether it was wiped, and a cancel. Without a
// report stream nothing is written anywhere.
TEST_F(DiskToolsTest, DiskWipeWritesTheReportItWasAskedFor) {
  listener.Texts = {{"wipe_disk", "Disk: %s"}, {"wipe_diskentry", "%d of %d bytes: %s"},
                    {"wipe_method", "Method: %s"}, {"wipe_methodzerowrite", "zeros"}, {"wiped", "wiped"},
                    {"wipeerror", "error"}, {"reportcancel", "cancelled"}, {"wipe_totalbytesprocessed", "Bytes: %d"}};
  struct TCase {
    const char* What;
    int64_t Refused;   // a block whose write fails, -1 for none
    int CancelAt;      // the progress report that cancels, 0 for none
    const char* Entry;
    bool Cancelled;
  } cases[] = {
      {"whole", -1, 0, "\r\n3146752 of 3146752 bytes: wiped\r\n", false},
      {"write refused", 2100, 0, "\r\n1048576 of 3146752 bytes: error\r\n", false},
      {"cancelled", -1, 2, "\r\n1048576 of 3146752 bytes: error\r\n", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    UseSteppingClock();
    int reports = 0;
    listener.ProgressAnswer = [&](double) { return c.CancelAt == 0 || ++reports < c.CancelAt; };
    const std::string path = dir / "disk.bin";
    WriteFilledFile(path, 3 * 1048576 + 1024, 0x77);
    TFileDisk disk(path, 512);
    if (c.Refused >= 0) disk.Refused.insert(c.Refused);
    TMemoryStream report;
    engine->FWipeParams->FWriteReport = true;
    engine->FWipeParams->FReportStream = &report;
    engine->FWipeParams->FReportHeader = "HEADER";
    engine->FWipeParams->FReportFooter = "FOOTER";
    engine->doWipeDisk(&disk);
    engine->FWipeParams->FReportStream = nullptr;
    const std::string text(reinterpret_cast<const char*>(report.Memory()), static_cast<size_t>(report.Size()));
    EXPECT_EQ(text.rfind("HEADER\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\r\nDisk: " + disk.GetName()), std::string::npos) << text;
    EXPECT_NE(text.find("Method: zeros\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(c.Entry), std::string::npos) << text;
    EXPECT_EQ(text.find("\r\ncancelled\r\n") != std::string::npos, c.Cancelled) << text;
    EXPECT_NE(text.find("FOOTER\r\n"), std::string::npos) << text;
    EXPECT_FALSE(engine->FWipeParams->FReportDate.empty());
  }
  engine->FWipeParams->FWriteReport = false;
}

TEST_F(DiskToolsTest, RestoreCountsARefusedBlockAndWritesTheTail) {
  const int64_t imageSize = 8 * 1048576 + 700;
  const std::string image = dir / "image.bin", target = dir / "target.bin";
  WriteRandomFile(image, imageSize, 21);
  WriteFilledFile(target, 8 * 1048576 + 1024, 0xEE);
  TFileDisk disk(target, 512);
  disk.Refused.insert(5000);

  EXPECT_FALSE(engine->doRestoreImageFile(&disk, image));
  const std::vector<int64_t> diffs = CmpDifferences(image, target, imageSize);
  ASSERT_FALSE(diffs.empty());
  for (int64_t pos : diffs) {
    EXPECT_GE(pos, 5000 * 512);
    EXPECT_LT(pos, 5001 * 512);
  }
  // The rest of the tail's block keeps the target's own bytes.
  const std::string data = TTempDir::ReadFile(target);
  EXPECT_EQ(data.substr(imageSize), std::string(1024 - 700, '\xEE'));
}

TEST_F(DiskToolsTest, RestoreOfAWholeImageSucceeds) {
  const std::string image = dir / "image.bin", target = dir / "target.bin";
  WriteRandomFile(image, 3 * 1048576 + 100, 4);
  WriteFilledFile(target, 4 * 1048576, 0);
  TFileDisk disk(target, 4096);
  EXPECT_TRUE(engine->doRestoreImageFile(&disk, image));
  EXPECT_EQ(RunTool({"cmp", "-n", std::to_string(3 * 1048576 + 100), image, target}), 0);
}

// A restore onto a drive is told written only after the drive took the data (the system's cache flushed
// onto it); a flush the device refuses makes the restore fail with the system's reason.
TEST_F(DiskToolsTest, RestoreIsToldWrittenOnlyOnceTheDriveTookTheData) {
  const std::string image = dir / "image.bin";
  WriteRandomFile(image, 2 * 1048576, 31);
  for (const int flushError : {0, EIO}) {
    SCOPED_TRACE(flushError);
    TFailingDrive drive(std::string(3 * 1048576, '\xEE'));
    drive.Ops.FlushError = flushError;
    const bool told = engine->doRestoreImageFile(drive.Disk.get(), image);
    EXPECT_GE(drive.Ops.Flushes, 1) << "the data were not flushed onto the drive";
    EXPECT_EQ(drive.Bytes().substr(0, 2 * 1048576), TTempDir::ReadFile(image));
    if (flushError == 0) {
      EXPECT_TRUE(told);
      continue;
    }
    EXPECT_FALSE(told) << "told written though the drive refused the flush";
    EXPECT_EQ(engine->FToolFailure.Kind, TDiskToolFailure::TKind::Flush);
    EXPECT_EQ(engine->FToolFailure.SystemText, std::strerror(EIO));
  }
}

// An image larger than the disk is refused before a byte is written, whatever the settings say, and
// the reason names both sizes.
TEST_F(DiskToolsTest, RestoreOfAnImageLargerThanTheDiskWritesNothing) {
  const std::string image = dir / "image.bin", target = dir / "target.bin";
  WriteRandomFile(image, 6 * 1048576, 8);
  WriteFilledFile(target, 2 * 1048576, 0x3C);
  TFileDisk disk(target, 512);
  engine->setOption(TRecoveryOption::CheckDiskFreeImageRestore, false);
  EXPECT_FALSE(engine->doRestoreImageFile(&disk, image));
  EXPECT_EQ(disk.WrittenBlocks, 0);
  EXPECT_EQ(TTempDir::ReadFile(target), std::string(2 * 1048576, '\x3C'));
  EXPECT_TRUE(Capture->Contains("2.00M")) << "the disk's size is not told";
  EXPECT_TRUE(Capture->Contains("6.00M")) << "the image's size is not told";
}

TEST_F(DiskToolsTest, RefreshLeavesUnreadableAndBadListedBlocksAlone) {
  const std::string path = dir / "disk.bin", original = dir / "original.bin";
  WriteRandomFile(path, 4 * 1048576, 13);
  fs::copy_file(path, original);
  TFileDisk disk(path, 512);
  disk.Unreadable.insert(100);
  disk.badBlockTable.AddRange(200, 200);

  EXPECT_FALSE(engine->doRefreshDisk(&disk));
  EXPECT_EQ(RunTool({"cmp", original, path}), 0);
  EXPECT_TRUE(disk.autoSkipBadBlocks);  // the disk's own setting comes back
  EXPECT_GE(disk.WrittenBlocks, 8192 - 1);
}

// A volume of 64 MiB whose files stop 64 KiB short of 8 MiB and whose folders hold 100 entries: the
// space the large files leave takes more one-block files than a folder can hold.
class TSimVolume : public ICleanupFileLayer {
public:
  static constexpr int64_t kCapacity = 64 * 1048576;
  static constexpr int64_t kFileLimit = 8 * 1048576 - 65536;
  static constexpr size_t kEntryLimit = 100;

  bool ForceDirectories(const std::string& d) override {
    Folders.insert(Trim(d));
    return true;
  }
  int CreateWriteThrough(const std::string& name) override { return Create(name); }
  int Create(const std::string& name) override {
    if (!Files.count(name) && EntriesIn(FolderOf(name)) >= kEntryLimit) return -1;
    Used -= Files[name];
    Files[name] = 0;
    Handles.push_back(name);
    return static_cast<int>(Handles.size()) + 2;
  }
  int64_t Write(int handle, const void*, int64_t count) override {
    int64_t& size = Files[Handles.at(static_cast<size_t>(handle - 3))];
    const int64_t n = std::min({count, kFileLimit - size, kCapacity - Used});
    size += n;
    Used += n;
    MaxUsed = std::max(MaxUsed, Used);
    return n;
  }
  void Close(int) override {}
  bool FileExists(const std::string& name) override { return Files.count(name) > 0; }
  bool DeleteFile(const std::string& name) override {
    auto it = Files.find(name);
    if (it == Files.end()) return false;
    Used -= it->second;
    Files.erase(it);
    return true;
  }
  bool RemoveDir(const std::string& d) override {
    if (EntriesIn(Trim(d)) > 0) return false;
    return Folders.erase(Trim(d)) > 0;
  }
  int64_t FreeBytes(const std::string&) override { return kCapacity - Used; }

  static std::string Trim(std::string d) {
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    return d;
  }
  static std::string FolderOf(const std::string& name) { return name.substr(0, name.rfind('/')); }
  size_t EntriesIn(const std::string& folder) const {
    size_t n = 0;
    for (const auto& f : Files)
      if (FolderOf(f.first) == folder) ++n;
    return n;
  }

  std::map<std::string, int64_t> Files;
  std::set<std::string> Folders;
  std::vector<std::string> Handles;
  int64_t Used = 0;
  int64_t MaxUsed = 0;
};

class CleanupTest : public DiskToolsTest {
protected:
  void SetUp() override {
    DiskToolsTest::SetUp();
    WriteFilledFile(dir / "vol.bin", 1048576, 0);
    volume = std::make_unique<TFileDisk>(dir / "vol.bin", 512);
    volume->SetIsPhysical(false);
    volume->mountpoint = "/sim";
    engine->FCleanupFiles = &sim;
  }
  TSimVolume sim;
  std::unique_ptr<TFileDisk> volume;
};

TEST_F(CleanupTest, FileSizeLimitDoesNotStopTheOverwrite) {
  EXPECT_TRUE(engine->doCleanupDisk(volume.get()));
  EXPECT_GE(sim.MaxUsed, 63 * 1048576);
  EXPECT_TRUE(sim.Files.empty());
  EXPECT_FALSE(sim.Folders.count("/sim/cufiles"));
}

// A removal the volume refuses leaves the free space overwritten all the same: the clean-up answers
// success and says which of its folders is left, to be deleted by hand.
TEST_F(CleanupTest, WhatCannotBeRemovedIsToldApartFromAFailedFill) {
  struct TRefusing : TSimVolume {
    std::string RefusedFile, RefusedFolder;
    bool DeleteFile(const std::string& name) override { return name != RefusedFile && TSimVolume::DeleteFile(name); }
    bool RemoveDir(const std::string& d) override { return Trim(d) != RefusedFolder && TSimVolume::RemoveDir(d); }
  };
  const struct {
    const char* What;
    std::string File, Folder;
    bool Left;
  } rows[] = {
      {"nothing refused", "", "", false},
      {"its folder refused", "", "/sim/cufiles", true},
      {"a folder inside it refused", "", "/sim/cufiles/0", true},
      {"its first file refused", "/sim/cufiles/cufile.bin", "", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.What);
    TRefusing refusing;
    refusing.RefusedFile = r.File;
    refusing.RefusedFolder = r.Folder;
    engine->FCleanupFiles = &refusing;
    EXPECT_TRUE(engine->doCleanupDisk(volume.get()));
    EXPECT_GE(refusing.MaxUsed, 63 * 1048576);
    EXPECT_EQ(engine->FCleanupFolderLeft, r.Left);
    EXPECT_EQ(engine->FCleanupFolder, "/sim/cufiles");
    EXPECT_EQ(refusing.Folders.count(r.Folder.empty() ? "/sim/cufiles" : r.Folder) > 0, r.Left);
  }
}

TEST_F(CleanupTest, CancelWhileDeletingStillRemovesEverything) {
  UseSteppingClock();
  listener.ProgressAnswer = [](double percent) { return percent <= 90.0; };
  engine->doCleanupDisk(volume.get());
  EXPECT_TRUE(sim.Files.empty());
  EXPECT_FALSE(sim.Folders.count("/sim/cufiles"));
  bool deletionReport = false;
  for (double p : listener.Progress) deletionReport = deletionReport || p > 90.0;
  EXPECT_TRUE(deletionReport);
}

TEST_F(CleanupTest, CancelWhileWritingAnswersFalseAndCleansUp) {
  UseSteppingClock();
  listener.ProgressAnswer = [](double) { return false; };
  EXPECT_FALSE(engine->doCleanupDisk(volume.get()));
  EXPECT_TRUE(sim.Files.empty());
  EXPECT_TRUE(Capture->Contains("User canceled cleanup operation (bigfile)"));
}

TEST_F(CleanupTest, PhysicalAndUnmountedDisksAreRefused) {
  volume->SetIsPhysical(true);
  EXPECT_FALSE(engine->doCleanupDisk(volume.get()));
  EXPECT_TRUE(Capture->Contains("Cannot cleanup a physical disk!"));
  volume->SetIsPhysical(false);
  volume->mountpoint.clear();
  EXPECT_FALSE(engine->doCleanupDisk(volume.get()));
  EXPECT_TRUE(Capture->Contains("Cannot cleanup an unmounted volume!"));
  EXPECT_EQ(sim.MaxUsed, 0);
}

TEST_F(DiskToolsTest, CleanupOnARealFolderLeavesNothingBehind) {
  // A small tmpfs is not at hand without root; check at least that the file layer's files all go.
  TSmallVolume limited(6 * 1048576);
  engine->FCleanupFiles = &limited;
  WriteFilledFile(dir / "vol.bin", 1048576, 0);
  TFileDisk volume(dir / "vol.bin", 512);
  volume.SetIsPhysical(false);
  fs::create_directory(dir / "mnt");
  volume.mountpoint = dir / "mnt";
  EXPECT_TRUE(engine->doCleanupDisk(&volume));
  EXPECT_TRUE(fs::is_empty(dir / "mnt"));
}

// An empty disk that never opens: its image would be "0 of 0 bytes written".
class TUnopenableDisk : public TDisk {
public:
  TUnopenableDisk() : TDisk("TUnopenableDisk") { SetName("gone"); }
  ~TUnopenableDisk() override { releaseDevice(); }
  bool openImpl(bool) override { return false; }
  void closeImpl() override {}
  bool readBlocksImpl(int64_t, uint32_t, void*) override { return false; }
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }
};

TEST_F(DiskToolsTest, ImageOfAnEmptyDiskThatDoesNotOpenIsNoSuccess) {
  TUnopenableDisk disk;
  ASSERT_EQ(disk.GetSize(), 0);
  EXPECT_FALSE(engine->doCreateImageFile(&disk, dir / "empty.img"));
  EXPECT_FALSE(fs::exists(dir / "empty_info.txt"));
}

}  // namespace disktools_test
