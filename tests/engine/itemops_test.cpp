// Item operations: golden text and HTML folder reports (names escaped in HTML), the golden wipe
// report, the search that lists found items without adopting them, and the save's space check.
// ctest-labels: engine-ops
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "../support/capture_sink.h"
#include "../support/fakedisk.h"
#include "../support/immutable.h"
#include "../support/smallvolume.h"
#include "core/environment.h"
#include "core/lang.h"
#include "core/streams.h"
#include "core/textreader.h"
#include "core/unicodestream.h"
#include "engine/itemoperations.h"
#include "engine/osvolume.h"
#include "engine_fakes.h"
#include "ops_fakes.h"

namespace itemops_test {
using namespace TRecoveryOption;
// Language texts that SetUp copies into the listener, so every golden below is built from them.
// For example, "Content of folder %s" with "top" gives "Content of folder top", and "wipe_inpart"
// with 30 and 80 gives "30 of 80 bytes overwritten; the rest now belongs to other files". Both
// spellings of the not-available key map to the same "n/a" seen in the date column.
const std::map<std::string, std::string> kTexts = {
    {"ContentOfFolder", "Content of folder %s"},
    {"Name", "Name"},
    {"Size", "Size"},
    {"Type", "Type"},
    {"DateModified", "Date modified"},
    {"ID", "ID"},
    {"File", "File"},
    {"NotAvailable", "n/a"},
    {"notAvailable", "n/a"},
    {"reportcancel", "Cancelled by the user"},
    {"SearchResults", "Search results"},
    {"wipe_volume", "Volume: %s"},
    {"wipe_deletiondate", "Date: %s"},
    {"wipe_method", "Method: %s"},
    {"wipe_methodtogglebits", "toggle bits"},
    {"wipe_fileentry", "File %s, %d bytes, %s: %s"},
    {"wipe_folderentry", "Folder %s, %s: %s"},
    {"wiped", "wiped"},
    {"wipeerror", "error"},
    {"wipe_inpart", "%s of %s bytes overwritten; the rest now belongs to other files"},
    {"wipe_totalbytesprocessed", "Bytes: %d"},
    {"wipe_totalitemsprocessed", "Items: %d"},
    {"wipe_deleteditems", "Deleted items"},
    {"wipe_files", "Files: %d"},
    {"wipe_folders", "Folders: %d"},
    {"wipe_skippedAndErrorItems", "Skipped and error items"},
};

// An item whose wipe answers a chosen result code, as the base wipe reports it.
class TWipeItem : public TFakeItem {
public:
  // The item's data goes to TFakeItem, and its length is the size the wipe golden shows: 100 'a'
  // characters print as "100 bytes". Result is the code the wipe answers with.
  TWipeItem(const std::string& name, TVolume* volume, bool folder, int32_t result, std::string data = "")
      : TFakeItem(name, volume, folder, std::move(data)), Result(result) {}
  // Sets the shared params as the base wipe would, then calls itemDone, which is what makes the
  // report line appear. In the golden, "Bytes: 330" is 100 + 200 from the two WipeOk files plus
  // the 30 written bytes noted for part.txt. The 50 bytes of the NotWiped file are never added.
  int32_t wipe(TWipeParams* p) override {
    p->FCurrentItem = this;
    p->FCurrentItemText = "/vol/" + getName();
    p->FResult = Result;
    // Only a full wipe adds the item's whole size. Errors add nothing, and a partial wipe counts
    // only its written bytes, through noteFileBytes.
    if (Result == TWipeResult::WipeOk) p->TotalBytesProcessed += getSize();
    // A deleted file of which a live file holds a part, as the readers report it.
    if (Result == TWipeResult::WipedInPart) p->noteFileBytes(p->FCurrentItemText, Written, getSize(), true);
    // Counted for every result, so the five items of the golden give "Items: 5" whatever their
    // outcome.
    ++p->FItemsProcessed;
    // Called last, so the report line sees the text and result set just above.
    p->itemDone(this);
    return Result;
  }
  int32_t Result;
  // Bytes overwritten, used only for WipedInPart. With 30 here and an 80-byte item, the line reads
  // "30 of 80 bytes".
  int64_t Written = 0;
};

// Each test gets a fresh engine wired to a listener that answers with kTexts and records the
// questions and progress it receives. The temp dir and the test volume live as long as the
// fixture.
class ItemOpsTest : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    Logger->Level = TLogLevel::INFO;
    engine = std::make_unique<TRecovery>();
    listener.Texts = kTexts;
    engine->FListener = &listener;
    // Created after the engine, and TearDown resets it before the engine.
    background = std::make_unique<TBackgroundLogger>();
  }
  // The engine's root item and analysed volume point at objects that tests own on their stack or
  // in a mounted folder, whose lifetime has ended by now. They are cleared before the engine is
  // destroyed so it holds no pointer to them.
  void TearDown() override {
    background.reset();
    engine->FAnalyseVolume = nullptr;
    engine->FRootItem = nullptr;
    engine.reset();
    LoggedTest::TearDown();
  }
  // Writes a folder report for the list and returns the file's text. The writer lives in an inner
  // scope so it is destroyed, and done writing, before the file is read back.
  std::string Report(TVolumeItemList& list, bool html) {
    const std::string path = dir / "report.txt";
    {
      TTextReaderWriter writer(path, fmCreate);
      engine->doCreateFolderReport(list, &writer, "Report", "Footer", html);
    }
    return ReadFile(path);
  }

  // A folder of the machine mounted as a volume through the operating system, as the engine's volume with
  // its root the engine's result root.
  struct TMountedFolder {
    // The fake disk's mountpoint is set to the real folder, so the OS volume reads the machine's
    // files.
    TFakeDisk Disk{8};
    TScanParams Scan{0};
    // Declared after Disk and Scan, whose addresses it holds, so it is destroyed before them.
    // Root, declared last, goes first.
    std::unique_ptr<TOSVolume> Volume;
    std::unique_ptr<TVolumeItem> Root;
  };
  // Mounts the folder and hands the engine raw pointers to the volume and root, which stay owned
  // by the returned struct. A test must clear the engine's FRootItem and FAnalyseVolume before
  // that struct dies, as the wipe tests do at their end.
  std::unique_ptr<TMountedFolder> MountFolder(const std::string& folder) {
    auto m = std::make_unique<TMountedFolder>();
    m->Disk.mountpoint = folder;
    m->Volume = std::make_unique<TOSVolume>(&m->Disk, &m->Scan);
    EXPECT_TRUE(m->Volume->mount(true));
    m->Root.reset(m->Volume->getRootItem());
    engine->setRootItem(m->Root.get());
    engine->FAnalyseVolume = m->Volume.get();
    return m;
  }

  TTempDir dir;
  TTestVolume volume;
  TOpsListener listener;
  std::unique_ptr<TRecovery> engine;
  std::unique_ptr<TBackgroundLogger> background;
};

// Builds a detached file whose size is its data length, made of 'x' characters, with the given ID.
// It is returned raw for a folder's add to take.
TFakeItem* File(const std::string& name, int64_t size, int64_t id) {
  auto* f = new TFakeItem(name, nullptr, false, std::string(static_cast<size_t>(size), 'x'));
  f->Id = id;
  return f;
}

// The text report gives each folder its own section, and a subfolder is not a row of its parent's
// table. Here c appears only as its own section after top's files. Sizes are formatted by
// magnitude: 10 shows as "10 B" and 2048 as "2.00K". Columns are padded to fixed widths, and lines
// end in CRLF.
TEST_F(ItemOpsTest, TextFolderReportMatchesTheGoldenText) {
  TFakeItem top("top", &volume, true);
  top.add(File("a", 10, 1));
  top.add(File("b", 2048, 2));
  TFakeItem* c = top.add(new TFakeItem("c", &volume, true));
  c->add(File("d", 3, 4));
  TVolumeItemList list;
  list.PushBack(&top);

  const std::string golden =
      "Report\r\n"
      "\r\nContent of folder top\r\n"
      "Name                                    ,  Size      ,  Type      ,  Date modified ,  ID      \r\n"
      "a                                       ,  10 B      ,  File      ,  n/a           ,  1       \r\n"
      "b                                       ,  2.00K     ,  File      ,  n/a           ,  2       \r\n"
      "\r\n"
      "\r\nContent of folder c\r\n"
      "Name                                    ,  Size      ,  Type      ,  Date modified ,  ID      \r\n"
      "d                                       ,  3 B       ,  File      ,  n/a           ,  4       \r\n"
      "\r\n"
      "\r\n\r\nFooter\r\n";
  EXPECT_EQ(Report(list, false), golden);
}

// Every inserted text is HTML-escaped: item names, the folder title, the report title and the
// footer. That covers &, <, >, the double quote (as &quot;) and the apostrophe (as &#39;), so
// "it's" becomes "it&#39;s".
TEST_F(ItemOpsTest, HtmlFolderReportEscapesEveryInsertedText) {
  TFakeItem top("top & <i>", &volume, true);
  top.add(File("<b>&\"x.txt", 5, 7));
  top.add(File("it's", 0, 8));
  TVolumeItemList list;
  list.PushBack(&top);
  const std::string path = dir / "report.html";
  {
    TTextReaderWriter writer(path, fmCreate);
    engine->doCreateFolderReport(list, &writer, "Title <script>", "Footer & co", true);
  }
  const std::string golden =
      "<html><head><meta http-equiv=\"Content-type\" content=\"text/html;charset=UTF-8\" /></head><body>"
      "<h3>Title &lt;script&gt;</h3><small><table border='0'><br>"
      "<tr><td><b>Content of folder top &amp; &lt;i&gt;</b></td></tr>"
      "<tr><td>Name</td><td>Size</td><td>Type</td><td>Date modified</td><td>ID</td></tr>"
      "<tr> <td><small>&lt;b&gt;&amp;&quot;x.txt</small></td><td><small>5 B</small></td><td><small>File</small></td>"
      "<td><small>n/a</small></td><td><small>7</small></td> </tr>"
      "<tr> <td><small>it&#39;s</small></td><td><small>0 B</small></td><td><small>File</small></td>"
      "<td><small>n/a</small></td><td><small>8</small></td> </tr>"
      "<tr><td></td><td></td><td></td><td></td><td></td></tr>"
      "</table></small><br><small><br>Footer &amp; co<br></small></body></html>";
  EXPECT_EQ(ReadFile(path), golden);
}

// Escaping also covers the language texts used for column heads, the file type and the cancel
// line, not only item names.
TEST_F(ItemOpsTest, HtmlReportEscapesTheLanguageTextsAndTheCancelLine) {
  listener.Texts["Name"] = "Na<me";
  listener.Texts["Size"] = "Si&ze";
  listener.Texts["Type"] = "Ty\"pe";
  listener.Texts["DateModified"] = "<date>";
  listener.Texts["ID"] = "I&D";
  listener.Texts["File"] = "F<ile>";
  listener.Texts["reportcancel"] = "Stopped <b>by</b> the \"user\" & co";
  TFakeItem top("top", &volume, true);
  for (int i = 0; i < 3; ++i) top.add(File("f" + std::to_string(i), 1, i));
  TVolumeItemList list;
  list.PushBack(&top);
  // A false answer to a progress step stops the report. The cancel text is then written before the
  // footer.
  listener.ProgressAnswer = [](double) { return false; };
  const std::string html = Report(list, true);
  // None of the raw texts may survive anywhere in the HTML.
  for (const char* raw : {"Na<me", "Si&ze", "Ty\"pe", "<date>", "I&D", "F<ile>", "<b>by</b>", "\"user\""})
    EXPECT_EQ(html.find(raw), std::string::npos) << raw;
  for (const char* escaped : {"<td>Na&lt;me</td>", "<td>Si&amp;ze</td>", "<td>Ty&quot;pe</td>", "<td>&lt;date&gt;</td>",
                              "<td>I&amp;D</td>", "<small>F&lt;ile&gt;</small>",
                              "<small>Stopped &lt;b&gt;by&lt;/b&gt; the &quot;user&quot; &amp; co<br>"})
    EXPECT_NE(html.find(escaped), std::string::npos) << escaped;
  // f0 is written before the first progress step, and f1 never is.
  EXPECT_EQ(html.find("f1<"), std::string::npos);  // the report ends at the cancel
}

// With three files, the first progress step comes after f0 at 100/3, about 33.3 percent. Answering
// false there cancels, so f1 and f2 are missing and the cancel line sits just before the footer.
TEST_F(ItemOpsTest, CancelledFolderReportEndsWithTheCancelLine) {
  TFakeItem top("top", &volume, true);
  for (int i = 0; i < 3; ++i) top.add(File("f" + std::to_string(i), 1, i));
  TVolumeItemList list;
  list.PushBack(&top);
  // The engine has sent no report yet, so the first progress step reaches the window.
  listener.ProgressAnswer = [](double) { return false; };
  const std::string text = Report(list, false);
  EXPECT_NE(text.find("f0 "), std::string::npos);
  EXPECT_EQ(text.find("f1 "), std::string::npos);
  // The text tail is the cancel text, then the footer, each on its own CRLF line.
  const std::string tail = "\r\nCancelled by the user\r\nFooter\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // Only one progress value was sent, because the cancel came on the first.
  EXPECT_EQ(listener.Progress, std::vector<double>{100.0 / 3});
}

// A full wipe report from five items with chosen results. The counts come from the results: a, b
// and part.txt (wiped in part) make "Deleted items, Files: 3". locked.txt and the folder f make
// "Skipped and error items, Files: 1, Folders: 1".
TEST_F(ItemOpsTest, WipeReportMatchesTheGoldenText) {
  engine->FAnalyseVolume = &volume;
  volume.FName = "TestVol";
  TWipeItem a("a.txt", &volume, false, TWipeResult::WipeOk, std::string(100, 'a'));
  TWipeItem b("b.txt", &volume, false, TWipeResult::WipeOk, std::string(200, 'b'));
  TWipeItem folder("f", &volume, true, TWipeResult::EmptyFolderNotRemoved);
  TWipeItem locked("locked.txt", &volume, false, TWipeResult::NotWiped, std::string(50, 'l'));
  TWipeItem part("part.txt", &volume, false, TWipeResult::WipedInPart, std::string(80, 'p'));
  part.Written = 30;
  TVolumeItemList list;
  for (TVolumeItem* i : std::initializer_list<TVolumeItem*>{&a, &b, &folder, &locked, &part}) list.PushBack(i);

  const std::string path = dir / "wipe.txt";
  {
    // The stream lives in an inner scope, and the params' pointer to it is cleared before it is
    // destroyed.
    TFileStreamUNC stream(path, fmCreate);
    engine->FWipeParams->FWriteReport = true;
    engine->FWipeParams->FReportStream = &stream;
    engine->FWipeParams->FReportHeader = "Wipe report";
    engine->FWipeParams->FReportFooter = "End";
    // Set to 5, the method reads 2 after doWipe (checked below), and the report names it "toggle
    // bits".
    engine->FWipeParams->FWipeMethod = 5;
    engine->doWipe(list);
    engine->FWipeParams->FReportStream = nullptr;
  }
  EXPECT_EQ(engine->FWipeParams->FWipeMethod, 2);
  // The report date has 19 characters, in the form shown by WipeReportDateText.
  EXPECT_EQ(engine->FWipeParams->FReportDate.size(), 19u);
  EXPECT_EQ(engine->FWipeParams->FReportWriter, nullptr);

  std::string text = ReadFile(path);
  // The deletion date is the current time: checked for its form, then left out of the comparison.
  const size_t dateAt = text.find("Date: ");
  ASSERT_NE(dateAt, std::string::npos);
  const std::string date = text.substr(dateAt + 6, 19);
  EXPECT_EQ(date[2], '/');
  EXPECT_EQ(date[5], '/');
  EXPECT_EQ(date[13], ':');
  text.replace(dateAt + 6, 19, "DATE");
  const std::string golden =
      "Wipe report\r\n"
      "\r\n"
      "Volume: TestVol\r\n"
      "Date: DATE\r\n"
      "\r\n"
      "Method: toggle bits\r\n"
      "\r\n"
      "\r\n"
      "File /vol/a.txt, 100 bytes, n/a: wiped\r\n"
      "File /vol/b.txt, 200 bytes, n/a: wiped\r\n"
      "Folder /vol/f, n/a: error\r\n"
      "File /vol/locked.txt, 50 bytes, n/a: error\r\n"
      "File /vol/part.txt, 30 bytes, n/a: 30 of 80 bytes overwritten; the rest now belongs to other files\r\n"
      "\r\n"
      "\r\n"
      "Bytes: 330\r\n"
      "Items: 5\r\n"
      "\r\n"
      "Deleted items\r\n"
      "Files: 3\r\n"
      "Folders: 0\r\n"
      "\r\n"
      "Skipped and error items\r\n"
      "Files: 1\r\n"
      "Folders: 1\r\n"
      "\r\n"
      "End\r\n";
  EXPECT_EQ(text, golden);
}

// TZ is forced to UTC so the same time_t prints the same text on every machine. The deletion date
// uses slashes and colons; the report date uses dashes in both places.
TEST(WipeDates, MinutesAndSecondsInBothForms) {
  setenv("TZ", "UTC", 1);
  tzset();
  const time_t when = 1700000000;  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(WipeDeletionDateText(when), "11/14/2023 22:13:20");
  EXPECT_EQ(WipeReportDateText(when), "11-14-2023 22-13-20");
}

// A file 35 folders down, which the saves reach, is found by the search too.
TEST_F(ItemOpsTest, SearchFindsAFileThirtyFiveFoldersDown) {
  // 35 nested folders, with the file in the deepest one. The search must reach the same depth as
  // the saves.
  TFakeItem root("root", &volume, true);
  TFakeItem* folder = &root;
  for (int i = 0; i < 35; ++i) folder = folder->add(new TFakeItem("level" + std::to_string(i), &volume, true));
  TFakeItem* deep = folder->add(new TFakeItem("needle.txt", &volume, false));
  engine->setRootItem(&root);
  engine->doSearchItems("needle");
  TVolumeItem* results = engine->SearchResultsItem();
  ASSERT_NE(results, nullptr);
  // Exactly one result, and it is the very item in the tree, not a copy.
  ASSERT_EQ(results->getChildCount(true), 1u);
  EXPECT_EQ(results->getChild(0, true), deep);
  engine->setRootItem(nullptr);
}

// Two language files define only the date-time form. The exe path override makes the language
// loader look in dir/lang, so the deletion date follows whichever form the active locale gives.
TEST(WipeDates, TheDeletionDateIsInTheLanguagesForm) {
  setenv("TZ", "UTC", 1);
  tzset();
  TTempDir dir;
  std::filesystem::create_directories(dir.Path + "/lang");
  std::ofstream(dir.Path + "/lang/en.lif") << "[main]\nother_datetimeform=MM/dd/yyyy HH:mm:ss\n";
  std::ofstream(dir.Path + "/lang/de.lif") << "[main]\nother_datetimeform=dd.MM.yyyy HH:mm:ss\n";
  SetExePathOverride(dir.Path + "/korvesta");
  // The global Language is swapped for one that reads the temporary files. It is restored, with
  // the path override cleared, at the end.
  TLanguage* const old = Language;
  Language = new TLanguage();
  Language->setliffoldername("lang");
  // en's MM/dd/yyyy gives 11/14/2023 and de's dd.MM.yyyy gives 14.11.2023, for the same instant
  // and the same time.
  for (const auto& [locale, shown] : {std::pair{"en", "11/14/2023 22:13:20"}, std::pair{"de", "14.11.2023 22:13:20"}}) {
    ASSERT_TRUE(Language->setLocale(locale));
    EXPECT_EQ(WipeDeletionDateText(1700000000), shown) << locale;
  }
  delete Language;
  Language = old;
  SetExePathOverride("");
}

// The search collects matches under a "Search results" folder that becomes a child of root. Each
// found item keeps its own parent, path and FIndex, so listing it does not move it. Matching
// ignores ASCII case: "doc" finds "docs", "MyDocument.txt" and "DocScan.jpg". They are listed in
// tree order, with a folder before its children.
TEST_F(ItemOpsTest, SearchListsFoundItemsWithoutAdoptingThem) {
  TFakeItem root("root", &volume, true);
  TFakeItem* docs = root.add(new TFakeItem("docs", &volume, true));
  TFakeItem* mine = docs->add(new TFakeItem("MyDocument.txt", &volume, false));
  docs->add(new TFakeItem("notes.txt", &volume, false));
  TFakeItem* pics = root.add(new TFakeItem("pics", &volume, true));
  pics->add(new TFakeItem("photo.jpg", &volume, false));
  TFakeItem* scan = pics->add(new TFakeItem("DocScan.jpg", &volume, false));
  engine->setRootItem(&root);

  const std::string pathBefore = mine->getPath();
  const int32_t indexBefore = mine->FIndex, scanIndex = scan->FIndex;

  // The search runs on a worker thread. The test drains until it is done and then waits for the
  // engine's active thread before reading results.
  TRecoveryThread* worker = engine->startSearchItems("doc");
  ASSERT_TRUE(DrainUntilDone(worker));
  engine->waitForActiveRecoveryThread();

  TVolumeItem* results = engine->SearchResultsItem();
  ASSERT_NE(results, nullptr);
  EXPECT_EQ(results->getName(), "Search results");
  EXPECT_EQ(results->getParent(), &root);
  std::vector<TVolumeItem*> found;
  for (uint32_t i = 0; i < results->getChildCount(true); ++i) found.push_back(results->getChild(i, true));
  EXPECT_EQ(found, (std::vector<TVolumeItem*>{docs, mine, scan}));
  EXPECT_EQ(mine->getPath(), pathBefore);
  EXPECT_EQ(mine->FIndex, indexBefore);
  EXPECT_EQ(scan->FIndex, scanIndex);
  EXPECT_EQ(mine->getParent(), docs);

  // A new search forgets the earlier results without freeing anything; an empty pattern finds nothing.
  engine->doSearchItems("photo");
  EXPECT_EQ(results->getChildCount(true), 1u);
  engine->doSearchItems("");
  EXPECT_EQ(results->getChildCount(true), 0u);
  // Root holds docs, pics and the single results folder, which a new search reuses rather than
  // adds again.
  EXPECT_EQ(root.getChildCount(true), 3u) << "one results folder, reused";
  // Found items were never moved under the results, so docs still has both its files.
  EXPECT_EQ(docs->getChildCount(true), 2u);
}

TEST_F(ItemOpsTest, WipeForgetsTheFoundItemsItFrees) {
  const std::string vol = dir / "vol";
  fs::create_directories(vol + "/docs");
  WriteFile(vol + "/docs/report.doc", "report");
  WriteFile(vol + "/docs/notes.txt", "notes");
  WriteFile(vol + "/doc.txt", "kept");
  const auto mounted = MountFolder(vol);
  ASSERT_NE(mounted->Root, nullptr);

  engine->doSearchItems("doc");
  TVolumeItem* results = engine->SearchResultsItem();
  ASSERT_NE(results, nullptr);
  // Collects names into a set, so the check does not depend on result order.
  auto foundNames = [results] {
    std::set<std::string> names;
    for (uint32_t i = 0; i < results->getChildCount(true); ++i) names.insert(results->getChild(i, true)->getName());
    return names;
  };
  ASSERT_EQ(foundNames(), (std::set<std::string>{"docs", "report.doc", "doc.txt"}));
  TVolumeItem* docs = nullptr;
  for (uint32_t i = 0; i < results->getChildCount(true); ++i)
    if (results->getChild(i, true)->getName() == "docs") docs = results->getChild(i, true);
  TVolumeItemList list;
  list.PushBack(docs);

  // The folder's wipe frees its children; the results must not keep a pointer to one of them.
  engine->doWipe(list);
  EXPECT_FALSE(fs::exists(vol + "/docs/report.doc"));
  EXPECT_EQ(foundNames(), (std::set<std::string>{"docs", "doc.txt"}));
  EXPECT_TRUE(fs::exists(vol + "/doc.txt"));
  // The engine's root points into the mounted folder, which is destroyed when the test returns.
  engine->FRootItem = nullptr;
}

// The wipe of a live folder w (a file, and a folder sub with a file) through the mounted folder tree,
// with the report on. Each folder's line names that folder; with sub immutable (where the file system
// has the flag), its file is emptied but stays, and the wipe counts and notes what is left and why.
TEST_F(ItemOpsTest, WipeOfLiveFoldersNamesEachAndNotesWhatIsLeft) {
  // Each case uses its own subfolder of dir, so the second mount does not see what the first left
  // behind.
  for (const bool lockSub : {false, true}) {
    SCOPED_TRACE(lockSub ? "sub immutable" : "all removable");
    const std::string vol = dir / (lockSub ? "locked" : "free");
    fs::create_directories(vol + "/w/sub");
    WriteFile(vol + "/w/a.txt", std::string(700, 'a'));
    WriteFile(vol + "/w/sub/b.txt", std::string(300, 'b'));
    // The destructor clears the immutable flag even if an assertion returns early, so the temp dir
    // can be removed afterwards.
    struct TUnlock {
      std::string Path;
      bool On = false;
      ~TUnlock() {
        if (On) SetImmutable(Path, false);
      }
    } unlock{vol + "/w/sub"};
    if (lockSub) {
      unlock.On = SetImmutable(unlock.Path, true);
      // Where the flag cannot be set, the test stops here. The destructor has nothing to undo
      // then, because On is false.
      if (!unlock.On) GTEST_SKIP() << "no immutable folders on this file system";
    }
    const auto mounted = MountFolder(vol);
    TVolumeItem* root = mounted->Root.get();
    ASSERT_NE(root, nullptr);
    // The OS root's children are read here. The only entry is w, the folder to wipe.
    root->addChildren(0, 0);
    ASSERT_EQ(root->getChildCount(true), 1u);
    TVolumeItemList list;
    list.PushBack(root->getChild(0, true));

    TMemoryStream stream;
    engine->FWipeParams->FWriteReport = true;
    engine->FWipeParams->FReportStream = &stream;
    engine->doWipe(list);
    engine->FWipeParams->FReportStream = nullptr;
    const std::string report(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
    std::vector<std::string> folders;
    // Takes the text between each "Folder " and the next ", ". The expected order, sub then w,
    // shows that a folder's line comes after its children's.
    for (size_t at = report.find("Folder "); at != std::string::npos; at = report.find("Folder ", at + 1))
      folders.push_back(report.substr(at + 7, report.find(", ", at) - at - 7));
    EXPECT_EQ(folders, (std::vector<std::string>{vol + "/w/sub", vol + "/w"})) << report;

    const TWipeParams& p = *engine->FWipeParams;
    // Unlocked, both files and both folders are wiped and w is gone.
    if (!lockSub) {
      EXPECT_EQ(p.FFilesWiped, 2);
      EXPECT_EQ(p.FFoldersWiped, 2);
      EXPECT_EQ(p.FFilesError + p.FFoldersError, 0);
      EXPECT_TRUE(p.FLeft.empty());
      EXPECT_FALSE(fs::exists(vol + "/w"));
    } else {
      EXPECT_EQ(p.FFilesWiped, 1);
      EXPECT_EQ(p.FFilesError, 1);
      EXPECT_EQ(p.FFoldersError, 2);
      ASSERT_EQ(p.FLeft.size(), 3u);
      EXPECT_EQ(p.FLeft[0].Path, vol + "/w/sub/b.txt");
      EXPECT_EQ(p.FLeft[0].Result, TWipeResult::OverwrittenNotDeleted);
      EXPECT_EQ(p.FLeft[0].SystemText, std::strerror(EPERM));
      EXPECT_FALSE(p.FLeft[0].Folder);
      EXPECT_EQ(p.FLeft[1].Path, vol + "/w/sub");
      EXPECT_EQ(p.FLeft[1].Result, TWipeResult::FolderHasChildren);
      EXPECT_TRUE(p.FLeft[1].Folder);
      EXPECT_EQ(p.FLeft[2].Path, vol + "/w");
      EXPECT_EQ(fs::file_size(vol + "/w/sub/b.txt"), 0u) << "the file left was not emptied";
      EXPECT_FALSE(fs::exists(vol + "/w/a.txt"));
    }
    // Cleared before the mounted folder goes out of scope at the end of this iteration.
    engine->FRootItem = nullptr;
    engine->FAnalyseVolume = nullptr;
  }
}

// One search case: whether pattern finds an item named name, with fuzzy search switched on or off
// by the last field.
struct TFuzzyCase {
  const char* pattern;
  const char* name;
  bool match;
  bool fuzzy = true;
};

class NameSearch : public ItemOpsTest, public ::testing::WithParamInterface<TFuzzyCase> {};

// A case counts as found only when the results hold exactly one child and it is the item itself.
TEST_P(NameSearch, ToleratesEditsByPatternLength) {
  engine->setOption(fuzzySearch, GetParam().fuzzy);
  TFakeItem root("root", &volume, true);
  TFakeItem* item = root.add(new TFakeItem(GetParam().name, &volume, false));
  engine->setRootItem(&root);
  engine->doSearchItems(GetParam().pattern);
  TVolumeItem* results = engine->SearchResultsItem();
  ASSERT_NE(results, nullptr);
  const bool found = results->getChildCount(true) == 1 && results->getChild(0, true) == item;
  EXPECT_EQ(found, GetParam().match) << GetParam().pattern << " in " << GetParam().name;
}

// The edits allowed grow with pattern length. "dxcx" differs from "docu" in two places, too many
// for four letters. "dxcxmxnt" differs from "document" in three places, too many for eight
// letters. "documnt" lacks one letter of "document", within the two edits allowed at seven
// letters. With fuzzy off, "RGER" still matches the name's ASCII part, ignoring case. A pattern
// with * or ? must match the whole name, so "*.jpg" rejects ".jpeg" and ".jpg.txt".
INSTANTIATE_TEST_SUITE_P(Cases, NameSearch,
                         ::testing::Values(TFuzzyCase{"q", "abc.txt", false},       // one character: exact
                                           TFuzzyCase{"B", "abc.txt", true},        // ASCII folded
                                           TFuzzyCase{"docu", "MyDacument", true},  // four: one edit
                                           TFuzzyCase{"dxcx", "MyDocument", false},
                                           TFuzzyCase{"documnt", "MyDocument", true},  // seven: two edits
                                           TFuzzyCase{"dxcxmxnt", "MyDocument", false},
                                           TFuzzyCase{"\xc3\x84rger", "\xc3\xa4rger", false, false},  // no Unicode folding
                                           TFuzzyCase{"RGER", "\xc3\xa4rger", true, false},
                                           // Wildcards match the whole name.
                                           TFuzzyCase{"*.jpg", "Holiday.JPG", true, false},
                                           TFuzzyCase{"*.jpg", "Holiday.jpeg", false, false},
                                           TFuzzyCase{"*.jpg", "photo.jpg.txt", false, false},
                                           TFuzzyCase{"ph?to*", "Photo 2.png", true, false}));

// With the disk-full check on, an item claiming 2^60 bytes is refused before any read. The log
// shows overAllSize as 1152921504606846976, which is 2^60, and nothing is written to the save
// folder.
TEST_F(ItemOpsTest, SaveRefusesASelectionLargerThanTheFreeSpace) {
  engine->setOption(CheckDiskFullOnSave, true);
  engine->FSavePath = dir.Path;
  TFakeItem big("huge.bin", &volume, false);
  big.FakeSize = int64_t{1} << 60;
  TVolumeItemList list;
  list.PushBack(&big);
  engine->doSave(list);
  EXPECT_EQ(big.ReadCalls, 0);
  EXPECT_TRUE(Capture->Contains("no enough disk space for saving files (freespace="));
  EXPECT_TRUE(Capture->Contains(", overAllSize=1152921504606846976)!"));
  EXPECT_TRUE(Listing(dir.Path).empty());
}

// A selection larger than the free space asks as a file that does not fit asks: stopped, the save
// says why with the figures; another folder, the save goes there; on anyway, it goes on where it was.
TEST_F(ItemOpsTest, ASelectionLargerThanTheFreeSpaceIsAskedAboutAndAStopIsToldWithItsFigures) {
  // The listener's answer decides what happens after the disk-full question. 1 stops the save. 0
  // goes on, and for OtherFolder the callback first changes FSavePath, so the save continues in
  // the new folder. The question always carries 2^60 and the first folder.
  enum TAnswer { Stop, OtherFolder, GoOn };
  for (const TAnswer answer : {Stop, OtherFolder, GoOn}) {
    SCOPED_TRACE(answer);
    TTempDir first, other;
    engine->setOption(CheckDiskFullOnSave, true);
    engine->FSavePath = first.Path;
    listener.DiskFullQuestions.clear();
    listener.DiskFullAnswer = [&]() -> int32_t {
      if (answer == OtherFolder) engine->FSavePath = other.Path;
      return answer == Stop ? 1 : 0;
    };
    TFakeItem big("huge.bin", &volume, false, "abc");
    big.FakeSize = int64_t{1} << 60;
    TVolumeItemList list;
    list.PushBack(&big);
    engine->doSave(list);

    ASSERT_EQ(listener.DiskFullQuestions.size(), 1u);
    EXPECT_EQ(listener.DiskFullQuestions[0].first, int64_t{1} << 60);
    EXPECT_EQ(listener.DiskFullQuestions[0].second, first.Path);
    const TSaveParams& p = *engine->FSaveParams;
    // A stop keeps the figures in FNoRoomNeeded and FNoRoomFree, and the free figure is positive
    // but below the need. No item is read or counted.
    if (answer == Stop) {
      EXPECT_EQ(big.ReadCalls, 0);
      EXPECT_TRUE(Listing(first.Path).empty());
      EXPECT_EQ(p.FNoRoomNeeded, int64_t{1} << 60);
      EXPECT_GT(p.FNoRoomFree, 0);
      EXPECT_LT(p.FNoRoomFree, p.FNoRoomNeeded);
      EXPECT_EQ(engine->FItemsProcessed, 0);
      continue;
    }
    EXPECT_EQ(p.FNoRoomNeeded, 0);
    // The item's three bytes end its data early: saved where the answer said, and reported short.
    const std::string there = answer == OtherFolder ? other.Path : first.Path;
    const std::string elsewhere = answer == OtherFolder ? first.Path : other.Path;
    EXPECT_EQ(ReadFile(there + "/huge.bin"), "abc");
    EXPECT_TRUE(Listing(elsewhere).empty());
    EXPECT_EQ(p.FErrorCount, 1);
  }
  // The callback captures loop-local folders by reference, so it is cleared once the loop ends.
  listener.DiskFullAnswer = nullptr;
}

// A write that falls short on a full volume: the question gives the size of the file and the room free
// once its part is removed, for the save folder (not the file's path); a stop leaves nothing of the file
// and counts the files of the selection that were never tried.
TEST_F(ItemOpsTest, TheDiskFullQuestionAfterAFailedWriteGivesTheRealFigures) {
  // A 100000-byte volume where the pre-save check is off, so the question comes from a failed
  // write. a.txt (1 byte) fits, and big.bin (300000) does not. The free figure is 100000 - 1 =
  // 99999, the room left once big.bin's partial file is removed. c.txt is never tried, so 2 of 3
  // files are reached.
  TSmallVolume small(100000, dir.Path);
  engine->FSaveFiles = &small;
  engine->FSavePath = dir.Path;
  engine->setOption(useOverallSize, true);
  engine->setOption(CheckDiskFullOnSave, false);
  TFakeItem folder("f", &volume, true);
  folder.add(new TFakeItem("a.txt", &volume, false, "a"));
  folder.add(new TFakeItem("big.bin", &volume, false, std::string(300000, 'b')));
  folder.add(new TFakeItem("c.txt", &volume, false, "c"));
  TVolumeItemList list;
  list.PushBack(&folder);
  listener.DiskFullQuestions.clear();
  engine->doSave(list);
  engine->FSaveFiles = nullptr;

  ASSERT_EQ(listener.DiskFullQuestions.size(), 1u);
  // What the rest of the save needs: the file that did not fit and the one after it.
  EXPECT_EQ(listener.DiskFullQuestions[0].first, 300000 + 1);
  EXPECT_EQ(listener.DiskFullFreeBytes[0], 100000 - 1);
  EXPECT_EQ(listener.DiskFullQuestions[0].second, dir.Path);
  EXPECT_EQ(Listing(dir / "f"), std::vector<std::string>{"a.txt"});
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_TRUE(p.cancelOperation);
  EXPECT_EQ(p.FFilesToSave, 3);
  EXPECT_EQ(p.FFilesReached, 2);
}

// A name typed for the one item saved names its file or folder (not a child's), for that save only.
TEST_F(ItemOpsTest, ANameTypedForTheOneItemSavedHoldsForThatSaveOnly) {
  engine->FSavePath = dir.Path;
  TFakeItem folder("saved", &volume, true);
  folder.add(new TFakeItem("one.txt", &volume, false, "first"));
  TVolumeItemList list;
  list.PushBack(&folder);
  engine->FSaveAsName = "typed name";
  engine->doSave(list);
  EXPECT_EQ(ReadFile(dir / "typed name/one.txt"), "first");
  EXPECT_EQ(engine->FSaveParams->FTopTarget, dir / "typed name");
  EXPECT_EQ(folder.getName(), "saved");
  EXPECT_TRUE(engine->FSaveAsName.empty());
  engine->doSave(list);
  EXPECT_EQ(ReadFile(dir / "saved/one.txt"), "first");
  EXPECT_EQ(engine->FSaveParams->FTopTarget, dir / "saved");
}

// The save runs on a worker thread. FBytesProcessed is 5, the length of "first".
TEST_F(ItemOpsTest, SaveWritesTheSelection) {
  engine->FSavePath = dir.Path;
  TFakeItem folder("saved", &volume, true);
  folder.add(new TFakeItem("one.txt", &volume, false, "first"));
  TVolumeItemList list;
  list.PushBack(&folder);
  TRecoveryThread* worker = engine->startSave(list);
  ASSERT_TRUE(DrainUntilDone(worker));
  EXPECT_EQ(ReadFile(dir / "saved/one.txt"), "first");
  EXPECT_EQ(engine->FBytesProcessed, 5);
}

// With renaming off, both files collide. Answer 5 gives one question, and b.txt is left untouched
// without a second question. The next save, answered with 1, asks for both files, for 3 questions
// in all, and overwrites each.
TEST_F(ItemOpsTest, NoToAllHoldsForOneSaveOnly) {
  engine->setOption(autoRename, false);
  engine->setOption(useOverallSize, false);
  engine->FSavePath = dir.Path;
  WriteFile(dir / "a.txt", "old a");
  WriteFile(dir / "b.txt", "old b");
  TFakeItem a("a.txt", &volume, false, "new a"), b("b.txt", &volume, false, "new b");
  TVolumeItemList list;
  list.PushBack(&a);
  list.PushBack(&b);
  listener.OverwriteAnswer = 5;
  engine->doSave(list);
  EXPECT_EQ(listener.OverwriteQuestions, 1);
  EXPECT_EQ(ReadFile(dir / "b.txt"), "old b");
  listener.OverwriteAnswer = 1;
  engine->doSave(list);
  EXPECT_EQ(listener.OverwriteQuestions, 3) << "the next save asks again";
  EXPECT_EQ(ReadFile(dir / "a.txt"), "new a");
  EXPECT_EQ(ReadFile(dir / "b.txt"), "new b");
}

}  // namespace itemops_test
