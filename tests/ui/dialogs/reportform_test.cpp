// ctest-labels: ui-results
// The report viewer: which log lines make the report, the frame around them, saving (and a save that
// fails), opening a saved report again, printing with page footers, copying, and a log written under a
// locale whose time of day has no colons.
#include <gtest/gtest.h>

#include <clocale>
#include <sys/stat.h>
#include <unistd.h>

#include <QPrinter>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/lang.h"
#include "core/logfile.h"
#include "core/utils.h"
#include "tests/support/regex.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/fakeplatform.h"
#include "tests/ui/support/uitest.h"
#include "ui/dialogs/reportform.h"

namespace reportform_test {

namespace fs = std::filesystem;

// Answers the print dialog by pointing the printer at a PDF file.
class TPdfPlatform : public TFakePlatform {
public:
  // Where the printer writes; each test sets it before it prints.
  std::string PdfFile;
  // Asks the fake platform first, so an answer of false returns with the printer untouched and no
  // file is written. Only a confirmed dialog is pointed at the PDF file.
  bool ChoosePrinter(QPrinter& printer, QWidget* parent) override {
    if (!TFakePlatform::ChoosePrinter(printer, parent)) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(PdfFile));
    return true;
  }
};

// Reads the whole file back as bytes, line ends included.
std::string ReadAll(const fs::path& p) {
  return TTempDir::ReadFile(p.string());
}

// Binary, so the "\r\n" and bare "\n" ends the tests write reach the file exactly as given.
void WriteAll(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// Runs the command through the shell and returns what it prints on standard output, read in 4 KiB
// pieces until fread gives 0. Returns empty when popen fails, which the callers treat like a
// command that printed nothing.
std::string RunOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  pclose(pipe);
  return out;
}

// The window's events run until it has read its file; the bound only catches a hang.
bool ReadWhole(TFormReport& form) {
  // Each pass serves the form's events for at most 20 ms, and those events carry the read forward.
  // False only when the form is still reading after 120 s.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (form.Reading() && std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return !form.Reading();
}

// Splits on '\n' only. An empty memo gives one empty string, not an empty list.
std::vector<std::string> MemoLines(const TFormReport& form) {
  std::vector<std::string> lines;
  const QStringList parts = form.RichMemo->toPlainText().split('\n');
  for (const QString& l : parts) lines.push_back(l.toStdString());
  return lines;
}

// Installs the PDF platform for the whole test and removes it in TearDown before UiTest's own, so
// no later call reaches the platform member after it is destroyed.
class ReportFormTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    SetPlatformService(&Platform);
  }
  void TearDown() override {
    SetPlatformService(nullptr);
    UiTest::TearDown();
  }
  TTempDir Dir;
  TPdfPlatform Platform;
};

// As these cases show, a line of up to 10 characters is kept. A longer one with ':' at the 3rd and
// 6th places counts as stamped and is kept only with "REPORT" in its exact column and padding;
// lines without that pair of colons are kept whole.
TEST(ReportLineFilter, KeepsShortUnstampedAndReportLines) {
  struct TCase {
    const char* Line;
    bool Kept;
  } cases[] = {
      {"", true},
      {"12:34:56ab", true},   // 10 characters, colons at the time places: still short
      {"12:34:56abc", false}, // 11 characters: a time stamp
      {"12:34:56  00000001  INFO    : scanning", false},
      {"12:34:56  00000001  REPORT  : 17 files found", true},
      {"12:34:56  00000001  REPORT : one blank only", false},
      {"12:3456789012", true},       // ':' at the 3rd place but not at the 6th
      {"1234:6789012", true},        // ':' at the 5th place only
      {"Files of the folder /a/b:", true},
      {"14.03.09  00000001  INFO    : a dotted time", true},
  };
  // The quotes make an empty line visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(KeepReportLine(c.Line), c.Kept) << '"' << c.Line << '"';
}

// The log mixes "\r\n" and "\n" ends, holds one empty line and ends without a line end. The INFO
// and WARNING lines must go, and every other line must stay in its order.
TEST_F(ReportFormTest, ExtractionFramesTheKeptLinesOfEveryLineEnd) {
  const fs::path log = fs::path(Dir.Path) / "korvesta.log";
  WriteAll(log,
           "12:00:01  00000001  INFO    : starting\r\n"
           "12:00:02  00000001  REPORT  : volume FAT32 found\r\n"
           "listing without stamp\r"
           "\n"
           "\r\n"
           "12:00:03  00000002  REPORT  : 3 files\n"
           "12:00:04  00000002  WARNING : slow read\n"
           "tail without end");
  TFormReport form;
  form.ShowReport(log.string());
  ASSERT_TRUE(ReadWhole(form));
  EXPECT_TRUE(form.isVisible());
  const std::vector<std::string> lines = MemoLines(form);
  // The second header line is taken from the result, since its text is not fixed here. The check
  // after the comparison only asks that it hold the first five bytes of the frmreport_header2
  // text.
  const std::vector<std::string> want = {
      Tr("frmreport_header1"),
      lines.size() > 1 ? lines[1] : "",
      "",
      TrFmt("frmreport_header3", log.string()),
      "12:00:02  00000001  REPORT  : volume FAT32 found",
      "listing without stamp",
      "",
      "12:00:03  00000002  REPORT  : 3 files",
      "tail without end",
      Tr("frmreport_footer1"),
  };
  EXPECT_EQ(lines, want);
  EXPECT_NE(lines[1].find(Tr("frmreport_header2").substr(0, 5)), std::string::npos) << lines[1];
  // Caption, an em dash, then the log's path shortened to 40 characters.
  EXPECT_EQ(form.windowTitle().toStdString(), Tr("frmreport_caption") + " \u2014 " + ShortenPathName(log.string(), 40));
}

// The log writes dates as month/day/year and sizes and shares with a decimal point: the window shows them
// as the language writes them, and leaves version numbers, times and names as they stand. A saved report
// keeps the log's forms; its file dialog speaks the language.
TEST_F(ReportFormTest, DatesAndNumbersShownAsTheLanguageWritesThem) {
  struct TCase {
    const char* Line;
    const char* German;  // nullptr: shown as it stands
  } cases[] = {
      {"12:00:01  00000001  REPORT  : Local time        : 12/13/2026 17:10:54",
       "12:00:01  00000001  REPORT  : Local time        : 13.12.26 17:10:54"},
      {"12:00:02  00000001  REPORT  : Vol /      : 10.50G of 20.00G (52.50 %)",
       "12:00:02  00000001  REPORT  : Vol /      : 10,50G of 20,00G (52,50 %)"},
      {"12:00:03  00000001  REPORT  : analyservolume.disk: size=18432000 bytes / 17.58M ",
       "12:00:03  00000001  REPORT  : analyservolume.disk: size=18432000 bytes / 17,58M "},
      {"12:00:04  00000001  REPORT  : Compiler version  : 12.2.0", nullptr},
      {"12:00:05  00000001  REPORT  : OS version        : 6.1.0 Linux #1 SMP 6.1.55-1 (2023-09-29)", nullptr},
      {"Files of the folder /a/photo 1.5.jpg 3.14.15", nullptr},
  };
  const fs::path log = fs::path(Dir.Path) / "korvesta.log";
  std::string file;
  // Each line of the log ends in "\r\n", so the saved copy can be compared byte for byte.
  for (const auto& c : cases) file += std::string(c.Line) + "\r\n";
  WriteAll(log, file);
  // German holds to the end of the test, so the save and open dialogs below are checked in it too.
  TLanguageScope german("de");
  // The conversion is checked on its own first, then in the window's lines.
  for (const auto& c : cases) EXPECT_EQ(ShownReportLine(c.Line), c.German ? c.German : c.Line);

  TFormReport form;
  form.ShowReport(log.string());
  ASSERT_TRUE(ReadWhole(form));
  const std::vector<std::string> lines = MemoLines(form);
  for (const auto& c : cases)
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.German ? c.German : c.Line), lines.end()) << c.Line;
  // A name of "*" leaves the form's proposed name in that folder. The proposed name is then read
  // back from the fake, and the saved file is found under it.
  Fake.FileNames.push_back(Dir.Path + "/*");
  form.SaveReport();
  ASSERT_EQ(Fake.SaveFilters.size(), 1u);
  EXPECT_EQ(Fake.SaveFilters[0], "Textdateien (*.txt)");
  // No open dialog has been shown yet, so the filter counted after the open is that dialog's own.
  EXPECT_EQ(Fake.OpenFilters.size(), 0u);
  const std::string proposed = fs::path(Fake.SaveProposed[0]).filename().string();
  EXPECT_TRUE(RegexMatch(proposed, TRegex("bericht_\\d\\d\\.\\d\\d\\.\\d\\d[ _]\\d\\d_\\d\\d_\\d\\d\\.txt"))) << proposed;
  const std::string saved = ReadAll(fs::path(Dir.Path) / proposed);
  // The saved text contains the log file as written, dots and "\r\n" included, not the German
  // forms shown.
  EXPECT_NE(saved.find(file), std::string::npos) << "the saved report keeps the log's lines:\n" << saved;
  // An empty answer to the open dialog; only the dialog's filter is checked.
  Fake.FileNames.push_back("");
  form.OpenReport();
  ASSERT_TRUE(ReadWhole(form));
  ASSERT_EQ(Fake.OpenFilters.size(), 1u);
  EXPECT_EQ(Fake.OpenFilters[0], "Textdateien (*.txt)");
}

// Text set before the call shows that neither ShowReport nor ExtractReport clears the memo when
// the file is absent.
TEST_F(ReportFormTest, MissingFileNeitherShowsTheWindowNorTouchesTheMemo) {
  TFormReport form;
  form.RichMemo->setPlainText("kept");
  form.ShowReport((fs::path(Dir.Path) / "absent.log").string());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.RichMemo->toPlainText().toStdString(), "kept");
  form.ExtractReport();
  EXPECT_EQ(form.RichMemo->toPlainText().toStdString(), "kept");
}

// chmod 0 blocks the read for everyone but root, hence the skip. The five lines are the four
// header lines, as in the extraction test, then the error line, with no footer; the caption
// carries no path.
TEST_F(ReportFormTest, UnreadableFileEndsWithTheErrorLineAndThePlainCaption) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads any file";
  const fs::path log = fs::path(Dir.Path) / "locked.log";
  WriteAll(log, "12:00:02  00000001  REPORT  : x\r\n");
  ASSERT_EQ(chmod(log.c_str(), 0), 0);
  TFormReport form;
  form.ShowReport(log.string());
  ASSERT_TRUE(ReadWhole(form));
  const std::vector<std::string> lines = MemoLines(form);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), Tr("frmreport_error"));
  EXPECT_EQ(form.windowTitle().toStdString(), Tr("frmreport_caption"));
}

// The form's own output is read again as a log. Its header and footer lines pass the filter, so a
// new frame wraps the old one: two of each. The INFO line was already dropped by the first read.
TEST_F(ReportFormTest, SavedReportReopensWithTwoHeadersAndTwoFooters) {
  const fs::path log = fs::path(Dir.Path) / "korvesta.log";
  WriteAll(log, "12:00:02  00000001  REPORT  : one\r\n12:00:03  00000001  INFO    : dropped\r\n");
  TFormReport form;
  form.ShowReport(log.string());
  ASSERT_TRUE(ReadWhole(form));
  const fs::path saved = fs::path(Dir.Path) / "saved";  // the dialog's default extension is added
  Fake.FileNames.push_back(saved.string());
  form.SaveReport();
  // A save that works shows no message.
  ASSERT_TRUE(Fake.Asked.empty());
  ASSERT_EQ(Fake.FileTitles.size(), 1u);
  EXPECT_EQ(Fake.FileTitles[0], Tr("frmreport_savedlg_title"));
  const std::string text = ReadAll(saved.string() + ".txt");
  QString expected = form.RichMemo->toPlainText() + "\n";
  // The file is the memo's text with a final line end, every "\n" written as "\r\n".
  EXPECT_EQ(text, expected.replace("\n", "\r\n").toStdString());

  Fake.FileNames.push_back(saved.string() + ".txt");
  form.OpenReport();
  ASSERT_TRUE(ReadWhole(form));
  EXPECT_EQ(form.LogFileName, saved.string() + ".txt");
  int headers = 0, footers = 0, ones = 0;
  for (const std::string& l : MemoLines(form)) {
    headers += l == Tr("frmreport_header1");
    footers += l == Tr("frmreport_footer1");
    ones += l.find("REPORT  : one") != std::string::npos;
  }
  EXPECT_EQ(headers, 2);
  EXPECT_EQ(footers, 2);
  EXPECT_EQ(ones, 1);
}

// Open refuses what is no report before reading it (a 16 MB binary froze the window and was shown as a
// report): each case says why, and the report shown stays as it was.
TEST_F(ReportFormTest, OpenRefusesWhatIsNoTextAndFilesTooLarge) {
  // The report that each refused case must leave in place.
  const fs::path log = fs::path(Dir.Path) / "korvesta.log";
  WriteAll(log, "12:00:02  00000001  REPORT  : one\r\n");
  // A megabyte of varied bytes from a multiplicative scramble; the byte at offset 0 is already
  // zero.
  std::string binary(1 << 20, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 2654435761u) >> 13);
  WriteAll(fs::path(Dir.Path) / "picture.jpg", binary);
  std::string controls(4096, 'a');
  // Every 50th byte of 4096 becomes 0x01: 82 control bytes among plain letters.
  for (size_t i = 0; i < controls.size(); i += 50) controls[i] = '\x01';
  WriteAll(fs::path(Dir.Path) / "controls.txt", controls);
  const std::string large = (fs::path(Dir.Path) / "large.txt").string();
  WriteAll(large, "12:00:02  00000001  REPORT  : large\r\n");
  // Starts with a valid report line and is padded with zero bytes to one byte over the limit. The
  // size message is expected, not the one for text.
  fs::resize_file(large, MaxOpenedReportBytes + 1);
  // A folder whose name looks like a text file.
  fs::create_directories(fs::path(Dir.Path) / "folder.txt");
  // A text of a thousand lines with one zero byte in one of them.
  std::string oneZero;
  for (int i = 0; i < 1000; ++i) oneZero += "12:00:02  00000001  REPORT  : line " + std::to_string(i) + "\r\n";
  // Zeroes the byte at the middle of roughly 37 KB of valid lines: one zero byte is enough to
  // refuse the file.
  oneZero[oneZero.size() / 2] = '\0';
  WriteAll(fs::path(Dir.Path) / "one zero.txt", oneZero);
  // Text with tabs, escapes of colour and a line of another program's log: opened.
  WriteAll(fs::path(Dir.Path) / "other.txt", "\tindented\r\n\x1b[1mbold\x1b[0m\r\n12:00:05  00000002  REPORT  : other\r\n");
  struct TCase {
    const char* Name;
    std::string Told;  // "" when the file is opened
  } cases[] = {
      {"picture.jpg", TrFmt("frmreport_nottext", Dir.Path + "/picture.jpg")},
      {"controls.txt", TrFmt("frmreport_nottext", Dir.Path + "/controls.txt")},
      {"large.txt", TrFmt("frmreport_toolarge", large, FormatSizeShown(MaxOpenedReportBytes + 1),
                          FormatSizeShown(MaxOpenedReportBytes))},
      {"folder.txt", TrFmt("frmreport_notafile", Dir.Path + "/folder.txt")},
      {"one zero.txt", TrFmt("frmreport_nottext", Dir.Path + "/one zero.txt")},
      {"other.txt", ""},
  };
  // Each case starts from a fresh form showing the short log, so "before" is that report.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFormReport form;
    form.ShowReport(log.string());
    ASSERT_TRUE(ReadWhole(form));
    const QString before = form.RichMemo->toPlainText();
    Fake.Asked.clear();
    Fake.FileNames.push_back(Dir.Path + "/" + c.Name);
    form.OpenReport();
    ASSERT_TRUE(ReadWhole(form));
    // An opened file replaces the report; ESC and tab did not make other.txt count as no text.
    if (c.Told.empty()) {
      EXPECT_TRUE(Fake.Asked.empty());
      EXPECT_EQ(form.LogFileName, Dir.Path + "/" + c.Name);
      EXPECT_NE(form.RichMemo->toPlainText().indexOf("REPORT  : other"), -1);
      continue;
    }
    // A refused file shows exactly one error with the expected text and changes neither the file
    // name nor the memo.
    ASSERT_EQ(Fake.Asked.size(), 1u);
    EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Error);
    EXPECT_EQ(Fake.Asked[0].Text, c.Told);
    EXPECT_EQ(form.LogFileName, log.string());
    EXPECT_EQ(form.RichMemo->toPlainText(), before);
  }
}

// A text of 40 MB opened as a report (one of 63 MB froze the window for 36 s and took 500 MB, which stayed
// after the window was closed): ShowReport leaves the read under way and the window answers while it
// runs (a timer ticks), the lines take about what the file does, and closing the window stops a read and
// frees the lines.
TEST_F(ReportFormTest, ALargeTextIsReadWhileTheWindowAnswersAndFreedOnClose) {
  const std::string big = (fs::path(Dir.Path) / "big.txt").string();
  int64_t kept = 0;
  {
    std::ofstream out(big, std::ios::binary);
    for (int64_t i = 0; out.tellp() < 40'000'000; ++i) {
      const bool report = i % 5 != 0;
      kept += report;
      out << "12:00:02  00000001  " << (report ? "REPORT  " : "INFO    ") << ": line " << i
          << " of a large report, as a long scan writes it\r\n";
    }
  }
  const int64_t size = static_cast<int64_t>(fs::file_size(big));
  TFormReport form;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  // A zero timer fires on every pass of the event loop, so "ticks" counts the passes made while
  // the file is read.
  timer.start(0);
  form.ShowReport(big);
  // True right after the call, because ShowReport only starts the read.
  EXPECT_TRUE(form.Reading()) << "the whole file was read before the window could answer";
  ASSERT_TRUE(ReadWhole(form));
  EXPECT_GT(ticks, 0) << "the window's events stood still while the file was read";
  // The frame adds five lines: the four header lines and the footer.
  ASSERT_EQ(form.LineCount(), kept + 5);
  // The last line is the footer, so the last kept line comes one before it.
  EXPECT_NE(form.RichMemo->Shown(form.LineCount() - 2).indexOf("REPORT  : line "), -1);
  EXPECT_EQ(form.RichMemo->Shown(form.LineCount() - 1).toStdString(), Tr("frmreport_footer1"));
  // The stored lines must take less than twice the file's size.
  EXPECT_LT(static_cast<int64_t>(form.RichMemo->Lines().MemoryBytes()), 2 * size);

  // Closing frees both the report's lines and their memory.
  form.close();
  EXPECT_EQ(form.LineCount(), 0) << "the closed window keeps the report";
  EXPECT_LT(form.RichMemo->Lines().MemoryBytes(), 1024u) << "the closed window keeps the lines' memory";
  // A second read is started and then closed at once; closing must stop it rather than let it run
  // on.
  form.ShowReport(big);
  ASSERT_TRUE(form.Reading());
  form.close();
  EXPECT_FALSE(form.Reading()) << "the read goes on after the window was closed";
  EXPECT_EQ(form.LineCount(), 0);
}

// A path under a plain file cannot be made by anyone. The read-only folder stops only a user other
// than root.
TEST_F(ReportFormTest, FailedSaveShowsOneErrorAndLeavesNoFile) {
  const fs::path log = fs::path(Dir.Path) / "korvesta.log";
  WriteAll(log, "12:00:02  00000001  REPORT  : one\r\n");
  const fs::path locked = fs::path(Dir.Path) / "locked";
  fs::create_directories(locked);
  ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  const fs::path notAFolder = fs::path(Dir.Path) / "plainfile";
  WriteAll(notAFolder, "x");
  std::vector<fs::path> targets = {notAFolder / "report.txt"};
  // root writes into a read-only folder; a file in place of the folder stops everyone.
  if (geteuid() != 0) targets.push_back(locked / "report.txt");
  for (const fs::path& target : targets) {
    TFormReport form;
    form.ShowReport(log.string());
    ASSERT_TRUE(ReadWhole(form));
    Fake.Asked.clear();
    Fake.FileNames.push_back(target.string());
    form.SaveReport();
    ASSERT_EQ(Fake.Asked.size(), 1u) << target;
    EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Error");
    EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Error);
    EXPECT_NE(Fake.Asked[0].Text.find(target.string()), std::string::npos) << Fake.Asked[0].Text;
    EXPECT_FALSE(fs::exists(target)) << target;
  }
}

// With nothing to show, neither the save dialog nor the print dialog is opened.
TEST_F(ReportFormTest, EmptyMemoNeitherSavesNorPrints) {
  TFormReport form;
  form.SaveReport();
  form.PrintReport();
  EXPECT_TRUE(Fake.FileTitles.empty());
  EXPECT_EQ(Platform.PrintAsked, 0);
}

TEST_F(ReportFormTest, ThreePageReportPrintsThreePagesWithTheirFooters) {
  // Skipped when the probe for the poppler tools prints nothing.
  if (RunOutput("command -v pdfinfo pdftotext").empty()) GTEST_SKIP() << "poppler-utils missing";
  TFormReport form;
  // A first job learns how many lines fit on a page.
  form.RichMemo->setPlainText("title\ndate\nbody");
  Platform.PdfFile = (fs::path(Dir.Path) / "probe.pdf").string();
  Platform.PrintAnswers = {true};
  form.PrintReport();
  const int perPage = form.FLastLinesPerPage;
  ASSERT_GT(perPage, 10);
  QStringList lines;
  // perPage * 5 / 2 lines, e.g. 150 lines for 60 a page, cannot fit on two pages and must fill
  // three.
  for (int i = 0; i < perPage * 5 / 2; ++i) lines << QString("line %1").arg(i);
  form.RichMemo->setPlainText(lines.join('\n'));
  Platform.PdfFile = (fs::path(Dir.Path) / "report.pdf").string();
  Platform.PrintAnswers = {true};
  form.PrintReport();
  EXPECT_EQ(form.FLastPageCount, 3);
  const std::string info = RunOutput("pdfinfo '" + Platform.PdfFile + "'");
  EXPECT_TRUE(RegexSearch(info, "Pages:\\s+3\\n")) << info;
  const std::string text = RunOutput("pdftotext -layout '" + Platform.PdfFile + "' -");
  for (const char* footer : {"1/3", "2/3", "3/3"}) EXPECT_NE(text.find(footer), std::string::npos) << footer;
  EXPECT_NE(text.find("line 0"), std::string::npos) << "the title is the first line";
  EXPECT_EQ(text.find("line 1\n"), std::string::npos) << "the second line is not printed";
  EXPECT_NE(text.find("line 2"), std::string::npos);
  EXPECT_NE(text.find(QString("line %1").arg(lines.size() - 1).toStdString()), std::string::npos);
}

// A dialog answered with false must be asked once and leave no PDF behind.
TEST_F(ReportFormTest, CancelledPrintDialogWritesNoFile) {
  TFormReport form;
  form.RichMemo->setPlainText("a\nb\nc");
  Platform.PdfFile = (fs::path(Dir.Path) / "none.pdf").string();
  Platform.PrintAnswers = {false};
  form.PrintReport();
  EXPECT_EQ(Platform.PrintAsked, 1);
  EXPECT_FALSE(fs::exists(Platform.PdfFile));
}

TEST_F(ReportFormTest, CopyTakesTheSelectionOrElseTheWholeText) {
  TFormReport form;
  form.RichMemo->setPlainText("first\nsecond\nthird");
  form.MenuItemCopy->trigger();
  EXPECT_EQ(Fake.Clipboard, "first\nsecond\nthird");
  form.RichMemo->Select(0, 2, 1, 3);
  form.MenuItemCopy->trigger();
  EXPECT_EQ(Fake.Clipboard, "rst\nsec");
}

// The memo starts at 10 points, and the auto-update item is hidden.
TEST_F(ReportFormTest, FontDialogChangesTheMemoOnlyWhenConfirmed) {
  TFormReport form;
  EXPECT_EQ(form.RichMemo->font().pointSize(), 10);
  EXPECT_FALSE(form.MenuItemAutoUpdate->isVisible());
  Platform.FontAnswers = {false};
  form.MenuItemChangeFont->trigger();
  EXPECT_EQ(Platform.FontAsked, 1);
  EXPECT_EQ(form.RichMemo->font().pointSize(), 10);
}

// Under a locale whose time of day is written with dots, the log must still stamp hh:mm:ss, or every
// line would land in the report.
TEST_F(ReportFormTest, LogWrittenUnderADottedTimeLocaleStillFilters) {
  TTempDir locales;
  // Builds the Finnish locale into a private folder; LOCPATH below makes glibc look there. The
  // output and exit code explain a skip.
  const std::string made = RunOutput("localedef -i fi_FI -f UTF-8 '" + locales.Path + "/fi_FI.UTF-8' 2>&1; echo rc=$?");
  const std::string oldLocPath = std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "";
  const std::string oldLocale = setlocale(LC_ALL, nullptr);
  setenv("LOCPATH", locales.Path.c_str(), 1);
  // When the locale cannot be set, LOCPATH and the locale are restored before the skip, so other
  // tests keep the environment they began with.
  if (!setlocale(LC_ALL, "fi_FI.UTF-8")) {
    setlocale(LC_ALL, oldLocale.c_str());
    if (oldLocPath.empty()) unsetenv("LOCPATH");
    else setenv("LOCPATH", oldLocPath.c_str(), 1);
    GTEST_SKIP() << "no fi_FI locale: " << made;
  }
  const fs::path log = fs::path(Dir.Path) / "fi.log";
  {
    // Written while the Finnish locale is in force; the scope closes the file before the form
    // reads it.
    TTextFileLogSink sink(TLogLevel::DEBUG2, log.string(), false, false);
    sink.WriteMessage(TLogLevel::INFO, "not in the report");
    sink.WriteMessage(TLogLevel::REPORT, "in the report");
  }
  // Formatted before the locale is restored, so it shows the stamp the Finnish locale produces.
  const std::string console = TConsoleLogSink::FormatLine(TLogLevel::INFO, "x", false);
  // Restored before the window opens, so only the writing of the log ran under the Finnish locale.
  setlocale(LC_ALL, oldLocale.c_str());
  if (oldLocPath.empty()) unsetenv("LOCPATH");
  else setenv("LOCPATH", oldLocPath.c_str(), 1);

  // Places 3 and 6 are where the filter looks for the stamp's colons.
  EXPECT_EQ(console[2], ':') << console;
  EXPECT_EQ(console[5], ':') << console;
  TFormReport form;
  form.ShowReport(log.string());
  ASSERT_TRUE(ReadWhole(form));
  int info = 0, report = 0;
  for (const std::string& l : MemoLines(form)) {
    info += l.find("not in the report") != std::string::npos;
    // "in the report" also occurs inside "not in the report", so lines that contain "not" are left
    // out.
    report += l.find("in the report") != std::string::npos && l.find("not") == std::string::npos;
  }
  EXPECT_EQ(info, 0) << ReadAll(log);
  EXPECT_EQ(report, 1) << ReadAll(log);
}

}  // namespace reportform_test
