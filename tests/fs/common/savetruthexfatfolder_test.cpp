// ctest-labels: exfat
// exFAT volumes of every cluster size with the files in a folder: every file a deleted-file or lost-file
// scan lists reads byte for byte as the volume holds it.
#include "tests/fs/common/savetruthexfat.h"

namespace exfatrows {

// A fixture of this file's own, so that its rows run as a test of their own.
class ExFATScanTruthFolder : public ExFATScanTruth {};

TEST_P(ExFATScanTruthFolder, DeletedAndLostFileScansReadEveryFileAsWritten) {
  ExpectScansReadEveryFileAsWritten(GetParam(), Temp);
}

INSTANTIATE_TEST_SUITE_P(Folder, ExFATScanTruthFolder,
                         ::testing::Values(TRow{"Folder4K", "4K", 4096, true},
                                           TRow{"Folder32K", "32K", 32768, true},
                                           TRow{"Folder128K", "128K", 131072, true},
                                           TRow{"Folder256K", "256K", 262144, true},
                                           TRow{"Folder512K", "512K", 524288, true},
                                           TRow{"Folder1M", "1M", 1048576, true}),
                         RowName);

}  // namespace exfatrows
