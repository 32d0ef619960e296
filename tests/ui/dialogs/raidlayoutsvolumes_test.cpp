// ctest-labels: ui-dialogs-a
// The RAID window over 64 MiB exFAT and NTFS volumes made by their own tools and striped by a script of
// the tests: every stripe size from the first sector mounts and the scores alone put others first (the
// exFAT set as the FAT32 one), yet the probe ranks the true layout first and the set taken with the first
// row reads every file as it was written. Probed from first sector 0 alone to keep the run short.
#include "tests/ui/dialogs/raidlayouts.h"

namespace raidlayoutsvolumes_test {

TEST_F(RaidLayoutsTest, ExFatAndNtfsGetTheTrueLayoutFirstAndTheirSetsReadEveryFileBack) {
  for (const TVolumeKind& kind :
       {TVolumeKind{"exFAT 64 MiB", ExFatVolume, "0"}, TVolumeKind{"NTFS 64 MiB", NtfsVolume, "0"}})
    ProbeRanksTheTrueLayoutFirstAndReadsEveryFileBack(kind, {Raid0, Raid5LeftSymmetric});
}

}  // namespace raidlayoutsvolumes_test
