// The disk list: adding disks and image files, duplicate identifiers, removing system disks,
// iterating, and rescans that must not leak descriptors.
// ctest-labels: storage-s1
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/exceptions.h"
#include "storage/diskmanager.h"
#include "storage/disktreemodel.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "storage/raiddisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"

namespace diskmanager_test {

// A disk manager whose partition scan is an empty override, so any disk a test adds keeps only the
// partitions the test gave it.
class TTestDiskManager : public TDiskManager {
public:
  TTestDiskManager() : TDiskManager("TTestDiskManager") {}
  void scanForPartitions() override {}
};

using DiskManagerTest = LoggedTest;

// Descriptors of this process open on the file: counting only these keeps whatever else the process
// holds (other tests' threads, the sanitizer runtime) from changing the answer.
size_t DescriptorsOn(const std::string& path) {
  // canonical resolves symlinks and relative parts, so the target matches the absolute paths the
  // /proc/self/fd links read back as; it throws if the file is missing.
  const std::filesystem::path target = std::filesystem::canonical(path);
  size_t n = 0;
  // The iterator's own descriptor shows up in the listing too, but it links to the fd directory
  // and never matches the target.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor closed between the listing and the read makes read_symlink fail and set ec; the
    // !ec test keeps such an entry from being counted.
    if (std::filesystem::read_symlink(e.path(), ec) == target && !ec) ++n;
  }
  return n;
}

// Identifiers in list order, from index 0 up to getDiskCount()-1, so a test can compare the whole
// list in one expectation.
std::vector<std::string> IDs(TDiskManager& m) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < m.getDiskCount(); ++i) out.push_back(m.GetDisk(i)->GetID());
  return out;
}

TEST_F(DiskManagerTest, LookupsOutsideTheListAnswerNil) {
  TTestDiskManager m;
  EXPECT_EQ(m.GetDisk(0), nullptr);
  EXPECT_EQ(m.GetDisk(-1), nullptr);
  EXPECT_EQ(m.FindDiskByID("nothing"), nullptr);
  // ASSERT rather than EXPECT, because the index-1 lookup and the duplicate check below depend on
  // exactly one disk being listed.
  ASSERT_TRUE(m.addDisk(std::make_unique<TFakeDisk>(16)));
  EXPECT_EQ(m.GetDisk(1), nullptr);
  // A second fake disk carries the same identifier as the first, so addDisk answers false, the
  // count stays 1 and the clash is logged.
  EXPECT_FALSE(m.addDisk(std::make_unique<TFakeDisk>(16)));
  EXPECT_EQ(m.getDiskCount(), 1);
  EXPECT_TRUE(Capture->Contains("already exists with name fake"));
}

// Two files with one name in different folders: the second added gets the suffix "#2", while
// adding the first path again answers the disk already listed instead of a third entry.
TEST_F(DiskManagerTest, SameFileNameInTwoFoldersGetsTwoIdentifiers) {
  TTempDir dir;
  std::filesystem::create_directory(dir / "A");
  std::filesystem::create_directory(dir / "B");
  dir.WriteFile("A/disk.img", std::string(4096, 'a'));
  dir.WriteFile("B/disk.img", std::string(4096, 'b'));
  TTestDiskManager m;
  TDisk* a = m.addImageDisk(dir / "A/disk.img", true, true);
  TDisk* b = m.addImageDisk(dir / "B/disk.img", true, true);
  TDisk* again = m.addImageDisk(dir / "A/disk.img", true, true);
  EXPECT_EQ(IDs(m), (std::vector<std::string>{"ImageDisk_disk.img", "ImageDisk_disk.img#2"}));
  EXPECT_EQ(again, a);
  EXPECT_NE(a, b);
  EXPECT_EQ(m.FindDiskByID("ImageDisk_disk.img#2"), b);
  std::vector<uint8_t> buf(512);
  // Reading block 0 through b shows that the suffixed identifier really maps to B's file, whose
  // bytes are all 'b'.
  ASSERT_TRUE(b->readBlocks(0, 1, buf.data()));
  EXPECT_EQ(buf[0], 'b');
}

TEST_F(DiskManagerTest, ImageWithPartitionsIsAWholeDisk) {
  TTempDir dir;
  std::string bytes(64 * 512, '\0');
  // A classic MBR: the first entry starts at 446, and its type byte, start LBA (8) and sector
  // count (16, low byte only, little endian) sit at offsets 4, 8 and 12. Sectors 8 to 23 fit
  // inside the 64-sector image.
  bytes[446 + 4] = 0x83;
  bytes[446 + 8] = 8;
  bytes[446 + 12] = 16;
  // Without the 0x55 0xAA signature in bytes 510 and 511, the sector would not be taken as a
  // partition table.
  bytes[510] = 0x55;
  bytes[511] = static_cast<char>(0xAA);
  TTestDiskManager m;
  TDisk* d = m.addImageDisk(dir.WriteFile("part.img", bytes), true, true);
  ASSERT_EQ(d->GetPartitionCount(), 1);
  // The image stays a physical whole disk, while the partition found on it is not physical.
  EXPECT_TRUE(d->GetIsPhysical());
  EXPECT_FALSE(d->GetPartition(0)->GetIsPhysical());
  EXPECT_TRUE(Capture->Contains("image has partitions"));
}

TEST_F(DiskManagerTest, ScanWithoutTestRootLeavesTheListEmpty) {
  // With no test root, the scan empties the list, which also drops the fake disk added by hand
  // just before.
  unsetenv("KVTESTROOT");
  TTestDiskManager m;
  ASSERT_TRUE(m.addDisk(std::make_unique<TFakeDisk>(16)));
  m.scanForDisks();
  EXPECT_EQ(m.getDiskCount(), 0);
}

TEST_F(DiskManagerTest, MissingTestFolderIsReportedAndTheScanGoesOn) {
  // The root ends in a slash, yet the log shows ".../kvroot/images" with no doubled slash.
  setenv("KVTESTROOT", "/nonexistent/kvroot/", 1);
  TTestDiskManager m;
  m.scanForDisks();
  // Unset right after the scan so later tests do not inherit the root; the checks only read the
  // captured log.
  unsetenv("KVTESTROOT");
  EXPECT_TRUE(Capture->Contains("KVTESTROOT=/nonexistent/kvroot/, imagesPath=/nonexistent/kvroot/images"));
  EXPECT_TRUE(Capture->Contains("imagesPath=/nonexistent/kvroot/images does not exist"));
  EXPECT_TRUE(Capture->Contains("TDiskManager.scanForDisks - done"));
  EXPECT_EQ(m.getDiskCount(), 0);
}

TEST_F(DiskManagerTest, RescansDoNotLeakImageDescriptors) {
  TTempDir dir;
  const std::string image = dir.WriteFile("disk.img", std::string(4096, 'x'));
  unsetenv("KVTESTROOT");
  // Log only errors, so the messages from 2000 rounds of add and scan stay out of the capture.
  InstallLogger(TLogLevel::ERROR);
  TTestDiskManager m;
  m.addImageDisk(image, false, true);
  m.scanForDisks();
  // Measured after one full round, so whatever a single add and scan leave open is counted in the
  // baseline. A leak of one descriptor per round would raise the count by 2000.
  const size_t before = DescriptorsOn(image);
  for (int i = 0; i < 2000; ++i) {
    m.addImageDisk(image, false, true);
    m.scanForDisks();
  }
  EXPECT_EQ(DescriptorsOn(image), before);
}

// A rescan drops what it does not find again: image files and RAID sets added by hand and lost volumes
// found on the other disks, each once; the scan's own test images and the disks it lists come back.
TEST_F(DiskManagerTest, ARescanDropsWhatWasAddedByHandAndTheLostVolumes) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "images");
  dir.WriteFile("images/Plain.img", std::string(8192, 'p'));
  const std::string loaded = dir.WriteFile("loaded.img", std::string(8192, 'l'));
  setenv("KVTESTROOT", dir.Path.c_str(), 1);
  TTestDiskManager m;
  m.fScanPartitionTables = false;
  m.scanForDisks();
  // The message names what the scan lists under the root: images/Plain.img and a simulated disk.
  ASSERT_EQ(m.getDiskCount(), 2) << "the test image and the simulated disk";
  // A drive of the platform's, with one volume a scan found and one of its partition table.
  auto drive = std::make_unique<TFakeDisk>(1000);
  drive->addPartition(std::make_unique<TPartition>("listed", drive.get(), 0, 9));
  auto lost = std::make_unique<TPartition>("found", drive.get(), 10, 19);
  lost->SetIsLostVolume(true);
  TDisk* lostVolume = lost.get();
  drive->addPartition(std::move(lost));
  ASSERT_TRUE(m.addDisk(std::move(drive)));
  // Only the lost volume counts: neither the drive, which a scan would list again, nor its table
  // partition "listed" is named.
  EXPECT_TRUE(m.DisksARescanDrops() == std::vector<TDisk*>{lostVolume});

  TDisk* image = m.addImageDisk(loaded, false, true);
  auto lostOnImage = std::make_unique<TPartition>("found on the image", image, 0, 9);
  lostOnImage->SetIsLostVolume(true);
  image->addPartition(std::move(lostOnImage));
  // Plain.img is the scan's own test image, so adding it again answers the entry at index 0, and
  // it is not among the disks a rescan drops.
  TDisk* scanned = m.addImageDisk(dir / "images/Plain.img", false, true);
  EXPECT_EQ(scanned, m.GetDisk(0)) << "the scan's image answered again";
  TDisk* raid = m.addRAIDDisk(std::make_unique<TRAIDDisk>("hwraid0"), false);
  ASSERT_NE(raid, nullptr);
  // The lost volume on the hand-added image is not named by itself; it goes along with its image,
  // so each dropped disk appears only once.
  EXPECT_TRUE(m.DisksARescanDrops() == (std::vector<TDisk*>{lostVolume, image, raid}));

  m.scanForDisks();
  unsetenv("KVTESTROOT");
  // After the rescan only the two scanned disks remain, so nothing is left for a rescan to drop.
  EXPECT_EQ(m.getDiskCount(), 2);
  EXPECT_TRUE(m.DisksARescanDrops().empty());
}

// A new look at the devices that keeps what it can: the image files loaded by hand (with the lost
// volume found on one) and a RAID set built of them come back as they were, after the disks the scan
// lists; a RAID set built of a device, and a lost volume found on a device, cannot come back.
TEST_F(DiskManagerTest, ARescanThatKeepsBringsBackTheLoadedImagesAndTheirSets) {
  TTempDir dir;
  std::filesystem::create_directories(dir / "images");
  dir.WriteFile("images/Plain.img", std::string(8192, 'p'));
  const std::string first = dir.WriteFile("first.img", std::string(8192, 'a'));
  const std::string second = dir.WriteFile("second.img", std::string(8192, 'b'));
  setenv("KVTESTROOT", dir.Path.c_str(), 1);
  TTestDiskManager m;
  m.fScanPartitionTables = false;
  m.scanForDisks();
  const int32_t scanned = m.getDiskCount();
  TDisk* a = m.addImageDisk(first, false, true);
  TDisk* b = m.addImageDisk(second, false, true);
  auto found = std::make_unique<TPartition>("found on the image", a, 0, 9);
  found->SetIsLostVolume(true);
  TDisk* foundOnImage = found.get();
  a->addPartition(std::move(found));
  auto imageSet = std::make_unique<TRAIDDisk>("hwraid0");
  imageSet->setDisk(0, a);
  imageSet->setDisk(1, b);
  TDisk* keptSet = m.addRAIDDisk(std::move(imageSet), false);
  ASSERT_NE(keptSet, nullptr);
  // The kept set holds the two hand-added images, the lost volume found on one of them, and a RAID
  // set built only of those images.
  EXPECT_TRUE(m.KeptOverRescan(a) && m.KeptOverRescan(foundOnImage) && m.KeptOverRescan(keptSet));
  EXPECT_TRUE(m.DisksAKeepingRescanDrops().empty()) << "the images and their set are all kept";

  // Taking the kept disks removes them from the list, bringing the count back to the scanned
  // disks, and hands ownership to the caller. That makes three entries: a, b and the set. The lost
  // volume travels inside a as its partition.
  auto kept = m.TakeDisksARescanKeeps();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(m.getDiskCount(), scanned);
  m.scanForDisks();
  // Put back after the rescan, the kept disks follow the scanned ones in their old order: a, b,
  // then the set.
  m.PutBackKeptDisks(std::move(kept));
  ASSERT_EQ(m.getDiskCount(), scanned + 3);
  EXPECT_EQ(m.GetDisk(scanned), a);
  EXPECT_EQ(m.GetDisk(scanned + 1), b);
  EXPECT_EQ(m.GetDisk(scanned + 2), keptSet);
  EXPECT_EQ(a->GetPartition(0), foundOnImage);
  EXPECT_TRUE(m.DisksARescanDrops() == (std::vector<TDisk*>{a, b, keptSet})) << "a person's rescan still names them";
  std::vector<uint8_t> block(512);
  // Block 0 still reads 'a', so the image survived being taken out and put back.
  EXPECT_TRUE(a->readBlocks(0, 1, block.data()));
  EXPECT_EQ(block[0], 'a');

  // A device's lost volume and a set built of a device are what such a rescan still drops.
  auto drive = std::make_unique<TFakeDisk>(1000);
  auto lost = std::make_unique<TPartition>("found on the drive", drive.get(), 10, 19);
  lost->SetIsLostVolume(true);
  TDisk* lostVolume = lost.get();
  drive->addPartition(std::move(lost));
  TDisk* device = drive.get();
  ASSERT_TRUE(m.addDisk(std::move(drive)));
  auto deviceSet = std::make_unique<TRAIDDisk>("hwraid0");
  deviceSet->setDisk(0, device);
  // This set also uses the kept image b, but because it holds a device it cannot come back.
  deviceSet->setDisk(1, b);
  TDisk* droppedSet = m.addRAIDDisk(std::move(deviceSet), false);
  ASSERT_NE(droppedSet, nullptr);
  // The device's lost volume and the set built of the device are dropped; the device itself is not
  // named, because the scan lists it again.
  EXPECT_TRUE(m.DisksAKeepingRescanDrops() == (std::vector<TDisk*>{lostVolume, droppedSet}));
  EXPECT_FALSE(m.KeptOverRescan(droppedSet));
  EXPECT_FALSE(m.KeptOverRescan(device));
  unsetenv("KVTESTROOT");
}

// The walk is depth first, each disk before its partitions. The first visit answering false stops
// the walk and that disk is answered, so d1 is never reached.
TEST_F(DiskManagerTest, IterateVisitsDisksBeforeTheirPartitionsAndStopsAtFalse) {
  TTestDiskManager m;
  auto d0 = std::make_unique<TFakeDisk>(1000);
  d0->SetName("d0");
  d0->addPartition(std::make_unique<TPartition>("p0", d0.get(), 0, 9));
  d0->addPartition(std::make_unique<TPartition>("p1", d0.get(), 10, 19));
  auto d1 = std::make_unique<TFakeDisk>(1000);
  d1->SetName("d1");
  m.addDisk(std::move(d0));
  m.addDisk(std::move(d1));
  std::vector<std::string> seen;
  TDisk* stop = m.IterateDisks(
      [&](TDisk* d, void*) {
        seen.push_back(d->GetName());
        return d->GetName() != "p1";
      },
      nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"d0", "p0", "p1"}));
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->GetName(), "p1");
  seen.clear();
  // The comma operator records the name, then answers true: all four are visited and the walk
  // answers nullptr.
  EXPECT_EQ(m.IterateDisks([&](TDisk* d, void*) { return seen.push_back(d->GetName()), true; }, nullptr), nullptr);
  EXPECT_EQ(seen.size(), 4u);
  // An exception ends the visit of its disk only; the walk goes on with the next disk.
  seen.clear();
  EXPECT_EQ(m.IterateDisks(
                [&](TDisk* d, void*) {
                  seen.push_back(d->GetName());
                  // The throw at p0 skips p1, the rest of d0, but d1 is still visited, and the
                  // walk answers nullptr.
                  if (d->GetName() == "p0") throw EInvalidOperation("broken partition");
                  return true;
                },
                nullptr),
            nullptr);
  EXPECT_EQ(seen, (std::vector<std::string>{"d0", "p0", "d1"}));
}

// A system volume attached to its disk as a partition, or listed beside it as a volume of its own
// (the assign switch off, or a dm/LVM root on Linux) with the physical disk marked by the platform.
struct SystemCase {
  // Copied into fAllowOSDisk.
  bool allowDisk;
  // Copied into fAllowOSVolume.
  bool allowVolume;
  // True: root is a partition of sys. False: sys itself is flagged as a system disk, and root is
  // listed as its own detached volume.
  bool attached;
  // Names left in the list after RemoveSystemDisks, in list order.
  std::vector<std::string> disks;
  // Partitions left on sys, or empty when sys is gone.
  std::vector<std::string> partitionsOfSys;
};
// Prints the bools as 0 or 1, for example "disk1_volume0_attached".
void PrintTo(const SystemCase& c, std::ostream* os) {
  *os << "disk" << c.allowDisk << "_volume" << c.allowVolume << (c.attached ? "_attached" : "_standalone");
}

class RemoveSystemDisksTest : public LoggedTest, public ::testing::WithParamInterface<SystemCase> {};

TEST_P(RemoveSystemDisksTest, RemovesEveryForbiddenDiskAndVolume) {
  const SystemCase& c = GetParam();
  TTestDiskManager m;
  m.fAllowOSDisk = c.allowDisk;
  m.fAllowOSVolume = c.allowVolume;
  auto sys = std::make_unique<TFakeDisk>(1000);
  sys->SetName("sys");
  auto root = std::make_unique<TPartition>("root", sys.get(), 0, 99);
  // Only root is a system volume; data is an ordinary partition.
  root->FIsSystem = true;
  auto data = std::make_unique<TPartition>("data", sys.get(), 100, 199);
  auto other = std::make_unique<TFakeDisk>(1000);
  other->SetName("other");
  if (c.attached) {
    sys->addPartition(std::move(root));
    sys->addPartition(std::move(data));
    m.addDisk(std::move(sys));
    m.addDisk(std::move(other));
  } else {
    sys->FIsSystem = true;
    sys->addPartition(std::move(data));
    // A standalone volume is neither physical nor a child of sys.
    root->SetIsPhysical(false);
    root->SetParentDisk(nullptr);
    m.addDisk(std::move(sys));
    m.addDisk(std::move(root));
    m.addDisk(std::move(other));
  }
  m.RemoveSystemDisks();
  std::vector<std::string> names;
  for (int32_t i = 0; i < m.getDiskCount(); ++i) names.push_back(m.GetDisk(i)->GetName());
  EXPECT_EQ(names, c.disks);
  std::vector<std::string> parts;
  for (int32_t i = 0; i < m.getDiskCount(); ++i) {
    TDisk* d = m.GetDisk(i);
    if (d->GetName() != "sys") continue;
    for (int32_t j = 0; j < d->GetPartitionCount(); ++j) parts.push_back(d->GetPartition(j)->GetName());
  }
  EXPECT_EQ(parts, c.partitionsOfSys);
}

// In each row, a forbidden disk takes its partitions with it. With the disk allowed and the volume
// forbidden, only root goes: from sys's partitions when attached, or from the list when
// standalone. With the disk forbidden and the volume allowed, a standalone root stays in the list.
INSTANTIATE_TEST_SUITE_P(
    Table, RemoveSystemDisksTest,
    ::testing::Values(SystemCase{true, true, true, {"sys", "other"}, {"root", "data"}},
                      SystemCase{true, true, false, {"sys", "root", "other"}, {"data"}},
                      SystemCase{false, true, true, {"other"}, {}},
                      SystemCase{false, true, false, {"root", "other"}, {}},
                      SystemCase{true, false, true, {"sys", "other"}, {"data"}},
                      SystemCase{true, false, false, {"sys", "other"}, {"data"}},
                      SystemCase{false, false, true, {"other"}, {}},
                      SystemCase{false, false, false, {"other"}, {}}));

using DiskTreeTest = LoggedTest;

TEST_F(DiskTreeTest, TextsIconsAndChildren) {
  TTestDiskManager m;
  TDiskManagerTreeModel model(&m, true, true);
  // With an empty manager the root node has no children, so it is a leaf.
  EXPECT_TRUE(model.isLeaf(model.getRoot()));
  EXPECT_EQ(model.getText(model.getRoot()), "Disks");

  auto fixed = std::make_unique<TFakeDisk>(2048);
  fixed->SetName("Disk 0");
  fixed->SetMediaType(3);
  fixed->mountpoint = "/mnt/x";
  fixed->addPartition(std::make_unique<TPartition>("Part00", fixed.get(), 0, 1023));
  auto lostVolume = std::make_unique<TFakeDisk>(16);
  lostVolume->SetName("");
  lostVolume->SetIsPhysical(false);
  lostVolume->SetIsLostVolume(true);
  TDisk* disk = fixed.get();
  TDisk* volume = lostVolume.get();
  m.addDisk(std::move(fixed));
  m.addDisk(std::move(lostVolume));

  EXPECT_FALSE(model.isLeaf(model.getRoot()));
  EXPECT_EQ(model.getChildCount(model.getRoot()), 2);
  TTreeNode first = model.getChild(model.getRoot(), 0);
  EXPECT_EQ(first, TDiskManagerTreeModel::NodeOf(disk));
  // 2048 blocks give "1.00M", and media type 3 shows as "(Fixed)".
  EXPECT_EQ(model.getText(first), "Disk 0, 1.00M (Fixed), attr=wmnt=/mnt/x");
  EXPECT_EQ(model.getImageIndex(first, false), 9);
  EXPECT_EQ(model.getChildCount(first), 1);
  TTreeNode part = model.getChild(first, 0);
  EXPECT_TRUE(model.isLeaf(part));
  EXPECT_EQ(model.getImageIndex(part, false), 13);
  // Asking for a child past the last one answers nullptr.
  EXPECT_EQ(model.getChild(first, 1), nullptr);

  TTreeNode second = model.getChild(model.getRoot(), 1);
  EXPECT_EQ(second, TDiskManagerTreeModel::NodeOf(volume));
  // An empty name shows as "Unknown", and 16 blocks give "8.00K".
  EXPECT_EQ(model.getText(second), "Unknown, 8.00K (Unknown), attr=lmnt=");
  EXPECT_EQ(model.getImageIndex(second, false), 14);
  EXPECT_EQ(model.getImageIndex(model.getRoot(), false), 11);
  // A null node has empty text.
  EXPECT_EQ(model.getText(nullptr), "");

  m.dumpTree();
  // One line at INFO for each new list; the whole tree only when debugging.
  EXPECT_TRUE(Capture->Contains("disk list: 2 disk(s), 1 volume(s)"));
  EXPECT_TRUE(Capture->Contains("+-[0]- Disks"));
  // Part00's 1024 blocks give "512.00K". Its line is indented under its disk and numbered by its
  // path in the tree.
  EXPECT_TRUE(Capture->Contains("    +-[0.0.0]- Part00, 512.00K (Unknown), attr=mnt="));
}

}  // namespace diskmanager_test
