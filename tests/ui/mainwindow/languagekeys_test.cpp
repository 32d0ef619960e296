// ctest-labels: ui-lang
// The shipped language files against the code and against each other: every key the program's sources
// use (written out, in tables, through the engine's translation, or completed at run time) has an English
// text, and every other language file holds every English key with the same placeholders.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QString>
#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "carving/rawanalyser.h"
#include "core/inifile.h"
#include "engine/recovery.h"
#include "engine/recoveryoptions.h"
#include "engine/recoveryutils.h"
#include "storage/imagedisk.h"
#include "storage/platform/smartfunc.h"
#include "storage/raidtypes.h"
#include "tests/support/capture_sink.h"
#include "tests/support/regex.h"
#include "tests/support/tempdir.h"
#include "tests/ui/mainwindow/mainformfixture.h"
#include "tests/ui/support/uitest.h"
#include "ui/views/chooser.h"

namespace languagekeys_test {
namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  return TTempDir::ReadFile(file.string());
}

// One language file: its keys as written, in file order, and the texts the program's reader gives.
struct TLanguageFile {
  std::string Bytes;
  std::vector<std::string> WrittenKeys;  // every "key=" line of [main], repeats included
  TIniFile Table;

  explicit TLanguageFile(const fs::path& file) : Bytes(ReadText(file)) {
    Table.LoadFromText(Bytes);
    std::istringstream lines(Bytes);
    std::string line;
    bool inMain = false;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t first = line.find_first_not_of(" \t\xEF\xBB\xBF");
      if (first == std::string::npos || line[first] == ';' || line[first] == '#') continue;
      if (line[first] == '[') {
        inMain = SameTextAscii(line.substr(first), "[main]");
        continue;
      }
      const size_t eq = line.find('=');
      if (inMain && eq != std::string::npos) {
        std::string key = line.substr(first, eq - first);
        key.erase(key.find_last_not_of(" \t") + 1);
        WrittenKeys.push_back(key);
      }
    }
  }
  std::set<std::string> LowerKeys() const {
    std::set<std::string> keys;
    for (const auto& k : WrittenKeys) keys.insert(LowerAscii(k));
    return keys;
  }
  bool Has(const std::string& key) const { return !Table.ReadString("main", key, "").empty(); }
  std::string Text(const std::string& key) const { return Table.ReadString("main", key, ""); }
};

fs::path LangFolder() { return fs::path(KvSourceDir()) / "lang"; }
const TLanguageFile& English() {
  static const TLanguageFile en(LangFolder() / "en.lif");
  return en;
}

// What a translation must carry over: the argument places of TrFmt, printf directives in their order,
// and the branding macros.
struct TPlaceholders {
  std::multiset<std::string> Arguments, Macros;
  std::vector<std::string> Directives;
  bool operator==(const TPlaceholders&) const = default;
};

std::string Describe(const TPlaceholders& p) {
  std::string s;
  for (const auto& a : p.Arguments) s += a + " ";
  for (const auto& d : p.Directives) s += d + " ";
  for (const auto& m : p.Macros) s += m + " ";
  return s.empty() ? "(none)" : s;
}

TPlaceholders PlaceholdersOf(const std::string& text) {
  static const TRegex macro("%global[a-z]+%"), argument("\\{[0-9]+\\}"),
      directive("%%|%(?:[0-9]+\\$)?[-+ #0']*(?:[0-9]+|\\*)?(?:\\.[0-9]+)?[a-zA-Z]");
  TPlaceholders p;
  for (const auto& m : RegexFindAll(text, macro)) p.Macros.insert(m.str());
  const std::string rest = RegexReplace(text, macro, "");
  for (const auto& m : RegexFindAll(rest, argument)) p.Arguments.insert(m.str());
  for (const auto& m : RegexFindAll(rest, directive)) p.Directives.push_back(m.str());
  return p;
}

std::vector<fs::path> ShippedLanguageFiles() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(LangFolder()))
    if (e.path().extension() == ".lif") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(LanguageFiles, EachIsUtf8WithEveryKeyOnce) {
  for (const auto& file : ShippedLanguageFiles()) {
    const TLanguageFile lang(file);
    QByteArray bytes = QByteArray::fromStdString(lang.Bytes);
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);  // the reader skips the byte-order mark
    EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes) << file << " is not UTF-8";
    // The reader keeps the last of two entries whose keys differ only in letter case: the first is dead.
    std::map<std::string, int> seen;
    for (const auto& k : lang.WrittenKeys) ++seen[LowerAscii(k)];
    for (const auto& [key, count] : seen) EXPECT_EQ(count, 1) << file.filename() << ": " << key;
    for (const auto& k : lang.WrittenKeys) EXPECT_TRUE(lang.Has(k)) << file.filename() << ": " << k << " is empty";
  }
}

TEST(LanguageFiles, EveryLanguageHasEveryEnglishKeyWithItsPlaceholders) {
  const TLanguageFile& en = English();
  ASSERT_GT(en.WrittenKeys.size(), 700u);
  const std::set<std::string> english = en.LowerKeys();
  for (const auto& file : ShippedLanguageFiles()) {
    if (file.filename() == "en.lif") continue;
    const TLanguageFile lang(file);
    for (const auto& key : en.WrittenKeys) {
      if (!lang.Has(key)) {
        ADD_FAILURE() << file.filename() << " lacks " << key;
        continue;
      }
      const TPlaceholders want = PlaceholdersOf(en.Text(key)), got = PlaceholdersOf(lang.Text(key));
      EXPECT_EQ(got, want) << file.filename() << ": " << key << " has " << Describe(got) << "where English has "
                           << Describe(want);
    }
    for (const auto& key : lang.WrittenKeys)
      EXPECT_TRUE(english.count(LowerAscii(key))) << file.filename() << ": " << key << " is no English key";
  }
}

// ---------------------------------------------------------------------------------------------------
// Keys in the code

struct TLiteral {
  std::string Text;
  std::string Where;
};

// The string literals of one source, with the text before each (to tell the call that takes it).
struct TSource {
  std::string Path, Text;
};

std::vector<TSource> ProgramSources() {
  std::vector<TSource> out;
  for (const char* layer : {"core", "storage", "engine", "fs", "carving", "ui", "app"})
    for (const auto& e : fs::recursive_directory_iterator(fs::path(KvSourceDir()) / layer)) {
      const auto ext = e.path().extension();
      if (ext == ".cpp" || ext == ".h") out.push_back({e.path().lexically_relative(KvSourceDir()).string(), ReadText(e.path())});
    }
  return out;
}

std::vector<TLiteral> Literals(const std::string& text, const std::string& path) {
  // Character literals go first: '"' would pair the wrong quotes.
  static const TRegex character("'(?:[^'\\\\\\n]|\\\\.)'"), literal("\"((?:[^\"\\\\\\n]|\\\\.)*)\"");
  const std::string code = RegexReplace(text, character, "' '");
  std::vector<TLiteral> out;
  for (const auto& m : RegexFindAll(code, literal)) {
    const auto line = std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(m.Position), '\n') + 1;
    out.push_back({m[1], path + ":" + std::to_string(line)});
  }
  return out;
}

// The literals inside the argument lists of the engine's translation calls; the window looks each up
// with "core_" before it.
std::vector<TLiteral> EngineKeyLiterals(const std::string& text, const std::string& path) {
  static const TRegex call("\\b(?:getText|EngineText|engineText|TrFmt\\(\\s*engine\\s*,)");
  std::vector<TLiteral> out;
  for (const auto& m : RegexFindAll(text, call)) {
    const size_t open = text.find('(', m.Position);
    if (open == std::string::npos) continue;
    size_t close = open;
    for (int depth = 0; close < text.size(); ++close) {
      if (text[close] == '(') ++depth;
      if (text[close] == ')' && --depth == 0) break;
    }
    const std::string line =
        std::to_string(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(m.Position), '\n') + 1);
    for (const auto& l : Literals(text.substr(open, close - open), path)) out.push_back({l.Text, path + ":" + line});
  }
  return out;
}

std::set<std::string> KeyPrefixes(const TLanguageFile& en) {
  std::set<std::string> prefixes;
  for (const auto& k : en.WrittenKeys)
    if (const size_t us = k.find('_'); us != std::string::npos && us > 0) prefixes.insert(LowerAscii(k.substr(0, us)));
  return prefixes;
}

// Pictures share names with keys ("op_wipe" is both); a literal naming a shipped picture is one.
std::set<std::string> PictureNames() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(fs::path(KvSourceDir()) / "data" / "images")) names.insert(e.path().stem().string());
  return names;
}

bool IsKeyStem(const TLanguageFile& en, const std::string& literal) {
  const std::string stem = LowerAscii(literal.back() == '_' ? literal : literal + "_");
  return std::any_of(en.WrittenKeys.begin(), en.WrittenKeys.end(),
                     [&](const std::string& k) { return LowerAscii(k).rfind(stem, 0) == 0; });
}

TEST(LanguageKeys, EveryKeyTheSourcesNameHasAnEnglishText) {
  const TLanguageFile& en = English();
  const std::set<std::string> prefixes = KeyPrefixes(en), pictures = PictureNames();
  static const TRegex keyShape("([A-Za-z]+)_[A-Za-z0-9_]+"), itemClass("T[A-Za-z0-9]+(?:VolumeItem|Folder)");
  std::set<std::string> missing;
  size_t keys = 0;
  for (const auto& source : ProgramSources()) {
    for (const auto& l : EngineKeyLiterals(source.Text, source.Path)) {
      ++keys;
      if (!en.Has("core_" + l.Text)) missing.insert("core_" + l.Text + " (" + l.Where + ")");
    }
    for (const auto& l : Literals(source.Text, source.Path)) {
      TRegexMatch m;
      if (RegexMatch(l.Text, itemClass, &m)) {
        // The result table's file-system column names each item's class.
        ++keys;
        if (!en.Has("class_" + l.Text)) missing.insert("class_" + l.Text + " (" + l.Where + ")");
        continue;
      }
      if (!RegexMatch(l.Text, keyShape, &m) || !prefixes.count(LowerAscii(m[1]))) continue;
      ++keys;
      // Engine keys in tables ("wipe_method...") reach the window with "core_" before them; a stem is
      // completed at run time (the test below lists those keys).
      if (en.Has(l.Text) || en.Has("core_" + l.Text) || pictures.count(l.Text) || IsKeyStem(en, l.Text)) continue;
      missing.insert(l.Text + " (" + l.Where + ")");
    }
  }
  EXPECT_GT(keys, 500u);
  for (const auto& m : missing) ADD_FAILURE() << "no English text for " << m;
}

TEST(LanguageKeys, KeysCompletedAtRunTimeHaveEnglishTexts) {
  const TLanguageFile& en = English();
  std::vector<std::string> keys;
  // The lost-files folders: one per major part of every type the carver registers.
  TRecovery engine;
  engine.setOption(TRecoveryOption::textDetection, true);
  TRawAnalyser carver(&engine);
  std::set<std::string> majors;
  for (uint32_t id = 0; id < carver.MimeTypes.GetCount(); ++id)
    if (const TMimeType* t = carver.MimeTypes.GetById(static_cast<uint16_t>(id)))
      if (const size_t slash = t->Mime.find('/'); slash != std::string::npos) majors.insert(t->Mime.substr(0, slash));
  EXPECT_TRUE(majors.count("image") && majors.count("text")) << "registry not filled";
  for (const auto& major : majors) keys.push_back("core_Category_" + major);
  // The progress line and the closing message of each scan that runs as a worker.
  for (TScanType scan : {TScanType::scanDeletedFiles, TScanType::scanLostFiles, TScanType::scanLostVolumes}) {
    keys.push_back(std::string("core_scantype_") + ScanTypeName(scan));
    keys.push_back("other_" + LowerAscii(ScanTypeName(scan)) + "_finishedmsg");
  }
  // The disk tools' closing messages by result.
  for (const char* tool : {"CreateImage", "RestoreImage", "CopyDisk", "CleanupDisk", "RefreshDisk"})
    for (const char* result : {"_success", "_error"})
      keys.push_back(std::string("other_") + tool + "Thread_finishedmsg" + result);
  // The options' choices for skipping used blocks.
  for (const char* name : TriStateNames) keys.push_back(std::string("tscanSettingName_") + name);
  // The names of the shipped RAID products.
  const TRAIDProductsFile products(KvSourceDir() + "/data/raidproducts.ini");
  EXPECT_GE(products.Count(), 3);
  for (const auto& product : products.products) keys.push_back("raid_product_" + product->id);
  for (const auto& key : keys) EXPECT_TRUE(en.Has(key)) << "no English text for " << key;
}

// The S.M.A.R.T. window names and describes each attribute of the shipped names file through the
// language files; in English the name and the description are the names file's own.
TEST(LanguageKeys, EveryShippedSmartAttributeHasAName) {
  const TLanguageFile& en = English();
  ReadsmartAttrsListFromFile(KvSourceDir() + "/data/smart/smart.db");
  ASSERT_GE(SmartAttrCount, 16);
  for (int32_t i = 0; i < SmartAttrCount; ++i) {
    const TSmartAttrType& attr = SmartAttrNames[static_cast<size_t>(i)];
    EXPECT_EQ(en.Text("smart_attr_" + std::to_string(attr.AttrId)), attr.AttrName) << attr.AttrId;
    EXPECT_EQ(en.Text("smart_attrdesc_" + std::to_string(attr.AttrId)), attr.AttrDescription) << attr.AttrId;
  }
  SmartAttrNames.clear();
  SmartAttrCount = 0;
}

// The engine asks the window for its texts; a key without one comes back as the engine's own key, so that
// the engine's fallbacks (a carved type's folder named after its major part) apply instead of a raw
// language key reaching the results and the saved folders.
class EngineTexts : public MainFormTest {
protected:
  void TearDown() override {
    MainFormTest::TearDown();  // the window lets go of the disk first
    Disk.reset();
  }
  std::unique_ptr<TImageDisk> Disk;
};

TEST_F(EngineTexts, ComeFromTheLanguageFileOrAreTheEnginesOwnKey) {
  Start();
  EXPECT_EQ(Form->RecoveryTranslate("scanning"), English().Text("core_scanning"));
  EXPECT_EQ(Form->RecoveryTranslate("Category_image"), English().Text("core_Category_image"));
  EXPECT_EQ(Form->RecoveryTranslate("Category_x-unheard-of"), "Category_x-unheard-of");
}

// A memory card whose pictures are only found by their content: with the shipped settings and language
// files the lost-files scan files them under folders named in words, and asks for no text it lacks.
TEST_F(EngineTexts, LostFilesOfACardGoUnderNamedFoldersWithoutMissingTexts) {
  Start();
  Form->FormActivate();
  const std::string img = Folder->Dir.Path + "/card.img";
  {
    std::string bytes(2 << 20, '\0');
    auto plant = [&](size_t at, const char* format) {
      QImage picture(96, 64, QImage::Format_RGB32);
      picture.fill(QColor(200, 120, 40));
      QBuffer buffer;
      buffer.open(QIODevice::WriteOnly);
      ASSERT_TRUE(picture.save(&buffer, format));
      bytes.replace(at, static_cast<size_t>(buffer.data().size()), buffer.data().toStdString());
    };
    plant(256 << 10, "PNG");
    plant(768 << 10, "JPG");
    std::ofstream(img, std::ios::binary) << bytes;
  }
  Disk = std::make_unique<TImageDisk>(img);
  ASSERT_TRUE(Form->selectSourceDisk(Disk.get()));
  Form->ChooseMediaType->SetSelected(Form->ChooseMediaType->GetItem(1));  // memory card
  Form->selectScenario(TScanType::scanLostFiles);
  bool quick = false;
  Form->SetCheckBoxesToFSSet(Form->getScenarioFSTypes(1, TScanType::scanLostFiles, quick), quick);
  Form->ApplyScenarioOptionsToRecovery();
  ASSERT_TRUE(HasFs(Form->fRecovery->FEnabledFileSystems, TFileSystemType::Raw));

  auto capture = std::make_unique<TCaptureSink>(TLogLevel::WARNING);
  TCaptureSink* log = capture.get();
  Logger->AddSink(std::move(capture));
  Form->processScenario();
  const std::vector<std::string> lines = log->Snapshot();
  Logger->RemoveSink(log);

  std::vector<std::string> folders;
  std::function<void(TVolumeItem*, int)> walk = [&](TVolumeItem* at, int depth) {
    if (!at || depth > 4) return;
    for (uint32_t i = 0; i < at->getChildCount(true); ++i)
      if (TVolumeItem* c = at->getChild(i, true); c && c->isContainer()) {
        folders.push_back(c->getName());
        walk(c, depth + 1);
      }
  };
  walk(Form->fRecovery->FRootItem, 0);
  for (const char* category : {"core_Category_image"})
    EXPECT_NE(std::find(folders.begin(), folders.end(), English().Text(category)), folders.end()) << category;
  for (const auto& name : folders)
    EXPECT_TRUE(name.rfind("core_", 0) != 0 && name.rfind("Category_", 0) != 0) << "raw key as a folder: " << name;
  for (const auto& line : lines) EXPECT_EQ(line.find("translate: not defined"), std::string::npos) << line;
}

}  // namespace languagekeys_test
