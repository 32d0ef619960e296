// ctest-labels: ui-dialogs-a
// The RAID window over a 64 MiB FAT32 volume made by mkfs.fat and mtools, striped as RAID 5 over three
// members in 64 KiB units: every stripe size from the first sector mounts and the scores alone put others
// first, yet the probe ranks the true layout first and the set taken with the first row reads every file
// as it was written.
#include "tests/ui/dialogs/raidlayouts.h"

namespace raidlayoutsraid5_test {

TEST_F(RaidLayoutsTest, ARaid5SetOfFat32GetsTheTrueLayoutFirstAndReadsEveryFileBack) {
  ProbeRanksTheTrueLayoutFirstAndReadsEveryFileBack({"FAT32 64 MiB", Fat32Volume, "0"}, {Raid5LeftSymmetric});
}

}  // namespace raidlayoutsraid5_test
