// Two threads read different files of one HFS+ volume at once: the HFS+ part of a hybrid image made by
// xorriso, cut out from byte 65536 to the volume's end.
// ctest-labels: two-readers
#include <gtest/gtest.h>

#include "tests/support/fs_tools.h"
#include "tests/support/tempdir.h"
#include "tests/support/tworeaders.h"

namespace tworeaders_test {

uint32_t Be32(const std::string& s, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) | static_cast<uint8_t>(s[at + 3]);
}

TEST_F(TwoReaders, HfsFilesReadAtOnceGiveTheirData) {
  if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso not installed";
  TTempDir dir;
  const auto contents = TwoReadersContents("file", ".bin");
  const std::string iso = MakeIsoOf(dir.Path, contents, "-hfsplus");
  ASSERT_FALSE(iso.empty()) << "xorriso";
  const std::string hybrid = ReadWholeFile(iso);
  ASSERT_GT(hybrid.size(), 65536u + 2048);
  const std::string volume = hybrid.substr(65536);
  ASSERT_EQ(volume.compare(1024, 2, "H+"), 0) << "no HFS+ volume header at 65536";
  const uint64_t bytes = static_cast<uint64_t>(Be32(volume, 1024 + 40)) * Be32(volume, 1024 + 44);
  ASSERT_LE(bytes, volume.size());
  const std::string image = dir.WriteFile("h.img", volume.substr(0, bytes));
  TTwoReadersRun run(image, TScanType::scanBrowse);
  run.ExpectTwoReadersAgree(contents);
}

}  // namespace tworeaders_test
