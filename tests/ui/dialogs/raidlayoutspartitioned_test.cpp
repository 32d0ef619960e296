// ctest-labels: ui-dialogs-a
// The RAID window over sets that hold a partitioned disk (a GPT by sgdisk with NTFS, the volume in a
// partition at 1 MiB; FAT32 disks in raidlayoutspartitionedfat_test.cpp): the probe reads through the
// table and checks the volume it lists as it checks a bare one, so the true layout comes first or the tie
// is told. The first row is probed with the
// product's whole candidate lists, as a user starts the probe; the others from the first sector to keep
// the run short (a partitioned disk's table lies at its start as a bare volume's boot sector does).
#include "tests/ui/dialogs/raidlayouts.h"

namespace raidlayoutspartitioned_test {

const RaidLayoutsTest::TLayoutRow kPartitionedLayouts[] = {
    {"GPT disk with NTFS, RAID 5 over 3, 64 KiB", GptNtfsDisk, Raid5LeftSymmetric, nullptr},
    {"GPT disk with NTFS, RAID 0 over 2, 64 KiB", GptNtfsDisk, Raid0, "0"},
};

TEST_F(RaidLayoutsTest, GptNtfsDisksGetTheTrueLayoutFirstOrTheTieTold) {
  for (const TLayoutRow& row : kPartitionedLayouts) ProbeTellsTheTrueLayoutOrTheTie(row);
}

}  // namespace raidlayoutspartitioned_test
