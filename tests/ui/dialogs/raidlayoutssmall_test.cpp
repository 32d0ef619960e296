// ctest-labels: ui-dialogs-a
// The RAID window over a 20 MB FAT32 volume made by mkfs.fat and mtools, striped by a script of the tests
// and probed with the product's shipped candidate lists, as a user starts the probe: the true layout comes
// first and the set taken with the first row reads every file as it was written.
#include "tests/ui/dialogs/raidlayouts.h"

namespace raidlayoutssmall_test {

TEST_F(RaidLayoutsTest, ASmallVolumeProbedWithTheShippedListsGetsTheTrueLayoutFirst) {
  ProbeRanksTheTrueLayoutFirstAndReadsEveryFileBack({"FAT32 20 MB", SmallFat32Volume, nullptr},
                                                    {Raid0, Raid5LeftSymmetric});
}

}  // namespace raidlayoutssmall_test
