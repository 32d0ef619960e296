// ctest-labels: ui-walk
// Every window opens from its menu item or button and closes; every command the settings leave
// visible is bound to a visible menu item, tool button, chooser entry or pop-up item; the main menu
// holds the menus a user looks for, each with its commands.
#include <array>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QMainWindow>
#include <QSpinBox>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTableWidget>
#include <QTreeView>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <tuple>

#include "core/config.h"
#include "core/printf.h"
#include "core/version.h"
#include "storage/diskmanager.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/aboutbox.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/raidform.h"
#include "ui/dialogs/remoterecform.h"
#include "ui/dialogs/reportform.h"
#include "ui/dialogs/smartform.h"
#include "ui/views/diskviewer.h"
#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"
#include "ui/views/thumbbrowser.h"
#include "ui/views/viewerform.h"

namespace windows_test {
using namespace walk;

// Chooses the entry of a drop-down list as a person's pick does.
void ChooseEntry(QComboBox* combo, int index) {
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

// The RAID window set to a set without parity of count members, member m the loaded image "m<m>.img";
// eachMember runs after each member is chosen.
void ChooseMembers(TRAIDForm* raid, int count, const std::function<void(int)>& eachMember = nullptr) {
  ChooseEntry(raid->ComboBoxType, 0);
  raid->SpinEditComponentCount->setValue(count);
  for (int m = 0; m < count; ++m) {
    const QString file = QString::fromStdString("m" + std::to_string(m) + ".img");
    for (int i = 0; i < raid->FDiskCombos[m]->count(); ++i)
      if (raid->FDiskCombos[m]->itemText(i).contains(file)) {
        ChooseEntry(raid->FDiskCombos[m], i);
        break;
      }
    if (eachMember) eachMember(m);
  }
}

// The image striped over count members (m0.img, ...) in 64 KiB units, in a new folder of images; the
// folder, or "" with the splitter's output in why.
std::string SplitIntoMembers(const TTempDir& images, const std::string& image, const std::string& name, int count,
                             std::string& why) {
  const std::string members = images / name;
  std::filesystem::create_directories(members);
  int code = -1;
  why = RunCapture({Python3(), KvSourceDir() + "/tests/storage/raid_split.py", image, members, std::to_string(count),
                    "none", "128", "0"},
                   &code);
  return code == 0 ? members : std::string();
}

// A nearly empty FAT16 volume: its tables, root folder and one small file lie in its first 64 KiB. "" when
// a tool failed.
std::string NearlyEmptyFat16(const TTempDir& images) {
  const std::string image = images / "nearlyempty.img";
  int code = -1;
  RunCapture({"mkfs.fat", "-F", "16", "-s", "1", "-R", "1", "-r", "16", "-n", "NEW", "-C", image, "4096"}, &code);
  if (code != 0) return {};
  RunCapture({"mcopy", "-i", image, images.WriteFile("NOTE.TXT", std::string(3000, 'n')), "::/"}, &code);
  return code == 0 ? image : std::string();
}

class WindowsWalk : public WalkTest {
protected:
  // The window shows real texts: a caption, and no text that is a language key.
  void ExpectRealTexts(QWidget* w, const std::string& what) {
    static const std::set<std::string> keys = LanguageKeys();
    EXPECT_FALSE(w->windowTitle().trimmed().isEmpty()) << what << " has no caption";
    std::set<std::string> texts;
    CollectTextsOf(w, texts);
    EXPECT_GE(texts.size(), 2u) << what << " shows no texts";
    for (const std::string& t : texts) EXPECT_FALSE(keys.count(t)) << what << " shows the raw key \"" << t << "\"";
  }

  // Waits for the window to be shown (by the click just made) and looks at its texts; close then closes it
  // (its own button, or its close box) and the window must be gone.
  template <class T>
  void SeenAndClosed(T* const& window, const std::string& what, const std::function<void(T*)>& close) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(WaitFor([&] { return window && window->isVisible(); })) << what << " does not open";
    ExpectRealTexts(window, what);
    close(window);
    EXPECT_TRUE(WaitFor([&] { return !window->isVisible(); })) << what << " does not close";
  }
  static void CloseBox(QWidget* w) { w->close(); }

  // Clicks the menu item; the first shown window of type T is looked at and closed by closeIt (its close
  // box when none is given), from inside its own loop when it is modal.
  template <class T>
  void OpenAndClose(const char* menu, const char* action, const std::string& what,
                    std::function<void(T*)> closeIt = nullptr) {
    SCOPED_TRACE(what);
    QPointer<QWidget> seen;
    bool looked = false;
    TWindowWatch watch([](QWidget* w) { return dynamic_cast<T*>(w) != nullptr; },
                       [&](QWidget* w) {
                         seen = w;
                         ExpectRealTexts(w, what);
                         if (closeIt) closeIt(static_cast<T*>(w));
                         else w->close();
                         looked = true;
                       });
    ASSERT_TRUE(MenuClick(menu, action));
    // The watch fires when it sees the window and looks at it from the event loop right after: a window
    // that is not modal is looked at only once the loop has run again.
    EXPECT_TRUE(WaitFor([&] { return looked; })) << what << " does not open";
    EXPECT_TRUE(WaitFor([&] { return !seen || !seen->isVisible(); })) << what << " does not close";
  }

  // From the volume page with the image picked: the scan, and the folder holding the file.
  void ResultsWithFile(const QString& file) {
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_TRUE(OpenFolderListing(file));
  }
};

TEST_F(WindowsWalk, EveryWindowOpensFromItsMenuAndCloses) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    // Its switches read as words: an image file is no lost volume, no whole physical disk, no system volume.
    OpenAndClose<TFormDiskInfo>("MenuItemExtras", "ActionDiskInfo", "disk and volume information", [](TFormDiskInfo* info) {
      for (const char* key : {"diskinfo_lost", "diskinfo_iswholePhysicalDisk", "diskinfo_IsSystemVolume"}) {
        const int row = info->FindRow(key);
        EXPECT_GT(row, 0) << key;
        if (row > 0) {
          EXPECT_EQ(info->ValueOf(row), Tr("gui_No")) << key;
        }
      }
      info->close();
    });

    // The disk viewer, and from its Search menu the search and the offset windows.
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
    ASSERT_TRUE(WaitFor([] { return FormDiskViewer && FormDiskViewer->isVisible(); })) << "disk viewer";
    ExpectRealTexts(FormDiskViewer, "disk viewer");
    ASSERT_TRUE(MenuBarClick(FormDiskViewer->menuBar(), FormDiskViewer->MenuItemSearch, FormDiskViewer->MenuItemSettings,
                             "disk viewer: Search / search window"));
    SeenAndClosed<TFormSearch>(FormSearch, "disk viewer search", CloseBox);
    ASSERT_TRUE(MenuBarClick(FormDiskViewer->menuBar(), FormDiskViewer->MenuItemSearch, FormDiskViewer->MenuItemResults,
                             "disk viewer: Search / offsets window"));
    SeenAndClosed<TFormOfs>(FormOfs, "disk viewer offsets", CloseBox);
    FormDiskViewer->close();
    EXPECT_TRUE(WaitFor([] { return !FormDiskViewer->isVisible(); }));

    // The commands of a row: each after a click on the row, as a user's click gives the grid the focus.
    ResultsWithFile("Readme for the family.txt");
    auto clickFile = [&] { ClickRow(W().NewFileListGrid, GridCell(GridRow("Readme for the family.txt"))); };
    clickFile();
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionProperties"));
    ASSERT_TRUE(WaitFor([] { return FormProperties && FormProperties->isVisible(); })) << "item properties";
    EXPECT_NE(FormProperties->GetGridText().find("Readme for the family.txt"), std::string::npos)
        << "the properties name another item";
    // What the item and its volume are, in words; no class name of the program anywhere in the table.
    EXPECT_EQ(FormProperties->CellText(FormProperties->FindRow("prop_itemClass"), 2),
              TrFmt("prop_kind_file", std::string("FAT32")));
    EXPECT_EQ(FormProperties->CellText(FormProperties->FindRow("prop_volClass"), 2), "FAT32");
    for (int row = 1; row <= FormProperties->StringGrid1->rowCount(); ++row) {
      const std::string value = FormProperties->CellText(row, 2);
      const bool className = value.size() > 2 && value[0] == 'T' && std::isupper(static_cast<unsigned char>(value[1])) &&
                             value.find(' ') == std::string::npos &&
                             (value.ends_with("Volume") || value.ends_with("Item"));
      EXPECT_FALSE(className) << FormProperties->CellText(row, 1) << ": " << value;
    }
    SeenAndClosed<TFormProperties>(FormProperties, "item properties",
                                   [this](TFormProperties* f) { ButtonClick(f->ButtonOk, "properties OK"); });
    clickFile();
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionView"));
    SeenAndClosed<TViewerForm>(ViewerForm, "item viewer", CloseBox);

    // The item added to the scan report, and the report viewer showing it.
    clickFile();
    Fake.Asked.clear();
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionAddToScanReport"));
    EXPECT_NE(ReadWholeFile(LogFileName).find("Readme for the family.txt"), std::string::npos)
        << "the item does not reach the scan report";
    // Its end is told as what it did, not as a folder report written.
    ASSERT_EQ(Fake.Asked.size(), 1u);
    EXPECT_EQ(Fake.Asked[0].Text, Tr("other_addtoscanreport_finishedmsg"));
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewScanReport"));
    ASSERT_TRUE(WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); })) << "scan report viewer";
    EXPECT_TRUE(FormReport->RichMemo->toPlainText().contains("Readme for the family.txt"))
        << "the report viewer does not show the item added";
    SeenAndClosed<TFormReport>(FormReport, "scan report viewer", CloseBox);

    // The folder report: a file dialog, a worker, its message.
    ClickRow(W().fFolderTree, W().SelectedFolderNode());
    Fake.FileNames.push_back(Images / "folder report.html");
    ASSERT_TRUE(MenuClick("MenuItemFile", "ActionSaveFolderReport"));
    EXPECT_TRUE(std::filesystem::exists(Images / "folder report.html"));

    // The version is the project's, in the box and in the window's caption.
    const std::string version =
        Sprintf("%d.%d.%d.%d", KV_VERSION_MAJOR, KV_VERSION_MINOR, KV_VERSION_BUILD, KV_VERSION_REVISION);
    EXPECT_TRUE(W().windowTitle().contains(QString::fromStdString("(" + version + ")"))) << W().windowTitle().toStdString();
    OpenAndClose<TAboutBox>("MenuItemHelp", "ActionAbout", "about", [&](TAboutBox* w) {
      EXPECT_TRUE(w->LabelVersion->text().contains(QString::fromStdString(version))) << w->LabelVersion->text().toStdString();
      ButtonClick(w->ButtonOK, "about OK");
    });
    OpenAndClose<TOptionsForm>("MenuItemExtras", "ActionOptions", "options",
                               [this](TOptionsForm* w) { ButtonClick(w->BitBtnCancel, "options Cancel"); });
    OpenAndClose<TremoteRecFrm>("MenuItemExtras", "ActionRemoteRecovery", "remote recovery",
                                [this](TremoteRecFrm* w) { ButtonClick(w->ButtonClose, "remote recovery Close"); });

    // The thumbnails, where the settings turn them on.
    if (W().fThumbBrowser) {
      W().PageControlRecover->setCurrentWidget(W().TabSheetThumbnails);
      EXPECT_TRUE(WaitFor([this] { return W().fThumbBrowser->isVisible(); }));
    }
  });
  EXPECT_EQ(Exit, 0);
}

// Escape closes the windows that are no dialogs, as it closes the dialogs: the disk information, the disk
// viewer's search and offset windows, a file's properties and its viewer. The key goes where the user's
// focus is in the window.
TEST_F(WindowsWalk, EscapeClosesTheWindows) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    // The windows are made at start-up and live until the end.
    auto escape = [&](QWidget* window, const std::string& what) {
      SCOPED_TRACE(what);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(WaitFor([&] { return window->isVisible(); })) << what << " does not open";
      Activate(window);
      Settle();
      QWidget* focus = window->focusWidget();
      QTest::keyClick(focus && focus->isVisible() ? focus : window, Qt::Key_Escape);
      EXPECT_TRUE(WaitFor([&] { return !window->isVisible(); })) << what << " stays open after Escape";
    };
    ASSERT_TRUE(OpenImage(fat.Path));
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionDiskInfo"));
    escape(FormDiskInfo, "disk information");

    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
    ASSERT_TRUE(WaitFor([] { return FormDiskViewer && FormDiskViewer->isVisible(); })) << "disk viewer";
    for (auto [item, window, what] : {std::tuple<QAction*, QWidget*, const char*>{FormDiskViewer->MenuItemSettings, FormSearch, "search window"},
                                      {FormDiskViewer->MenuItemResults, FormOfs, "offsets window"}}) {
      ASSERT_TRUE(MenuBarClick(FormDiskViewer->menuBar(), FormDiskViewer->MenuItemSearch, item, what));
      escape(window, what);
    }
    FormDiskViewer->close();
    EXPECT_TRUE(WaitFor([] { return !FormDiskViewer->isVisible(); }));

    ResultsWithFile("Readme for the family.txt");
    for (auto [command, window, what] : {std::tuple<const char*, QWidget*, const char*>{"ActionProperties", FormProperties, "properties"},
                                         {"ActionView", ViewerForm, "item viewer"}}) {
      ClickRow(W().NewFileListGrid, GridCell(GridRow("Readme for the family.txt")));
      ASSERT_TRUE(MenuClick("MenuItemEdit", command));
      escape(window, what);
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The scan report viewer's Open, as a person chooses a file that is no report: a 16 MB binary is told as
// no text before it is read (it froze the window for 18 s and was shown as a report), and the report
// shown stays; a saved report opens.
TEST_F(WindowsWalk, TheReportViewerOpensOnlyText) {
  std::string binary(16 << 20, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 2654435761u) >> 11);
  const std::string picture = Images.WriteFile("holiday.jpg", binary);
  const std::string saved = Images.WriteFile("saved report.txt", "Scan report\r\n12:00:02  00000001  REPORT  : kept line\r\n");
  RunProgram([&] {
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewScanReport"));
    ASSERT_TRUE(WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); })) << "scan report viewer";
    const QString shown = FormReport->RichMemo->toPlainText();
    Fake.Asked.clear();
    Fake.FileNames = {picture};
    ASSERT_TRUE(ButtonClick(FormReport->ButtonOpen, "scan report: Open"));
    ASSERT_EQ(Fake.Asked.size(), 1u) << "the refusal is not told";
    EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Error);
    EXPECT_EQ(Fake.Asked[0].Text, TrFmt("frmreport_nottext", picture));
    EXPECT_EQ(FormReport->RichMemo->toPlainText(), shown) << "the report shown changed";

    Fake.Asked.clear();
    Fake.FileNames = {saved};
    ASSERT_TRUE(ButtonClick(FormReport->ButtonOpen, "scan report: Open"));
    ASSERT_TRUE(WaitFor([] { return !FormReport->Reading(); }));
    EXPECT_TRUE(Fake.Asked.empty());
    EXPECT_TRUE(FormReport->RichMemo->toPlainText().contains("REPORT  : kept line"));
    FormReport->close();
  });
  EXPECT_EQ(Exit, 0);
}

// A text of 60 MB opened in the scan report viewer (63 MB froze the window for 36-39 s, and 584 MB stayed
// once it was closed): the click on Open comes back while the file is still read and the window answers
// meanwhile: Escape closes it, which stops the read and leaves no line held. Opened again and left to
// read, it shows the whole text and says how far the read came while it ran.
TEST_F(WindowsWalk, ALargeReportOpensWhileTheWindowAnswers) {
  const std::string large = Images / "large report.txt";
  int64_t lines = 0;
  {
    std::ofstream out(large, std::ios::binary);
    for (; out.tellp() < 60'000'000; ++lines)
      out << "12:00:02  00000001  REPORT  : line " << lines << " of a large report, as a long scan writes it\r\n";
  }
  RunProgram([&] {
    auto openLarge = [&] {
      if (!MenuClick("MenuItemExtras", "ActionViewScanReport")) return false;
      if (!WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); })) return false;
      Fake.FileNames = {large};
      return ButtonClick(FormReport->ButtonOpen, "scan report: Open");
    };
    ASSERT_TRUE(openLarge());
    EXPECT_TRUE(FormReport->Reading()) << "the click on Open came back only once the file was read";
    EXPECT_TRUE(FormReport->RichMemo->toPlainText().contains(QString::fromStdString(TrFmt("frmreport_reading", large, "0"))))
        << FormReport->RichMemo->toPlainText().toStdString();
    QTest::keyClick(FormReport, Qt::Key_Escape);
    EXPECT_FALSE(FormReport->isVisible());
    EXPECT_FALSE(FormReport->Reading()) << "the read goes on in the closed window";
    EXPECT_EQ(FormReport->LineCount(), 0) << "the closed window holds the report";

    ASSERT_TRUE(openLarge());
    ASSERT_TRUE(WaitFor([] { return !FormReport->Reading(); }));
    ASSERT_EQ(FormReport->LineCount(), lines + 5);
    EXPECT_EQ(FormReport->RichMemo->Shown(static_cast<int>(lines) + 3).toStdString(),
              "12:00:02  00000001  REPORT  : line " + std::to_string(lines - 1) + " of a large report, as a long scan writes it");
    QTest::keyClick(FormReport, Qt::Key_Escape);
    EXPECT_EQ(FormReport->LineCount(), 0);
  });
  EXPECT_EQ(Exit, 0);
}

// The S.M.A.R.T. window from the diagnostics page's button: an image disk has no data to show, but the
// window opens with its texts and closes.
TEST_F(WindowsWalk, SmartWindowOpensFromTheDiagnosticsPage) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  bool offered = true;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(fat.Path));
    if (!ToDiagnosticsPage(offered)) {
      ASSERT_FALSE(offered) << "the diagnostics page was not reached";
      return;
    }
    ASSERT_TRUE(ButtonClick(W().ButtonSMART, "S.M.A.R.T. button"));
    // The user reads why there are no values, not the log lines of the window and of the reader.
    ASSERT_TRUE(WaitFor([] { return FormSMART && FormSMART->isVisible(); }));
    Settle();
    const std::string memo = FormSMART->MemoDiskInfo->toPlainText().toStdString();
    ASSERT_NE(W().fSelectedDisk, nullptr);
    EXPECT_EQ(memo, TrFmt("smart_nophysicaldisk", W().fSelectedDisk->GetName()));
    EXPECT_NE(memo.find(std::filesystem::path(fat.Path).filename().string()), std::string::npos) << memo;
    EXPECT_EQ(FormSMART->StringGrid1->rowCount(), 0);
    SeenAndClosed<TFormSMART>(FormSMART, "S.M.A.R.T.", CloseBox);
  });
  if (!offered) GTEST_SKIP() << "the settings do not offer the diagnostics scenario";
  EXPECT_EQ(Exit, 0);
}

// The RAID window from the Extras menu on the volume page of the RAID media kind. The shipped settings
// leave that kind switched off (choosing it says the feature is not available); the walk's own settings
// switch it on. Its member lists offer the loaded image; Cancel closes it and adds no set.
TEST_F(WindowsWalk, RaidWindowOpensFromTheExtrasMenu) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  TFakeDevices devices;
  AddDrive(devices, "sdk", 8192, 160, "Member Disk");
  RunProgram([&] {
    Config->SetValue("raid", "enable", "1");
    ASSERT_TRUE(ToVolumePage(4));
    ASSERT_TRUE(LoadImage(fat.Path));
    const int disksBefore = DiskManager ? DiskManager->getDiskCount() : 0;
    // The names the disk list gives its rows: a drive with its device.
    QStringList listed;
    QAbstractItemModel* list = W().SelectVolumeTreeListView->model();
    for (int r = 0; r < list->rowCount(); ++r) {
      listed << list->index(r, 0).data().toString();
      for (int c = 0; c < list->rowCount(list->index(r, 0)); ++c) listed << list->index(c, 0, list->index(r, 0)).data().toString();
    }
    ASSERT_TRUE(listed.join("|").contains("/dev/sdk")) << listed.join(" | ").toStdString();
    bool memberOffered = false;
    OpenAndClose<TRAIDForm>("MenuItemExtras", "ActionReconstructRAID", "RAID", [&](TRAIDForm* raid) {
      // Every disk and volume is offered as a member under the name the disk list gives it.
      for (const QString& name : listed) {
        bool offered = false;
        for (int i = 0; i < raid->FDiskCombos[0]->count(); ++i) offered |= raid->FDiskCombos[0]->itemText(i).trimmed().startsWith(name + ",");
        EXPECT_TRUE(offered) << name.toStdString() << " is not offered under its listed name";
      }
      int imageRow = -1;
      for (int i = 0; i < raid->FDiskCombos[0]->count(); ++i)
        if (raid->FDiskCombos[0]->itemText(i).contains(QString::fromStdString(std::filesystem::path(fat.Path).filename().string())))
          imageRow = i;
      memberOffered = imageRow >= 0;
      // One member of a set of two or of three with parity: OK stays off and says why.
      ChooseEntry(raid->ComboBoxType, 0);
      raid->SpinEditComponentCount->setValue(2);
      if (imageRow >= 0) ChooseEntry(raid->FDiskCombos[0], imageRow);
      ChooseEntry(raid->FDiskCombos[1], 0);
      EXPECT_FALSE(raid->ButtonOK->isEnabled()) << "OK with one member of two";
      EXPECT_FALSE(raid->ButtonOK->toolTip().isEmpty());
      ChooseEntry(raid->ComboBoxType, 1);
      EXPECT_EQ(raid->SpinEditComponentCount->value(), 3) << "a set with parity of two members";
      EXPECT_FALSE(raid->ButtonOK->isEnabled()) << "OK with one member of three";
      ButtonClick(raid->ButtonCancel, "RAID Cancel");
    });
    EXPECT_TRUE(memberOffered) << "the RAID window does not offer the loaded image as a member";
    EXPECT_EQ(DiskManager ? DiskManager->getDiskCount() : 0, disksBefore) << "Cancel added a set";
  });
  EXPECT_EQ(Exit, 0);
}

// A FAT32 volume striped over two members (64 KiB units), both loaded as images: the RAID window asked
// for stripes of 256 sectors, under which the volume mounts (its boot sector lies in the first stripe)
// while its tables and folders read from the wrong places, asks before OK takes that layout, No the
// default; No keeps the window open and adds no set. With the true stripes OK adds the set at once.
TEST_F(WindowsWalk, RaidWindowAsksBeforeTakingALayoutWhoseFileSystemDisagrees) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  std::string split;
  const std::string members = SplitIntoMembers(Images, fat.Path, "members", 2, split);
  ASSERT_FALSE(members.empty()) << split;
  RunProgram([&] {
    Config->SetValue("raid", "enable", "1");
    ASSERT_TRUE(ToVolumePage(4));
    ASSERT_TRUE(LoadImage(members + "/m0.img"));
    ASSERT_TRUE(LoadImage(members + "/m1.img"));
    const int disksBefore = DiskManager ? DiskManager->getDiskCount() : 0;
    Fake.Asked.clear();
    Fake.Answers = {mrNo};
    bool stayedOpen = false;
    OpenAndClose<TRAIDForm>("MenuItemExtras", "ActionReconstructRAID", "RAID", [&](TRAIDForm* raid) {
      ChooseMembers(raid, 2, [raid](int m) { raid->FStartSectorEdits[m]->setText("0"); });
      raid->EditStripeSize->setText("256");
      ButtonClick(raid->ButtonOK, "RAID OK");
      stayedOpen = raid->isVisible();
      raid->EditStripeSize->setText("128");
      ButtonClick(raid->ButtonOK, "RAID OK");
    });
    ASSERT_EQ(Fake.Asked.size(), 1u) << "the layout whose volume disagrees was taken without a question";
    EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Warning");
    EXPECT_EQ(Fake.Asked[0].Default, mrNo);
    EXPECT_TRUE(stayedOpen) << "No closed the window";
    EXPECT_EQ(DiskManager ? DiskManager->getDiskCount() : 0, disksBefore + 1) << "the true layout added no set";
  });
  EXPECT_EQ(Exit, 0);
}

// A FAT32 volume striped over two members in 64 KiB units, probed: the rows are numbered in the order the probe recommends them, the true layout first, and a row that stands
// above a better score says what the file system on the set found under it.
TEST_F(WindowsWalk, RaidProbeListsTheLayoutsInTheOrderItRecommends) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  std::string split;
  const std::string members = SplitIntoMembers(Images, fat.Path, "members", 2, split);
  ASSERT_FALSE(members.empty()) << split;
  std::vector<std::array<std::string, 7>> table;
  RunProgram([&] {
    Config->SetValue("raid", "enable", "1");
    ASSERT_TRUE(ToVolumePage(4));
    ASSERT_TRUE(LoadImage(members + "/m0.img"));
    ASSERT_TRUE(LoadImage(members + "/m1.img"));
    OpenAndClose<TRAIDForm>("MenuItemExtras", "ActionReconstructRAID", "RAID", [&](TRAIDForm* raid) {
      ChooseMembers(raid, 2);
      // Fewer candidates than the product offers, among them larger stripes that score better.
      ButtonClick(raid->ButtonProbeOptions, "RAID options");
      raid->EditProbeStartSectors->setText("0 256");
      raid->EditProbeStripeSizes->setText("64 128 256 512");
      ButtonClick(raid->ButtonStartScan, "RAID start probe");
      QAbstractItemModel* rows = raid->ListViewCombinations->model();
      for (int r = 0; r < rows->rowCount(); ++r) {
        std::array<std::string, 7> cells;
        for (int c = 0; c < 7; ++c) cells[static_cast<size_t>(c)] = rows->index(r, c).data().toString().toStdString();
        table.push_back(cells);
      }
      raid->close();
    });
  });
  EXPECT_EQ(Exit, 0);
  ASSERT_GE(table.size(), 2u);
  // The true layout: members in order, first sector 0, stripes of 128 sectors.
  EXPECT_EQ(table[0][1] + " " + table[0][2] + " " + table[0][3], "1-2 0 128");
  const std::string agrees = Tr("raid_fs_agrees");
  const std::string disagrees = Tr("raid_fs_disagrees").substr(0, Tr("raid_fs_disagrees").find('{'));
  int aboveBetter = 0;
  for (size_t r = 0; r < table.size(); ++r) {
    // The file system's word stands in a column of its own before the score.
    SCOPED_TRACE("row " + std::to_string(r + 1) + ": " + table[r][3] + " sectors, score " + table[r][6] + " " + table[r][5]);
    EXPECT_EQ(table[r][0], std::to_string(r + 1)) << "the number is not the row's place in the recommendation";
    if (r + 1 == table.size()) break;
    const double here = std::stod(table[r][6]), below = std::stod(table[r + 1][6]);
    if (here >= below) continue;
    ++aboveBetter;
    EXPECT_TRUE(table[r][5].find(agrees) != std::string::npos || table[r][5].find(disagrees) != std::string::npos)
        << "a row above a better score does not say why";
  }
  EXPECT_GT(aboveBetter, 0) << "the probe ranked no layout above a better score: the case is not met";
}

class RaidTieWalk : public WindowsWalk, public ::testing::WithParamInterface<const char*> {};

// A nearly empty FAT16 volume striped over two members (64 KiB units): its tables, root folder and one
// small file lie in the first 64 KiB, so every larger stripe reads each place the probe checks just as
// the true one does. The probe's rows say those layouts fit equally, in a score column wide enough for
// the whole saying in either language, and OK on the first row asks, No the default, naming the others;
// No keeps the window open, Yes adds the set.
TEST_P(RaidTieWalk, RaidProbeTellsLayoutsThatFitEquallyAndOkAsksFirst) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mcopy missing";
  const std::string image = NearlyEmptyFat16(Images);
  ASSERT_FALSE(image.empty());
  std::string split;
  const std::string members = SplitIntoMembers(Images, image, "tiemembers", 2, split);
  ASSERT_FALSE(members.empty()) << split;
  RunProgram([&] {
    Config->SetValue("raid", "enable", "1");
    ASSERT_TRUE(ToVolumePage(4));
    ASSERT_TRUE(LoadImage(members + "/m0.img"));
    ASSERT_TRUE(LoadImage(members + "/m1.img"));
    const int disksBefore = DiskManager ? DiskManager->getDiskCount() : 0;
    Fake.Asked.clear();
    Fake.Answers = {mrNo, mrYes};
    bool stayedOpen = false;
    std::vector<std::string> fitting;
    OpenAndClose<TRAIDForm>("MenuItemExtras", "ActionReconstructRAID", "RAID", [&](TRAIDForm* raid) {
      ChooseMembers(raid, 2);
      ButtonClick(raid->ButtonStartScan, "RAID start probe");
      QTreeView* list = raid->ListViewCombinations;
      QAbstractItemModel* rows = list->model();
      // The text of a cell is drawn between margins of the style's focus frame plus one pixel.
      const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
      for (int r = 0; r < rows->rowCount(); ++r) {
        const QString score = rows->index(r, 5).data().toString();
        if (!score.contains(QString::fromStdString(Tr("raid_fitsequally")))) continue;
        fitting.push_back(rows->index(r, 3).data().toString().toStdString());
        EXPECT_GE(list->columnWidth(5), list->fontMetrics().horizontalAdvance(score) + margins)
            << "the score column cuts \"" << score.toStdString() << "\"";
      }
      ClickRow(raid->ListViewCombinations, rows->index(0, 1));
      ButtonClick(raid->ButtonOK, "RAID OK");
      stayedOpen = raid->isVisible();
      ButtonClick(raid->ButtonOK, "RAID OK");
    });
    // Stripes of 128 sectors and more read the same places.
    EXPECT_GE(fitting.size(), 3u) << "the rows do not say the layouts fit equally";
    ASSERT_EQ(Fake.Asked.size(), 2u) << "a layout that others fit as well was taken without a question";
    EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Warning");
    EXPECT_EQ(Fake.Asked[0].Default, mrNo);
    EXPECT_NE(Fake.Asked[0].Text.find(Tr("raid_ask_layoutsfitequally").substr(0, 30)), std::string::npos)
        << Fake.Asked[0].Text;
    EXPECT_TRUE(stayedOpen) << "No closed the window";
    EXPECT_EQ(DiskManager ? DiskManager->getDiskCount() : 0, disksBefore + 1) << "Yes added no set";
  }, GetParam());
  EXPECT_EQ(Exit, 0);
}
INSTANTIATE_TEST_SUITE_P(Languages, RaidTieWalk, ::testing::Values("en", "de"));

class RaidOrderWalk : public WindowsWalk, public ::testing::WithParamInterface<const char*> {};

// A nearly empty FAT16 volume striped over four members (64 KiB units), probed with the disk order: the
// six orders that start with the first member read the volume's places alike, so their rows differ only
// in their orders' ends. The order column shows each order, and its title, whole in either language.
TEST_P(RaidOrderWalk, RaidProbeShowsTheDiskOrdersOfFourMembersWhole) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mcopy missing";
  const std::string image = NearlyEmptyFat16(Images);
  ASSERT_FALSE(image.empty());
  std::string split;
  const std::string members = SplitIntoMembers(Images, image, "fourmembers", 4, split);
  ASSERT_FALSE(members.empty()) << split;
  RunProgram([&] {
    Config->SetValue("raid", "enable", "1");
    ASSERT_TRUE(ToVolumePage(4));
    for (int m = 0; m < 4; ++m) ASSERT_TRUE(LoadImage(members + "/m" + std::to_string(m) + ".img"));
    std::set<std::string> orders;
    OpenAndClose<TRAIDForm>("MenuItemExtras", "ActionReconstructRAID", "RAID", [&](TRAIDForm* raid) {
      ChooseMembers(raid, 4);
      // The candidates narrowed in the options strip, the disk order probed.
      ButtonClick(raid->ButtonProbeOptions, "RAID options");
      raid->EditProbeStartSectors->setText("0");
      raid->EditProbeStripeSizes->setText("128");
      raid->CheckBoxProbeDiskOrder->setChecked(true);
      ButtonClick(raid->ButtonStartScan, "RAID start probe");
      QTreeView* list = raid->ListViewCombinations;
      QAbstractItemModel* rows = list->model();
      // The text of a cell is drawn between margins of the style's focus frame plus one pixel.
      const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
      // The column's title is read whole too.
      EXPECT_GE(list->columnWidth(1), list->header()->sectionSizeHint(1))
          << "the order column cuts its title \"" << rows->headerData(1, Qt::Horizontal).toString().toStdString() << "\"";
      for (int r = 0; r < rows->rowCount(); ++r) {
        const QString order = rows->index(r, 1).data().toString();
        orders.insert(order.toStdString());
        EXPECT_GE(list->columnWidth(1), list->fontMetrics().horizontalAdvance(order) + margins)
            << "the order column cuts \"" << order.toStdString() << "\"";
      }
      raid->close();
    });
    EXPECT_GE(orders.size(), 6u) << "the probe did not list the orders that read the volume alike";
  }, GetParam());
  EXPECT_EQ(Exit, 0);
}
INSTANTIATE_TEST_SUITE_P(Languages, RaidOrderWalk, ::testing::Values("en", "de"));

// The main menu holds the menus the window names, each with what a user looks for there.
TEST_F(WindowsWalk, MainMenuHoldsItsMenus) {
  RunProgram([&] {
    const std::vector<std::pair<const char*, const char*>> menus = {
        {"MenuItemFile", "menu_file"},     {"MenuItemEdit", "menu_edit"},     {"MenuItemSearch", "menu_search"},
        {"MenuItemExtras", "menu_extras"}, {"MenuItemExpert", "menu_expert"}, {"MenuItemHelp", "menu_help"}};
    QStringList shown;
    for (QAction* a : W().menuBar()->actions())
      if (a->isVisible()) shown << QString(a->text()).replace("&&", "\x01").remove('&').replace("\x01", "&");
    QStringList expected;
    for (const auto& [name, key] : menus) expected << QString::fromStdString(Tr(key));
    EXPECT_EQ(shown, expected);
    const std::map<std::string, std::vector<const char*>> commands = {
        {"MenuItemFile", {"ActionLoadImageFile", "ActionSave", "ActionSaveFolderReport", "ActionExit"}},
        {"MenuItemEdit", {"ActionSelectAll", "ActionOpenItem", "ActionView", "ActionProperties", "ActionRenameItem",
                          "ActionWipeItem", "ActionAddToScanReport"}},
        {"MenuItemSearch", {"ActionSearch", "ActionFuzzySearch"}},
        {"MenuItemExtras", {"ActionOptions", "ActionDiskInfo", "ActionViewDisk", "ActionViewScanReport",
                            "ActionOpenLogFile", "ActionRemoteRecovery"}},
        {"MenuItemExpert", {"MenuItemExpertMode"}},
        {"MenuItemHelp", {"ActionHelp", "ActionAbout"}},
    };
    for (const auto& [menuName, names] : commands) {
      auto* menu = W().findChild<QMenu*>(QString::fromStdString(menuName));
      ASSERT_NE(menu, nullptr) << menuName;
      for (const char* name : names) {
        QAction* a = NamedAction(name);
        EXPECT_TRUE(a && menu->actions().contains(a)) << menuName << " lacks " << name;
      }
    }
    // No entry of a menu is blank or a language key, also none of those shown only for some items (the
    // encrypted-file commands in expert mode).
    static const std::set<std::string> keys = LanguageKeys();
    for (QAction* title : W().menuBar()->actions()) {
      if (!title->menu()) continue;
      for (QAction* item : title->menu()->actions()) {
        if (item->isSeparator()) continue;
        const std::string where = title->text().toStdString() + " / " + item->objectName().toStdString();
        EXPECT_FALSE(item->text().trimmed().isEmpty()) << where << " has no caption";
        EXPECT_FALSE(keys.count(item->text().toStdString())) << where << " shows the raw key " << item->text().toStdString();
      }
    }
  });
  EXPECT_EQ(Exit, 0);
}

// A disk-management program that cannot be started: the message names the program and the system's
// reason, and no class name of ours.
TEST_F(WindowsWalk, DiskManagementThatCannotStartTellsTheReason) {
  const std::string missing = Images / "no-such-disk-manager";
  RunProgram([&] {
    Config->SetValue("main", "win_osDiskAdminExecute", missing);
    const size_t asked = Fake.Asked.size();
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionOSDiskAdmin"));
    ASSERT_EQ(Fake.Asked.size(), asked + 1) << "no message";
    const std::string text = Fake.Asked.back().Text;
    EXPECT_EQ(text, TrFmt("other_cannotstartprogram", missing, std::string(std::strerror(ENOENT))));
    EXPECT_EQ(text.find(" > "), std::string::npos) << text;
  });
  EXPECT_EQ(Exit, 0);
}

// Every command shown on each page the walk passes is reachable by a visible control.
TEST_F(WindowsWalk, EveryVisibleCommandIsReachable) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  RunProgram([&] {
    auto* debug = W().findChild<QMenu*>("MenuItemDebugMenu");
    auto reachable = [&](QAction* a) {
      if (a == W().ActionContinue) return W().BitBtnWizardContinue != nullptr;
      if (a == W().ActionGoBack) return W().BitBtnWizardBack != nullptr;
      for (QMenu* menu : W().findChildren<QMenu*>()) {
        if (menu == debug || !menu->menuAction()->isVisible()) continue;
        const bool inMenuBar = W().menuBar()->actions().contains(menu->menuAction());
        if ((inMenuBar || menu == W().PopupMenuBrowse || menu == W().PopupMenuSearch) && menu->actions().contains(a)) return true;
      }
      if (auto* bar = W().findChild<QToolBar*>("ToolBar1"); bar && bar->actions().contains(a)) return true;
      // Disk-tool commands are also the entries of the tools strip.
      static const std::vector<std::string> tools = {"ActionCreateImageFile", "ActionRestoreImageFile", "ActionCopyDisk",
                                                     "ActionCleanupDisk", "ActionWipeDisk", "ActionViewDisk",
                                                     "ActionRefreshDisk"};
      return std::find(tools.begin(), tools.end(), a->objectName().toStdString()) != tools.end() &&
             W().ChooserDiskTools->Count() > 0;
    };
    auto check = [&](const std::string& where) {
      for (QAction* a : W().findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QString name = a->objectName();
        if (!name.startsWith("Action") || !a->isVisible()) continue;
        // The Debug menu's switches and commands are for developers, shown by -DEBUG.
        static const QStringList debugCommands = {"ActionDebugFull", "ActionDebugSimCrash", "ActionSimulateCorruptDisk",
                                                  "ActionSimulateReadErrors", "ActionTestDeletedScan"};
        if (debugCommands.contains(name)) continue;
        EXPECT_TRUE(reachable(a)) << where << ": " << name.toStdString() << " has no visible menu item or button";
      }
    };
    check("welcome page");
    ASSERT_TRUE(ToVolumePage());
    check("volume page");
    ASSERT_TRUE(LoadImage(fat.Path));
    ASSERT_TRUE(PickDisk(fat.Path));
    check("volume page with a disk");
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ClickRow(W().NewFileListGrid, GridCell(0));
    check("results page");
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace windows_test
