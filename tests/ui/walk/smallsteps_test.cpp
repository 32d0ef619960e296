// ctest-labels: ui-walk
// Small steps a user takes and what they must do: "h" on the volume page with the focus in the disk
// list; the tool bar's buttons following their switches; Properties only with an item; Save with only
// a folder chosen in the result tree; the search box after the results go; Continue and Back where the
// pointer left them; the disk list's column header; the welcome page's right-hand picture.
#include <QHeaderView>

#include "core/config.h"
#include "core/gui/pictures.h"
#include "engine/recovery.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/views/gradientheader.h"

namespace walk {
namespace smallsteps_test {


class SmallStepsWalk : public WalkTest {
protected:
  // Where a widget is on the screen.
  static QRect ScreenRect(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }
  bool MenuItemEnabled(const char* menu, const char* action) { return MenuClick(menu, action, true); }
};

// The disk list has the focus after a click on a row; "h" shows or hides the fixed disks all the same,
// in either letter case, and again when pressed again. Its new list would drop the loaded image: "h"
// asks first, Return keeps the list (and the setting) as it was.
TEST_F(SmallStepsWalk, HInTheDiskListTogglesTheFixedDisks) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_EQ(QApplication::focusWidget(), W().SelectVolumeTreeListView) << "the click leaves the focus in the list";
    struct TCase {
      Qt::KeyboardModifiers Modifiers;
      const char* What;
      int Answer;     // to the question, when one is asked
      bool Asked;     // the image is listed
      bool Switches;  // the setting and the list change
    };
    for (const TCase& c : {TCase{Qt::NoModifier, "h, Return", TFakeDialogs::PressEnter, true, false},
                           TCase{Qt::NoModifier, "h, Yes", mrYes, true, true},
                           TCase{Qt::ShiftModifier, "H", mrYes, false, true},
                           TCase{Qt::NoModifier, "h again", mrYes, false, true}}) {
      const bool before = Config->GetBool("media", "showFixed", true);
      const int refreshes = LogCount("TForm1.refreshdiskTreeSelVol");
      const size_t asked = Fake.Asked.size();
      Fake.Answers = {c.Answer};
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &W(), Qt::Key_H, c.Modifiers);
      Settle();
      ASSERT_EQ(Fake.Asked.size(), asked + (c.Asked ? 1 : 0)) << c.What;
      if (c.Asked) {
        const TFakeDialogs::TAsked& q = Fake.Asked.back();
        EXPECT_NE(q.Text.find("walk-fat32.img"), std::string::npos) << c.What << ": the image is not named: " << q.Text;
        EXPECT_EQ(q.Default, mrNo) << c.What;
      }
      EXPECT_EQ(Config->GetBool("media", "showFixed", true), c.Switches ? !before : before) << c.What;
      EXPECT_EQ(LogCount("TForm1.refreshdiskTreeSelVol"), refreshes + (c.Switches ? 1 : 0)) << c.What;
      EXPECT_EQ(RowWithText(W().SelectVolumeTreeListView, "walk-fat32.img").isValid(), !c.Switches && c.Asked) << c.What;
      // Hidden fixed disks are said on the page: a list they leave empty otherwise gives no reason.
      int fixed = 0;
      for (int32_t i = 0; i < W().fDiskManager->getDiskCount(); ++i)
        if (TDisk* d = W().fDiskManager->GetDisk(i); d && d->GetMediaType() == 3) ++fixed;
      const bool hidden = fixed > 0 && !Config->GetBool("media", "showFixed", true);
      EXPECT_EQ(W().LabelWizardHeaderText->text().contains("press H to list"), hidden)
          << c.What << ": " << W().LabelWizardHeaderText->text().toStdString();
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The tool bar's Options, refresh, About, RAID and Save buttons show as their [main] switches say; the
// commands stay in the menus. First the shipped switches, then each one turned the other way.
TEST_F(SmallStepsWalk, ToolButtonsFollowTheirSwitches) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  struct TButton {
    const char* Command;
    const char* Switch;
    bool Shipped;    // korvesta.ini's value
    bool OnResults;  // its command is there on the results page, else on the volume page
  };
  const TButton buttons[] = {
      {"ActionOptions", "ToolButtonOptionsVisible", true, false},
      {"ActionrefreshdiskTree", "ToolButtonRefreshDiskListVisible", true, false},
      {"ActionAbout", "ToolButtonAboutVisible", false, false},
      {"ActionSave", "ToolButtonSaveVisible", true, true},
  };
  auto walkAndLook = [&](bool turned) {
    RunProgram([&] {
      auto look = [&](bool onResults) {
        for (const TButton& b : buttons) {
          if (b.OnResults != onResults) continue;
          QWidget* button = ToolButtonOf(b.Command);
          EXPECT_EQ(button && button->isVisible(), b.Shipped != turned) << b.Switch << (turned ? " (turned)" : " (shipped)");
          EXPECT_TRUE(NamedAction(b.Command)->isVisible()) << b.Command << " left the menu";
        }
      };
      ASSERT_TRUE(OpenImage(fat.Path));
      look(false);
      ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
      look(true);
      if (!turned)
        for (const TButton& b : buttons) Config->SetValue("main", b.Switch, b.Shipped ? "0" : "1");
    });
    EXPECT_EQ(Exit, 0);
  };
  walkAndLook(false);
  walkAndLook(true);
}

// Edit, Properties is there only with an item to show: disabled before any result and with no row
// chosen, enabled for a chosen row, where it shows that row's item.
TEST_F(SmallStepsWalk, PropertiesNeedAnItem) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    EXPECT_FALSE(MenuItemEnabled("MenuItemEdit", "ActionProperties")) << "enabled on the volume page";
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_TRUE(OpenFolderListing("Readme for the family.txt"));
    EXPECT_FALSE(MenuItemEnabled("MenuItemEdit", "ActionProperties")) << "enabled with no row chosen";
    const int row = GridRow("Readme for the family.txt");
    ClickRow(W().NewFileListGrid, GridCell(row));
    TVolumeItem* item = W().TableItem(row);
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionProperties"));
    ASSERT_TRUE(WaitFor([] { return FormProperties && FormProperties->isVisible(); })) << "no properties window";
    EXPECT_NE(FormProperties->GetGridText().find(item->getName()), std::string::npos) << "the properties show another item";
    FormProperties->close();
  });
  EXPECT_EQ(Exit, 0);
}

// With no row chosen, the folder the result tree shows is the selection: right after the scan (the
// root) and after a folder row was opened. Save then saves that folder's files.
TEST_F(SmallStepsWalk, SaveTakesTheTreesFolderWhenNoRowIsChosen) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  struct TCase {
    const char* What;
    const char* OpenTo;    // a row the table must list first; nullptr for the root as the scan leaves it
    const char* Expected;  // a file the save must give back
    const char* SavedAs;   // its path below the saved folder
  };
  const TCase cases[] = {
      {"the root after the scan", nullptr, "Readme for the family.txt", "Readme for the family.txt"},
      {"an opened folder", "Birthday invitation.txt", "Documents/Letters/Birthday invitation.txt",
       "Letters/Birthday invitation.txt"},
  };
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    int n = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      if (c.OpenTo) {
        ASSERT_TRUE(OpenFolderListing(c.OpenTo));
      }
      ASSERT_EQ(W().NewFileListGrid->selectedCount(), 0);
      const std::string folder = Images / ("saved-" + std::to_string(n++));
      std::filesystem::create_directories(folder);
      Fake.FileNames.push_back(folder + "/" + kProposedName);
      ASSERT_TRUE(ToolClick("ActionSave"));
      ASSERT_TRUE(WaitFor([&] { return !SavedAs(FilesBelow(folder), c.SavedAs).empty(); })) << "nothing saved";
      const auto saved = FilesBelow(folder);
      EXPECT_EQ(saved.at(SavedAs(saved, c.SavedAs)), fat.Files.at(c.Expected));
    }
  });
  EXPECT_EQ(Exit, 0);
}

// A search with a wildcard ("*.jpgdata") finds the names it describes, and only those.
TEST_F(SmallStepsWalk, AWildcardSearchFindsTheNamesItDescribes) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    QTest::mouseClick(W().EditSearch, Qt::LeftButton);
    QTest::keyClicks(W().EditSearch, "*.JPGDATA");
    ASSERT_TRUE(ButtonClick(W().ImageSearch, "search"));
    ASSERT_TRUE(WaitFor([&] { return W().fTableModel && W().fTableModel->Folder() == W().fRecovery->SearchResultsItem(); }));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    const QStringList found = GridNames();
    EXPECT_FALSE(found.isEmpty()) << "the wildcard search found nothing";
    for (const QString& name : found) EXPECT_TRUE(name.endsWith(".jpgdata")) << name.toStdString();
    EXPECT_TRUE(found.contains("Mountain hike.jpgdata")) << found.join(", ").toStdString();
  });
  EXPECT_EQ(Exit, 0);
}

// A keyword searched in one result is gone when the results go: when another image is picked, and
// when another scan starts.
TEST_F(SmallStepsWalk, TheSearchBoxIsClearedWithTheResults) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const TMadeImage other = MakeFat32Image(Images, "walk-other.img");
  if (!other) GTEST_SKIP() << other.Why;
  const QString prompt = QString::fromStdString(Tr("other_searchkeyword"));
  auto search = [&](const char* keyword) {
    QTest::mouseClick(W().EditSearch, Qt::LeftButton);
    ASSERT_TRUE(W().EditSearch->text().isEmpty()) << "the prompt stays when the box is entered";
    QTest::keyClicks(W().EditSearch, keyword);
    ASSERT_TRUE(ButtonClick(W().ImageSearch, "search"));
    ASSERT_TRUE(WaitFor([&] { return W().fTableModel && W().fTableModel->Folder() == W().fRecovery->SearchResultsItem(); }));
    ASSERT_EQ(W().EditSearch->text().toStdString(), keyword);
  };
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_TRUE(LoadImage(other.Path));
    ASSERT_TRUE(PickDisk(fat.Path));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    search("garden");
    // Another image.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Back());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    ASSERT_TRUE(PickDisk(other.Path));
    EXPECT_EQ(W().EditSearch->text().toStdString(), prompt.toStdString()) << "after another image was picked";
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    EXPECT_EQ(W().EditSearch->text().toStdString(), prompt.toStdString()) << "on the other image's results";
    search("letter");
    // Another scan of the same image.
    ASSERT_TRUE(Back());
    ASSERT_TRUE(Back());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)));
    ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    EXPECT_EQ(W().EditSearch->text().toStdString(), prompt.toStdString()) << "after another scan";
  });
  EXPECT_EQ(Exit, 0);
}

// A double click on Continue where it leads to the results (from the scenario page with Browse, from
// the check page with a scan): the first click goes forward, the second finds no Back in Continue's
// place and leaves the results shown. Continue itself stays put from the scenario to the check page.
TEST_F(SmallStepsWalk, ADoubleClickOnContinueDoesNotGoBack) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  struct TCase {
    TScanType Scenario;
    const char* What;
  };
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_TRUE(Continue());
    for (const TCase& c : {TCase{TScanType::scanBrowse, "Browse, from the scenario page"},
                           TCase{TScanType::scanDeletedFiles, "deleted files, from the check page"}}) {
      SCOPED_TRACE(c.What);
      ASSERT_EQ(ContentPage(), W().TabSheetWizardScenario);
      ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(c.Scenario)));
      if (c.Scenario != TScanType::scanBrowse) {
        const QRect onScenario = ScreenRect(W().BitBtnWizardContinue);
        ASSERT_TRUE(Continue());
        ASSERT_EQ(ContentPage(), W().TabSheetWizardCheck) << ContentName();
        EXPECT_EQ(ScreenRect(W().BitBtnWizardContinue), onScenario) << "Continue moved away from the pointer";
      }
      const QRect continueAt = ScreenRect(W().BitBtnWizardContinue);
      const QPoint at = continueAt.center();
      // A double click: two clicks at the same place of the screen, each on what is there at its time.
      for (int click = 0; click < 2; ++click) {
        QWidget* there = QApplication::widgetAt(at);
        ASSERT_NE(there, nullptr);
        const QPoint local = there->mapFromGlobal(at);
        if (click == 0) {
          ASSERT_EQ(there, W().BitBtnWizardContinue);
        }
        QTest::mouseClick(there, Qt::LeftButton, {}, local);
        Settle();
      }
      EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover) << "the double click ended on " << ContentName();
      if (ContentPage() != W().TabSheetWizardRecover) return;
      ASSERT_TRUE(CanGoBack());
      EXPECT_FALSE(ScreenRect(W().BitBtnWizardBack).intersects(continueAt)) << "Back took Continue's place";
      ASSERT_TRUE(Back());
      ASSERT_TRUE(Back());
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The disk list's column titles stand on the gradient header: its top row has the header's light
// colour.
TEST_F(SmallStepsWalk, TheDiskListHasTheGradientHeader) {
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    QHeaderView* header = W().SelectVolumeTreeListView->header();
    ASSERT_NE(dynamic_cast<TGradientHeaderControl*>(header), nullptr) << "the list has another header";
    ASSERT_TRUE(header->isVisible());
    EXPECT_EQ(header->model()->headerData(0, Qt::Horizontal).toString(), QString::fromStdString(Tr("vol_volumes")));
    const QImage picture = header->grab().toImage();
    const QColor top = picture.pixelColor(header->sectionSize(0) / 2, 2);
    const QColor want = ToQColor(ScaleColor(0xC0C9C9, 1.25));
    EXPECT_LE(std::abs(top.red() - want.red()) + std::abs(top.green() - want.green()) + std::abs(top.blue() - want.blue()), 12)
        << top.name().toStdString() << " where the header's top is " << want.name().toStdString();
  });
  EXPECT_EQ(Exit, 0);
}

// The welcome page as shipped, then with the right-hand picture's switch turned the other way: the
// picture shows in place of the title and the company line, at its own size or filling its place as
// its settings say; without it the title and the company line show.
TEST_F(SmallStepsWalk, WelcomePictureFollowsItsSwitch) {
  const QImage shipped(QString::fromStdString(KvBinaryDir() + "/app/images/wiz_welcome_right.png"));
  ASSERT_FALSE(shipped.isNull()) << "the program ships no welcome picture";
  struct TLook {
    bool Shown, AutoSize, Stretch;
  };
  auto look = [&](const TLook& want, const std::string& what) {
    SCOPED_TRACE(what);
    auto* picture = Named<QLabel>("ImageWizardWelcomeRight");
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(W().PageControlWizardContent->currentWidget(), W().TabSheetWizardWelcome);
    EXPECT_EQ(picture->isVisible(), want.Shown);
    EXPECT_EQ(W().LabelWelcomeTitle->isVisible(), !want.Shown);
    auto* company = Named<QLabel>("LabelWizardWelcome2");
    ASSERT_NE(company, nullptr);
    EXPECT_EQ(company->isVisible(), !want.Shown);
    const std::string companyName = Config->GetValue("about", "company", "");
    EXPECT_FALSE(companyName.empty()) << "the shipped settings name no company";
    EXPECT_EQ(company->text().toStdString(), TrFmt("wiz_welcome_top2", companyName));
    if (!want.Shown) return;
    ASSERT_FALSE(picture->pixmap().isNull()) << "the picture was not loaded";
    EXPECT_EQ(picture->pixmap().toImage().convertToFormat(QImage::Format_RGB32), shipped.convertToFormat(QImage::Format_RGB32));
    if (want.AutoSize) {
      EXPECT_EQ(picture->size(), shipped.size());
    }
    // What the user sees: stretched, the picture's corners are the control's corners.
    const QImage seen = picture->grab().toImage();
    ASSERT_FALSE(seen.isNull());
    auto near = [](QColor a, QColor b) {
      return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 24;
    };
    const QPoint lastSeen(seen.width() - 1, seen.height() - 1), lastShipped(shipped.width() - 1, shipped.height() - 1);
    if (want.Stretch || want.AutoSize) {
      EXPECT_TRUE(near(seen.pixelColor(0, 0), shipped.pixelColor(0, 0))) << seen.pixelColor(0, 0).name().toStdString();
      EXPECT_TRUE(near(seen.pixelColor(lastSeen), shipped.pixelColor(lastShipped)))
          << seen.pixelColor(lastSeen).name().toStdString();
    }
    if (want.Stretch) {
      EXPECT_GT(picture->width() * picture->height(), shipped.width() * shipped.height()) << "not stretched";
    }
  };
  // The shipped switches, read as the program reads its settings; each run sets the next run's
  // switches in the user's settings, as the program keeps them between starts.
  std::vector<std::pair<std::string, TLook>> runs = {{"as shipped", {}}};
  for (size_t i = 0; i < runs.size(); ++i) {
    RunProgram([&] {
      if (i == 0) {
        runs[0].second = {Config->GetBool("main", "wiz_welcome_right_enabled", false),
                          Config->GetBool("main", "wiz_welcome_right_autosize", false),
                          Config->GetBool("main", "wiz_welcome_right_stretch", false)};
        if (runs[0].second.Shown)
          runs.push_back({"switched off", {false, false, false}});
        else
          runs.insert(runs.end(), {{"switched on, own size", {true, true, false}}, {"switched on, stretched", {true, false, true}}});
      }
      look(runs[i].second, runs[i].first);
      if (i + 1 == runs.size()) return;
      const TLook& next = runs[i + 1].second;
      Config->SetValue("main", "wiz_welcome_right_enabled", next.Shown ? "1" : "0");
      Config->SetValue("main", "wiz_welcome_right_autosize", next.AutoSize ? "1" : "0");
      Config->SetValue("main", "wiz_welcome_right_stretch", next.Stretch ? "1" : "0");
    });
    EXPECT_EQ(Exit, 0) << runs[i].first;
  }
}

}  // namespace smallsteps_test
}  // namespace walk
