// ctest-labels: ui-walk
// Nothing of the program is written onto the disk a person recovers from. The program starts as it
// starts (its log held by the start, the language given on the command line) with HOME and TMPDIR on a
// "disk" of the machine's device tree (a stand-in tree, no root needed):
//   - the disk chosen is a drive whose partition holds HOME and TMPDIR;
//   - the disk chosen is an image file that a loop device reads, and that loop device's volume holds
//     HOME and TMPDIR (the volume is the image's content);
//   - the disk chosen is an image file beside HOME (the file system that holds an image is not the
//     image: writing beside it leaves its content alone).
// Before any disk is chosen nothing is written anywhere; once the source is chosen the log goes to its
// folder only where the source does not hold it, a changed setting waits while the source holds its
// file, the person is told once why, and the scan report is read from the log kept in memory and saved
// anywhere but on that disk. At the end
// the log of a run that read the disk holding it is not written there, and neither is the changed
// setting: the person is asked, the disk named, Return taking No.
#include <QStatusBar>

#include "core/ownfiles.h"
#include "tests/support/envscope.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/reportform.h"
#include "ui/mainwindow/ownfilesnotice.h"

namespace walk {
namespace ownfiles_test {


// Every file and folder below dir, by path; empty when there is none.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) found.push_back(e.path().string());
  return found;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

struct TRow {
  const char* What;
  bool OnSource;
  int EndAnswer = TFakeDialogs::PressEnter;  // to the question at the end, where one is asked
};

class OwnFilesWalk : public TestImagesWalk, public ::testing::WithParamInterface<TRow> {
protected:
  void SetUp() override {
    TestImagesWalk::SetUp();
    Devices = std::make_unique<TFakeDevices>();
    const std::string row = GetParam().What;
    const std::string image = Images.Path + "/images/card.img";
    std::ofstream(image, std::ios::binary) << Pattern(8192 * 512, 3);
    if (row.rfind("drive", 0) == 0) {
      Devices->Drive("sdx", 8192, 48, "SOURCE DISK");
      Devices->Partition("sdx", "sdx1", 1, 2048, 4096, 8, 49);
      Home = Devices->MountOn("home", 8, 49);
      Temp = Devices->MountOn("tmp", 8, 49);
      Row = "/dev/sdx";
    } else if (row == "image in a loop device") {
      Devices->Disk("loop7", 8192, 7, 7);
      Devices->Write("sys/block/loop7/loop/backing_file", image);
      Devices->Partition("loop7", "loop7p1", 1, 2048, 4096, 259, 0);
      Home = Devices->MountOn("home", 259, 0);
      Temp = Devices->MountOn("tmp", 259, 0);
      Row = "card.img";
    } else {
      // Beside the image, on the file system that holds it.
      Home = Images.Path + "/home";
      Temp = Images.Path + "/tmp";
      std::filesystem::create_directories(Home);
      std::filesystem::create_directories(Temp);
      Row = "card.img";
    }
    // The program's own log, as its start makes it: held, in the home folder's logging folder.
    if (LogFile) Logger->RemoveSink(LogFile);
    LogFile = nullptr;
    setenv("HOME", Home.c_str(), 1);
    TempSet.emplace("TMPDIR", Temp);
    InitGlobalOSVars(false);
    ResetDataWritePathTemplates();
    LogPath = DataWritePath(TDataWritePathType::dwptLogging) + "korvesta_log.txt";
    auto sink = std::make_unique<TTextFileLogSink>(TLogLevel::DEBUG, LogPath, false, false, "TTextFileLogSink", true);
    sink->MakeFolder = true;
    Held = sink.get();
    Logger->AddSink(std::move(sink));
    SetOwnPlace("log", LogPath);
    LogStartupHeader();
    const char* argv[] = {"korvesta", "-lang", "en"};
    SetCmdLineArgs(3, argv);
  }
  void TearDown() override {
    if (Held) Logger->RemoveSink(Held);
    SetOwnPlace("log", "");
    TempSet.reset();
    TestImagesWalk::TearDown();
    Devices.reset();
  }
  std::unique_ptr<TFakeDevices> Devices;
  std::string Home, Temp, Row, LogPath;
  std::optional<TEnvScope> TempSet;
  TTextFileLogSink* Held = nullptr;
};

TEST_P(OwnFilesWalk, NothingOfOursGoesOntoTheDiskBeingRecovered) {
  const bool onSource = GetParam().OnSource;
  const std::string settings = DataWritePath(TDataWritePathType::dwptUserConfig) + "korvesta.ini";
  RunProgram([&] {
    EXPECT_EQ(Joined(Entries(Home)), "") << "written at the start";
    EXPECT_EQ(Joined(Entries(Temp)), "") << "written at the start";
    ASSERT_TRUE(ToVolumePage());
    EXPECT_EQ(Joined(Entries(Home)) + Joined(Entries(Temp)), "") << "written before a disk was chosen";
    Fake.Asked.clear();
    ASSERT_TRUE(ClickDiskRow(Row));
    ASSERT_NE(W().fSelectedDisk, nullptr);
    Settle();
    std::vector<std::string> notices;
    for (const auto& a : Fake.Asked)
      if (a.CaptionKey == "gui_Information") notices.push_back(a.Text);
    EXPECT_EQ(Joined(Entries(Temp)), "") << "the temporary folder was made";
    if (onSource) {
      // Told once, naming the places of ours on the disk.
      ASSERT_EQ(notices.size(), 1u) << Joined(notices);
      EXPECT_EQ(notices[0], OwnFilesNoticeText({{"log", LogPath}, {"settings", settings}, {"temp", Temp + "/korvesta/"}}));
      EXPECT_EQ(Joined(Entries(Home)), "") << "written onto the disk chosen";
      // A changed setting waits while the disk is read.
      ASSERT_TRUE(MenuClick("MenuItemExpert", "MenuItemExpertMode"));
      EXPECT_EQ(Joined(Entries(Home)), "") << "the setting was written onto the disk chosen";
      // The scan report is read from the log kept in memory, and says so.
      ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewScanReport"));
      ASSERT_TRUE(WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); }, 60000));
      EXPECT_EQ(FormReport->RichMemo->Lines().Line(3), TrFmt("frmreport_memory", LogPath));
      // Its title names the log kept in memory, not the descriptor it is read through.
      EXPECT_EQ(FormReport->windowTitle().toStdString(), Tr("frmreport_caption") + " \u2014 " + Tr("frmreport_memoryshort"));
      EXPECT_GT(FormReport->LineCount(), 10) << "the report holds no lines of the log";
      // The report is saved anywhere but on the disk being read.
      Fake.Asked.clear();
      Fake.FileNames.push_back(Home + "/scan report.txt");
      Fake.FileNames.push_back(Images.Path + "/scan report.txt");
      ASSERT_TRUE(ButtonClick(FormReport->ButtonSave, "Save report"));
      EXPECT_FALSE(std::filesystem::exists(Home + "/scan report.txt"));
      EXPECT_TRUE(std::filesystem::exists(Images.Path + "/scan report.txt"));
      ASSERT_EQ(Fake.Asked.size(), 1u);
      // Told why, the place and the disk chosen named.
      EXPECT_EQ(Fake.Asked[0].Text, TrFmt("ownfiles_refused", Home + "/scan report.txt", Row == "card.img" ? "Image file (card.img)" : "DISK00 (KVTEST SOURCE DISK) (/dev/sdx)"));
      FormReport->close();
      // Another click on the same disk tells nothing again.
      Fake.Asked.clear();
      ASSERT_TRUE(ClickDiskRow(Row));
      Settle();
      for (const auto& a : Fake.Asked) EXPECT_NE(a.CaptionKey, "gui_Information") << a.Text;
      EXPECT_EQ(Joined(Entries(Home)), "") << "written onto the disk chosen";
    } else {
      EXPECT_TRUE(notices.empty()) << Joined(notices);
      // The log goes to its folder now: the disk chosen does not hold it.
      EXPECT_NE(TTempDir::ReadFile(LogPath).find("showing main"), std::string::npos) << "the log was not written";
      ASSERT_TRUE(MenuClick("MenuItemExpert", "MenuItemExpertMode"));
      EXPECT_TRUE(std::filesystem::exists(settings)) << "the setting changed was not saved";
    }
    EXPECT_EQ(Joined(Entries(Temp)), "") << "the temporary folder was made";
    // The person closes the program (the question at its end answered so).
    Fake.Asked.clear();
    Fake.Answers = {GetParam().EndAnswer};
  });
  EXPECT_EQ(Exit, 0);
  std::vector<TFakeDialogs::TAsked> questions;
  for (const auto& a : Fake.Asked)
    if (a.CaptionKey == "other_question") questions.push_back(a);
  // The log of a run that read the disk holding it stays off that disk, and so does the changed setting
  // unless the person, asked with the disk named, said Yes.
  if (onSource) {
    ASSERT_EQ(questions.size(), 1u) << "asked nothing at the end";
    const std::string lead = Tr("ownfiles_settingsheld").substr(0, Tr("ownfiles_settingsheld").find('{'));
    EXPECT_EQ(questions[0].Text.rfind(lead, 0), 0u) << questions[0].Text;
    for (const std::string& part : {settings, Row == "card.img" ? std::string("card.img") : std::string("/dev/sdx")})
      EXPECT_NE(questions[0].Text.find(part), std::string::npos) << part << " not in: " << questions[0].Text;
    EXPECT_EQ(questions[0].Default, mrNo);
  } else {
    EXPECT_TRUE(questions.empty()) << questions[0].Text;
  }
  EXPECT_EQ(std::filesystem::exists(settings), !onSource || GetParam().EndAnswer == mrYes);
  if (onSource && GetParam().EndAnswer != mrYes) {
    EXPECT_EQ(Joined(Entries(Home)), "") << "written onto the disk at the end";
  }
  EXPECT_EQ(std::filesystem::exists(LogPath), !onSource);
  EXPECT_EQ(Joined(Entries(Temp)), "");
}

// The first start: the language is asked and chosen, and a setting changed on the welcome page, before any
// disk is chosen. Nothing is written then, not even the settings' folder: the disk the person chooses next
// may be the one holding it. Chosen elsewhere, the settings are written then; chosen on the disk holding
// them, they wait (and at the end Return takes No); with no disk chosen, they are written at the end.
class FirstStartWalk : public OwnFilesWalk {};

TEST_P(FirstStartWalk, TheSettingsWaitForTheDiskChosen) {
  const std::string row = GetParam().What;
  const std::string settings = DataWritePath(TDataWritePathType::dwptUserConfig) + "korvesta.ini";
  const char* argv[] = {"korvesta"};
  SetCmdLineArgs(1, argv);
  bool writtenOnChoice = false;
  RunProgram(
      [&] {
        ASSERT_FALSE(LanguageOffered.empty()) << "the language was not asked";
        EXPECT_EQ(Joined(Entries(Home)), "") << "the language chosen was written before a disk was chosen";
        ASSERT_TRUE(MenuClick("MenuItemExpert", "MenuItemExpertMode"));
        EXPECT_EQ(Joined(Entries(Home)), "") << "a setting was written before a disk was chosen";
        if (row != "no disk chosen") {
          ASSERT_TRUE(ToVolumePage());
          ASSERT_TRUE(ClickDiskRow(Row));
          ASSERT_NE(W().fSelectedDisk, nullptr);
          Settle();
          writtenOnChoice = std::filesystem::exists(settings);
          if (GetParam().OnSource) EXPECT_EQ(Joined(Entries(Home)), "") << "written onto the disk chosen";
        }
        Fake.Answers = {GetParam().EndAnswer};
      },
      "de");
  EXPECT_EQ(Exit, 0);
  EXPECT_EQ(writtenOnChoice, row == "image beside home") << "the settings were not written once a disk elsewhere was chosen";
  ASSERT_EQ(std::filesystem::exists(settings), !GetParam().OnSource);
  if (!GetParam().OnSource) {
    TEncryptedIniFile saved(settings, fmOpenRead, true, "TEncryptedIniFile", true);
    EXPECT_EQ(saved.ReadString("lang", "locale", ""), "de") << "the language chosen was not kept";
  } else {
    EXPECT_EQ(Joined(Entries(Home)), "") << "written onto the disk at the end";
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, FirstStartWalk,
                         ::testing::Values(TRow{"drive", true}, TRow{"image beside home", false},
                                           TRow{"no disk chosen", false}),
                         [](const auto& info) {
                           std::string name = info.param.What;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

INSTANTIATE_TEST_SUITE_P(Sources, OwnFilesWalk,
                         ::testing::Values(TRow{"drive", true}, TRow{"drive saved at the end", true, mrYes},
                                           TRow{"image in a loop device", true}, TRow{"image beside home", false}),
                         [](const auto& info) {
                           std::string name = info.param.What;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

}  // namespace ownfiles_test
}  // namespace walk
