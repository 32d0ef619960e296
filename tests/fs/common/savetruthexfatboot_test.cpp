// ctest-labels: exfat
// exFAT volumes whose start is damaged (only the backup boot sector left, or no boot sector at all)
// and one whose deleted file's hole a driver filled: every file a scan lists reads as the volume holds it.
#include "tests/fs/common/savetruthexfat.h"

namespace exfatrows {

// A fixture of this file's own, so that its rows run as a test of their own.
class ExFATScanTruthBoot : public ExFATScanTruth {};

TEST_P(ExFATScanTruthBoot, DeletedAndLostFileScansReadEveryFileAsWritten) {
  ExpectScansReadEveryFileAsWritten(GetParam(), Temp);
}

INSTANTIATE_TEST_SUITE_P(Boots, ExFATScanTruthBoot,
                         ::testing::Values(TRow{"Root4KBackupBoot", "4K", 4096, false, TRow::BackupOnly},
                                           TRow{"Folder16KBackupBoot", "16K", 16384, true, TRow::BackupOnly},
                                           TRow{"Root4KNoBoot", "4K", 4096, false, TRow::Gone},
                                           TRow{"Root16KNoBoot", "16K", 16384, false, TRow::Gone},
                                           TRow{"Root128KNoBoot", "128K", 131072, false, TRow::Gone},
                                           TRow{"Folder4KNoBoot", "4K", 4096, true, TRow::Gone},
                                           TRow{"RefilledHole4KNoBoot", "4K", 4096, false, TRow::Gone, true, 256 << 20}),
                         RowName);

}  // namespace exfatrows
