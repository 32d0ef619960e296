// Two threads read different files of one ISO 9660 volume with Joliet names, made by xorriso, at once.
// ctest-labels: two-readers
#include <gtest/gtest.h>

#include "tests/support/fs_tools.h"
#include "tests/support/tempdir.h"
#include "tests/support/tworeaders.h"

namespace tworeaders_test {

TEST_F(TwoReaders, IsoFilesReadAtOnceGiveTheirData) {
  if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso not installed";
  TTempDir dir;
  const auto contents = TwoReadersContents("file", ".bin");
  const std::string iso = MakeIsoOf(dir.Path, contents, "-J");
  ASSERT_FALSE(iso.empty()) << "xorriso";
  TTwoReadersRun run(iso, TScanType::scanBrowse);
  run.ExpectTwoReadersAgree(contents);
}

}  // namespace tworeaders_test
