// ctest-labels: ui-dialogs-a
// The RAID window over an exFAT set whose true layout scores far below the best 64, probed with the
// product's whole candidate lists: every layout under which the volume mounts is checked, so the true
// one is still found (the table's last row; the others run beside it).
#include "tests/ui/dialogs/raidlayouts.h"

namespace raidlayoutslowscore_test {

TEST_F(RaidLayoutsTest, ALowScoredTrueLayoutIsCheckedAndFound) {
  for (const TLayoutRow& row : kUntoldLayouts)
    if (!row.FirstSectors) ProbeTellsTheTrueLayoutOrTheTie(row);
}

}  // namespace raidlayoutslowscore_test
