// The file-system factory: kind registry, automount order, guarded mounts and the open the factory
// hands to the volume it returns.
// ctest-labels: engine-scan

#include <gtest/gtest.h>

#include <memory>

#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "scan_fakes.h"
#include "storage/cacheddisk.h"

namespace mounter_test {

// Fixture for the single-case tests; Capture, used below to read what was logged, comes from
// ScanTest.
class MounterTest : public ScanTest {};

// With no kind registered, both factory calls answer null and log a warning naming the asked kind,
// and automount fails while leaving the disk closed with no open held.
TEST_F(MounterTest, EmptyRegistryAnswersNoneWithDebugWarning) {
  TCountingDisk disk(64);
  EXPECT_EQ(TRecoveryMounter::createVolumeInstance(TFileSystemType::FAT, &disk, nullptr), nullptr);
  EXPECT_EQ(TRecoveryMounter::createAnalyserInstance(TFileSystemType::OS, nullptr), nullptr);
  EXPECT_TRUE(Capture->Contains("createVolumeInstance: WARNING: not activated or not yet supported (FAT)"));
  EXPECT_TRUE(Capture->Contains("createAnalyserInstance: WARNING: not activated or not yet supported (OS)"));

  TRecoveryMounter mounter(nullptr);
  TVolume* volume = nullptr;
  TFileSystemType kind = TFileSystemType::FAT;
  // kind starts as FAT so the check below shows automount overwrote it with None, not merely left
  // it alone.
  EXPECT_FALSE(mounter.automount(&disk, true, volume, kind));
  EXPECT_EQ(volume, nullptr);
  EXPECT_EQ(kind, TFileSystemType::None);
  EXPECT_EQ(disk.LockCount(), 0);
  EXPECT_FALSE(disk.IsOpen);
  // This warning shows automount's attempts went as far as asking for UDF.
  EXPECT_TRUE(Capture->Contains("createVolumeInstance: WARNING: not activated or not yet supported (UDF)"));
}

// One table of fake kinds in automount order: what each one does and what automount must answer.
struct TAutomountCase {
  // Shown in the failure message and turned into the case's test name.
  const char* name;
  // Registered in the listed order; the table's "order is fixed" case lists them opposite to the
  // order automount tries them.
  std::vector<std::pair<TFileSystemType, TFakeMount>> kinds;
  // What automount must return.
  bool mounted;
  // The kind automount must leave in its out parameter: None when nothing mounted.
  TFileSystemType expected;
};

class AutomountTable : public ScanTest, public ::testing::WithParamInterface<TAutomountCase> {};

TEST_P(AutomountTable, MountsTheFirstAcceptingKindAndBalancesOpens) {
  const TAutomountCase& c = GetParam();
  for (auto& [kind, mode] : c.kinds) RegisterFakeKind(kind, mode);
  TCountingDisk disk(64);
  TFakeFsLayout layout;
  layout.used.assign(4, false);
  WriteFakeFs(disk.Data.data(), layout);
  // The test's own open gives a count of 1 before automount runs. A count of 1 afterwards, on
  // either branch, shows every attempt closed what it opened, even one that threw.
  ASSERT_TRUE(disk.open(false));  // an outside holder: its open must survive every attempt

  TRecoveryMounter mounter(nullptr);
  TVolume* volume = nullptr;
  TFileSystemType kind = TFileSystemType::FAT;
  EXPECT_EQ(mounter.automount(&disk, true, volume, kind), c.mounted) << c.name;
  EXPECT_EQ(kind, c.expected);
  if (c.mounted) {
    ASSERT_NE(volume, nullptr);
    // Two opens: the test's, and the one the factory handed to the mounted volume.
    EXPECT_EQ(disk.LockCount(), 2);
    // The root item is freed before its volume. Deleting the volume releases its open, bringing
    // the count back to the test's single open.
    delete volume->getRootItem();
    delete volume;
  } else {
    EXPECT_EQ(volume, nullptr);
  }
  EXPECT_EQ(disk.LockCount(), 1);
  disk.close();
  EXPECT_FALSE(disk.IsOpen);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AutomountTable,
    ::testing::Values(
        TAutomountCase{"throws then accepts",
                       {{TFileSystemType::ExFAT, TFakeMount::Throw}, {TFileSystemType::FAT, TFakeMount::Accept}},
                       true,
                       TFileSystemType::FAT},
        TAutomountCase{"throws then refuses",
                       {{TFileSystemType::ExFAT, TFakeMount::Throw}, {TFileSystemType::FAT, TFakeMount::Refuse}},
                       false,
                       TFileSystemType::None},
        // Registered in reverse: the fixed order decides, not the registry's.
        TAutomountCase{"order is fixed",
                       {{TFileSystemType::HFS, TFakeMount::Accept}, {TFileSystemType::NTFS, TFakeMount::Accept}},
                       true,
                       TFileSystemType::NTFS},
        TAutomountCase{"exFAT before FAT",
                       {{TFileSystemType::FAT, TFakeMount::Accept}, {TFileSystemType::ExFAT, TFakeMount::Accept}},
                       true,
                       TFileSystemType::ExFAT},
        TAutomountCase{"all throw",
                       {{TFileSystemType::ExFAT, TFakeMount::Throw}, {TFileSystemType::HFS, TFakeMount::Throw}},
                       false,
                       TFileSystemType::None}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in parameter names, so "throws then
      // accepts" becomes "throws_then_accepts".
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// A mount that throws must come back as a plain false with no volume and the disk closed again.
// The exception's text ends up in the log.
TEST_F(MounterTest, ThrowingMountIsLoggedAtErrorAndDoesNotEscape) {
  RegisterFakeKind(TFileSystemType::NTFS, TFakeMount::Throw);
  TCountingDisk disk(64);
  TRecoveryMounter mounter(nullptr);
  TVolume* volume = nullptr;
  EXPECT_FALSE(mounter.mountAs(&disk, true, volume, TFileSystemType::NTFS));
  EXPECT_EQ(volume, nullptr);
  EXPECT_EQ(disk.LockCount(), 0);
  EXPECT_FALSE(disk.IsOpen);
  EXPECT_TRUE(Capture->Contains("damaged boot sector"));
}

// UDF is never registered here, so mountAs opens and closes the device the same number of times.
// With a null disk it returns false and logs "disk=nil!".
TEST_F(MounterTest, MountAsUnregisteredKindClosesAgain) {
  TCountingDisk disk(64);
  TRecoveryMounter mounter(nullptr);
  TVolume* volume = nullptr;
  EXPECT_FALSE(mounter.mountAs(&disk, true, volume, TFileSystemType::UDF));
  EXPECT_EQ(disk.LockCount(), 0);
  EXPECT_EQ(disk.DeviceOpens, disk.DeviceCloses);
  // Reuses the volume variable from the failed call above.
  EXPECT_FALSE(mounter.mountAs(nullptr, true, volume, TFileSystemType::FAT));
  EXPECT_TRUE(Capture->Contains("disk=nil!"));
}

// Each volume holds its own open on the shared disk. Deleting a lowers the count from 2 to 1 and
// keeps the disk open; only the last delete closes it.
TEST_F(MounterTest, VolumeClosesTheFactorysOpenOnceWhenDestroyed) {
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
  TCountingDisk disk(64);
  TFakeFsLayout layout;
  layout.used.assign(4, false);
  WriteFakeFs(disk.Data.data(), layout);
  TRecoveryMounter mounter(nullptr);
  TVolume* a = nullptr;
  TVolume* b = nullptr;
  ASSERT_TRUE(mounter.mountAs(&disk, false, a, TFileSystemType::FAT));
  ASSERT_TRUE(mounter.mountAs(&disk, false, b, TFileSystemType::FAT));
  EXPECT_EQ(disk.LockCount(), 2);
  delete a;
  EXPECT_EQ(disk.LockCount(), 1);
  EXPECT_TRUE(disk.IsOpen);
  delete b;
  EXPECT_EQ(disk.LockCount(), 0);
  EXPECT_FALSE(disk.IsOpen);
}

// The engine's every re-mount frees its volume: the disk's open count must come back to its start.
TEST_F(MounterTest, EngineMountsLeaveNoOpenBehind) {
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
  // exFAT is tried before FAT (see the table), so each mount below first passes a throwing exFAT
  // attempt. That attempt's error is what the log check at the end finds.
  RegisterFakeKind(TFileSystemType::ExFAT, TFakeMount::Throw);
  TCountingDisk disk(256);
  TFakeFsLayout layout;
  layout.used.assign(8, true);
  WriteFakeFs(disk.Data.data(), layout);
  {
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    // Three mounts in a row: if an earlier volume were kept, the count checked below would be
    // above 2.
    for (int i = 0; i < 3; ++i) {
      engine.openDiskAsVolume(true);
      EXPECT_EQ(engine.FAnalyseVolumeType, TFileSystemType::FAT);
    }
    EXPECT_EQ(disk.LockCount(), 2);  // the wrapper's own open and the mounted volume's
    // Dropping the disk releases both the wrapper's open and the volume's, leaving device opens
    // and closes equal.
    engine.setDisk(nullptr);
    EXPECT_EQ(disk.LockCount(), 0);
    EXPECT_FALSE(disk.IsOpen);
    EXPECT_EQ(disk.DeviceOpens, disk.DeviceCloses);
  }
  EXPECT_TRUE(Capture->Contains("damaged boot sector"));
}

TEST_F(MounterTest, RegistrationCanBeClearedAndReplaced) {
  // Relies on ScanTest starting from an empty registry.
  EXPECT_FALSE(IsFileSystemKindRegistered(TFileSystemType::OS));
  RegisterEngineFileSystemKinds();
  EXPECT_TRUE(IsFileSystemKindRegistered(TFileSystemType::OS));
  // Registered is not the same as constructible: for OS with no parameters, the factory still
  // answers null.
  EXPECT_EQ(TRecoveryMounter::createAnalyserInstance(TFileSystemType::OS, nullptr), nullptr);
  ClearFileSystemKinds();
  EXPECT_FALSE(IsFileSystemKindRegistered(TFileSystemType::OS));
}

// The image-load step: a file system straight on the disk makes it a volume; otherwise it stays a
// whole disk. The trial volume is gone afterwards (no open left), and a throwing reader stays inside.
struct TAutomountDiskCase {
  // Names the case in failure messages and in the generated test name.
  const char* name;
  // How the one registered FAT fake reacts when asked to mount.
  TFakeMount mode;
  // The whole-disk flag AutomountDisk must leave behind.
  bool physicalAfter;
};
class AutomountDiskTable : public ScanTest, public ::testing::WithParamInterface<TAutomountDiskCase> {};

TEST_P(AutomountDiskTable, ClearsTheWholeDiskFlagOnlyWhenAFileSystemMounts) {
  const TAutomountDiskCase& c = GetParam();
  RegisterFakeKind(TFileSystemType::FAT, c.mode);
  TCountingDisk disk(64);
  TFakeFsLayout layout;
  layout.used.assign(4, false);
  WriteFakeFs(disk.Data.data(), layout);
  // Set first, so that only a successful mount can clear it.
  disk.SetIsPhysical(true);
  TRecoveryMounter::AutomountDisk(&disk);
  EXPECT_EQ(disk.GetIsPhysical(), c.physicalAfter) << c.name;
  // Checked in every mode, including when the trial volume mounted: that volume must already be
  // gone.
  EXPECT_EQ(disk.LockCount(), 0) << c.name;
  EXPECT_FALSE(disk.IsOpen) << c.name;
}
INSTANTIATE_TEST_SUITE_P(Modes, AutomountDiskTable,
                         ::testing::Values(TAutomountDiskCase{"mounts", TFakeMount::Accept, false},
                                           TAutomountDiskCase{"refuses", TFakeMount::Refuse, true},
                                           TAutomountDiskCase{"throws", TFakeMount::Throw, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// No disk: no reader is asked to mount anything and nothing is logged as a failure.
TEST_F(MounterTest, AutomountDiskWithoutADiskDoesNothing) {
  // Counts how many times the reader was asked to build a volume.
  int made = 0;
  RegisterFileSystemKind(
      TFileSystemType::FAT,
      [&made](TDisk* d, TScanParams* p) -> TVolume* {
        ++made;
        return new TFakeFsVolume(d, p, TFakeMount::Accept);
      },
      nullptr);
  // A null disk must return before any reader is asked, without logging anything under the
  // AutomountDisk name.
  TRecoveryMounter::AutomountDisk(nullptr);
  EXPECT_EQ(made, 0) << "a reader was asked to mount no disk";
  EXPECT_FALSE(Capture->Contains("AutomountDisk")) << "a failure was logged";
  // The same reader is asked for a disk: the count above can see a call.
  TCountingDisk disk(64);
  // No fake file system is written on this disk; the count only has to show the reader was asked.
  TRecoveryMounter::AutomountDisk(&disk);
  EXPECT_GT(made, 0);
}

}  // namespace mounter_test
