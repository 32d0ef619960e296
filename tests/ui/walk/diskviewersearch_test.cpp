// ctest-labels: ui-walk
// The disk viewer's search, as a user runs it: the viewer opened from the Extras menu, the search window
// from its Search menu, the text typed, the kind and case chosen, Search clicked. A text the disk holds
// is found and shown in the grid; a text it does not hold is told as not found. Search again goes on
// to the next match, as often as the disk holds one. A dump of a selection larger than the dumps'
// limit is refused with the limit, and a selection of the limit is dumped.
#include <QRadioButton>
#include <QTimer>

#include "core/utils.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/views/diskviewer.h"
#include "ui/views/formofs.h"
#include "ui/views/formsearch.h"
#include "ui/views/hexeditor.h"
#include "ui/views/hexgridtext.h"
#include "ui/views/offsetlistmodel.h"
#include "ui/views/spinedit64.h"

namespace diskviewersearch_test {
using namespace walk;

class DiskViewerSearchWalk : public WalkTest {
protected:
  // A FAT32 volume holding a text file whose words lie somewhere in its data area.
  std::string MakeImage(int copies = 1) {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) return "";
    const std::string path = Images / "search-fat32.img";
    if (!walk::Run({"mkfs.fat", "-F", "32", "-n", "EVALFAT32", "-C", path, "36000"})) return "";
    const std::string note = Images.WriteFile("note.txt", "The name of this note is longer than eight letters.\n");
    if (!walk::Run({"mcopy", "-i", path, note, "::/A note with a long name.txt"})) return "";
    // A copy, so that the words lie on the disk more than once.
    if (copies > 1 && !walk::Run({"mcopy", "-i", path, note, "::/A copy of the note.txt"})) return "";
    return path;
  }

  void TypeInto(QWidget* w, const QString& text) {
    Activate(w->window());
    w->setFocus();
    QTest::keyClick(w, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(w, Qt::Key_Delete);
    if (!text.isEmpty()) QTest::keyClicks(w, text);
    Settle();
  }

  // Search from the first byte: the start position typed, then the button; waits for the search's end.
  void SearchFromStart(TFormSearch* s) {
    TypeInto(s->SpinEditSearchPos, "0");
    QTest::keyClick(s->SpinEditSearchPos, Qt::Key_Return);
    ASSERT_EQ(s->SpinEditSearchPos->GetValue(), 0);
    SearchAgain(s);
  }
  void SearchAgain(TFormSearch* s) {
    ASSERT_TRUE(ButtonClick(s->ButtonSearch, "Search"));
    ASSERT_TRUE(WaitFor([s] { return s->SearchState() != 1; }));
  }
  // The viewer and its search window opened from the menus.
  TFormSearch* OpenSearch(const std::string& image) {
    if (!OpenImage(image) || !MenuClick("MenuItemExtras", "ActionViewDisk")) return nullptr;
    if (!WaitFor([] { return FormDiskViewer && FormDiskViewer->isVisible(); })) return nullptr;
    if (!MenuBarClick(FormDiskViewer->menuBar(), FormDiskViewer->MenuItemSearch, FormDiskViewer->MenuItemSettings,
                      "disk viewer: Search / search window"))
      return nullptr;
    return WaitFor([] { return FormSearch && FormSearch->isVisible(); }) ? FormSearch : nullptr;
  }
};

TEST_F(DiskViewerSearchWalk, FindsWhatTheDiskHoldsAndTellsWhatItDoesNot) {
  const std::string image = MakeImage();
  if (image.empty()) GTEST_SKIP() << "mkfs.fat or mcopy missing or failed";
  const std::string bytes = ReadWholeFile(image);
  const int64_t words = static_cast<int64_t>(bytes.find("longer than eight"));
  const int64_t label = static_cast<int64_t>(bytes.find("EVALFAT32"));
  ASSERT_GT(words, 0);
  ASSERT_GT(label, 0);
  ASSERT_LT(label, 512) << "the label sits in the boot sector";

  RunProgram([&] {
    TFormSearch* s = OpenSearch(image);
    ASSERT_NE(s, nullptr);
    THexEditor* grid = FormDiskViewer->HexEditor();

    struct TCase {
      const char* Text;
      bool Hex;
      bool IgnoreCase;
      int64_t At;  // -1: not on the disk
    };
    const std::vector<TCase> cases = {
        {"longer than eight", false, false, words},
        {"LONGER than EIGHT", false, true, words},
        {"LONGER than EIGHT", false, false, -1},
        {"evalfat32", false, true, label},
        {"EVALfat32", false, false, -1},
        {"4556414C", true, false, label},
        {"45 56 41 4C 46 41 54 33 32", true, false, label},
        {"nothing like this is on the disk", false, true, -1},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Text) + (c.Hex ? " (hex)" : "") + (c.IgnoreCase ? " (ignore case)" : ""));
      QTest::mouseClick(c.Hex ? static_cast<QAbstractButton*>(s->RadioButtonHex) : s->RadioButtonString, Qt::LeftButton,
                        {}, QPoint(8, s->RadioButtonHex->height() / 2));
      TypeInto(s->EditSearch, c.Text);
      if (!c.Hex && s->CheckBoxIgnoreCase->isChecked() != c.IgnoreCase)
        QTest::mouseClick(s->CheckBoxIgnoreCase, Qt::LeftButton, {}, QPoint(8, s->CheckBoxIgnoreCase->height() / 2));
      ASSERT_EQ(s->CheckBoxIgnoreCase->isChecked(), c.IgnoreCase && !c.Hex);
      Fake.Asked.clear();
      FormOfs->ButtonDeleteListClick();
      SearchFromStart(s);
      if (c.At >= 0) {
        EXPECT_EQ(s->SearchState(), 0) << "the search ends at its match";
        EXPECT_EQ(s->SpinEditSearchPos->GetValue(), c.At + 1) << "the next search starts right after the match";
        EXPECT_TRUE(Fake.Asked.empty()) << "a search that found something asked: " << (Fake.Asked.empty() ? "" : Fake.Asked[0].Text);
        EXPECT_EQ(grid->SelStart(), c.At) << "the grid does not show the match";
        EXPECT_LE(grid->WindowStart(), c.At);
        EXPECT_GT(grid->WindowStart() + grid->WindowSize(), c.At) << "the match is not in the rows shown";
        ASSERT_GT(FormOfs->EntryCount(), 0);
        EXPECT_EQ(FormOfs->Offsets->At(0).Offset, c.At);
      } else {
        EXPECT_EQ(s->SearchState(), 2) << "the search ran to the end of the disk";
        EXPECT_EQ(FormOfs->EntryCount(), 0);
        ASSERT_EQ(Fake.Asked.size(), 1u) << "nothing found is told once";
        EXPECT_EQ(Fake.Asked[0].Text, TrFmt("diskviewer_msgnotfound", s->SearchBytesDisplay()));
      }
    }

    // Hex chosen with a text in the box: one message names the characters that are no hex digits.
    QTest::mouseClick(s->RadioButtonString, Qt::LeftButton, {}, QPoint(8, s->RadioButtonString->height() / 2));
    TypeInto(s->EditSearch, "longer than eight");
    Fake.Asked.clear();
    QTest::mouseClick(s->RadioButtonHex, Qt::LeftButton, {}, QPoint(8, s->RadioButtonHex->height() / 2));
    ASSERT_TRUE(s->RadioButtonHex->isChecked());
    ASSERT_EQ(Fake.Asked.size(), 1u) << "one message per character";
    EXPECT_NE(Fake.Asked[0].Text.find("\"L\""), std::string::npos) << Fake.Asked[0].Text;
    EXPECT_EQ(Fake.Asked[0].Text.find("\"E\""), std::string::npos) << "E is a hex digit: " << Fake.Asked[0].Text;
    // Typing on names only what is new.
    QTest::keyClicks(s->EditSearch, "4");
    EXPECT_EQ(Fake.Asked.size(), 1u) << "a hex digit typed brings the message again";
    QTest::keyClicks(s->EditSearch, "Z");
    ASSERT_EQ(Fake.Asked.size(), 2u);
    EXPECT_NE(Fake.Asked[1].Text.find("\"Z\""), std::string::npos) << Fake.Asked[1].Text;

    FormSearch->close();
    FormDiskViewer->close();
    EXPECT_TRUE(WaitFor([] { return !FormDiskViewer->isVisible(); }));
  });
  EXPECT_EQ(Exit, 0);
}
// The words twice on the disk: the first search shows the first place, Search again the second (where a
// byte-wise search of the image file finds them), and the next says that no more are there.
TEST_F(DiskViewerSearchWalk, SearchAgainGoesOnToTheNextMatch) {
  const std::string image = MakeImage(2);
  if (image.empty()) GTEST_SKIP() << "mkfs.fat or mcopy missing or failed";
  const std::string bytes = ReadWholeFile(image);
  std::vector<int64_t> places;
  for (size_t at = bytes.find("longer than eight"); at != std::string::npos; at = bytes.find("longer than eight", at + 1))
    places.push_back(static_cast<int64_t>(at));
  ASSERT_EQ(places.size(), 2u);

  RunProgram([&] {
    TFormSearch* s = OpenSearch(image);
    ASSERT_NE(s, nullptr);
    THexEditor* grid = FormDiskViewer->HexEditor();
    TypeInto(s->EditSearch, "longer than eight");
    Fake.Asked.clear();
    SearchFromStart(s);
    for (size_t i = 0; i < places.size(); ++i) {
      SCOPED_TRACE("match " + std::to_string(i + 1));
      if (i > 0) SearchAgain(s);
      EXPECT_TRUE(Fake.Asked.empty()) << "Search again told: " << (Fake.Asked.empty() ? "" : Fake.Asked[0].Text);
      EXPECT_EQ(grid->SelStart(), places[i]) << "the grid does not show this match";
      EXPECT_LE(grid->WindowStart(), places[i]);
      EXPECT_GT(grid->WindowStart() + grid->WindowSize(), places[i]) << "the match is not in the rows shown";
      EXPECT_EQ(s->SpinEditSearchPos->GetValue(), places[i] + 1) << "Start at byte is not right after the match";
    }
    SearchAgain(s);
    EXPECT_EQ(s->SearchState(), 2);
    ASSERT_EQ(Fake.Asked.size(), 1u) << "no further match is told once";
    EXPECT_EQ(Fake.Asked[0].Text, TrFmt("diskviewer_msgnotfound", s->SearchBytesDisplay()));
    ASSERT_GE(FormOfs->EntryCount(), 2);
    EXPECT_EQ(FormOfs->Offsets->At(FormOfs->EntryCount() - 2).Offset, places[0]);
    EXPECT_EQ(FormOfs->Offsets->At(FormOfs->EntryCount() - 1).Offset, places[1]);

    FormSearch->close();
    FormDiskViewer->close();
    EXPECT_TRUE(WaitFor([] { return !FormDiskViewer->isVisible(); }));
  });
  EXPECT_EQ(Exit, 0);
}
// Dumps of selections set with the cursor and the selection commands, by their size in bytes: 4 MiB is
// dumped whole, to the clipboard and to the scan report; 4 MiB and one byte, and the whole of a 34 MB disk
// (which froze the window for seconds and took 890 MB), are refused with the limit named and nothing
// reaches the clipboard. A dump of 4 MiB froze the window for 6-11 s: the command comes back before the
// dump is whole, the window answers meanwhile, and the menus wait for the dump.
TEST_F(DiskViewerSearchWalk, DumpsUpToTheLimitAreMadeWhileTheWindowAnswersAndLargerOnesAreRefused) {
  if (!HaveTool("mkfs.fat")) GTEST_SKIP() << "mkfs.fat missing";
  const std::string image = Images / "dump-fat32.img";
  ASSERT_TRUE(walk::Run({"mkfs.fat", "-F", "32", "-n", "DUMPME", "-C", image, "34000"}));
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(image));
    ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionViewDisk"));
    ASSERT_TRUE(WaitFor([] { return FormDiskViewer && FormDiskViewer->isVisible(); }));
    TFormDiskViewer* v = FormDiskViewer;
    auto cursorTo = [&](int64_t at) {
      TypeInto(v->SpinEditCursorOfs, QString::number(at));
      QTest::keyClick(v->SpinEditCursorOfs, Qt::Key_Return);
      Settle();
    };
    struct TCase {
      const char* What;
      int64_t Bytes;  // 0: the whole disk, by Select all
      bool ToLog, Dumped;
    } cases[] = {
        {"4 MiB to the clipboard", 4194304, false, true},
        {"4 MiB to the report", 4194304, true, true},
        {"4 MiB and a byte", 4194305, false, false},
        {"the whole disk", 0, false, false},
    };
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.What);
      if (c.Bytes == 0) {
        ASSERT_TRUE(MenuBarClick(v->menuBar(), v->MenuItemEdit, v->MenuItemSelectAll, "disk viewer: Edit / Select all"));
      } else {
        cursorTo(0);
        ASSERT_TRUE(MenuBarClick(v->menuBar(), v->MenuItemEdit, v->MenuItemSetSelStart, "disk viewer: Edit / Selection start"));
        cursorTo(c.Bytes - 1);
        ASSERT_TRUE(MenuBarClick(v->menuBar(), v->MenuItemEdit, v->MenuItemSetSelEnd, "disk viewer: Edit / Selection end"));
      }
      Fake.Asked.clear();
      Fake.Clipboard = "before";
      const size_t logBefore = ReadWholeFile(LogFileName).size();
      int ticks = 0;
      QTimer ticker;
      QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
      ticker.start(0);
      QAction* dump = c.ToLog ? v->MenuItemDumpSelToLog : v->MenuItemDumpSelToClipbrd;
      ASSERT_TRUE(MenuBarClick(v->menuBar(), v->MenuItemEdit, dump, "disk viewer: Edit / Dump"));
      if (!c.Dumped) {
        ASSERT_EQ(Fake.Asked.size(), 1u) << "the refusal is not told";
        EXPECT_EQ(Fake.Asked[0].Kind, TMsgDlgType::Error);
        EXPECT_EQ(Fake.Asked[0].Text, TrFmt("diskviewer_dumpSelToLarge", "4.00M"));
        EXPECT_FALSE(v->Dumping());
        EXPECT_LE(Fake.Clipboard.size(), 16u) << "the selection reached the clipboard";
        continue;
      }
      EXPECT_TRUE(v->Dumping()) << "the command came back only once the dump was whole";
      EXPECT_FALSE(v->MenuItemDumpSelToLog->isEnabled()) << "a second dump can start meanwhile";
      const int ticksAtStart = ticks;
      ASSERT_TRUE(WaitFor([&] { return !v->Dumping(); }));
      EXPECT_GT(ticks, ticksAtStart) << "the window's events stood still while the dump was made";
      EXPECT_TRUE(Fake.Asked.empty()) << Fake.Asked[0].Text;
      EXPECT_TRUE(v->MenuItemDumpSelToLog->isEnabled());
      const std::string text = c.ToLog ? ReadWholeFile(LogFileName).substr(logBefore) : Fake.Clipboard;
      EXPECT_NE(text.find("selection area=0 to 4194303 (4194304 bytes"), std::string::npos) << text.substr(0, 200);
      // Every row of the selection, the last one too.
      EXPECT_NE(text.find("3FFFF0h"), std::string::npos) << "not dumped whole";
      EXPECT_EQ(text.find("400000h"), std::string::npos) << "dumped past the selection";
    }
    v->close();
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace diskviewersearch_test
