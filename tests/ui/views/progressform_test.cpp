// ctest-labels: ui-views
// The progress and log window: percent and time texts, the log list's limits and commands, the close
// query (title bar and Esc), minimise and restore, the modal show that only Close ends, pause and resume.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtTest/qtestspontaneevent.h>
#include <functional>
#include <limits>
#include <vector>

#include "core/lang.h"
#include "tests/ui/support/uitest.h"
#include "ui/views/progressform.h"

namespace progressform_test {

class ProgressFormTest : public UiTest {
protected:
  void SetUp() override {
    UiTest::SetUp();
    // The window's times follow a clock that stands still unless a test moves it: a loaded machine
    // takes its time between two lines.
    TProgressForm::SetClock([this] { return Now; });
    form = std::make_unique<TProgressForm>();
  }
  void TearDown() override {
    form->Close();
    form.reset();
    TProgressForm::SetClock({});
    UiTest::TearDown();
  }
  int64_t Now = 0;
  // Shows the window modally; a guard closes it only should the loop hang. Answers whether the guard was
  // still waiting when the loop ended.
  bool ShowModalBounded() {
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] { form->Close(); });
    guard.start(20000);
    form->ShowModal();
    return guard.isActive();
  }
  void ShowWithLog() {
    form->show();
    form->CheckBoxLog->setChecked(true);
    form->CheckBoxLogClick();
  }
  std::string Line(int i) const { return form->ListBoxLog->item(i)->text().toStdString(); }
  std::unique_ptr<TProgressForm> form;
};

TEST_F(ProgressFormTest, SetProgressTexts) {
  form->show();
  const struct {
    double percent;
    const char* text;
    int position;
    bool marquee;
  } cases[] = {
      {0.0, "0.00 %", 0, false},  {42.5, "42.50 %", 42, false}, {43.5, "43.50 %", 44, false},
      {-1.0, "", 0, true},        {99.994, "99.99 %", 100, false}, {100.0, "100.00 %", 100, false},
      // Outside the bar's range, the bar stays at its end instead of ignoring the value.
      {250.0, "250.00 %", 100, false}, {-3.0, "-3.00 %", 0, false},
      {std::numeric_limits<double>::quiet_NaN(), "nan %", 0, false},
  };
  for (const auto& c : cases) {
    form->SetProgress(c.percent);
    EXPECT_EQ(form->LabelProgress->text().toStdString(), c.text) << c.percent;
    if (c.marquee) {
      EXPECT_EQ(form->ProgressBar1->maximum(), 0) << c.percent;
      EXPECT_TRUE(form->Label3->text().isEmpty());
    } else {
      // The range is back after the marquee, or the value would be dropped.
      EXPECT_EQ(form->ProgressBar1->maximum(), 100) << c.percent;
      EXPECT_EQ(form->ProgressBar1->value(), c.position) << c.percent;
      EXPECT_FALSE(form->Label3->text().isEmpty()) << c.percent;
    }
  }
  // Right after the show nothing has elapsed, and nothing remains at 0 %.
  form->SetProgress(0.0);
  const std::string zero = TProgressForm::TimeText(0);
  EXPECT_EQ(form->Label3->text().toStdString(), TrFmt("progressfrm_estimatedelapsedtime", zero, zero));
  EXPECT_EQ(form->Label3->text().toStdString(), "Remaining: 0 s    Elapsed: 0 s");
  form->ShowTimes = false;
  form->Label3->clear();
  form->SetProgress(10.0);
  EXPECT_TRUE(form->Label3->text().isEmpty());
}

TEST(ProgressFormTimes, RemainingSeconds) {
  const struct {
    uint64_t elapsed;
    double percent;
    float remaining;
  } cases[] = {
      {10, 25.0, 30.0f}, {10, 0.0, 0.0f}, {0, 50.0, 0.0f}, {10, 100.0, 0.0f}, {10, 200.0, 0.0f}, {10, -5.0, 0.0f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(TProgressForm::RemainingSeconds(c.elapsed, c.percent), c.remaining) << c.elapsed << " " << c.percent;
}

TEST(ProgressFormTimes, TimeTextPicksTheUnitByItsLowerBound) {
  const struct {
    double seconds;
    const char* key;
    double argument;
    const char* english;
  } cases[] = {
      {0, "progressfrm_seconds", 0, "0 s"},
      {59.9, "progressfrm_seconds", 59.9, "60 s"},
      {60, "progressfrm_minutes", 1, "1.0 min"},
      {3599, "progressfrm_minutes", 3599.0 / 60, "60.0 min"},
      {3600, "progressfrm_hours", 1, "1.0 h"},
      {86399, "progressfrm_hours", 86399.0 / 3600, "24.0 h"},
      {86400, "progressfrm_days", 1, "1.0 days"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TProgressForm::TimeText(c.seconds), TrFmt(c.key, c.argument)) << c.seconds;
    EXPECT_EQ(TProgressForm::TimeText(c.seconds), c.english) << c.seconds;
  }
}

TEST_F(ProgressFormTest, AddLogCleansTheTextAndDropsWhatCannotShow) {
  ShowWithLog();
  form->AddLog(4, "a  |  b");
  ASSERT_EQ(form->ListBoxLog->count(), 1);
  EXPECT_EQ(Line(0), "INFO: a b");
  EXPECT_EQ(form->ListBoxLog->item(0)->data(Qt::UserRole).toInt(), 4);
  form->AddLog(2, "||x|||   y ");
  EXPECT_EQ(Line(1), "ERROR: x y ");
  form->AddLog(3, "");
  EXPECT_EQ(form->ListBoxLog->count(), 2);
  EXPECT_EQ(form->ListBoxLog->currentRow(), 1);  // follows the newest line
  form->hide();
  form->AddLog(4, "while hidden");
  form->show();
  EXPECT_EQ(form->ListBoxLog->count(), 0);  // the show empties the log
  form->AddLog(4, "shown");
  EXPECT_EQ(form->ListBoxLog->count(), 1);
  form->Close();
  form->AddLog(4, "while closing");
  EXPECT_EQ(form->ListBoxLog->count(), 1);
  // The next operation's lines show, whether or not the window system activates the window.
  form->show();
  form->AddLog(4, "next operation");
  EXPECT_EQ(form->ListBoxLog->count(), 1);
}

TEST_F(ProgressFormTest, LogKeepsAtMost1001LinesAndTheKeptLineFollowsTheDrop) {
  ShowWithLog();
  for (int i = 1; i <= 1001; ++i) form->AddLog(4, "line " + std::to_string(i));
  EXPECT_EQ(form->ListBoxLog->count(), 1001);
  // Scrolling stopped with line 5 ("line 6") selected by the user.
  form->ListBoxLog->setCurrentRow(5);
  form->ToggleScrolling();
  ASSERT_TRUE(form->ScrollingStopped());
  EXPECT_EQ(form->KeptLogIndex(), 5);
  form->AddLog(4, "line 1002");
  EXPECT_EQ(form->ListBoxLog->count(), 1001);
  EXPECT_EQ(Line(0), "INFO: line 2");
  EXPECT_EQ(Line(1000), "INFO: line 1002");
  EXPECT_EQ(form->KeptLogIndex(), 4);
  EXPECT_EQ(form->ListBoxLog->currentRow(), 4);
  EXPECT_EQ(Line(4), "INFO: line 6");
  for (int i = 0; i < 50; ++i) form->AddLog(4, "more");
  EXPECT_EQ(form->ListBoxLog->count(), 1001);
  form->ToggleScrolling();
  form->AddLog(4, "last");
  EXPECT_EQ(form->ListBoxLog->currentRow(), 1000);
}

TEST_F(ProgressFormTest, AnyKeyInTheLogStopsScrollingAndTheUsersLineIsKept) {
  ShowWithLog();
  for (int i = 0; i < 10; ++i) form->AddLog(4, "l" + std::to_string(i));
  form->ListBoxLog->setFocus();
  QTest::keyClick(form->ListBoxLog, Qt::Key_Up);
  EXPECT_TRUE(form->ScrollingStopped());
  form->ListBoxLog->setCurrentRow(3);
  EXPECT_EQ(form->KeptLogIndex(), 3);
  form->AddLog(4, "new");
  EXPECT_EQ(form->ListBoxLog->currentRow(), 3);
  // Ctrl+C copies every line, each ended by CR LF.
  QTest::keyClick(form->ListBoxLog, Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Fake.Clipboard.substr(0, 14), "INFO: l0\r\nINFO");
  EXPECT_EQ(Fake.Clipboard.size() - Fake.Clipboard.rfind("INFO: new\r\n"), std::string("INFO: new\r\n").size());
}

TEST_F(ProgressFormTest, NextErrorFindsTheNextErrorLineAndWrapsAround) {
  ShowWithLog();
  const int levels[] = {4, 2, 4, 4, 2, 4, 4};
  for (int i = 0; i < 7; ++i) form->AddLog(levels[i], "l" + std::to_string(i));
  const struct {
    int selected, expected;
  } cases[] = {{0, 1}, {1, 4}, {3, 4}, {4, 1}, {6, 1}};
  for (const auto& c : cases) {
    form->ListBoxLog->setCurrentRow(c.selected);
    form->NextError();
    EXPECT_EQ(form->ListBoxLog->currentRow(), c.expected) << c.selected;
  }
  // No selection: nothing happens.
  form->ListBoxLog->setCurrentRow(-1);
  form->NextError();
  EXPECT_EQ(form->ListBoxLog->currentRow(), -1);
}

TEST_F(ProgressFormTest, NextErrorWithoutErrorLinesKeepsTheSelection) {
  ShowWithLog();
  for (int i = 0; i < 3; ++i) form->AddLog(4, "l");
  form->ListBoxLog->setCurrentRow(1);
  form->NextError();
  EXPECT_EQ(form->ListBoxLog->currentRow(), 1);
}

TEST_F(ProgressFormTest, HintIsTheSelectedLineOrTheListsHint) {
  ShowWithLog();
  EXPECT_EQ(form->LogHint(), Tr("progressfrm_listboxloghint"));
  form->AddLog(2, "a long line that does not fit");
  form->ListBoxLog->setCurrentRow(0);
  EXPECT_EQ(form->LogHint(), "ERROR: a long line that does not fit");
}

TEST_F(ProgressFormTest, TitleBarCloseAndEscWaitForCancel) {
  form->show();
  // The title bar's close button.
  form->close();
  EXPECT_TRUE(form->isVisible());
  // Esc reaches reject() without a close event.
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  form->BitBtnCancel->click();
  EXPECT_TRUE(form->Cancelled);
  EXPECT_FALSE(form->BitBtnCancel->isEnabled());
  EXPECT_FALSE(form->BitBtnPause->isEnabled());
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  // The hide reset the flags and buttons for the next operation.
  EXPECT_FALSE(form->Cancelled);
  EXPECT_TRUE(form->BitBtnCancel->isEnabled());
  form->show();
  form->BitBtnCancel->click();
  form->close();
  EXPECT_FALSE(form->isVisible());
}

// Minimising and restoring send spontaneous hide and show events: they must neither reset Cancelled
// nor empty the log.
TEST_F(ProgressFormTest, MinimiseAndRestoreKeepCancelledAndTheLog) {
  ShowWithLog();
  form->AddLog(4, "before");
  form->BitBtnCancel->click();
  ASSERT_TRUE(form->Cancelled);
  QHideEvent hide;
  QSpontaneKeyEvent::setSpontaneous(&hide);
  // sendEvent would clear the spontaneous flag; the window system delivers them directly.
  static_cast<QObject*>(form.get())->event(&hide);
  QShowEvent show;
  QSpontaneKeyEvent::setSpontaneous(&show);
  static_cast<QObject*>(form.get())->event(&show);
  EXPECT_TRUE(form->Cancelled);
  EXPECT_FALSE(form->BitBtnCancel->isEnabled());
  EXPECT_EQ(form->ListBoxLog->count(), 1);
  // A real hide still resets.
  form->hide();
  EXPECT_FALSE(form->Cancelled);
}

TEST_F(ProgressFormTest, ShowModalEndsOnlyWithClose) {
  int visible = 0;
  form->OnVisible = [&] { ++visible; };
  form->PictureName = "cancel";
  form->SetText1("Scanning");
  bool stillModalAfterTitleBarClose = false;
  bool imageShown = false;
  std::string label1;
  QTimer::singleShot(0, [&] {
    imageShown = form->Image1->isVisible();
    label1 = form->Label1->text().toStdString();
    form->BitBtnCancel->click();
    form->close();  // allowed after Cancel: hides, but the operation has not ended
    stillModalAfterTitleBarClose = form->InModalShow();
    QTimer::singleShot(0, [&] { form->Close(); });
  });
  EXPECT_TRUE(ShowModalBounded());
  EXPECT_TRUE(stillModalAfterTitleBarClose);
  EXPECT_FALSE(form->InModalShow());
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(visible, 1);
  EXPECT_TRUE(imageShown);
  EXPECT_EQ(label1, "Scanning");
  // The texts and the picture were consumed by the show.
  EXPECT_TRUE(form->PictureName.empty());
}

// While an operation runs, a question of the operation hides the window and shows it again, and Esc or
// the close box may follow a Cancel: the cancel stands until the operation has ended (Close), and only
// the next operation starts without it.
TEST_F(ProgressFormTest, ACancelStandsUntilTheOperationEnds) {
  struct TStep {
    const char* What;
    std::function<void(TProgressForm&)> Act;
  };
  const std::vector<TStep> steps = {
      {"hidden and shown for a question", [](TProgressForm& f) { f.hide(); f.show(); }},
      {"Esc", [](TProgressForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
      {"the close box", [](TProgressForm& f) { f.close(); }},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    bool cancelled = false, shown = false, cancelEnabled = true;
    QTimer::singleShot(0, [&] {
      form->BitBtnCancel->click();
      step.Act(*form);
      cancelled = form->Cancelled;
      shown = form->isVisible();
      cancelEnabled = form->BitBtnCancel->isEnabled();
      form->Close();
    });
    ShowModalBounded();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(shown) << "the window went before the operation ended";
    EXPECT_FALSE(cancelEnabled);
    EXPECT_FALSE(form->Cancelled) << "the next operation starts cancelled";
  }
}

// Esc and the close box of a running operation's window, without Cancel before them, stop it.
TEST_F(ProgressFormTest, EscOrTheCloseBoxStopARunningOperation) {
  for (const bool esc : {true, false}) {
    SCOPED_TRACE(esc ? "Esc" : "the close box");
    bool cancelled = false, shown = false;
    int cancels = 0;
    form->OnCancel = [&] { ++cancels; };
    QTimer::singleShot(0, [&] {
      if (esc)
        QTest::keyClick(form.get(), Qt::Key_Escape);
      else
        form->close();
      cancelled = form->Cancelled;
      shown = form->isVisible();
      form->Close();
    });
    ShowModalBounded();
    form->OnCancel = nullptr;
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(shown);
  }
}

TEST_F(ProgressFormTest, MissingPictureHidesTheImage) {
  form->PictureName = "no_such_picture";
  form->show();
  EXPECT_FALSE(form->Image1->isVisible());
}

TEST_F(ProgressFormTest, PauseAndResume) {
  int paused = 0, resumed = 0, cancelled = 0;
  form->OnPaused = [&] { ++paused; };
  form->OnResumed = [&] { ++resumed; };
  form->OnCancel = [&] { ++cancelled; };
  form->show();
  EXPECT_EQ(form->BitBtnPause->text().toStdString(), "Pause");
  form->BitBtnPause->click();
  EXPECT_TRUE(form->Paused());
  EXPECT_FALSE(form->Resumed());
  EXPECT_EQ(form->BitBtnPause->text().toStdString(), "Resume");
  EXPECT_TRUE(form->BitBtnCancel->isEnabled()) << "a paused operation cannot be cancelled";
  EXPECT_EQ(paused, 1);
  form->BitBtnPause->click();
  EXPECT_FALSE(form->Paused());
  EXPECT_TRUE(form->Resumed());
  EXPECT_EQ(form->BitBtnPause->text().toStdString(), "Pause");
  EXPECT_TRUE(form->BitBtnCancel->isEnabled());
  EXPECT_EQ(resumed, 1);
  // Closed while paused: the next operation starts with a Pause button, not a Resume one.
  form->BitBtnPause->click();
  form->Close();
  form->show();
  EXPECT_FALSE(form->Paused());
  EXPECT_EQ(form->BitBtnPause->text().toStdString(), "Pause");
  form->BitBtnCancel->click();
  EXPECT_EQ(cancelled, 1);
  // Cancel while paused: the pause ends, so that the waiting worker hears the stop.
  form->Close();
  form->show();
  form->BitBtnPause->click();
  ASSERT_TRUE(form->Paused());
  const int resumedBefore = resumed;
  form->BitBtnCancel->click();
  EXPECT_FALSE(form->Paused());
  EXPECT_TRUE(form->Cancelled);
  EXPECT_EQ(resumed, resumedBefore + 1);
  EXPECT_EQ(cancelled, 2);
}

// Esc, the close box and Cancel on a paused operation let the pause go before the stop, so that a worker
// waiting in its pause comes to hear it, whatever the engine's cancel does.
TEST_F(ProgressFormTest, AStopWhilePausedReleasesThePauseFirst) {
  struct TCase {
    const char* What;
    std::function<void(TProgressForm&)> Stop;
  };
  const std::vector<TCase> cases = {
      {"Cancel", [](TProgressForm& f) { f.BitBtnCancel->click(); }},
      {"Esc", [](TProgressForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
      {"close box", [](TProgressForm& f) { f.close(); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<std::string> events;
    form->OnResumed = [&] { events.push_back("resumed"); };
    form->OnCancel = [&] { events.push_back("cancel"); };
    bool stopped = false;
    QTimer::singleShot(0, [&] {
      form->BitBtnPause->click();
      ASSERT_TRUE(form->Paused());
      c.Stop(*form);
      stopped = form->Cancelled;
      form->Close();
    });
    EXPECT_TRUE(ShowModalBounded());
    EXPECT_TRUE(stopped);
    EXPECT_EQ(events, (std::vector<std::string>{"resumed", "cancel"}));
    form->OnResumed = nullptr;
    form->OnCancel = nullptr;
  }
}

// The elapsed time on the window's clock: shown while paused, and the time in the pause is not counted.
TEST_F(ProgressFormTest, ThePauseIsNoElapsedTime) {
  int64_t& now = Now;
  form->show();
  now += 4000;
  form->BitBtnPause->click();
  EXPECT_EQ(form->Label3->text().toStdString(), TrFmt("progressfrm_elapsedtime", TProgressForm::TimeText(4)));
  now += 60000;
  form->BitBtnPause->click();
  now += 3000;
  form->SetProgress(50);
  const std::string seven = TProgressForm::TimeText(7);
  EXPECT_EQ(form->Label3->text().toStdString(), TrFmt("progressfrm_estimatedelapsedtime", seven, seven));
  TProgressForm::SetClock({});
}

TEST_F(ProgressFormTest, FoldingTheLogChangesTheFixedHeight) {
  form->show();
  EXPECT_EQ(form->height(), form->CompactHeight());
  EXPECT_FALSE(form->ListBoxLog->isVisible());
  form->CheckBoxLog->click();
  EXPECT_EQ(form->height(), form->FullHeight());
  EXPECT_TRUE(form->ListBoxLog->isVisible());
  EXPECT_EQ(form->minimumHeight(), form->maximumHeight());
  // The bottom row stays inside the window, below the log and the status lines.
  auto checkLayout = [&] {
    for (QWidget* w : {static_cast<QWidget*>(form->BitBtnCancel), static_cast<QWidget*>(form->BitBtnPause),
                       static_cast<QWidget*>(form->CheckBoxLog)}) {
      EXPECT_LT(w->geometry().bottom(), form->height());
      EXPECT_GT(w->geometry().top(), form->Label5->geometry().bottom());
    }
    EXPECT_FALSE(form->CheckBoxLog->geometry().intersects(form->BitBtnPause->geometry()));
    EXPECT_FALSE(form->BitBtnPause->geometry().intersects(form->BitBtnCancel->geometry()));
  };
  checkLayout();
  EXPECT_LT(form->ListBoxLog->geometry().bottom(), form->BitBtnCancel->geometry().top());
  EXPECT_GT(form->ListBoxLog->geometry().top(), form->Label5->geometry().bottom());
  form->CheckBoxLog->click();
  EXPECT_EQ(form->height(), form->CompactHeight());
  checkLayout();
}


// The last step of a scan reports no percent for a minute: the percent stands at 95.21 and the time line
// counted "3 s" left, then "4 s", for all that minute. Once the percent has stood longer than the time it
// left, the remaining time is not known; a percent that moves gives it again.
TEST_F(ProgressFormTest, ARemainingTimeThatRanOutIsNotKnown) {
  form->show();
  Now = 57000;
  form->SetProgress(95.21);
  const std::string left = TrFmt("progressfrm_estimatedelapsedtime", TProgressForm::TimeText(3), TProgressForm::TimeText(57));
  EXPECT_EQ(form->Label3->text().toStdString(), left);
  Now += 3000;
  form->SetProgress(95.21);
  EXPECT_NE(form->Label3->text().toStdString(), TrFmt("progressfrm_remainingunknown", TProgressForm::TimeText(60)))
      << "unknown while the time it left has not run out";
  Now += 67000;
  form->SetProgress(95.21);
  EXPECT_EQ(form->Label3->text().toStdString(), TrFmt("progressfrm_remainingunknown", TProgressForm::TimeText(127)));
  Now += 1000;
  form->SetProgress(99.0);
  EXPECT_EQ(form->Label3->text().toStdString(),
            TrFmt("progressfrm_estimatedelapsedtime", TProgressForm::TimeText(1), TProgressForm::TimeText(128)));
}

}  // namespace progressform_test
