// ctest-labels: ui-walk
// The reports a user makes of the results, in English and in German. The folder report of rows chosen in
// the table names their folder, titles its columns, types each file by its kind as the desktop does
// (a picture is no mere "File") and writes sizes as the window's language does. The scan report lists
// the scan's end with the number of files the results list, every file a save wrote, where to, in the
// user's words, and what the save's message said.
#include <QPlainTextEdit>
#include <QRegularExpression>

#include "core/utils.h"
#include "engine/recovery.h"
#include "storage/cacheddisk.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/reportform.h"
#include "ui/mainwindow/forms.h"
#include "ui/views/filekind.h"

namespace reports_test {
using namespace walk;

// A FAT32 stick holding three pictures in its root.
std::map<std::string, std::string> MakePictureStick(const TTempDir& images, const std::string& image) {
  std::map<std::string, std::string> pictures = {{"plasma.bmp", PictureBytes("BMP", 64, 48, 11)},
                                                 {"sunset.png", PictureBytes("PNG", 80, 60, 12)},
                                                 {"harbour.jpg", PictureBytes("JPEG", 72, 54, 13)}};
  if (!walk::Run({"mkfs.fat", "-F", "32", "-n", "PICTURES", "-C", image, "36000"})) return {};
  for (const auto& [name, bytes] : pictures)
    if (!walk::Run({"mcopy", "-i", image, images.WriteFile(name, bytes), "::/"})) return {};
  return pictures;
}

class ReportsWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ReportsWalk, TheFolderReportOfTwoChosenPictures) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mcopy missing";
  const std::string image = Images / "walk-pictures.img";
  const auto pictures = MakePictureStick(Images, image);
  ASSERT_FALSE(pictures.empty());
  const std::string folder = Images / "reports";
  std::filesystem::create_directories(folder);
  std::string report, heading, fileWord, jpegKind, jpegSize;
  std::vector<std::string> titles;
  RunProgram(
      [&] {
        ASSERT_TRUE(ScanImage(image, TScanType::scanDeletedFiles));
        ASSERT_TRUE(OpenFolderListing("harbour.jpg")) << GridNames().join(", ").toStdString();
        ASSERT_TRUE(HighlightRows({"harbour.jpg", "sunset.png"}));
        Fake.FileNames.push_back(folder + "/*");
        ASSERT_TRUE(MenuClick("MenuItemFile", "ActionSaveFolderReport"));
        ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
        ASSERT_FALSE(Fake.SaveProposed.empty());
        report = ReadWholeFile(folder + "/" + std::filesystem::path(Fake.SaveProposed.back()).filename().string());
        // What the report should say, in the window's language.
        heading = TrFmt("core_ContentOfFolder", std::string("PICTURES"));
        for (const char* key : {"core_Name", "core_Size", "core_Type", "core_Datemodified"}) titles.push_back(Tr(key));
        fileWord = Tr("core_File");
        jpegKind = FileKindText("", "harbour.jpg");
        jpegSize = FormatSizeShown(pictures.at("harbour.jpg").size());
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
  ASSERT_FALSE(report.empty()) << "no report written";
  // The heading names the folder the rows are of, by its path in the results.
  const QString html = QString::fromStdString(report);
  const std::string folderName = heading.substr(0, heading.find("PICTURES"));
  EXPECT_TRUE(html.contains(QRegularExpression(QRegularExpression::escape(QString::fromStdString(folderName)) + "[^<]*PICTURES</b>")))
      << "no heading names the rows' folder:\n" << report;
  for (const std::string& title : titles) EXPECT_NE(report.find("<td>" + title + "</td>"), std::string::npos) << "no column " << title;
  // harbour.jpg's row: its kind and its size in the window's form.
  const size_t row = report.find("<small>harbour.jpg</small>");
  ASSERT_NE(row, std::string::npos) << report;
  const std::string cells = report.substr(row, report.find("</tr>", row) - row);
  ASSERT_FALSE(jpegKind.empty()) << "the desktop names no kind for .jpg";
  EXPECT_NE(cells.find("<small>" + jpegKind + "</small>"), std::string::npos) << cells;
  EXPECT_EQ(cells.find("<small>" + fileWord + "</small>"), std::string::npos) << "a picture typed \"" << fileWord << "\"";
  EXPECT_NE(cells.find("<small>" + jpegSize + "</small>"), std::string::npos) << cells;
  EXPECT_EQ(report.find("plasma.bmp"), std::string::npos) << "a row not chosen is listed";
}

TEST_P(ReportsWalk, TheScanReportListsWhatWasSaved) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "mkfs.fat or mcopy missing";
  const std::string image = Images / "walk-pictures.img";
  const auto pictures = MakePictureStick(Images, image);
  ASSERT_FALSE(pictures.empty());
  const std::string saveFolder = Images / "saved";
  std::filesystem::create_directories(saveFolder);
  QString shown;
  std::vector<std::string> expected;
  RunProgram(
      [&] {
        ASSERT_TRUE(ScanImage(image, TScanType::scanDeletedFiles));
        ASSERT_TRUE(OpenFolderListing("harbour.jpg")) << GridNames().join(", ").toStdString();
        ASSERT_TRUE(HighlightRows({"harbour.jpg", "sunset.png"}));
        Fake.FileNames.push_back(saveFolder + "/" + kProposedName);
        ASSERT_TRUE(ToolClick("ActionSave"));
        ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
        ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewScanReport"));
        ASSERT_TRUE(WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); })) << "scan report";
        shown = FormReport->RichMemo->toPlainText();
        FormReport->close();
        // The lines the report must show, in the window's language.
        const std::string target = saveFolder + "/PICTURES/";
        for (const char* name : {"harbour.jpg", "sunset.png"})
          expected.push_back(ShownReportLine(TrFmt("core_report_saved", target + name,
                                                   FormatSize(pictures.at(name).size()))));
        expected.push_back(TrFmt("report_saveended", saveFolder + "/PICTURES"));
        expected.push_back(TrFmt("other_savethread_finishedmsg", std::string("2"), saveFolder + "/PICTURES"));
        expected.push_back(TrFmt("report_scanended", Tr("op_deleted"), W().fRecovery->FDisk->GetName(),
                                 std::to_string(W().fRecovery->FStatistic->TotalFilesFound),
                                 std::to_string(W().fRecovery->FStatistic->TotalFoldersFound)));
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
  ASSERT_FALSE(shown.isEmpty());
  for (const std::string& line : expected)
    EXPECT_TRUE(shown.contains(QString::fromStdString(line)))
        << "the scan report does not say \"" << line << "\":\n" << shown.toStdString();
}

// An NTFS stick whose volume still mounts, searched as a formatted volume: the scan report's "Files found" is
// the number of files the results list (the volume's own files among them), not what the scanners counted.
TEST_P(ReportsWalk, TheScanReportCountsTheFilesTheResultsList) {
  for (const char* tool : {"mkntfs", "ntfscp"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string image = Images / "walk-counted.img";
  { std::ofstream(image, std::ios::binary | std::ios::trunc); }
  ASSERT_EQ(truncate(image.c_str(), 16 << 20), 0);
  ASSERT_TRUE(walk::Run({"mkntfs", "-F", "-Q", "-q", "-L", "COUNTED", image}));
  for (int i = 1; i <= 3; ++i) {
    const std::string name = "notes" + std::to_string(i) + ".txt";
    ASSERT_TRUE(walk::Run({"ntfscp", "-f", image, Images.WriteFile(name, Pattern(3000 * i, i)), name}));
  }
  QString shown;
  std::string expected;
  int64_t listed = 0;
  RunProgram(
      [&] {
        ASSERT_TRUE(ScanImage(image, TScanType::scanLostFiles));
        // The files the results list, every folder opened.
        std::vector<TVolumeItem*> folders{W().fRecovery->FRootItem};
        while (!folders.empty()) {
          TVolumeItem* folder = folders.back();
          folders.pop_back();
          if (!folder->hasChildren()) folder->addChildren(0, 0);
          for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
            TVolumeItem* child = folder->getChild(i, true);
            if (child->isContainer())
              folders.push_back(child);
            else
              ++listed;
          }
        }
        ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewScanReport"));
        ASSERT_TRUE(WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); })) << "scan report";
        shown = FormReport->RichMemo->toPlainText();
        FormReport->close();
        expected = TrFmt("report_scanended", Tr("op_formatted"), W().fRecovery->FDisk->GetName(), ShownCount(listed),
                         ShownCount(W().fRecovery->FStatistic->TotalFoldersFound));
      },
      GetParam());
  EXPECT_EQ(Exit, 0);
  EXPECT_GE(listed, 3);
  EXPECT_TRUE(shown.contains(QString::fromStdString(expected))) << "the scan report does not say \"" << expected << "\":\n"
                                                               << shown.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, ReportsWalk, ::testing::Values("en", "de"));

}  // namespace reports_test
