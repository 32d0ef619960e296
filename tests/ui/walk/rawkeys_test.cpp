// ctest-labels: ui-walk
// No raw keys: over a walk through the pages, a scan with its progress window, the results of the
// deleted-files and of the lost-files scan, in English and in German, the log holds no "translate: not
// defined" line and no visible text of a shown widget is a language key.
#include <QGroupBox>
#include <QHeaderView>
#include <QTableView>
#include <set>

#include "tests/ui/walk/walkdriver.h"

namespace {
using namespace walk;

// The keys of the English language file.
std::set<std::string> LanguageKeys() {
  std::set<std::string> keys;
  std::ifstream in(KvBinaryDir() + "/app/lang/en.lif");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line.empty() || line[0] == ';' || line[0] == '[') continue;
    std::string key = line.substr(0, eq);
    if (key.rfind("\xEF\xBB\xBF", 0) == 0) key = key.substr(3);
    keys.insert(key);
  }
  return keys;
}

// Every text a user sees in the shown windows: captions, labels, buttons, tabs, menus, strip entries,
// column titles and the rows in view.
void CollectShownTexts(std::set<std::string>& out) {
  auto add = [&out](const QString& s) {
    if (!s.isEmpty()) out.insert(s.toStdString());
  };
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!top->isVisible()) continue;
    add(top->windowTitle());
    for (QWidget* w : top->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
      if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
      if (auto* g = qobject_cast<QGroupBox*>(w)) add(g->title());
      if (auto* t = qobject_cast<QTabWidget*>(w))
        for (int i = 0; i < t->count(); ++i) add(t->tabText(i));
      if (auto* e = qobject_cast<QLineEdit*>(w)) add(e->text());
      if (auto* bar = qobject_cast<QMenuBar*>(w))
        for (QAction* a : bar->actions())
          if (a->isVisible()) {
            add(a->text());
            if (a->menu())
              for (QAction* item : a->menu()->actions())
                if (item->isVisible()) add(item->text());
          }
      if (auto* c = qobject_cast<TChooser*>(w))
        for (int i = 0; i < c->Count(); ++i) out.insert(c->GetItem(i)->Caption);
      if (auto* v = qobject_cast<QAbstractItemView*>(w)) {
        QAbstractItemModel* m = v->model();
        if (!m) continue;
        for (int c = 0; c < m->columnCount(); ++c) add(m->headerData(c, Qt::Horizontal).toString());
        std::function<void(const QModelIndex&, int)> rows = [&](const QModelIndex& parent, int depth) {
          for (int r = 0; r < std::min(m->rowCount(parent), 200); ++r)
            for (int c = 0; c < m->columnCount(parent); ++c) {
              const QModelIndex i = m->index(r, c, parent);
              add(i.data().toString());
              if (c == 0 && depth < 4) rows(i, depth + 1);
            }
        };
        rows(QModelIndex(), 0);
      }
    }
  }
}

class RawKeysWalk : public WalkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RawKeysWalk, NoLanguageKeyIsShownAndNoneIsMissing) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  const TMadeImage carved = MakeCarvingImage(Images);
  if (!carved) GTEST_SKIP() << carved.Why;
  std::set<std::string> texts;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&texts] { CollectShownTexts(texts); });
  RunProgram(
      [&] {
        sampler.start(40);
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(LoadImage(fat.Path));
        ASSERT_TRUE(LoadImage(carved.Path));
        ASSERT_TRUE(PickDisk(fat.Path));
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(Choose(W().ChooserScenario, static_cast<int32_t>(TScanType::scanDeletedFiles)));
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(Back());
        ASSERT_TRUE(Back());
        ASSERT_TRUE(Back());
        ASSERT_TRUE(PickDisk(carved.Path));
        ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
        CollectShownTexts(texts);
        for (int r = 0; r < W().NewFileListGrid->model()->rowCount(); ++r)
          if (TVolumeItem* item = W().TableItem(r); item && item->isContainer()) {
            DoubleClickRow(W().NewFileListGrid, GridCell(r));
            CollectShownTexts(texts);
            break;
          }
        sampler.stop();
      },
      GetParam());
  const std::set<std::string> keys = LanguageKeys();
  ASSERT_GT(keys.size(), 100u);
  // core_scanning (the progress window), core_Category_* (the lost-files folders) and the analyser's
  // keys are given texts by the language files: until then this test names them.
  for (const std::string& t : texts) EXPECT_FALSE(keys.count(t)) << GetParam() << ": the raw key \"" << t << "\" is shown";
  for (const std::string& line : Log->Snapshot())
    EXPECT_EQ(line.find("translate: not defined"), std::string::npos) << GetParam() << ": " << line;
}

INSTANTIATE_TEST_SUITE_P(Languages, RawKeysWalk, ::testing::Values("en", "de"));
}  // namespace
