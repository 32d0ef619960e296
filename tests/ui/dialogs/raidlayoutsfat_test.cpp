// ctest-labels: ui-dialogs-a
// The RAID window over FAT32 sets whose wrong layouts leave half the volume in place: the probe ranks
// the true layout first or tells the tie (the table's FAT32 rows; the others run beside them).
#include "tests/ui/dialogs/raidlayouts.h"

namespace raidlayoutsfat_test {

TEST_F(RaidLayoutsTest, Fat32SetsGetTheTrueLayoutFirstOrTheTieTold) {
  for (const TLayoutRow& row : kUntoldLayouts)
    if (row.Make == MixedFat32Volume) ProbeTellsTheTrueLayoutOrTheTie(row);
}

}  // namespace raidlayoutsfat_test
