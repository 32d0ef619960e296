// ctest-labels: ui-walk
// The scan's finished message: while it is up the results are already final (the tree and the table
// show the rows they show once it is closed), and the first click on Save after it works.
#include "tests/ui/walk/walkdriver.h"

namespace {
using namespace walk;

class FinishedMessageWalk : public WalkTest {
protected:
  // The tree's shown rows, top to bottom (indented by depth), with the current one marked; the table's
  // rows; and the tool bar's commands that are shown and enabled.
  std::vector<std::string> ShownRows() {
    std::vector<std::string> rows;
    QTreeView* tree = W().fFolderTree;
    QAbstractItemModel* m = tree->model();
    std::function<void(const QModelIndex&, int)> walkRows = [&](const QModelIndex& parent, int depth) {
      for (int r = 0; m && r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        rows.push_back(std::string(2 * depth, ' ') + i.data().toString().toStdString() +
                       (i == tree->currentIndex() ? " (current)" : ""));
        if (tree->isExpanded(i)) walkRows(i, depth + 1);
      }
    };
    walkRows(QModelIndex(), 0);
    rows.push_back("-- table");
    for (const QString& name : GridNames()) rows.push_back(name.toStdString());
    rows.push_back("-- tool bar");
    if (auto* bar = W().findChild<QToolBar*>("ToolBar1"))
      for (QAction* a : bar->actions())
        if (a->isVisible() && a->isEnabled()) rows.push_back(a->objectName().toStdString());
    return rows;
  }
};

TEST_F(FinishedMessageWalk, ResultsAreFinalWhileItIsUpAndTheFirstSaveClickWorks) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  {
    std::vector<std::string> whileUp;
    bool messageSeen = false, saveEnabled = false, clicked = false;
    size_t dialogsBefore = 0;
    RunProgram([&] {
      ASSERT_TRUE(OpenImage(fat.Path));
      Fake.OnAsked = [&](const TFakeDialogs::TAsked& asked) {
        if (asked.Kind != TMsgDlgType::Information || asked.Text != Tr("other_scandeletedfiles_finishedmsg")) return;
        messageSeen = true;
        whileUp = ShownRows();
        // The user clicks Save as soon as the message is gone: the click comes in the first turn of the
        // window's events after it.
        QTimer::singleShot(0, Form1, [&] {
          QWidget* save = ToolButtonOf("ActionSave");
          saveEnabled = save && save->isVisible() && save->isEnabled();
          if (!saveEnabled) return;
          dialogsBefore = Fake.FileTitles.size();
          Fake.FileNames.push_back("");  // the dialog is cancelled
          QTest::mouseClick(save, Qt::LeftButton);
          clicked = true;
        });
      };
      ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
      ASSERT_TRUE(WaitFor([&] { return clicked || (messageSeen && !saveEnabled && !QApplication::activeModalWidget()); }));
      Fake.OnAsked = nullptr;
      ASSERT_TRUE(messageSeen) << "no finished message";
      ASSERT_GT(whileUp.size(), 2u) << "no results shown while the message is up";
      EXPECT_EQ(whileUp, ShownRows()) << "the results changed once the message was closed";
      EXPECT_TRUE(saveEnabled) << "Save is not offered right after the message";
      EXPECT_EQ(Fake.FileTitles.size(), dialogsBefore + 1) << "the first click on Save after the message opened no dialog";
    });
    EXPECT_EQ(Exit, 0);
  }
}

}  // namespace
