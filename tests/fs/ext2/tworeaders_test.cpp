// Two threads read different files of one ext2 or ext3 volume made by mke2fs -d at once.
// ctest-labels: two-readers
#include <gtest/gtest.h>

#include "tests/support/fs_tools.h"
#include "tests/support/tempdir.h"
#include "tests/support/tworeaders.h"

namespace tworeaders_test {

TEST_F(TwoReaders, Ext2FilesReadAtOnceGiveTheirData) {
  if (!HaveTool("mke2fs")) GTEST_SKIP() << "mke2fs (e2fsprogs) not installed";
  const auto contents = TwoReadersContents("f", ".bin");
  for (const char* kind : {"ext2", "ext3"}) {
    SCOPED_TRACE(kind);
    TTempDir dir;
    WriteContents(dir / "src", contents);
    int rc = -1;
    RunCapture({"mke2fs", "-q", "-F", "-t", kind, "-b", "1024", "-d", dir / "src", dir / "e.img", "8M"}, &rc);
    ASSERT_EQ(rc, 0) << "mke2fs";
    TTwoReadersRun run(dir / "e.img", TScanType::scanBrowse);
    run.ExpectTwoReadersAgree(contents);
  }
}

}  // namespace tworeaders_test
