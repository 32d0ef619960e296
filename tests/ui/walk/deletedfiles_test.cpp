// ctest-labels: ui-walk
// The deleted-files walk: an image loaded through the File menu or the tool bar, picked, Continue
// through every page, the scan, the results, everything selected and saved into a new folder. Every
// file of the image, deleted or not, comes back with its bytes and its folder path; a card whose folders
// point back at its root ends its scan and its save.
#include <cctype>
#include <fstream>
#include <iterator>

#include "tests/ui/walk/walkdriver.h"

namespace deletedfiles_test {
using namespace walk;

class DeletedFilesWalk : public WalkTest {
protected:
  void WalkImage(const TMadeImage& image, bool throughToolbar, bool liveListed) {
    const std::string saveFolder = Images / "saved";
    RunProgram([&] {
      ASSERT_EQ(ContentPage(), W().TabSheetWizardWelcome);
      ASSERT_TRUE(OpenImage(image.Path, throughToolbar));
      EXPECT_TRUE(CanContinue()) << "a picked image lets the user go on";
      ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));

      // The scan ended on the results with the way back offered.
      EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_EQ(NavName(), "TabSheetWizardNavigation") << "after the scan the navigation buttons show";
      EXPECT_TRUE(CanGoBack());
      EXPECT_FALSE(W().BitBtnWizardContinue->isVisible()) << "the results page has nowhere to continue to";
      EXPECT_EQ(HeaderTitle(), Tr("wiz_save"));
      ASSERT_GT(W().NewFileListGrid->model()->rowCount(), 0) << "the results show something";

      SCOPED_TRACE("shown: " + GridNames().join(", ").toStdString());
      ASSERT_TRUE(SaveAllShown(saveFolder));
      EXPECT_EQ(ContentPage(), W().TabSheetWizardRecover);
      EXPECT_EQ(NavName(), "TabSheetWizardNavigation") << "after the save the navigation buttons show";
      EXPECT_TRUE(CanGoBack());
    });
    ASSERT_EQ(Exit, 0);
    const auto saved = FilesBelow(saveFolder);
    std::string listing;
    for (const auto& [rel, sha] : saved) listing += "\n  " + rel;
    SCOPED_TRACE("saved:" + listing);
    EXPECT_FALSE(saved.empty());
    // Every file saved is one of the image's, with its bytes and its folder path.
    for (const auto& [rel, sha] : saved) {
      bool known = false;
      for (const auto& [path, original] : image.Files)
        if (SavedAs({{rel, sha}}, path) == rel) {
          known = true;
          EXPECT_EQ(sha, original) << path << " saved with other bytes";
        }
      EXPECT_TRUE(known) << rel << " is no file of the image at that path";
    }
    // Every deleted file comes back, and every live one where the results list the live files too.
    for (const auto& [path, sha] : image.Files) {
      const bool deleted = std::find(image.Deleted.begin(), image.Deleted.end(), path) != image.Deleted.end();
      if (deleted || liveListed) EXPECT_FALSE(SavedAs(saved, path).empty()) << "not saved with its folder path: " << path;
    }
  }
};

TEST_F(DeletedFilesWalk, Fat32ThroughTheFileMenu) {
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  WalkImage(image, false, true);
}

TEST_F(DeletedFilesWalk, NtfsThroughTheToolbarButton) {
  const TMadeImage image = MakeNtfsImage(Images);
  if (!image) GTEST_SKIP() << image.Why;
  // The NTFS reader lists the deleted files only, in a folder of their own.
  WalkImage(image, true, false);
}
// A deleted folder whose entries are gone (WhatsApp, emptied before it was removed) lists no files: the
// header says that the content search may still find its files; a folder that lists its files shows the
// page's own hint again.
TEST_F(DeletedFilesWalk, AnEmptiedDeletedFolderSaysWhereItsFilesMayBeFound) {
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  ASSERT_TRUE(walk::Run({"mmd", "-i", image.Path, "::/WhatsApp"}));
  ASSERT_TRUE(walk::Run({"mdeltree", "-i", image.Path, "::/WhatsApp"}));
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image.Path, TScanType::scanDeletedFiles));
    const std::string normal = W().LabelWizardHeaderText->text().toStdString();
    const QModelIndex volume = RowWithText(W().fFolderTree, "FAMILY");
    ASSERT_TRUE(volume.isValid());
    if (!W().fFolderTree->isExpanded(volume)) ClickExpander(W().fFolderTree, volume);
    const QModelIndex emptied = RowWithText(W().fFolderTree, "WhatsApp");
    ASSERT_TRUE(emptied.isValid()) << "the deleted folder is not listed";
    EXPECT_EQ(emptied.data().toString().toStdString(), "WhatsApp (0)");
    ClickRow(W().fFolderTree, emptied);
    ASSERT_EQ(W().NewFileListGrid->model()->rowCount(), 0);
    EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString(),
              TrFmt("wiz_emptydeletedfolder", "WhatsApp", Tr("op_formatted"), Tr("wiz_scenario_enableraw")));
    const QModelIndex listing = RowWithText(W().fFolderTree, "Documents");
    ASSERT_TRUE(listing.isValid());
    ClickRow(W().fFolderTree, listing);
    ASSERT_GT(W().NewFileListGrid->model()->rowCount(), 0);
    EXPECT_EQ(W().LabelWizardHeaderText->text().toStdString(), normal);
  });
  EXPECT_EQ(Exit, 0);
}

// A card whose hundred folders all point back at the root (half of them deleted entries, half live ones a
// card's damage changed): the deleted-file scan's progress ends and the results show the volume; each such
// folder is listed empty and told; the save of everything shown ends too, writes each folder once and the file
// once, and its finished message names the folders that point back, once, with their count.
TEST_F(DeletedFilesWalk, FoldersPointingBackAtTheRootEndTheScanAndTheSave) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string path = Images / "walk-loops.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "LOOPS", "-C", path, "65536"}));
  std::vector<std::string> mmd{"mmd", "-i", path};
  for (int i = 0; i < 100; ++i) mmd.push_back(Sprintf("::/D%03d", i));
  ASSERT_TRUE(walk::Run(mmd));
  ASSERT_TRUE(walk::Run({"mcopy", "-i", path, Images.WriteFile("top.txt", "top of the card\n"), "::/TOP.TXT"}));
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int pointed = 0;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
      auto* e = reinterpret_cast<uint8_t*>(&bytes[at]);
      if (e[0] != 'D' || !std::isdigit(e[1]) || !std::isdigit(e[2]) || !std::isdigit(e[3]) || e[11] != 0x10) continue;
      if (e[3] % 2) e[0] = 0xE5;
      e[20] = e[21] = e[27] = 0;
      e[26] = 2;
      ++pointed;
    }
    ASSERT_EQ(pointed, 100);
    f.seekp(0);
    ASSERT_TRUE(f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())));
  }
  const std::string saveFolder = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(path, TScanType::scanDeletedFiles)) << "the scan's progress never ended";
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    const QModelIndex volume = RowWithText(W().fFolderTree, "LOOPS");
    ASSERT_TRUE(volume.isValid());
    if (!W().fFolderTree->isExpanded(volume)) ClickExpander(W().fFolderTree, volume);
    for (const char* name : {"D050", "_051"}) {
      const QModelIndex row = RowWithText(W().fFolderTree, name);
      ASSERT_TRUE(row.isValid()) << name;
      EXPECT_EQ(row.data().toString().toStdString(), std::string(name) + " (0, " + Tr("core_PointsBack") + ")");
    }
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget() && !ProgressForm->isVisible(); }))
        << "the save's progress never ended";
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const std::string told = Fake.Asked.back().Text;
    const std::string pointsBack = Tr("other_savefail_pointsback");
    const std::string sentence = pointsBack.substr(pointsBack.find("{0}") + 3, pointsBack.find("{1}") - pointsBack.find("{0}") - 3);
    EXPECT_NE(told.find(sentence), std::string::npos) << told;
    // They all point back at one folder: told once, with how many more point back alike.
    EXPECT_EQ(told.find(sentence), told.rfind(sentence)) << told;
    const std::string alike = Tr("other_savefail_alike");
    EXPECT_NE(told.find("99" + alike.substr(alike.find("{0}") + 3)), std::string::npos) << told;
  });
  ASSERT_EQ(Exit, 0);
  int folders = 0, empty = 0, files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(saveFolder)) {
    if (!e.is_directory()) {
      ++files;
      EXPECT_EQ(e.path().filename(), "TOP.TXT");
      continue;
    }
    ++folders;
    empty += std::filesystem::is_empty(e.path());
  }
  EXPECT_EQ(empty, 100);
  EXPECT_EQ(folders, 101) << "each folder saved once, in the volume's folder";
  EXPECT_EQ(files, 1);
}
}  // namespace deletedfiles_test
