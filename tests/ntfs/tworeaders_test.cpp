// Two threads read different files of one NTFS volume at once: made by mkntfs, filled through ntfs-3g
// (or ntfscp where FUSE is not there), small files resident in their records and larger ones in runs.
// ctest-labels: two-readers
#include <gtest/gtest.h>

#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/tworeaders.h"

namespace tworeaders_test {

TEST_F(TwoReaders, NtfsFilesReadAtOnceGiveTheirData) {
  for (const char* t : {"mkntfs", "ntfscp"})
    if (!HaveTool(t)) GTEST_SKIP() << "tool missing: " << t;
  TTempDir dir;
  const auto contents = TwoReadersContents("file", ".bin");
  const std::string img = dir / "n.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16));
  ASSERT_TRUE(FillRoot(img, contents, dir));
  TTwoReadersRun run(img, TScanType::scanBrowse);
  run.ExpectTwoReadersAgree(contents);
}

}  // namespace tworeaders_test
