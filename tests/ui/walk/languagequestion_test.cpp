// ctest-labels: ui-walk
// The language question of a first start, while the main window behind it is made but not yet set up:
// a disk that comes meanwhile is taken once the window stands, and SIGTERM (the session ends) ends the
// program there and then, without a window and without a language written as chosen.
#include <signal.h>

#include "tests/support/fakedevices.h"
#include "ui/views/platformservice.h"
#include "tests/ui/walk/walkdriver.h"

namespace languagequestion_test {
using namespace walk;

class LanguageQuestionWalk : public WalkTest {
protected:
  // The index of the first log line holding part, -1 for none.
  long LogIndex(const std::string& part) {
    const auto lines = Log->Snapshot();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(part) != std::string::npos) return static_cast<long>(i);
    return -1;
  }
};

TEST_F(LanguageQuestionWalk, ADiskComingWhileTheQuestionShowsIsTakenOnceTheWindowStands) {
  TFakeDevices devices;
  bool asked = false;
  OnLanguageForm = [&](TLanguageForm&) {
    asked = true;
    devices.DiskWithPartitions("sdb", 8, 16, 1);
    DeviceEvent("add", "sdb");
    // The window behind the question does nothing with it yet: no new list waits, nothing is held.
    EXPECT_FALSE(W().TimerDeviceRefresh->Enabled()) << "a new disk list waits in a window not yet set up";
    EXPECT_FALSE(W().TimerUSBUpdate->Enabled());
    EXPECT_EQ(W().fUSBUpdateTicks, 0);
    return true;
  };
  RunProgram([&] {
    ASSERT_TRUE(asked) << "the language question was not asked";
    // Taken once the window stands: the list is made anew by itself, and the wizard goes on after it.
    ASSERT_TRUE(WaitFor([&] { return LogCount("TForm1.refreshdiskTreeSelVol") > 0; }, 60000)) << "the event was lost";
    EXPECT_GT(LogIndex("TForm1.ActionRefreshDiskTree"), LogIndex("showing main"));
    ASSERT_TRUE(WaitFor([&] { return CanContinue(); }, 60000));
    ASSERT_TRUE(ToVolumePage());
    EXPECT_TRUE(RowWithText(W().SelectVolumeTreeListView, "/dev/sdb").isValid());
  });
  EXPECT_EQ(Exit, 0);
}

TEST_F(LanguageQuestionWalk, SigtermWhileTheQuestionShowsEndsTheProgram) {
  bool shown = false;
  // How the question ended: rejected by the signal, or answered by the walk's own timer below.
  int result = -1;
  bool answeredByTimer = false;
  OnLanguageForm = [&](TLanguageForm& form) {
    QObject::connect(&form, &QDialog::finished, [&result](int r) { result = r; });
    // Catches a program that stays: the question is answered after a while, so that the walk ends. A
    // question still open then was not ended by the signal.
    QTimer::singleShot(60000, &form, [&form, &answeredByTimer] {
      if (!form.isVisible()) return;
      answeredByTimer = true;
      form.accept();
    });
    kill(getpid(), SIGTERM);
    return false;
  };
  RunProgram([&] { shown = true; });
  EXPECT_FALSE(answeredByTimer) << "the signal left the question open";
  EXPECT_EQ(result, QDialog::Rejected) << "the question was answered, not ended by the signal";
  EXPECT_FALSE(shown) << "the program stayed and showed its window";
  EXPECT_EQ(LogCount("ended by signal 15"), 1);
  EXPECT_EQ(LogCount("showing main"), 0);
  EXPECT_EQ(LogCount("user selected/writing to cfg"), 0) << "a language nobody chose was written as chosen";
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(Exit, 0);
}

}  // namespace languagequestion_test
