// ctest-labels: ui-walk
// The status bar tells about the disk and the folder in use now. "Disk errors" counts the reads that
// failed on the disk in use: once another disk is chosen, or the disk list is made anew and no disk is in
// use, an earlier disk's count is gone. "Reading the folder, please wait..." goes once the folder is read.
#include <sys/types.h>
#include <unistd.h>

#include "core/utils.h"
#include "engine/recovery.h"
#include "storage/cacheddisk.h"
#include "tests/ui/walk/walkdriver.h"

namespace walk {
namespace statusbar_test {


class StatusBarWalk : public TestImagesWalk {
protected:
  std::string Errors() { return W().StatusPanels[0]->text().toStdString(); }
};

// A card pulled out before its scan (its image cut to half): the reads past the cut fail, and the status
// bar counts them; then another card is chosen, and the disk list made anew.
TEST_F(StatusBarWalk, DiskErrorsCountTheDiskInUseOnly) {
  const TMadeImage card = MakeFat32Image(Images, "images/walk-card.img");
  if (!card) GTEST_SKIP() << card.Why;
  const TMadeImage other = MakeFat32Image(Images, "images/walk-other.img");
  if (!other) GTEST_SKIP() << other.Why;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    ASSERT_EQ(truncate(card.Path.c_str(), static_cast<off_t>(std::filesystem::file_size(card.Path) / 2)), 0);
    ASSERT_TRUE(PickDisk(card.Path));
    ASSERT_TRUE(Scan(TScanType::scanLostFiles));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
    const int64_t errors = W().fRecovery->FDisk->GetReadErrorCount();
    ASSERT_GT(errors, 0) << "no read failed: the row shows nothing";
    const std::string counted = TrFmt("other_diskerrors", ShownCount(errors));
    ASSERT_TRUE(WaitFor([&] { return Errors() == counted; })) << Errors();

    // Another card chosen: its own count, at once.
    while (ContentPage() != W().TabSheetWizardSelectVolume && CanGoBack()) ASSERT_TRUE(Back());
    ASSERT_EQ(ContentPage(), W().TabSheetWizardSelectVolume);
    ASSERT_TRUE(PickDisk(other.Path));
    EXPECT_EQ(Errors(), TrFmt("other_diskerrors", ShownCount(0))) << "the first card's count stayed";

    // The disk list made anew: no disk in use, no count.
    ASSERT_TRUE(ToolClick("ActionrefreshdiskTree"));
    ASSERT_TRUE(WaitFor([&] { return W().fRecovery->FDisk == nullptr; }));
    EXPECT_EQ(Errors(), "") << "a count of no disk in use";
  });
  EXPECT_EQ(Exit, 0);
}

// Every figure of the status bar says what it counts: the disk's errors, memory and swap, the version, the
// log's messages and errors, each with its label, as the status bar shows them once its timer has run.
TEST_F(StatusBarWalk, EveryFigureIsLabelled) {
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  RunProgram([&] {
    ASSERT_TRUE(OpenImage(image.Path));
    W().TimerStatusTimer();
    const char* const labels[] = {"other_diskerrors", "other_freemem", "other_freeswap", "other_statusversion",
                                  "other_statuscounts"};
    ASSERT_EQ(W().StatusPanels.size(), std::size(labels));
    for (size_t i = 0; i < std::size(labels); ++i) {
      const std::string shown = W().StatusPanels[i]->text().toStdString();
      const std::string lead = Tr(labels[i]).substr(0, Tr(labels[i]).find('{'));
      ASSERT_FALSE(lead.empty()) << labels[i] << " gives no label";
      EXPECT_EQ(shown.rfind(lead, 0), 0u) << "panel " << i << " shows a figure without its label: " << shown;
    }
  });
  EXPECT_EQ(Exit, 0);
}

// A scan shows its results as it finds them: the tree is read again at each of the scan's reports. While
// the scan then waits for the disk, no folder is being read: the wait text and the wait cursor are gone.
TEST_F(StatusBarWalk, ReadingTheFolderEndsWithTheReading) {
  const TMadeImage image = MakeFat32Image(Images);
  if (!image) GTEST_SKIP() << image.Why;
  const std::string waiting = Tr("other_waitForTreeExpanding");
  bool held = false, stillWaiting = true;
  std::string shown;
  RunProgram([&] {
    ASSERT_TRUE(ToVolumePage());
    THeldImage gate = LoadHeldImage(image.Path);
    ASSERT_TRUE(PickDisk(image.Path));
    TSteppingProgressClock everyStep;
    gate->Hold();
    TWindowWatch scanning([](QWidget* w) { return w == ProgressForm; },
                          [&](QWidget*) {
                            // The scan reads on past its start, reporting as it goes, until it needs the
                            // disk again.
                            held = WaitFor([&] { return gate->Holding(); }, 60000);
                            for (int step = 0; step < 1000 && held && W().fRecovery->scanDiskBlock < 8192; ++step) {
                              gate->LetGo();
                              gate->Hold();
                              held = WaitFor([&] { return gate->Holding(); }, 60000);
                            }
                            Settle(300);
                            shown = W().StatusPanels[1]->text().toStdString();
                            stillWaiting = shown == waiting || W().cursor().shape() == Qt::WaitCursor;
                            gate->LetGo();
                          });
    ASSERT_TRUE(Scan(TScanType::scanDeletedFiles));
    ASSERT_TRUE(WaitFor([] { return !QApplication::activeModalWidget(); }));
  });
  EXPECT_EQ(Exit, 0);
  ASSERT_TRUE(held) << "the scan never waited for the disk";
  EXPECT_FALSE(stillWaiting) << "while the scan waits for the disk, the status bar says: " << shown;
}

}  // namespace statusbar_test
}  // namespace walk
