/*
 * Exercises the file layer against the real file system: streams over pipes, memory and files,
 * descriptor handling, size, age and search queries, changes to folders, times and modes, and the
 * name helpers. Results are checked against outside tools run through RunCapture (stat, find, cmp,
 * md5sum) or against direct POSIX calls such as stat, fcntl and utimensat. The FileTree fixture
 * builds a temporary folder of awkward names for each test, and TTempDir's operator/ joins names
 * onto its path.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>
#include <sstream>
#include <thread>

#include "core/unicodestream.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace files_test {

// Collects every name a FindFirstUNC/FindNextUNC walk returns for pattern and attr. A set drops
// the order, so tests compare contents only. FindCloseUNC runs even when the first search fails.
std::set<std::string> SearchNames(const std::string& pattern, int32_t attr) {
  std::set<std::string> names;
  TSearchRecUNC rec;
  if (FindFirstUNC(pattern, attr, rec) == 0) {
    do names.insert(rec.Name);
    while (FindNextUNC(rec) == 0);
  }
  FindCloseUNC(rec);
  return names;
}

// Splits command output into a set of its non-empty lines, so the trailing newline of find's
// output adds no empty entry.
std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

// F_GETFD answers -1 for a descriptor number that is not open, so this tells closed from open
// without reading or writing.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A folder whose names hold blanks and the characters that patterns and other systems treat specially.
class FileTree : public ::testing::Test {
protected:
  // Each entry stresses one rule: a blank, pattern characters inside a real name, a colon, a
  // leading dot, a read-only mode, and a folder whose name holds a blank.
  void SetUp() override {
    Dir.WriteFile("plain.txt", "12345");
    Dir.WriteFile("with blank.txt", "ab");
    Dir.WriteFile("a[1]*?.txt", std::string(1000, 'x'));
    Dir.WriteFile("a1.txt", "tiny");  // what the pattern a[1]*?.txt would match
    Dir.WriteFile("x:y", "colon");
    Dir.WriteFile(".hidden", "h");
    std::string ro = Dir.WriteFile("readonly.txt", "r");
    // Mode 0444 is what makes the search record report faReadOnly for this file.
    chmod(ro.c_str(), 0444);
    // A folder, so searches with attribute 0 must leave it out.
    mkdir((Dir / "sub dir").c_str(), 0755);
    Dir.WriteFile("sub dir/inner.txt", "inner");
  }
  TTempDir Dir;
};

// ---- streams ----

TEST(Streams, HandleStreamReadsWholeCountAcrossShortPipeReads) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The writer sends ten 100-byte blocks a millisecond apart, so a single read of 1000 bytes meets
  // several short pipe reads and Read must keep going until the full count has arrived.
  std::thread writer([&] {
    for (int i = 0; i < 10; ++i) {
      char part[100];
      std::memset(part, 'a' + i, sizeof part);
      // On failure ASSERT_EQ only leaves the lambda, not the test.
      ASSERT_EQ(write(fds[1], part, sizeof part), 100);
      usleep(1000);
    }
    // Closing the write end is what lets the later read see end of stream.
    close(fds[1]);
  });
  THandleStream s(fds[0]);
  std::string buf(1000, '\0');
  EXPECT_EQ(s.Read(buf.data(), 1000), 1000);
  // The first block is filled with 'a' and the tenth with 'a' + 9 = 'j', so both checks together
  // show the blocks arrived whole and in order.
  EXPECT_EQ(buf.substr(0, 100), std::string(100, 'a'));
  EXPECT_EQ(buf.substr(900), std::string(100, 'j'));
  EXPECT_EQ(s.Read(buf.data(), 10), 0);  // writer gone: end of stream
  writer.join();
  close(fds[0]);
}

TEST(Streams, MemoryStreamWritesGrowsSeeksAndReadsNothingPastTheEnd) {
  TMemoryStream m;
  m.WriteString("hello world");
  EXPECT_EQ(m.Size(), 11);
  // Seek returns the new position. Writing six bytes at 6 replaces the five of "world" and grows
  // the stream by one, to 12.
  EXPECT_EQ(m.Seek(6, TSeekOrigin::soBeginning), 6);
  m.WriteString("there!");
  EXPECT_EQ(m.DataString(), "hello there!");
  // From the end: 12 - 6 = 6.
  EXPECT_EQ(m.Seek(-6, TSeekOrigin::soEnd), 6);
  char buf[16] = {};
  // Sixteen bytes are asked for, but only the six left after position 6 are returned.
  EXPECT_EQ(m.Read(buf, 16), 6);
  EXPECT_EQ(std::string(buf, 6), "there!");
  // A position past the end is accepted. Read then returns 0, while ReadBuffer, which needs the
  // full count, throws EReadError.
  m.SetPosition(100);
  EXPECT_EQ(m.Read(buf, 4), 0);
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);
  m.SetPosition(5);
  // TruncateStream cuts the stream at its current position, 5.
  TruncateStream(m);
  EXPECT_EQ(m.DataString(), "hello");
}

TEST(Streams, BufMemoryStreamReadsTheCallersBufferAndRefusesWrites) {
  const char data[] = "abcdef";
  TBufMemoryStream s(data, 6);
  // Memory returns the caller's own pointer, so the stream works on the given buffer.
  EXPECT_EQ(s.Memory(), reinterpret_cast<const uint8_t*>(data));
  EXPECT_EQ(s.Size(), 6);
  s.Seek(2, TSeekOrigin::soBeginning);
  char buf[8] = {};
  // From position 2 only 4 of the 8 requested bytes remain; buf was zeroed, so it stays terminated
  // for EXPECT_STREQ.
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_STREQ(buf, "cdef");
  try {
    s.Write("x", 1);
    FAIL() << "write accepted";
  } catch (const EStreamError& e) {
    EXPECT_STREQ(e.what(), "Writing to TBufMemoryStream is not supported");
  }
  // The refused write left the caller's buffer unchanged.
  EXPECT_STREQ(data, "abcdef");
}

// Offsets read from damaged structures must not overflow the position (a fault under UBSan).
TEST(Streams, MemoryStreamMovesThatOverflowAreRefused) {
  const char data[] = "abcdef";
  TBufMemoryStream s(data, 6);
  // Each case places the position at start and asks for a move whose sum leaves the int64 range: 3
  // + INT64_MAX, size 6 + (INT64_MAX - 2), and (INT64_MIN + 1) - 5.
  struct Case {
    int64_t start;
    int64_t offset;
    TSeekOrigin origin;
  } cases[] = {
      {3, INT64_MAX, TSeekOrigin::soCurrent},
      {3, INT64_MAX - 2, TSeekOrigin::soEnd},
      {INT64_MIN + 1, -5, TSeekOrigin::soCurrent},
  };
  for (const auto& c : cases) {
    s.Seek(c.start, TSeekOrigin::soBeginning);
    // A refused move answers -1 and leaves the position where it was.
    EXPECT_EQ(s.Seek(c.offset, c.origin), -1) << c.offset;
    EXPECT_EQ(s.Position(), c.start);
  }
  // Ordinary moves still work after the refusals: 6 - 2 = 4.
  EXPECT_EQ(s.Seek(-2, TSeekOrigin::soEnd), 4);

  TMemoryStream m;
  m.WriteString("abc");
  // The position itself may lie near INT64_MAX, but writing 8 bytes there would pass INT64_MAX, so
  // Write answers 0 and the contents stay "abc".
  ASSERT_EQ(m.Seek(INT64_MAX - 2, TSeekOrigin::soBeginning), INT64_MAX - 2);
  EXPECT_EQ(m.Write("12345678", 8), 0);
  EXPECT_EQ(m.DataString(), "abc");
}

TEST(Streams, CopyFromWithCountZeroCopiesTheWholeSource) {
  TMemoryStream src, dst;
  std::string big(200000, '\0');
  // Multiplying by 7 makes neighbouring bytes differ, so a misplaced or repeated chunk changes the
  // result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  src.WriteString(big);
  src.SetPosition(12345);
  // With count 0 CopyFrom copies the whole source from its beginning, not from the current
  // position 12345, so all 200000 bytes arrive.
  EXPECT_EQ(dst.CopyFrom(src, 0), 200000);
  EXPECT_EQ(dst.DataString(), big);
}

TEST(FileStream, FailedOpensRaiseTheErrorOfTheirMode) {
  TTempDir dir;
  struct Case {
    std::string name;
    uint16_t mode;
    bool create;
  } cases[] = {
      {dir / "missing.bin", fmOpenRead, false},
      {dir / "no/such/folder/new.bin", fmCreate, true},
      {dir / "no/such/folder/new.bin", fmCreate | fmShareDenyWrite, false},  // only plain create is a create error
  };
  // Every case must fail to open. EFCreateError is caught first, and the create flag tells which
  // class the case expects. Both messages quote the full path as given.
  for (const auto& c : cases) {
    try {
      TFileStreamUNC s(c.name, c.mode);
      ADD_FAILURE() << "opened " << c.name;
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create) << c.mode;
      EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + c.name + "\"");
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create) << c.mode;
      EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + c.name + "\"");
    }
  }
}

TEST(FileStream, CreateWriteTruncateAndReadBack) {
  TTempDir dir;
  std::string name = dir / "f.bin";
  dir.WriteFile("f.bin", "old contents that are longer");
  {
    TFileStreamUNC s(name, fmCreate);  // an existing file is emptied
    EXPECT_EQ(s.Size(), 0);
    s.WriteString("0123456789");
    s.SetPosition(4);
    // Cutting at 4 keeps "0123" and leaves the position at the cut.
    TruncateStream(s);
    EXPECT_EQ(s.Position(), 4);
    // FileName holds the name exactly as passed to the constructor.
    EXPECT_EQ(s.FileName, name);
  }
  // The inner scope has destroyed the writing stream, so its handle is closed before the file is
  // read back.
  EXPECT_EQ(TTempDir::ReadFile(name), "0123");
  TFileStreamUNC r(name, fmOpenRead | fmShareDenyNone);
  char buf[8] = {};
  EXPECT_EQ(r.Read(buf, 8), 4);
  EXPECT_EQ(r.Write("x", 1), 0);  // a read-only handle writes nothing
  // WriteBuffer turns the short write into EWriteError.
  EXPECT_THROW(r.WriteBuffer("x", 1), EWriteError);
}

TEST(FileHandles, AreCloseOnExecAndFoldersDoNotOpen) {
  TTempDir dir;
  std::string f = dir.WriteFile("a", "x");
  // Every way of getting a handle must set FD_CLOEXEC, so processes started later do not inherit
  // the descriptor.
  for (int fd : {FileOpenUNC(f, fmOpenRead), FileOpenUNC(f, fmOpenReadWrite), FileCreateUNC(dir / "b"),
                 FileCreateWriteThroughUNC(dir / "c")}) {
    ASSERT_NE(fd, InvalidHandle);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    FileCloseUNC(fd);
    EXPECT_FALSE(IsOpen(fd));
  }
  // A folder gives InvalidHandle even when opened for reading, as does a missing name; creating
  // over a folder fails as well.
  EXPECT_EQ(FileOpenUNC(dir.Path, fmOpenRead), InvalidHandle);
  EXPECT_EQ(FileOpenUNC(dir / "missing", fmOpenRead), InvalidHandle);
  EXPECT_EQ(FileCreateUNC(dir.Path), InvalidHandle);
}

TEST(FileHandles, WriteThroughIsSynchronous) {
  TTempDir dir;
  int fd = FileCreateWriteThroughUNC(dir / "w");
  ASSERT_NE(fd, InvalidHandle);
  // O_DSYNC on the descriptor makes each write return only once its data has reached storage.
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_DSYNC);
  FileCloseUNC(fd);
}

TEST(FileHandles, CloseLeavesTheStandardDescriptorsAndClosesLowOnes) {
  // -1 and the standard descriptors must be ignored; had 1 or 2 been closed, the checks below
  // would fail and test output would be lost.
  FileCloseUNC(-1);
  FileCloseUNC(0);
  FileCloseUNC(1);
  FileCloseUNC(2);
  EXPECT_TRUE(IsOpen(1));
  EXPECT_TRUE(IsOpen(2));
  // Descriptors 3 and 4 are ordinary files here.
  int fd3 = fcntl(1, F_DUPFD, 3);
  // F_DUPFD takes the lowest free number at or above its argument, so both copies land at 3 or
  // above.
  int fd4 = fcntl(1, F_DUPFD, 4);
  ASSERT_GE(fd3, 3);
  FileCloseUNC(fd3);
  FileCloseUNC(fd4);
  EXPECT_FALSE(IsOpen(fd3));
  EXPECT_FALSE(IsOpen(fd4));
}

// ---- queries ----

TEST_F(FileTree, SizeAndAgeAgreeWithStat) {
  for (std::string name : {"plain.txt", "with blank.txt", "a[1]*?.txt", "x:y", "readonly.txt"}) {
    std::string path = Dir / name;
    // stat -c "%s %Y" prints the size in bytes and the modification time in whole seconds,
    // followed by a newline; FileSizeUNC and FileAgeUNC must give the same two numbers for each
    // awkward name.
    std::string expected = RunCapture({"stat", "-c", "%s %Y", path});
    // An empty capture means stat failed, which would make the comparison meaningless.
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(std::to_string(FileSizeUNC(path)) + " " + std::to_string(FileAgeUNC(path)) + "\n", expected) << name;
    EXPECT_TRUE(FileAgeExists(path));
  }
}

TEST_F(FileTree, ExistenceSizeOfFoldersAndMissingNames) {
  EXPECT_TRUE(FileExistsUNC(Dir / "x:y"));
  // FileExistsUNC is true only for non-folders, while DirectoryExistsUNC accepts a folder with or
  // without a trailing slash.
  EXPECT_FALSE(FileExistsUNC(Dir / "sub dir"));
  EXPECT_FALSE(FileExistsUNC(Dir / "missing"));
  EXPECT_TRUE(DirectoryExistsUNC(Dir / "sub dir"));
  EXPECT_TRUE(DirectoryExistsUNC(Dir / "sub dir/"));
  EXPECT_FALSE(DirectoryExistsUNC(Dir / "plain.txt"));
  // A missing name and a folder both report size 0, and a missing name reports age 0.
  EXPECT_EQ(FileSizeUNC(Dir / "missing"), 0);
  EXPECT_EQ(FileSizeUNC(Dir / "sub dir"), 0);
  EXPECT_EQ(FileAgeUNC(Dir / "missing"), 0u);
  // A dangling link counts as missing, so existence follows the link to its target.
  ASSERT_EQ(symlink("nowhere", (Dir / "dangling").c_str()), 0);
  EXPECT_FALSE(FileExistsUNC(Dir / "dangling"));
}

TEST_F(FileTree, FileWrittenBefore1970HasNoAge) {
  // UTIME_OMIT leaves the access time alone; the modification time becomes -86400, one day before
  // the Unix epoch, which FileAgeUNC reports as 0 and FileAgeExists as false.
  timespec times[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (Dir / "plain.txt").c_str(), times, 0), 0);
  EXPECT_EQ(FileAgeUNC(Dir / "plain.txt"), 0u);
  EXPECT_FALSE(FileAgeExists(Dir / "plain.txt"));
}

TEST_F(FileTree, SearchForPlainFilesMatchesFind) {
  // find lists the plain top-level files and skips names that start with a dot, giving the
  // fixture's six files other than .hidden.
  std::string found = RunCapture({"find", Dir.Path, "-maxdepth", "1", "-type", "f", "!", "-name", ".*", "-printf", "%f\n"});
  std::set<std::string> expected = Lines(found);
  ASSERT_EQ(expected.size(), 6u);
  EXPECT_EQ(SearchNames(Dir / "*", 0), expected);
  // "*.*" must give the same set, so it also matches x:y, which has no dot.
  EXPECT_EQ(SearchNames(Dir / "*.*", 0), expected);
}

TEST_F(FileTree, SearchAttributesDecideWhatIsSeen) {
  // Attribute 0 shows plain files only; faDirectory adds folders but still hides dot names, and
  // faAnyFile shows everything, the "." entry included.
  std::set<std::string> withFolders = SearchNames(Dir / "*", faDirectory);
  EXPECT_TRUE(withFolders.count("sub dir"));
  EXPECT_FALSE(withFolders.count(".hidden"));
  std::set<std::string> all = SearchNames(Dir / "*", faAnyFile);
  EXPECT_TRUE(all.count(".hidden"));
  EXPECT_TRUE(all.count("."));
  EXPECT_EQ(SearchNames(Dir / "*.txt", 0),
            (std::set<std::string>{"plain.txt", "with blank.txt", "a[1]*?.txt", "a1.txt", "readonly.txt"}));
  // Brackets are name characters, only "*" and "?" are wildcards.
  EXPECT_EQ(SearchNames(Dir / "a[1]*", 0), (std::set<std::string>{"a[1]*?.txt"}));
  EXPECT_EQ(SearchNames(Dir / "a?.txt", 0), (std::set<std::string>{"a1.txt"}));
}

TEST_F(FileTree, SearchRecordCarriesSizeAttributesAndDosTime) {
  struct tm when {};
  when.tm_year = 2020 - 1900;
  when.tm_mon = 5;
  when.tm_mday = 15;
  when.tm_hour = 10;
  when.tm_min = 20;
  when.tm_sec = 31;
  when.tm_isdst = -1;
  // mktime reads the fields as local time, with tm_isdst -1 letting it decide on daylight saving;
  // the record's DOS time must carry the same local fields. tm_mon 5 is the sixth month, counted
  // from 0.
  timespec times[2] = {{0, UTIME_OMIT}, {mktime(&when), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (Dir / "readonly.txt").c_str(), times, 0), 0);
  TSearchRecUNC rec;
  ASSERT_EQ(FindFirstUNC(Dir / "readonly.txt", 0, rec), 0);
  EXPECT_EQ(rec.Name, "readonly.txt");
  EXPECT_EQ(rec.Size, 1);
  EXPECT_TRUE(rec.Attr & faReadOnly);
  EXPECT_FALSE(rec.Attr & faDirectory);
  // The DOS date holds years since 1980 from bit 9 (2020 - 1980 = 40), the month 1 to 12 from bit
  // 5 (6) and the day in bits 0 to 4 (15).
  const uint32_t dosDate = (40u << 9) | (6u << 5) | 15u;
  // The DOS time holds hours from bit 11, minutes from bit 5 and seconds halved in five bits, so
  // 31 seconds becomes 15.
  const uint32_t dosTime = (10u << 11) | (20u << 5) | 15u;
  EXPECT_EQ(rec.Time, (dosDate << 16) | dosTime);
  // A name without wildcards matches one entry, so the next call reports ERROR_NO_MORE_FILES.
  EXPECT_EQ(FindNextUNC(rec), ERROR_NO_MORE_FILES);
  FindCloseUNC(rec);
  // Closing clears FindHandle, which is what makes a second close harmless.
  EXPECT_EQ(rec.FindHandle, nullptr);
}

TEST_F(FileTree, FailedSearchesAnswerAnErrorAndCloseSafely) {
  TSearchRecUNC rec;
  // A missing folder fails with some nonzero code, while an existing folder without a match
  // answers ERROR_FILE_NOT_FOUND.
  EXPECT_NE(FindFirstUNC(Dir / "no folder/*", faAnyFile, rec), 0);
  FindCloseUNC(rec);
  EXPECT_EQ(FindFirstUNC(Dir / "*.none", faAnyFile, rec), ERROR_FILE_NOT_FOUND);
  FindCloseUNC(rec);
  FindCloseUNC(rec);  // twice is harmless
}

TEST(FileQueries, DiskFreeAndDrives) {
  TTempDir dir;
  int64_t total = -1, free = -1;
  DiskFreeUNC(dir.Path, total, free);
  EXPECT_GT(total, 0);
  EXPECT_GE(free, 0);
  EXPECT_LE(free, total);
  // For a missing path both totals are set to 0, overwriting the values from the previous call.
  DiskFreeUNC(dir / "missing", total, free);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(free, 0);
  // On this platform the drive list holds only the root, and the Windows folder is empty.
  EXPECT_EQ(GetLogicalDriveList(), TDynStringArray{"/"});
  EXPECT_EQ(GetWindowsDirUNC(), "");
}

// ---- changes ----

TEST(FileChanges, ForceDirectoriesCreatesColonPathsAndRefusesEmptyNames) {
  TTempDir dir;
  // A colon is an ordinary name character here, and all three missing levels are created by one
  // call.
  EXPECT_TRUE(ForceDirectoriesUNC(dir / "x:y/new/deeper"));
  EXPECT_TRUE(DirectoryExistsUNC(dir / "x:y/new/deeper"));
  EXPECT_TRUE(ForceDirectoriesUNC(dir / "x:y/new/deeper/"));  // already there
  // Repeated and trailing slashes are accepted and give the plain nested folders.
  EXPECT_TRUE(ForceDirectoriesUNC(dir / "double//slash///"));
  EXPECT_TRUE(DirectoryExistsUNC(dir / "double/slash"));
  dir.WriteFile("file", "x");
  // A path that runs through a plain file answers false rather than throwing.
  EXPECT_FALSE(ForceDirectoriesUNC(dir / "file/below"));
  try {
    // Only the empty name throws, an EInOutError with ErrorCode 3.
    ForceDirectoriesUNC("");
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_STREQ(e.what(), "Cannot create empty directory");
    EXPECT_EQ(e.ErrorCode, 3);
  }
}

TEST(FileChanges, RenameNeverReplacesAnExistingFile) {
  TTempDir dir;
  std::string a = dir.WriteFile("a", "first"), b = dir.WriteFile("b", "second");
  // RenameFileUNC refuses an existing target, where plain rename(2) would replace it.
  EXPECT_FALSE(RenameFileUNC(a, b));
  int rc = -1;
  // cmp -s exits 1 when both files exist and differ, and 2 when one is missing.
  RunCapture({"cmp", "-s", a, b}, &rc);
  EXPECT_EQ(rc, 1);  // both still there and still different
  EXPECT_EQ(TTempDir::ReadFile(a), "first");
  EXPECT_EQ(TTempDir::ReadFile(b), "second");
  EXPECT_TRUE(RenameFileUNC(a, dir / "c"));
  EXPECT_FALSE(FileExistsUNC(a));
  EXPECT_EQ(TTempDir::ReadFile(dir / "c"), "first");
}

TEST(FileChanges, CreateRemoveAndDeleteKeepToTheirKind) {
  TTempDir dir;
  // CreateDirUNC fails on an existing folder and on a missing parent; DeleteFileUNC will not
  // remove a folder, and RemoveDirUNC will not remove a non-empty one.
  EXPECT_TRUE(CreateDirUNC(dir / "d"));
  EXPECT_FALSE(CreateDirUNC(dir / "d"));
  EXPECT_FALSE(CreateDirUNC(dir / "missing/d"));
  EXPECT_FALSE(DeleteFileUNC(dir / "d"));
  dir.WriteFile("d/f", "x");
  EXPECT_FALSE(RemoveDirUNC(dir / "d"));
  EXPECT_TRUE(DeleteFileUNC(dir / "d/f"));
  EXPECT_TRUE(RemoveDirUNC(dir / "d"));
}

TEST(FileChanges, DeleteDirectoryUnlinksLinksAndLeavesTheirTargets) {
  TTempDir dir;
  ForceDirectoriesUNC(dir / "outside/deep");
  dir.WriteFile("outside/keep.txt", "keep me");
  dir.WriteFile("outside/deep/also.txt", "and me");
  // A sorted list of checksums of every file under outside records its contents; the same list
  // after the deletion shows that nothing was followed through the links.
  std::string before = RunCapture({"sh", "-c", "cd \"$0\" && find . -type f -exec md5sum {} + | sort", dir / "outside"});
  ForceDirectoriesUNC(dir / "tree/a/b");
  dir.WriteFile("tree/a/b/file", "x");
  dir.WriteFile("tree/top", "y");
  // The tree holds a link to a folder, a link to a file and a dangling link; each must be unlinked
  // without its target being entered or deleted.
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/a/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "outside/keep.txt").c_str(), (dir / "tree/filelink").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "tree/a/b/dangling").c_str()), 0);
  EXPECT_TRUE(DeleteDirectoryUNC(dir / "tree"));
  EXPECT_FALSE(DirectoryExistsUNC(dir / "tree"));
  std::string after = RunCapture({"sh", "-c", "cd \"$0\" && find . -type f -exec md5sum {} + | sort", dir / "outside"});
  EXPECT_FALSE(before.empty());
  EXPECT_EQ(after, before);
  // A link given as the folder itself is removed, not emptied.
  ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "toplink").c_str()), 0);
  EXPECT_TRUE(DeleteDirectoryUNC(dir / "toplink"));
  EXPECT_EQ(TTempDir::ReadFile(dir / "outside/keep.txt"), "keep me");
}

TEST(FileChanges, DeleteDirectoryLeavesHiddenEntriesAndAnswersFalse) {
  TTempDir dir;
  ForceDirectoriesUNC(dir / "d");
  dir.WriteFile("d/plain", "p");
  dir.WriteFile("d/.hidden", "h");
  // Dot names are skipped, so the folder stays non-empty and the call answers false, though the
  // plain file is gone.
  EXPECT_FALSE(DeleteDirectoryUNC(dir / "d"));
  EXPECT_FALSE(FileExistsUNC(dir / "d/plain"));
  EXPECT_TRUE(FileExistsUNC(dir / "d/.hidden"));
  EXPECT_TRUE(DirectoryExistsUNC(dir / "d"));
}

TEST(FileChanges, TimeSettersSetWriteAndAccessTimes) {
  TTempDir dir;
  std::string f = dir.WriteFile("f", "x");
  // The first time becomes the modification time and the third the access time; the second is not
  // checked here.
  EXPECT_TRUE(SetFileDateUnix(f, 1600000000, 1500000000, 1400000000));
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1400000000);
  EXPECT_EQ(FileAgeUNC(f), 1600000000u);
  // A zero FILETIME leaves that time as it is; 100 ns units reach the file.
  const int64_t ft = (1700000000LL + 11644473600LL) * 10000000LL + 1234567;
  // Only the third argument, the write time, is non-zero, so the access time stays at 1400000000.
  EXPECT_TRUE(SetFileDateWIN(f, 0, 0, ft));
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
  EXPECT_EQ(st.st_atim.tv_sec, 1400000000);
  EXPECT_FALSE(SetFileDateUnix(dir / "missing", 1, 1, 1));
  EXPECT_FALSE(SetFileDateWIN(dir / "missing", 0, 0, 0));
}

TEST(FileChanges, AttributeSettersChangeOnlyWriteBits) {
  TTempDir dir;
  std::string f = dir.WriteFile("f", "x");
  chmod(f.c_str(), 0640);
  // Masking with 07777 keeps the set-id and sticky bits, so a leak of those bits would show.
  auto mode = [&] {
    struct stat st {};
    stat(f.c_str(), &st);
    return st.st_mode & 07777;
  };
  // A recovered mode with set-id and sticky bits must never reach the file.
  EXPECT_TRUE(SetFileACLUnix(f, 06777));
  // Only the owner's write bit follows the argument: 0444 clears it (0440) and 0644 restores it
  // (0640); read bits, group and other stay as chmod left them, so 06777 still gives 0640.
  EXPECT_EQ(mode(), 0640u);
  EXPECT_TRUE(SetFileACLUnix(f, 0444));
  EXPECT_EQ(mode(), 0440u);
  EXPECT_TRUE(SetFileACLUnix(f, 0644));
  EXPECT_EQ(mode(), 0640u);
  // faReadOnly clears the owner's write bit, faHidden changes nothing in the mode, and an
  // attribute set without faReadOnly restores the bit.
  EXPECT_TRUE(SetFileAttrWIN(f, faReadOnly | faHidden));
  EXPECT_EQ(mode(), 0440u);
  EXPECT_EQ(FileSetAttrUNC(f, faArchive), 0);
  EXPECT_EQ(mode(), 0640u);
  EXPECT_EQ(FileSetAttrUNC(f, faReadOnly), 0);
  EXPECT_EQ(mode(), 0440u);
  EXPECT_NE(FileSetAttrUNC(dir / "missing", 0), 0);
  EXPECT_FALSE(SetFileACLUnix(dir / "missing", 0644));
}

// ---- names ----

TEST(FileNames, MakeValidFileName) {
  // Blanks, colons, question marks, slashes, backslashes, stars, angle brackets, bars, quotes and
  // NUL become underscores, and round brackets become square ones. "." and ".." are replaced
  // whole, while "...", inner dots, a tab and a trailing dot stay; the empty name becomes "_".
  const std::pair<std::string, std::string> cases[] = {
      {"a b:c(1)?.txt", "a_b_c[1]_.txt"},
      {"a/b\\c*d<e>f|g\"h", "a_b_c_d_e_f_g_h"},
      {std::string("nul\0here", 8), "nul_here"},
      {".", "_"},
      {"..", "__"},
      {"...", "..."},
      {"a..b", "a..b"},
      {"tab\there.", "tab\there."},
      {"", "_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MakeValidFileName(in), out) << in;
}

// A name the user typed keeps what a Linux folder can hold: blanks, brackets, colons, stars.
TEST(FileNames, TypedFileNameKeepsWhatTheFolderCanHold) {
  // Only "/" and NUL are replaced; "." and ".." get a leading underscore, and the 300-character
  // stem is cut to 251 so the name with ".tif" is 255 bytes.
  const std::pair<std::string, std::string> cases[] = {
      {"mein foto.tif", "mein foto.tif"},
      {"a b:c(1)?*<>|\"\\.txt", "a b:c(1)?*<>|\"\\.txt"},
      {"a/b", "a_b"},
      {std::string("nul\0here", 8), "nul_here"},
      {".", "_."},
      {"..", "_.."},
      {"", "_"},
      {std::string(300, 'x') + ".tif", std::string(251, 'x') + ".tif"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TypedFileName(in), out) << in;
}

TEST(FileNames, LongNamesAreCutOnACharacterBoundaryKeepingTheExtension) {
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "\xE6\x96\x87";  // 300 bytes
  // The 304-byte name must be cut to at most 255 bytes by dropping whole three-byte sequences from
  // the stem, so ".jpg" survives.
  std::string name = MakeValidFileName(cjk + ".jpg");
  EXPECT_LE(name.size(), 255u);
  EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
  EXPECT_EQ((name.size() - 4) % 3, 0u);  // whole characters only
  TTempDir dir;
  // Creating the file shows the cut name fits the folder's entry limit.
  int fd = FileCreateUNC(dir / name);
  EXPECT_NE(fd, InvalidHandle);
  FileCloseUNC(fd);
  std::string noExt(300, 'a');
  // Without an extension the name is simply cut to 255 bytes.
  EXPECT_EQ(MakeValidFileName(noExt), std::string(255, 'a'));
}

TEST(FileNames, RemoveFileExt) {
  // Only a dot after the last "/", "\\" or ":" starts an extension, a name that begins with a dot
  // has none, and only the last extension is removed.
  const std::pair<std::string, std::string> cases[] = {
      {"/a/b.txt", "/a/b"},       {"/a.b/c", "/a.b/c"},  {".txt", ".txt"}, {"/x/.txt", "/x/.txt"},
      {"a:b.c", "a:b"},           {"a.tar.gz", "a.tar"}, {"noext", "noext"}, {"dir\\name.txt", "dir\\name"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RemoveFileExt(in), out) << in;
}

TEST(FileNames, UniqueNameSkipsFilesFoldersAndLinks) {
  TTempDir dir;
  dir.WriteFile("a.txt", "x");
  mkdir((dir / "a0.txt").c_str(), 0755);
  std::string name = dir / "a.txt";
  // A counter from 0 goes before the extension, skipping names taken by a file, a folder or a
  // dangling link: a0.txt is a folder, so a1.txt is chosen, and once a1.txt is a dangling link,
  // a2.txt.
  EXPECT_TRUE(GetUniqueFileName(name));
  EXPECT_EQ(name, dir / "a1.txt");
  ASSERT_EQ(symlink("nowhere", (dir / "a1.txt").c_str()), 0);
  name = dir / "a.txt";
  EXPECT_TRUE(GetUniqueFileName(name));
  EXPECT_EQ(name, dir / "a2.txt");
  name = dir / "readme";
  // The counter is added even though "readme" does not exist yet.
  EXPECT_TRUE(GetUniqueFileName(name));
  EXPECT_EQ(name, dir / "readme0");
  name = dir / "x:y.z.txt";
  EXPECT_TRUE(GetUniqueFileName(name));
  // Only the last dot marks the extension, and the colon stays.
  EXPECT_EQ(name, dir / "x:y.z0.txt");
}

TEST(FileNames, UniqueNameUnderAFileAnswersFalseAtOnce) {
  TTempDir dir;
  dir.WriteFile("f", "x");
  std::string name = dir / "f/a.txt";
  // A parent that is a plain file can never hold the name, so the call answers false and leaves
  // the name as it was.
  EXPECT_FALSE(GetUniqueFileName(name));
  EXPECT_EQ(name, dir / "f/a.txt");
}

TEST(FileNames, UniqueNameOfALongNameStaysWithinTheEntryLimit) {
  TTempDir dir;
  std::string name = dir / (std::string(251, 'n') + ".txt");
  int fd = FileCreateUNC(name);
  ASSERT_NE(fd, InvalidHandle);
  FileCloseUNC(fd);
  EXPECT_TRUE(GetUniqueFileName(name));
  // A 255-byte name has no room for a counter, so one stem character gives way: 250 + "0.txt" is
  // again 255 bytes.
  EXPECT_EQ(name, dir / (std::string(250, 'n') + "0.txt"));
}

TEST(FileNames, ShortenPathName) {
  const std::string p = "C:/Users/Public/Documents/Projects/2012/Quarterly/summary-report.txt";
  ASSERT_EQ(p.size(), 68u);
  // Folders after the drive are replaced from the left until the result fits: without Users,
  // Public, Documents and Projects it is exactly 40 characters.
  EXPECT_EQ(ShortenPathName(p, 40), "C:/.../2012/Quarterly/summary-report.txt");
  EXPECT_EQ(ShortenPathName(p, 73), p);  // the walk keeps a margin of five characters
  // Here only "Users/" (6 characters) gives way to ".../" (4), giving 66.
  EXPECT_EQ(ShortenPathName(p, 68), "C:/.../Public/Documents/Projects/2012/Quarterly/summary-report.txt");
  // With a single delimiter there is nothing to replace, so the name is returned whole even past
  // the limit.
  EXPECT_EQ(ShortenPathName("/only-one-delimiter-in-this-long-name.txt", 10), "/only-one-delimiter-in-this-long-name.txt");
  // When no folder is left to replace, only the root, "..." and the name remain, even above the
  // limit.
  EXPECT_EQ(ShortenPathName("/a/b/c/dddddddddddddddddddddd.txt", 16), "/.../dddddddddddddddddddddd.txt");
}

TEST(FileNames, WrapLongPath) {
  const std::string letters(60, 'x');
  // A 60-character string without delimiters breaks after 49 characters with CRLF, while 50
  // characters stay whole.
  EXPECT_EQ(WrapLongPath(letters), std::string(49, 'x') + "\r\n" + std::string(11, 'x'));
  EXPECT_EQ(WrapLongPath(std::string(50, 'x')), std::string(50, 'x'));
  // A delimiter close after position 50 begins the second line.
  std::string near = std::string(54, 'a') + "/" + std::string(10, 'b');
  EXPECT_EQ(WrapLongPath(near), std::string(54, 'a') + "\r\n/" + std::string(10, 'b'));
  std::string far = std::string(60, 'a') + "/" + std::string(10, 'b');
  // A delimiter at position 60 is too far away, so the break falls after 49 as if there were none.
  EXPECT_EQ(WrapLongPath(far), std::string(49, 'a') + "\r\n" + std::string(11, 'a') + "/" + std::string(10, 'b'));
  std::string wrapped = WrapLongPath(std::string(150, 'z'));
  // A 150-character string comes back 100 characters long, ending in "...".
  EXPECT_EQ(wrapped.size(), 100u);
  EXPECT_EQ(wrapped.substr(97), "...");
}

TEST(FileNames, QuoteStr) {
  // The empty string stays empty rather than becoming a pair of quotes.
  EXPECT_EQ(QuoteStr(""), "");
  EXPECT_EQ(QuoteStr("a b"), "\"a b\"");
}

TEST(FileNames, TranslateHighCharsFollowsCodePage850ToWindows1252) {
  iconv_t cd = iconv_open("CP1252", "CP850");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Each byte from 0x80 to 0xFF is converted by iconv from CP850 to CP1252; a byte iconv cannot
  // convert is expected to become 0.
  for (int b = 0x80; b <= 0xFF; ++b) {
    char in = static_cast<char>(b), out = 0;
    char* pin = &in;
    char* pout = &out;
    size_t inLeft = 1, outLeft = 1;
    // Resetting the conversion state before each byte keeps a failed conversion from affecting the
    // next one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    size_t rc = iconv(cd, &pin, &inLeft, &pout, &outLeft);
    uint8_t expected = rc == static_cast<size_t>(-1) ? 0 : static_cast<uint8_t>(out);
    EXPECT_EQ(static_cast<uint8_t>(TranslateHighChars(std::string(1, static_cast<char>(b)))[0]), expected) << b;
  }
  iconv_close(cd);
  EXPECT_EQ(TranslateHighChars("\x80" "A\xFF"), "\xC7" "A\xA0");
  // Building the expected string with a length of 3 keeps its embedded 0 byte, so an unconvertible
  // byte must not shorten the result.
  EXPECT_EQ(TranslateHighChars("\x82\x9F\xB3"), std::string("\xE9\x83\x00", 3));
}

}  // namespace files_test
