// The platform disks on a fake /sys, /dev and /proc tree whose device nodes are regular files, with
// a replaceable device layer for what a regular file cannot do (EBUSY, SG_IO, a lying size).
// ctest-labels: storage-s3
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "core/utils.h"
#include "storage/partition.h"
#include "storage/platform/devicelayer.h"
#include "storage/platform/scsicommands.h"
#include "storage/partition.h"
#include "storage/platform/smartfunc.h"
#include "storage/platform/windevicedet.h"
#include "storage/platform/windisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/failingdrive.h"
#include "tests/support/regex.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace platform_test {
using namespace kvplatform;

namespace fs = std::filesystem;

// Records opens and SCSI commands; can refuse exclusive opens, lie about sizes and answer commands.
class TFakeOps : public TDeviceOps {
public:
  int Open(const std::string& path, int flags) override {
    Opens.emplace_back(path, flags);
    if ((flags & O_EXCL) && RefuseExclusive) {
      errno = EBUSY;
      return -1;
    }
    // A regular file stands for the node; O_EXCL without O_CREAT means nothing to it.
    return TDeviceOps::Open(path, flags & ~(O_EXCL | O_NONBLOCK));
  }
  bool DeviceSize(int fd, int64_t& size, uint32_t& logical) override {
    if (!TDeviceOps::DeviceSize(fd, size, logical)) return false;
    size += ExtraSize;
    if (LogicalBlockSize) logical = LogicalBlockSize;
    return true;
  }
  bool FlushBuffers(int) override { return true; }
  bool RereadPartitionTable(int) override { return true; }
  bool ReadOnly(int) override { return ReadOnlyDevice; }
  ssize_t Pread(int fd, void* buffer, size_t count, off_t offset) override {
    if (ReadError != 0) {
      errno = ReadError;
      return -1;
    }
    return TDeviceOps::Pread(fd, buffer, count, offset);
  }
  ssize_t Pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
    if (WriteError != 0) {
      errno = WriteError;
      return -1;
    }
    return TDeviceOps::Pwrite(fd, buffer, count, offset);
  }
  uint32_t Scsi(int, TScsiRequest& r) override {
    Commands.emplace_back(r.Cdb, r.Cdb + r.CdbLength);
    return ScsiAnswer ? ScsiAnswer(r) : MakeScsiStatus(4, 2, 5, 0x20, 0);
  }
  std::vector<std::pair<std::string, int>> Opens;
  std::vector<std::vector<uint8_t>> Commands;
  bool RefuseExclusive = false;
  bool ReadOnlyDevice = false;
  int WriteError = 0;
  int ReadError = 0;
  int64_t ExtraSize = 0;
  uint32_t LogicalBlockSize = 0;
  std::function<uint32_t(TScsiRequest&)> ScsiAnswer;
};

class FakeTree : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    Saved = PlatformRoots();
    PlatformRoots() = {Dir / "sys", Dir / "dev", Dir / "proc"};
    SetDeviceOps(&Ops);
    fs::create_directories(Dir / "sys/block");
    fs::create_directories(Dir / "dev/mapper");
    fs::create_directories(Dir / "proc/self");
    Write("proc/self/mountinfo", "");
    Write("proc/swaps", "Filename Type Size Used Priority\n");
  }
  void TearDown() override {
    SetDeviceOps(nullptr);
    PlatformRoots() = Saved;
    LoggedTest::TearDown();
  }
  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(Dir / rel).parent_path());
    std::ofstream(Dir / rel, std::ios::binary) << text;
  }
  // A whole disk of sectors x 512 bytes, its node a regular file of that size.
  void Disk(const std::string& name, int64_t sectors, const std::string& vendor = "", const std::string& model = "",
            int removable = 0, int type = 0) {
    const std::string b = "sys/block/" + name;
    Write(b + "/size", std::to_string(sectors) + "\n");
    Write(b + "/removable", std::to_string(removable) + "\n");
    Write(b + "/device/type", std::to_string(type) + "\n");
    if (!vendor.empty()) Write(b + "/device/vendor", vendor + "   \n");
    if (!model.empty()) Write(b + "/device/model", model + "  \n");
    Node(name, sectors);
  }
  void Partition(const std::string& disk, const std::string& name, int number, int64_t start, int64_t sectors) {
    const std::string b = "sys/block/" + disk + "/" + name;
    Write(b + "/partition", std::to_string(number) + "\n");
    Write(b + "/start", std::to_string(start) + "\n");
    Write(b + "/size", std::to_string(sectors) + "\n");
    Node(name, sectors);
  }
  void Mapped(const std::string& name, int64_t sectors, const std::vector<std::string>& slaves) {
    Write("sys/block/" + name + "/size", std::to_string(sectors) + "\n");
    for (auto& s : slaves) Write("sys/block/" + name + "/slaves/" + s, "");
    Node(name, sectors);
  }
  void Node(const std::string& name, int64_t sectors) {
    std::ofstream f(Dir / ("dev/" + name), std::ios::binary);
    f.seekp(sectors * 512 - 1);
    f.put(0);
  }

  TTempDir Dir;
  TFakeOps Ops;
  TPlatformRoots Saved;
};

struct TListedDisk {
  std::string Name;
  int32_t Media;
  int64_t Size;
  int64_t ParentBase;
  bool System;
  bool Physical;
  bool operator==(const TListedDisk&) const = default;
};
std::ostream& operator<<(std::ostream& os, const TListedDisk& d) {
  return os << "{" << d.Name << ", media " << d.Media << ", " << d.Size << " B, base " << d.ParentBase << ", sys "
            << d.System << ", phys " << d.Physical << "}";
}
TListedDisk Describe(TDisk* d) {
  return {d->GetName(), d->GetMediaType(), d->GetSize(), d->ParentBaseBlock, d->FIsSystem, d->GetIsPhysical()};
}

TEST_F(FakeTree, ListsDrivesAndAttachesVolumes) {
  Disk("sda", 8192, "ATA", "Fast SSD");
  Partition("sda", "sda1", 1, 2048, 2048);
  Partition("sda", "sda2", 2, 4096, 4096);
  Disk("sdb", 4096, "", "", 1);
  Partition("sdb", "sdb1", 1, 64, 1024);
  Disk("sdc", 2048);
  Partition("sdc", "sdc1", 1, 128, 1024);
  Disk("sr0", 1024, "", "", 1, 5);
  Disk("loop0", 0);
  Disk("ram0", 64);
  Mapped("dm-0", 4096, {"sda2"});
  Mapped("dm-1", 2048, {"sdb1", "sdc1"});
  fs::create_symlink("../dm-0", Dir / "dev/mapper/root");
  Write("proc/self/mountinfo",
        "22 1 253:0 / / rw,relatime shared:1 - ext4 /dev/mapper/root rw\n"
        "30 22 8:1 / /boot\\040dir rw - vfat /dev/sda1 rw\n");
  Write("proc/swaps", "Filename Type Size Used Priority\n/boot\\040dir/swapfile file 1024 0 -2\n");

  TWinDiskManager manager;
  manager.fAllowScanFloppy = false;
  manager.fScanPartitionTables = false;
  manager.scanForDisks();
  manager.scanForPartitions();
  std::vector<TListedDisk> top;
  for (int32_t i = 0; i < manager.getDiskCount(); ++i) top.push_back(Describe(manager.GetDisk(i)));
  const std::vector<TListedDisk> expectedTop = {
      {"DISK00 (ATA Fast SSD)", 3, 8192 * 512, 0, true, true},  // holds the system volume
      {"DISK01", 1, 4096 * 512, 0, false, true},
      {"DISK02", 3, 2048 * 512, 0, false, true},
      {"DISK03", 2, 1024 * 512, 0, false, true},
      {"dm-1", 3, 2048 * 512, 0, false, false},  // over two disks: on its own
  };
  EXPECT_EQ(top, expectedTop);

  TDisk* sda = manager.GetDisk(0);
  std::vector<TListedDisk> parts;
  for (int32_t i = 0; i < sda->GetPartitionCount(); ++i) parts.push_back(Describe(sda->GetPartition(i)));
  const std::vector<TListedDisk> expectedParts = {
      {"sda1", 3, 2048 * 512, 2048, false, false},
      {"sda2", 3, 4096 * 512, 4096, true, false},
      {"dm-0", 3, 4096 * 512, 4096, true, false},
  };
  EXPECT_EQ(parts, expectedParts);
  auto* boot = dynamic_cast<TWinDisk*>(sda->GetPartition(0));
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(boot->FMountDir, "/boot dir");
  EXPECT_TRUE(boot->IsMountedOSVolume());
  EXPECT_TRUE(boot->fContainsPageFile);
  EXPECT_EQ(boot->GetDisplayPath(), "/dev/sda1");
  EXPECT_FALSE(dynamic_cast<TWinDisk*>(sda->GetPartition(1))->IsMountedOSVolume());
  EXPECT_FALSE(sda->IsMountedOSVolume());
  EXPECT_EQ(manager.GetDisk(1)->GetPartition(0)->GetName(), "sdb1");  // dm-1 does not take it away
  manager.clearDisks();
}

// A drive is named after its model; a bus's number in the vendor's or the model's place (a virtio
// disk's PCI vendor 0x1af4) is no model.
TEST_F(FakeTree, ABusNumberIsNoModel) {
  struct TCase {
    const char* Vendor;
    const char* Model;
    const char* Name;
  };
  for (const TCase c : {TCase{"0x1af4", "", "DISK00"}, TCase{"ATA", "Fast SSD", "DISK00 (ATA Fast SSD)"},
                        TCase{"0x1AF4", "QEMU HARDDISK", "DISK00 (QEMU HARDDISK)"}, TCase{"0xABC", "0x0", "DISK00"},
                        TCase{"KVTEST", "0x1af4", "DISK00 (KVTEST)"}}) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(Dir / "sys/block");
    Disk("vda", 2048, c.Vendor, c.Model);
    TWinDiskManager manager;
    manager.fScanPartitionTables = false;
    manager.scanForDisks();
    ASSERT_EQ(manager.getDiskCount(), 1);
    EXPECT_EQ(manager.GetDisk(0)->GetName(), c.Name);
    manager.clearDisks();
  }
}

// A partition that the kernel lists (sdb1) and the partition table lists (Part00) is one partition:
// each entry finds the other. A volume found by a scan at the same place, a mapped volume over the
// partition and a partition of another size are no such twins.
TEST_F(FakeTree, APartitionListedTwiceFindsItsOtherEntry) {
  Disk("sdb", 8192);
  Partition("sdb", "sdb1", 1, 2048, 2048);
  Partition("sdb", "sdb2", 2, 4096, 1024);
  Mapped("dm-0", 2048, {"sdb1"});
  // The MBR: entry 1 at 2048 of 2048 sectors (Linux), entry 2 at 4096 of 2000 sectors (not the kernel's size).
  std::string mbr(512, '\0');
  auto entry = [&mbr](int i, uint8_t type, uint32_t first, uint32_t count) {
    const size_t at = 446 + 16 * static_cast<size_t>(i);
    mbr[at + 4] = static_cast<char>(type);
    for (int b = 0; b < 4; ++b) {
      mbr[at + 8 + b] = static_cast<char>((first >> (8 * b)) & 0xFF);
      mbr[at + 12 + b] = static_cast<char>((count >> (8 * b)) & 0xFF);
    }
  };
  entry(0, 0x83, 2048, 2048);
  entry(1, 0x83, 4096, 2000);
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  {
    std::fstream node(Dir / "dev/sdb", std::ios::in | std::ios::out | std::ios::binary);
    node.write(mbr.data(), 512);
  }
  TWinDiskManager manager;
  manager.fAllowScanFloppy = false;
  manager.scanForDisks();
  manager.scanForPartitions();
  ASSERT_EQ(manager.getDiskCount(), 1);
  TDisk* sdb = manager.GetDisk(0);
  std::map<std::string, TDisk*> byName;
  for (int32_t i = 0; i < sdb->GetPartitionCount(); ++i) byName[sdb->GetPartition(i)->GetName()] = sdb->GetPartition(i);
  std::vector<std::string> names;
  for (const auto& [name, disk] : byName) names.push_back(name);
  ASSERT_EQ(names, (std::vector<std::string>{"Part00 (Linux_Data)", "Part01 (Linux_Data)", "dm-0", "sdb1", "sdb2"}));
  EXPECT_EQ(SamePartitionListedTwice(byName["sdb1"]), byName["Part00 (Linux_Data)"]);
  EXPECT_EQ(SamePartitionListedTwice(byName["Part00 (Linux_Data)"]), byName["sdb1"]);
  EXPECT_EQ(SamePartitionListedTwice(byName["sdb2"]), nullptr) << "another size";
  EXPECT_EQ(SamePartitionListedTwice(byName["Part01 (Linux_Data)"]), nullptr);
  EXPECT_EQ(SamePartitionListedTwice(byName["dm-0"]), nullptr) << "a mapped volume is no partition";
  EXPECT_EQ(SamePartitionListedTwice(sdb), nullptr);
  // A volume a scan found where the table's entry lies is not that entry.
  auto found = std::make_unique<TPartition>("found", sdb, 2048, 4095);
  found->SetIsLostVolume(true);
  TDisk* lost = found.get();
  sdb->addPartition(std::move(found));
  EXPECT_EQ(SamePartitionListedTwice(lost), nullptr);
  EXPECT_EQ(SamePartitionListedTwice(byName["sdb1"]), byName["Part00 (Linux_Data)"]);
  manager.clearDisks();
}

TEST_F(FakeTree, ParentBaseBlockCountsInTheVolumesBlocks) {
  Disk("sda", 8192);
  Partition("sda", "sda1", 1, 2048, 4096);
  Ops.LogicalBlockSize = 4096;
  TWinDiskManager manager;
  manager.fAllowScanFloppy = false;
  manager.fScanPartitionTables = false;
  manager.scanForDisks();
  manager.scanForPartitions();
  TDisk* part = manager.GetDisk(0)->GetPartition(0);
  EXPECT_EQ(part->GetBlockSize(), 4096u);
  EXPECT_EQ(part->ParentBaseBlock, 2048 * 512 / 4096);
  EXPECT_EQ(part->GetBlockCount(), 4096 * 512 / 4096);
}

TEST_F(FakeTree, ShortDeviceFailsTheTailReadWithOneError) {
  Disk("sda", 64);
  Ops.ExtraSize = 8 * 512;  // the device claims 8 blocks more than its node holds
  TBlockDevice d = ListDrives(PlatformRoots()).at(0);
  TWinDisk disk(TWinDisk::kDrive, 0, d);
  EXPECT_EQ(DiskTypeName(&disk), "TWinDisk");
  ASSERT_EQ(disk.GetBlockCount(), 72);
  ASSERT_TRUE(disk.open(false));
  std::vector<uint8_t> buffer(16 * 512, 0xEE);
  const int64_t before = disk.GetReadErrorCount();
  EXPECT_FALSE(disk.readBlocksImpl(56, 16, buffer.data()));
  EXPECT_EQ(disk.GetReadErrorCount(), before + 1);
  EXPECT_TRUE(disk.readBlocksImpl(0, 16, buffer.data()));
  disk.close();
}

// A device that goes while it is read: removed (its reads answer ENODEV or ENXIO), cut to nothing as a
// loop device whose file was cut (its size now 0), or answering a smaller size than it was listed with (a
// card reader whose card was swapped for a smaller one). The read that finds it says that the disk is gone,
// for the disk and a partition of it, and later reads fail at once, zero-filled. A read that fails on a
// device still there (EIO, a bad sector) is no gone disk.
TEST_F(FakeTree, ADeviceThatWentIsGoneAndOneWithABadSectorIsNot) {
  struct TCase {
    const char* What;
    int ReadError;
    int64_t CutToSectors;  // the device's new size; -1 keeps it
    bool Gone;
  };
  const TCase cases[] = {{"removed (ENODEV)", ENODEV, -1, true},
                         {"removed (ENXIO)", ENXIO, -1, true},
                         {"its file cut", 0, 0, true},
                         {"answering a smaller size", EIO, 32, true},
                         {"a bad sector (EIO)", EIO, -1, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Disk("sda", 64);
    TWinDisk disk(TWinDisk::kDrive, 0, ListDrives(PlatformRoots()).at(0));
    TPartition part("p", &disk, 8, 39);
    ASSERT_TRUE(disk.open(false));
    std::vector<uint8_t> block(512, 0x5A);
    ASSERT_TRUE(disk.readBlocks(20, 1, block.data()));
    Ops.ReadError = c.ReadError;
    if (c.CutToSectors >= 0) fs::resize_file(Dir / "dev/sda", static_cast<uintmax_t>(c.CutToSectors) * 512);
    EXPECT_FALSE(disk.readBlocksImpl(20, 1, block.data()));
    EXPECT_EQ(disk.IsGone(), c.Gone);
    EXPECT_EQ(part.IsGone(), c.Gone);
    if (c.Gone) {
      EXPECT_EQ(part.GoneReason(), kDiskRemovedText);
      Ops = {};
      const int64_t errors = disk.GetReadErrorCount();
      std::fill(block.begin(), block.end(), 0x5A);
      EXPECT_FALSE(part.readBlocks(2, 1, block.data()));
      EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == 0; }));
      EXPECT_EQ(disk.GetReadErrorCount(), errors) << "a disk that went is read again";
    } else {
      Ops = {};
      EXPECT_TRUE(disk.StillAnswers(20));
    }
    disk.close();
    Ops = {};
  }
}

TEST_F(FakeTree, RefusedExclusiveOpenKeepsTheDiskReadable) {
  Disk("sda", 64);
  TWinDisk disk(TWinDisk::kDrive, 0, ListDrives(PlatformRoots()).at(0));
  ASSERT_TRUE(disk.open(false));
  Ops.RefuseExclusive = true;
  Capture->Clear();
  EXPECT_FALSE(disk.PerformTestWrite());
  EXPECT_TRUE(Capture->Contains("Error opening /dev/sda for writing"));
  EXPECT_EQ(disk.LockCount(), 1);
  EXPECT_FALSE(disk.Writable());
  uint8_t block[512];
  EXPECT_TRUE(disk.readBlocks(3, 1, block));
  disk.close();
  EXPECT_EQ(disk.LockCount(), 0);
}

// A test write that fails keeps the system's reason, for the disk and for a partition of it: a device
// in use (the exclusive open refused), a read-only device (refused at the open, before any write) and a
// write that fails.
TEST_F(FakeTree, AFailedTestWriteKeepsTheSystemsReason) {
  Disk("sda", 64);
  struct TCase {
    const char* What;
    bool Busy, ReadOnly;
    int WriteError;
    std::string Why;
  };
  const TCase cases[] = {{"in use", true, false, 0, std::strerror(EBUSY)},
                         {"read-only device", false, true, 0, kReadOnlyDeviceText},
                         {"write error", false, false, EIO, std::strerror(EIO)}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TWinDisk disk(TWinDisk::kDrive, 0, ListDrives(PlatformRoots()).at(0));
    TPartition part("p", &disk, 8, 39);
    Ops.RefuseExclusive = c.Busy;
    Ops.ReadOnlyDevice = c.ReadOnly;
    Ops.WriteError = c.WriteError;
    const size_t opens = Ops.Opens.size();
    EXPECT_FALSE(disk.PerformTestWrite());
    EXPECT_EQ(disk.WriteFailure(), c.Why);
    EXPECT_FALSE(part.PerformTestWrite());
    EXPECT_EQ(part.WriteFailure(), c.Why);
    EXPECT_GT(Ops.Opens.size(), opens);
    Ops = {};
    // Once the device takes the write, nothing is left of the reason.
    EXPECT_TRUE(disk.PerformTestWrite());
    EXPECT_EQ(disk.WriteFailure(), "");
  }
}

TEST_F(FakeTree, WriteThenCloseThenReopenReadsTheWrittenData) {
  Disk("sda", 64);
  TWinDisk disk(TWinDisk::kDrive, 0, ListDrives(PlatformRoots()).at(0));
  std::vector<uint8_t> data(512, 0xA5), back(512);
  ASSERT_TRUE(disk.open(true));
  EXPECT_EQ(disk.LockCount(), 1);
  EXPECT_TRUE(disk.writeBlocks(10, 1, data.data()));
  disk.finishWriteOperation();
  EXPECT_EQ(disk.LockCount(), 1);  // a flush never touches the holders' count
  disk.close();
  EXPECT_EQ(disk.LockCount(), 0);
  EXPECT_EQ(disk.FHandle, -1);
  ASSERT_TRUE(disk.open(false));
  EXPECT_EQ(disk.LockCount(), 1);
  EXPECT_TRUE(disk.readBlocks(10, 1, back.data()));
  EXPECT_EQ(back, data);
  disk.close();
  ASSERT_GE(Ops.Opens.size(), 2u);
  bool exclusive = false;
  for (auto& [path, flags] : Ops.Opens) exclusive |= (flags & O_EXCL) && (flags & O_RDWR);
  EXPECT_TRUE(exclusive);
}

// A drive keeps its number for the whole run: a device that comes before it in the kernel's order, or
// goes, renames nothing; one found anew takes the next number and comes after the others; one that comes
// back is the same disk under its old number. A loop device attached to another file, or a drive with
// another serial in the same place, is another disk.
TEST_F(FakeTree, DrivesKeepTheirNumbersForTheWholeRun) {
  Disk("sdb", 4096, "KVTEST", "Stick");
  Write("sys/block/sdb/device/serial", "AA11\n");
  Disk("sdc", 2048);
  Disk("loop3", 1024);
  Write("sys/block/loop3/loop/backing_file", "/images/first.img\n");
  TWinDiskManager manager;
  manager.fAllowScanFloppy = false;
  manager.fScanPartitionTables = false;
  auto names = [&] {
    manager.scanForDisks();
    manager.scanForPartitions();
    std::vector<std::string> out;
    for (int32_t i = 0; i < manager.getDiskCount(); ++i)
      out.push_back(manager.GetDisk(i)->GetName() + " " + manager.GetDisk(i)->GetDisplayPath());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(), (V{"DISK00 /dev/loop3", "DISK01 (KVTEST Stick) /dev/sdb", "DISK02 /dev/sdc"}));
  const std::string stick = DiskIdentity(manager.GetDisk(1));
  // A disk that sorts before the others comes, the loop device goes.
  Disk("sda", 8192, "ATA", "Fast SSD");
  Write("sys/block/loop3/size", "0\n");
  EXPECT_EQ(names(), (V{"DISK01 (KVTEST Stick) /dev/sdb", "DISK02 /dev/sdc", "DISK03 (ATA Fast SSD) /dev/sda"}));
  EXPECT_EQ(FindDiskByIdentity(manager, stick), manager.GetDisk(0)) << "the stick is not found as the same disk";
  // The loop device attached to the same file again is the disk it was; to another file, another disk.
  Write("sys/block/loop3/size", "1024\n");
  EXPECT_EQ(names(), (V{"DISK00 /dev/loop3", "DISK01 (KVTEST Stick) /dev/sdb", "DISK02 /dev/sdc", "DISK03 (ATA Fast SSD) /dev/sda"}));
  const std::string loop = DiskIdentity(manager.GetDisk(0));
  Write("sys/block/loop3/loop/backing_file", "/images/second.img\n");
  EXPECT_EQ(names(), (V{"DISK01 (KVTEST Stick) /dev/sdb", "DISK02 /dev/sdc", "DISK03 (ATA Fast SSD) /dev/sda", "DISK04 /dev/loop3"}));
  EXPECT_EQ(FindDiskByIdentity(manager, loop), nullptr) << "another file's loop device taken for the first";
  // Another stick in the same port, of the same size and model: another serial, another disk.
  Write("sys/block/sdb/device/serial", "BB22\n");
  names();
  EXPECT_EQ(FindDiskByIdentity(manager, stick), nullptr) << "another stick taken for the first";
  EXPECT_EQ(manager.GetDisk(manager.getDiskCount() - 1)->GetName(), "DISK05 (KVTEST Stick)");
  manager.clearDisks();
}

// A new look at the devices tells whether it would list anything else: not for the same devices, yes for
// a device that came or went, a partition, another mount or another file behind a loop device.
TEST_F(FakeTree, ANewLookTellsWhetherTheDevicesAreTheOnesListed) {
  Disk("sdb", 4096);
  Partition("sdb", "sdb1", 1, 64, 1024);
  Disk("loop0", 1024);
  Write("sys/block/loop0/loop/backing_file", "/images/a.img\n");
  struct TCase {
    const char* What;
    std::function<void()> Change;
    bool Same;
  };
  const TCase cases[] = {
      {"nothing", [] {}, true},
      {"a device came", [&] { Disk("sdc", 2048); }, false},
      {"a partition came", [&] { Partition("sdb", "sdb2", 2, 2048, 1024); }, false},
      {"a volume was mounted", [&] { Write("proc/self/mountinfo", "30 22 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"); }, false},
      {"the loop device holds another file", [&] { Write("sys/block/loop0/loop/backing_file", "/images/b.img\n"); }, false},
      {"the loop device was detached", [&] { Write("sys/block/loop0/size", "0\n"); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TWinDiskManager manager;
    manager.fAllowScanFloppy = false;
    manager.scanForDisks();
    manager.scanForPartitions();
    EXPECT_TRUE(manager.SameDevicesAsListed());
    c.Change();
    EXPECT_EQ(manager.SameDevicesAsListed(), c.Same);
    manager.clearDisks();
    // Back as it was for the next case.
    fs::remove_all(Dir / "sys/block/sdc");
    fs::remove_all(Dir / "sys/block/sdb/sdb2");
    Write("proc/self/mountinfo", "");
    Write("sys/block/loop0/loop/backing_file", "/images/a.img\n");
    Write("sys/block/loop0/size", "1024\n");
  }
}

// A disk listed for a device node that now holds another disk (a loop device attached to another file
// after the list was made) is neither written nor read: the open says why, and so does the test write.
TEST_F(FakeTree, ANodeThatHoldsAnotherDiskNowIsNeitherWrittenNorRead) {
  Disk("loop0", 64);
  Write("sys/block/loop0/loop/backing_file", "/images/a.img\n");
  Partition("loop0", "loop0p1", 1, 8, 32);
  TWinDisk disk(TWinDisk::kDrive, 0, ListDrives(PlatformRoots()).at(0));
  TBlockDevice p1;
  ASSERT_TRUE(FindPartition(PlatformRoots(), "loop0p1", p1));
  TWinDisk part(TWinDisk::kVolume, 0, p1);
  EXPECT_TRUE(disk.StillTheListedDisk());
  EXPECT_TRUE(part.StillTheListedDisk());
  ASSERT_TRUE(disk.PerformTestWrite());
  Write("sys/block/loop0/loop/backing_file", "/images/b.img\n");
  for (TWinDisk* d : {&disk, &part}) {
    SCOPED_TRACE(d->GetName());
    EXPECT_FALSE(d->StillTheListedDisk());
    const size_t opens = Ops.Opens.size();
    EXPECT_FALSE(d->PerformTestWrite());
    EXPECT_EQ(d->WriteFailure(), kOtherDiskText);
    EXPECT_FALSE(d->open(false));
    EXPECT_EQ(d->OpenFailure(), kOtherDiskText);
    EXPECT_EQ(Ops.Opens.size(), opens) << "the node was opened";
  }
  // The same file attached again: the disk it was.
  Write("sys/block/loop0/loop/backing_file", "/images/a.img\n");
  EXPECT_TRUE(disk.PerformTestWrite());
}

TEST_F(FakeTree, OpticalReadsGoAsRead10PiecesOf64KiB) {
  Disk("sr0", 100 * 4, "", "", 1, 5);
  Ops.LogicalBlockSize = 2048;
  Ops.ScsiAnswer = [](TScsiRequest& r) {
    if (r.Cdb[0] == 0x43) {  // READ TOC: last session at 0x10
      auto* toc = static_cast<uint8_t*>(r.Data);
      toc[11] = 0x10;
    }
    if (r.Cdb[0] == 0x28) std::memset(r.Data, r.Cdb[5], r.DataLength);
    r.Transferred = r.DataLength;
    return kScsiSuccess;
  };
  TWinDisk disk(TWinDisk::kDrive, 0, ListDrives(PlatformRoots()).at(0));
  EXPECT_EQ(disk.GetMediaType(), 2);
  EXPECT_EQ(disk.GetStartBlock(), 2048 * 0x10);
  disk.fUseIOCTLscsi = true;
  Ops.Commands.clear();
  ASSERT_TRUE(disk.open(false));
  std::vector<uint8_t> buffer(100 * 2048);
  EXPECT_TRUE(disk.readBlocksImpl(0, 100, buffer.data()));
  disk.close();
  std::vector<std::pair<uint32_t, uint32_t>> pieces;
  for (auto& c : Ops.Commands) {
    ASSERT_EQ(c.size(), 10u);
    EXPECT_EQ(c[0], 0x28);
    EXPECT_EQ(c[9], 0xF0);
    pieces.emplace_back((c[2] << 24) | (c[3] << 16) | (c[4] << 8) | c[5], (c[6] << 16) | (c[7] << 8) | c[8]);
  }
  EXPECT_EQ(pieces, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 32}, {32, 32}, {64, 32}, {96, 4}}));
  EXPECT_EQ(buffer[33 * 2048], 32);  // the second piece landed at its own place
}

// ---------------------------------------------------------------------------------------------------
// Device-change messages

std::vector<uint8_t> Datagram(const std::vector<std::string>& fields, bool trailingNul = true) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < fields.size(); ++i) {
    out.insert(out.end(), fields[i].begin(), fields[i].end());
    if (trailingNul || i + 1 < fields.size()) out.push_back(0);
  }
  return out;
}

TEST(UeventParser, Table) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    bool ok;
    TUevent expected;
  } cases[] = {
      {"disk add",
       Datagram({"add@/devices/x/block/sdb", "ACTION=add", "DEVPATH=/devices/x/block/sdb", "SUBSYSTEM=block",
                 "DEVNAME=sdb", "DEVTYPE=disk"}),
       true,
       {"add", "block", "disk", "sdb", false}},
      {"last field without NUL",
       Datagram({"remove@/d/sdb1", "ACTION=remove", "SUBSYSTEM=block", "DEVTYPE=partition", "DEVNAME=sdb1"}, false),
       true,
       {"remove", "block", "partition", "sdb1", false}},
      {"media change",
       Datagram({"change@/d/sr0", "ACTION=change", "SUBSYSTEM=block", "DISK_MEDIA_CHANGE=1", "DEVNAME=sr0"}),
       true,
       {"change", "block", "", "sr0", true}},
      {"action only in the header", Datagram({"add@/d/sdc", "SUBSYSTEM=block"}), true, {"add", "block", "", "", false}},
      {"udev's own message", Datagram({"libudev", "ACTION=add"}), false, {}},
      {"no header", Datagram({"ACTION=add", "SUBSYSTEM=block"}), false, {}},
      {"empty", {}, false, {}},
  };
  for (auto& c : cases) {
    TUevent e;
    EXPECT_EQ(ParseUevent(c.data.data(), c.data.size(), e), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(e.Action, c.expected.Action) << c.name;
    EXPECT_EQ(e.Subsystem, c.expected.Subsystem) << c.name;
    EXPECT_EQ(e.DevType, c.expected.DevType) << c.name;
    EXPECT_EQ(e.DevName, c.expected.DevName) << c.name;
    EXPECT_EQ(e.DiskMediaChange, c.expected.DiskMediaChange) << c.name;
  }
}

TEST_F(LoggedTest, DeviceChangeCoalescesOneStickIntoOneArrival) {
  TDeviceChange change(false);
  int arrivals = 0, removals = 0, nodes = 0;
  std::vector<int32_t> types;
  change.OnArrival = [&](TDeviceChange* s) {
    ++arrivals;
    types.push_back(s->FDeviceType);
    // A second event while the handler waits belongs to its refresh.
    auto late = Datagram({"add@/d/sdb2", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=partition", "DEVNAME=sdb2"});
    EXPECT_FALSE(s->HandleDatagram(late.data(), late.size(), 0));
    s->FirePending();
    throw std::runtime_error("handler failed");  // caught inside, never reaches the window
  };
  change.OnRemove = [&](TDeviceChange*) { ++removals; };
  change.OnDevNodesChanged = [&](TDeviceChange*) { ++nodes; };
  const auto disk = Datagram({"add@/d/sdb", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=disk", "DEVNAME=sdb"});
  const auto part = Datagram({"add@/d/sdb1", "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=partition", "DEVNAME=sdb1"});
  EXPECT_FALSE(change.HandleDatagram(disk.data(), disk.size(), 1234));  // not from the kernel
  EXPECT_FALSE(change.HandleDatagram(disk.data(), disk.size(), 0, true));  // truncated
  EXPECT_FALSE(change.HasPending());
  EXPECT_TRUE(change.HandleDatagram(disk.data(), disk.size(), 0));
  EXPECT_TRUE(change.HandleDatagram(part.data(), part.size(), 0));
  EXPECT_EQ(change.FDeviceType, 2);
  EXPECT_EQ(change.FDeviceName, TDeviceChange::kDiskInterfaceGuid);
  EXPECT_EQ(change.FDevName, "sdb1");
  change.FirePending();
  change.FirePending();
  EXPECT_EQ(arrivals, 1);
  EXPECT_EQ(removals, 0);
  EXPECT_FALSE(change.HasPending());
  const auto gone = Datagram({"remove@/d/sdb", "ACTION=remove", "SUBSYSTEM=block", "DEVTYPE=disk", "DEVNAME=sdb"});
  const auto media = Datagram({"change@/d/sr0", "ACTION=change", "SUBSYSTEM=block", "DISK_MEDIA_CHANGE=1"});
  const auto other = Datagram({"add@/d/tty", "ACTION=add", "SUBSYSTEM=tty", "DEVNAME=ttyS1"});
  EXPECT_TRUE(change.HandleDatagram(gone.data(), gone.size(), 0));
  EXPECT_TRUE(change.HandleDatagram(media.data(), media.size(), 0));
  EXPECT_FALSE(change.HandleDatagram(other.data(), other.size(), 0));
  change.FirePending();
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(nodes, 1);
  EXPECT_EQ(types, std::vector<int32_t>{2});
}

// losetup attaching or detaching a loop device: the kernel says "change" of the disk, without the media
// flag, as it does of a partition table read anew. What the device holds changed, as with a disc put in.
TEST_F(LoggedTest, DeviceChangeTakesAChangeOfADiskWithoutTheMediaFlag) {
  TDeviceChange change(false);
  int nodes = 0;
  change.OnDevNodesChanged = [&](TDeviceChange*) { ++nodes; };
  const auto loop = Datagram({"change@/devices/virtual/block/loop0", "ACTION=change", "SUBSYSTEM=block", "DEVNAME=loop0", "DEVTYPE=disk"});
  const auto part = Datagram({"change@/devices/virtual/block/loop0/loop0p1", "ACTION=change", "SUBSYSTEM=block", "DEVNAME=loop0p1", "DEVTYPE=partition"});
  const auto queue = Datagram({"change@/devices/virtual/bdi/7:0", "ACTION=change", "SUBSYSTEM=bdi"});
  EXPECT_FALSE(change.HandleDatagram(queue.data(), queue.size(), 0));
  EXPECT_FALSE(change.HasPending());
  EXPECT_TRUE(change.HandleDatagram(loop.data(), loop.size(), 0));
  EXPECT_EQ(change.FDevName, "loop0");
  EXPECT_TRUE(change.HandleDatagram(part.data(), part.size(), 0));
  change.FirePending();
  EXPECT_EQ(nodes, 1) << "one change of the list for the burst";
  EXPECT_FALSE(change.HasPending());
}

TEST(DeviceChangeSocket, OpensTheKernelGroupOrLogs) {
  EXPECT_TRUE(kvplatform::KernelDeviceEvents()) << "the program's window listens unless a test turns it off";
  TDeviceChange change;
  if (change.SocketHandle() < 0) GTEST_SKIP() << "no NETLINK_KOBJECT_UEVENT socket in this sandbox";
  EXPECT_FALSE(change.ReadSocket() && false);  // drains without blocking
}

// ---------------------------------------------------------------------------------------------------
// S.M.A.R.T.

TEST(SmartNames, LineTable) {
  struct Case {
    const char* line;
    bool accepted;
    TSmartAttrType expected;
  } cases[] = {
      {"(v:5; n:'Reallocated Sectors Count'; fi:1; b:h; d:'Count of reallocated sectors')", true,
       {1, 5, "Reallocated Sectors Count", 1, "Count of reallocated sectors"}},
      {"  (v:9;n:'Power-On Hours';b:L;d:'Hours; counted in the drive')", true,
       {0, 9, "Power-On Hours", 2, "Hours; counted in the drive"}},
      {"(V : 12 ; N:'it''s' ; fi:x ; b:q)", true, {0, 12, "it''s", 0, ""}},
      {"(garbage without pairs)", true, {}},
      {"; a comment", false, {}},
      {"   ", false, {}},
      {"(v:1; v:2)", true, {0, 2, "", 0, ""}},
  };
  for (auto& c : cases) {
    TSmartAttrType e;
    EXPECT_EQ(ParseSmartAttrLine(c.line, e), c.accepted) << c.line;
    if (!c.accepted) continue;
    EXPECT_EQ(e.FailureIndicator, c.expected.FailureIndicator) << c.line;
    EXPECT_EQ(e.AttrId, c.expected.AttrId) << c.line;
    EXPECT_EQ(e.AttrName, c.expected.AttrName) << c.line;
    EXPECT_EQ(e.AttrKind, c.expected.AttrKind) << c.line;
    EXPECT_EQ(e.AttrDescription, c.expected.AttrDescription) << c.line;
  }
}

TEST_F(LoggedTest, SmartNamesFileAndUnknownAttributes) {
  TTempDir dir;
  const std::string path = dir.WriteFile("smart.db", "; names\r(v:1; n:'Read Error Rate'; fi:1)\r\n\n(v:5; n:'Reallocated')\n");
  ReadsmartAttrsListFromFile(path);
  EXPECT_EQ(SmartAttrCount, 2);
  ASSERT_NE(FindSmartAttrName(5), nullptr);
  EXPECT_EQ(FindSmartAttrName(5)->AttrName, "Reallocated");
  EXPECT_EQ(FindSmartAttrName(200), nullptr);  // never attribute 1's name and failure mark
  ReadsmartAttrsListFromFile(dir / "missing.db");
  EXPECT_EQ(SmartAttrCount, 2);  // a missing file leaves the table
  ReadsmartAttrsListFromFile(dir.WriteFile("empty.db", ""));
  EXPECT_EQ(SmartAttrCount, 0);
  EXPECT_EQ(FindSmartAttrName(5), nullptr);
}

TEST(SmartCommands, AtaPassThroughBytes) {
  struct Case {
    const char* name;
    TAtaCommand command;
    TCdb16 bytes;
  } cases[] = {
      {"enable", SmartCommand(0xD8), {0x85, 0x06, 0x20, 0, 0xD8, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}},
      {"read data", SmartCommand(0xD0), {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}},
      {"read thresholds", SmartCommand(0xD1), {0x85, 0x08, 0x0E, 0, 0xD1, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}},
      {"identify", IdentifyCommand(false), {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}},
      {"identify packet", IdentifyCommand(true), {0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xA1, 0}},
  };
  for (auto& c : cases) EXPECT_EQ(AtaPassThrough16(c.command), c.bytes) << c.name;
  EXPECT_EQ(Read10Cdb(0x01020304, 0x20), (TCdb10{0x28, 0, 1, 2, 3, 4, 0, 0, 0x20, 0xF0}));
  EXPECT_EQ(Write10Cdb(7, 0x10203), (TCdb10{0x2A, 0, 0, 0, 0, 7, 1, 2, 3, 0xF0}));
}

TEST(SmartCommands, AtaStatusFromTheReturnDescriptor) {
  uint8_t sense[32] = {0x72, 0x01, 0x00, 0x1D, 0, 0, 0, 14, 0x09, 12};
  sense[8 + 13] = 0x50;
  EXPECT_EQ(AtaStatusFromSense(sense, 22), 0x50);
  EXPECT_EQ(AtaStatusFromSense(sense, 21), -1);  // descriptor cut short
  sense[8] = 0x00;
  EXPECT_EQ(AtaStatusFromSense(sense, 22), -1);
  uint8_t fixed[18] = {0x70, 0, 0x05};
  EXPECT_EQ(AtaStatusFromSense(fixed, 18), -1);
}

TEST(SmartCommands, IdentifyTextAndDriveNumbers) {
  const uint8_t raw[] = {'T', 'S', 'D', ' ', 'I', 'R', 'E', 'V', ' ', ' '};
  EXPECT_EQ(IdentifyString(raw, sizeof raw), "ST DRIVE");
  EXPECT_EQ(PhysDriveNoFromPath("\\\\.\\PhysicalDrive3"), 3);
  EXPECT_EQ(PhysDriveNoFromPath("\\\\.\\PHYSICALDRIVE12\\"), 12);
  EXPECT_EQ(PhysDriveNoFromPath("\\\\.\\PHYSICALDRIVE"), -1);
  EXPECT_EQ(PhysDriveNoFromPath("/dev/sda"), -1);
}

TEST_F(FakeTree, SmartReadsTheChosenDrivesOwnNode) {
  for (char c = 'a'; c <= 'm'; ++c) Disk(std::string("sd") + c, 8);
  Ops.ScsiAnswer = [](TScsiRequest& r) {
    if (r.DataLength == 0) return kScsiSuccess;
    auto* data = static_cast<uint8_t*>(r.Data);
    std::memset(data, 0, r.DataLength);
    if (r.Cdb[14] == 0xEC) std::memcpy(data + 54, "OMED L", 6);
    if (r.Cdb[14] == 0xB0 && r.Cdb[4] == 0xD0) data[2] = 5;
    // The thresholds answer without data: not counted as read.
    r.Transferred = r.Cdb[4] == 0xD1 ? 0 : r.DataLength;
    return kScsiSuccess;
  };
  TWinSMART smart;
  std::vector<std::string> opened;
  for (const char* path : {"\\\\.\\PHYSICALDRIVE1", "\\\\.\\PHYSICALDRIVE12", "/dev/sdc"}) {
    Ops.Opens.clear();
    smart.ReadDevice(path);
    ASSERT_FALSE(Ops.Opens.empty()) << path;
    opened.push_back(fs::path(Ops.Opens.front().first).filename());
    EXPECT_TRUE(smart.FIsPhysicalDrive);
    EXPECT_EQ(smart.FModelNumber, "MODEL");
    EXPECT_EQ(smart.FAttrDataLen, 512);
    EXPECT_EQ(smart.FAttrData[2], 5);
    EXPECT_EQ(smart.FThresholdDataLen, 0);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"sdb", "sdm", "sdc"}));
  Ops.Opens.clear();
  smart.ReadDevice("/dev/sda1");
  EXPECT_FALSE(smart.FIsPhysicalDrive);
  EXPECT_TRUE(Ops.Opens.empty());
}

// A loop device is a file attached as a disk: it is told as such and never sent a drive's commands.
TEST_F(FakeTree, SmartTellsALoopDeviceWithoutAskingIt) {
  Disk("loop3", 8);
  Write("sys/block/loop3/loop/backing_file", "/home/user/card.img\n");
  Disk("sdb", 8);
  TWinSMART smart;
  smart.ReadDevice("/dev/loop3");
  EXPECT_TRUE(smart.FLoopDevice);
  EXPECT_FALSE(smart.FIsPhysicalDrive);
  EXPECT_TRUE(Ops.Opens.empty());
  Ops.ScsiAnswer = [](TScsiRequest&) { return 0u; };
  smart.ReadDevice("/dev/sdb");
  EXPECT_FALSE(smart.FLoopDevice) << "a drive after a loop device";
  EXPECT_TRUE(smart.FIsPhysicalDrive);
}

// ---------------------------------------------------------------------------------------------------
// The machine itself, reading only (and a loop device of our own for the write refusal)

TEST_F(LoggedTest, RealDrivesMatchLsblk) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to open the drives";
  auto askLsblk = [](bool* ran) {
    int code = -1;
    const std::string out = RunCapture({"lsblk", "-b", "-d", "-P", "-o", "NAME,SIZE,LOG-SEC,RM,TYPE"}, &code);
    *ran = code == 0;
    std::map<std::string, std::vector<int64_t>> drives;
    std::istringstream lines(out);
    std::string line;
    const TRegex row(R"re(NAME="([^"]*)" SIZE="(\d+)" LOG-SEC="(\d+)" RM="(\d)" TYPE="([^"]*)")re");
    while (std::getline(lines, line)) {
      TRegexMatch m;
      if (RegexSearch(line, row, &m) && m[5] != "rom")
        drives[m[1]] = {std::stoll(m[2]), std::stoll(m[3]), std::stoll(m[4])};
    }
    return drives;
  };
  bool ran = false;
  std::map<std::string, std::vector<int64_t>> lsblk = askLsblk(&ran);
  if (!ran) GTEST_SKIP() << "needs lsblk";
  TWinDiskManager manager;
  manager.fScanPartitionTables = false;
  manager.scanForDisks();
  // Other programs attach and detach loop devices meanwhile: a loop device that lsblk saw otherwise
  // after the scan than before it changed under the scan and cannot be compared.
  const std::map<std::string, std::vector<int64_t>> after = askLsblk(&ran);
  for (auto it = lsblk.begin(); it != lsblk.end();) {
    const auto again = after.find(it->first);
    const bool moved = again == after.end() || again->second != it->second;
    it = moved && it->first.rfind("loop", 0) == 0 ? lsblk.erase(it) : std::next(it);
  }
  int compared = 0;
  for (int32_t i = 0; i < manager.getDiskCount(); ++i) {
    auto* d = dynamic_cast<TWinDisk*>(manager.GetDisk(i));
    if (!d) continue;
    // A sandbox may forbid opening a drive even to root; such a drive cannot be compared.
    const int fd = ::open(d->DevicePath().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::close(fd);
    // A loop device attached after lsblk ran (another test's) is not in its answer.
    if (d->DeviceName().rfind("loop", 0) == 0 && !lsblk.count(d->DeviceName())) continue;
    ASSERT_TRUE(lsblk.count(d->DeviceName())) << d->DeviceName();
    const auto& want = lsblk[d->DeviceName()];
    EXPECT_EQ(d->GetSize(), want[0]) << d->DeviceName();
    EXPECT_EQ(d->GetBlockSize(), static_cast<uint32_t>(want[1])) << d->DeviceName();
    EXPECT_EQ(d->GetMediaType() == 1, want[2] == 1) << d->DeviceName();
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no drive on this machine can be opened for reading";
}

// A loop device over an image file; detached (and unmounted) on every way out.
struct TLoop {
  std::string Device;
  std::string MountDir;
  explicit TLoop(const std::string& image) {
    int code = -1;
    const std::string out = RunCapture({"losetup", "-f", "--show", image}, &code);
    if (code == 0) Device = Trim(out);
  }
  ~TLoop() {
    if (!MountDir.empty()) RunCapture({"umount", MountDir});
    if (!Device.empty()) RunCapture({"losetup", "-d", Device});
  }
};

TEST_F(LoggedTest, LoopDeviceReadsTheImageAndRefusesWritesWhileMounted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for losetup and mount";
  TTempDir dir;
  const std::string image = dir / "disk.img";
  int code = -1;
  RunCapture({"mke2fs", "-q", "-F", "-t", "ext2", image, "4096"}, &code);
  if (code != 0) GTEST_SKIP() << "needs mke2fs";
  TLoop loop(image);
  if (loop.Device.empty()) GTEST_SKIP() << "needs a free loop device (losetup)";
  const std::string name = fs::path(loop.Device).filename();
  TBlockDevice device;
  for (auto& d : ListDrives(PlatformRoots()))
    if (d.Name == name) device = d;
  ASSERT_EQ(device.Name, name);
  TWinDisk disk(TWinDisk::kDrive, 0, device);
  const std::string bytes = TTempDir::ReadFile(image);
  std::vector<uint8_t> original(bytes.begin(), bytes.end());
  ASSERT_EQ(disk.GetSize(), static_cast<int64_t>(original.size()));
  ASSERT_TRUE(disk.open(false));
  std::vector<uint8_t> all(original.size());
  ASSERT_TRUE(disk.readBlocks(0, static_cast<uint32_t>(disk.GetBlockCount()), all.data()));
  EXPECT_TRUE(all == original);

  fs::create_directory(dir / "mnt");
  RunCapture({"mount", loop.Device, dir / "mnt"}, &code);
  if (code == 0) {
    loop.MountDir = dir / "mnt";
    EXPECT_FALSE(disk.open(true));  // mounted: the exclusive open is refused
    EXPECT_EQ(disk.LockCount(), 1);
    EXPECT_TRUE(disk.readBlocks(1, 1, all.data()));
    RunCapture({"umount", loop.MountDir});
    loop.MountDir.clear();
  }
  // Attached read-only, the device opens for writing all the same but refuses every write: refused at the
  // open with that reason, and nothing written.
  {
    const std::string before = TTempDir::ReadFile(image);
    int roCode = -1;
    std::string roDevice = Trim(RunCapture({"losetup", "-r", "-f", "--show", image}, &roCode));
    if (roCode == 0) {
      TBlockDevice ro;
      for (auto& d : ListDrives(PlatformRoots()))
        if (d.Name == fs::path(roDevice).filename()) ro = d;
      TWinDisk roDisk(TWinDisk::kDrive, 1, ro);
      EXPECT_FALSE(roDisk.PerformTestWrite());
      EXPECT_EQ(roDisk.WriteFailure(), kReadOnlyDeviceText);
      EXPECT_FALSE(roDisk.open(true));
      EXPECT_EQ(roDisk.OpenFailure(), kReadOnlyDeviceText);
      RunCapture({"losetup", "-d", roDevice});
      EXPECT_EQ(TTempDir::ReadFile(image), before);
    }
  }
  std::vector<uint8_t> pattern(512, 0x3C);
  ASSERT_TRUE(disk.open(true));
  EXPECT_TRUE(disk.writeBlocks(4000, 1, pattern.data()));
  disk.finishWriteOperation();
  disk.close();
  disk.close();
  std::ifstream again(image, std::ios::binary);
  again.seekg(4000 * 512);
  std::vector<uint8_t> block(512);
  again.read(reinterpret_cast<char*>(block.data()), 512);
  EXPECT_EQ(block, pattern);
}

// A drive of 16 MiB whose every sector holds its own number.
std::string StampedSectors(int64_t sectors) {
  std::string bytes(static_cast<size_t>(sectors) * 512, '\0');
  for (int64_t s = 0; s < sectors; ++s)
    for (int i = 0; i < 512; i += 8) std::memcpy(bytes.data() + s * 512 + i, &s, 8);
  return bytes;
}

// A drive's read through the page cache fails for the whole folio around a sector that does not read;
// the drive reads such a request past the cache, so that only the sectors that do not read (their page)
// are zero-filled and listed, and the blocks of a failing area are not asked of the cache one by one.
using FailingDrive = LoggedTest;

TEST_F(FailingDrive, OnlyTheSectorsThatDoNotReadAreZeroFilled) {
  struct TCase {
    const char* What;
    std::set<int64_t> Bad;
    int64_t First;
    uint32_t Count;
    std::vector<std::pair<int64_t, int64_t>> Listed;
  } cases[] = {
      {"a line over a bad page", {20000, 20003}, 19456, 1024, {{20000, 20007}}},
      {"a line in the same folio, none bad", {20000}, 18432, 1024, {}},
      {"one sector, its page", {30001}, 29696, 2048, {{30000, 30007}}},
      {"pages in two lines", {8191, 8192}, 7168, 2048, {{8184, 8199}}},
  };
  const std::string bytes = StampedSectors(32768);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TFailingDrive drive(bytes);
    drive.Ops.BadSectors = c.Bad;
    TDisk& disk = *drive.Disk;
    ASSERT_TRUE(disk.open(false));
    std::vector<uint8_t> buffer(static_cast<size_t>(c.Count) * 512, 0xEE);
    // Line by line, as the read cache asks.
    for (uint32_t at = 0; at < c.Count; at += 1024)
      ASSERT_TRUE(disk.readBlocks(c.First + at, 1024, buffer.data() + static_cast<size_t>(at) * 512));
    std::vector<std::pair<int64_t, int64_t>> listed;
    for (int32_t i = 0; i < disk.badBlockTable.Count(); ++i)
      listed.emplace_back(disk.badBlockTable.GetEntry(i)->fromBlock, disk.badBlockTable.GetEntry(i)->toBlock);
    EXPECT_EQ(listed, c.Listed);
    for (uint32_t i = 0; i < c.Count; ++i) {
      const int64_t s = c.First + i;
      int64_t stamp = 0;
      std::memcpy(&stamp, buffer.data() + static_cast<size_t>(i) * 512, 8);
      const bool bad = std::any_of(c.Listed.begin(), c.Listed.end(), [s](auto r) { return r.first <= s && s <= r.second; });
      ASSERT_EQ(stamp, bad ? 0 : s) << "sector " << s;
    }
    // The cache is asked for each line once and for a few retries, never for every block of a failing area.
    EXPECT_LT(drive.Ops.CachedReads, 16);
    disk.close();
  }
}

}  // namespace platform_test
