// ctest-labels: exfat
// exFAT volumes of every cluster size with the files in the root: every file a deleted-file or lost-file
// scan lists reads byte for byte as the volume holds it (in a folder: savetruthexfatfolder_test.cpp).
#include "tests/fs/common/savetruthexfat.h"

namespace exfatrows {

// A fixture of this file's own, so that its rows run as a test of their own.
class ExFATScanTruthRoot : public ExFATScanTruth {};

TEST_P(ExFATScanTruthRoot, DeletedAndLostFileScansReadEveryFileAsWritten) {
  ExpectScansReadEveryFileAsWritten(GetParam(), Temp);
}

INSTANTIATE_TEST_SUITE_P(Root, ExFATScanTruthRoot,
                         ::testing::Values(TRow{"Root4K", "4K", 4096, false},
                                           TRow{"Root32K", "32K", 32768, false},
                                           TRow{"Root128K", "128K", 131072, false},
                                           TRow{"Root256K", "256K", 262144, false},
                                           TRow{"Root512K", "512K", 524288, false},
                                           TRow{"Root1M", "1M", 1048576, false}),
                         RowName);

}  // namespace exfatrows
