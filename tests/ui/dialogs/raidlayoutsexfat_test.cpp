// ctest-labels: ui-dialogs-a
// The RAID window over exFAT sets whose wrong layouts leave half the volume in place: the probe ranks
// the true layout first or tells the tie (the table's exFAT rows probed from the first sector; the
// others run beside them).
#include "tests/ui/dialogs/raidlayouts.h"

namespace raidlayoutsexfat_test {

TEST_F(RaidLayoutsTest, ExFatSetsGetTheTrueLayoutFirstOrTheTieTold) {
  for (const TLayoutRow& row : kUntoldLayouts)
    if (row.Make == MixedExFatVolume && row.FirstSectors) ProbeTellsTheTrueLayoutOrTheTie(row);
}

}  // namespace raidlayoutsexfat_test
