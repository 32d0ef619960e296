// ctest-labels: engine-model
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "../support/capture_sink.h"
#include "engine_fakes.h"
#include "tests/support/regex.h"

namespace osvolume_test {

// Records the order of the wipe's file calls and passes them on.
class TRecordingOps : public TOSFileOps {
public:
  // Passes the write on first, then logs it; only a positive return adds to Written, so a failed
  // (-1) or zero-byte write leaves the byte total alone.
  ssize_t Write(int fd, const void* buffer, size_t count, off_t offset) override {
    ssize_t n = TOSFileOps::Write(fd, buffer, count, offset);
    Calls.push_back("write");
    if (n > 0) Written += n;
    return n;
  }
  // With FailSync set it returns -1 without calling the real sync, so the wipe sees a failed flush
  // even though its writes went through.
  int DataSync(int fd) override {
    Calls.push_back("sync");
    return FailSync ? -1 : TOSFileOps::DataSync(fd);
  }
  // Logged so the tests can check that the cut to zero comes after the flush.
  int Truncate(int fd, off_t length) override {
    Calls.push_back("truncate");
    return TOSFileOps::Truncate(fd, length);
  }
  // Call names in the order the wipe made them; tests read the last two to check the
  // sync-then-truncate order.
  std::vector<std::string> Calls;
  // Sum of the bytes actually written, compared with the file's size at wipe time.
  int64_t Written = 0;
  bool FailSync = false;
};

// Shared setup: a volume over a fake disk whose mountpoint is a fresh temporary folder, plus a
// second folder, Outside, beyond the volume, so tests can check that nothing there is touched.
class OSVolumeTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // An empty disk name makes the volume take the mountpoint as its name, which the first test
    // checks.
    Disk.SetName("");
    Disk.mountpoint = Temp.Path;
    // Fills the 4096-byte Buffer with the wipe pattern before Reset clears the counters; later
    // tests expect 0xAA in overwritten bytes.
    Wipe.FillWipeBuffer();
    Wipe.Reset();
  }
  void TearDown() override {
    // The root made by mount is the test's to free, not the volume's.
    delete Volume.getRootItem();
    // Drops any TRecordingOps a test installed; that object lives on the test's stack and is gone
    // once the test returns.
    SetOSFileOps(nullptr);
    LoggedTest::TearDown();
  }
  // The mount result is only EXPECTed, so callers still check the returned root where it matters.
  TOSVolumeItem* MountRoot() {
    EXPECT_TRUE(Volume.mount(true));
    return static_cast<TOSVolumeItem*>(Volume.getRootItem());
  }
  // Lists the folder on first use, then searches its children by exact name; returns nullptr when
  // none matches, so callers ASSERT on the result before using it.
  static TOSVolumeItem* Child(TVolumeItem* folder, const std::string& name) {
    if (!folder->hasChildren()) folder->addChildren(0, 0);
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i)
      if (folder->getChild(i, true)->getName() == name) return static_cast<TOSVolumeItem*>(folder->getChild(i, true));
    return nullptr;
  }

  TTempDir Temp;
  TTempDir Outside;
  TFakeDisk Disk{8};
  TScanParams Scan{0};
  // Declared after Disk and Scan because members are built in declaration order and the volume
  // takes their addresses.
  TOSVolume Volume{&Disk, &Scan};
  std::vector<uint8_t> Buffer = std::vector<uint8_t>(4096);
  // Declared after Buffer for the same reason: Buffer.data() must already point at the 4096 bytes
  // when the wipe params are built.
  TWipeParams Wipe{0, Buffer.data(), static_cast<int32_t>(Buffer.size())};
};

TEST_F(OSVolumeTest, MountNamesTheVolumeAndMakesTheRoot) {
  TOSVolume unnamed(&Disk, &Scan);  // the disk's name is empty now
  // With no disk name, the volume is named by its mountpoint path.
  EXPECT_EQ(unnamed.FName, Temp.Path);
  TOSVolumeItem* root = MountRoot();
  ASSERT_NE(root, nullptr);
  // The root's folder path is the mountpoint with one trailing slash.
  EXPECT_EQ(root->getFolderPath(), Temp.Path + "/");
  EXPECT_FALSE(root->hasFlag(TVolumeItemFlag::IS_FS_ROOT));
  EXPECT_TRUE(Volume.hasFlag(TVolumeFlag::flag_mountSuccess));

  TFakeDisk missing(8);
  missing.mountpoint = Temp / "nothing";
  TOSVolume volume(&missing, &Scan);
  EXPECT_EQ(volume.FName, "fake");
  // A mountpoint that does not exist fails the mount and leaves flag_mountSuccess unset.
  EXPECT_FALSE(volume.mount(true));
  EXPECT_FALSE(volume.hasFlag(TVolumeFlag::flag_mountSuccess));
  ASSERT_NE(volume.getRootItem(), nullptr);  // made all the same
  delete volume.getRootItem();

  TFakeDisk slash(8);
  slash.mountpoint = "/";
  TOSVolume top(&slash, &Scan);
  EXPECT_TRUE(top.mount(true));
  // A mountpoint of "/" keeps its single slash rather than gaining a second one.
  EXPECT_EQ(static_cast<TOSVolumeItem*>(top.getRootItem())->getFolderPath(), "/");
  delete top.getRootItem();
}

TEST_F(OSVolumeTest, ListingTypesEntriesWithoutFollowingLinks) {
  fs::create_directory(Temp / "dir");
  WriteFile(Temp / "file", "12345");
  WriteFile(Temp / ".hidden", "h");
  WriteFile(Outside / "target", "outside");
  fs::create_symlink(Outside / "target", Temp / "filelink");
  fs::create_symlink(Outside.Path, Temp / "dirlink");
  // Six entries in all: a folder, two plain files (one hidden), two links pointing outside the
  // volume and a pipe.
  ASSERT_EQ(::mkfifo((Temp / "fifo").c_str(), 0600), 0);
  TOSVolumeItem* root = MountRoot();
  EXPECT_TRUE(root->addChildren(0, 0));
  // The hidden file counts, so dot-entries are not filtered out.
  EXPECT_EQ(root->getChildCount(true), 6u);
  struct Expect {
    const char* name;
    bool folder;
    int64_t size;
  } cases[] = {{"dir", true, 0}, {"file", false, 5}, {".hidden", false, 1},
               {"filelink", false, 0}, {"dirlink", false, 0}, {"fifo", false, 0}};
  // The links and the pipe show as non-folders of size 0: the link to a folder is not a folder
  // here, and the link to the 7-byte target reports 0, not the target's size.
  for (auto& c : cases) {
    TOSVolumeItem* item = Child(root, c.name);
    ASSERT_NE(item, nullptr) << c.name;
    EXPECT_EQ(item->isContainer(), c.folder) << c.name;
    EXPECT_EQ(item->getSize(), c.size) << c.name;
    EXPECT_GT(item->getModifiedTime(), 0u) << c.name;
  }
  char buffer[16] = {};
  // Reading 16 bytes from offset 1 of the 5-byte file returns only the 4 that remain: 5 - 1 = 4.
  EXPECT_EQ(Child(root, "file")->readData(1, buffer, 16), 4);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  // Neither a link is followed nor a pipe opened (which would block).
  EXPECT_EQ(Child(root, "filelink")->readData(0, buffer, 16), 0);
  EXPECT_EQ(Child(root, "fifo")->readData(0, buffer, 16), 0);
  EXPECT_EQ(Child(root, "dir")->readData(0, buffer, 16), 0);
  // A plain file has no children to list.
  EXPECT_FALSE(Child(root, "file")->addChildren(0, 0));
}

// The open itself refuses what is not a regular file: a pipe is not held open (a writer finds no
// reader) and a character device gives no bytes.
TEST_F(OSVolumeTest, OpenRefusesPipesAndDevicesAtAnItemsPath) {
  ASSERT_EQ(::mkfifo((Temp / "fifo").c_str(), 0600), 0);
  // The item is built directly for the pipe's path rather than found by a listing.
  TOSVolumeItem fifo("fifo", Temp.Path, &Volume, false, 16);
  char buffer[16];
  // 0x5A marks every byte, so any read that wrote something would show.
  std::memset(buffer, 0x5A, sizeof buffer);
  Capture->Clear();
  EXPECT_EQ(fifo.readData(0, buffer, 16), 0);
  EXPECT_TRUE(Capture->Contains("error creating handle for " + (Temp / "fifo")));
  // A non-blocking open for writing fails with ENXIO only when no reader holds the pipe open, so
  // this shows the failed read left no handle behind.
  const int writer = ::open((Temp / "fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(writer, -1);
  EXPECT_EQ(errno, ENXIO);
  if (writer >= 0) ::close(writer);

  // The character device is refused at the open in the same way, and the sentinel bytes stay as
  // they were.
  TOSVolumeItem zero("zero", "/dev", &Volume, false, 16);
  Capture->Clear();
  EXPECT_EQ(zero.readData(0, buffer, 16), 0);
  EXPECT_TRUE(Capture->Contains("error creating handle for /dev/zero"));
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(buffer[15], 0x5A);
}

TEST_F(OSVolumeTest, WipeRemovesLinksAndPipesWithoutTouchingTheirTargets) {
  fs::create_directory(Temp / "sel");
  fs::create_directory(Outside / "folder");
  WriteFile(Outside / "target", "outside data");
  WriteFile(Outside / "folder/inner", "inner data");
  WriteFile(Outside / "copy", "outside data");
  WriteFile(Outside / "innercopy", "inner data");
  fs::create_symlink(Outside / "target", Temp / "sel/filelink");
  fs::create_symlink(Outside / "folder", Temp / "sel/dirlink");
  ASSERT_EQ(::mkfifo((Temp / "sel/fifo").c_str(), 0600), 0);
  WriteFile(Temp / "sel/plain", std::string(10000, 'p'));
  // Snapshot of the linked folder's entries, compared after the wipe to show none was removed or
  // added.
  auto outsideBefore = Listing(Outside / "folder");

  TOSVolumeItem* sel = Child(MountRoot(), "sel");
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->wipe(&Wipe), TWipeResult::WipeOk);
  // symlink_status looks at the entry itself, so even a dangling leftover named sel would count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Temp / "sel")));
  // cmp against copies written before the wipe shows that both link targets kept every byte.
  EXPECT_EQ(RunProgram({"cmp", Outside / "target", Outside / "copy"}), 0);
  EXPECT_EQ(RunProgram({"cmp", Outside / "folder/inner", Outside / "innercopy"}), 0);
  EXPECT_EQ(Listing(Outside / "folder"), outsideBefore);
  EXPECT_EQ(Wipe.FItemsProcessed, 4);
  // Only plain's 10000 bytes count; the links and the pipe are removed without any bytes written
  // to them.
  EXPECT_EQ(Wipe.TotalBytesProcessed, 10000);
}

TEST_F(OSVolumeTest, FileGrownSinceListingIsOverwrittenWholeAndFlushedBeforeTruncate) {
  WriteFile(Temp / "grows", std::string(5000, 'a'));
  TOSVolumeItem* item = Child(MountRoot(), "grows");
  ASSERT_NE(item, nullptr);
  // The listing recorded 5000 bytes; 7000 more are appended after it.
  EXPECT_EQ(item->getSize(), 5000);
  {
    std::ofstream out(Temp / "grows", std::ios::app);
    out << std::string(7000, 'b');
  }
  TRecordingOps ops;
  SetOSFileOps(&ops);
  EXPECT_EQ(item->wipe(&Wipe), TWipeResult::WipeOk);
  // All 12000 bytes are overwritten, not just the 5000 the listing saw.
  EXPECT_EQ(ops.Written, 12000);
  ASSERT_GE(ops.Calls.size(), 3u);
  // The flush comes right before the truncate, so the overwrite reaches the device before the file
  // is cut to zero.
  EXPECT_EQ(ops.Calls[ops.Calls.size() - 2], "sync");
  EXPECT_EQ(ops.Calls.back(), "truncate");
  EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::WIPED));
  // The file is gone afterwards, leaving the volume folder empty.
  EXPECT_TRUE(Listing(Temp.Path).empty());
}

TEST_F(OSVolumeTest, FailedFlushLeavesTheFileAsNotCompletelyOverwritten) {
  WriteFile(Temp / "f", std::string(100, 'a'));
  TOSVolumeItem* item = Child(MountRoot(), "f");
  TRecordingOps ops;
  ops.FailSync = true;
  SetOSFileOps(&ops);
  // A failed flush means the overwrite may not be on disk, so the wipe reports
  // NotOverwrittenCompletely and skips both the truncate and the removal.
  EXPECT_EQ(item->wipe(&Wipe), TWipeResult::NotOverwrittenCompletely);
  EXPECT_EQ(std::count(ops.Calls.begin(), ops.Calls.end(), "truncate"), 0);
  EXPECT_TRUE(fs::exists(Temp / "f"));
}

TEST_F(OSVolumeTest, FolderWithEntriesAddedAfterTheListingKeepsThemAndItsName) {
  fs::create_directory(Temp / "d");
  WriteFile(Temp / "d/listed", "l");
  TOSVolumeItem* folder = Child(MountRoot(), "d");
  // The listing is taken now; late is created after it and is unknown to the item tree.
  folder->addChildren(0, 0);
  WriteFile(Temp / "d/late", "late");
  // listed is wiped, but the folder still holds late, so it cannot be removed and the wipe reports
  // FolderHasChildren.
  EXPECT_EQ(folder->wipe(&Wipe), TWipeResult::FolderHasChildren);
  EXPECT_EQ(ReadFile(Temp / "d/late"), "late");
  EXPECT_FALSE(fs::exists(Temp / "d/listed"));
  EXPECT_EQ(Listing(Temp.Path), (std::vector<std::string>{"d"}));
}

TEST_F(OSVolumeTest, RootItemAndMissingBufferAreRefused) {
  TOSVolumeItem* root = MountRoot();
  int done = 0;
  // Counts reports; a refused root still goes through OnItemDone.
  Wipe.OnItemDone = [&](TVolumeItem*, TGeneralParams*) { ++done; };
  EXPECT_EQ(root->wipe(&Wipe), TWipeResult::VolumeRoot);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(Wipe.FResult, TWipeResult::VolumeRoot);
  TWipeParams noBuffer(0, nullptr, 0);
  noBuffer.OnItemDone = Wipe.OnItemDone;
  // Even on the root, the missing buffer is checked first: NotWiped rather than VolumeRoot, and
  // OnItemDone is not called, so the count stays at 1.
  EXPECT_EQ(root->wipe(&noBuffer), TWipeResult::NotWiped);
  EXPECT_EQ(done, 1);
  // A cancel set before the call stops the wipe before it starts, and the file stays.
  Wipe.cancelOperation = true;
  WriteFile(Temp / "f", "x");
  EXPECT_EQ(Child(root, "f")->wipe(&Wipe), TWipeResult::CancelledBeforeBegin);
  EXPECT_TRUE(fs::exists(Temp / "f"));
}

TEST_F(OSVolumeTest, EmptyFileIsWipedAndCancelKeepsAPartlyOverwrittenFile) {
  WriteFile(Temp / "empty", "");
  WriteFile(Temp / "large", std::string(100000, 'z'));
  TOSVolumeItem* root = MountRoot();
  // A zero-length file has nothing to overwrite and is still wiped.
  EXPECT_EQ(Child(root, "empty")->wipe(&Wipe), TWipeResult::WipeOk);
  // Answers cancel at every check.
  Wipe.OnCheckCancel = [](TVolumeItem*, TGeneralParams*) { return true; };
  EXPECT_EQ(Child(root, "large")->wipe(&Wipe), TWipeResult::NotWiped);
  const std::string left = ReadFile(Temp / "large");
  ASSERT_EQ(left.size(), 100000u);
  // Exactly one 4096-byte buffer was written before the first cancel check stopped the wipe; the
  // other 95904 bytes keep their 'z' and the file keeps its 100000-byte size.
  EXPECT_EQ(left.substr(0, 4096), std::string(4096, '\xAA'));
  EXPECT_EQ(left.back(), 'z');
}

TEST_F(OSVolumeTest, RandomShortNameHasTheEightDotThreeForm) {
  const TRegex form("[A-Z]{8}\\.[A-Z]{3}");
  // Fifty draws, each of which must match the pattern.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(RegexMatch(RandomShortName(), form));
}

// The base wipe of items found on another file system.
class BaseWipeTest : public OSVolumeTest {};

TEST_F(BaseWipeTest, ItemsOfAVolumeWithoutMountPointNeverReachHostFiles) {
  WriteFile(Temp / "victim", "precious");
  WriteFile(Outside / "reference", "precious");
  // Items whose names spell the absolute path of the file.
  TFakeDisk image(8);
  // An empty mountpoint: the volume has no place on the host file system.
  image.mountpoint = "";
  TTestVolume imageVolume(&image);
  std::unique_ptr<TVolumeItem> root(imageVolume.createRootItem("img"));
  root->setFlag(TVolumeItemFlag::IS_FS_ROOT, false);
  TVolumeItem* parent = root.get();
  // Drops the leading slash; the loop then makes one folder item per path part. For rel "tmp/t1":
  // pos 0 finds '/' at 3 and makes "tmp", pos 4 finds none and makes "t1", and pos becomes npos,
  // ending the loop.
  std::string rel = Temp.Path.substr(1);
  for (size_t pos = 0; pos != std::string::npos;) {
    size_t next = rel.find('/', pos);
    auto* folder = new TFakeItem(rel.substr(pos, next == std::string::npos ? next : next - pos), &imageVolume, true);
    parent->addChild(folder);
    parent = folder;
    pos = next == std::string::npos ? next : next + 1;
  }
  auto* victim = new TFakeItem("victim", &imageVolume, false);
  parent->addChild(victim);
  // The item's path spells the real file exactly, yet its wipe must not reach it.
  ASSERT_EQ(victim->getPath(), Temp / "victim");
  EXPECT_EQ(victim->wipe(&Wipe), TWipeResult::NotWiped);
  // cmp with the reference copy shows the file kept its content.
  EXPECT_EQ(RunProgram({"cmp", Temp / "victim", Outside / "reference"}), 0);

  // A volume mounted at a folder may wipe below that folder only.
  TFakeDisk mounted(8);
  // Mounted at the temporary folder, written with a trailing slash.
  mounted.mountpoint = Temp.Path + "/";
  TTestVolume live(&mounted);
  std::unique_ptr<TVolumeItem> liveRoot(live.createRootItem("live"));
  // A ".." item whose child carries Outside's name resolves to a folder beside the mount, not
  // below it.
  auto* outsider = new TFakeItem("..", &live, true);
  liveRoot->addChild(outsider);
  auto* escaped = new TFakeItem(fs::path(Outside.Path).filename().string(), &live, true);
  outsider->addChild(escaped);
  auto* reference = new TFakeItem("reference", &live, false);
  escaped->addChild(reference);
  EXPECT_EQ(reference->wipe(&Wipe), TWipeResult::NotWiped);
  EXPECT_EQ(ReadFile(Outside / "reference"), "precious");

  // The mounted folder itself is the volume's root: never wiped.
  EXPECT_EQ(liveRoot->wipe(&Wipe), TWipeResult::VolumeRoot);
  EXPECT_TRUE(fs::is_directory(Temp.Path));

  // An item for the real file inside the mount is wiped and the file removed.
  auto* sameFile = new TFakeItem("victim", &live, false);
  liveRoot->addChild(sameFile);
  EXPECT_EQ(sameFile->wipe(&Wipe), TWipeResult::WipeOk);
  EXPECT_TRUE(sameFile->hasFlag(TVolumeItemFlag::WIPED));
  EXPECT_FALSE(fs::exists(Temp / "victim"));
}

TEST_F(BaseWipeTest, LinkAtTheItemsPathIsRemovedNotFollowed) {
  WriteFile(Outside / "target", "keep");
  fs::create_symlink(Outside / "target", Temp / "link");
  // The fixture disk's mountpoint is the temporary folder, so "link" maps to the symlink made
  // there.
  TTestVolume live(&Disk);
  std::unique_ptr<TVolumeItem> root(live.createRootItem("live"));
  auto* link = new TFakeItem("link", &live, false);
  root->addChild(link);
  EXPECT_EQ(link->wipe(&Wipe), TWipeResult::WipeOk);
  EXPECT_FALSE(fs::exists(fs::symlink_status(Temp / "link")));
  EXPECT_EQ(ReadFile(Outside / "target"), "keep");
}

// Refused items still reach OnItemDone, so the report lists and counts them.
TEST_F(BaseWipeTest, RefusedItemsAreReported) {
  WriteFile(Temp / "live", std::string(3000, 'l'));
  TTestVolume live(&Disk);
  std::unique_ptr<TVolumeItem> root(live.createRootItem("live"));
  auto* file = new TFakeItem("live", &live, false);
  auto* deleted = new TFakeItem("gone", &live, false);
  // "gone" was never written to disk; this item is refused because of its DELETED flag.
  deleted->setFlag(TVolumeItemFlag::DELETED, true);
  root->addChild(file);
  root->addChild(deleted);
  std::vector<std::string> lines;
  int wiped = 0, errors = 0;
  // FResult 0 is counted as wiped, any other value as an error.
  Wipe.OnItemDone = [&](TVolumeItem*, TGeneralParams* p) {
    auto* w = static_cast<TWipeParams*>(p);
    lines.push_back(w->FCurrentItemText);
    (w->FResult == 0 ? wiped : errors)++;
  };
  TVolumeItemList list;
  list.PushBack(file);
  list.PushBack(deleted);
  // Each item in the list is wiped in turn and reported, refused ones included.
  list.wipeItems(&Wipe);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(wiped, 1);
  EXPECT_EQ(errors, 1);
  // FCurrentItem is left on the last item handled.
  EXPECT_EQ(Wipe.FCurrentItem, deleted);
  EXPECT_TRUE(Capture->Contains("Cannot wipe deleted or lost item with OS methods."));

  // A volume marked as reconstructed is refused even though the file exists on disk again;
  // OnItemDone still runs, raising the line count to 3.
  live.setFlag(TVolumeFlag::flag_fsreconstructed, true);
  WriteFile(Temp / "live", "again");
  EXPECT_EQ(file->wipe(&Wipe), TWipeResult::NotWiped);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(fs::exists(Temp / "live"));
}

// Save round trip: a folder tree mounted as a volume and saved is an exact copy.
TEST_F(OSVolumeTest, SavedTreeIsAnExactCopy) {
  const std::string src = Temp / "src";
  fs::create_directories(src + "/a/b/c");
  fs::create_directories(src + "/.config/empty");
  WriteFile(src + "/zero", "");
  // 5 MiB plus one byte is more than the 4 MiB save buffer: 5242881 = 4194304 + 1048577, so the
  // file is saved in more than one pass.
  std::string big(5 * 1024 * 1024 + 1, '\0');
  // Each byte is derived from its index, so a misplaced or repeated chunk would not match.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131) ^ (i >> 12));
  WriteFile(src + "/a/big.bin", big);
  WriteFile(src + "/a/b/c/.dotfile", "dot");
  WriteFile(src + "/.config/settings.ini", "[x]\ny=1\n");
  WriteFile(src + "/a/b/notes.txt", "notes");

  TFakeDisk disk(8);
  disk.mountpoint = src;
  TOSVolume volume(&disk, &Scan);
  ASSERT_TRUE(volume.mount(true));
  // As in TearDown, the root is the caller's to free.
  std::unique_ptr<TVolumeItem> root(volume.getRootItem());
  root->addChildren(0, 0);
  const std::string copy = Outside / "copy";
  fs::create_directory(copy);
  std::vector<uint8_t> buffer(4 * 1024 * 1024);
  TSaveParams save(TRecoveryOption::autoRename, buffer.data(), static_cast<int32_t>(buffer.size()));
  save.Reset();
  save.FBaseTargetFolder = copy;
  TVolumeItemList list;
  // Only the top-level entries are listed; saveItems descends into the folders itself, as the full
  // diff shows.
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) list.PushBack(root->getChild(i, true));
  list.saveItems(&save);
  EXPECT_EQ(save.FErrorCount, 0);
  // Equals the five files written above.
  EXPECT_EQ(save.FItemsProcessed, 5);
  std::string diff;
  // diff -r also reports folders present on one side only, so the empty .config/empty folder must
  // be copied too.
  EXPECT_EQ(RunProgram({"diff", "-r", src, copy}, &diff), 0);
  EXPECT_EQ(diff, "");
}

// A second mount makes a new root and frees the old one (the leak checker would report it).
TEST_F(OSVolumeTest, RemountFreesTheOldRoot) {
  TOSVolumeItem* first = MountRoot();
  ASSERT_NE(first, nullptr);
  // Listing the first root gives it children that must be freed along with it.
  first->addChildren(0, 0);
  TOSVolumeItem* second = MountRoot();
  ASSERT_NE(second, nullptr);
  // The volume now holds only the second root, which TearDown frees.
  EXPECT_EQ(Volume.getRootItem(), second);
}

}  // namespace osvolume_test
