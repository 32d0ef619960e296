// ctest-labels: ui-dialogs-b
// The program body makes the disk information, item properties and S.M.A.R.T. windows (and the raw disk
// viewer with its search and offset windows) hidden, the disk information command shows its window for
// the selected disk, and the shutdown frees them all.
#include <gtest/gtest.h>

#include <QAction>
#include <QTimer>

#include "tests/support/fakedisk.h"
#include "tests/ui/mainwindow/programfolder.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/smartform.h"
#include "ui/mainwindow/forms.h"
#include "ui/mainwindow/mainform.h"
#include "ui/mainwindow/programbody.h"
#include "ui/views/diskviewer.h"

namespace programwindows_test {

using ProgramWindowsTest = UiTest;

TEST_F(ProgramWindowsTest, InformationWindowsAreMadeHiddenAndFreedAtTheEnd) {
  TProgramFolder folder({{"lang", "locale", "en"}});
  TFakeDisk disk(2048);
  bool checked = false;
  TProgramBodyOptions options;
  options.LockFolder = folder.Locks;
  options.ShowLanguageForm = [](TLanguageForm&) {};
  options.AfterShow = [&](TForm1& form) {
    ASSERT_NE(FormDiskInfo, nullptr);
    ASSERT_NE(FormProperties, nullptr);
    ASSERT_NE(FormSMART, nullptr);
    ASSERT_NE(FormDiskViewer, nullptr);
    ASSERT_NE(FormSearch, nullptr);
    ASSERT_NE(FormOfs, nullptr);
    EXPECT_FALSE(FormDiskInfo->isVisible());
    EXPECT_FALSE(FormProperties->isVisible());
    EXPECT_FALSE(FormSMART->isVisible());
    EXPECT_FALSE(FormDiskViewer->isVisible());
    // The command of the menu shows the window for the selected disk.
    form.fSelectedDisk = &disk;
    // (The tool bar's rules enable it once a disk is chosen in the tree.)
    form.Action("ActionDiskInfo")->setEnabled(true);
    form.Action("ActionDiskInfo")->trigger();
    EXPECT_TRUE(FormDiskInfo->isVisible());
    EXPECT_EQ(FormDiskInfo->FDisk, &disk);
    FormDiskInfo->SetDisk(nullptr);
    form.fSelectedDisk = nullptr;
    checked = true;
    QTimer::singleShot(0, &form, [&form] { form.close(); });
  };
  RunProgramBody(*qApp, options);
  EXPECT_TRUE(checked);
  for (const void* w : {static_cast<const void*>(FormDiskInfo), static_cast<const void*>(FormProperties),
                        static_cast<const void*>(FormSMART), static_cast<const void*>(FormDiskViewer),
                        static_cast<const void*>(FormSearch), static_cast<const void*>(FormOfs)})
    EXPECT_EQ(w, nullptr);
}

}  // namespace programwindows_test
