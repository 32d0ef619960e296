// The scan harness opens images as the program's disk list does: an ext2 image converted to VMDK by
// qemu-img (a sparse image with its descriptor inside, and a descriptor file beside a flat extent)
// browses with the listing of the raw image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace scanimagevmdk_test {

bool HaveTool(const std::string& tool) {
  int rc = -1;
  RunCapture({"sh", "-c", "command -v " + tool}, &rc);
  return rc == 0;
}

// The item lines of scan_image --list (the throughput line left out).
std::string Listing(const std::string& tool, const std::string& image) {
  int rc = -1;
  std::string out = RunCapture({tool, image, "--scan", "browse", "--list"}, &rc);
  EXPECT_EQ(rc, 0) << image;
  // Only the item lines: the summary lines carry timings and the mount state.
  std::string items;
  size_t at = 0;
  for (size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = out.substr(at, end - at + 1);
    if (line.rfind("bytes=", 0) != 0 && line.rfind("mounted=", 0) != 0) items += line;
  }
  return items;
}

TEST(ScanImageVmdk, VmdkBrowsesLikeTheRawImage) {
#ifndef KV_HAVE_BENCH
  GTEST_SKIP() << "the build leaves the benchmarks out, and with them the scan harness";
#endif
  for (const char* t : {"mkfs.ext2", "qemu-img"})
    if (!HaveTool(t)) GTEST_SKIP() << "tool not installed: " << t;
  const char* bin = std::getenv("KV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string tool = std::string(bin) + "/bench/scan_image";
  ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
  TTempDir dir;
  std::filesystem::create_directories(dir / "src/sub");
  std::ofstream(dir / "src/a.bin", std::ios::binary) << std::string(100000, 'a') << "end";
  std::ofstream(dir / "src/sub/b.txt") << "hi\n";
  const std::string raw = dir / "e2.img";
  { std::ofstream(raw, std::ios::binary); }
  ASSERT_EQ(truncate(raw.c_str(), 16 << 20), 0);
  int rc = -1;
  RunCapture({"mkfs.ext2", "-q", "-d", dir / "src", raw}, &rc);
  ASSERT_EQ(rc, 0);
  const std::string expected = Listing(tool, raw);
  ASSERT_NE(expected.find("/sub/b.txt"), std::string::npos) << expected;
  for (const std::string sub : {"monolithicSparse", "monolithicFlat"}) {
    SCOPED_TRACE(sub);
    const std::string vmdk = dir / (sub + ".vmdk");
    RunCapture({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o", "subformat=" + sub, raw, vmdk}, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(Listing(tool, vmdk), expected);
  }
}

}  // namespace scanimagevmdk_test
