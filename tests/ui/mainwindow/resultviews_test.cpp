// ctest-labels: ui-results
// The Recover page over a browsed FAT image made with the tools: picture numbers, column widths, the
// current item, Ctrl and Shift selection, check marks between tree and table, header sorting, the
// first-letter jump, the selection list, the search timer, and wiped items leaving the views while the
// thumbnail collector still works on one of them.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTabWidget>
#include <QLabel>
#include <QStyle>
#include <QTest>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/timestamps.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "storage/imagedisk.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "ui/mainwindow/resultviews.h"
#include "ui/views/recoverydrawgrid.h"
#include "ui/views/thumbbrowser.h"
#include "ui/views/volumeadapters.h"
#include "ui/views/volumemodel.h"

namespace resultviews_test {
namespace fs = std::filesystem;

bool HaveTools() {
  for (const char* tool : {"mkfs.vfat", "mcopy"}) {
    int code = -1;
    RunCapture({"sh", "-c", std::string("command -v ") + tool}, &code);
    if (code != 0) return false;
  }
  return true;
}

// Every log line while it lives.
class TLogLines {
public:
  TLogLines() {
    OldLevel = Logger->Level.load();
    Logger->SetLogLevel(TLogLevel::DEBUG);
    auto sink = std::make_unique<TCallbackLogSink>(TLogLevel::DEBUG, [this](TLogLevel, const std::string& text) {
      std::lock_guard<std::mutex> g(Lock);
      Lines.push_back(text);
    });
    Sink = sink.get();
    Logger->AddSink(std::move(sink));
  }
  ~TLogLines() {
    Logger->RemoveSink(Sink);
    Logger->SetLogLevel(OldLevel);
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> g(Lock);
    return static_cast<int>(std::count(Lines.begin(), Lines.end(), text));
  }
  void Clear() {
    std::lock_guard<std::mutex> g(Lock);
    Lines.clear();
  }

private:
  TLogSink* Sink = nullptr;
  TLogLevel OldLevel;
  std::mutex Lock;
  std::vector<std::string> Lines;
};

// ---- plain rules ----

TEST(ResultRules, IconCodesMapToPictures) {
  struct TCase {
    int32_t code, picture;
  };
  for (const TCase c : {TCase{50, 0}, TCase{57, 7}, TCase{1, 2}, TCase{2, 2}, TCase{3, 6}, TCase{5, 7}, TCase{16, 7},
                        TCase{7, 5}, TCase{8, 5}, TCase{17, 5}, TCase{18, 5}, TCase{15, 8}, TCase{0, 0}, TCase{4, 4},
                        TCase{49, 49}})
    EXPECT_EQ(RecoveryItemPicture(c.code), c.picture) << c.code;
}

// The columns after the name are as wide as their titles and texts need; the name column takes the room
// the grid has besides them, and where it has none, keeps its own minimum and the table scrolls.
TEST(ResultRules, TheNameColumnTakesTheRoomTheOthersLeave) {
  const std::array<int32_t, 7> needs{0, 150, 120, 70, 130, 80, 90};
  EXPECT_EQ(FileListColumnWidths(1000, true, needs), (std::array<int32_t, 7>{24, 486, 120, 70, 130, 80, 90}));
  EXPECT_EQ(FileListColumnWidths(1000, false, needs), (std::array<int32_t, 7>{0, 510, 120, 70, 130, 80, 90}));
  EXPECT_EQ(FileListColumnWidths(2000, false, needs)[1], 1510);
  EXPECT_EQ(FileListColumnWidths(400, false, needs), (std::array<int32_t, 7>{0, 150, 120, 70, 130, 80, 90}));
}

// Each column is at least as wide as its title: a long title of another language ("Dateisystem") is
// never cut. The type column fits a told state, the file-system column its longest kind.
TEST(ResultRules, EachColumnNeedsItsTitleAndItsWidestText) {
  const QFontMetrics cells(QApplication::font());
  const std::vector<QString> titles = {"", "N", "T", "S", "D", "I", "A much longer title of the file system"};
  const auto needs = FileListColumnNeeds(cells, cells, titles);
  EXPECT_GE(needs[6], cells.horizontalAdvance(titles[6]) + 12);
  EXPECT_GE(needs[6], cells.horizontalAdvance(QString::fromStdString(Tr("class_TOSVolumeItem"))));
  EXPECT_EQ(needs[2], TypeColumnMinimum(cells));
  EXPECT_GE(needs[4], cells.horizontalAdvance(QString::fromStdString(DateTimeToDisplayStr(4102358399u))));
}

TEST(ResultRules, SortKeysOfTheColumns) {
  const int32_t expected[7] = {0, 1, 0, 2, 3, 4, 0};
  for (int32_t c = 0; c < 7; ++c) EXPECT_EQ(SortKeyOfColumn(c), expected[c]) << c;
  EXPECT_EQ(SortKeyOfColumn(-1), 0);
}

TEST(ResultRules, FirstLetterJump) {
  const std::vector<std::string> names = {"apple", "Avocado", "", "banana", "cherry", "\xc3\xa4pfel", "\xc3\x84rger"};
  auto nameOf = [&](int32_t i) { return names[static_cast<size_t>(i)]; };
  const int32_t n = static_cast<int32_t>(names.size());
  struct TCase {
    int32_t pos;
    char32_t c;
    int32_t found;
  };
  for (const TCase t : {TCase{-1, U'a', 0}, TCase{0, U'a', 1}, TCase{1, U'A', 0}, TCase{3, U'b', 3},
                        TCase{0, U'z', -1}, TCase{4, U'c', 4}, TCase{n, U'a', -1}, TCase{0, U'\u00e4', 5},
                        TCase{5, U'\u00c4', 6}, TCase{6, U'\u00e4', 5}})
    EXPECT_EQ(NextEntryBeginningWith(n, t.pos, t.c, nameOf), t.found) << t.pos << " " << static_cast<uint32_t>(t.c);
  EXPECT_EQ(NextEntryBeginningWith(0, -1, U'a', nameOf), -1);
}

// ---- the window ----

struct TFile {
  std::string Path;  // below the image's root, "/" between folders
  int Size;
};

class ResultViewsTest : public MainFormTest {
protected:
  // A FAT image holding the files (folders made on the way).
  std::string Image(const std::vector<TFile>& files) {
    const std::string img = Folder->Dir.Path + "/results.img";
    const std::string src = Folder->Dir.Path + "/results-src";
    fs::remove_all(src);
    fs::create_directories(src);
    for (const TFile& f : files) {
      fs::create_directories(fs::path(src + "/" + f.Path).parent_path());
      std::ofstream out(src + "/" + f.Path, std::ios::binary);
      for (int i = 0; i < f.Size; ++i) out.put(static_cast<char>('a' + i % 26));
    }
    int code = -1;
    fs::remove(img);
    RunCapture({"mkfs.vfat", "-C", img, "4096"}, &code);
    if (code != 0) return "";
    std::vector<std::string> copy = {"mcopy", "-i", img, "-s"};
    for (const auto& e : fs::directory_iterator(src)) copy.push_back(e.path().string());
    copy.push_back("::/");
    RunCapture(copy, &code);
    return code == 0 ? img : "";
  }
  // Opens the window on the image as a browsed volume; the root folder is shown.
  void Browse(const std::vector<TFile>& files, const TChanges& changes = {}) {
    Start(changes);
    Form->resize(1024, 768);
    Form->FormActivate();
    const std::string img = Image(files);
    ASSERT_FALSE(img.empty());
    Disk = std::make_unique<TImageDisk>(img);
    ASSERT_TRUE(Form->selectSourceDisk(Disk.get()));
    Form->selectScenario(TScanType::scanBrowse);
    // The wizard runs the scenario on the results page.
    Form->setWizardContentPage(Form->TabSheetWizardRecover);
    Form->processScenario();
    ASSERT_NE(Form->fTreeModel, nullptr);
    ASSERT_NE(Form->fTableModel, nullptr) << "the root folder is shown";
  }
  void TearDown() override {
    MainFormTest::TearDown();
    Disk.reset();
  }
  TVolumeTreeAdapter* Tree() { return Form->fFolderTreeAdapter; }
  TRecoveryDrawGrid* Grid() { return Form->NewFileListGrid; }
  int Rows() { return Form->fTableAdapter->rowCount(); }
  std::string RowName(int r) {
    TVolumeItem* item = Form->TableItem(r);
    return item ? item->getName() : "";
  }
  int RowOf(const std::string& name) {
    for (int r = 0; r < Rows(); ++r)
      if (RowName(r) == name) return r;
    return -1;
  }
  std::vector<std::string> RowNames() {
    std::vector<std::string> out;
    for (int r = 0; r < Rows(); ++r) out.push_back(RowName(r));
    return out;
  }
  std::vector<int> GridSelection() {
    std::vector<int> out;
    for (int i = Grid()->firstSelected(); i >= 0; i = Grid()->nextSelected(i)) out.push_back(i);
    return out;
  }
  // The folder node of that name below the node.
  QModelIndex Node(const QModelIndex& parent, const std::string& name) {
    Tree()->LoadNode(parent);
    for (int r = 0; r < Tree()->rowCount(parent); ++r) {
      const QModelIndex child = Tree()->index(r, 0, parent);
      if (TVolumeItem* item = Tree()->ItemAt(child); item && item->getName() == name) return child;
    }
    return QModelIndex();
  }
  std::vector<std::string> Names(const TVolumeItemList& list) {
    std::vector<std::string> out;
    for (TVolumeItem* item : list) out.push_back(item->getName());
    return out;
  }
  // Pumps until the thumbnail view took the count (the collector hands it over).
  void WaitForThumbCount(int count) {
    // Bounded only to catch a hang: the collector thread may be slow to run on a busy machine.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Form->fThumbBrowser->Count() != count && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(Form->fThumbBrowser->Count(), count);
  }
  std::unique_ptr<TImageDisk> Disk;
};

const std::vector<TFile> kFlat = {{"apple.txt", 3000}, {"avocado.txt", 1000}, {"banana.txt", 2000}, {"cherry.txt", 500},
                                  {"date.txt", 4000}};

TEST_F(ResultViewsTest, FolderChoiceMakesATableAndTheCurrentItem) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  TLogLines log;
  Browse(kFlat);
  const QModelIndex top = Form->firstTopLevelNode();
  EXPECT_EQ(Form->SelectedFolderNode(), top);
  EXPECT_EQ(Form->fCurrItem, Tree()->ItemAt(top));
  EXPECT_EQ(Rows(), 5);
  EXPECT_EQ(Grid()->ItemCount(), 5);
  EXPECT_EQ(Grid()->RowCount(), 6) << "the header is row 0";
  EXPECT_EQ(log.Count("TForm1.setTableModel table model row count: 5"), 1);
  // A plain click selects one row and makes its item current; the header row does nothing.
  Form->NewfileListGridSelectCell(1, 3, Qt::NoModifier);
  EXPECT_EQ(GridSelection(), std::vector<int>{2});
  ASSERT_NE(Form->fCurrItem, nullptr);
  EXPECT_EQ(Form->fCurrItem->getName(), RowName(2));
  EXPECT_EQ(log.Count("TForm1.setCurrItem=" + RowName(2)), 1);
  Form->NewfileListGridSelectCell(1, 0, Qt::NoModifier);
  EXPECT_EQ(GridSelection(), std::vector<int>{2});
  // A new table drops the current item and the selection.
  Form->FolderTreeChange(top);
  EXPECT_TRUE(GridSelection().empty());
  EXPECT_EQ(Form->fCurrItem, Tree()->ItemAt(top));
  // Picture of a file row: the generic file picture unless the desktop has an icon for it.
  EXPECT_GE(Form->fTableAdapter->data(Form->fTableAdapter->index(0, 1), TVolumeTableAdapter::ImageIndexRole).toInt(), 3);
}

TEST_F(ResultViewsTest, ColumnWidthsFollowTheGridsWidth) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kFlat);
  Form->show();
  auto* header = dynamic_cast<TResultGridHeader*>(Grid()->horizontalHeader());
  ASSERT_NE(header, nullptr);
  for (int width : {700, 913}) {
    Grid()->resize(width, 300);
    QCoreApplication::processEvents();
    const int32_t typeMinimum = TypeColumnMinimum(Grid()->fontMetrics());
    const auto expected = FileListColumnWidths(Grid()->viewport()->width(), false,
                                               FileListColumnNeeds(Grid()->fontMetrics(), header->fontMetrics(), header->Titles));
    for (int c = 1; c < 7; ++c) EXPECT_EQ(Grid()->columnWidth(c), expected[static_cast<size_t>(c)]) << width << " " << c;
    EXPECT_GE(Grid()->columnWidth(2), typeMinimum) << width << ": a told file's state does not show";
    EXPECT_TRUE(Grid()->isColumnHidden(0)) << "no check boxes";
  }
  ASSERT_EQ(header->Titles.size(), 7u);
  EXPECT_EQ(header->Titles[1].toStdString(), Tr("core_Name"));
  EXPECT_EQ(header->Titles[6].toStdString(), Tr("core_Filesystem"));
  EXPECT_TRUE(header->Titles[0].isEmpty()) << "no check boxes, no title";
}

struct TSelectCase {
  bool checkBoxes;
  std::vector<std::pair<int, Qt::KeyboardModifiers>> clicks;  // entry, keys held
  std::vector<int> selected;
};

class GridSelectionTest : public ResultViewsTest, public ::testing::WithParamInterface<TSelectCase> {};

TEST_P(GridSelectionTest, CtrlAndShiftFollowTheCheckBoxSetting) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  const TSelectCase c = GetParam();
  Browse(kFlat, {{"main", "useCheckBoxes", c.checkBoxes ? "1" : "0"}});
  for (const auto& [entry, keys] : c.clicks) Form->NewfileListGridSelectCell(1, entry + 1, keys);
  EXPECT_EQ(GridSelection(), c.selected);
  if (c.selected.empty())
    EXPECT_EQ(Form->fCurrItem, nullptr);
  else
    EXPECT_EQ(Form->fCurrItem, Form->TableItem(c.selected.front())) << "the first selected entry is current";
}
const Qt::KeyboardModifiers kNone = Qt::NoModifier, kCtrl = Qt::ControlModifier, kShift = Qt::ShiftModifier;
INSTANTIATE_TEST_SUITE_P(
    Cases, GridSelectionTest,
    ::testing::Values(TSelectCase{false, {{1, kNone}, {3, kCtrl}}, {1, 3}},
                      TSelectCase{false, {{1, kNone}, {3, kCtrl}, {1, kCtrl}}, {3}},
                      TSelectCase{false, {{1, kNone}, {3, kCtrl}, {1, kCtrl}, {3, kCtrl}}, {}},
                      TSelectCase{false, {{3, kNone}, {0, kShift}}, {0, 1, 2, 3}},
                      TSelectCase{false, {{1, kNone}, {4, kShift}}, {1, 2, 3, 4}},
                      TSelectCase{false, {{0, kCtrl}, {4, kCtrl}, {2, kShift}}, {0, 1, 2, 4}},
                      TSelectCase{false, {{2, kNone}, {4, kNone}}, {4}},
                      TSelectCase{true, {{1, kNone}, {3, kCtrl}}, {3}},
                      TSelectCase{true, {{3, kNone}, {0, kShift}}, {0}},
                      TSelectCase{true, {{1, kCtrl | kShift}}, {1}}));

TEST_F(ResultViewsTest, HeaderClicksSortBySizeUpThenDownAndOtherColumnsDoNothing) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  TLogLines log;
  Browse(kFlat);
  TVolume* volume = Form->fRecovery->FAnalyseVolume;
  ASSERT_NE(volume, nullptr);
  Form->NewfileListGridHeaderClick(3);
  EXPECT_EQ(volume->FSortType, 2u);
  EXPECT_EQ(volume->FSortDir, 0u);
  std::vector<int64_t> sizes;
  for (int r = 0; r < Rows(); ++r) sizes.push_back(Form->TableItem(r)->getSize());
  EXPECT_EQ(sizes, (std::vector<int64_t>{500, 1000, 2000, 3000, 4000}));
  Form->NewfileListGridHeaderClick(3);
  EXPECT_EQ(volume->FSortDir, 1u);
  sizes.clear();
  for (int r = 0; r < Rows(); ++r) sizes.push_back(Form->TableItem(r)->getSize());
  EXPECT_EQ(sizes, (std::vector<int64_t>{4000, 3000, 2000, 1000, 500}));
  EXPECT_EQ(log.Count("TForm1.NewfileListGridHeaderClick Header column 3 for sorting clicked"), 2);
  // Type and file system: no new table, no new order.
  const TVolumeTableModel* model = Form->fTableModel.get();
  Form->NewfileListGridHeaderClick(2);
  Form->NewfileListGridHeaderClick(6);
  Form->NewfileListGridHeaderClick(0);
  EXPECT_EQ(Form->fTableModel.get(), model);
  EXPECT_EQ(volume->FSortType, 2u);
  EXPECT_EQ(volume->FSortDir, 1u);
  // Another key starts from its own direction as left: name, still descending.
  Form->NewfileListGridHeaderClick(1);
  EXPECT_EQ(volume->FSortType, 1u);
  EXPECT_EQ(volume->FSortDir, 1u);
  EXPECT_EQ(RowName(0).substr(0, 4), "date");
}

TEST_F(ResultViewsTest, FirstLetterJumpFromTheGridsKeys) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kFlat);
  Form->NewfileListGridHeaderClick(1);  // by name, whatever the order was
  Form->show();
  Form->activateWindow();
  QApplication::setActiveWindow(Form.get());
  Grid()->setFocus();
  QCoreApplication::processEvents();
  ASSERT_TRUE(Grid()->hasFocus());
  const std::vector<std::string> names = RowNames();
  auto at = [&](const char* start) {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i].substr(0, std::string(start).size()) == start) return static_cast<int>(i);
    return -1;
  };
  Form->NewfileListGridSelectCell(1, at("apple") + 1, Qt::NoModifier);
  struct TStep {
    char key;
    const char* expected;
  };
  for (const TStep s : {TStep{'a', "avocado"}, TStep{'A', "apple"}, TStep{'c', "cherry"}, TStep{'z', "cherry"},
                        TStep{'c', "cherry"}, TStep{'D', "date"}}) {
    QTest::keyClick(Grid(), s.key);
    EXPECT_EQ(GridSelection(), std::vector<int>{at(s.expected)}) << s.key;
    ASSERT_NE(Form->fCurrItem, nullptr);
    EXPECT_EQ(Form->fCurrItem->getName().substr(0, std::string(s.expected).size()), s.expected) << s.key;
    EXPECT_EQ(Grid()->currentIndex().row(), at(s.expected));
  }
}

// root: dir/{sub/{deep.txt}, x.txt, y.txt}, top.txt
const std::vector<TFile> kNested = {{"dir/sub/deep.txt", 100}, {"dir/x.txt", 200}, {"dir/y.txt", 300}, {"top.txt", 400}};

TEST_F(ResultViewsTest, TreeMarksReachDirectChildrenOnlyAndTableMarksSetTheNode) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kNested, {{"main", "useCheckBoxes", "1"}});
  const QModelIndex top = Form->firstTopLevelNode();
  QPersistentModelIndex dirNode = Node(top, "dir");
  ASSERT_TRUE(dirNode.isValid());
  TVolumeItem* dir = Tree()->ItemAt(dirNode);
  const QModelIndex subNode = Node(dirNode, "sub");
  ASSERT_TRUE(subNode.isValid());
  TVolumeItem* sub = Tree()->ItemAt(subNode);
  Tree()->LoadNode(subNode);  // sub's children are read
  ASSERT_EQ(sub->getChildCount(true), 1u);
  TVolumeItem* deep = sub->getChild(0, true);
  EXPECT_EQ(Tree()->data(dirNode, Qt::CheckStateRole).toInt(), Qt::Unchecked);

  // A click in the tree: the folder and its direct children, not the grandchildren.
  Form->FolderTreeClick();
  Form->SetNodeCheckState(dirNode, Qt::Checked);
  EXPECT_TRUE(dir->getChecked());
  for (uint32_t i = 0; i < dir->getChildCount(true); ++i) EXPECT_TRUE(dir->getChild(i, true)->getChecked());
  EXPECT_FALSE(deep->getChecked());
  EXPECT_EQ(Tree()->data(subNode, Qt::CheckStateRole).toInt(), Qt::Checked);
  Form->SetNodeCheckState(dirNode, Qt::Unchecked);
  for (uint32_t i = 0; i < dir->getChildCount(true); ++i) EXPECT_FALSE(dir->getChild(i, true)->getChecked());

  // From the table: the rows' marks decide the node; a folder row sets its own node only.
  Form->fFolderTree->setCurrentIndex(dirNode);
  ASSERT_EQ(Form->fTableModel->Folder(), dir);
  Form->NewfileListGridClick();
  Form->NewfileListGridSetCheckboxState(RowOf("x.txt") + 1, 1);
  EXPECT_EQ(Form->NewfileListGridGetCheckboxState(RowOf("x.txt") + 1), 1);
  EXPECT_EQ(Tree()->data(dirNode, Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
  EXPECT_TRUE(dir->getCheckedMixed());
  Form->NewfileListGridSetCheckboxState(RowOf("sub") + 1, 1);
  EXPECT_EQ(Tree()->data(Node(dirNode, "sub"), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_FALSE(deep->getChecked()) << "a mark from the table is not passed down";
  Form->NewfileListGridSetCheckboxState(RowOf("y.txt") + 1, 1);
  EXPECT_EQ(Tree()->data(dirNode, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_TRUE(dir->getChecked());
  EXPECT_FALSE(dir->getCheckedMixed());
  for (const char* name : {"x.txt", "y.txt", "sub"}) Form->NewfileListGridSetCheckboxState(RowOf(name) + 1, 0);
  EXPECT_EQ(Tree()->data(dirNode, Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_FALSE(dir->getChecked());
  // The header row and a mixed item.
  EXPECT_EQ(Form->NewfileListGridGetCheckboxState(0), 0);
  sub->setCheckedMixed(true);
  EXPECT_EQ(Form->NewfileListGridGetCheckboxState(RowOf("sub") + 1), 2);
}

// A folder the tree only shows (neither opened nor selected) holds no listing: a click on its box lists it, so
// that the mark reaches its children as it reaches those of a folder opened.
TEST_F(ResultViewsTest, ATreeMarkReachesTheChildrenOfAFolderOnlyShown) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kNested, {{"main", "useCheckBoxes", "1"}});
  QPersistentModelIndex dirNode = Node(Form->firstTopLevelNode(), "dir");
  ASSERT_TRUE(dirNode.isValid());
  TVolumeItem* dir = Tree()->ItemAt(dirNode);
  EXPECT_EQ(Tree()->data(dirNode, Qt::DisplayRole).toString().toStdString(), "dir (3)");
  ASSERT_EQ(dir->getChildCount(true), 0u) << "the tree kept the listing of a folder it only shows";
  Form->FolderTreeClick();
  Form->SetNodeCheckState(dirNode, Qt::Checked);
  EXPECT_TRUE(dir->getChecked());
  ASSERT_EQ(dir->getChildCount(true), 3u);
  for (uint32_t i = 0; i < dir->getChildCount(true); ++i) EXPECT_TRUE(dir->getChild(i, true)->getChecked());
}

TEST_F(ResultViewsTest, SelectionListTakesThumbnailsThenGridThenTheFolder) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  TLogLines log;
  Browse(kFlat, {{"thumbnailbrowser", "enable", "1"}});
  ASSERT_NE(Form->fThumbBrowser, nullptr);
  WaitForThumbCount(5);
  TVolumeItem* folder = Tree()->ItemAt(Form->firstTopLevelNode());
  {
    TVolumeItemList list;
    Form->GetSelectionItemList(list);
    EXPECT_EQ(Names(list), std::vector<std::string>{folder->getName()}) << "nothing selected: the folder";
  }
  Form->NewfileListGridSelectCell(1, 4, Qt::NoModifier);
  Form->NewfileListGridSelectCell(1, 2, Qt::ControlModifier);
  {
    TVolumeItemList list(1);
    list.PushBack(folder);  // appended to what the caller holds
    Form->GetSelectionItemList(list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{folder->getName(), RowName(1), RowName(3)}));
    EXPECT_EQ(log.Count("items selected: 2"), 1);
  }
  // The thumbnail page without selected thumbnails falls back to the folder, not to the grid.
  Form->PageControlRecover->setCurrentWidget(Form->TabSheetThumbnails);
  {
    TVolumeItemList list;
    Form->GetSelectionItemList(list);
    EXPECT_EQ(Names(list), std::vector<std::string>{folder->getName()});
  }
  Form->fThumbBrowser->select(4, true);
  Form->fThumbBrowser->select(0, true);
  {
    TVolumeItemList list;
    Form->GetSelectionItemList(list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{RowName(0), RowName(4)}));
  }
  // Select all on each page.
  Form->ActionSelectAllExecute();
  EXPECT_EQ(Form->fThumbBrowser->selectedCount(), 5);
  Form->PageControlRecover->setCurrentWidget(Form->TabSheetTable);
  Form->ActionSelectAllExecute();
  EXPECT_EQ(GridSelection(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ResultViewsTest, ParentFolderAndOpeningAFolder) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kNested);
  const QModelIndex top = Form->firstTopLevelNode();
  TVolumeItem* root = Tree()->ItemAt(top);
  // A top node's parent is the invisible root: the views stay.
  Form->ActionParentFolderExecute();
  EXPECT_EQ(Form->SelectedFolderNode(), top);
  EXPECT_EQ(Form->fTableModel->Folder(), root);
  // Opening the folder row "dir" selects its node and shows it.
  TVolumeItem* dir = Form->TableItem(RowOf("DIR") >= 0 ? RowOf("DIR") : RowOf("dir"));
  ASSERT_NE(dir, nullptr);
  Form->FolderDblClick(dir);
  EXPECT_EQ(Tree()->ItemAt(Form->SelectedFolderNode()), dir);
  EXPECT_EQ(Form->fTableModel->Folder(), dir);
  EXPECT_EQ(Form->fCurrItem, dir);
  // A file is no folder to open.
  TVolumeItem* file = Form->TableItem(RowOf("x.txt"));
  ASSERT_NE(file, nullptr);
  Form->FolderDblClick(file);
  EXPECT_EQ(Form->fTableModel->Folder(), dir);
  Form->ActionParentFolderExecute();
  EXPECT_EQ(Form->SelectedFolderNode(), top);
  EXPECT_EQ(Form->fTableModel->Folder(), root);
}

TEST_F(ResultViewsTest, SearchStartsOneToTwoSecondsAfterTheLastKeyAndShortKeywordsStartNothing) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  TLogLines log;
  Browse(kNested);
  auto& clock = Platform.Fake;
  // The edit shows its placeholder until it is entered.
  EXPECT_EQ(Form->EditSearch->text().toStdString(), Tr("other_searchkeyword"));
  Form->EditSearchEnter();
  EXPECT_TRUE(Form->EditSearch->text().isEmpty());
  EXPECT_FALSE(Form->TimerSearchKeyword->Enabled()) << "emptying the placeholder is no keystroke";

  // Keys every 600 ms for 5 s postpone the search; it runs 1 to 2 s after the last one.
  std::string typed;
  for (int i = 0; i < 9; ++i) {
    typed += static_cast<char>('p' + (i % 2));
    Form->EditSearch->setText(QString::fromStdString(typed.substr(0, 2)) + QString::number(i));
    clock.Advance(600);
    EXPECT_EQ(log.Count("keyword too short"), 0);
  }
  Form->EditSearch->setText("xy");
  int64_t fired = -1;
  for (int t = 0; t < 3000 && fired < 0; t += 50) {
    clock.Advance(50);
    if (log.Count("keyword too short") > 0) fired = t + 50;
  }
  EXPECT_GT(fired, 1000);
  EXPECT_LE(fired, 2000);
  EXPECT_EQ(log.Count("TForm1.ActionSearchExecute (xy)"), 1);
  EXPECT_FALSE(Form->TimerSearchKeyword->Enabled());
  clock.Advance(5000);
  EXPECT_EQ(log.Count("keyword too short"), 1) << "no second search without a key";
  // Empty and one-character keywords, through the button.
  for (const char* k : {"", "d"}) {
    log.Clear();
    Form->EditSearch->setText(k);
    Form->ImageSearchClick();
    EXPECT_EQ(log.Count("keyword too short"), 1) << k;
  }
}

TEST_F(ResultViewsTest, SearchShowsItsResultsFolder) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kNested);
  Form->EditSearchEnter();
  Form->EditSearch->setText("deep");
  Form->ActionSearchExecute();
  TVolumeItem* results = Form->fRecovery->SearchResultsItem();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(Tree()->ItemAt(Form->SelectedFolderNode()), results);
  ASSERT_NE(Form->fTableModel, nullptr);
  EXPECT_EQ(Form->fTableModel->Folder(), results);
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(FoldNameAscii(RowName(0)), "DEEP.TXT");
  // Searching again with the results shown refills the same folder and shows it again.
  Form->EditSearch->setText("txt");
  Form->ActionSearchExecute();
  EXPECT_EQ(Form->fTableModel->Folder(), Form->fRecovery->SearchResultsItem());
  EXPECT_EQ(Rows(), 4);
}

// The collector works on a file outside the view lock while a wipe's removal of that file is asked
// for: the removal waits for it (ASan sees any read of the freed item).
TEST_F(ResultViewsTest, WipedItemIsFreedOnlyAfterTheThumbnailCollectorLetItGo) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kFlat, {{"thumbnailbrowser", "enable", "1"}});
  ASSERT_NE(Form->fThumbBrowser, nullptr);
  WaitForThumbCount(5);
  Form->PageControlRecover->setCurrentWidget(Form->TabSheetThumbnails);
  const int victim = 2;
  TVolumeItem* item = Form->TableItem(victim);
  ASSERT_NE(item, nullptr);
  const std::string victimName = item->getName();
  TVolumeItem* folder = item->getParent();
  item->setFlag(TVolumeItemFlag::WIPED, true);

  std::atomic<bool> entered{false}, release{false}, returned{false};
  std::atomic<int64_t> readSize{-1};
  Form->ThumbnailMaker = [&](TVolumeItem* it, QImage& bitmap) {
    if (it->getName() != victimName) return;
    entered = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    readSize = it->getSize();  // the item must still be alive here
    bitmap = QImage(8, 8, QImage::Format_RGB32);
    returned = true;
  };
  Form->fThumbBrowser->select(victim, true);
  Form->fThumbBrowser->GetCachedBitmap(victim, true);
  for (int i = 0; i < 6000 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(entered);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    release = true;
  });
  const int64_t freesBefore = volumeItemFrees.load();
  Form->ReInitAndUpdateSelectedItems();
  releaser.join();
  EXPECT_TRUE(returned) << "the removal waited for the collector";
  EXPECT_EQ(readSize.load(), 2000);
  EXPECT_GT(volumeItemFrees.load(), freesBefore);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) EXPECT_NE(folder->getChild(i, true)->getName(), victimName);
  EXPECT_EQ(Form->fTableModel->Folder(), folder);
  EXPECT_EQ(Rows(), 4);
  EXPECT_EQ(Form->fCurrItem, folder);
  Form->ThumbnailMaker = nullptr;
}

TEST_F(ResultViewsTest, WipingTheFolderShownShowsItsParent) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kNested);
  const QModelIndex top = Form->firstTopLevelNode();
  TVolumeItem* root = Tree()->ItemAt(top);
  const QModelIndex dirNode = Node(top, "dir");
  ASSERT_TRUE(dirNode.isValid());
  TVolumeItem* dir = Tree()->ItemAt(dirNode);
  Form->fFolderTree->setCurrentIndex(dirNode);
  ASSERT_EQ(Form->fTableModel->Folder(), dir);
  const uint32_t before = root->getChildCount(true);
  // The folder's node is selected and nothing in the table: the folder itself is the selection.
  dir->setFlag(TVolumeItemFlag::WIPED, true);
  Form->ReInitAndUpdateSelectedItems();
  EXPECT_EQ(root->getChildCount(true), before - 1);
  EXPECT_EQ(Form->SelectedFolderNode(), Form->firstTopLevelNode());
  EXPECT_EQ(Form->fTableModel->Folder(), root);
  EXPECT_EQ(Form->fCurrItem, root);
  EXPECT_FALSE(Node(Form->firstTopLevelNode(), "dir").isValid());
  Form->fFolderTree->viewport()->repaint();
}

// A real click on a node's check box counts as a click in the tree (its children follow); the status
// bar shows the wait message while nodes are read and gets its text back after the tree's paint.
TEST_F(ResultViewsTest, ClickOnATreeCheckBoxAndTheWaitMessage) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kNested, {{"main", "useCheckBoxes", "1"}});
  Form->show();
  QCoreApplication::processEvents();
  const QModelIndex top = Form->firstTopLevelNode();
  Form->fFolderTree->expand(top);
  const QModelIndex dirNode = Node(top, "dir");
  ASSERT_TRUE(dirNode.isValid());
  TVolumeItem* dir = Tree()->ItemAt(dirNode);
  Form->NewfileListGridClick();  // the last click went to the grid
  Form->fFolderTree->scrollTo(dirNode);
  QCoreApplication::processEvents();
  const QRect rect = Form->fFolderTree->visualRect(dirNode);
  ASSERT_FALSE(rect.isEmpty());
  const int indicator = Form->fFolderTree->style()->pixelMetric(QStyle::PM_IndicatorWidth);
  QTest::mouseClick(Form->fFolderTree->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(rect.left() + indicator / 2 + 3, rect.center().y()));
  EXPECT_TRUE(Form->fFolderTreeClicked);
  ASSERT_TRUE(dir->getChecked()) << "the click hit the check box";
  for (uint32_t i = 0; i < dir->getChildCount(true); ++i) EXPECT_TRUE(dir->getChild(i, true)->getChecked());

  Form->StatusPanels[1]->setText("free memory");
  Tree()->LoadNode(dirNode);
  EXPECT_EQ(Form->StatusPanels[1]->text().toStdString(), Tr("other_waitForTreeExpanding"));
  EXPECT_EQ(Form->cursor().shape(), Qt::WaitCursor);
  Form->fFolderTree->viewport()->repaint();
  EXPECT_EQ(Form->StatusPanels[1]->text().toStdString(), "free memory");
  EXPECT_NE(Form->cursor().shape(), Qt::WaitCursor);
}

// A wiped item listed in the search results leaves that list before it is freed: the results table
// read again afterwards lists the others only (ASan sees a freed item read through the list).
TEST_F(ResultViewsTest, WipedSearchResultLeavesTheResultsFolder) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kNested);
  Form->EditSearchEnter();
  Form->EditSearch->setText("txt");
  Form->ActionSearchExecute();
  TVolumeItem* results = Form->fRecovery->SearchResultsItem();
  ASSERT_NE(results, nullptr);
  ASSERT_EQ(Rows(), 4);
  const int row = RowOf("x.txt");
  ASSERT_GE(row, 0);
  TVolumeItem* x = Form->TableItem(row);
  TVolumeItem* dir = x->getParent();
  ASSERT_NE(dir, results) << "the results folder lists, it does not own";
  Form->NewfileListGridSelectCell(1, row + 1, Qt::NoModifier);
  x->setFlag(TVolumeItemFlag::WIPED, true);
  Form->ReInitAndUpdateSelectedItems();
  EXPECT_EQ(Form->fTableModel->Folder(), results);
  EXPECT_EQ(Rows(), 3);
  for (int r = 0; r < Rows(); ++r) EXPECT_NE(RowName(r), "x.txt");
  for (uint32_t i = 0; i < dir->getChildCount(true); ++i) EXPECT_NE(dir->getChild(i, true)->getName(), "x.txt");
}

// In-place edits apply to the current item: a name, a size in decimal, nothing for an empty text or a
// negative size, the old size for a text that is no number.
TEST_F(ResultViewsTest, EditingDoneRenamesAndResizesTheCurrentItem) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kFlat);
  Form->NewfileListGridSelectCell(1, RowOf("banana.txt") + 1, Qt::NoModifier);
  TVolumeItem* item = Form->fCurrItem;
  ASSERT_NE(item, nullptr);
  Form->NewfileListGridEditingDone(1, "plantain.txt");
  EXPECT_EQ(item->getName(), "plantain.txt");
  EXPECT_EQ(RowName(RowOf("plantain.txt")), "plantain.txt") << "the table shows the new name";
  Form->NewfileListGridEditingDone(1, "");
  EXPECT_EQ(item->getName(), "plantain.txt");
  struct TCase {
    const char* text;
    int64_t size;
  };
  for (const TCase c : {TCase{"1234", 1234}, TCase{"-5", 1234}, TCase{"12kb", 1234}, TCase{"0", 0}, TCase{"", 0}}) {
    Form->NewfileListGridEditingDone(3, c.text);
    EXPECT_EQ(item->getSize(), c.size) << c.text;
  }
}

// Thumbnail events count only on the thumbnail page; one selected thumbnail is the current item.
TEST_F(ResultViewsTest, ThumbnailSelectionMakesTheCurrentItem) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  TLogLines log;
  Browse(kFlat, {{"thumbnailbrowser", "enable", "1"}});
  WaitForThumbCount(5);
  TVolumeItem* folder = Form->fCurrItem;
  Form->fThumbBrowser->SetSelection(3, TThumbBrowser::ssValue | TThumbBrowser::ssNotify);
  EXPECT_EQ(Form->fCurrItem, folder) << "the table page is shown";
  EXPECT_EQ(log.Count("TForm1.OnThumbSelectedEvent: idx=3, selected=1"), 0);
  Form->PageControlRecover->setCurrentWidget(Form->TabSheetThumbnails);
  Form->fThumbBrowser->SetSelection(-1, TThumbBrowser::ssNotify);
  Form->fThumbBrowser->SetSelection(3, TThumbBrowser::ssValue | TThumbBrowser::ssNotify);
  EXPECT_EQ(log.Count("TForm1.OnThumbSelectedEvent: idx=3, selected=1"), 1);
  EXPECT_EQ(Form->fCurrItem, Form->TableItem(3));
  // With two selected the current item stays.
  Form->fThumbBrowser->SetSelection(1, TThumbBrowser::ssValue | TThumbBrowser::ssNotify);
  EXPECT_EQ(Form->fCurrItem, Form->TableItem(3));
  // Captions and check states come from the table.
  QString caption;
  Form->OnThumbRequestText(1, caption);
  EXPECT_EQ(caption.toStdString(), RowName(1));
  Form->TableItem(1)->setChecked(true);
  int32_t state = -1;
  Form->OnThumbGetCheckboxState(1, state);
  EXPECT_EQ(state, 1);
  // Folder thumbnails are the large folder picture, without the generator.
  QImage bitmap;
  bool generated = false;
  Form->ThumbnailMaker = [&](TVolumeItem*, QImage&) { generated = true; };
  Form->OnThumbRequestBitmap(2, bitmap);
  EXPECT_TRUE(generated) << "a file goes through the generator";
  Form->ThumbnailMaker = nullptr;
}

// Arrow keys select as clicks do (Shift extends from the first selected row); the focus's first row
// and rows made current by a command select nothing.
TEST_F(ResultViewsTest, ArrowKeysSelectAndTheFocusDoesNot) {
  if (!HaveTools()) GTEST_SKIP() << "mkfs.vfat and mtools are needed";
  Browse(kFlat);
  Form->show();
  QApplication::setActiveWindow(Form.get());
  Form->NewfileListGridSelectCell(1, 3, Qt::NoModifier);
  TVolumeItem* current = Form->fCurrItem;
  Grid()->setFocus();
  QCoreApplication::processEvents();
  ASSERT_TRUE(Grid()->hasFocus());
  EXPECT_EQ(GridSelection(), std::vector<int>{2}) << "focusing the grid keeps the selection";
  EXPECT_EQ(Form->fCurrItem, current);
  Grid()->setCurrentIndex(Form->fTableAdapter->index(1, 1));
  QTest::keyClick(Grid(), Qt::Key_Down);
  EXPECT_EQ(GridSelection(), std::vector<int>{2});
  EXPECT_EQ(Form->fCurrItem, Form->TableItem(2));
  QTest::keyClick(Grid(), Qt::Key_Down, Qt::ShiftModifier);
  EXPECT_EQ(GridSelection(), (std::vector<int>{2, 3}));
  Grid()->setCurrentIndex(Form->fTableAdapter->index(0, 1));
  EXPECT_EQ(GridSelection(), (std::vector<int>{2, 3}));
}

}  // namespace resultviews_test
