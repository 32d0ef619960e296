// Two threads read different files of one exFAT volume at once: made by mkfs.exfat and filled by the
// writer, with contiguous files, fragmented ones and ones without a cluster chain.
// ctest-labels: two-readers
#include <gtest/gtest.h>

#include "tests/fs/exfat/exfat_fixture.h"
#include "tests/support/tworeaders.h"

namespace tworeaders_test {

TEST_F(TwoReaders, ExFATFilesReadAtOnceGiveTheirData) {
  TTempDir dir;
  const TExFATImage image = MakeExFATImage(dir, "x.img", 8 << 20, "4K", "TWO", R"([
    {"op":"mkdir","path":"/d"},
    {"op":"file","path":"/a0.bin","size":300,"layout":"contiguous","seed":1},
    {"op":"file","path":"/d/a1.bin","size":5000,"layout":"fragmented","seed":2},
    {"op":"file","path":"/a2.bin","size":70001,"layout":"nofatchain","seed":3},
    {"op":"file","path":"/d/a3.bin","size":200000,"layout":"fragmented","seed":4},
    {"op":"file","path":"/a4.bin","size":333333,"layout":"contiguous","seed":5},
    {"op":"file","path":"/d/a5.bin","size":17,"layout":"swapped","seed":6}
  ])");
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  TTwoReadersRun run(image.path, TScanType::scanBrowse);
  ASSERT_TRUE(run.Opened);
  // The writer names each file's digest; one read alone must give it before two threads try.
  std::map<std::string, std::string> contents;
  const auto files = FilesByName(run.Engine->FRootItem);
  for (const auto& [path, written] : image.files) {
    const std::string name = path.substr(path.rfind('/') + 1);
    ASSERT_TRUE(files.count(name)) << path;
    contents[name] = ReadItemData(files.at(name));
    ASSERT_EQ(Sha256(contents[name]), written.sha256) << path;
  }
  ASSERT_EQ(contents.size(), 6u);
  run.ExpectTwoReadersAgree(contents);
}

}  // namespace tworeaders_test
