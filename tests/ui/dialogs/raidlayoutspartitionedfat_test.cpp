// ctest-labels: ui-dialogs-a
// The RAID window over sets that hold a partitioned disk with FAT32 (a GPT by sgdisk or an MBR by sfdisk,
// the volume with deleted files in a partition at 1 MiB): the probe reads through the table and checks the
// volume it lists as it checks a bare one, so the true layout comes first or the tie is told. Probed from
// the first sector to keep the run short.
#include "tests/ui/dialogs/raidlayouts.h"

namespace raidlayoutspartitionedfat_test {

const RaidLayoutsTest::TLayoutRow kPartitionedFatLayouts[] = {
    {"GPT disk with FAT32, RAID 5 over 3, 64 KiB", GptFat32Disk, Raid5LeftSymmetric, "0"},
    {"GPT disk with FAT32, RAID 0 over 2, 64 KiB", GptFat32Disk, Raid0, "0"},
    {"MBR disk with FAT32, RAID 5 over 3, 64 KiB", MbrFat32Disk, Raid5LeftSymmetric, "0"},
};

TEST_F(RaidLayoutsTest, PartitionedFat32DisksGetTheTrueLayoutFirstOrTheTieTold) {
  for (const TLayoutRow& row : kPartitionedFatLayouts) ProbeTellsTheTrueLayoutOrTheTie(row);
}

}  // namespace raidlayoutspartitionedfat_test
