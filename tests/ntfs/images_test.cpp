// ctest-labels: ntfs-n1
// File data read through the records equals icat on images made by mkntfs and ntfscp: cluster sizes
// from 512 bytes to 512 KiB, compressed files, a file with 20 named streams in extension records, and
// a file of thousands of fragments (kept compressed in the test data).

#include <gtest/gtest.h>

#include "tests/ntfs/ntfstestutil.h"

namespace images_test {
void FillImage(const std::string& img, TTempDir& dir) {
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("small.txt", "hello world\n"), "small.txt"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("empty.txt", ""), "empty.txt"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("k100.bin", RandomBytes(100001, 1)), "k100.bin"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("m2.bin", RandomBytes(2 << 20, 2) + "tail"), "m2.bin"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("mix.bin", RandomBytes(70000, 3) + std::string(140000, '\0') + "end"),
                     "mix.bin"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("ads.bin", RandomBytes(5000, 4)), "k100.bin", "ads1"));
}

// sample > 1 checks every sample-th file of the folder "fill" only (the fragmentation fixture's filler).
void ExpectAllFilesEqualIcat(const std::string& img, uint32_t blockSize = 512, size_t minFiles = 1, int sample = 1) {
  TMountedImage m(img, blockSize);
  ASSERT_TRUE(m.Mounted) << img;
  size_t n = 0;
  int k = 0;
  for (auto& e : UserFiles(img)) {
    if (sample > 1 && e.Path.rfind("fill/", 0) == 0 && (k++ % sample) != 0) continue;
    const std::string expected = Icat(img, e.Ref());
    const std::string got = ReadStream(m.Volume.get(), e.MFTNo, e.Stream());
    EXPECT_EQ(got.size(), expected.size()) << img << " " << e.Path;
    EXPECT_TRUE(got == expected) << img << " " << e.Path;
    ++n;
  }
  EXPECT_GE(n, minFiles) << img;
}

TEST(NTFSImages, ClusterSizesEqualIcat) {
  NTFS_REQUIRE_TOOLS();
  struct Row {
    int sizeMiB;
    std::vector<std::string> opts;
  };
  const Row rows[] = {{16, {"-c", "512"}},
                      {16, {"-c", "4096"}},
                      {64, {"-c", "65536"}},
                      {80, {"-s", "4096", "-c", "524288"}},
                      {16, {"-C", "-c", "4096"}}};
  for (const auto& row : rows) {
    TTempDir dir;
    const std::string img = dir / "i.img";
    ASSERT_TRUE(MakeNTFSImage(img, row.sizeMiB, row.opts));
    FillImage(img, dir);
    ExpectAllFilesEqualIcat(img, 512, 6);
  }
}

TEST(NTFSImages, TwentyNamedStreamsInExtensionRecords) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "f20.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("main", "main stream\n"), "f20.txt"));
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    names.push_back("S" + std::to_string(100 + i) + std::string(96, 'x'));
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("s", RandomBytes(50 + i * 300, 10 + i)), "f20.txt", names.back()));
  }
  const std::string istat = RunCapture({"istat", img, "64"});
  ASSERT_NE(istat.find("$ATTRIBUTE_LIST"), std::string::npos);
  ExpectAllFilesEqualIcat(img, 512, 21);
  TMountedImage m(img);
  ASSERT_TRUE(m.Mounted);
  std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMFTNo(64, m.Volume.get(), 11));
  ASSERT_TRUE(rec->isValid());
  ASSERT_NE(rec->AttrList, nullptr);
  EXPECT_FALSE(rec->AttrList->isResident());
  std::vector<std::string> listed;
  for (auto& s : rec->StreamList()) listed.push_back(s.first);
  std::sort(listed.begin(), listed.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(listed, names);
}

TEST(NTFSImages, ThousandsOfFragmentsEqualIcat) {
  if (!HaveTool("xz")) GTEST_SKIP() << "tool missing: xz";
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir.WriteFile("frag.img", DecompressXz(SourceDir() + "/tests/ntfs/data/frag.img.xz"));
  ASSERT_GT(TTempDir::ReadFile(img).size(), 1000000u);
  // The big file's data runs number in the thousands (2 KiB holes of a 512-byte-cluster volume).
  const std::string istat = RunCapture({"istat", img, "3810"});
  EXPECT_NE(istat.find("$ATTRIBUTE_LIST"), std::string::npos);
  ExpectAllFilesEqualIcat(img, 512, 20, 100);
}

}  // namespace images_test
