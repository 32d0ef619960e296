// ctest-labels: ui-walk
// What the window tells when a save cannot do its work: files of a truncated image that could not be
// read are named in the finished message with the reason, and so is a folder whose listing could not be
// read whole, a file saved from where its data most likely lie and a file found by its content that ends
// where another file found inside it begins; a save folder that takes no file is
// refused with the system's reason before anything starts, and the name chosen after it is where the
// files go; a cancelled save and a full destination leave no cut file and tell what was saved and what not.
#include <fcntl.h>

#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "core/utils.h"
#include "engine/recovery.h"
#include "storage/diskmanager.h"
#include "tests/support/cutfolder.h"
#include "tests/support/heldimage.h"
#include "tests/support/immutable.h"
#include "tests/support/run_capture.h"
#include "tests/support/smallvolume.h"
#include "tests/support/tiffwriter.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/views/systemreasons.h"

namespace savefailures_test {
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

// A folder that refuses new files to root too (immutable until the value goes), with the system's text
// for its refusal.
struct TLockedFolder {
  std::string Path, Reason;
  ~TLockedFolder() { SetImmutable(Path, false); }
};

// Immutable where the file system allows it, else a path that runs through a regular file.
TLockedFolder UnwritableFolder(const TTempDir& dir) {
  const std::string path = dir / "locked";
  std::filesystem::create_directories(path);
  if (SetImmutable(path, true)) return {path, std::strerror(EPERM)};
  dir.WriteFile("plain-file", "x");
  return {dir / "plain-file/saved", std::strerror(ENOTDIR)};
}

// FAT32 whose root folder holds the files in this order (one mcopy each); Pattern(size, seed) bytes with
// the seed its place in the list plus 60.
TMadeImage MakeFlatFatImage(const TTempDir& dir, const std::string& name,
                            const std::vector<std::pair<std::string, size_t>>& files) {
  TMadeImage image;
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image) return image;
  image.Path = dir / name;
  if (!Run({"mkfs.fat", "-F", "32", "-s", "1", "-n", "FLAT", "-C", image.Path, "36000"})) {
    image.Why = "mkfs.fat failed";
    return image;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string bytes = Pattern(files[i].second, static_cast<uint32_t>(60 + i));
    if (!Run({"mcopy", "-i", image.Path, dir.WriteFile("src-" + files[i].first, bytes), "::/" + files[i].first}))
      image.Why = "mcopy failed";
    image.Files[files[i].first] = Sha256Hex(bytes);
  }
  return image;
}

// A sentence of a count as the window words it: the key with "_one" for exactly one.
std::string Counted(const std::string& key, size_t n) { return n == 1 ? Tr(key + "_one") : TrFmt(key, std::to_string(n)); }

// The sentence of the files saved, with the folder they went to.
std::string SavedIn(size_t n, const std::string& folder) {
  return n == 1 ? TrFmt("other_savethread_finishedmsg_one", folder)
                : TrFmt("other_savethread_finishedmsg", std::to_string(n), folder);
}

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
    ASSERT_TRUE(ScanImage(image.Path, TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = *LastAsked();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
    EXPECT_EQ(told.CaptionKey, "gui_Error");
    // The cut file is in the save folder, saved incomplete; the two of which nothing could be read are not.
    EXPECT_NE(told.Text.find("\n" + Tr("other_savethread_incompletecount_one") + " " + TrFmt("other_savethread_failedmsg", "2") + "\n"),
              std::string::npos)
        << told.Text;
    // The file the image's end cuts, with how much of it could be read; those wholly past the end, with
    // no file left for them.
    const std::string why = Between("other_savefail_readended", "{0}", "{1}");
    EXPECT_NE(told.Text.find(std::string("bravofile.bin") + why), std::string::npos) << "not named with the reason: " << told.Text;
    for (const char* name : {"charliefile.bin", "deltafile.bin"})
      EXPECT_NE(told.Text.find(TrFmt("other_savefail_readnothing", name)), std::string::npos)
          << name << " not named with the reason: " << told.Text;
    EXPECT_EQ(told.Text.find("alphafile.bin"), std::string::npos) << "a whole file named as failed: " << told.Text;
  });
  ASSERT_EQ(Exit, 0);
  // Whatever was saved holds the image's bytes: the whole file whole, the others never with made-up bytes.
  const auto saved = FilesBelow(saveFolder);
  const std::string alpha = SavedAs(saved, "alphafile.bin");
  ASSERT_FALSE(alpha.empty());
  EXPECT_EQ(saved.at(alpha), image.Files.at("alphafile.bin"));
  const std::string bravo = SavedAs(saved, "bravofile.bin");
  ASSERT_FALSE(bravo.empty()) << "what the image holds of the file cut is not kept";
  EXPECT_NE(saved.at(bravo), image.Files.at("bravofile.bin"));
  EXPECT_GT(std::filesystem::file_size(saveFolder + "/" + bravo), 0u);
  EXPECT_LT(std::filesystem::file_size(saveFolder + "/" + bravo), 300000u);
  // No empty file stands for one of which nothing could be read.
  for (const char* name : {"charliefile.bin", "deltafile.bin"}) EXPECT_TRUE(SavedAs(saved, name).empty()) << name;
}

// The same save in German: the message's byte counts are grouped as German writes long numbers.
TEST_F(SaveFailuresWalk, InGermanTheByteCountsOfTheFinishedMessageAreGrouped) {
  const TMadeImage image = MakeTruncatedFatImage(Images);
  if (!image) GTEST_SKIP() << image.Why;
  std::string told;
  RunProgram(
      [&] {
        ASSERT_TRUE(ScanImage(image.Path, TScanType::scanDeletedFiles));
        const size_t askedBefore = Fake.Asked.size();
        ASSERT_TRUE(SaveAllShown(Images / "saved"));
        ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
        told = LastAsked()->Text;
      },
      "de");
  ASSERT_EQ(Exit, 0);
  EXPECT_TRUE(QString::fromStdString(told).contains(
      QRegularExpression(QString("bravofile.bin") + ": Nur \\d{1,3}(?:\\.\\d{3})* von \\d{3}\\.000 Bytes")))
      << told;
  EXPECT_EQ(told.find("300000"), std::string::npos) << told;
}

// A deleted photo whose clusters hold other bytes after its first marker: the deleted-file scan reads it as
// one run and its bytes are no JPEG; the save keeps it but tells that it may be damaged, and does not name
// the whole deleted note beside it.
TEST_F(SaveFailuresWalk, DeletedPhotoWithOtherBytesIsSavedAndToldPossiblyDamaged) {
  TMadeImage image;
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  image.Path = Images / "walk-photo.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "16", "-s", "8", "-C", image.Path, "16384"}));
  const std::string photo = std::string("\xFF\xD8\xFF\xE0", 4) + Pattern(40000, 71);
  const std::string note = Pattern(30000, 72);
  ASSERT_TRUE(walk::Run({"mcopy", "-i", image.Path, Images.WriteFile("src-photo", photo), "::/holiday.jpg"}));
  ASSERT_TRUE(walk::Run({"mcopy", "-i", image.Path, Images.WriteFile("src-note", note), "::/notes.txt"}));
  ASSERT_TRUE(walk::Run({"mdel", "-i", image.Path, "::/holiday.jpg"}));
  ASSERT_TRUE(walk::Run({"mdel", "-i", image.Path, "::/notes.txt"}));
  // Short names only: the deleted entries list with their first letter gone.
  const std::string listedPhoto = "_oliday.jpg", listedNote = "_otes.txt";
  const std::string saveFolder = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image.Path, TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = *LastAsked();
    EXPECT_EQ(told.Kind, TMsgDlgType::Warning) << told.Text;
    EXPECT_NE(told.Text.find(SavedIn(2, saveFolder)), std::string::npos) << told.Text;
    EXPECT_NE(told.Text.find(Counted("other_savethread_damagedmsg", 1)), std::string::npos) << told.Text;
    EXPECT_NE(told.Text.find(TrFmt("other_savefail_doubt_kind", listedPhoto)), std::string::npos) << told.Text;
    EXPECT_EQ(told.Text.find(listedNote), std::string::npos) << "a whole file named as damaged: " << told.Text;
  });
  ASSERT_EQ(Exit, 0);
  const auto saved = FilesBelow(saveFolder);
  const std::string rel = SavedAs(saved, listedNote);
  ASSERT_FALSE(rel.empty());
  EXPECT_EQ(saved.at(rel), Sha256Hex(note));
  EXPECT_FALSE(SavedAs(saved, listedPhoto).empty()) << "the possibly damaged photo is saved, not dropped";
}

// A photo written over part of a RAW file (a newer shot in freed clusters), both found by their content:
// the photo is saved byte-exact; the RAW file ends before it, and the save tells it incomplete and why.
TEST_F(SaveFailuresWalk, APhotoInsideARawFilesRangeIsSavedAndTheRawFileToldIncomplete) {
  std::mt19937 random(5);
  std::string disk(4 << 20, '\0');
  for (char& c : disk) c = static_cast<char>(random());
  std::string pixels(300 * 200 * 3, '\0');
  for (char& c : pixels) c = static_cast<char>(random());
  const std::string raw = CameraRawFile(false, "2024:05:01 10:00:00", "2024:05:01 10:00:00", 300, 200, pixels);
  const std::string photo = PictureBytes("JPEG", 300, 200, 9);
  ASSERT_FALSE(photo.empty());
  disk.replace(256 * 4096, raw.size(), raw);
  disk.replace(266 * 4096, photo.size(), photo);
  const std::string path = Images.WriteFile("walk-inside.img", disk);
  const std::string saveFolder = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(path));
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = *LastAsked();
    EXPECT_NE(told.Text.find(TrFmt("other_savefail_doubt_anotherinside", "2048.tif")), std::string::npos) << told.Text;
  });
  EXPECT_EQ(Exit, 0);
  const auto saved = FilesBelow(saveFolder);
  bool photoSaved = false;
  for (const auto& [name, sha] : saved) photoSaved |= sha == Sha256Hex(photo);
  EXPECT_TRUE(photoSaved) << "the photo is not saved byte-exact";
  const std::string rel = SavedAs(saved, "2048.tif");
  ASSERT_FALSE(rel.empty()) << "the RAW file is not saved";
  EXPECT_EQ(saved.at(rel), Sha256Hex(raw.substr(0, 10 * 4096))) << "saved past the photo's start";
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
    ASSERT_TRUE(BrowseImage(image.Path));
    ASSERT_TRUE(OpenFolderListing("DIR"));
    ClickRow(W().NewFileListGrid, GridCell(GridRow("DIR")));
    const size_t askedBefore = Fake.Asked.size();
    Fake.FileNames.push_back(saveFolder + "/" + kProposedName);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = *LastAsked();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
    EXPECT_NE(told.Text.find(TrFmt("other_savefail_folderincomplete", "DIR")), std::string::npos) << told.Text;
    EXPECT_NE(told.Text.find(SavedIn(image.First.size(), saveFolder)), std::string::npos) << told.Text;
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
  const auto [locked, reason] = UnwritableFolder(Images);  // unlocked again at the end of the test
  const std::string other = Images / "other";
  std::filesystem::create_directories(other);
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image.Path, TScanType::scanDeletedFiles));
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
    EXPECT_EQ(refused.Text, TrFmt("other_savefolder_notwritable", locked, ReasonShown(reason)));
    EXPECT_EQ(refused.Buttons, (std::vector<int>{mrYes, mrNo}));
    EXPECT_TRUE(Fake.FileNames.empty()) << "no second folder was asked for";
    const TFakeDialogs::TAsked& done = Fake.Asked.back();
    EXPECT_EQ(done.Kind, TMsgDlgType::Information) << done.Text;
    // The message names the folder chosen second, where the files are.
    const auto saved = FilesBelow(other);
    EXPECT_EQ(done.Text, SavedIn(saved.size(), other));
  });
  ASSERT_EQ(Exit, 0);
  EXPECT_FALSE(FilesBelow(other).empty()) << "nothing was saved into the folder chosen second";
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(locked, ec) || ec) << "something was written into the refused folder";
}

// After "Files cannot be written into the folder ... Choose another folder?" and Yes, the name typed
// second is where the files go and what the one item saved is called; nothing is renamed while the
// first, refused name is asked about, and several items are never renamed.
TEST_F(SaveFailuresWalk, TheNameChosenAfterARefusedFolderIsWhereTheFilesGo) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const auto [locked, reason] = UnwritableFolder(Images);  // unlocked again at the end of the test
  struct TCase {
    const char* What;
    std::vector<QString> Rows;  // highlighted in the folder Documents
    const char* First;          // typed into the refused folder
    const char* Second;         // typed into another folder
    const char* Expect;         // a file of the image, at its path below the name typed second
  };
  const std::vector<TCase> cases = {
      {"two rows", {"Letters", "Annual report 2023.txt"}, "first", "second", "Letters/Birthday invitation.txt"},
      {"one file", {"Annual report 2023.txt"}, "first name.txt", "second name.txt", ""},
  };
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    const QPersistentModelIndex root(W().SelectedFolderNode());
    int n = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      const std::string other = Images / ("other" + std::to_string(n++));
      std::filesystem::create_directories(other);
      ClickRow(W().fFolderTree, root);
      ASSERT_TRUE(OpenFolderListing("Documents"));
      DoubleClickRow(W().NewFileListGrid, GridCell(GridRow("Documents")));
      ASSERT_TRUE(HighlightRows(c.Rows));
      const QStringList namesBefore = GridNames();
      std::vector<TVolumeItem*> rows;
      for (const QString& row : c.Rows) rows.push_back(W().TableItem(GridRow(row)));
      // The names of the rows while the refused folder is asked about (the first question).
      std::vector<std::string> namesWhenAsked;
      Fake.OnAsked = [&](const TFakeDialogs::TAsked&) {
        if (namesWhenAsked.empty())
          for (TVolumeItem* item : rows) namesWhenAsked.push_back(item ? item->getName() : "");
      };
      const size_t askedBefore = Fake.Asked.size();
      Fake.FileNames = {locked + "/" + c.First, other + "/" + c.Second};
      Fake.Answers = {mrYes};  // choose another folder
      ASSERT_TRUE(ToolClick("ActionSave"));
      ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
      Fake.OnAsked = nullptr;
      ASSERT_GE(Fake.Asked.size(), askedBefore + 2);
      // Several rows go into the folder typed; one goes into the folder of the name typed.
      const std::string refused = c.Rows.size() > 1 ? locked + "/" + c.First : locked;
      EXPECT_EQ(Fake.Asked[askedBefore].Text, TrFmt("other_savefolder_notwritable", refused, reason));
      std::vector<std::string> rowNames;
      for (const QString& row : c.Rows) rowNames.push_back(row.toStdString());
      EXPECT_EQ(namesWhenAsked, rowNames) << "renamed after the refused name before any save";
      EXPECT_TRUE(Fake.FileNames.empty()) << "no second name was asked for";

      const auto saved = FilesBelow(other);
      if (c.Rows.size() == 1) {
        ASSERT_EQ(saved.size(), 1u) << "the file is not saved under the name typed second";
        // A name typed is written as typed.
        const std::string want = c.Second;
        ASSERT_TRUE(saved.count(want)) << saved.begin()->first;
        EXPECT_EQ(saved.at(want), fat.Files.at("Documents/Annual report 2023.txt"));
        // The one row saved is listed under the name it was saved under.
        EXPECT_TRUE(GridNames().contains(QString(c.Second))) << GridNames().join(", ").toStdString();
        EXPECT_FALSE(GridNames().contains(QString(c.First)));
      } else {
        const std::string want = std::string(c.Second) + "/Letters/Birthday invitation.txt";
        ASSERT_TRUE(saved.count(want)) << "not saved below the folder typed second";
        EXPECT_EQ(saved.at(want), fat.Files.at("Documents/" + std::string(c.Expect)));
        for (const auto& [rel, sha] : saved) EXPECT_EQ(rel.rfind(std::string(c.Second) + "/", 0), 0u) << rel;
        EXPECT_EQ(GridNames(), namesBefore) << "a row was renamed";
      }
      std::error_code ec;
      EXPECT_TRUE(std::filesystem::is_empty(locked, ec) || ec) << "something was written into the refused folder";
    }
  });
  EXPECT_EQ(Exit, 0);
}

// The progress window's Cancel while a large file is being written: the part written is removed (it
// would pass for the file under its name), and the finished message says that the save was cancelled,
// how many files were saved, which file was cut and removed, and how many were never tried. The save is
// held inside the large file until the cancel is given, whatever the machine's speed.
TEST_F(SaveFailuresWalk, ACancelledSaveLeavesNoCutFileAndTellsWhatWasSavedAndWhatNot) {
  const std::vector<std::pair<std::string, size_t>> files = {
      {"first.txt", 3000}, {"large.bin", 6 << 20}, {"later one.txt", 2000}, {"later two.txt", 1000}};
  const TMadeImage image = MakeFlatFatImage(Images, "walk-cancel.img", files);
  if (!image) GTEST_SKIP() << image.Why;
  // A byte 3 MiB into the large file, found in the image by the bytes around it.
  const size_t at = ReadWholeFile(image.Path).find(Pattern(6 << 20, 61).substr(3 << 20, 64));
  ASSERT_NE(at, std::string::npos);
  auto gate = std::make_shared<TByteGate>();
  const std::string saveFolder = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    // The image listed as a loaded image is, through a disk whose reads the walk can hold.
    auto disk = std::make_unique<TByteHeldImageDisk>(image.Path, gate);
    disk->scanPartitionTable();
    ASSERT_TRUE(DiskManager->addDisk(std::move(disk)));
    W().diskListChanged();
    ASSERT_TRUE(PickDisk(image.Path));
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    gate->At = static_cast<int64_t>(at);
    TWindowWatch cancel([&](QWidget* w) { return w == ProgressForm && gate->Held.load(); },
                        [&](QWidget*) {
                          QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
                          gate->Released = true;
                        });
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
    gate->Released = true;
    ASSERT_TRUE(cancel.Fired) << "the save never came to the held read";
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the cancelled save ended without a word";
    const TFakeDialogs::TAsked& told = *LastAsked();
    EXPECT_EQ(told.Kind, TMsgDlgType::Warning) << told.Text;
    EXPECT_EQ(told.CaptionKey, "gui_Warning");
    const auto saved = FilesBelow(saveFolder);
    EXPECT_TRUE(SavedAs(saved, "large.bin").empty()) << "the cut file stayed under its name";
    const std::string first = SavedAs(saved, "first.txt");
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved.at(first), image.Files.at("first.txt"));
    const std::string cut = first.substr(0, first.size() - std::string("first.txt").size()) + "large.bin";
    const std::string want = Tr("other_savethread_cancelledmsg") + "\n" + SavedIn(1, saveFolder) + "\n" +
                             Counted("other_savethread_failedmsg", 1) + "\n";
    EXPECT_EQ(told.Text.substr(0, want.size()), want) << told.Text;
    const std::string cutLine = TrFmt("other_savefail_cancelled", cut, "@", std::string("6,291,456"));
    const std::string before = cutLine.substr(0, cutLine.find('@')), after = cutLine.substr(cutLine.find('@') + 1);
    EXPECT_NE(told.Text.find(before), std::string::npos) << told.Text;
    EXPECT_NE(told.Text.find(after), std::string::npos) << told.Text;
    EXPECT_NE(told.Text.find("\n" + Counted("other_savethread_nottriedmsg", 2)), std::string::npos) << told.Text;
  });
  ASSERT_EQ(Exit, 0);
}

// A destination too small for the selection (a volume full after a budget of bytes). With the shipped
// settings the question comes before anything is written, with the figures of the selection and the
// destination; gone on with anyway, the file that no longer fits is asked about (as an error) with its
// own size and the room free once its part is removed, and no part stays behind, whether the rest goes
// to another folder or the save stops; a stop tells what was saved, what failed and how many files were
// never tried. The other folder is the one typed, made where it is not there yet, and the finished
// message names it.
TEST_F(SaveFailuresWalk, AFullDestinationIsAskedAboutWithItsFiguresAndLeavesNoPart) {
  constexpr size_t kSize = 300000;
  std::vector<std::pair<std::string, size_t>> files;
  for (int i = 1; i <= 5; ++i) files.emplace_back("f" + std::to_string(i) + ".bin", kSize);
  const TMadeImage image = MakeFlatFatImage(Images, "walk-full.img", files);
  if (!image) GTEST_SKIP() << image.Why;
  const int64_t budget = 2 * kSize + kSize / 2;
  struct TCase {
    const char* What;
    std::vector<int> Answers;  // to the question before the save, then to the one after the failed write
    bool Elsewhere;            // a folder with room is chosen
    bool Ignored = false;      // each file that does not fit is ignored: the save goes on with the next
  };
  const std::vector<TCase> cases = {
      {"another folder before the save", {mrYes}, true},
      {"on anyway, then stop", {mrIgnore, mrCancel}, false},
      {"on anyway, then another folder", {mrIgnore, mrYes}, true},
      {"on anyway, then ignore each file that does not fit", {mrIgnore, mrIgnore, mrIgnore, mrIgnore}, false, true},
  };
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image.Path, TScanType::scanDeletedFiles));
    int n = 0;
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      const std::string save = Images / ("small" + std::to_string(n)), other = Images / ("other" + std::to_string(n));
      ++n;
      std::filesystem::create_directories(other);
      TSmallVolume small(budget, save);
      W().fRecovery->FSaveFiles = &small;
      const size_t askedBefore = Fake.Asked.size();
      Fake.Answers.assign(c.Answers.begin(), c.Answers.end());
      std::filesystem::create_directories(save);
      ClickRow(W().NewFileListGrid, GridCell(0));
      ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionSelectAll"));
      Fake.FileNames = {save + "/" + kProposedName};
      // Typed into the dialog: a folder not there yet, inside one that is.
      const std::string rest = other + "/rest";
      if (c.Elsewhere) Fake.FileNames.push_back(rest);
      ASSERT_TRUE(ToolClick("ActionSave"));
      ASSERT_TRUE(WaitFor([&] { return !QApplication::activeModalWidget(); }));
      W().fRecovery->FSaveFiles = nullptr;
      ASSERT_GE(Fake.Asked.size(), askedBefore + c.Answers.size() + 1);
      const auto& asked = Fake.Asked;
      // Before anything is written the destination is not full: it has too little room, which is a warning.
      EXPECT_EQ(asked[askedBefore].Text,
                TrFmt("other_DiskFull_before", FormatSize(5 * kSize), FormatSize(static_cast<uint64_t>(budget)), save))
          << "not asked first, or not with the figures of the selection";
      EXPECT_EQ(asked[askedBefore].CaptionKey, "gui_Warning");
      EXPECT_EQ(asked[askedBefore].Kind, TMsgDlgType::Warning);
      EXPECT_EQ(asked[askedBefore].Buttons, (std::vector<int>{mrYes, mrIgnore, mrCancel}));
      if (c.Answers.size() > 1) {
        // What the rest of the save needs (the three files not saved), not the one file that did not fit.
        EXPECT_EQ(asked[askedBefore + 1].Text, TrFmt("other_DiskFull", FormatSize(3 * kSize), FormatSize(kSize / 2), save))
            << "the question after the failed write lacks the real figures";
        // An error box is titled and drawn as one.
        EXPECT_EQ(asked[askedBefore + 1].CaptionKey, "gui_Error");
        EXPECT_EQ(asked[askedBefore + 1].Kind, TMsgDlgType::Error);
      }
      EXPECT_TRUE(Fake.FileNames.empty());

      const auto inSave = FilesBelow(save), inOther = FilesBelow(other);
      for (const auto& [rel, sha] : inSave) EXPECT_EQ(sha, image.Files.at(std::filesystem::path(rel).filename().string())) << rel << ": a part stayed";
      for (const auto& [rel, sha] : inOther) EXPECT_EQ(sha, image.Files.at(std::filesystem::path(rel).filename().string())) << rel;
      const size_t firstTwo = c.Answers.size() > 1 ? 2 : 0;
      EXPECT_EQ(inSave.size(), firstTwo);
      const TFakeDialogs::TAsked& told = asked.back();
      if (c.Elsewhere) {
        EXPECT_EQ(inOther.size(), 5 - firstTwo);
        for (const auto& [rel, sha] : inOther) EXPECT_EQ(rel.rfind("rest/", 0), 0u) << rel << " is not in the folder typed";
        EXPECT_EQ(Fake.FileTitles.back(), Tr("other_choosefolder_rest"));
        EXPECT_EQ(told.Kind, TMsgDlgType::Information) << told.Text;
        // Where the save began, and where the rest went once there was no room left (asked before the
        // save, the folder chosen is where it began).
        if (firstTwo == 0)
          EXPECT_EQ(told.Text, SavedIn(5, rest));
        else
          // Each folder with the files saved in it: two where the save began, three where the rest went.
          EXPECT_EQ(told.Text, SavedIn(2, save) + "\n" + TrFmt("other_savethread_movedto", "3", rest));
        continue;
      }
      EXPECT_TRUE(inOther.empty());
      ASSERT_FALSE(SavedAs(inSave, "f1.bin").empty());
      const std::string f1 = SavedAs(inSave, "f1.bin");
      const std::string cut = f1.substr(0, f1.size() - 6) + "f3.bin";
      if (c.Ignored) {
        // Asked once before the save and once for each of f3, f4 and f5, never twice for one file.
        EXPECT_EQ(asked.size(), askedBefore + c.Answers.size() + 1);
        EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
        std::string want = SavedIn(2, save) + "\n" + Counted("other_savethread_failedmsg", 3);
        for (const char* name : {"f3.bin", "f4.bin", "f5.bin"})
          want += "\n" + TrFmt("other_savefail_writeremoved", f1.substr(0, f1.size() - 6) + name, std::string("150,000"),
                               std::string("300,000"), std::string(std::strerror(ENOSPC)));
        EXPECT_EQ(told.Text, want);
        continue;
      }
      EXPECT_EQ(told.Kind, TMsgDlgType::Warning);
      EXPECT_EQ(told.Text, Tr("other_savethread_cancelledmsg") + "\n" + SavedIn(2, save) + "\n" +
                               Counted("other_savethread_failedmsg", 1) + "\n" +
                               TrFmt("other_savefail_writeremoved", cut, std::string("150,000"), std::string("300,000"),
                                     std::string(std::strerror(ENOSPC))) +
                               "\n" + Counted("other_savethread_nottriedmsg", 2));
    }
  });
  EXPECT_EQ(Exit, 0);
}

// An NTFS volume of 4 KiB clusters whose start, first records, mirror and backup boot sector are gone: its
// files are found, and as nothing on the disk tells their cluster size or place, the save writes none of them
// and says why for each.
TEST_F(SaveFailuresWalk, ReformattedNtfsOldFilesAreToldNotSavedWithOtherBytes) {
  if (!HaveTool("mkntfs") || !HaveTool("ntfs-3g") || !HaveTool("ntfscp")) GTEST_SKIP() << "tool missing: ntfs-3g";
  if (access("/dev/fuse", R_OK | W_OK) != 0 || getuid() != 0) GTEST_SKIP() << "ntfs-3g needs FUSE";
  const std::string img = Images / "walk-reformatted.img";
  { std::ofstream(img, std::ios::binary | std::ios::trunc); }
  ASSERT_EQ(truncate(img.c_str(), 32 << 20), 0);
  ASSERT_TRUE(walk::Run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img}));
  const std::string mnt = Images / "mnt-reformatted";
  std::filesystem::create_directories(mnt);
  ASSERT_EQ(RunWithInput({"ntfs-3g", img, mnt}, "/dev/null"), 0);
  std::mt19937 g(7);
  std::map<std::string, std::string> old;
  for (int i = 0; i < 20; ++i) {
    std::string bytes(65536, '\0');
    for (char& c : bytes) c = static_cast<char>(g());
    const std::string name = "old" + std::to_string(100 + i) + ".bin";
    // In the root: a folder's own record and index block would tell the cluster size.
    std::ofstream(mnt + "/" + name, std::ios::binary) << bytes;
    old[name] = Sha256Hex(bytes);
  }
  ASSERT_EQ(RunWithInput({"umount", mnt}, "/dev/null"), 0);
  {
    std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t boot[512];
    ASSERT_TRUE(io.read(reinterpret_cast<char*>(boot), sizeof boot));
    uint16_t sector = 0;
    uint64_t mftLcn = 0, mirrorLcn = 0;
    std::memcpy(&sector, boot + 0x0B, 2);
    std::memcpy(&mftLcn, boot + 0x30, 8);
    std::memcpy(&mirrorLcn, boot + 0x38, 8);
    const int64_t cluster = int64_t(sector) * boot[0x0D];
    const std::string zeros(16 * 1024, '\0');
    for (const auto& [at, n] : std::vector<std::pair<int64_t, size_t>>{
             {0, 512}, {int64_t(mftLcn) * cluster, 16 * 1024}, {int64_t(mirrorLcn) * cluster, 4 * 1024}, {(32 << 20) - 512, 512}}) {
      io.seekp(at);
      io.write(zeros.data(), static_cast<std::streamsize>(n));
    }
    ASSERT_TRUE(io.flush());
  }
  const std::string saveFolder = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(img, TScanType::scanLostFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = *LastAsked();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
    const std::string text = Tr("other_savefail_unlocated");
    const std::string why = text.substr(text.find("{0}") + 3);
    EXPECT_NE(told.Text.find(".bin" + why), std::string::npos) << "no old file named with the reason: " << told.Text;
  });
  ASSERT_EQ(Exit, 0);
  // No old file was written with other bytes.
  for (const auto& [rel, sha] : FilesBelow(saveFolder)) {
    const auto it = old.find(std::filesystem::path(rel).filename().string());
    if (it != old.end()) EXPECT_EQ(sha, it->second) << rel << " saved with other bytes";
  }
}

// An exFAT volume whose boot regions and FAT are gone, rebuilt by a lost-files scan: its deleted file kept
// in a chain is read as one run, which the list marks possibly damaged and the save's message names.
TEST_F(SaveFailuresWalk, ExFATFileReadWithoutItsChainIsMarkedAndNamedAsAGuess) {
  if (!HaveTool("mkfs.exfat")) GTEST_SKIP() << "tool missing: mkfs.exfat";
  const std::string path = Images / "walk-nofat.img";
  { std::ofstream(path, std::ios::binary); }
  ASSERT_EQ(truncate(path.c_str(), 16 << 20), 0);
  ASSERT_TRUE(walk::Run({"mkfs.exfat", "-c", "4K", "-L", "KVGUESS", path}));
  const char* src = std::getenv("KV_SOURCE_DIR");
  const std::string ops = Images.WriteFile("ops.json", R"([
    {"op":"file","path":"/kept.bin","size":30000,"layout":"nofatchain","seed":81},
    {"op":"file","path":"/gone.bin","size":30000,"seed":82},{"op":"delete","path":"/gone.bin"}])");
  ASSERT_TRUE(walk::Run({Python3(), std::string(src ? src : ".") + "/tests/fs/exfat/exfatwriter.py", path, ops}));
  {
    // The FAT, then the main and the backup boot region, zeroed.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    uint32_t fat[2] = {0, 0};
    f.seekg(80);
    f.read(reinterpret_cast<char*>(fat), sizeof fat);
    const std::string zeros(static_cast<size_t>(fat[1]) * 512, '\0');
    f.seekp(int64_t{fat[0]} * 512);
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    f.seekp(0);
    f.write(zeros.data(), 24 * 512);
  }
  const std::string saveFolder = Images / "saved";
  std::filesystem::create_directories(saveFolder);
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(path, TScanType::scanLostFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(OpenFolderListing("gone.bin"));
    const auto type = [this](const char* name) {
      return W().NewFileListGrid->model()->index(GridRow(name), 2).data().toString().toStdString();
    };
    EXPECT_NE(type("gone.bin").find(Tr("core_PossiblyDamaged")), std::string::npos) << type("gone.bin");
    EXPECT_EQ(type("kept.bin").find(Tr("core_PossiblyDamaged")), std::string::npos) << type("kept.bin");
    ASSERT_TRUE(HighlightRows({"gone.bin", "kept.bin"}));
    const size_t askedBefore = Fake.Asked.size();
    Fake.FileNames.push_back(saveFolder + "/" + kProposedName);
    ASSERT_TRUE(ToolClick("ActionSave"));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = *LastAsked();
    EXPECT_NE(told.Text.find("gone.bin" + Between("other_savefail_guessed", "{0}", "(")), std::string::npos) << told.Text;
    EXPECT_EQ(told.Text.find("kept.bin"), std::string::npos) << told.Text;
  });
  ASSERT_EQ(Exit, 0);
  // Both are saved whole: the deleted file's clusters were not reused.
  const auto saved = FilesBelow(saveFolder);
  ASSERT_FALSE(SavedAs(saved, "gone.bin").empty());
  ASSERT_FALSE(SavedAs(saved, "kept.bin").empty());
}

}  // namespace savefailures_test
