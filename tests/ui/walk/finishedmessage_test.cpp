// ctest-labels: ui-walk
// The scan's finished message: while it is up the results are already final (the tree and the table
// show the rows they show once it is closed), and the first click on Save after it works. The completion
// sound: off in the shipped settings; switched on in the options, the end of a scan plays the sound shipped
// next to the program.
#include <cstring>

#include "engine/soundplayer.h"
#include "tests/support/run_capture.h"
#include "tests/ui/support/whenshown.h"
#include "tests/ui/walk/walkdriver.h"
#include "ui/dialogs/optionsform.h"

namespace finishedmessage_test {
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
        if (asked.Kind != TMsgDlgType::Information || asked.Text.rfind(Tr("other_scandeletedfiles_finishedmsg"), 0) != 0) return;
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

// Records what would be played.
class TRecordedSound : public ISoundOutput {
public:
  void PlayWave(const std::string& fileName) override { Played.push_back(fileName); }
  void PlayMp3(const std::string& fileName) override { Played.push_back(fileName); }
  std::vector<std::string> Played;
};

// What a WAV file holds, as a player reads it.
struct TWave {
  std::string Why;  // "" when the file is a PCM WAV a player plays
  uint32_t Rate = 0, Channels = 0, Bits = 0;
  double Seconds = 0;
  int Peak = 0;  // the largest sample, of 32767
};

TWave ReadWave(const std::string& bytes) {
  TWave w;
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    w.Why = "no RIFF WAVE header";
    return w;
  }
  if (le(4, 4) + 8 != bytes.size()) w.Why = "the RIFF size is not the file's";
  size_t at = 12;
  bool format = false;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = le(at + 4, 4);
    if (at + 8 + size > bytes.size()) {
      w.Why = "chunk " + id + " runs past the end";
      return w;
    }
    if (id == "fmt ") {
      if (le(at + 8, 2) != 1) w.Why = "not PCM";
      w.Channels = le(at + 10, 2);
      w.Rate = le(at + 12, 4);
      w.Bits = le(at + 22, 2);
      format = true;
    } else if (id == "data" && format && w.Bits == 16 && w.Channels > 0 && w.Rate > 0) {
      w.Seconds = static_cast<double>(size) / (2.0 * w.Channels * w.Rate);
      for (size_t i = 0; i + 1 < size; i += 2) w.Peak = std::max(w.Peak, std::abs(static_cast<int16_t>(le(at + 8 + i, 2))));
    }
    at += 8 + size + (size & 1);
  }
  if (!format) w.Why = "no format chunk";
  return w;
}

// The shipped settings play nothing at the end of a scan; with the sound switched on, the end of a scan
// plays "complete.wav" of the "sounds" folder next to the program ("complete.wav" was not shipped): a
// short 16-bit PCM WAV, not silent, that sox reads as the player would.
TEST_F(FinishedMessageWalk, TheCompletionSoundIsShippedAndPlaysWhenSwitchedOn) {
  const TMadeImage fat = MakeFat32Image(Images);
  if (!fat) GTEST_SKIP() << fat.Why;
  TRecordedSound sound;
  ISoundOutput* before = SetSoundOutput(&sound);
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on ? "switched on" : "shipped settings");
    sound.Played.clear();
    RunProgram([&] {
      // Switched on as the manual says: Options, View, the sound's box ticked, OK.
      if (on) {
        WhenShown<TOptionsForm>(&W(), [](TOptionsForm* options) {
          ASSERT_FALSE(options->CheckBoxCompleteSound->isChecked()) << "the shipped settings play the sound";
          EXPECT_EQ(options->CheckBoxCompleteSound->text().toStdString(), Tr("opt_tabSheetViewOpt_cbsound"));
          EXPECT_EQ(options->CheckBoxCompleteSound->parentWidget(), options->TabSheetViewOpt) << "not on the View page";
          options->CheckBoxCompleteSound->click();
          QTest::mouseClick(options->BitBtnOk, Qt::LeftButton);
        });
        ASSERT_TRUE(MenuClick("MenuItemExtras", "ActionOptions"));
      }
      ASSERT_TRUE(ScanImage(fat.Path, TScanType::scanDeletedFiles));
    });
    EXPECT_EQ(Exit, 0);
    if (!on) {
      EXPECT_TRUE(sound.Played.empty()) << "the shipped settings play " << sound.Played.front();
      continue;
    }
    ASSERT_EQ(sound.Played.size(), 1u);
    EXPECT_EQ(sound.Played[0], KvBinaryDir() + "/app/sounds/complete.wav");
    const TWave wave = ReadWave(ReadWholeFile(sound.Played[0]));
    EXPECT_EQ(wave.Why, "");
    EXPECT_EQ(wave.Bits, 16u);
    EXPECT_GE(wave.Rate, 8000u);
    EXPECT_GT(wave.Seconds, 0.2);
    EXPECT_LT(wave.Seconds, 3.0) << "a completion sound is short";
    EXPECT_GT(wave.Peak, 3000) << "silent";
    if (HaveTool("sox")) {
      int code = -1;
      const std::string info = RunCapture({"sox", "--i", "-D", sound.Played[0]}, &code);
      EXPECT_EQ(code, 0) << info;
      EXPECT_NEAR(std::atof(info.c_str()), wave.Seconds, 0.01) << info;
    }
  }
  SetSoundOutput(before);
}

}  // namespace finishedmessage_test
