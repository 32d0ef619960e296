// ctest-labels: ui-dialogs-a
// The RAID window over volumes made by each file system's own tools and striped by a script of the tests:
// the probe ranks the true layout first and the set taken with the first row reads every file as it was
// written, although every stripe size mounts; and a layout whose structures disagree is asked about
// before the window takes it.
#include "tests/ui/dialogs/raidlayouts.h"

namespace raidlayouts_test {

// Every stripe size from the first sector mounts (the boot sector lies in the first stripe), and the
// scores alone put others first (the 64 MiB FAT32 set over two members: stripes of 1024, 512 and 256
// sectors before the true 128). Probed with first sector 0 alone (the other first sectors place no boot
// sector, so they never mount) to keep the run short; the RAID 5 set of the same volume in
// raidlayoutsraid5_test.cpp, a 20 MB volume probed with the shipped candidate lists in
// raidlayoutssmall_test.cpp, the exFAT and NTFS volumes in raidlayoutsvolumes_test.cpp.
TEST_F(RaidLayoutsTest, ProbeRanksTheTrueLayoutFirstAndItsSetReadsEveryFileBack) {
  ProbeRanksTheTrueLayoutFirstAndReadsEveryFileBack({"FAT32 64 MiB", Fat32Volume, "0"}, {Raid0});
}

// A layout typed in or picked from lower rows whose file system mounts while its structures disagree is
// asked about, No the default: No keeps the window open and the set's layout as it was, Yes takes it.
// The true layout is taken without a question.
TEST_F(RaidLayoutsTest, ALayoutWhoseStructuresDisagreeIsAskedAboutBeforeItIsTaken) {
  TTempDir dir;
  const TMadeVolume& volume = MadeOnce(Fat32Volume);
  ASSERT_TRUE(volume.Why.empty()) << volume.Why;
  struct TCase {
    const char* Stripe;
    int Answer;
    bool Asked, Taken;
  } cases[] = {{"256", mrNo, true, false}, {"1024", mrYes, true, true}, {"128", mrNone, false, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Stripe);
    TRig rig;
    Stripe(volume.Image, dir / "members", Raid0, rig);
    if (HasFatalFailure()) return;
    TRAIDForm& form = *rig.Form;
    // The set as it stands before OK: stripes of 64 sectors.
    rig.Raid->params.stripeSectors = 64;
    Fake.Asked.clear();
    Fake.Answers = {c.Answer};
    form.EditStripeSize->setText(c.Stripe);
    form.ButtonOKClick();
    ASSERT_EQ(Fake.Asked.size(), c.Asked ? 1u : 0u);
    if (c.Asked) {
      EXPECT_EQ(Fake.Asked[0].CaptionKey, "gui_Warning");
      EXPECT_EQ(Fake.Asked[0].Default, mrNo);
      EXPECT_NE(Fake.Asked[0].Text.find(Tr("raid_ask_layoutdisagrees").substr(0, 20)), std::string::npos)
          << Fake.Asked[0].Text;
    }
    EXPECT_EQ(form.result() == QDialog::Accepted, c.Taken);
    EXPECT_EQ(rig.Raid->params.stripeSectors, c.Taken ? std::stoi(c.Stripe) : 64);
  }
}

// A nearly empty FAT16 volume (its tables, root folder and one small file in the first 20 KiB) striped
// over two members in 64 KiB units, probed with the stripe sizes 16, 128 and 256 sectors: stripes of 128
// and 256 read every place the check reads as the true one does, 16 does not. Exactly those two rows say
// that they fit as well as others, and no other row does.
TEST_F(RaidLayoutsTest, TwoLayoutsThatFitEquallyBothSaySoInTheirRows) {
  TTempDir dir;
  const std::string image = dir / "nearlyempty.img";
  int code = -1;
  RunCapture({"mkfs.fat", "-F", "16", "-s", "1", "-R", "1", "-r", "16", "-n", "NEW", "-C", image, "4096"}, &code);
  ASSERT_EQ(code, 0);
  RunCapture({"mcopy", "-i", image, dir.WriteFile("NOTE.TXT", std::string(3000, 'n')), "::/"}, &code);
  ASSERT_EQ(code, 0);
  TRig rig;
  Stripe(image, dir / "members", Raid0, rig);
  if (HasFatalFailure()) return;
  TRAIDForm& form = *rig.Form;
  form.EditProbeStartSectors->setText("0");
  form.EditProbeStripeSizes->setText("16 128 256");
  form.ButtonStartScan->click();
  ASSERT_EQ(rig.Raid->SoundCombinations(), 2u) << "the set is not one where exactly two layouts fit";
  const std::string saying = Tr("raid_fitsequally");
  std::vector<std::string> saysIt;
  for (int r = 0; r < form.FResults->rowCount(); ++r) {
    const TProbeRow& row = *form.FResults->Row(r);
    const std::string layout = row.Order + "/" + std::to_string(row.StripeSectors);
    const bool fits = row.Order == "1-2" && (row.StripeSectors == 128 || row.StripeSectors == 256);
    const std::string shown = form.FResults->index(r, 5).data().toString().toStdString();
    EXPECT_EQ(shown.find(saying) != std::string::npos, fits) << layout << ": " << shown;
    if (shown.find(saying) != std::string::npos) saysIt.push_back(layout);
  }
  EXPECT_EQ(saysIt, (std::vector<std::string>{"1-2/128", "1-2/256"}));
}

}  // namespace raidlayouts_test
