// ctest-labels: ui-dialogs-b
// The image tools refuse an image written onto the disk it reads and a restore read from the disk it
// writes or from anything but a regular file (a FIFO would block the worker for ever); each refusal
// shows "other_cannotsavetovolume" and asks again.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "storage/imagedisk.h"
#include "tests/support/filedisk.h"
#include "tests/support/tempdir.h"
#include "tests/ui/mainwindow/mainformfixture.h"

namespace imagetools_test {

class ImageToolsTest : public MainFormTest {
protected:
  int Refusals() {
    int n = 0;
    for (const auto& a : Fake.Asked)
      if (a.Text == Tr("other_cannotsavetovolume")) ++n;
    return n;
  }
  TTempDir Dir;
};

TEST_F(ImageToolsTest, ImageTargetOnTheSourceIsRefusedAndAnotherAccepted) {
  Start();
  const std::string source = Dir.WriteFile("source.img", std::string(65536, 'a'));
  TImageDisk disk(source);
  Fake.FileNames = {source, Dir / "copy.img"};
  EXPECT_EQ(Form->ChooseImageTarget(&disk), Dir / "copy.img");
  EXPECT_EQ(Refusals(), 1);
  Fake.FileNames = {source, ""};
  EXPECT_EQ(Form->ChooseImageTarget(&disk), "") << "cancel after a refusal ends the tool";
}

TEST_F(ImageToolsTest, RestoreFromTheTargetOrFromAFifoIsRefused) {
  Start();
  const std::string target = Dir.WriteFile("target.img", std::string(65536, 'a'));
  const std::string other = Dir.WriteFile("other.img", std::string(65536, 'b'));
  const std::string fifo = Dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TImageDisk disk(target);
  Fake.FileNames = {target, fifo, Dir.Path, other};
  EXPECT_EQ(Form->ChooseRestoreSource(&disk), other);
  EXPECT_EQ(Refusals(), 3);
  // An image file is opened for reading only: a restore onto it is refused before its questions.
  Fake.Asked.clear();
  Fake.Answers = {mrYes};
  Fake.FileNames = {fifo, ""};
  Form->fSelectedDisk = &disk;
  Form->ActionRestoreImageFileExecute();
  ASSERT_EQ(Fake.Asked.size(), 1u);
  EXPECT_EQ(Fake.Asked[0].Text, TrFmt("other_diskreadonlykind", disk.GetName()));
  EXPECT_EQ(Fake.FileNames.size(), 2u) << "no file was asked for";
  // The restore tool itself onto a disk it may write: the FIFO refused, then cancel: no worker starts,
  // nothing is asked after.
  TFileDisk writable(target, 512);
  Fake.Asked.clear();
  Fake.Answers = {mrYes};
  Fake.FileNames = {fifo, ""};
  Form->fSelectedDisk = &writable;
  Form->ActionRestoreImageFileExecute();
  EXPECT_EQ(Refusals(), 1);
  EXPECT_EQ(Fake.Asked.size(), 2u) << "the confirmation and the one refusal";
  Form->fSelectedDisk = nullptr;
}

}  // namespace imagetools_test
