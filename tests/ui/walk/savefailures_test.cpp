// ctest-labels: ui-walk
// What the window tells when a save cannot do its work: files of a truncated image that could not be
// read are named in the finished message with the reason, and so is a folder whose listing could not be
// read whole; a save folder that takes no file is refused with the system's reason before anything
// starts, and another one can be chosen.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "tests/support/cutfolder.h"
#include "tests/support/immutable.h"
#include "tests/ui/walk/walkdriver.h"

namespace {
using namespace walk;

// FAT16 with a large live file first and four files behind it that are then deleted; the image is cut
// inside the second of them, so that the first is whole and the other three reach past its end.
TMadeImage MakeTruncatedFatImage(const TTempDir& dir) {
  TMadeImage image;
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  image.Path = dir / "walk-truncated.img";
  if (!Run({"mkfs.fat", "-F", "16", "-s", "8", "-C", image.Path, "16384"})) {
    image.Why = "mkfs.fat failed";
    return image;
  }
  const std::vector<std::pair<std::string, size_t>> put = {{"fillerfile.bin", 6 << 20},
                                                           {"alphafile.bin", 300000},
                                                           {"bravofile.bin", 300000},
                                                           {"charliefile.bin", 300000},
                                                           {"deltafile.bin", 200000}};
  uint32_t seed = 40;
  for (const auto& [name, size] : put) {
    const std::string bytes = Pattern(size, seed++);
    if (!Run({"mcopy", "-i", image.Path, dir.WriteFile("src-" + name, bytes), "::/" + name})) image.Why = "mcopy failed";
    if (name == "fillerfile.bin") continue;
    image.Files[name] = Sha256Hex(bytes);
    image.Deleted.push_back(name);
  }
  // Deleted only once all are written, so that none takes the clusters of another.
  for (const std::string& name : image.Deleted)
    if (!Run({"mdel", "-i", image.Path, "::/" + name})) image.Why = "mdel failed";
  // The data begins within the first 200 KB: alphafile.bin ends before 6.8 MB, bravofile.bin after it.
  if (truncate(image.Path.c_str(), 6800000) != 0) image.Why = "truncate failed";
  return image;
}

// A folder that refuses new files to root too: immutable where the file system allows it, else a path
// that runs through a regular file. Answers the folder and the system's text for its refusal.
std::pair<std::string, std::string> UnwritableFolder(const TTempDir& dir) {
  const std::string path = dir / "locked";
  std::filesystem::create_directories(path);
  const bool set = SetImmutable(path, true);
  if (set) return {path, std::strerror(EPERM)};
  dir.WriteFile("plain-file", "x");
  return {dir / "plain-file/saved", std::strerror(ENOTDIR)};
}

void ClearImmutable(const std::string& path) { SetImmutable(path, false); }

// The text of a language key between two of its placeholders.
std::string Between(const char* key, const char* from, const char* to) {
  const std::string text = Tr(key);
  const size_t a = text.find(from);
  const size_t b = text.find(to);
  if (a == std::string::npos || b == std::string::npos || b <= a) return text;
  return text.substr(a + std::strlen(from), b - a - std::strlen(from));
}

class SaveFailuresWalk : public WalkTest {
protected:
  const TFakeDialogs::TAsked* LastAsked() { return Fake.Asked.empty() ? nullptr : &Fake.Asked.back(); }
};

TEST_F(SaveFailuresWalk, TruncatedImageSaveNamesTheFilesThatCouldNotBeRead) {
  const TMadeImage image = MakeTruncatedFatImage(Images);
  if (!image) GTEST_SKIP() << image.Why;
  const std::string saveFolder = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(image.Path));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = *LastAsked();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
    EXPECT_EQ(told.CaptionKey, "gui_Error");
    EXPECT_NE(told.Text.find(TrFmt("other_savethread_failedmsg", "3")), std::string::npos) << told.Text;
    const std::string why = Between("other_savefail_readended", "{0}", "{1}");
    for (const char* name : {"bravofile.bin", "charliefile.bin", "deltafile.bin"})
      EXPECT_NE(told.Text.find(std::string(name) + why), std::string::npos) << name << " not named with the reason: " << told.Text;
    EXPECT_EQ(told.Text.find("alphafile.bin"), std::string::npos) << "a whole file named as failed: " << told.Text;
  });
  ASSERT_EQ(Exit, 0);
  // Whatever was saved holds the image's bytes: the whole file whole, the others never with made-up bytes.
  const auto saved = FilesBelow(saveFolder);
  const std::string alpha = SavedAs(saved, "alphafile.bin");
  ASSERT_FALSE(alpha.empty());
  EXPECT_EQ(saved.at(alpha), image.Files.at("alphafile.bin"));
  for (const char* name : {"bravofile.bin", "charliefile.bin", "deltafile.bin"}) {
    const std::string rel = SavedAs(saved, name);
    if (!rel.empty()) EXPECT_NE(saved.at(rel), image.Files.at(name)) << name;
    if (!rel.empty()) EXPECT_LT(std::filesystem::file_size(saveFolder + "/" + rel), name == std::string("deltafile.bin") ? 200000u : 300000u) << name;
  }
}

// The folder's second directory cluster lies past the end of the image: browsed and saved, the folder
// gives what it lists, and the finished message names it as not read whole.
TEST_F(SaveFailuresWalk, TruncatedImageFolderSaveTellsItsListingWasNotReadWhole) {
  const TCutFolderImage image = MakeCutFolderImage(Images, "walk-cutfolder.img");
  if (!image) GTEST_SKIP() << image.Why;
  ASSERT_EQ(truncate(image.Path.c_str(), image.SecondCluster), 0);
  const std::string saveFolder = Images / "saved";
  std::filesystem::create_directories(saveFolder);
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(image.Path));
    ASSERT_TRUE(Continue());
    ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanBrowse)));
    for (int step = 0; step < 2 && ContentPage() != W().TabSheetWizardRecover; ++step) ASSERT_TRUE(Continue());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(OpenFolderListing("DIR"));
    ClickRow(W().NewFileListGrid, GridCell(GridRow("DIR")));
    const size_t askedBefore = Fake.Asked.size();
    Fake.FileNames.push_back(saveFolder + "/" + kProposedName);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = *LastAsked();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
    EXPECT_NE(told.Text.find(TrFmt("other_savefail_folderincomplete", "DIR")), std::string::npos) << told.Text;
    EXPECT_NE(told.Text.find(TrFmt("other_savethread_finishedmsg", std::to_string(image.First.size()))), std::string::npos)
        << told.Text;
    EXPECT_EQ(told.Text.find(Between("other_savethread_failedmsg", "{0}", ":")), std::string::npos)
        << "no file failed, yet the message says so: " << told.Text;
  });
  ASSERT_EQ(Exit, 0);
  // What the folder lists is saved whole.
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : image.First) expected["DIR/" + name] = Sha256Hex(bytes);
  EXPECT_EQ(FilesBelow(saveFolder), expected);
}

TEST_F(SaveFailuresWalk, UnwritableSaveFolderIsRefusedWithItsReasonAndAnotherCanBeChosen) {
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  const auto [locked, reason] = UnwritableFolder(Images);
  struct TUnlock {
    std::string Path;
    ~TUnlock() { ClearImmutable(Path); }
  } unlock{locked};
  const std::string other = Images / "other";
  std::filesystem::create_directories(other);
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(image.Path));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ClickRow(W().NewFileListGrid, GridCell(0));
    ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionSelectAll"));
    const size_t askedBefore = Fake.Asked.size();
    Fake.FileNames.push_back(locked + "/" + kProposedName);
    Fake.FileNames.push_back(other + "/" + kProposedName);
    Fake.Answers.push_back(mrYes);  // choose another folder
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_GE(Fake.Asked.size(), askedBefore + 2);
    const TFakeDialogs::TAsked& refused = Fake.Asked[askedBefore];
    EXPECT_EQ(refused.Kind, TMsgDlgType::Error);
    EXPECT_EQ(refused.Text, TrFmt("other_savefolder_notwritable", locked, reason));
    EXPECT_EQ(refused.Buttons, (std::vector<int>{mrYes, mrNo}));
    EXPECT_TRUE(Fake.FileNames.empty()) << "no second folder was asked for";
    const TFakeDialogs::TAsked& done = Fake.Asked.back();
    EXPECT_EQ(done.Kind, TMsgDlgType::Information) << done.Text;
    EXPECT_NE(done.Text, TrFmt("other_savethread_finishedmsg", "0"));
  });
  ASSERT_EQ(Exit, 0);
  EXPECT_FALSE(FilesBelow(other).empty()) << "nothing was saved into the folder chosen second";
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(locked, ec) || ec) << "something was written into the refused folder";
}

}  // namespace
