// ctest-labels: ui-walk
// Every file of ours that a person can have written, driven the way the person does it, onto the disk being
// recovered: a drive (a stand-in device tree, no root needed) holding a FAT32 volume made by mkfs.fat and
// mcopy, whose volume holds HOME and TMPDIR. The scan report saved, the report printed to a PDF through the
// window library's own print dialog (whose Print button tries the file before it prints), the folder
// report, the wipe report, the disk viewer's selection saved, the bad-block list saved, a found file opened
// (its copy in the temporary folder), a setting changed: each place on that disk is refused in the window
// with its reason (the place and the disk named), nothing is made there (no file, no folder, not even a
// file tried and removed again), and the place the person then chooses elsewhere gets the file.
#include <sys/stat.h>

#include <QDialogButtonBox>
#include <QPrintDialog>

#include "core/ownfiles.h"
#include "tests/support/envscope.h"
#include "tests/ui/support/whenshown.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/optionsform.h"
#include "ui/dialogs/reportform.h"
#include "ui/dialogs/wipereportform.h"
#include "ui/views/diskviewer.h"
#include "ui/views/spinedit64.h"

namespace walk {
namespace ownwriters_test {

// How the disk chosen is named where a place on it is refused.
const char* const kSourceName = "DISK00 (KVTEST SOURCE DISK) (/dev/sdx)";

// Every file and folder below dir, with its change time: a file made and removed again changes its folder.
std::string Listing(const std::string& dir) {
  std::string all;
  std::error_code ec;
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) all += dir + " " + std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + "\n";
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) all += e.path().string() + "\n";
  return all;
}

class OwnWritersWalk;

// What a row did: the place on the source it was refused, the text the person was told, and the place
// elsewhere that got the file ("" when nothing is written elsewhere).
struct TDone {
  std::string Refused, Told, Elsewhere;
};

struct TWriter {
  const char* What;
  void (OwnWritersWalk::*Drive)(TDone&);
};

class OwnWritersWalk : public WalkTest, public ::testing::WithParamInterface<TWriter> {
protected:
  void SetUp() override {
    WalkTest::SetUp();
    Image = MakeFat32Image(Images);
    if (!Image) GTEST_SKIP() << Image.Why;
    const std::string bytes = ReadWholeFile(Image.Path);
    Devices = std::make_unique<TFakeDevices>();
    Devices->Drive("sdx", static_cast<int64_t>(bytes.size() / 512), 48, "SOURCE DISK");
    Devices->Fill("sdx", bytes);
    // A disk that holds nothing of ours, chosen after the one recovered from.
    Devices->Drive("sdy", 8192, 64, "OTHER DISK");
    Head = bytes.substr(0, 80);
    Home = Devices->MountOn("home", 8, 48);
    Temp = Devices->MountOn("tmp", 8, 48);
    Elsewhere = Images.Path + "/elsewhere";
    std::filesystem::create_directories(Elsewhere);
    // The program's own log, as its start makes it: held, in the home folder's logging folder.
    if (LogFile) Logger->RemoveSink(LogFile);
    LogFile = nullptr;
    setenv("HOME", Home.c_str(), 1);
    TempSet.emplace("TMPDIR", Temp);
    InitGlobalOSVars(false);
    ResetDataWritePathTemplates();
    const std::string logPath = DataWritePath(TDataWritePathType::dwptLogging) + "korvesta_log.txt";
    auto sink = std::make_unique<TTextFileLogSink>(TLogLevel::DEBUG, logPath, false, false, "TTextFileLogSink", true);
    sink->MakeFolder = true;
    Held = sink.get();
    Logger->AddSink(std::move(sink));
    SetOwnPlace("log", logPath);
    LogStartupHeader();
  }
  void TearDown() override {
    if (Held) Logger->RemoveSink(Held);
    SetOwnPlace("log", "");
    TempSet.reset();
    WalkTest::TearDown();
    Devices.reset();
  }

public:
  // ---- What the person does ----

  void ViewScanReport() {
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewScanReport"));
    ASSERT_TRUE(WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); }, 60000));
    ASSERT_GT(FormReport->LineCount(), 10);
  }
  void TypeInto(QWidget* w, const std::string& text) {
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    QTest::keyClicks(w, QString::fromStdString(text));
  }
  void ScanAndShow(const QString& name) {
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_TRUE(OpenFolderListing(name)) << GridNames().join(", ").toStdString();
  }

  void SaveScanReport(TDone& d) {
    ViewScanReport();
    d.Refused = Home + "/scan report.txt";
    d.Elsewhere = Elsewhere + "/scan report.txt";
    Fake.FileNames = {d.Refused, d.Elsewhere};
    ASSERT_TRUE(ButtonClick(FormReport->ButtonSave, "Save report"));
    FormReport->close();
  }

  // The disk holding the home folder was read, then another disk chosen: that disk may still hold files
  // not yet recovered.
  void SaveScanReportAfterAnother(TDone& d) {
    ASSERT_TRUE(ClickDiskRow("/dev/sdy"));
    Settle();
    ASSERT_TRUE(W().fSelectedDisk && W().fSelectedDisk->GetDisplayPath() == "/dev/sdy") << "the other disk was not chosen";
    SaveScanReport(d);
  }

  // The selection added to the scan report: the lines go to the log, which is kept in memory.
  void AddToScanReport(TDone& d) {
    ScanAndShow("Annual report 2023.txt");
    ClickRow(W().NewFileListGrid, GridCell(GridRow("Annual report 2023.txt")));
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionAddToScanReport"));
    d.Refused = Held->FileName;
    ViewScanReport();
    EXPECT_TRUE(FormReport->RichMemo->toPlainText().contains("Annual report 2023.txt")) << "the item did not reach the report";
    FormReport->close();
  }

  // The window library's print dialog: the file printer chosen, the name typed, Print pressed; refused, the
  // dialog stays for another name.
  void PrintReport(TDone& d) {
    ViewScanReport();
    d.Refused = Home + "/print.pdf";
    d.Elsewhere = Elsewhere + "/print.pdf";
    bool stayed = false, answered = false;
    TWindowWatch printDialog([](QWidget* w) { return qobject_cast<QPrintDialog*>(w) != nullptr; },
                             [&](QWidget* w) {
                               auto* dialog = static_cast<QPrintDialog*>(w);
                               auto* printers = dialog->findChild<QComboBox*>("printers");
                               auto* name = dialog->findChild<QLineEdit*>("filename");
                               auto* buttons = dialog->findChild<QDialogButtonBox*>();
                               if (!printers || !name || !buttons) {
                                 dialog->reject();
                                 return;
                               }
                               // "Print to File (PDF)" is the list's last entry.
                               printers->setCurrentIndex(printers->count() - 1);
                               TypeInto(name, d.Refused);
                               QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
                               Settle();
                               stayed = dialog->isVisible();
                               answered = true;
                               if (!stayed) return;
                               TypeInto(name, d.Elsewhere);
                               QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
                             });
    ASSERT_TRUE(ButtonClick(FormReport->ButtonPrint, "Print"));
    ASSERT_TRUE(WaitFor([&] { return answered && !QApplication::activeModalWidget(); }, 60000)) << "the print dialog was not answered";
    EXPECT_TRUE(stayed) << "the print dialog closed on the refused place";
    EXPECT_EQ(ReadWholeFile(d.Elsewhere).substr(0, 5), "%PDF-");
    FormReport->close();
  }

  void SaveFolderReport(TDone& d) {
    ScanAndShow("Annual report 2023.txt");
    ASSERT_TRUE(HighlightRows({"Annual report 2023.txt"}));
    d.Refused = Home + "/report.html";
    d.Elsewhere = Elsewhere + "/report.html";
    Fake.FileNames = {d.Refused, d.Elsewhere};
    ASSERT_TRUE(MenuClick("MenuItemFile", "ActionSaveFolderReport"));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    EXPECT_NE(ReadWholeFile(d.Elsewhere).find("Annual report 2023.txt"), std::string::npos);
  }

  // "Create a wipe report" ticked in the options, a deleted file wiped, the report saved.
  void SaveWipeReport(TDone& d) {
    WhenShown<TOptionsForm>(&W(), [](TOptionsForm* options) {
      options->PageControlOptions->setCurrentWidget(options->TabSheetWipeOptions);
      if (!options->CheckBoxCreateWipeReport->isChecked())
        QTest::mouseClick(options->CheckBoxCreateWipeReport, Qt::LeftButton, {},
                          QPoint(8, options->CheckBoxCreateWipeReport->height() / 2));
      QTest::mouseClick(options->BitBtnOk, Qt::LeftButton);
    });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionOptions"));
    ASSERT_TRUE(W().fRecovery->FWipeParams->FWriteReport) << "the box was not ticked";
    ScanAndShow("Notes on the garden.txt");
    ASSERT_TRUE(HighlightRows({"Notes on the garden.txt"}));
    d.Refused = Home + "/wipe report.txt";
    d.Elsewhere = Elsewhere + "/wipe report.txt";
    bool saved = false;
    TWindowWatch report([](QWidget* w) { return dynamic_cast<TFormWipeReport*>(w) != nullptr; },
                        [&](QWidget* w) {
                          auto* form = static_cast<TFormWipeReport*>(w);
                          Fake.FileNames = {d.Refused, d.Elsewhere};
                          QTest::mouseClick(form->ButtonSaveReport, Qt::LeftButton);
                          saved = true;
                          QTest::mouseClick(form->ButtonClose, Qt::LeftButton);
                        });
    Fake.Answers = {mrYes};
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionWipeItem"));
    ASSERT_TRUE(WaitFor([&] { return saved && !QApplication::activeModalWidget(); }));
    EXPECT_FALSE(ReadWholeFile(d.Elsewhere).empty());
  }

  // The first 80 bytes of the disk chosen, selected in the disk viewer and saved (Edit, Save selection).
  void SaveViewerSelection(TDone& d) {
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
    ASSERT_TRUE(WaitFor([] { return FormDiskViewer && FormDiskViewer->isVisible(); }));
    TFormDiskViewer* v = FormDiskViewer;
    const auto cursorTo = [&](int64_t at) {
      TypeInto(v->SpinEditCursorOfs, std::to_string(at));
      QTest::keyClick(v->SpinEditCursorOfs, Qt::Key_Return);
      Settle();
    };
    cursorTo(0);
    ASSERT_TRUE(MenuBarClick(v->menuBar(), v->MenuItemEdit, v->MenuItemSetSelStart, "disk viewer: Edit / Selection start"));
    cursorTo(79);
    ASSERT_TRUE(MenuBarClick(v->menuBar(), v->MenuItemEdit, v->MenuItemSetSelEnd, "disk viewer: Edit / Selection end"));
    d.Refused = Home + "/selection.img";
    d.Elsewhere = Elsewhere + "/selection.img";
    Fake.FileNames = {d.Refused, d.Elsewhere};
    ASSERT_TRUE(MenuBarClick(v->menuBar(), v->MenuItemEdit, v->MenuItemCopySelToFile, "disk viewer: Edit / Save selection"));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    EXPECT_EQ(ReadWholeFile(d.Elsewhere), Head);
    v->close();
  }

  void SaveBadBlockList(TDone& d) {
    d.Refused = Home + "/bad blocks.txt";
    d.Elsewhere = Elsewhere + "/bad blocks.txt";
    WhenShown<TOptionsForm>(&W(), [&](TOptionsForm* options) {
      options->PageControlOptions->setCurrentWidget(options->TabSheetBadBlockManager);
      Fake.FileNames = {d.Refused, d.Elsewhere};
      QTest::mouseClick(options->ButtonSaveList, Qt::LeftButton);
      QTest::mouseClick(options->BitBtnCancel, Qt::LeftButton);
    });
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionOptions"));
    EXPECT_FALSE(ReadWholeFile(d.Elsewhere).empty());
  }

  // A found file opened with its program: its copy would go to the temporary folder, which lies there.
  void OpenFoundFile(TDone& d) {
    ScanAndShow("Annual report 2023.txt");
    ClickRow(W().NewFileListGrid, GridCell(GridRow("Annual report 2023.txt")));
    d.Refused = Temp + "/korvesta/";
    d.Told = TrFmt("ownfiles_temprefused", d.Refused, std::string(kSourceName));
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionOpenItem"));
  }

  // A setting changed while the disk is read: it waits, and at the end Return takes No.
  void ChangeSetting(TDone& d) {
    d.Refused = DataWritePath(TDataWritePathType::dwptUserConfig) + "korvesta.ini";
    ASSERT_TRUE(MenuClick("MenuItemExpert", "MenuItemExpertMode"));
    d.Told = "";
  }

  std::unique_ptr<TFakeDevices> Devices;
  TMadeImage Image;
  std::string Home, Temp, Elsewhere, Head;
  std::optional<TEnvScope> TempSet;
  TTextFileLogSink* Held = nullptr;
};

TEST_P(OwnWritersWalk, APlaceOnTheDiskBeingRecoveredIsRefusedAndToldWhy) {
  TDone done;
  std::string homeBefore, tempBefore;
  std::vector<TFakeDialogs::TAsked> told;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(ClickDiskRow("/dev/sdx"));
    ASSERT_NE(W().fSelectedDisk, nullptr);
    Settle();
    homeBefore = Listing(Home);
    tempBefore = Listing(Temp);
    Fake.Asked.clear();
    (this->*GetParam().Drive)(done);
    told = Fake.Asked;
    Fake.Answers = {TFakeDialogs::PressEnter};
  });
  EXPECT_EQ(Exit, 0);
  ASSERT_FALSE(done.Refused.empty()) << "the row did not run to its end";
  // Told once why, in the window: the place and the disk named.
  const std::string expected = done.Told.empty() && done.Elsewhere.empty() ? "" : !done.Told.empty() ? done.Told
                               : TrFmt("ownfiles_refused", done.Refused, std::string(kSourceName));
  int refusals = 0;
  for (const auto& a : told) refusals += a.Text == expected;
  if (!expected.empty()) {
    EXPECT_EQ(refusals, 1) << "the refusal was not told so; told:\n"
                           << [&] {
                                std::string all;
                                for (const auto& a : told) all += "- " + a.Text + "\n";
                                return all;
                              }();
    for (const auto& a : told)
      if (a.Text == expected) EXPECT_EQ(a.Kind, TMsgDlgType::Warning);
  }
  // Nothing was made, or tried and removed, on the disk being recovered; the place elsewhere got the file.
  EXPECT_FALSE(std::filesystem::exists(done.Refused)) << done.Refused;
  EXPECT_EQ(Listing(Home), homeBefore) << "written onto the disk being recovered";
  EXPECT_EQ(Listing(Temp), tempBefore) << "written onto the disk being recovered";
  if (!done.Elsewhere.empty()) EXPECT_TRUE(std::filesystem::exists(done.Elsewhere)) << done.Elsewhere;
}

INSTANTIATE_TEST_SUITE_P(Writers, OwnWritersWalk,
                         ::testing::Values(TWriter{"scan report", &OwnWritersWalk::SaveScanReport},
                                           TWriter{"printed report", &OwnWritersWalk::PrintReport},
                                           TWriter{"folder report", &OwnWritersWalk::SaveFolderReport},
                                           TWriter{"wipe report", &OwnWritersWalk::SaveWipeReport},
                                           TWriter{"disk viewer selection", &OwnWritersWalk::SaveViewerSelection},
                                           TWriter{"bad-block list", &OwnWritersWalk::SaveBadBlockList},
                                           TWriter{"temporary copy", &OwnWritersWalk::OpenFoundFile},
                                           TWriter{"scan report, another disk chosen since", &OwnWritersWalk::SaveScanReportAfterAnother},
                                           TWriter{"log", &OwnWritersWalk::AddToScanReport},
                                           TWriter{"settings", &OwnWritersWalk::ChangeSetting}),
                         [](const auto& info) {
                           std::string name = info.param.What;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace ownwriters_test
}  // namespace walk
