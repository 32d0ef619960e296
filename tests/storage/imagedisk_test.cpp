// Image files read as disks: block size and ISO detection, identifiers, short reads, and whole-image
// dumps through the image disk and the read cache that must give the file's md5sum.
// ctest-labels: storage-s1
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "storage/cacheddisk.h"
#include "storage/fssimdisk.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "storage/platform/fileio.h"
#include "tests/support/capture_sink.h"
#include "tests/support/heldimage.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace imagedisk_test {

using ImageDiskTest = LoggedTest;

std::string Md5Field(const std::string& md5sumOutput) { return md5sumOutput.substr(0, 32); }

// Feeds everything the disk answers, block run by block run, to md5sum and answers its digest.
std::string DumpDigest(TDisk& disk, uint32_t blocksPerCall) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char name[] = "md5sum";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "md5sum", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (rc != 0) return {};
  const uint32_t bs = disk.GetBlockSize();
  std::vector<uint8_t> buf(static_cast<size_t>(blocksPerCall) * bs);
  bool ok = true;
  for (int64_t b = 0; ok && b < disk.GetBlockCount(); b += blocksPerCall) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(blocksPerCall, disk.GetBlockCount() - b));
    ok = disk.readBlocks(b, n, buf.data());
    size_t done = 0;
    while (ok && done < n * static_cast<size_t>(bs)) {
      const ssize_t w = write(in[1], buf.data() + done, n * static_cast<size_t>(bs) - done);
      if (w <= 0) ok = false;
      done += static_cast<size_t>(std::max<ssize_t>(w, 0));
    }
  }
  close(in[1]);
  std::string digest;
  char text[128];
  ssize_t r;
  while ((r = read(out[0], text, sizeof text)) > 0) digest.append(text, static_cast<size_t>(r));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ok ? Md5Field(digest) : "read failed";
}

std::string MakeFile(const TTempDir& dir, const std::string& name, size_t size, const std::string& at32769 = "") {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  if (!at32769.empty()) bytes.replace(32769, at32769.size(), at32769);
  return dir.WriteFile(name, bytes);
}

TEST_F(ImageDiskTest, BlockSizeAndIsoDetection) {
  TTempDir dir;
  struct Row {
    const char* name;
    size_t size;
    std::string marker;
    uint32_t blockSize;
    int64_t blocks;
    int32_t media;
  };
  for (const Row& r : {Row{"small.img", 1000, "", 512, 1, 0}, Row{"cd.iso", 2048 * 20, "CD001", 2048, 20, 2},
                       Row{"short.img", 32769, "", 512, 64, 0}, Row{"raw.img", 40000, "CD001", 2048, 19, 2}}) {
    TImageDisk disk(MakeFile(dir, r.name, r.size, r.marker));
    EXPECT_EQ(disk.GetBlockSize(), r.blockSize) << r.name;
    EXPECT_EQ(disk.GetBlockCount(), r.blocks) << r.name;
    EXPECT_EQ(disk.GetMediaType(), r.media) << r.name;
    EXPECT_EQ(disk.GetID(), std::string("ImageDisk_") + r.name);
    EXPECT_EQ(disk.GetName(), std::string("Image file (") + r.name + ")");
    EXPECT_EQ(disk.LockCount(), 1);
    EXPECT_TRUE(disk.GetIsPhysical());
  }
}

TEST_F(ImageDiskTest, MissingFileGivesAnEmptyDisk) {
  TImageDisk disk("/nonexistent/disk.img");
  EXPECT_EQ(disk.GetBlockCount(), 0);
  EXPECT_TRUE(Capture->Contains("TImageDisk.openImpl /nonexistent/disk.img"));
  EXPECT_TRUE(Capture->Contains("image file not found: /nonexistent/disk.img"));
  std::vector<uint8_t> buf(512);
  EXPECT_FALSE(disk.readBlocks(0, 1, buf.data()));
  // The reason is kept for the window.
  EXPECT_FALSE(disk.open(false));
  EXPECT_EQ(disk.OpenFailure(), std::strerror(ENOENT));
}

TEST_F(ImageDiskTest, ReadsTheFileAndRefusesWrites) {
  TTempDir dir;
  const std::string path = MakeFile(dir, "disk.img", 64 * 512);
  TImageDisk disk(path);
  std::vector<uint8_t> buf(3 * 512);
  ASSERT_TRUE(disk.readBlocks(61, 3, buf.data()));
  const std::string bytes = TTempDir::ReadFile(path);
  EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 61 * 512, buf.size()));
  EXPECT_FALSE(disk.writeBlocks(0, 1, buf.data()));
  EXPECT_EQ(TTempDir::ReadFile(path), bytes);
}

// An image file cut short while its disk is open is a disk that went (the card's loop device file cut, as
// when the card is pulled out): the read that finds it counts an error and says that the disk is gone; every
// later read fails at once, zero-filled, also where the file still holds bytes, for the disk and for a
// partition of it. An image cut short before it was opened is an image of that size: it is not gone.
TEST_F(ImageDiskTest, FileCutShortUnderTheOpenDiskIsADiskThatWent) {
  for (const int64_t cutTo : {int64_t{32 * 512 + 100}, int64_t{0}}) {
    SCOPED_TRACE(cutTo);
    TTempDir dir;
    const std::string path = MakeFile(dir, "disk.img", 64 * 512);
    TImageDisk disk(path);
    TPartition part("p", &disk, 8, 63);
    ASSERT_EQ(truncate(path.c_str(), cutTo), 0);
    std::vector<uint8_t> buf(512, 0x5A);
    EXPECT_FALSE(disk.IsGone());
    EXPECT_FALSE(disk.readBlocksImpl(32, 1, buf.data()));
    EXPECT_EQ(disk.GetReadErrorCount(), 1);
    EXPECT_TRUE(disk.IsGone());
    EXPECT_TRUE(part.IsGone());
    EXPECT_EQ(disk.GoneReason(), kImageCutText);
    EXPECT_EQ(part.GoneReason(), kImageCutText);
    for (TDisk* d : {static_cast<TDisk*>(&disk), static_cast<TDisk*>(&part)}) {
      std::fill(buf.begin(), buf.end(), 0x5A);
      EXPECT_FALSE(d->readBlocks(0, 1, buf.data())) << "read from a disk that went";
      EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
      EXPECT_FALSE(d->StillAnswers(0));
    }
    EXPECT_EQ(disk.GetReadErrorCount(), 1) << "a disk that went is not read again";
  }
  TTempDir dir;
  const std::string path = MakeFile(dir, "short.img", 64 * 512);
  ASSERT_EQ(truncate(path.c_str(), 32 * 512), 0);
  TImageDisk disk(path);
  std::vector<uint8_t> buf(512);
  EXPECT_FALSE(disk.readBlocks(40, 1, buf.data()));
  EXPECT_TRUE(disk.readBlocks(31, 1, buf.data()));
  EXPECT_TRUE(disk.StillAnswers(31));
  EXPECT_FALSE(disk.IsGone());
}

// An image disk that always reads the careful way, holding the disk: what a quick read must match.
class TCarefulImageDisk : public TImageDisk {
public:
  using TImageDisk::TImageDisk;
  bool readsConcurrently() const override { return false; }
};

// Image disks read without holding the disk while no bad block is known. Whatever befalls the read,
// the bytes, the zero-fill counts, the bad-block list and the read-error count are the careful read's.
TEST_F(ImageDiskTest, ReadsBesideEachOtherGiveWhatTheCarefulReadGives) {
  struct TRow {
    const char* name;
    int64_t cutAt;     // the file is cut to this many bytes after the disk opened (-1: whole)
    int64_t listed;    // a block in the bad-block list before the read (-1: none)
    int64_t first;
    uint32_t count;
  };
  const TRow rows[] = {
      {"whole file", -1, -1, 3, 40},
      {"file cut short under the read", 32 * 512 + 100, -1, 30, 8},
      {"file cut short before the read", 20 * 512, -1, 40, 4},
      {"a listed bad block in the read", -1, 33, 30, 8},
      {"a listed bad block elsewhere", -1, 5, 30, 8},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TTempDir dir;
    const std::string path = MakeFile(dir, "disk.img", 64 * 512);
    TImageDisk quick(path);
    TCarefulImageDisk careful(path);
    ASSERT_EQ(quick.GetBlockCount(), 64);
    if (row.cutAt >= 0) {
      ASSERT_EQ(truncate(path.c_str(), row.cutAt), 0);
    }
    if (row.listed >= 0) {
      quick.badBlockTable.AddRange(row.listed, row.listed);
      careful.badBlockTable.AddRange(row.listed, row.listed);
    }
    std::vector<uint8_t> a(row.count * 512, 0x5A), b(row.count * 512, 0x5A);
    const uint64_t before = ReadBlocksFilled;
    const bool quickAnswer = quick.readBlocks(row.first, row.count, a.data());
    const uint64_t quickFilled = ReadBlocksFilled - before;
    const uint32_t quickWritten = LastReadBlocksWritten;
    const bool carefulAnswer = careful.readBlocks(row.first, row.count, b.data());
    EXPECT_EQ(quickAnswer, carefulAnswer);
    EXPECT_EQ(quickWritten, LastReadBlocksWritten);
    EXPECT_EQ(quickFilled, ReadBlocksFilled - before - quickFilled);
    // After a refusal the blocks past those written hold nothing the caller may use.
    const size_t written = std::min<size_t>(a.size(), size_t{quickWritten} * 512);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(written), b.begin()));
    EXPECT_EQ(quick.GetReadErrorCount(), careful.GetReadErrorCount());
    for (int64_t blk = 0; blk < 64; ++blk) EXPECT_EQ(quick.badBlockTable.IsBad(blk), careful.badBlockTable.IsBad(blk)) << blk;
  }
}

// A scan reads its lines on its own thread where the system holds the image's bytes in memory, and has
// them read ahead where it does not: the file's bytes either way, whether the system holds all of them,
// none (dropped from the page cache), or every other MiB, in windows of a line and its tail and in the
// sliding run of windows larger than a line.
TEST_F(ImageDiskTest, AScanGivesTheFilesBytesWhereTheSystemHoldsThemOrNot) {
  constexpr size_t kSize = 6 << 20;
  TTempDir dir;
  std::string bytes(kSize, '\0');
  std::mt19937_64 random(7);
  for (size_t i = 0; i < kSize; i += 8) {
    const uint64_t v = random();
    std::memcpy(bytes.data() + i, &v, 8);
  }
  const std::string path = dir.WriteFile("card.img", bytes);
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fdatasync(fd), 0);
  enum THeld { All, None, EveryOtherMiB };
  for (const THeld held : {All, None, EveryOtherMiB}) {
    for (const uint32_t window : {4096u, 600u << 10}) {
      SCOPED_TRACE(std::to_string(int(held)) + " held, window " + std::to_string(window));
      std::vector<char> all(kSize);
      ASSERT_EQ(kvplatform::PreadFull(fd, all.data(), kSize, 0), int64_t(kSize));
      for (size_t mib = 0; mib < kSize >> 20; ++mib)
        if (held == None || (held == EveryOtherMiB && mib % 2 == 1))
          posix_fadvise(fd, off_t(mib << 20), 1 << 20, POSIX_FADV_DONTNEED);
      TImageDisk disk(path);
      // What the disk answers as held is the file's.
      std::vector<uint8_t> piece(64 << 10);
      ASSERT_TRUE(disk.open(false));
      for (int64_t first = 0; first < int64_t(kSize / 512); first += 2048)
        if (disk.readHeld(first, 128, piece.data()))
          EXPECT_EQ(0, std::memcmp(piece.data(), bytes.data() + first * 512, piece.size())) << first;
      disk.close();
      TCachedDisk cache(&disk, 4 << 20, 256 << 10);
      ASSERT_TRUE(cache.open(false));
      cache.setScanWindow(window);
      cache.setReadAhead(true);
      TDataBlock block;
      const int64_t step = window > (256u << 10) ? 64 << 10 : 3584;
      for (int64_t ofs = 0; ofs + window <= int64_t(kSize); ofs += step) {
        ASSERT_TRUE(cache.getScanData(ofs, window, block)) << ofs;
        ASSERT_EQ(0, std::memcmp(block.data(), bytes.data() + ofs, window)) << ofs;
      }
      cache.setReadAhead(false);
      cache.close();
    }
  }
  close(fd);
}

// Several threads read one image disk at once, each its own ranges: every byte is the file's.
TEST_F(ImageDiskTest, ThreadsReadOneImageAtOnce) {
  TTempDir dir;
  const std::string path = MakeFile(dir, "disk.img", 4096 * 512);
  const std::string bytes = TTempDir::ReadFile(path);
  TImageDisk disk(path);
  std::atomic<int> wrong{0};
  auto reader = [&](int seed) {
    std::vector<uint8_t> buf(64 * 512);
    for (int i = 0; i < 2000; ++i) {
      const int64_t first = (int64_t(i) * 131 + seed * 977) % (4096 - 64);
      const uint32_t count = 1 + static_cast<uint32_t>((i + seed) % 64);
      if (!disk.readBlocks(first, count, buf.data()) ||
          std::memcmp(buf.data(), bytes.data() + first * 512, count * 512u) != 0)
        ++wrong;
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(reader, t);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(disk.GetReadErrorCount(), 0);
}

// A read running without holding the disk is never cut short by a close on another thread: the close
// waits, and the read gets the file's bytes.
TEST_F(ImageDiskTest, ACloseWaitsForAReadBesideIt) {
  TTempDir dir;
  const std::string path = MakeFile(dir, "disk.img", 64 * 512);
  const std::string bytes = TTempDir::ReadFile(path);
  auto gate = std::make_shared<TByteGate>();
  gate->At = 20 * 512;
  TByteHeldImageDisk disk(path, gate);
  std::vector<uint8_t> buf(8 * 512);
  bool read = false;
  std::thread reader([&] { read = disk.readBlocks(16, 8, buf.data()); });
  // Only to catch a hang.
  for (int i = 0; i < 120000 && !gate->Held.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(gate->Held.load());
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    disk.close();
    closed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed.load());
  gate->Released = true;
  reader.join();
  closer.join();
  EXPECT_TRUE(read);
  EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + 16 * 512, buf.size()));
  EXPECT_EQ(disk.GetReadErrorCount(), 0);
  EXPECT_EQ(disk.LockCount(), 0);
}

// Where an image file holds no bytes (a hole of a sparse file) its zeros are made without reading;
// what is not a hole inside the file, or lies past its end, is never told a hole.
TEST_F(ImageDiskTest, HolesAreToldOnlyWhereTheFileHasNoBytes) {
  TTempDir dir;
  const std::string path = dir / "sparse.img";
  constexpr int64_t kMiB = 1 << 20;
  {
    std::ofstream f(path, std::ios::binary);
    const std::string data(4096, 'x');
    f.seekp(kMiB);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  ASSERT_EQ(truncate(path.c_str(), 8 * kMiB), 0);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  if (lseek(fd, 0, SEEK_DATA) == 0) {
    close(fd);
    GTEST_SKIP() << "the file system tells no holes";
  }
  struct TRow {
    const char* name;
    int64_t offset;
    int64_t length;
    bool hole;
  };
  const TRow rows[] = {
      {"before the data", 0, 512 * 1024, true},
      {"reaching into the data", kMiB - 4096, 8192, false},
      {"the data", kMiB, 4096, false},
      {"after the data up to the end", 2 * kMiB, 6 * kMiB, true},
      {"past the end", 7 * kMiB, 2 * kMiB, false},
      {"at the end", 8 * kMiB, 4096, false},
      {"no bytes", 0, 0, false},
      {"before the start", -4096, 8192, false},
  };
  for (const TRow& row : rows) EXPECT_EQ(kvplatform::RangeIsHole(fd, row.offset, row.length), row.hole) << row.name;
  // Reads inside a run of data skip the question: the run ends where the next hole begins.
  const std::pair<int64_t, int64_t> runs[] = {
      {kMiB, kMiB + 4096}, {kMiB + 512, kMiB + 4096}, {0, -1}, {2 * kMiB, -1}, {8 * kMiB, -1}, {-4096, -1}};
  for (const auto& [offset, end] : runs) EXPECT_EQ(kvplatform::DataRunEnd(fd, offset), end) << offset;
  close(fd);
  // Read as a disk, in reads long enough to ask: the file's bytes, holes as zeros.
  const std::string bytes = TTempDir::ReadFile(path);
  TImageDisk disk(path);
  std::vector<uint8_t> buf(512 * 1024);
  for (int64_t at = 0; at < 8 * kMiB; at += static_cast<int64_t>(buf.size()) / 2) {
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(buf.size(), 8 * kMiB - at) / 512);
    ASSERT_TRUE(disk.readBlocks(at / 512, n, buf.data())) << at;
    EXPECT_EQ(0, std::memcmp(buf.data(), bytes.data() + at, n * 512u)) << at;
  }
  // A file cut short after it was opened: the part past its new end is no hole but a failed read.
  ASSERT_EQ(truncate(path.c_str(), 4 * kMiB), 0);
  EXPECT_FALSE(disk.readBlocksImpl(4 * kMiB / 512 - 64, 256, buf.data()));
  EXPECT_EQ(disk.GetReadErrorCount(), 1);
}

TEST_F(ImageDiskTest, TestDisksServeNothing) {
  TTempDir dir;
  TSparseDisk sparse(MakeFile(dir, "fat_ok.img", 4096));
  EXPECT_EQ(sparse.GetID(), "SparseDisk_fat_ok.img");
  EXPECT_EQ(sparse.GetBlockCount(), 0);
  TFileSystemSimDisk sim;
  EXPECT_EQ(sim.GetID(), "FSSIM");
  EXPECT_EQ(sim.GetBlockCount(), 0);
  std::vector<uint8_t> buf(512);
  EXPECT_FALSE(sparse.readBlocks(0, 1, buf.data()));
  EXPECT_FALSE(sim.readBlocks(0, 1, buf.data()));
  EXPECT_EQ(DiskTypeName(&sparse), "TSparseDisk");
  EXPECT_EQ(DiskTypeName(&sim), "TFileSystemSimDisk");
}

TEST_F(ImageDiskTest, WholeRawImageDumpGivesTheFileMd5) {
  TTempDir dir;
  const std::string path = dir / "big.img";
  {
    // 1 GiB, mostly holes, with random data at scattered places and in the last block.
    std::ofstream f(path, std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<char> chunk(1 << 20);
    for (int64_t at = 0; at < (int64_t(1) << 30); at += int64_t(97) << 20) {
      for (auto& c : chunk) c = static_cast<char>(rng());
      f.seekp(at);
      f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    f.seekp((int64_t(1) << 30) - 512);
    f.write(chunk.data(), 512);
  }
  InstallLogger(TLogLevel::WARNING);
  const std::string expected = Md5Field(RunCapture({"md5sum", path}));
  TImageDisk disk(path);
  ASSERT_EQ(disk.GetSize(), int64_t(1) << 30);
  EXPECT_EQ(DumpDigest(disk, 16384), expected);
  TCachedDisk cache(&disk, 16 << 20, 1 << 20);
  EXPECT_EQ(DumpDigest(cache, 2048), expected);
}

TEST_F(ImageDiskTest, IsoDumpGivesTheFileMd5) {
  int code = -1;
  RunCapture({"sh", "-c", "command -v xorriso"}, &code);
  if (code != 0) GTEST_SKIP() << "xorriso missing";
  TTempDir dir;
  std::filesystem::create_directory(dir / "content");
  std::string text;
  for (int i = 0; i < 100000; ++i) text += std::to_string(i) + "\n";
  dir.WriteFile("content/numbers.txt", text);
  const std::string iso = dir / "cd.iso";
  RunCapture({"xorriso", "-as", "mkisofs", "-quiet", "-o", iso, dir / "content"}, &code);
  ASSERT_EQ(code, 0);
  InstallLogger(TLogLevel::WARNING);
  TImageDisk disk(iso);
  ASSERT_EQ(disk.GetBlockSize(), 2048u);
  const std::string expected = Md5Field(RunCapture({"md5sum", iso}));
  EXPECT_EQ(DumpDigest(disk, 64), expected);
  TCachedDisk cache(&disk, 40960, 4096);
  EXPECT_EQ(DumpDigest(cache, 3), expected);
}

}  // namespace imagedisk_test
