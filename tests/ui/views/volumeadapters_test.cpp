// ctest-labels: ui-views
// The Qt adapters of the result models: Qt's own model checks, a paint that reads only the caches, the
// guard that keeps the window off the item tree while a worker runs, refreshes, and a real FAT image
// shown as a folder tree.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QTableView>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "readers/registerreaders.h"
#include "core/lang.h"
#include "engine/recovery.h"
#include "storage/imagedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/ui/support/uitest.h"
#include "tests/ui/views/views_fakes.h"
#include "ui/views/volumeadapters.h"

namespace volumeadapters_test {

void Pump() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Expands every loaded node, so that the model tester and the view walk the whole cached tree.
void ExpandAll(QTreeView& view, TVolumeTreeAdapter& adapter, const QModelIndex& parent = QModelIndex()) {
  for (int r = 0; r < adapter.rowCount(parent); ++r) {
    QModelIndex i = adapter.index(r, 0, parent);
    view.expand(i);
    Pump();
    ExpandAll(view, adapter, i);
  }
}

TEST(VolumeTreeAdapter, PassesTheModelTesterWhileItLoadsAndRefreshes) {
  TViewTree t;
  TViewItem* a = t.root->folder("a");
  a->folder("a1")->folder("a11");
  a->folder("a2");
  a->file("x");
  t.root->folder("b");
  TVolumeTreeModel model(&t.engine);
  TVolumeTreeAdapter adapter;
  QAbstractItemModelTester tester(&adapter, QAbstractItemModelTester::FailureReportingMode::Fatal);
  adapter.SetModel(&model);
  QTreeView view;
  view.setModel(&adapter);
  view.show();
  ExpandAll(view, adapter);
  Pump();
  ASSERT_EQ(adapter.rowCount(), 1);
  const QModelIndex root = adapter.index(0, 0);
  EXPECT_EQ(adapter.data(root).toString(), "root (2)");
  ASSERT_EQ(adapter.rowCount(root), 2);
  const QModelIndex ia = adapter.index(0, 0, root);
  EXPECT_EQ(adapter.data(ia).toString(), "a (3)");
  EXPECT_EQ(adapter.rowCount(ia), 2);
  EXPECT_EQ(adapter.ItemAt(ia), a);
  EXPECT_EQ(adapter.IndexOf(a), ia);
  EXPECT_EQ(adapter.data(ia, TVolumeTreeAdapter::ImageIndexRole).toInt(), 1);
  EXPECT_EQ(adapter.data(ia, TVolumeTreeAdapter::ExpandedImageIndexRole).toInt(), 2);

  // Growth is picked up by a refresh, with rows inserted rather than a reset.
  a->folder("a3");
  EXPECT_EQ(adapter.rowCount(ia), 2);
  adapter.Refresh();
  EXPECT_EQ(adapter.rowCount(ia), 3);
  EXPECT_EQ(adapter.data(ia).toString(), "a (4)");
  EXPECT_EQ(view.isExpanded(ia), true);
  // A reorder reloads the branch.
  t.volume.FSortDir = 1;
  TViewItem* b = static_cast<TViewItem*>(t.root->getChild(1, true));
  t.root->removeChild(b);
  adapter.Refresh();
  ExpandAll(view, adapter);
  EXPECT_EQ(adapter.rowCount(adapter.index(0, 0)), 1);
  // A new root resets.
  TViewItem other("other", &t.volume, true);
  t.engine.FRootItem = &other;
  adapter.Refresh();
  EXPECT_EQ(adapter.data(adapter.index(0, 0)).toString(), "other (0)");
  EXPECT_FALSE(adapter.hasChildren(adapter.index(0, 0)));
  t.engine.FRootItem = t.root.get();
  adapter.SetModel(nullptr);
  EXPECT_EQ(adapter.rowCount(), 0);
}

// Qt asks its model at every layout and paint; the adapter must answer those from its cache, so a tree
// of 1,000 empty folders is asked for children once per folder however often it is painted.
TEST(VolumeTreeAdapter, RepaintsReadOnlyTheCache) {
  TViewTree t;
  std::vector<TViewItem*> folders;
  for (int i = 0; i < 1000; ++i) folders.push_back(t.root->folder("f" + std::to_string(i)));
  TVolumeTreeModel model(&t.engine);
  TVolumeTreeAdapter adapter;
  adapter.SetModel(&model);
  QTreeView view;
  view.setModel(&adapter);
  view.resize(400, 600);
  view.show();
  view.expand(adapter.index(0, 0));
  Pump();
  for (int i = 0; i < 10; ++i) {
    view.viewport()->repaint();
    view.scrollToBottom();
    view.viewport()->repaint();
    view.scrollToTop();
    Pump();
  }
  int calls = 0;
  for (TViewItem* f : folders) calls += f->AddChildrenCalls;
  EXPECT_EQ(calls, 1000);
  EXPECT_EQ(t.root->AddChildrenCalls, 0);
}

// While a worker runs, expanding a node must not touch the item tree; the next refresh (inside a
// listener call the worker waits for) loads it.
TEST(VolumeTreeAdapter, ExpandWhileAWorkerRunsWaitsForTheRefresh) {
  TViewTree t;
  TViewItem* a = t.root->folder("a");
  TViewItem* a1 = a->folder("a1");
  a1->folder("deep");
  TVolumeTreeModel model(&t.engine);
  // No model tester here: it fetches every node it sees, which is what this test must control.
  TVolumeTreeAdapter adapter;
  bool running = false;
  adapter.WorkerRunning = [&] { return running; };
  adapter.SetModel(&model);
  QTreeView view;
  view.setModel(&adapter);
  view.show();
  view.expand(adapter.index(0, 0));
  Pump();
  const QModelIndex ia = adapter.index(0, 0, adapter.index(0, 0));
  ASSERT_TRUE(ia.isValid());
  running = true;
  const int before = TViewItem::TotalAddChildren.load();
  const int sizeBefore = a1->SizeCalls;
  view.expand(ia);
  adapter.LoadNode(ia);
  for (int i = 0; i < 3; ++i) view.viewport()->repaint();
  Pump();
  EXPECT_EQ(TViewItem::TotalAddChildren.load(), before);
  EXPECT_EQ(a1->SizeCalls, sizeBefore);
  EXPECT_EQ(adapter.rowCount(ia), 0);
  EXPECT_TRUE(adapter.hasChildren(ia));
  adapter.Refresh();  // as inside RecoveryProgress
  EXPECT_EQ(adapter.rowCount(ia), 1);
  EXPECT_EQ(adapter.data(adapter.index(0, 0, ia)).toString(), "a1 (1)");
  // A model set while the worker runs shows its root only after a refresh.
  TVolumeTreeModel second(&t.engine);
  adapter.SetModel(&second);
  EXPECT_EQ(adapter.rowCount(), 0);
  adapter.Refresh();
  EXPECT_EQ(adapter.rowCount(), 1);
}

// A folder read again (a selected node's LoadNode, a refresh after a reorder) keeps the nodes of the items
// still listed in their place: an index a caller took before, as the window keeps its current node,
// still names the same node and item, and its children stay loaded.
TEST(VolumeTreeAdapter, AnIndexTakenBeforeAReReadStillNamesItsNode) {
  struct TCase {
    const char* What;
    std::function<void(TViewTree&, TVolumeTreeAdapter&, const QModelIndex& root)> Change;
  };
  const std::vector<TCase> cases = {
      {"the folder read again as it was", [](TViewTree&, TVolumeTreeAdapter& a, const QModelIndex& root) { a.LoadNode(root); }},
      {"a folder added behind it", [](TViewTree& t, TVolumeTreeAdapter& a, const QModelIndex& root) {
         t.root->folder("d");
         a.LoadNode(root);
       }},
      {"the last folder removed", [](TViewTree& t, TVolumeTreeAdapter& a, const QModelIndex&) {
         t.root->removeChild(t.root->getChild(2, true));
         a.Refresh();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TViewTree t;
    t.root->folder("a");
    TViewItem* b = t.root->folder("b");
    b->folder("b1");
    t.root->folder("c");
    TVolumeTreeModel model(&t.engine);
    TVolumeTreeAdapter adapter;
    adapter.SetModel(&model);
    const QModelIndex root = adapter.index(0, 0);
    adapter.LoadNode(root);
    const QModelIndex ib = adapter.index(1, 0, root);
    ASSERT_EQ(adapter.ItemAt(ib), b);
    adapter.LoadNode(ib);
    ASSERT_EQ(adapter.rowCount(ib), 1);
    const QPersistentModelIndex kept(ib);
    c.Change(t, adapter, root);
    EXPECT_EQ(adapter.ItemAt(ib), b) << "the index taken before names another node";
    EXPECT_EQ(adapter.IndexOf(b), ib);
    EXPECT_EQ(QModelIndex(kept), ib);
    EXPECT_EQ(adapter.data(ib).toString(), "b (1)");
    EXPECT_EQ(adapter.rowCount(ib), 1) << "the node's children were dropped";
  }
}

TEST(VolumeTableAdapter, PassesTheModelTesterAndPaintsFromItsCache) {
  TViewTree t;
  TViewItem* f = t.root->folder("f");
  t.volume.FSortType = 1;
  f->folder("sub");
  TViewItem* big = f->file("big.bin", 5000);
  TVolumeTableModel model(&t.engine, f, nullptr);
  TVolumeTableAdapter adapter;
  QAbstractItemModelTester tester(&adapter, QAbstractItemModelTester::FailureReportingMode::Fatal);
  adapter.Images = [](int32_t n) {
    QPixmap p(16, 16);
    p.fill(n == 1 ? Qt::yellow : Qt::gray);
    return QIcon(p);
  };
  adapter.SetModel(&model);
  EXPECT_EQ(adapter.rowCount(), 2);
  EXPECT_EQ(adapter.columnCount(), 7);
  EXPECT_EQ(adapter.headerData(3, Qt::Horizontal).toString(), "Size");
  EXPECT_EQ(adapter.data(adapter.index(1, 1)).toString(), "big.bin");
  EXPECT_EQ(adapter.data(adapter.index(1, 3)).toString(), "4.88K");
  EXPECT_EQ(adapter.data(adapter.index(0, 1), TVolumeTableAdapter::ImageIndexRole).toInt(), 1);
  EXPECT_FALSE(adapter.data(adapter.index(0, 1), Qt::DecorationRole).isNull());
  EXPECT_EQ(adapter.ItemAt(1), big);
  EXPECT_EQ(adapter.ItemAt(2), nullptr);

  QTableView view;
  view.setModel(&adapter);
  view.show();
  Pump();
  const int sizeCalls = big->SizeCalls;
  for (int i = 0; i < 10; ++i) view.viewport()->repaint();
  EXPECT_EQ(big->SizeCalls, sizeCalls);

  // Growth while a worker runs waits for the refresh; the refresh rereads the rows.
  bool running = true;
  adapter.WorkerRunning = [&] { return running; };
  f->file("new.txt", 1);
  big->setUserSize(10240);
  view.viewport()->repaint();
  EXPECT_EQ(adapter.rowCount(), 2);
  EXPECT_EQ(adapter.data(adapter.index(1, 3)).toString(), "4.88K");
  adapter.Refresh();
  EXPECT_EQ(adapter.rowCount(), 3);
  EXPECT_EQ(adapter.data(adapter.index(1, 3)).toString(), "10.00K");
  adapter.SetModel(nullptr);
  EXPECT_EQ(adapter.rowCount(), 0);
}

// The mark of a folder not read whole stands after its name and count, where a narrow tree or type column
// cuts the text: hovering the row gives the whole text.
TEST(VolumeAdapters, TheWholeTextOfAMarkedFolderIsItsToolTip) {
  TViewTree t;
  TViewItem* big = t.root->folder("a folder with a rather long name");
  big->file("x");
  big->setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
  TVolumeTreeModel treeModel(&t.engine);
  TVolumeTreeAdapter tree;
  tree.SetModel(&treeModel);
  QTreeView treeView;
  treeView.setModel(&tree);
  treeView.show();
  ExpandAll(treeView, tree);
  const QModelIndex node = tree.index(0, 0, tree.index(0, 0));
  ASSERT_TRUE(node.isValid());
  EXPECT_EQ(node.data(Qt::ToolTipRole).toString(), "a folder with a rather long name (1, ListingIncomplete)");
  EXPECT_EQ(node.data(Qt::ToolTipRole), node.data(Qt::DisplayRole));
  TVolumeTableModel tableModel(&t.engine, t.root.get(), nullptr);
  TVolumeTableAdapter table;
  table.SetModel(&tableModel);
  EXPECT_EQ(table.data(table.index(0, 2), Qt::ToolTipRole).toString(), "Folder, ListingIncomplete");
  EXPECT_EQ(table.data(table.index(0, 1), Qt::ToolTipRole).toString(), "a folder with a rather long name");
  EXPECT_FALSE(table.data(table.index(0, 5), Qt::ToolTipRole).isValid()) << "an ID is never cut";
}

// A told file's type says "possibly damaged" in the column; hovering it says why, and names the deleted files
// it shares clusters with and the one their dates make likelier. An untold file's hint is its text.
TEST(VolumeAdapters, AToldFilesTypeHintSaysWhyAndNamesTheFilesBesideIt) {
  TViewTree t;
  TViewItem* told = t.root->file("_MG_0002.NEF", 10);
  TDoubtPeers peers;
  peers.Names = {"_MG_0009.NEF", "_OTES.TXT"};
  peers.Likelier = "_MG_0009.NEF";
  told->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::SharedOrderUnknown, peers);
  TViewItem* self = t.root->file("_MG_0009.NEF", 10);
  TDoubtPeers others;
  others.Names = {"_MG_0002.NEF"};
  others.LikelierSelf = true;
  self->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::SharedOrderUnknown, others);
  t.root->file("whole.bin", 10);
  // Listed by a scan that cannot tell where its data lie: it says so before any save.
  t.root->file("nowhere.dat", 10)->setFlag(TVolumeItemFlag::DATA_UNLOCATED, true);
  TVolumeTableModel model(&t.engine, t.root.get(), nullptr);
  TVolumeTableAdapter table;
  table.SetModel(&model);
  ASSERT_EQ(table.rowCount(), 4);
  std::map<std::string, int> row;
  for (int r = 0; r < table.rowCount(); ++r) row[table.data(table.index(r, 1)).toString().toStdString()] = r;
  const auto hint = [&](const char* name) { return table.data(table.index(row.at(name), 2), Qt::ToolTipRole).toString().toStdString(); };
  const auto text = [&](const char* name) { return table.data(table.index(row.at(name), 2)).toString().toStdString(); };
  EXPECT_EQ(hint("_MG_0002.NEF"), text("_MG_0002.NEF") + "\n" + TrFmt("other_savefail_doubt_sharedorder", "_MG_0002.NEF") + " " +
                                      TrFmt("other_doubt_shareswith", TrFmt("other_doubt_andlast", "_MG_0009.NEF", "_OTES.TXT")) +
                                      " " + TrFmt("other_doubt_likelier", "_MG_0009.NEF"));
  EXPECT_EQ(hint("_MG_0009.NEF"), text("_MG_0009.NEF") + "\n" + TrFmt("other_savefail_doubt_sharedorder", "_MG_0009.NEF") + " " +
                                      TrFmt("other_doubt_shareswith", "_MG_0002.NEF") + " " + Tr("other_doubt_likelierself"));
  EXPECT_EQ(hint("whole.bin"), text("whole.bin"));
  EXPECT_EQ(hint("nowhere.dat"), text("nowhere.dat") + "\n" + TrFmt("other_doubt_unlocated", "nowhere.dat"));
}

// A real FAT image made with mkfs.vfat and mtools, mounted by the engine, shown as a folder tree.
TEST(VolumeTreeAdapter, ShowsTheFoldersOfARealFatImage) {
  if (!HaveTool("mkfs.vfat") || !HaveTool("mmd") || !HaveTool("mcopy")) GTEST_SKIP() << "needs dosfstools and mtools";
  TTempDir dir;
  const std::string image = (std::filesystem::path(dir.Path) / "fat.img").string();
  int rc = -1;
  RunCapture({"mkfs.vfat", "-C", image, "4096"}, &rc);
  ASSERT_EQ(rc, 0);
  for (const char* folder : {"::/PHOTOS", "::/PHOTOS/2019", "::/PHOTOS/2020", "::/DOCS"}) {
    RunCapture({"mmd", "-i", image, folder}, &rc);
    ASSERT_EQ(rc, 0) << folder;
  }
  const std::string note = (std::filesystem::path(dir.Path) / "note.txt").string();
  { std::ofstream(note) << "hello"; }
  RunCapture({"mcopy", "-i", image, note, "::/DOCS/NOTE.TXT"}, &rc);
  ASSERT_EQ(rc, 0);

  RegisterAllReaders();
  TImageDisk disk(image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.openDiskAsVolume(true);
  ASSERT_NE(engine.FRootItem, nullptr);
  {
    TVolumeTreeModel model(&engine);
    TVolumeTreeAdapter adapter;
    QAbstractItemModelTester tester(&adapter, QAbstractItemModelTester::FailureReportingMode::Fatal);
    adapter.SetModel(&model);
    QTreeView view;
    view.setModel(&adapter);
    view.show();
    // Expand down to three levels and collect the texts.
    std::vector<std::string> texts;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int depth) {
      if (depth > 4) return;
      for (int r = 0; r < adapter.rowCount(parent); ++r) {
        QModelIndex i = adapter.index(r, 0, parent);
        texts.push_back(adapter.data(i).toString().toStdString());
        view.expand(i);
        Pump();
        walk(i, depth + 1);
      }
    };
    walk(QModelIndex(), 0);
    Pump();
    auto has = [&](const std::string& text) { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
    EXPECT_TRUE(has("PHOTOS (2)")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(has("DOCS (1)")) << ::testing::PrintToString(texts);
    EXPECT_TRUE(has("2019 (0)")) << ::testing::PrintToString(texts);
    adapter.SetModel(nullptr);
  }
  engine.setDisk(nullptr);
}

}  // namespace volumeadapters_test
