// ctest-labels: ui-walk
// German throughout: the language chosen in the language window of a first start, then the menus, every
// page of a deleted-files walk with its scan, the diagnostics page and Qt's own file dialog show no
// English text that the German language file translates; disk names, folder names, burst sizes, dates
// and the count of saved files read as German writes them.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QRegularExpression>

#include "tests/ui/walk/walkdriver.h"

namespace {
using namespace walk;

// key -> text of a language file next to the built program.
std::map<std::string, std::string> LanguageTexts(const std::string& locale) {
  std::map<std::string, std::string> texts;
  std::ifstream in(KvBinaryDir() + "/app/lang/" + locale + ".lif");
  std::string line;
  auto trim = [](std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    return s;
  };
  while (std::getline(in, line)) {
    if (line.rfind("\xEF\xBB\xBF", 0) == 0) line = line.substr(3);
    const size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == ';' || line[0] == '[') continue;
    texts[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
  }
  return texts;
}

// The shown texts that are English where the German file has its own text, each with its key.
std::vector<std::string> EnglishAmong(const std::set<std::string>& shown) {
  const auto en = LanguageTexts("en"), de = LanguageTexts("de");
  std::map<std::string, std::string> english;  // English text -> its key
  std::set<std::string> german;
  for (const auto& [key, text] : de) german.insert(text);
  for (const auto& [key, text] : en)
    if (auto d = de.find(key); d != de.end() && !text.empty() && d->second != text) english.emplace(text, key);
  // Names of the walk's files and folders are the user's, not the window's.
  std::set<std::string> names;
  for (const TTreeEntry& e : FamilyTree())
    for (const auto& part : std::filesystem::path(e.Path)) names.insert(part.string());
  std::vector<std::string> found;
  for (std::string text : shown) {
    if (names.count(text)) continue;
    text.erase(std::remove(text.begin(), text.end(), '&'), text.end());  // mnemonics
    if (auto e = english.find(text); e != english.end() && !german.count(text))
      found.push_back("\"" + text + "\" (" + e->second + ")");
  }
  return found;
}

class GermanWalk : public WalkTest {};

TEST_F(GermanWalk, NoEnglishTextTheGermanFileTranslates) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  ASSERT_GT(LanguageTexts("de").size(), 100u);
  std::set<std::string> texts, dialogTexts;
  QStringList dates;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&texts] { CollectShownTexts(texts); });
  RunProgram(
      [&] {
        sampler.start(40);
        ASSERT_EQ(Language->Locale, "de") << "the language window's choice is the program's language";
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);
        ASSERT_TRUE(Continue());
        CollectShownTexts(texts);

        // Qt's own open dialog, as the File menu shows it: its texts are taken and it is cancelled.
        bool dialogSeen = false;
        TWindowWatch dialog([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
                            [&](QWidget* w) {
                              dialogSeen = true;
                              CollectTextsOf(w, dialogTexts);
                              static_cast<QFileDialog*>(w)->reject();
                            });
        SetDialogService(nullptr);
        const bool clicked = MenuClick("MenuItemFile", "ActionLoadImageFile");
        SetDialogService(&Fake);
        ASSERT_TRUE(clicked);
        EXPECT_TRUE(dialogSeen) << "the File menu's command shows the open dialog";

        ASSERT_TRUE(LoadImage(fat.Path));
        ASSERT_TRUE(PickDisk(fat.Path));
        CollectShownTexts(texts);
        EXPECT_TRUE(W().windowTitle().contains("Abbilddatei (walk-fat32.img)")) << W().windowTitle().toStdString();

        ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
        CollectShownTexts(texts);
        ASSERT_TRUE(OpenFolderListing("Readme for the family.txt")) << GridNames().join(", ").toStdString();
        CollectShownTexts(texts);
        QAbstractItemModel* grid = W().NewFileListGrid->model();
        for (int r = 0; r < grid->rowCount(); ++r)
          for (int c = 0; c < grid->columnCount(); ++c) {
            const QString cell = grid->index(r, c).data().toString();
            if (cell.contains(QRegularExpression("\\d\\d[./]\\d\\d[./]\\d\\d"))) dates << cell;
          }

        // One file saved: the message counts it in the singular.
        int file = -1;
        for (int r = 0; r < grid->rowCount() && file < 0; ++r)
          if (TVolumeItem* item = W().TableItem(r); item && !item->isContainer()) file = r;
        ASSERT_GE(file, 0);
        ClickRow(W().NewFileListGrid, GridCell(file));
        const std::string folder = Images / "saved-one";
        std::filesystem::create_directories(folder);
        Fake.FileNames.push_back(folder + "/" + kProposedName);
        ASSERT_TRUE(ToolClick("ActionSave"));
        ASSERT_TRUE(WaitFor([&] {
          for (const auto& a : Fake.Asked)
            if (a.CaptionKey == "gui_Information") return true;
          return false;
        }));
        sampler.stop();
      },
      "de");

  ASSERT_FALSE(texts.empty());
  for (const std::string& t : EnglishAmong(texts)) ADD_FAILURE() << "English in the German window: " << t;
  for (const std::string& t : EnglishAmong(dialogTexts)) ADD_FAILURE() << "English in Qt's open dialog: " << t;
  // Qt's own English of the dialog, which no language file of ours holds.
  for (const char* qt : {"Look in:", "File &name:", "Files of type:", "&Open", "Open", "Cancel"})
    EXPECT_FALSE(dialogTexts.count(qt)) << "Qt's open dialog shows \"" << qt << "\"";
  for (const std::string& t : texts) EXPECT_EQ(t.find("Image file ("), std::string::npos) << t;

  // Dates as German writes them: day.month.year.
  ASSERT_FALSE(dates.isEmpty()) << "the results show the files' dates";
  for (const QString& d : dates)
    EXPECT_TRUE(d.contains(QRegularExpression("^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d$"))) << d.toStdString();

  std::vector<std::string> said;
  for (const auto& a : Fake.Asked)
    if (a.CaptionKey == "gui_Information") said.push_back(a.Text);
  EXPECT_NE(std::find(said.begin(), said.end(), "1 Datei wurde gespeichert."), said.end())
      << "said: " << (said.empty() ? "" : said.front());
}

TEST_F(GermanWalk, DiagnosticsPage) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  std::set<std::string> texts;
  QStringList burstSizes;
  bool offered = false;
  RunProgram(
      [&] {
        ASSERT_TRUE(OpenImage(fat.Path));
        if (!ToDiagnosticsPage(offered)) {
          ASSERT_FALSE(offered) << "the diagnostics page was not reached";
          return;
        }
        CollectShownTexts(texts);
        for (int i = 0; i < W().ComboBoxScanBurst->count(); ++i) burstSizes << W().ComboBoxScanBurst->itemText(i);
      },
      "de");
  if (!offered) GTEST_SKIP() << "the settings do not offer the diagnostics scenario";
  for (const std::string& t : EnglishAmong(texts)) ADD_FAILURE() << "English on the diagnostics page: " << t;
  // Sizes of the read bursts in German words.
  ASSERT_FALSE(burstSizes.isEmpty());
  for (const QString& s : burstSizes) EXPECT_FALSE(s.contains("block(s)") || s.contains("bytes")) << s.toStdString();
}

TEST_F(GermanWalk, NtfsDeletedFolderIsNamedInGerman) {
  const TMadeImage ntfs = MakeNtfsImage(Images);
  if (!ntfs) GTEST_SKIP() << ntfs.Why;
  std::set<std::string> texts;
  RunProgram(
      [&] {
        ASSERT_TRUE(OpenImage(ntfs.Path));
        ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
        CollectShownTexts(texts);
      },
      "de");
  EXPECT_TRUE(texts.count("NTFS gel\xC3\xB6scht")) << "the deleted files' root folder";
  for (const std::string& t : texts) EXPECT_EQ(t.find("NTFS deleted"), std::string::npos) << t;
}
}  // namespace
