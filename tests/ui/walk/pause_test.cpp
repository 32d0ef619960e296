// ctest-labels: ui-walk
// A long scan paused, resumed, paused again and cancelled through the progress window's buttons: while paused the
// window says so and shows no remaining time; after Resume the elapsed time goes on from where it
// stood; the cancelled scan's message says that it was cancelled and that its results are incomplete.
// The scan stands at a held disk and the window's elapsed time follows a clock the test moves, so
// nothing depends on how fast the machine scans.
#include <cstdlib>

#include "engine/recovery.h"
#include "engine/recoverythreads.h"
#include "tests/ui/walk/walkdriver.h"

namespace pause_test {
using namespace walk;

// The seconds of the "Elapsed" part of the progress window's time line (the English texts, under a
// minute); -1 when it shows none.
double ShownElapsed() {
  const std::string line = ProgressForm->Label3->text().toStdString();
  const size_t at = line.find("Elapsed: ");
  return at == std::string::npos ? -1 : std::strtod(line.c_str() + at + 9, nullptr);
}

class PauseWalk : public WalkTest {
protected:
  TRecoveryThread* Worker() { return W().fRecovery ? W().fRecovery->getActiveThread() : nullptr; }
};

TEST_F(PauseWalk, PauseResumeAndCancelAreShown) {
  const std::string sparse = MakeSparseImage(Images, int64_t(2) << 30);
  ASSERT_FALSE(sparse.empty());
  TSteppingProgressClock reports;
  THeldElapsedClock elapsed;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    THeldImage disk = LoadHeldImage(sparse);
    ASSERT_TRUE(PickDisk(sparse));
    bool checked = false;
    TWindowWatch pause(
        [&](QWidget* w) { return w == ProgressForm && ProgressForm->BitBtnPause->isEnabled() && disk->Holding(); },
        [&](QWidget*) {
          // The scan stands at the disk before its count begins (its first report starts the elapsed
          // time): paused there, it waits in that report; resumed, it begins and stands at the disk again.
          QTest::mouseClick(ProgressForm->BitBtnPause, Qt::LeftButton);
          disk->LetGo();
          ASSERT_TRUE(WaitFor([this] { return Worker() && Worker()->isPaused(); })) << "the scan did not pause";
          disk->Hold();
          const int begun = LogCount("TForm1.Progress -1");
          QTest::mouseClick(ProgressForm->BitBtnPause, Qt::LeftButton);
          ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.Progress -1") > begun && disk->Holding(); }));
          // The scan has run for 5 s when it is paused.
          elapsed.Advance(5);
          const QString running = ProgressForm->Label1->text();
          QTest::mouseClick(ProgressForm->BitBtnPause, Qt::LeftButton);
          ASSERT_TRUE(ProgressForm->Paused());
          EXPECT_EQ(ProgressForm->Label1->text().toStdString(), Tr("progressfrm_paused"));
          EXPECT_EQ(ProgressForm->Label3->text().toStdString().find("Remaining"), std::string::npos)
              << "a remaining time while paused: " << ProgressForm->Label3->text().toStdString();
          EXPECT_EQ(ShownElapsed(), 5) << "the time spent is shown while paused: " << ProgressForm->Label3->text().toStdString();
          // A minute in the pause; the scan goes on to its next report and waits there, changing
          // neither line.
          elapsed.Advance(60);
          disk->LetGo();
          ASSERT_TRUE(WaitFor([this] { return Worker() && Worker()->isPaused(); })) << "the scan did not pause";
          EXPECT_EQ(ProgressForm->Label1->text().toStdString(), Tr("progressfrm_paused"));
          EXPECT_EQ(ShownElapsed(), 5) << ProgressForm->Label3->text().toStdString();
          // Resumed, the report that waited reaches the window and the scan stands at the disk again;
          // 2 s after Resume the elapsed time counts the 5 s before the pause and not the pause.
          disk->Hold();
          const int before = LogCount("TForm1.Progress ");
          QTest::mouseClick(ProgressForm->BitBtnPause, Qt::LeftButton);
          EXPECT_EQ(ProgressForm->Label1->text(), running);
          elapsed.Advance(2);
          ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.Progress ") > before && disk->Holding(); }));
          EXPECT_EQ(ShownElapsed(), 7) << "the elapsed time after Resume: " << ProgressForm->Label3->text().toStdString();
          checked = true;
          // Paused again, and cancelled from the pause: Cancel is offered and the scan hears it.
          QTest::mouseClick(ProgressForm->BitBtnPause, Qt::LeftButton);
          ASSERT_TRUE(ProgressForm->Paused());
          disk->LetGo();
          ASSERT_TRUE(WaitFor([this] { return Worker() && Worker()->isPaused(); })) << "the scan did not pause";
          ASSERT_TRUE(ProgressForm->BitBtnCancel->isEnabled()) << "Cancel is greyed while paused";
          QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
        });
    Fake.Asked.clear();
    disk->Hold();
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    ASSERT_TRUE(WaitFor([] { return !ProgressForm->isVisible(); }));
    EXPECT_TRUE(pause.Fired);
    EXPECT_TRUE(checked);
    EXPECT_EQ(LogCount("fireProgressEvent: cancel"), 1) << "the scan ran to its end";
    bool toldCancelled = false;
    for (const auto& a : Fake.Asked) {
      EXPECT_NE(a.Text, Tr("other_scanlostfiles_finishedmsg")) << "a cancelled scan told as finished";
      toldCancelled |= a.Text == Tr("other_scan_cancelledmsg");
    }
    EXPECT_TRUE(toldCancelled);
  });
  EXPECT_EQ(Exit, 0);
}

}  // namespace pause_test
