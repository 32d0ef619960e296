// ctest-labels: ui-shell
// What fails is told to the user, with what failed and why: a disk console that cannot be started, a
// log file nothing on the system opens, a disk the program may not read (listed as such, not as an
// empty disk), and an empty file chosen as a disk image (refused).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTreeView>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/lang.h"
#include "core/logfile.h"
#include "core/utils.h"
#include "storage/diskmanager.h"
#include "storage/platform/devicelayer.h"
#include "tests/support/fakedevices.h"
#include "tests/support/tempdir.h"
#include "tests/ui/mainwindow/programrun.h"
#include "tests/ui/support/fakeprograms.h"

namespace failurenotices_test {

class FailureNoticesTest : public UiTest {
protected:
  // The error boxes shown so far whose text holds every part.
  std::vector<std::string> ErrorsWith(const std::vector<std::string>& parts) const {
    std::vector<std::string> found;
    for (const auto& a : Fake.Asked) {
      if (a.Kind != TMsgDlgType::Error) continue;
      bool all = true;
      for (const auto& p : parts) all &= a.Text.find(p) != std::string::npos;
      if (all) found.push_back(a.Text);
    }
    return found;
  }
  // Continue from the welcome page until the volume page shows (the media page's first entry, hard
  // drives, is chosen from the start).
  static bool ContinueToVolumePage(TForm1& form) {
    for (int i = 0; i < 3 && form.PageControlWizardContent->currentWidget() != form.TabSheetWizardSelectVolume; ++i)
      form.ActionContinue->trigger();
    return form.PageControlWizardContent->currentWidget() == form.TabSheetWizardSelectVolume;
  }
};

TEST_F(FailureNoticesTest, ADiskConsoleThatCannotStartIsNamedWithTheReason) {
  TProgramFolder folder({{"main", "mutexname", "kvtest-notices1"},
                         {"lang", "locale", "en"},
                         {"main", "win_osDiskAdminExecute", "kv-no-such-disk-console"}});
  EXPECT_EQ(RunProgram(folder,
                       [&](TForm1& form) {
                         QAction* console = MenuCommand(form, "ActionOSDiskAdmin");
                         ASSERT_NE(console, nullptr);
                         console->trigger();
                       }),
            0);
  EXPECT_EQ(ErrorsWith({"kv-no-such-disk-console", std::strerror(ENOENT)}).size(), 1u);
}

// The desktop's opener (xdg-open) is there but finds no program for the file: its answer is shown.
TEST_F(FailureNoticesTest, ALogFileNothingOpensIsToldWithTheReason) {
  TTempDir programs;
  const std::string opener = programs.Path + "/xdg-open";
  std::ofstream(opener) << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
  chmod(opener.c_str(), 0755);
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (programs.Path + ":" + oldPath).c_str(), 1);
  const std::string log = programs.Path + "/korvesta_log.txt";
  auto sink = std::make_unique<TTextFileLogSink>(TLogLevel::INFO, log, false, false);
  TLogSink* fileSink = sink.get();
  Logger->AddSink(std::move(sink));
  TProgramFolder folder({{"main", "mutexname", "kvtest-notices2"}, {"lang", "locale", "en"}});
  EXPECT_EQ(RunProgram(folder,
                       [&](TForm1& form) {
                         QAction* open = MenuCommand(form, "ActionOpenLogFile");
                         ASSERT_NE(open, nullptr);
                         open->trigger();
                         // The opener's answer is told when it ends, the window going on meanwhile.
                         WaitFor([&] { return !ErrorsWith({log, Tr("other_open_noprogram")}).empty(); }, 60000);
                       }),
            0);
  Logger->RemoveSink(fileSink);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(ErrorsWith({log, Tr("other_open_noprogram")}).size(), 1u);
}

// A disk the user may not open: the device refuses with EACCES (or the error given).
class TDeniedDeviceOps : public kvplatform::TDeviceOps {
public:
  std::string Denied;
  int Error = EACCES;
  int Open(const std::string& path, int flags) override {
    if (path == Denied) {
      errno = Error;
      return -1;
    }
    return TDeviceOps::Open(path, flags);
  }
};

TEST_F(FailureNoticesTest, ADiskThatCannotBeReadIsListedAsSuchWithTheReason) {
  TFakeDevices devices;
  devices.Disk("sdb", 4096, 8, 16);
  devices.Disk("sdc", 4096, 8, 32);
  TDeniedDeviceOps ops;
  ops.Denied = (devices.Root / "dev" / "sdb").string();
  kvplatform::SetDeviceOps(&ops);
  TProgramFolder folder({{"main", "mutexname", "kvtest-notices3"}, {"lang", "locale", "en"}});
  std::map<std::string, std::string> sizes;
  EXPECT_EQ(RunProgram(folder,
                       [&](TForm1& form) {
                         ASSERT_TRUE(ContinueToVolumePage(form));
                         auto* model = form.SelectVolumeTreeListView->model();
                         for (int r = 0; r < model->rowCount(); ++r)
                           sizes[model->index(r, 0).data().toString().toStdString()] =
                               model->index(r, 2).data().toString().toStdString();
                       }),
            0);
  kvplatform::SetDeviceOps(nullptr);
  ASSERT_EQ(sizes.size(), 2u);
  for (const auto& [name, size] : sizes) {
    SCOPED_TRACE(name);
    if (name.find("DISK00") == 0)
      EXPECT_EQ(size, TrFmt("vol_unreadable", std::strerror(EACCES)));
    else
      EXPECT_EQ(size, FormatSize(4096 * 512));
  }
}

// In German the system's reason is German too (the log keeps the system's words).
TEST_F(FailureNoticesTest, TheReasonOfAnUnreadableDiskIsInTheWindowsLanguage) {
  struct {
    int Error;
    const char* Shown;
  } cases[] = {{EPERM, "Nicht lesbar: Vorgang nicht zulässig"}, {EACCES, "Nicht lesbar: Zugriff verweigert"},
               {EBUSY, "Nicht lesbar: Gerät oder Ressource belegt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Shown);
    TFakeDevices devices;
    devices.Disk("sdb", 4096, 8, 16);
    TDeniedDeviceOps ops;
    ops.Denied = (devices.Root / "dev" / "sdb").string();
    ops.Error = c.Error;
    kvplatform::SetDeviceOps(&ops);
    TProgramFolder folder({{"main", "mutexname", "kvtest-notices-de"}, {"lang", "locale", "de"}});
    std::string size;
    EXPECT_EQ(RunProgram(folder,
                         [&](TForm1& form) {
                           ASSERT_TRUE(ContinueToVolumePage(form));
                           auto* model = form.SelectVolumeTreeListView->model();
                           for (int r = 0; r < model->rowCount(); ++r)
                             if (model->index(r, 0).data().toString().startsWith("DISK00"))
                               size = model->index(r, 2).data().toString().toStdString();
                         }),
              0);
    kvplatform::SetDeviceOps(nullptr);
    EXPECT_EQ(size, c.Shown);
  }
}

TEST_F(FailureNoticesTest, AnEmptyFileIsRefusedAsAnImage) {
  TFakeDevices devices;
  TTempDir work;
  const std::string empty = work.Path + "/empty.img";
  std::ofstream(empty).close();
  TProgramFolder folder({{"main", "mutexname", "kvtest-notices4"}, {"lang", "locale", "en"}});
  int disks = -1;
  EXPECT_EQ(RunProgram(folder,
                       [&](TForm1& form) {
                         ASSERT_TRUE(ContinueToVolumePage(form));
                         Fake.FileNames = {empty};
                         form.Action("ActionLoadImageFile")->trigger();
                         disks = DiskManager->getDiskCount();
                       }),
            0);
  EXPECT_EQ(disks, 0);
  EXPECT_EQ(ErrorsWith({TrFmt("other_imageempty", empty)}).size(), 1u);
}

}  // namespace failurenotices_test
