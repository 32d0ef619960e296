// ctest-labels: ui-walk
// A long scan paused, resumed and cancelled through the progress window's buttons: while paused the
// window says so and shows no remaining time; after Resume the elapsed time goes on from where it
// stood; the cancelled scan's message says that it was cancelled and that its results are incomplete.
#include <cstdlib>

#include "tests/ui/walk/walkdriver.h"

namespace {
using namespace walk;

// The seconds of the "Elapsed" part of the progress window's time line (the English texts, under a
// minute); -1 when it shows none.
double ShownElapsed() {
  const std::string line = ProgressForm->Label3->text().toStdString();
  const size_t at = line.find("Elapsed: ");
  return at == std::string::npos ? -1 : std::strtod(line.c_str() + at + 9, nullptr);
}

class PauseWalk : public WalkTest {};

TEST_F(PauseWalk, PauseResumeAndCancelAreShown) {
  const std::string sparse = MakeSparseImage(Images, int64_t(16) << 30);
  ASSERT_FALSE(sparse.empty());
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_TRUE(LoadImage(sparse));
    ASSERT_TRUE(PickDisk(sparse));
    bool checked = false;
    TWindowWatch pause([](QWidget* w) { return w == ProgressForm && ProgressForm->BitBtnPause->isEnabled(); },
                       [&](QWidget*) {
                         // The scan has run for a second or more.
                         ASSERT_TRUE(WaitFor([] { return ShownElapsed() >= 1; })) << ProgressForm->Label3->text().toStdString();
                         const QString running = ProgressForm->Label1->text();
                         QTest::mouseClick(ProgressForm->BitBtnPause, Qt::LeftButton);
                         ASSERT_TRUE(ProgressForm->Paused());
                         EXPECT_EQ(ProgressForm->Label1->text().toStdString(), Tr("progressfrm_paused"));
                         EXPECT_EQ(ProgressForm->Label3->text().toStdString().find("Remaining"), std::string::npos)
                             << "a remaining time while paused: " << ProgressForm->Label3->text().toStdString();
                         const double before = ShownElapsed();
                         EXPECT_GE(before, 1) << "the time spent is shown while paused";
                         // Progress reports still reaching the window change neither line.
                         Settle(50);
                         EXPECT_EQ(ProgressForm->Label1->text().toStdString(), Tr("progressfrm_paused"));
                         QTest::mouseClick(ProgressForm->BitBtnPause, Qt::LeftButton);
                         EXPECT_EQ(ProgressForm->Label1->text(), running);
                         const int reports = LogCount("TForm1.Progress ");
                         ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.Progress ") > reports + 1 && ShownElapsed() >= 0; }));
                         EXPECT_GE(ShownElapsed(), before) << "the elapsed time started again after Resume";
                         checked = true;
                         QTest::mouseClick(ProgressForm->BitBtnCancel, Qt::LeftButton);
                       });
    Fake.Asked.clear();
    ASSERT_TRUE(Scan(TScanType::scanLostFiles, [this] { Tick(W().CheckBoxScenarioRAW); }));
    ASSERT_TRUE(WaitFor([] { return !ProgressForm->isVisible(); }));
    EXPECT_TRUE(pause.Fired);
    EXPECT_TRUE(checked);
    bool toldCancelled = false;
    for (const auto& a : Fake.Asked) {
      EXPECT_NE(a.Text, Tr("other_scanlostfiles_finishedmsg")) << "a cancelled scan told as finished";
      toldCancelled |= a.Text == Tr("other_scan_cancelledmsg");
    }
    EXPECT_TRUE(toldCancelled);
  });
  EXPECT_EQ(Exit, 0);
}
}  // namespace
