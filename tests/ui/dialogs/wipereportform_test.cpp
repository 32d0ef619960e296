// ctest-labels: ui-shell
// The wipe report window: the memo shows the report's lines, the proposed file name is made valid, the
// file gets the stream's bytes unchanged, and a file that cannot be created is reported, not lost.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QPlainTextEdit>
#include <filesystem>
#include <fstream>

#include "core/ownfiles.h"
#include "core/streams.h"
#include "core/unicodeprocess.h"
#include "tests/support/capture_sink.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "ui/dialogs/wipereportform.h"

namespace wipereportform_test {

namespace fs = std::filesystem;

// Notes every initial path the form proposes, then answers as TFakeDialogs does, taking names
// queued in FileNames.
class TRecordingDialogs : public TFakeDialogs {
public:
  std::vector<std::string> InitialPaths;
  std::string SaveFileName(const std::string& title, const std::string& initialPath, const std::string& filter,
                           QWidget* parent) override {
    InitialPaths.push_back(initialPath);
    return TFakeDialogs::SaveFileName(title, initialPath, filter, parent);
  }
};

// Every test routes the form's dialogs to Fake and its desktop opening to Opened, and writes into
// its own empty folder under the system temp directory.
class WipeReportTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetDialogService(&Fake);
    SetDesktopOpener([this](const std::string& target, bool) {
      Opened.push_back(target);
      return true;
    });
    // The process id in the name keeps test processes running side by side out of each other's
    // folders.
    Dir = fs::temp_directory_path() / ("kv_wipereport_" + std::to_string(getpid()));
    // A folder left by an earlier run with the same id is cleared first, so checks such as
    // is_empty see only this test's files.
    fs::remove_all(Dir);
    fs::create_directories(Dir);
  }
  void TearDown() override {
    // Owner rights are restored first, because a folder made read-only by a test could otherwise
    // not be emptied by remove_all.
    fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(Dir);
    SetDesktopOpener(nullptr);
    SetDialogService(nullptr);
  }
  static std::string ReadAll(const fs::path& p) {
    return TTempDir::ReadFile(p.string());
  }
  TRecordingDialogs Fake;
  std::vector<std::string> Opened;
  fs::path Dir;
};

TEST_F(WipeReportTest, MemoShowsLinesOfEveryEndAndTheFileGetsTheBytesUnchanged) {
  // All three line ends occur, CRLF, a lone CR and a lone LF, and the last line has none.
  const std::string report = "first\r\nsecond\rthird\nfourth";
  TMemoryStream stream;
  stream.WriteString(report);
  TFormWipeReport form;
  form.LoadReport(stream, "2026-12-12 21:30:05");
  EXPECT_EQ(form.Memo1->toPlainText().toStdString(), "first\nsecond\nthird\nfourth");
  const fs::path target = Dir / "report.txt";
  // The queued name is the answer the save dialog gives.
  Fake.FileNames.push_back(target.string());
  form.ButtonSaveReportClick();
  EXPECT_EQ(ReadAll(target), report);
  // No message box was shown on success.
  EXPECT_TRUE(Fake.Asked.empty());
  ASSERT_EQ(Fake.InitialPaths.size(), 1u);
  const std::string proposed = fs::path(Fake.InitialPaths[0]).filename().string();
  EXPECT_EQ(proposed.find(':'), std::string::npos) << proposed;
  EXPECT_EQ(proposed.find(' '), std::string::npos) << proposed;
  // The space and colons of the timestamp given to LoadReport become underscores in the proposed
  // name.
  EXPECT_NE(proposed.find("2026-12-12_21_30_05"), std::string::npos) << proposed;
  EXPECT_EQ(Fake.FileTitles[0], Tr("other_choosedestfolder"));
}

TEST_F(WipeReportTest, FolderThatRefusesTheFileGivesOneErrorBoxAndKeepsTheWindow) {
  // Root ignores the folder's permission bits, so the write would succeed and the test would prove
  // nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  TMemoryStream stream;
  stream.WriteString("wiped: 3 files\n");
  TFormWipeReport form;
  form.LoadReport(stream, "today");
  form.show();
  const fs::path locked = Dir / "locked";
  fs::create_directories(locked);
  // Mode 0555 lets the folder be read and entered but not written, so creating the file fails.
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  Fake.FileNames.push_back((locked / "report.txt").string());
  form.ButtonSaveReportClick();
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Error");
  EXPECT_NE(Fake.Asked[0].Text.find((locked / "report.txt").string()), std::string::npos) << Fake.Asked[0].Text;
  EXPECT_FALSE(fs::exists(locked / "report.txt"));
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(Opened.empty());
}

TEST_F(WipeReportTest, EmptyReportWritesAnEmptyFileAndLogsTheError) {
  // The logger takes ownership of the sink; the raw pointer is kept so it can be queried and
  // removed later.
  auto owned = std::make_unique<TCaptureSink>(TLogLevel::DEBUG2);
  TCaptureSink* capture = owned.get();
  Logger->AddSink(std::move(owned));
  TMemoryStream stream;
  TFormWipeReport form;
  form.LoadReport(stream, "today");
  Fake.FileNames.push_back((Dir / "empty.txt").string());
  form.ButtonSaveReportClick();
  EXPECT_TRUE(fs::exists(Dir / "empty.txt"));
  EXPECT_EQ(fs::file_size(Dir / "empty.txt"), 0u);
  EXPECT_TRUE(capture->Contains("Error saving files to"));
  Logger->RemoveSink(capture);
  EXPECT_TRUE(Opened.empty()) << "the file manager is not opened for an empty report";
}

TEST_F(WipeReportTest, CancelledDialogSavesNothing) {
  TMemoryStream stream;
  stream.WriteString("x");
  TFormWipeReport form;
  form.LoadReport(stream, "today");
  // No file name is queued, so the dialog is answered as cancelled and nothing may be written.
  form.ButtonSaveReportClick();
  EXPECT_TRUE(fs::is_empty(Dir));
}

// A report is a file of ours: a place on the disk being read is refused with the reason, and the dialog
// comes back for another place.
TEST_F(WipeReportTest, APlaceOnTheDiskBeingReadIsRefused) {
  TMemoryStream stream;
  stream.WriteString("wiped\r\n");
  TFormWipeReport form;
  form.LoadReport(stream, "2026-12-12 21:30:05");
  fs::create_directories(Dir / "source");
  const std::string source = (Dir / "source").string();
  // Any path under the source folder counts as lying on the disk being read, and "SOURCE CARD" is
  // the name the refusal gives for that disk.
  SetRecoverySource([source](const std::string& path) { return path.rfind(source + "/", 0) == 0; }, "SOURCE CARD");
  Fake.FileNames.push_back((Dir / "source" / "report.txt").string());
  // This second name answers the dialog when it is shown again after the refusal.
  Fake.FileNames.push_back((Dir / "report.txt").string());
  form.ButtonSaveReportClick();
  // This reset comes before the assertions, so an ASSERT that fails and returns early cannot leave
  // the source set for the tests that follow.
  ResetRecoverySources();
  EXPECT_FALSE(fs::exists(Dir / "source" / "report.txt"));
  EXPECT_EQ(ReadAll(Dir / "report.txt"), "wiped\r\n");
  ASSERT_EQ(Fake.Asked.size(), 1u);
  // The place and the disk that holds it are named.
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("ownfiles_refused", (Dir / "source" / "report.txt").string(), "SOURCE CARD"));
  ASSERT_EQ(Fake.InitialPaths.size(), 2u);
  // The dialog's second opening starts from the refused path.
  EXPECT_EQ(Fake.InitialPaths[1], (Dir / "source" / "report.txt").string()) << "the refused place is offered again";
}

}  // namespace wipereportform_test
