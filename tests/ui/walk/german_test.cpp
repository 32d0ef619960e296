// ctest-labels: ui-walk
// German throughout: the language chosen in the language window of a first start, then the menus, every
// page of a deleted-files walk with its scan, the diagnostics page and Qt's own file dialog show no
// English text that the German language file translates; disk names, folder names, burst sizes, dates
// and the count of saved files read as German writes them. The windows a user opens beside the walk
// (disk information, the properties of a deleted file, the scan report, the RAID window, S.M.A.R.T.)
// show no English either, no name the program keeps for itself, and numbers with the German comma; nor
// do the names the program gives what it finds (a file found by its content, a rebuilt volume). No text
// holds an English word that the German file has no place for.
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QCompleter>
#include <QFileDialog>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <cstring>
#include <ctime>
#include <utime.h>

#include "core/config.h"
#include "core/lang.h"
#include "storage/platform/smartfunc.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/diskinfoform.h"
#include "ui/dialogs/propertiesform.h"
#include "ui/dialogs/raidform.h"
#include "ui/dialogs/reportform.h"
#include "ui/dialogs/smartform.h"

namespace german_test {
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

// The lower-case words of three letters or more of a text.
std::set<std::string> WordsOf(const QString& text) {
  static const QRegularExpression word("[A-Za-z]{3,}");
  std::set<std::string> words;
  for (auto it = word.globalMatch(text); it.hasNext();) words.insert(it.next().captured().toLower().toStdString());
  return words;
}

// The shown texts that hold an English word no text of the German file holds: English that stands in
// the code, never in a language file ("is already running" before the language was known, a volume named
// "Unknown"). Names are not words of the window's: the walk's files and folders, the program's and the
// disks' names, paths, and the kinds of file found by their content (mime types and the folders named
// after them).
std::vector<std::string> EnglishOnlyAmong(const std::set<std::string>& shown) {
  std::set<std::string> english, german;
  for (const auto& [key, text] : LanguageTexts("en"))
    for (const std::string& w : WordsOf(QString::fromStdString(text))) english.insert(w);
  for (const auto& [key, text] : LanguageTexts("de"))
    for (const std::string& w : WordsOf(QString::fromStdString(text))) german.insert(w);
  std::set<QString> names;
  for (const TTreeEntry& e : FamilyTree())
    for (const auto& part : std::filesystem::path(e.Path)) names.insert(QString::fromStdString(part.string()));
  // The folders of the machine a file dialog lists.
  for (const std::filesystem::path& folder : {std::filesystem::current_path(), std::filesystem::temp_directory_path()})
    for (const auto& part : folder) names.insert(QString::fromStdString(part.string()));
  static const QRegularExpression count(" \\(\\d+\\)$"), mime("\\b[a-z]+/([A-Za-z0-9.+-]+)");
  for (const std::string& t : shown)
    for (auto it = mime.globalMatch(QString::fromStdString(t)); it.hasNext();) names.insert(it.next().captured(1));
  std::vector<std::string> found;
  for (const std::string& t : shown) {
    QString text = QString::fromStdString(t).remove(count);
    if (names.count(text)) continue;
    for (const std::string& product : {globalProductNameLong, globalProductNameShort})
      if (!product.empty()) text.remove(QString::fromStdString(product));
    // Disk names, paths (to the text's end: a file name may hold blanks), mime types and quoted names.
    static const QRegularExpression notWords(
        "\\bDISK\\d\\d\\b|(?:^|\\s)/[\\s\\S]*$|\\b[a-z]+/\\S+|\\x{201E}[^\\x{201C}]*\\x{201C}|\"[^\"]*\"|\\x{201C}[^\\x{201D}]*\\x{201D}");
    text.remove(notWords);
    std::string words;
    for (const std::string& w : WordsOf(text))
      if (english.count(w) && !german.count(w)) words += (words.empty() ? "" : ", ") + w;
    if (!words.empty()) found.push_back("\"" + t + "\" (" + words + ")");
  }
  return found;
}

// Names the program keeps for itself: the item flags, the volume flags' keys and the classes of items,
// volumes, disks and windows; and the "N/A" of a missing date.
std::vector<std::string> RawNamesAmong(const std::set<std::string>& shown) {
  static const QRegularExpression raw(
      "\\b(?:DELETED|LOST|KEEPENCRYPTED|ISENCRYPTED|CONTAINER|ADDEDTOGUI|PROCESSED|NOADDCHILDREN|SKIPFOREACH|WIPED|"
      "IS_FS_ROOT|CHECKED|CHECKEDMIXED|FAT_HIGHCLUSRECONSTRUCTED|DATA_CONTIGUOUS|flag_[A-Za-z]+|"
      "T[A-Z][A-Za-z0-9]*(?:Volume|VolumeItem|Item|Disk|Form))\\b|N/A");
  std::vector<std::string> found;
  for (const std::string& text : shown)
    if (QString::fromStdString(text).contains(raw)) found.push_back("\"" + text + "\"");
  return found;
}

// Sizes and shares written with the decimal point ("17.58M", "50.00 %") where German writes a comma.
const QRegularExpression& PointNumber() {
  static const QRegularExpression point("\\d\\.\\d\\d(?:[BKMGT]\\b| ?%)");
  return point;
}
const QRegularExpression& CommaNumber() {
  static const QRegularExpression comma("\\d,\\d\\d(?:[BKMGT]\\b| ?%)");
  return comma;
}

class GermanWalk : public WalkTest {
protected:
  // The texts of a window a user opened: no English the German file translates, no name the program keeps
  // for itself, no number with a point.
  void ExpectGermanWindow(const std::set<std::string>& texts, const std::string& what, bool rawNamesToo = true) {
    SCOPED_TRACE(what);
    EXPECT_GE(texts.size(), 2u) << "the window shows no texts";
    for (const std::string& t : EnglishAmong(texts)) ADD_FAILURE() << "English: " << t;
    // The scan report holds the log's own lines, which the log writes in English.
    if (rawNamesToo)
      for (const std::string& t : EnglishOnlyAmong(texts)) ADD_FAILURE() << "English no language file holds: " << t;
    if (rawNamesToo)
      for (const std::string& t : RawNamesAmong(texts)) ADD_FAILURE() << "a name of the program's own: " << t;
    for (const std::string& t : texts)
      EXPECT_FALSE(QString::fromStdString(t).contains(PointNumber())) << "a number with a point: " << t;
  }
  static bool AnyMatch(const std::set<std::string>& texts, const QRegularExpression& expression) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return QString::fromStdString(t).contains(expression); });
  }
};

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
  for (const std::string& t : EnglishOnlyAmong(texts)) ADD_FAILURE() << "English no language file holds: " << t;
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
  // The end of the save names the folder the file went into.
  const auto saved = std::find_if(said.begin(), said.end(), [](const std::string& t) {
    return t.rfind("1 Datei wurde in ", 0) == 0 && t.size() > 13 && t.compare(t.size() - 13, 13, " gespeichert.") == 0;
  });
  EXPECT_NE(saved, said.end()) << "said: " << (said.empty() ? "" : said.front());
}

// Qt's own open dialog, as the File menu's Load image shows it, in a folder the user types: a file's date
// and size are written as German writes them (not "03 Dec 2025"), and the detail columns show their
// titles and values whole.
TEST_F(GermanWalk, TheOpenDialogWritesDatesAndSizesInGermanAndWhole) {
  const std::filesystem::path folder = Images / "dialog";
  std::filesystem::create_directories(folder);
  const std::string file = (folder / "december.img").string();
  std::ofstream(file, std::ios::binary).put('\0');
  std::filesystem::resize_file(file, 3 << 19);  // 1.5 MiB
  std::tm when{};
  when.tm_year = 2025 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 3;
  when.tm_hour = 14;
  when.tm_min = 5;
  when.tm_isdst = -1;
  const utimbuf times{std::mktime(&when), std::mktime(&when)};
  ASSERT_EQ(utime(file.c_str(), &times), 0);

  std::string date, size;
  std::vector<std::string> cut;
  bool seen = false;
  RunProgram(
      [&] {
        ASSERT_TRUE(ToVolumePage());
        TWindowWatch watch([](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }, [&](QWidget* w) {
          seen = true;
          auto* dialog = static_cast<QFileDialog*>(w);
          auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
          auto* tree = dialog->findChild<QTreeView*>("treeView");
          if (!edit || !tree) {
            ADD_FAILURE() << "Qt's dialog has no name field or detail view";
            dialog->reject();
            return;
          }
          // The folder typed into the name field and taken with Enter, as a user goes there.
          Activate(dialog);
          edit->setFocus();
          QTest::keyClicks(edit, QString::fromStdString(folder.string() + "/"));
          if (edit->completer() && edit->completer()->popup()->isVisible()) edit->completer()->popup()->hide();
          QTest::keyClick(edit, Qt::Key_Return);
          QModelIndex row;
          WaitFor(
              [&] {
                const QModelIndex root = tree->rootIndex();
                for (int r = 0; r < tree->model()->rowCount(root); ++r)
                  if (tree->model()->index(r, 0, root).data().toString() == "december.img") row = tree->model()->index(r, 0, root);
                return row.isValid();
              },
              20000);
          if (!row.isValid()) {
            ADD_FAILURE() << "the typed folder is not listed; the dialog is in " << dialog->directory().path().toStdString();
            dialog->reject();
            return;
          }
          Settle();
          size = row.siblingAtColumn(1).data().toString().toStdString();
          date = row.siblingAtColumn(3).data().toString().toStdString();
          for (int c = 0; c < tree->header()->count(); ++c) {
            if (tree->header()->isSectionHidden(c)) continue;
            const int needed = std::max(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(c), tree->header()->sectionSizeHint(c));
            if (c > 0 && tree->header()->sectionSize(c) < needed)
              cut.push_back(tree->model()->headerData(c, Qt::Horizontal).toString().toStdString() + ": " +
                            std::to_string(tree->header()->sectionSize(c)) + " of " + std::to_string(needed));
          }
          // Nor is the last column out of sight, where the screen leaves room for it.
          const int room = dialog->screen() ? dialog->screen()->availableGeometry().width() : 0;
          if (tree->header()->length() > tree->viewport()->width() && dialog->width() < room)
            cut.push_back("the view: " + std::to_string(tree->viewport()->width()) + " of " +
                          std::to_string(tree->header()->length()));
          dialog->reject();
        });
        SetDialogService(nullptr);
        const bool clicked = MenuClick("MenuItemFile", "ActionLoadImageFile");
        SetDialogService(&Fake);
        ASSERT_TRUE(clicked);
      },
      "de");
  ASSERT_TRUE(seen) << "the File menu's command shows no dialog";
  EXPECT_EQ(date, "03.12.25 14:05");
  EXPECT_EQ(size, "1,50 MiB");
  for (const std::string& c : cut) ADD_FAILURE() << "a column narrower than it shows: " << c;
}

// A drive's answers, as the S.M.A.R.T. commands give them: the revision, then attributes of 12 bytes.
constexpr int kDriveAttributes = 16;
void DriveAnswers(TWinSMART& smart) {
  smart.FIsPhysicalDrive = true;
  std::memset(smart.FAttrData, 0, sizeof smart.FAttrData);
  std::memset(smart.FThresholdData, 0, sizeof smart.FThresholdData);
  smart.FAttrData[0] = 16;
  smart.FThresholdData[0] = 1;
  // The attributes drives commonly report; 197 is at its threshold.
  const uint8_t attributes[][4] = {{1, 100, 100, 51},  {3, 95, 95, 21},   {4, 100, 100, 0},  {5, 100, 100, 36},
                                   {7, 100, 100, 30},  {9, 99, 99, 0},    {10, 100, 100, 97}, {12, 99, 99, 0},
                                   {187, 100, 100, 0}, {188, 100, 100, 0}, {190, 65, 55, 45}, {194, 35, 45, 0},
                                   {196, 100, 100, 0}, {197, 20, 20, 30},  {198, 100, 100, 0}, {199, 200, 200, 0}};
  static_assert(std::size(attributes) == kDriveAttributes);
  for (size_t i = 0; i < std::size(attributes); ++i) {
    uint8_t* a = smart.FAttrData + 2 + i * 12;
    a[0] = attributes[i][0];
    a[3] = attributes[i][1];
    a[4] = attributes[i][2];
    a[5] = 7;
    uint8_t* t = smart.FThresholdData + 2 + i * 12;
    t[0] = attributes[i][0];
    t[1] = attributes[i][3];
  }
  smart.FAttrDataLen = smart.FThresholdDataLen = 512;
  smart.FModelNumber = "KV WALK DRIVE";
}

// The diagnostics page, and its S.M.A.R.T. window on a drive: the note and the table in German.
TEST_F(GermanWalk, DiagnosticsPageAndSmartWindow) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  std::set<std::string> texts, smart;
  std::vector<std::tuple<int, std::string, std::string>> names;  // number, shown name, the names file's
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

        // No drive here answers the commands: the reader gets a drive's answers in their place.
        ASSERT_NE(FormSMART, nullptr);
        FormSMART->ReadDevice = [](TWinSMART& answers, const std::string&) { DriveAnswers(answers); };
        ASSERT_TRUE(ButtonClick(W().ButtonSMART, "S.M.A.R.T. button"));
        ASSERT_TRUE(WaitFor(
            [] { return FormSMART->isVisible() && FormSMART->StringGrid1->rowCount() == kDriveAttributes; }, 20000));
        // The memo's lines arrive through the window thread's queue.
        ASSERT_TRUE(WaitFor([] {
          return FormSMART->MemoDiskInfo->toPlainText().contains(QString::fromStdString(Tr("smart_note_raw")));
        }));
        CollectTextsOf(FormSMART, smart);
        for (int r = 0; r < FormSMART->StringGrid1->rowCount(); ++r) {
          const int number = FormSMART->StringGrid1->item(r, 0)->data(Qt::UserRole).toInt();
          const TSmartAttrType* entry = FindSmartAttrName(number);
          ASSERT_NE(entry, nullptr) << number << " is not in the names file";
          names.emplace_back(number, FormSMART->StringGrid1->item(r, 1)->text().toStdString(), entry->AttrName);
        }
        FormSMART->close();
      },
      "de");
  if (!offered) GTEST_SKIP() << "the settings do not offer the diagnostics scenario";
  for (const std::string& t : EnglishAmong(texts)) ADD_FAILURE() << "English on the diagnostics page: " << t;
  // Sizes of the read bursts in German words.
  ASSERT_FALSE(burstSizes.isEmpty());
  for (const QString& s : burstSizes) EXPECT_FALSE(s.contains("block(s)") || s.contains("bytes")) << s.toStdString();

  ExpectGermanWindow(smart, "S.M.A.R.T.");
  for (const char* key : {"smart_note_colours", "smart_note_worst", "smart_note_raw"}) EXPECT_TRUE(smart.count(Tr(key))) << key;
  EXPECT_TRUE(smart.count("Gut") && smart.count("Schlecht")) << "the verdicts";
  // Each attribute under its German name, none under the names file's English.
  ASSERT_EQ(names.size(), static_cast<size_t>(kDriveAttributes));
  const auto de = LanguageTexts("de");
  for (const auto& [number, shown, english] : names) {
    const auto german = de.find("smart_attr_" + std::to_string(number));
    ASSERT_NE(german, de.end()) << number;
    EXPECT_EQ(shown, german->second) << number;
    EXPECT_NE(shown, english) << number;
  }
  EXPECT_TRUE(smart.count("Neu zugewiesene Sektoren")) << "attribute 5";
  for (const std::string& t : smart)
    for (const char* english : {"treshold", "occured", "Attribute Structure", "Good", "Bad"})
      EXPECT_EQ(t.find(english), std::string::npos) << t;
}

// A VMDK file loaded on the volume page: the disk list and the caption name its kind in German.
TEST_F(GermanWalk, AVmdkFileIsNamedInGerman) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  if (!HaveTool("qemu-img")) GTEST_SKIP() << "qemu-img missing";
  const std::string vmdk = Images / "walk-fat32.vmdk";
  ASSERT_TRUE(walk::Run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", fat.Path, vmdk}));
  std::string row, caption;
  RunProgram(
      [&] {
        ASSERT_TRUE(ToVolumePage());
        ASSERT_TRUE(LoadImage(vmdk));
        row = RowWithText(W().SelectVolumeTreeListView, "walk-fat32.vmdk").data().toString().toStdString();
        ASSERT_TRUE(PickDisk(vmdk));
        caption = W().windowTitle().toStdString();
      },
      "de");
  EXPECT_NE(row.find("VMDK-Datei (walk-fat32.vmdk)"), std::string::npos) << row;
  EXPECT_NE(caption.find("VMDK-Datei (walk-fat32.vmdk)"), std::string::npos) << caption;
  EXPECT_EQ(row.find("VMDK file"), std::string::npos) << row;
}

TEST_F(GermanWalk, NtfsDeletedFolderIsNamedInGerman) {
  const TMadeImage ntfs = MakeNtfsImage(Images);
  if (!ntfs) GTEST_SKIP() << ntfs.Why;
  std::set<std::string> texts;
  RunProgram(
      [&] {
        ASSERT_TRUE(ScanImage(ntfs.Path, TScanType::scanDeletedFiles));
        CollectShownTexts(texts);
      },
      "de");
  EXPECT_TRUE(texts.count("NTFS gel\xC3\xB6scht")) << "the deleted files' root folder";
  for (const std::string& t : texts) EXPECT_EQ(t.find("NTFS deleted"), std::string::npos) << t;
}

// The windows a user opens around a deleted file of a FAT volume: disk information, the properties of the
// deleted file, the result list's pop-up menu, the scan report with its saved copy, and the folder report.
TEST_F(GermanWalk, WindowsAroundADeletedFile) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  std::map<std::string, std::set<std::string>> windows;
  std::string propertiesStatus, savedReport;
  const std::string folder = Images / "reports";
  std::filesystem::create_directories(folder);
  RunProgram(
      [&] {
        ASSERT_TRUE(OpenImage(fat.Path));
        CollectTextsOf(&W(), windows["the volume page"]);

        ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionDiskInfo"));
        ASSERT_TRUE(WaitFor([] { return FormDiskInfo && FormDiskInfo->isVisible(); })) << "disk information";
        CollectTextsOf(FormDiskInfo, windows["disk information"]);
        FormDiskInfo->close();

        ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
        ASSERT_TRUE(OpenFolderListing("Readme for the family.txt")) << GridNames().join(", ").toStdString();
        int deleted = -1;
        for (int r = 0; r < W().NewFileListGrid->model()->rowCount() && deleted < 0; ++r)
          if (TVolumeItem* item = W().TableItem(r); item && item->isDeleted() && !item->isContainer()) deleted = r;
        ASSERT_GE(deleted, 0) << "no deleted file in " << GridNames().join(", ").toStdString();
        ClickRow(W().NewFileListGrid, GridCell(deleted));
        ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionProperties"));
        ASSERT_TRUE(WaitFor([] { return FormProperties && FormProperties->isVisible(); })) << "properties";
        CollectTextsOf(FormProperties, windows["properties of a deleted file"]);
        propertiesStatus = FormProperties->CellText(FormProperties->FindRow("prop_itemStatus"), 2);
        // Added to the scan report, the properties reach the report viewer below.
        ASSERT_TRUE(ButtonClick(FormProperties->ButtonAdd, "properties: add to the scan report"));
        ASSERT_TRUE(ButtonClick(FormProperties->ButtonOk, "properties: OK"));

        // The result list's pop-up menu, as a right click opens it (the window system turns the click into
        // a context-menu request): its items and their keys.
        ClickRow(W().NewFileListGrid, GridCell(deleted));
        QWidget* viewport = W().NewFileListGrid->viewport();
        const QPoint at = W().NewFileListGrid->visualRect(GridCell(deleted)).center();
        QTest::mousePress(viewport, Qt::RightButton, {}, at);
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &rightClick);
        QTest::mouseRelease(viewport, Qt::RightButton, {}, at);
        ASSERT_TRUE(WaitFor([this] { return W().PopupMenuBrowse->isVisible(); })) << "no pop-up menu";
        CollectTextsOf(W().PopupMenuBrowse, windows["the result list's pop-up menu"]);
        W().PopupMenuBrowse->close();

        ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewScanReport"));
        ASSERT_TRUE(WaitFor([] { return FormReport && FormReport->isVisible() && !FormReport->Reading(); })) << "scan report";
        CollectTextsOf(FormReport, windows["scan report"]);
        Fake.FileNames.push_back(folder + "/*");
        ASSERT_TRUE(ButtonClick(FormReport->ButtonSave, "scan report: Save"));
        ASSERT_FALSE(Fake.SaveProposed.empty());
        EXPECT_EQ(Fake.SaveFilters.back(), Tr("frmreport_filter"));
        const std::string proposed = std::filesystem::path(Fake.SaveProposed.back()).filename().string();
        EXPECT_TRUE(QString::fromStdString(proposed).contains(QRegularExpression("^bericht_\\d\\d\\.\\d\\d\\.\\d\\d[ _]")))
            << "the proposed name dates the report as German writes dates: " << proposed;
        savedReport = ReadWholeFile(folder + "/" + proposed);
        FormReport->close();

        ClickRow(W().fFolderTree, W().SelectedFolderNode());
        Fake.FileNames.push_back(folder + "/*");
        ASSERT_TRUE(MenuClick("MenuItemFile", "ActionSaveFolderReport"));
        EXPECT_EQ(std::filesystem::path(Fake.SaveProposed.back()).filename().string(), "bericht.html");
        EXPECT_EQ(Fake.SaveFilters.back(), "HTML-Dateien (*.html)");
      },
      "de");

  for (const auto& [what, texts] : windows) ExpectGermanWindow(texts, what, what != "scan report");
  // Sizes in German: the disk list and the disk information show the image's size with a comma.
  EXPECT_TRUE(AnyMatch(windows["the volume page"], CommaNumber()));
  EXPECT_TRUE(AnyMatch(windows["disk information"], CommaNumber()));
  EXPECT_EQ(propertiesStatus.rfind(Tr("prop_state_deleted"), 0), 0u) << "the state of a deleted file, in words: "
                                                                   << propertiesStatus;
  EXPECT_TRUE(windows["the result list's pop-up menu"].count("Eingabe")) << "the key of the open command";

  // The scan report: its frame in German, the start's date and the scan's sizes as German writes them; the
  // saved copy keeps the log's forms.
  const std::set<std::string>& report = windows["scan report"];
  EXPECT_TRUE(report.count(Tr("frmreport_header1")));
  EXPECT_TRUE(AnyMatch(report, QRegularExpression("Local time +: \\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d$")));
  EXPECT_FALSE(AnyMatch(report, QRegularExpression("\\d\\d/\\d\\d/\\d{4}")));
  EXPECT_TRUE(AnyMatch(report, CommaNumber())) << "the scan's sizes";
  EXPECT_TRUE(AnyMatch(report, QRegularExpression("Status=DELETED"))) << "the properties added to the report";
  const QString saved = QString::fromStdString(savedReport);
  EXPECT_TRUE(saved.contains(PointNumber())) << "the saved report has no size";
  EXPECT_FALSE(saved.contains(CommaNumber())) << "a saved report keeps the log's decimal point";
  EXPECT_TRUE(saved.contains(QRegularExpression("Local time +: \\d\\d/\\d\\d/\\d{4} ")));
}

// Results that the program names itself, in German: the files found by their content, with the properties
// of one of them (its volume has no name of its own), and an NTFS volume without a label whose boot sectors
// are gone, rebuilt from its records.
TEST_F(GermanWalk, ResultsTheProgramNamesItself) {
  const TMadeImage carved = MakeCarvingImage(Images);
  if (!carved) GTEST_SKIP() << carved.Why;
  const TMadeImage ntfs = MakeNtfsImage(Images, "walk-ntfs.img", "");
  if (!ntfs) GTEST_SKIP() << ntfs.Why;
  {
    std::string volume = ReadWholeFile(ntfs.Path);
    std::fill(volume.begin(), volume.begin() + 512, '\0');
    std::fill(volume.end() - 512, volume.end(), '\0');
    std::ofstream(ntfs.Path, std::ios::binary | std::ios::trunc) << volume;
  }
  std::map<std::string, std::set<std::string>> windows;
  std::string volumeName;
  RunProgram(
      [&] {
        ASSERT_TRUE(OpenImage(carved.Path));
        ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
        CollectShownTexts(windows["the files found by their content"]);
        int file = -1;
        for (int depth = 0; depth < 4 && file < 0; ++depth) {
          int folder = -1;
          for (int r = 0; r < W().NewFileListGrid->model()->rowCount(); ++r)
            if (TVolumeItem* item = W().TableItem(r)) {
              if (!item->isContainer() && file < 0) file = r;
              if (item->isContainer() && folder < 0) folder = r;
            }
          if (file >= 0 || folder < 0) break;
          DoubleClickRow(W().NewFileListGrid, GridCell(folder));
          CollectShownTexts(windows["the files found by their content"]);
        }
        ASSERT_GE(file, 0) << "no file found by its content";
        ClickRow(W().NewFileListGrid, GridCell(file));
        ASSERT_TRUE(MenuClick("MenuItemEdit", "ActionProperties"));
        ASSERT_TRUE(WaitFor([] { return FormProperties && FormProperties->isVisible(); })) << "properties";
        CollectTextsOf(FormProperties, windows["properties of a file found by its content"]);
        volumeName = FormProperties->CellText(FormProperties->FindRow("prop_VolName"), 2);
        FormProperties->close();

        ASSERT_TRUE(Back());
        ASSERT_TRUE(Back());
        ASSERT_TRUE(Back());
        ASSERT_TRUE(LoadImage(ntfs.Path));
        ASSERT_TRUE(PickDisk(ntfs.Path));
        ASSERT_TRUE(Scan(TScanType::scanLostFiles));
        CollectShownTexts(windows["an NTFS volume rebuilt"]);
      },
      "de");
  for (const auto& [what, texts] : windows) ExpectGermanWindow(texts, what);
  EXPECT_EQ(volumeName, "unbekannt");
  EXPECT_TRUE(AnyMatch(windows["an NTFS volume rebuilt"], QRegularExpression("^NTFS bei Block \\d+")))
      << "the rebuilt volume is not named in German";
}

// The RAID window, on the volume page of the RAID media kind (which the walk's settings switch on): the
// kinds of set, the rotations, the empty member and the sizes of the disks offered, in German.
TEST_F(GermanWalk, RaidWindow) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  std::set<std::string> texts;
  bool seen = false;
  RunProgram(
      [&] {
        Config->SetValue("raid", "enable", "1");
        ASSERT_TRUE(ToVolumePage(4));
        ASSERT_TRUE(LoadImage(fat.Path));
        TWindowWatch watch([](QWidget* w) { return dynamic_cast<TRAIDForm*>(w) != nullptr; },
                           [&](QWidget* w) {
                             auto* raid = static_cast<TRAIDForm*>(w);
                             // Its options strip uncovered, as its button shows it.
                             ButtonClick(raid->ButtonProbeOptions, "RAID: probe options");
                             CollectTextsOf(raid, texts);
                             seen = true;
                             ButtonClick(raid->ButtonCancel, "RAID: Cancel");
                           });
        ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionReconstructRAID"));
        EXPECT_TRUE(WaitFor([&] { return seen; })) << "the RAID window does not open";
      },
      "de");
  ASSERT_TRUE(seen);
  ExpectGermanWindow(texts, "RAID");
  for (const char* german : {"RAID0 - Stripeset", "RAID5 - Stripeset mit Parit\xC3\xA4t", "<fehlt>", "keine",
                             "r\xC3\xBC""ckw\xC3\xA4rts dynamisch"})
    EXPECT_TRUE(texts.count(german)) << german;
  EXPECT_TRUE(AnyMatch(texts, CommaNumber())) << "the size of the disk offered";
}

// A second start with -chooselang offers the language chosen at the first start, not the system's.
TEST_F(GermanWalk, ChooseLanguageAgainOffersTheLanguageInUse) {
  RunProgram([] {}, "de");
  if (LanguageOffered == "Deutsch") GTEST_SKIP() << "the system's language is German: the first start offers it too";
  const char* args[] = {"korvesta", "-chooselang"};
  SetCmdLineArgs(2, args);
  LanguageOffered.clear();
  RunProgram([] {}, "de");
  SetCmdLineArgs(0, nullptr);
  EXPECT_EQ(LanguageOffered, "Deutsch");
}

}  // namespace german_test
