// ctest-labels: ui-walk
// A disk tool that cannot write says why, in the user's language: onto a loop device attached read-only
// each writing tool stops at its write test with "read-only" (not "in use" nor "the running system"),
// and the copy's destination page says it when the device is chosen;
// a drive whose writes fail with an input/output error ends each tool with the block and that reason; an
// image file that cannot be created in its folder is told with the system's reason.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/utils.h"
#include "storage/disks.h"
#include "storage/platform/devicelayer.h"
#include "tests/support/fakedevices.h"
#include "tests/support/immutable.h"
#include "tests/ui/walk/walkdriver.h"

namespace diskreasons_test {
using namespace walk;

// A file attached as a read-only loop device (losetup -r), detached at the end.
struct TReadOnlyLoop {
  std::string File, Device, Why;
  explicit TReadOnlyLoop(const TTempDir& dir) {
    if (getuid() != 0) {
      Why = "attaching a loop device needs root";
      return;
    }
    if (!HaveTool("losetup")) {
      Why = "tool missing: losetup";
      return;
    }
    File = dir.WriteFile("locked-card.img", Pattern(8192 * 512, 9));
    int code = -1;
    Device = RunCapture({"losetup", "-r", "-f", "--show", File}, &code);
    while (!Device.empty() && (Device.back() == '\n' || Device.back() == ' ')) Device.pop_back();
    if (code != 0 || Device.rfind("/dev/loop", 0) != 0) {
      Why = "no loop device could be attached here";
      Device.clear();
    }
  }
  ~TReadOnlyLoop() {
    if (!Device.empty()) Run({"losetup", "-d", Device});
  }
  explicit operator bool() const { return Why.empty(); }
};

// The writes to one drive fail with an input/output error in its first mebibyte; the test write near
// its end passes.
class TFailingFirstMiB : public kvplatform::TDeviceOps {
public:
  explicit TFailingFirstMiB(std::string node) : Node(std::move(node)) {}
  int Open(const std::string& path, int flags) override {
    const int fd = TDeviceOps::Open(path, flags);
    if (fd >= 0 && path == Node) Failing.insert(fd);
    return fd;
  }
  void Close(int fd) override {
    Failing.erase(fd);
    TDeviceOps::Close(fd);
  }
  ssize_t Pwrite(int fd, const void* buffer, size_t count, off_t offset) override {
    if (Failing.count(fd) && offset < (1 << 20)) {
      errno = EIO;
      return -1;
    }
    return TDeviceOps::Pwrite(fd, buffer, count, offset);
  }
  std::string Node;
  std::set<int> Failing;
};

class DiskReasonsWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {
protected:
  struct TTool {
    int32_t Id;
    const char* What;
    std::vector<int> Answers;  // Yes to each question
  };
  // The writing tools, each on the drive of the row named (the copy reads source and writes onto it).
  static std::vector<TTool> WritingTools() {
    return {{4, "wipe disk", {mrYes, mrYes}}, {1, "restore", {mrYes, mrYes}}, {6, "refresh", {mrYes}}, {2, "copy", {mrYes, mrYes}}};
  }
  // From the volume page, runs the tool with target as the disk written (the copy reads source); answers
  // every question with Yes and the file dialog with file. What was told is in Fake.Asked.
  void RunTool(const TTool& t, const std::string& source, const std::string& target, const std::string& file) {
    Fake.Asked.clear();
    ASSERT_TRUE(ClickDiskRow(t.Id == 2 ? source : target));
    ASSERT_TRUE(ToToolsPage());
    ASSERT_TRUE(Choose(W().ChooserDiskTools, t.Id));
    ASSERT_TRUE(Continue());
    if (t.Id == 2) {
      ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
      ASSERT_TRUE(ClickDiskRow(target));
      ASSERT_TRUE(Continue());
    }
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    std::deque<int> answers(t.Answers.begin(), t.Answers.end());
    answers.push_back(mrOk);
    answers.push_back(TFakeDialogs::PressEnter);  // a disk list made anew after a tool that wrote
    ASSERT_TRUE(ContinueTool(std::move(answers), file));
  }
  // Back to the volume page from wherever the tool left the wizard.
  void ToVolumePageAgain() {
    for (int i = 0; i < 4 && ContentPage() != W().TabSheetWizardSelectVolume && CanGoBack(); ++i) Back();
  }
};

TEST_P(DiskReasonsWalk, ToolsOntoAReadOnlyLoopDeviceSayItIsReadOnly) {
  TReadOnlyLoop loop(Images);
  if (!loop) GTEST_SKIP() << loop.Why;
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Walk Disk");
  devices.Drive("sdl", 8192, 176, "Locked Card");
  std::filesystem::remove(devices.Root / "dev" / "sdl");
  std::filesystem::create_symlink(loop.Device, devices.Root / "dev" / "sdl");
  const std::string image = Images.WriteFile("small.img", Pattern(1 << 20, 5));
  const std::string before = Sha256Hex(ReadWholeFile(loop.File));

  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    ASSERT_TRUE(ToVolumePage());
    for (const TTool& t : WritingTools()) {
      SCOPED_TRACE(t.What);
      if (t.Id == 2) {
        // The copy's destination page tells it at the click and offers no way on.
        ASSERT_TRUE(ClickDiskRow("KVTEST Walk Disk"));
        ASSERT_TRUE(ToToolsPage());
        ASSERT_TRUE(Choose(W().ChooserDiskTools, t.Id));
        ASSERT_TRUE(Continue());
        ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
        Fake.Asked.clear();
        ASSERT_TRUE(ClickDiskRow("KVTEST Locked Card"));
        const std::string told = W().LabelWizardSelectVolumeImportant->text().toStdString();
        const std::string lead = Tr("wiz_destdisk_devicereadonly").substr(0, Tr("wiz_destdisk_devicereadonly").find("{0}"));
        EXPECT_EQ(told.rfind(lead, 0), 0u) << told;
        for (const std::string& part : {std::string("/dev/sdl"), std::string("Locked Card")})
          EXPECT_NE(told.find(part), std::string::npos) << part << " not in: " << told;
        EXPECT_EQ(told.find(Tr("wiz_destdisk_suitable")), std::string::npos) << told;
        EXPECT_FALSE(CanContinue()) << "a read-only destination offered for the copy";
        EXPECT_TRUE(Fake.Asked.empty()) << "asked before telling: " << Fake.Asked.front().Text;
        ToVolumePageAgain();
        continue;
      }
      RunTool(t, "KVTEST Walk Disk", "KVTEST Locked Card", image);
      ASSERT_FALSE(Fake.Asked.empty());
      const TFakeDialogs::TAsked& last = Fake.Asked.back();
      EXPECT_EQ(last.Kind, TMsgDlgType::Error) << last.Text;
      EXPECT_EQ(last.Text.rfind(Tr("other_diskwrite_failed").substr(0, Tr("other_diskwrite_failed").find("{0}")), 0), 0u) << last.Text;
      for (const std::string& part : {Tr("syserr_devicereadonly"), std::string("/dev/sdl"), std::string("Locked Card")})
        EXPECT_NE(last.Text.find(part), std::string::npos) << part << " not in: " << last.Text;
      EXPECT_EQ(last.Text.find(Tr("other_writingOnOsDrvNotPossible")), std::string::npos) << last.Text;
      ToVolumePageAgain();
      ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    }
  }, GetParam());
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(Sha256Hex(ReadWholeFile(loop.File)), before);
}

TEST_P(DiskReasonsWalk, ToolsWhoseWritesFailNameTheBlockAndTheSystemsReason) {
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Walk Disk");
  AddDrive(devices, "sdl", 8192, 176, "Failing Disk");
  TFailingFirstMiB ops((devices.Root / "dev" / "sdl").string());
  kvplatform::SetDeviceOps(&ops);
  const std::string image = Images.WriteFile("small.img", Pattern(1 << 20, 5));
  const std::map<int32_t, std::string> errorKeys = {{4, "other_wipediskThread_finishedmsg_error"},
                                                    {1, "other_RestoreImageThread_finishedmsg_error"},
                                                    {6, "other_RefreshDiskThread_finishedmsg_error"},
                                                    {2, "other_CopyDiskThread_finishedmsg_error"}};
  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    ASSERT_TRUE(ToVolumePage());
    for (const TTool& t : WritingTools()) {
      SCOPED_TRACE(t.What);
      RunTool(t, "KVTEST Walk Disk", "KVTEST Failing Disk", image);
      const TFakeDialogs::TAsked* told = nullptr;
      for (const auto& a : Fake.Asked)
        if (a.Text.rfind(Tr(errorKeys.at(t.Id)), 0) == 0) told = &a;
      ASSERT_NE(told, nullptr) << "no failure told; last: " << (Fake.Asked.empty() ? "" : Fake.Asked.back().Text);
      EXPECT_EQ(told->Kind, TMsgDlgType::Error);
      TDisk* failing = nullptr;
      for (int32_t i = 0; DiskManager && i < DiskManager->getDiskCount(); ++i)
        if (DiskManager->GetDisk(i)->GetName().find("Failing Disk") != std::string::npos) failing = DiskManager->GetDisk(i);
      ASSERT_NE(failing, nullptr);
      const std::string line = TrFmt("other_disktool_fail_write", failing->GetName(), ShownCount(0), Tr("syserr_io"));
      EXPECT_NE(told->Text.find(line), std::string::npos) << line << " not in: " << told->Text;
      ToVolumePageAgain();
      ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    }
  }, GetParam());
  kvplatform::SetDeviceOps(nullptr);
  EXPECT_EQ(Exit, 0);
}

TEST_P(DiskReasonsWalk, AnImageFileThatCannotBeCreatedIsToldWithTheSystemsReason) {
  const std::string folder = Images / "locked";
  std::filesystem::create_directories(folder);
  if (!SetImmutable(folder, true)) GTEST_SKIP() << "no immutable folders on this file system";
  struct TUnlock {
    std::string Path;
    ~TUnlock() { SetImmutable(Path, false); }
  } unlock{folder};
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Walk Disk");
  RunProgram([&] {
    ASSERT_EQ(Language->Locale, GetParam());
    ASSERT_TRUE(ToVolumePage());
    const TTool create{0, "create image", {}};
    RunTool(create, "", "KVTEST Walk Disk", folder + "/walk.img");
    ASSERT_FALSE(Fake.Asked.empty());
    const TFakeDialogs::TAsked& told = Fake.Asked.back();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error);
    EXPECT_EQ(told.Text.rfind(Tr("other_CreateImageThread_finishedmsg_error"), 0), 0u) << told.Text;
    const std::string line = TrFmt("other_disktool_fail_createfile", folder + "/walk.img", Tr("syserr_notpermitted"));
    EXPECT_NE(told.Text.find(line), std::string::npos) << line << " not in: " << told.Text;
  }, GetParam());
  EXPECT_EQ(Exit, 0);
  EXPECT_FALSE(std::filesystem::exists(folder + "/walk.img"));
}

INSTANTIATE_TEST_SUITE_P(Languages, DiskReasonsWalk, ::testing::Values("en", "de"));

}  // namespace diskreasons_test
