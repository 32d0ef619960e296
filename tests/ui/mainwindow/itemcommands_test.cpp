// ctest-labels: ui-results
// The item commands on FAT images made with the tools: open saves a copy into the temporary folder and
// hands exactly the file the save wrote to the desktop (compared with icat), the question and its Yes
// to all, skip toggles, rename and resize through the in-place editor, wipe of a deleted file on an
// in-memory copy of an image, and the refusals decided by device identity on a fake device tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <QTreeView>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>

#include "core/streams.h"
#include "core/unicodestream.h"
#include "core/unicodeprocess.h"
#include "engine/osvolume.h"
#include "engine/recovery.h"
#include "engine/recoveryoptions.h"
#include "engine/volumes.h"
#include "storage/cacheddisk.h"
#include "storage/diskmanager.h"
#include "storage/platform/devicelayer.h"
#include "storage/platform/sourceguard.h"
#include "storage/platform/sysblock.h"
#include "storage/platform/windisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/wipereportform.h"
#include "ui/mainwindow/diskquestions.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/viewerform.h"
#include "ui/views/volumeadapters.h"
#include "ui/views/volumemodel.h"

namespace itemcommands_test {

namespace fs = std::filesystem;

bool HaveTools() {
  for (const char* tool : {"mkfs.vfat", "mcopy", "mmd", "mdel", "fls", "icat"}) {
    int code = -1;
    RunCapture({"sh", "-c", std::string("command -v ") + tool}, &code);
    if (code != 0) return false;
  }
  return true;
}

std::string Slurp(const std::string& path) {
  return TTempDir::ReadFile(path);
}

// The bytes of the entry at path ("a/IMG_0001.JPG") as The Sleuth Kit reads them.
std::string Icat(const std::string& img, const std::string& path) {
  std::istringstream lines(RunCapture({"fls", "-r", "-p", img}));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find(":\t");
    if (tab == std::string::npos || line.rfind("r/r ", 0) != 0 || line.substr(tab + 2) != path) continue;
    return RunCapture({"icat", img, line.substr(4, tab - 4)});
  }
  return "<no entry " + path + ">";
}

// The child of at along the names (compared without regard to a-z case), loading children on the way.
TVolumeItem* Find(TVolumeItem* at, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (!at) return nullptr;
    if (!at->hasChildren()) at->addChildren(0, 0);
    TVolumeItem* next = nullptr;
    for (uint32_t i = 0; i < at->getChildCount(true) && !next; ++i)
      if (FoldNameAscii(at->getChild(i, true)->getName()) == FoldNameAscii(name)) next = at->getChild(i, true);
    at = next;
  }
  return at;
}

class ItemCommandsTest : public MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    SetDesktopOpener([this](const std::string& target, bool) {
      Opened.push_back({"desktop", target});
      return true;
    });
    SetImageViewer([this](const std::string& target, bool) {
      Opened.push_back({"picture", target});
      return true;
    });
    auto sink = std::make_unique<TCaptureSink>(TLogLevel::DEBUG);
    Capture = sink.get();
    Logger->AddSink(std::move(sink));
  }
  void TearDown() override {
    SetDesktopOpener(nullptr);
    SetImageViewer(nullptr);
    delete ViewerForm;
    ViewerForm = nullptr;
    delete FormProperties;
    FormProperties = nullptr;
    if (Form && Form->fRecovery) {
      // Items of the test's own volumes go before the window's engine frees what it holds.
      Form->setTableModel(nullptr);
      Form->setTreeModel(nullptr);
    }
    MainFormTest::TearDown();
    Logger->RemoveSink(Capture);
  }
  // Two files of the same name with different contents in two folders, one text file, one deleted file.
  std::string MakeImage() {
    const std::string img = Folder->Dir.Path + "/fat.img";
    const std::string src = Folder->Dir.Path + "/src";
    fs::create_directories(src + "/a");
    fs::create_directories(src + "/b");
    std::ofstream(src + "/a/IMG_0001.JPG", std::ios::binary) << "first picture " << std::string(3000, 'a');
    std::ofstream(src + "/b/IMG_0001.JPG", std::ios::binary) << "second picture " << std::string(5000, 'b');
    std::ofstream(src + "/notes.txt") << "some notes";
    std::ofstream(src + "/gone.txt") << "deleted contents " << std::string(900, 'g');
    int code = -1;
    RunCapture({"mkfs.vfat", "-C", img, "2048"}, &code);
    if (code != 0) return "";
    RunCapture({"mmd", "-i", img, "::/a", "::/b"}, &code);
    if (code != 0) return "";
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"a/IMG_0001.JPG", "::/a/IMG_0001.JPG"},
             {"b/IMG_0001.JPG", "::/b/IMG_0001.JPG"},
             {"notes.txt", "::/notes.txt"},
             {"gone.txt", "::/gone.txt"}}) {
      RunCapture({"mcopy", "-i", img, src + "/" + from, to}, &code);
      if (code != 0) return "";
    }
    RunCapture({"mdel", "-i", img, "::/gone.txt"}, &code);
    return code == 0 ? img : "";
  }
  // Mounts the image as the window's browse does.
  TVolumeItem* Browse(TDisk* disk) {
    EXPECT_TRUE(Form->selectSourceDisk(disk));
    Form->fRecovery->openDiskAsVolume(true);
    Form->setTreeModel(new TVolumeTreeModel(Form->fRecovery.get()));
    return Form->fRecovery->FRootItem;
  }
  // Shows the item's folder in the table and selects the item's row, as a click does: the item is the
  // current one and the selection.
  void Show(TVolumeItem* item) {
    ASSERT_NE(item, nullptr);
    Form->setTableModel(new TVolumeTableModel(Form->fRecovery.get(), item->getParent(), nullptr, Form->fViewLock.get()));
    for (int r = 0; r < Form->fTableAdapter->rowCount(); ++r)
      if (Form->fTableAdapter->ItemAt(r) == item) Form->NewfileListGridSelectCell(1, r + 1, Qt::NoModifier);
    ASSERT_EQ(Form->fCurrItem, item);
  }
  // Scans the disk (a copy of the test image) for deleted files and shows the image's one deleted file
  // as the current item; nullptr when the scan did not list it.
  TVolumeItem* ScanAndShowDeletedFile(TDisk& copy) {
    if (!Form->selectSourceDisk(&copy)) return nullptr;
    Form->selectScenario(TScanType::scanDeletedFiles);
    Form->processScenario();
    if (!Form->fRecovery->FAnalyseVolume) return nullptr;
    TVolumeItem* gone = nullptr;
    std::function<void(TVolumeItem*, int)> walk = [&](TVolumeItem* at, int depth) {
      if (!at || depth > 8 || gone) return;
      if (!at->hasChildren()) at->addChildren(0, 0);
      for (uint32_t i = 0; i < at->getChildCount(true); ++i) {
        TVolumeItem* c = at->getChild(i, true);
        // The deleted name lost its first letter: the only deleted file of the image.
        if (c->isDeleted() && !c->isContainer()) gone = c;
        walk(c, depth + 1);
      }
    };
    walk(Form->fRecovery->FRootItem, 0);
    if (!gone || gone->getFSEntryOffset() <= 0) return nullptr;
    Show(gone);
    return Form->fCurrItem == gone ? gone : nullptr;
  }
  // Whether the folder still lists an item of that name (a wiped one leaves the views, freed).
  static bool Lists(TVolumeItem* folder, const std::string& name) {
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i)
      if (folder->getChild(i, true)->getName() == name) return true;
    return false;
  }
  // The item viewer and the properties window, as the program body makes them.
  void MakeItemWindows() {
    ViewerForm = new TViewerForm(nullptr);
    FormProperties = new TFormProperties(nullptr);
  }
  // Runs the item command as the menu does.
  void Command(const char* name) {
    Form->Action(name)->setEnabled(true);
    Form->Action(name)->trigger();
  }
  // Picks the disk in the source disk tree as a click does.
  void SelectInSourceTree(TDisk* disk) {
    Form->updateDiskTreeSelVol();
    const QModelIndex node = Form->SourceTreeNodeOf(disk);
    ASSERT_TRUE(node.isValid()) << "the disk is listed";
    Form->SelectVolumeTreeListView->selectionModel()->setCurrentIndex(
        node, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // What a user does next with the two windows: scroll the viewer, add the properties to the report.
  void UseItemWindows() {
    QTest::keyClick(ViewerForm->Viewer(), Qt::Key_PageDown);
    ViewerForm->Viewer()->viewport()->repaint();
    ViewerForm->RadioButtonText->click();
    ViewerForm->Viewer()->viewport()->repaint();
    FormProperties->ButtonAdd->click();
  }
  void UseTemp() {
    Temp = Folder->Dir.Path + "/temp";
    // The engine's own empty folder goes, as the engine's end would take it.
    RemoveDirUNC(Form->fRecovery->FTempPath);
    Form->fRecovery->FTempPath = Temp;
  }
  int Asked(const std::string& captionKey) const {
    int n = 0;
    for (const auto& a : Fake.Asked) n += a.CaptionKey == captionKey;
    return n;
  }
  int Count(const std::string& line) {
    int n = 0;
    for (const auto& l : Capture->Snapshot()) n += l == line;
    return n;
  }

  // Starts the window on the test image (its path in img), browsed, with the temporary folder in place.
  TVolumeItem* StartOnImage(std::string& img) {
    Start();
    img = MakeImage();
    if (img.empty()) return nullptr;
    TVolumeItem* root = Browse(DiskManager->addImageDisk(img, true, false));
    UseTemp();
    return root;
  }

  std::vector<std::pair<std::string, std::string>> Opened;
  std::string Temp;
  // A disk the window's engine reads: it must outlive the window.
  std::unique_ptr<TFakeDisk> Copy;
  TCaptureSink* Capture = nullptr;
};

TEST_F(ItemCommandsTest, SameNamedFilesOpenAsTheTwoCopiesTheSaveWrote) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  std::string img;
  TVolumeItem* root = StartOnImage(img);
  ASSERT_NE(root, nullptr);
  const std::string savePath = Form->fRecovery->FSavePath;

  TVolumeItem* first = Find(root, {"a", "IMG_0001.JPG"});
  TVolumeItem* second = Find(root, {"b", "IMG_0001.JPG"});
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  Fake.Answers = {mrYes, mrYes};
  Show(first);
  // Through the action, as the menu and the double click reach it.
  Form->Action("ActionOpenItem")->setEnabled(true);
  Form->Action("ActionOpenItem")->trigger();
  Show(second);
  Form->ActionOpenItemExecute();

  ASSERT_EQ(Opened.size(), 2u);
  EXPECT_NE(Opened[0].second, Opened[1].second);
  for (const auto& [how, file] : Opened) {
    EXPECT_EQ(how, "desktop") << "no mime type: the desktop's program";
    EXPECT_EQ(fs::canonical(fs::path(file).parent_path()), fs::canonical(Temp)) << file;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "a preview copy is never runnable";
  }
  EXPECT_EQ(Slurp(Opened[0].second), Icat(img, "a/IMG_0001.JPG"));
  EXPECT_EQ(Slurp(Opened[1].second), Icat(img, "b/IMG_0001.JPG"));
  EXPECT_NE(Slurp(Opened[0].second), Slurp(Opened[1].second));
  // The engine's save folder and switches are back as they were.
  EXPECT_EQ(Form->fRecovery->FSavePath, savePath);
  EXPECT_FALSE(Form->fRecovery->hasOption(TRecoveryOption::autoOverwrite));
  EXPECT_FALSE(Form->fOpenAfterSave);
  EXPECT_EQ(Asked("other_question"), 2);
  EXPECT_EQ(Asked("gui_Information"), 0) << "no finished message for an open";
}

TEST_F(ItemCommandsTest, TheQuestionItsNoAndYesToAll) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  std::string img;
  TVolumeItem* root = StartOnImage(img);
  ASSERT_NE(root, nullptr);
  TVolumeItem* notes = Find(root, {"notes.txt"});
  Show(notes);

  // No: nothing is written and nothing opened.
  Fake.Answers = {mrNo};
  Form->ActionOpenItemExecute();
  EXPECT_TRUE(Opened.empty());
  EXPECT_FALSE(fs::exists(Temp) && !fs::is_empty(Temp));
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_confirmopenfile", ShortenPathName(Temp, 32)));
  EXPECT_EQ(Fake.Asked[0].Buttons, (std::vector<int>{mrYes, mrNo, mrYesToAll}));
  EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Confirmation);

  // Yes to all: this one opens, and no later open asks again.
  Fake.Answers = {mrYesToAll};
  Form->ActionOpenItemExecute();
  notes->setMimeType("image/jpeg");
  Form->ActionOpenItemExecute();
  notes->setMimeType("audio/mpeg");
  Form->ActionOpenItemExecute();
  EXPECT_EQ(Asked("other_question"), 2);
  // The user's own overwrite switch survives an open.
  Form->fRecovery->setOption(TRecoveryOption::autoOverwrite, true);
  notes->setMimeType("text/plain");
  Form->ActionOpenItemExecute();
  EXPECT_TRUE(Form->fRecovery->hasOption(TRecoveryOption::autoOverwrite));
  ASSERT_EQ(Opened.size(), 4u);
  Opened.pop_back();
  // The picture goes to the full-screen viewer; without a player of our own a sound goes to the desktop.
  EXPECT_EQ(Opened[0].first, "desktop");
  EXPECT_EQ(Opened[1].first, "picture");
  EXPECT_EQ(Opened[2].first, "desktop");
  for (const auto& o : Opened) EXPECT_EQ(Slurp(o.second), "some notes");
}

// Names from a disk that are no plain file names: each copy lands inside the temporary folder under a
// name of its own, and nothing is written beside it.
TEST_F(ItemCommandsTest, NamesThatAreNoPlainFileNamesStillOpenTheirOwnCopy) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  std::string img;
  TVolumeItem* root = StartOnImage(img);
  ASSERT_NE(root, nullptr);
  TVolumeItem* notes = Find(root, {"notes.txt"});
  Show(notes);
  auto listing = [this] {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(Folder->Dir.Path))
      if (e.path().string().rfind(Temp, 0) != 0) names.insert(e.path().string());
    return names;
  };
  const auto before = listing();
  Form->fOpenFileInTempNoQuestion = true;
  const std::vector<std::string> names = {"../../escape.txt", "x:y*z.txt", "a/b", "..", "notes.txt", "notes.txt"};
  for (const std::string& name : names) {
    notes->setName(name);
    Form->ActionOpenItemExecute();
  }
  ASSERT_EQ(Opened.size(), names.size());
  std::set<std::string> distinct;
  for (const auto& [how, file] : Opened) {
    EXPECT_EQ(fs::canonical(fs::path(file).parent_path()), fs::canonical(Temp)) << file;
    EXPECT_EQ(Slurp(file), "some notes") << file;
    distinct.insert(file);
  }
  EXPECT_EQ(distinct.size(), names.size()) << "the second notes.txt is a copy of its own";
  EXPECT_EQ(listing(), before);
  EXPECT_TRUE(Fake.Asked.empty());
}

// A folder item opens in the tree: with the tree's focus its node is expanded, and nothing is saved.
TEST_F(ItemCommandsTest, AFolderOpensInTheTreeInsteadOfBeingSaved) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  std::string img;
  TVolumeItem* root = StartOnImage(img);
  ASSERT_NE(root, nullptr);
  Show(Find(root, {"a"}));
  Form->show();
  QApplication::setActiveWindow(Form.get());
  const QModelIndex top = Form->firstTopLevelNode();
  ASSERT_TRUE(top.isValid());
  Form->fFolderTree->collapse(top);
  Form->fFolderTree->setCurrentIndex(top);
  Form->fFolderTree->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(Form->fFolderTree->hasFocus());
  Form->ActionOpenItemExecute();
  EXPECT_TRUE(Form->fFolderTree->isExpanded(top));
  EXPECT_TRUE(Fake.Asked.empty());
  EXPECT_TRUE(Opened.empty());
  EXPECT_FALSE(fs::exists(Temp));
  Form->hide();
}

TEST_F(ItemCommandsTest, TheSettingSkipsTheQuestion) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  Start({{"openfile", "OpenFileInTempNoQuestion", "1"}});
  Form->readMainSettings();
  const std::string img = MakeImage();
  ASSERT_FALSE(img.empty());
  TVolumeItem* root = Browse(DiskManager->addImageDisk(img, true, false));
  UseTemp();
  Show(Find(root, {"notes.txt"}));
  Form->ActionOpenItemExecute();
  EXPECT_EQ(Asked("other_question"), 0);
  EXPECT_EQ(Opened.size(), 1u);
}

TEST_F(ItemCommandsTest, SkipToggledTwiceLeavesTheItemUnskipped) {
  Start();
  TFakeDisk disk(64);
  TScanParams scan(0);
  TOSVolume volume(&disk, &scan);
  TDummyVolumeItem folder("folder", &volume, true);
  auto* file = new TDummyVolumeItem("file.txt", &volume, false);
  folder.addChild(file);
  Show(file);
  Form->ActionSkipItemExecute();
  EXPECT_TRUE(file->hasFlag(TVolumeItemFlag::SKIPFOREACH));
  EXPECT_FALSE(folder.hasFlag(TVolumeItemFlag::SKIPFOREACH));
  Form->ActionSkipItemExecute();
  EXPECT_FALSE(file->hasFlag(TVolumeItemFlag::SKIPFOREACH));
  EXPECT_EQ(Count("TForm1.ActionSkipItemExecute"), 2);
  Form->setTableModel(nullptr);
}

// Renaming and resizing through the grid's editor: the name column and the size column, Escape keeps
// everything, a size that is no number keeps the size, a negative one changes nothing.
TEST_F(ItemCommandsTest, RenameAndResizeEditTheCurrentRow) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  Start();
  const std::string img = MakeImage();
  ASSERT_FALSE(img.empty());
  TVolumeItem* root = Browse(DiskManager->addImageDisk(img, true, false));
  TVolumeItem* notes = Find(root, {"notes.txt"});
  Show(notes);
  Form->show();
  Form->setWizardContentPage(Form->TabSheetWizardRecover);
  QApplication::setActiveWindow(Form.get());
  auto focusGrid = [&] {
    Form->NewFileListGrid->setFocus();
    QApplication::processEvents();
    return Form->NewFileListGrid->hasFocus();
  };
  ASSERT_TRUE(focusGrid());

  auto edit = [&](void (TForm1::*command)(), const QString& typed, bool escape) {
    (Form.get()->*command)();
    QLineEdit* editor = Form->fItemEditor;
    if (!editor) return std::string("<no editor>");
    const std::string shown = editor->text().toStdString();
    EXPECT_EQ(editor->selectedText(), editor->text()) << "the whole text is selected";
    editor->setText(typed);
    QTest::keyClick(editor, escape ? Qt::Key_Escape : Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(Form->fItemEditor, nullptr);
    EXPECT_EQ(Form->NewFileListGrid->selectionBehavior(), QAbstractItemView::SelectRows);
    focusGrid();
    return shown;
  };

  EXPECT_EQ(edit(&TForm1::ActionRenameItemExecute, "renamed.txt", false), "notes.txt");
  EXPECT_EQ(notes->getName(), "renamed.txt");
  EXPECT_EQ(edit(&TForm1::ActionRenameItemExecute, "other.txt", true), "renamed.txt");
  EXPECT_EQ(notes->getName(), "renamed.txt");
  EXPECT_EQ(Form->fTableAdapter->data(Form->fTableAdapter->index(Form->fTableAdapter->rowCount() - 1, 1)).toString()
                .isEmpty(),
            false);

  EXPECT_EQ(edit(&TForm1::ActionResizeItemExecute, "4", false), "10");
  EXPECT_EQ(notes->getSize(), 4);
  EXPECT_EQ(edit(&TForm1::ActionResizeItemExecute, "not a number", false), "4");
  EXPECT_EQ(notes->getSize(), 4);
  EXPECT_EQ(edit(&TForm1::ActionResizeItemExecute, "-7", false), "4");
  EXPECT_EQ(notes->getSize(), 4);
  EXPECT_EQ(edit(&TForm1::ActionResizeItemExecute, "12", true), "4");
  EXPECT_EQ(notes->getSize(), 4);

  // Without the grid's focus the resize starts nothing; the rename edits the tree's node instead.
  const QModelIndex top = Form->firstTopLevelNode();
  ASSERT_TRUE(top.isValid());
  Form->expandFolderTree(top, 1);
  QModelIndex aNode;
  for (int r = 0; r < Form->fFolderTreeAdapter->rowCount(top); ++r)
    if (FoldNameAscii(Form->fFolderTreeAdapter->ItemAt(Form->fFolderTreeAdapter->index(r, 0, top))->getName()) == "A")
      aNode = Form->fFolderTreeAdapter->index(r, 0, top);
  ASSERT_TRUE(aNode.isValid());
  Form->fFolderTree->setCurrentIndex(aNode);
  Form->fFolderTree->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(Form->fFolderTree->hasFocus());
  Form->ActionResizeItemExecute();
  EXPECT_EQ(Form->fItemEditor, nullptr);
  Form->ActionRenameItemExecute();
  ASSERT_NE(Form->fItemEditor, nullptr);
  EXPECT_EQ(FoldNameAscii(Form->fItemEditor->text().toStdString()), "A");
  Form->fItemEditor->setText("pictures");
  TVolumeItem* const aItem = Form->fFolderTreeAdapter->ItemAt(aNode);
  QTest::keyClick(Form->fItemEditor, Qt::Key_Return);
  // The folders stand in the order of their names: the renamed one's row is read again in its new place.
  aNode = Form->fFolderTreeAdapter->IndexOf(aItem);
  ASSERT_TRUE(aNode.isValid());
  EXPECT_EQ(Form->fFolderTreeAdapter->ItemAt(aNode)->getName(), "pictures");
  EXPECT_EQ(Form->fFolderTreeAdapter->data(aNode).toString().toStdString().find("pictures") != std::string::npos,
            true);

  // A window closed with an editor open: the editor loses its focus while the window goes, and must
  // not reach the window's part that is gone already (the sanitizers watch). The tree's node shows its
  // folder now: a row of it is chosen first.
  ASSERT_TRUE(focusGrid());
  Form->NewfileListGridSelectCell(1, 1, Qt::NoModifier);
  Form->ActionRenameItemExecute();
  ASSERT_NE(Form->fItemEditor, nullptr);
  Form->setTableModel(nullptr);
  Form->setTreeModel(nullptr);
  Form1 = nullptr;
  Form.reset();
}

// The wipe of a deleted file writes onto the disk it lies on: here an in-memory copy of the image. Its
// data are overwritten, the entry's bytes after its first are zeroed, the image file itself is
// untouched, and the report holds the line of the file with the bytes written.
TEST_F(ItemCommandsTest, WipeOfADeletedFileClearsItsEntryOnACopyOfTheImage) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  Start();
  const std::string img = MakeImage();
  ASSERT_FALSE(img.empty());
  const std::string before = Slurp(img);
  Copy = std::make_unique<TFakeDisk>(static_cast<int64_t>(before.size() / 512));
  TFakeDisk& copy = *Copy;
  std::memcpy(copy.Data.data(), before.data(), before.size());

  FormWipeReport = new TFormWipeReport(nullptr);
  Form->fRecovery->FWipeParams->FWriteReport = true;
  Form->fRecovery->FWipeParams->FWipeMethod = 0;
  TVolumeItem* gone = ScanAndShowDeletedFile(copy);
  ASSERT_NE(gone, nullptr);
  const int64_t entry = gone->getFSEntryOffset();
  ASSERT_EQ(static_cast<uint8_t>(copy.Data[entry]), 0xE5);
  const std::string contents = "deleted contents " + std::string(900, 'g');
  const auto onCopy = [&copy](const std::string& bytes) {
    return std::search(copy.Data.begin(), copy.Data.end(), bytes.begin(), bytes.end()) != copy.Data.end();
  };
  ASSERT_TRUE(onCopy(contents));
  const std::string goneName = gone->getName();
  TVolumeItem* goneFolder = gone->getParent();
  const void* removed = gone;
  // The viewer and the properties show the item the wipe removes.
  MakeItemWindows();
  Command("ActionView");
  Command("ActionProperties");
  ASSERT_NE(ViewerForm->Stream(), nullptr);

  std::string report;
  auto* closer = new QTimer(Form.get());
  QObject::connect(closer, &QTimer::timeout, [&] {
    if (FormWipeReport->isVisible()) {
      report = FormWipeReport->Memo1->toPlainText().toStdString();
      FormWipeReport->ButtonCloseClick();
    }
  });
  closer->start(20);
  Fake.Answers = {mrYes};
  Form->ActionWipeItemExecute();
  closer->stop();

  bool warned = false;
  for (const auto& a : Fake.Asked)
    if (a.CaptionKey == "gui_Warning" && a.Buttons == std::vector<int>{mrYes, mrNo}) {
      warned = true;
      EXPECT_EQ(a.Default, mrNo) << "a hasty Return must not wipe";
    }
  EXPECT_TRUE(warned);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(copy.Data[entry + i], 0) << "byte " << i;
  EXPECT_FALSE(onCopy("deleted contents ")) << "the file's data are still on the disk";
  EXPECT_FALSE(onCopy(std::string(100, 'g'))) << "the file's data are still on the disk";
  EXPECT_EQ(Slurp(img), before) << "the image file is never written";
  EXPECT_FALSE(Lists(goneFolder, goneName)) << "the wiped item left the views";
  EXPECT_EQ(ViewerForm->Stream(), nullptr) << "the viewer let go of the removed item";
  EXPECT_NE(static_cast<const void*>(FormProperties->FItem), removed) << "the properties show the folder now";
  UseItemWindows();
  EXPECT_NE(report.find(goneName + ", 917 bytes"), std::string::npos) << report;
  EXPECT_NE(report.find("Write zeros"), std::string::npos) << report;
  EXPECT_EQ(Form->fRecovery->FWipeParams->FReportStream, nullptr);
  EXPECT_EQ(Count("TForm1.ActionWipeItemExecute: finished. CreateReport=1"), 1);
  Form->setTableModel(nullptr);
  Form->setTreeModel(nullptr);
  Form->fCurrItem = nullptr;
  Form->fRecovery->setDisk(nullptr);
  delete FormWipeReport;
  FormWipeReport = nullptr;
}

// A disk that takes no write: what a card with its write protection on does.
class TWriteRefusingDisk : public TFakeDisk {
public:
  using TFakeDisk::TFakeDisk;
  bool writeBlocksImpl(int64_t, uint32_t, const void*) override { return false; }
  std::string WriteFailure() override { return std::strerror(EROFS); }
};

// A wipe that cannot write says so, with the reason the file system gave, not only "0 files were wiped".
TEST_F(ItemCommandsTest, AWipeThatCannotWriteShowsWhy) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  Start();
  const std::string img = MakeImage();
  ASSERT_FALSE(img.empty());
  const std::string before = Slurp(img);
  Copy = std::make_unique<TWriteRefusingDisk>(static_cast<int64_t>(before.size() / 512));
  std::memcpy(Copy->Data.data(), before.data(), before.size());
  Form->fRecovery->FWipeParams->FWriteReport = false;
  ASSERT_NE(ScanAndShowDeletedFile(*Copy), nullptr);
  Fake.Asked.clear();
  Fake.Answers = {mrYes};
  Form->ActionWipeItemExecute();
  std::vector<TFakeDialogs::TAsked> told;
  for (const auto& a : Fake.Asked)
    if (a.Text.find(TrFmt("other_wipeThread_finishedmsg", "0")) != std::string::npos) told.push_back(a);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].Kind, TMsgDlgType::Error);
  // The data go first: their write is the one refused, told with the disk's reason in the user's words.
  EXPECT_NE(told[0].Text.find(TrFmt("other_wipeleft_notoverwritten", "/_one.txt", Tr("syserr_readonly"))), std::string::npos)
      << told[0].Text;
  Form->setTableModel(nullptr);
  Form->setTreeModel(nullptr);
  Form->fCurrItem = nullptr;
  Form->fRecovery->setDisk(nullptr);
}

// Sees what a file wipe left in the file just before the file is emptied.
class TPeekingFileOps : public TOSFileOps {
public:
  std::vector<std::string> Contents;
  int Truncate(int fd, off_t length) override {
    // The wipe's handle is write-only: read the same file through a handle of our own.
    Contents.push_back(TTempDir::ReadFile("/proc/self/fd/" + std::to_string(fd)));
    return TOSFileOps::Truncate(fd, length);
  }
};

// A live file of a mounted folder (the files of the image, copied out of it) is overwritten with the
// pattern of the chosen method before it goes; the image itself is never touched.
TEST_F(ItemCommandsTest, WipeOfALiveFileOverwritesItWithTheMethodsPattern) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  Start();
  const std::string img = MakeImage();
  ASSERT_FALSE(img.empty());
  const std::string imageBytes = Slurp(img);
  const std::string mounted = Folder->Dir.Path + "/mnt";
  fs::create_directories(mounted);
  int code = -1;
  RunCapture({"mcopy", "-s", "-i", img, "::/a", "::/b", "::/notes.txt", mounted}, &code);
  ASSERT_EQ(code, 0);
  Copy = std::make_unique<TFakeDisk>(64);
  Copy->mountpoint = mounted;
  ASSERT_TRUE(Form->selectSourceDisk(Copy.get()));
  Form->selectScenario(TScanType::scanWipe);
  Form->processScenario();
  ASSERT_NE(Form->fRecovery->FAnalyseVolume, nullptr);
  TPeekingFileOps ops;
  TOSFileOps* old = SetOSFileOps(&ops);

  struct TCase {
    std::vector<std::string> Path;
    int32_t Method;
    char Byte;
  };
  for (const TCase& c : {TCase{{"notes.txt"}, 0, '\0'}, TCase{{"a", "IMG_0001.JPG"}, 2, '\xAA'}}) {
    TVolumeItem* item = Find(Form->fRecovery->FRootItem, c.Path);
    ASSERT_NE(item, nullptr);
    const std::string onDisk = c.Path.size() > 1 ? mounted + "/" + c.Path[0] + "/" + c.Path[1] : mounted + "/" + c.Path[0];
    const size_t size = Slurp(onDisk).size();
    ASSERT_GT(size, 0u);
    Show(item);
    const std::string name = item->getName();
    TVolumeItem* folder = item->getParent();
    Form->fRecovery->FWipeParams->FWipeMethod = c.Method;
    Form->fRecovery->FWipeParams->FWriteReport = false;
    ops.Contents.clear();
    Fake.Asked.clear();
    Fake.Answers = {mrYes};
    Form->ActionWipeItemExecute();
    ASSERT_FALSE(Fake.Asked.empty());
    // The question names the volume, where it is mounted and the disk it lies on, how many files it wipes and which.
    EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_wipeconfirmation", Form->fRecovery->FAnalyseVolume->FName, mounted,
                                        DiskAsKnown(Copy.get()), Tr("other_wipe_what_files_one"), name));
    EXPECT_EQ(Fake.Asked[0].Default, mrNo) << "a hasty Return must not wipe";
    ASSERT_EQ(ops.Contents.size(), 1u);
    EXPECT_TRUE(ops.Contents[0] == std::string(size, c.Byte))
        << onDisk << ": " << ops.Contents[0].size() << " bytes, the first "
        << (ops.Contents[0].empty() ? -1 : static_cast<int>(static_cast<uint8_t>(ops.Contents[0][0])));
    EXPECT_FALSE(fs::exists(onDisk));
    EXPECT_FALSE(Lists(folder, name)) << "the wiped item left the views";
    Form->setTableModel(nullptr);
    Form->fCurrItem = nullptr;
  }
  SetOSFileOps(old);
  EXPECT_TRUE(fs::exists(mounted + "/b/IMG_0001.JPG"));
  EXPECT_EQ(Slurp(img), imageBytes);
  Form->setTreeModel(nullptr);
  Form->fRecovery->setDisk(nullptr);
}

TEST_F(ItemCommandsTest, WipeWithoutAVolumeLogsAndStops) {
  Start();
  TFakeDisk disk(64);
  TScanParams scan(0);
  TOSVolume volume(&disk, &scan);
  TDummyVolumeItem file("file.txt", &volume, false);
  Form->fCurrItem = &file;
  Form->ActionWipeItemExecute();
  EXPECT_EQ(Count("TForm1.ActionItemWipeExecute: Volume \"\" is not a TVolume. Exiting wipe."), 1);
  EXPECT_TRUE(Fake.Asked.empty());
  Form->fCurrItem = nullptr;
}

TEST_F(ItemCommandsTest, ImportAcceptsTheSuffixInAnyCaseAndReportsTheFailure) {
  Start();
  TFakeDisk disk(64);
  TScanParams scan(0);
  TOSVolume volume(&disk, &scan);
  TDummyVolumeItem root("vol", &volume, true);
  auto* raw = new TDummyVolumeItem("secret.doc.$EFS", &volume, false);
  root.addChild(raw);
  auto* plain = new TDummyVolumeItem("secret.doc", &volume, false);
  root.addChild(plain);

  Form->fCurrItem = plain;
  Form->ActionImportEFSExecute();
  Form->ActionExportEFSExecute();  // not an NTFS item
  EXPECT_TRUE(Fake.Asked.empty());

  Form->fCurrItem = raw;
  Form->ActionImportEFSExecute();
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Information");
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("efsimport_fail", 0));
  EXPECT_EQ(Fake.Asked[0].Buttons, std::vector<int>{mrOk});
  const std::string path = raw->getPath();
  EXPECT_EQ(Count(Sprintf("ImportRawToEFS: %s -> %s: no raw-encryption service on this system", path,
                          path.substr(0, path.size() - 5))),
            1);
  Form->fCurrItem = nullptr;
}

// Each path that frees the results while the item viewer and the properties window show an item of
// them: both let go of it first, and what the user does with them afterwards reads nothing freed.
TEST_F(ItemCommandsTest, ItemWindowsLetGoBeforeTheResultsAreFreed) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  Start();
  Form->FormActivate();
  const std::string img = MakeImage();
  ASSERT_FALSE(img.empty());
  const std::string other = Folder->Dir.Path + "/other.img";
  fs::copy_file(img, other);
  MakeItemWindows();
  const std::vector<std::pair<const char*, std::function<void()>>> frees = {
      {"new scan", [this] { Form->clearResults(); }},
      {"another disk", [this, &other] { SelectInSourceTree(DiskManager->addImageDisk(other, true, false)); }},
      {"new disk list", [this] { Form->refreshdiskTreeSelVol(); }},
  };
  for (const auto& [name, free] : frees) {
    SCOPED_TRACE(name);
    TVolumeItem* root = Browse(DiskManager->addImageDisk(img, true, false));
    TVolumeItem* item = Find(root, {"b", "IMG_0001.JPG"});
    Show(item);
    Command("ActionView");
    Command("ActionProperties");
    ASSERT_TRUE(ViewerForm->isVisible());
    ASSERT_NE(ViewerForm->Stream(), nullptr);
    ASSERT_EQ(FormProperties->FItem, item);

    free();
    EXPECT_EQ(Form->fTreeModel, nullptr);
    EXPECT_EQ(ViewerForm->Stream(), nullptr);
    EXPECT_FALSE(ViewerForm->isVisible()) << "nothing left to show";
    EXPECT_EQ(FormProperties->FItem, nullptr);
    UseItemWindows();
    FormProperties->hide();
  }
}

// The open command reads its item until it has ended: a free of the results that comes in while its
// copy is saved (the progress window serves events) waits for the command.
TEST_F(ItemCommandsTest, ResultsFreedDuringAnOpenGoOnlyAfterIt) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat, mtools and The Sleuth Kit are needed";
  std::string img;
  TVolumeItem* root = StartOnImage(img);
  ASSERT_NE(root, nullptr);
  TVolumeItem* item = Find(root, {"a", "IMG_0001.JPG"});
  Show(item);
  bool freed = false;
  ProgressForm->OnVisible = [&] {
    QTimer::singleShot(0, Form.get(), [&] {
      Form->clearResults();
      freed = true;
    });
  };
  Fake.Answers = {mrYes};
  Command("ActionOpenItem");
  ProgressForm->OnVisible = nullptr;
  ASSERT_TRUE(freed);
  ASSERT_EQ(Opened.size(), 1u) << "the copy was made and opened";
  EXPECT_EQ(Slurp(Opened[0].second), Icat(img, "a/IMG_0001.JPG"));
  EXPECT_EQ(Form->fRecovery->FRootItem, nullptr) << "freed once the command had ended";
  EXPECT_EQ(Form->fTreeModel, nullptr);
}

TEST_F(ItemCommandsTest, EncryptedFileCommandsAreHiddenByDefault) {
  Start();
  EXPECT_FALSE(Config->GetBool("main", "ActionExportImportEFSVisible", true));
}

TEST_F(ItemCommandsTest, ViewHandsTheViewerAnOwnedStreamOfTheItem) {
  Start();
  ViewerForm = new TViewerForm(nullptr);
  TFakeDisk disk(64);
  TScanParams scan(0);
  TOSVolume volume(&disk, &scan);
  TDummyVolumeItem file("file.txt", &volume, false);
  Form->fCurrItem = &file;
  Form->ActionViewExecute();
  EXPECT_TRUE(ViewerForm->isVisible());
  EXPECT_NE(ViewerForm->Stream(), nullptr);
  EXPECT_TRUE(ViewerForm->OwnsStream);
  ViewerForm->close();
  EXPECT_EQ(ViewerForm->Stream(), nullptr);
  delete ViewerForm;
  ViewerForm = nullptr;

  FormProperties = new TFormProperties(nullptr);
  Form->ActionPropertiesExecute();
  EXPECT_TRUE(FormProperties->isVisible());
  EXPECT_EQ(FormProperties->FItem, &file);
  FormProperties->hide();
  delete FormProperties;
  FormProperties = nullptr;
  Form->fCurrItem = nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Refusals by device identity. A fake /sys and /dev tree: the source disk sdb with its partition sdb1;
// a folder mapped onto sdb1 lies on the source whatever its name.

class ItemCommandsDeviceTest : public ItemCommandsTest {
protected:
  void SetUp() override {
    ItemCommandsTest::SetUp();
    Saved = kvplatform::PlatformRoots();
    Root = fs::path(Tree.Path) / "tree";
    kvplatform::PlatformRoots() = {(Root / "sys").string(), (Root / "dev").string(), (Root / "proc").string()};
    Write("proc/self/mountinfo", "");
    Write("sys/block/sdb/size", "8192\n");
    Write("sys/block/sdb/sdb1/partition", "1\n");
    Write("sys/block/sdb/sdb1/start", "2048\n");
    Write("sys/block/sdb/sdb1/size", "2048\n");
    Write("dev/sdb", std::string(512, '\0'));
    Write("dev/sdb1", std::string(512, '\0'));
    fs::create_directories(Root / "sys/dev/block");
    fs::create_symlink("../../block/sdb", Root / "sys/dev/block/8:16");
    fs::create_symlink("../../block/sdb/sdb1", Root / "sys/dev/block/8:17");
    kvplatform::SetPathDeviceStep([this](const std::string& path, uint64_t& device) {
      device = makedev(0, 99);
      for (const std::string& f : OnSource)
        if (path == f || path.rfind(f + "/", 0) == 0) device = makedev(8, 17);
      return true;
    });
    kvplatform::TBlockDevice d;
    d.Name = d.Disk = "sdb";
    Source = std::make_unique<TWinDisk>(TWinDisk::kDrive, 1, d);
  }
  void TearDown() override {
    kvplatform::SetPathDeviceStep(nullptr);
    kvplatform::PlatformRoots() = Saved;
    ItemCommandsTest::TearDown();
  }
  void Write(const std::string& rel, const std::string& text) {
    fs::create_directories((Root / rel).parent_path());
    std::ofstream(Root / rel, std::ios::binary) << text;
  }
  TTempDir Tree;
  fs::path Root;
  kvplatform::TPlatformRoots Saved;
  std::vector<std::string> OnSource;
  std::unique_ptr<TWinDisk> Source;
};

TEST_F(ItemCommandsDeviceTest, OpenRefusesATemporaryFolderOnTheSourceDisk) {
  Start();
  UseTemp();
  fs::create_directories(Temp);
  OnSource = {Temp};
  TScanParams scan(0);
  TOSVolume volume(Source.get(), &scan);
  TDummyVolumeItem folder("folder", &volume, true);
  auto* file = new TDummyVolumeItem("file.txt", &volume, false);
  folder.addChild(file);
  // The engine reads the source through its cache, as after a disk selection.
  Form->fRecovery->FDisk = new TCachedDisk(Source.get(), 0, 0);
  Form->setTreeModel(new TVolumeTreeModel(Form->fRecovery.get()));
  Show(file);
  Form->ActionOpenItemExecute();
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Warning");
  EXPECT_EQ(Fake.Asked[0].Text, Tr("other_cannotsavetovolume"));
  EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Warning);
  EXPECT_TRUE(fs::is_empty(Temp));
  EXPECT_TRUE(Opened.empty());
  EXPECT_EQ(Count("saveItem: " + Temp + "/file.txt"), 0) << "no save started";

  // The same folder on another device is accepted.
  OnSource.clear();
  Fake.Answers = {mrNo};
  Form->ActionOpenItemExecute();
  ASSERT_EQ(Fake.Asked.size(), 2u);
  EXPECT_EQ(Fake.Asked[1].CaptionKey, "other_question");
  Form->setTableModel(nullptr);
  Form->setTreeModel(nullptr);
  Form->fCurrItem = nullptr;
  delete Form->fRecovery->FDisk;
  Form->fRecovery->FDisk = nullptr;
}

TEST_F(ItemCommandsDeviceTest, DeletedItemsOnTheProgramsDiskAreNeverWiped) {
  Start();
  TScanParams scan(0);
  auto owned = std::make_unique<TOSVolume>(Source.get(), &scan);
  TOSVolume* volume = owned.get();
  // The engine's mounted volume for this test only.
  Form->fRecovery->FAnalyseVolume = volume;
  struct TForget {
    TRecovery* Engine;
    ~TForget() { Engine->FAnalyseVolume = nullptr; }
  } forget{Form->fRecovery.get()};
  TDummyVolumeItem root("vol", volume, true);
  root.setFlag(TVolumeItemFlag::IS_FS_ROOT, true);
  auto* file = new TDummyVolumeItem("deleted.txt", volume, false);
  file->setFlag(TVolumeItemFlag::DELETED, true);
  root.addChild(file);
  Show(file);

  // The program's folder on sdb1: refused with the one warning.
  OnSource = {Folder->Bin};
  Form->ActionWipeItemExecute();
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Warning");
  EXPECT_EQ(Fake.Asked[0].Text, Tr("other_wipedeletedLostwarningProgramVol"));
  EXPECT_EQ(Fake.Asked[0].Buttons, std::vector<int>{mrOk});

  // Elsewhere: the deleted-items warning with the volume's name, and No ends the command.
  OnSource.clear();
  volume->FName = "USBSTICK";
  Fake.Answers = {mrNo};
  Form->ActionWipeItemExecute();
  ASSERT_EQ(Fake.Asked.size(), 2u);
  EXPECT_EQ(Fake.Asked[1].Text.rfind(TrFmt("other_wipedeletedLostwarning", std::string("USBSTICK"), std::string()).substr(0, 60), 0), 0u)
      << Fake.Asked[1].Text;
  EXPECT_NE(Fake.Asked[1].Text.find("USBSTICK"), std::string::npos);
  EXPECT_EQ(Fake.Asked[1].Buttons, (std::vector<int>{mrYes, mrNo}));
  EXPECT_EQ(Count("TForm1.ActionWipeItemExecute: finished. CreateReport=0"), 0);
  EXPECT_FALSE(file->hasFlag(TVolumeItemFlag::WIPED));

  Form->setTableModel(nullptr);
}

}  // namespace itemcommands_test
