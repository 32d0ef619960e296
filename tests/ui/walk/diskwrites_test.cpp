// ctest-labels: ui-walk
// What stands between a user and a write onto a whole disk: every disk tool's question names the disk by
// its device, model and size, and Return on it writes nothing; an image file cannot be chosen as what a
// tool writes onto, and the page where it is chosen says why; a new disk list names the loaded images
// and RAID sets it would drop and keeps them on Return; the volume page after a wipe starts no scan; a
// whole-disk wipe makes the wipe report the options ask for.
#include <QMenu>
#include <QMenuBar>
#include <QStandardItemModel>

#include "core/config.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "storage/diskmanager.h"
#include "storage/raiddisk.h"
#include "tests/support/fakedevices.h"
#include "tests/ui/walk/walkdriver.h"
#include "tests/ui/support/whenshown.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/raidform.h"
#include "ui/dialogs/wipereportform.h"

namespace diskwrites_test {
using namespace walk;

std::string NodeSha(TFakeDevices& devices, const std::string& name) {
  return Sha256Hex(ReadWholeFile((devices.Root / "dev" / name).string()));
}

class DiskWritesWalk : public WalkTest {};

// The disk tools on a drive of the machine: at each tool's first question the user presses Return, and
// would press it again at any question after it. Nothing is written; each question named the drive so
// that it can be told from the others (DISK numbers follow the order devices were found in).
TEST_F(DiskWritesWalk, ReturnOnADiskToolsQuestionWritesNothing) {
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Walk Disk");
  AddDrive(devices, "sdl", 16384, 176, "Walk Target");
  const std::string before = NodeSha(devices, "sdk"), targetBefore = NodeSha(devices, "sdl");
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    // The list names each drive by its model and its device, not only by the order it was found in.
    const QModelIndex listed = RowWithText(W().SelectVolumeTreeListView, "KVTEST Walk Disk");
    ASSERT_TRUE(listed.isValid());
    EXPECT_TRUE(listed.data().toString().contains("/dev/sdk")) << listed.data().toString().toStdString();
    EXPECT_EQ(listed.siblingAtColumn(2).data().toString().toStdString(), "4.00M");
    ASSERT_TRUE(ClickDiskRow("KVTEST Walk Disk"));
    ASSERT_NE(W().fSelectedDisk, nullptr);
    ASSERT_TRUE(ToToolsPage()) << "the settings do not offer the disk tools";
    // The free-space clean-up works on a mounted volume only: for a whole drive it is offered disabled,
    // the reason on the page.
    if (TChooserItem* cleanup = DiskTool(3)) {
      EXPECT_FALSE(cleanup->Enabled) << "the clean-up is offered for a whole disk";
      EXPECT_FALSE(Choose(W().ChooserDiskTools, 3));
      EXPECT_NE(W().LabelWizardDiskTools->text().toStdString().find(Tr("other_cleanupErrorDiskphys")), std::string::npos)
          << W().LabelWizardDiskTools->text().toStdString();
    }
    struct TTool {
      int32_t Id;
      const char* What;
      const char* Key;  // of its first question
    };
    for (const TTool& t : {TTool{4, "wipe", "other_wipediskwarning"}, TTool{1, "restore", "other_confirmRestoreImage"},
                           TTool{6, "refresh", "other_closeAllApps"}, TTool{2, "copy", "other_copydiskwarning"}}) {
      if (!DiskTool(t.Id)) continue;
      SCOPED_TRACE(t.What);
      ASSERT_TRUE(Choose(W().ChooserDiskTools, t.Id));
      ASSERT_TRUE(Continue());
      if (t.Id == 2) {
        // The copy's destination is chosen on the volume page.
        ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
        ASSERT_TRUE(ClickDiskRow("KVTEST Walk Target"));
        ASSERT_TRUE(Continue());
      }
      ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
      const size_t asked = Fake.Asked.size();
      Fake.Answers = {TFakeDialogs::PressEnter, TFakeDialogs::PressEnter, TFakeDialogs::PressEnter};
      ASSERT_TRUE(Continue());
      Fake.Answers.clear();
      ASSERT_EQ(Fake.Asked.size(), asked + 1) << "Return did not end the tool at its first question";
      const TFakeDialogs::TAsked& q = Fake.Asked.back();
      const std::string lead = Tr(t.Key).substr(0, Tr(t.Key).find('%'));
      EXPECT_EQ(q.Text.rfind(lead, 0), 0u) << q.Text;
      EXPECT_EQ(q.Default, mrNo) << q.Text;
      for (const char* part : {"/dev/sdk", "KVTEST Walk Disk", "4.00M"})
        EXPECT_NE(q.Text.find(part), std::string::npos) << "the question does not name " << part << ": " << q.Text;
      if (t.Id == 2)
        for (const char* part : {"/dev/sdl", "KVTEST Walk Target", "8.00M"})
          EXPECT_NE(q.Text.find(part), std::string::npos) << "the destination is not named by " << part << ": " << q.Text;
      EXPECT_EQ(NodeSha(devices, "sdk"), before) << "the drive was written";
      EXPECT_EQ(NodeSha(devices, "sdl"), targetBefore) << "the copy's destination was written";
      // Back to the tools page for the next one.
      ASSERT_TRUE(Back());
      if (ContentPage() == W().TabSheetWizardSelectVolume) ASSERT_TRUE(Back());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardDiskTools);
    }
  });
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(NodeSha(devices, "sdk"), before);
  EXPECT_EQ(NodeSha(devices, "sdl"), targetBefore);
}

// An image file is only read: on the tools page its restore, wipe and refresh are offered disabled, with
// the reason on the page; chosen as the copy's destination, the volume page says why and Continue stays
// off. Nothing is asked and the files stay as they were.
TEST_F(DiskWritesWalk, AnImageFileIsRefusedWhereItIsChosenAsWhatIsWritten) {
  const TMadeImage source = MakeLostPartitionImage(Images);
  if (!source) GTEST_SKIP() << source.Why;
  const TMadeImage target = MakeFat32Image(Images);
  if (!target) GTEST_SKIP() << target.Why;
  const std::string before = Sha256Hex(ReadWholeFile(source.Path)), targetBefore = Sha256Hex(ReadWholeFile(target.Path));
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(target.Path));
    ASSERT_TRUE(LoadImage(source.Path));
    ASSERT_TRUE(PickDisk(source.Path));
    const std::string name = W().fSelectedDisk->GetName();
    ASSERT_TRUE(ToToolsPage()) << "the settings do not offer the disk tools";
    const size_t asked = Fake.Asked.size();
    const std::string reason = TrFmt("other_diskreadonlykind", name);
    EXPECT_NE(W().LabelWizardDiskTools->text().toStdString().find(reason), std::string::npos)
        << "the page does not say why: " << W().LabelWizardDiskTools->text().toStdString();
    EXPECT_TRUE(W().LabelWizardDiskTools->isVisible());
    for (int32_t id : {1, 4, 6}) {
      TChooserItem* tool = DiskTool(id);
      if (!tool) continue;
      EXPECT_FALSE(tool->Enabled) << "tool " << id << " is offered";
      EXPECT_FALSE(Choose(W().ChooserDiskTools, id)) << "tool " << id << " could be chosen";
      EXPECT_FALSE(CanContinue()) << "tool " << id;
    }
    for (int32_t id : {0, 2, 5})
      if (TChooserItem* tool = DiskTool(id)) EXPECT_TRUE(tool->Enabled) << "tool " << id << " only reads the image";

    // The copy reads the image; its destination may not be one.
    if (!DiskTool(2)) return;
    ASSERT_TRUE(Choose(W().ChooserDiskTools, 2));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    ASSERT_TRUE(ClickDiskRow(std::filesystem::path(target.Path).filename().string()));
    const std::string targetName = W().fDestDisk ? W().fDestDisk->GetName() : "";
    EXPECT_EQ(W().LabelWizardSelectVolumeImportant->text().toStdString(), TrFmt("other_diskreadonlykind", targetName));
    EXPECT_FALSE(CanContinue()) << "an image file was taken as the copy's destination";
    EXPECT_EQ(Fake.Asked.size(), asked) << "something was asked: " << Fake.Asked.back().Text;
  });
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(Sha256Hex(ReadWholeFile(source.Path)), before);
  EXPECT_EQ(Sha256Hex(ReadWholeFile(target.Path)), targetBefore);
}

// The menus' commands that write the chosen disk (File: Restore image; Expert: Wipe disk, Clean up free
// space, Refresh disk), seen in the opened menus: greyed for an image file, which is read only, with the
// tools page's reason as their tip; offered for a drive of the machine, where only the clean-up, which
// needs a mounted volume, is greyed with its reason.
TEST_F(DiskWritesWalk, TheMenusGreyTheWritesTheChosenDiskCannotTakeAndSayWhy) {
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Walk Disk");
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  struct TCommand {
    const char* Menu;
    const char* Name;
  };
  const TCommand commands[] = {{"MenuItemFile", "ActionRestoreImageFile"},
                               {"MenuItemExpert", "ActionWipeDisk"},
                               {"MenuItemExpert", "ActionCleanupDisk"},
                               {"MenuItemExpert", "ActionRefreshDisk"}};
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    if (!W().fExpertMode) ASSERT_TRUE(MenuClick("MenuItemExpert", "MenuItemExpertMode"));
    ASSERT_TRUE(LoadImage(image.Path));
    // What the opened menu shows of a command: greyed or not, and its tip.
    auto shown = [&](const TCommand& c) {
      QMenu* menu = W().findChild<QMenu*>(c.Menu);
      QAction* a = NamedAction(c.Name);
      Activate(&W());
      QTest::mouseClick(W().menuBar(), Qt::LeftButton, {}, W().menuBar()->actionGeometry(menu->menuAction()).center());
      EXPECT_TRUE(WaitFor([&] { return menu->isVisible(); })) << c.Menu << " does not open";
      EXPECT_TRUE(menu->actions().contains(a) && a->isVisible()) << c.Name << " is not in " << c.Menu;
      const std::pair<bool, std::string> state{a->isEnabled(), a->toolTip().toStdString()};
      menu->close();
      Settle();
      return state;
    };
    struct TCase {
      std::string Row;
      std::set<std::string> Offered;                 // the commands offered; the others greyed
      std::map<std::string, std::string> Why;        // the tip of a greyed command
    };
    ASSERT_TRUE(PickDisk(image.Path));
    const std::string imageName = W().fSelectedDisk->GetName();
    const std::string readOnly = TrFmt("other_diskreadonlykind", imageName);
    const std::vector<TCase> cases = {
        {std::filesystem::path(image.Path).filename().string(), {},
         {{"ActionRestoreImageFile", readOnly}, {"ActionWipeDisk", readOnly}, {"ActionRefreshDisk", readOnly}}},
        {"/dev/sdk", {"ActionRestoreImageFile", "ActionWipeDisk", "ActionRefreshDisk"},
         {{"ActionCleanupDisk", Tr("other_cleanupErrorDiskphys")}}},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Row);
      ASSERT_TRUE(ClickDiskRow(c.Row));
      for (const TCommand& command : commands) {
        const auto [enabled, tip] = shown(command);
        EXPECT_EQ(enabled, c.Offered.count(command.Name) == 1) << command.Name;
        if (enabled) continue;
        EXPECT_FALSE(tip.empty()) << command.Name << " is greyed without a reason";
        if (c.Why.count(command.Name)) EXPECT_EQ(tip, c.Why.at(command.Name)) << command.Name;
      }
    }
  });
  EXPECT_EQ(Exit, 0);
}

// A restore of an image larger than the drive: refused once the image is chosen, the message naming
// both sizes, before the last question and before a byte is written.
TEST_F(DiskWritesWalk, AnImageLargerThanTheDiskIsRefusedBeforeAnythingIsWritten) {
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Walk Disk");
  const std::string before = NodeSha(devices, "sdk");
  const std::string image = Images.WriteFile("walk-large.img", Pattern(6 << 20, 3));
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("KVTEST Walk Disk"));
    ASSERT_TRUE(ToToolsPage()) << "the settings do not offer the disk tools";
    if (!DiskTool(1)) GTEST_SKIP() << "the settings do not offer the restore";
    ASSERT_TRUE(Choose(W().ChooserDiskTools, 1));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    const size_t asked = Fake.Asked.size();
    Fake.Answers = {mrYes, mrYes, mrYes};
    Fake.FileNames = {image};
    ASSERT_TRUE(Continue());
    Fake.Answers.clear();
    ASSERT_EQ(Fake.Asked.size(), asked + 2) << "not refused at once: " << Fake.Asked.back().Text;
    const TFakeDialogs::TAsked& told = Fake.Asked.back();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error);
    for (const char* part : {"walk-large.img", "6.00M", "4.00M", "/dev/sdk"})
      EXPECT_NE(told.Text.find(part), std::string::npos) << "the refusal does not name " << part << ": " << told.Text;
  });
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(NodeSha(devices, "sdk"), before) << "the drive was written";
}

// A wipe of a drive while an image is loaded: the window's caption and the check page name the drive as
// the list does, by its device. Once the wipe is told, the volume page shows under its own header and
// step, also behind the question of the new disk list, which names the image it would drop; Return keeps
// it listed.
TEST_F(DiskWritesWalk, AfterADiskToolTheLoadedImagesAreKeptUnlessTheUserLetsThemGo) {
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Walk Disk");
  const TMadeImage loaded = MakeFat32Image(Images);
  if (!loaded) GTEST_SKIP() << loaded.Why;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(loaded.Path));
    ASSERT_TRUE(ClickDiskRow("KVTEST Walk Disk"));
    const QString listed = RowWithText(W().SelectVolumeTreeListView, "KVTEST Walk Disk").data().toString();
    EXPECT_TRUE(listed.contains("/dev/sdk")) << listed.toStdString();
    EXPECT_TRUE(W().windowTitle().endsWith(QString::fromUtf8(" \u2014 ") + listed)) << W().windowTitle().toStdString();
    ASSERT_TRUE(ToToolsPage()) << "the settings do not offer the disk tools";
    if (!DiskTool(4)) GTEST_SKIP() << "the settings do not offer the wipe";
    ASSERT_TRUE(Choose(W().ChooserDiskTools, 4));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    EXPECT_EQ(W().LabelWizardCheckVolume->text(), listed);
    const size_t asked = Fake.Asked.size();
    Fake.Answers = {mrYes, mrYes, mrOk, TFakeDialogs::PressEnter};
    std::string behindDrops = "(not asked)";
    Fake.OnAsked = [&](const TFakeDialogs::TAsked& a) {
      if (a.Text.find(std::filesystem::path(loaded.Path).filename().string()) != std::string::npos)
        behindDrops = HeaderTitle() + " / " + W().LabelWizardHeaderStep->text().toStdString() + " / " +
                      (ContentPage() == W().TabSheetWizardSelectVolume ? "volume page" : ContentName());
    };
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget() && Fake.Answers.empty(); }));
    Fake.OnAsked = nullptr;
    EXPECT_EQ(behindDrops, Tr("wiz_volume") + " / " + TrFmt("wiz_stepx", 2) + " / volume page");
    ASSERT_EQ(Fake.Asked.size(), asked + 4);
    EXPECT_EQ(Fake.Asked[asked + 2].Text, Tr("other_wipediskThread_finishedmsg"));
    const TFakeDialogs::TAsked& drops = Fake.Asked[asked + 3];
    EXPECT_EQ(drops.Default, mrNo);
    EXPECT_NE(drops.Text.find(std::filesystem::path(loaded.Path).filename().string()), std::string::npos) << drops.Text;
    EXPECT_EQ(ReadWholeFile((devices.Root / "dev" / "sdk").string()), std::string(8192 * 512, '\0')) << "not wiped";
    EXPECT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    EXPECT_EQ(HeaderTitle(), Tr("wiz_volume")) << "the volume page shows under another page's header";
    EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, QString::fromStdString(std::filesystem::path(loaded.Path).filename().string())).isValid())
        << "the loaded image was dropped";
    EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, "KVTEST Walk Disk").isValid());
  });
  EXPECT_EQ(Exit, 0);
}

// Refresh on the volume page with two loaded images and a RAID set built of them: the question names all
// three, and Return keeps the list; Yes makes it anew without them, and then there is nothing to ask.
TEST_F(DiskWritesWalk, RefreshNamesTheLoadedImagesAndRaidSetsItDrops) {
  TFakeDevices devices;  // the machine's own disks: none
  const auto [first, second] = MakeRaidMemberImages(Images);
  if (!first || !second) GTEST_SKIP() << first.Why << second.Why;
  RunProgram([&] {
    ASSERT_TRUE(ToRaidVolumePageWith(first.Path, second.Path));
    bool chosen = false;
    TWindowWatch raidWindow([](QWidget* w) { return dynamic_cast<TRAIDForm*>(w) != nullptr; },
                            [&](QWidget* w) {
                              auto* raid = static_cast<TRAIDForm*>(w);
                              chosen = ChooseFileInList(raid->FDiskCombos[0], first.Path) && ChooseFileInList(raid->FDiskCombos[1], second.Path);
                              ButtonClick(raid->ButtonOK, "RAID OK");
                            });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionReconstructRAID"));
    ASSERT_TRUE(WaitFor([&] { return raidWindow.Fired; }));
    TRAIDDisk* raid = nullptr;
    for (int32_t i = 0; DiskManager && i < DiskManager->getDiskCount(); ++i)
      if (auto* r = dynamic_cast<TRAIDDisk*>(DiskManager->GetDisk(i))) raid = r;
    ASSERT_TRUE(chosen && raid) << "the RAID set was not added";
    const std::string raidName = raid->GetName();
    const int rows = W().fSourceTreeModel->rowCount();

    Fake.Answers = {TFakeDialogs::PressEnter};
    const size_t asked = Fake.Asked.size();
    ASSERT_TRUE(ToolClick("ActionrefreshdiskTree"));
    ASSERT_EQ(Fake.Asked.size(), asked + 1) << "the list was made anew without a word";
    const TFakeDialogs::TAsked& q = Fake.Asked.back();
    EXPECT_EQ(q.Default, mrNo);
    for (const std::string& part : {std::string("walk-member-a.img"), std::string("walk-member-b.img"),
                                    TrFmt("other_refreshdrops_raid", raidName)})
      EXPECT_NE(q.Text.find(part), std::string::npos) << "the question does not name " << part << ": " << q.Text;
    EXPECT_EQ(W().fSourceTreeModel->rowCount(), rows) << "Return dropped the disks";
    EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, "walk-member-a.img").isValid());

    Fake.Answers = {mrYes};
    ASSERT_TRUE(ToolClick("ActionrefreshdiskTree"));
    EXPECT_FALSE(RowWithText(W().SelectVolumeTreeListView, "walk-member-a.img").isValid());
    EXPECT_FALSE(RowWithText(W().SelectVolumeTreeListView, QString::fromStdString(raidName)).isValid());
    const size_t after = Fake.Asked.size();
    ASSERT_TRUE(ToolClick("ActionrefreshdiskTree"));
    EXPECT_EQ(Fake.Asked.size(), after) << "asked with nothing to drop";
  });
  EXPECT_EQ(Exit, 0);
}
// A wipe from the Expert menu where the lost-volume scan was chosen: on its check page, and on the volume
// page that scan leaves. Once the wipe is told, the volume page lists the drives under its own header,
// and no scan runs that the user did not start.
TEST_F(DiskWritesWalk, AWipeWhereTheLostVolumeScanWasChosenStartsNoScan) {
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Walk Disk");
  AddDrive(devices, "sdl", 16384, 176, "Walk Target");
  for (const bool afterTheScan : {false, true}) {
    SCOPED_TRACE(afterTheScan ? "on the volume page after the scan" : "on the check page");
    RunProgram([&] {
      ASSERT_TRUE(ToVolumePage());
      ASSERT_TRUE(ClickDiskRow("KVTEST Walk Disk"));
      ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
      ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanLostVolumes)));
      ASSERT_TRUE(Continue());
      ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
      if (afterTheScan) {
        Fake.Answers = {TFakeDialogs::PressEnter};
        ASSERT_TRUE(Continue());
        ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget() && Fake.Answers.empty(); }));
        ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
        ASSERT_TRUE(ClickDiskRow("KVTEST Walk Disk"));
      }
      const size_t asked = Fake.Asked.size();
      Fake.Answers = {mrYes, mrYes, mrOk, TFakeDialogs::PressEnter, TFakeDialogs::PressEnter};
      ASSERT_TRUE(MenuClick("MenuItemExpert", "ActionWipeDisk"));
      ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget() && Fake.Asked.size() >= asked + 3; }));
      Settle(200);
      Fake.Answers.clear();
      ASSERT_GE(Fake.Asked.size(), asked + 3);
      EXPECT_EQ(Fake.Asked[asked + 2].Text, Tr("other_wipediskThread_finishedmsg"));
      for (size_t i = asked + 3; i < Fake.Asked.size(); ++i) ADD_FAILURE() << "told after the wipe: " << Fake.Asked[i].Text;
      EXPECT_EQ(ReadWholeFile((devices.Root / "dev" / "sdk").string()), std::string(8192 * 512, '\0')) << "not wiped";
      EXPECT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
      EXPECT_EQ(NavPage(), W().TabSheetWizardNavigation) << "the volume page shows without its buttons";
      EXPECT_EQ(HeaderTitle(), Tr("wiz_volume"));
      EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, "KVTEST Walk Disk").isValid());
      EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, "KVTEST Walk Target").isValid());
    });
    EXPECT_EQ(Exit, 0);
  }
}
// "Create a wipe report" ticked in the options, then the whole drive wiped from the tools page, Yes to both
// questions: the drive holds zeros, and the report the user asked for is shown: the drive by its name and
// device, zeros as the method, every byte of it overwritten, wiped.
TEST_F(DiskWritesWalk, AWholeDiskWipeMakesTheReportTheOptionsAskFor) {
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Walk Disk");
  std::string report;
  RunProgram([&] {
    WhenShown<TOptionsForm>(&W(), [](TOptionsForm* options) {
      options->PageControlOptions->setCurrentWidget(options->TabSheetWipeOptions);
      if (!options->CheckBoxCreateWipeReport->isChecked())
        QTest::mouseClick(options->CheckBoxCreateWipeReport, Qt::LeftButton, {},
                          QPoint(8, options->CheckBoxCreateWipeReport->height() / 2));
      QTest::mouseClick(options->BitBtnOk, Qt::LeftButton);
    });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionOptions"));
    ASSERT_TRUE(W().fRecovery->FWipeParams->FWriteReport) << "the box was not ticked";
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("KVTEST Walk Disk"));
    ASSERT_TRUE(ToToolsPage()) << "the settings do not offer the disk tools";
    if (!DiskTool(4)) GTEST_SKIP() << "the settings do not offer the disk wipe";
    ASSERT_TRUE(Choose(W().ChooserDiskTools, 4));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck);
    TWindowWatch read([](QWidget* w) { return dynamic_cast<TFormWipeReport*>(w) != nullptr; },
                      [&](QWidget* w) {
                        auto* form = static_cast<TFormWipeReport*>(w);
                        report = form->Memo1->toPlainText().toStdString();
                        QTest::mouseClick(form->ButtonClose, Qt::LeftButton);
                      });
    Fake.Answers = {mrYes, mrYes};
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(WaitFor([&] { return read.Fired && !QApplication::activeModalWidget(); }, 60000)) << "no report shown";
  });
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(ReadWholeFile((devices.Root / "dev" / "sdk").string()), std::string(8192 * 512, '\0')) << "not wiped";
  for (const std::string& part : {std::string("/dev/sdk"), std::string("Walk Disk"), Tr("core_wipe_methodzerowrite"),
                                  std::string("4194304 of 4194304 bytes"), Tr("core_wiped")})
    EXPECT_NE(report.find(part), std::string::npos) << part << " not in the report:\n" << report;
}

}  // namespace diskwrites_test
