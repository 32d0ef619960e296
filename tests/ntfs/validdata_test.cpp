// ctest-labels: ntfs
// Data past a stream's initialised size reads as zeros, as icat and ntfs-3g read it, whatever the
// clusters there still hold: a file extended by ntfsfallocate, and files whose initialised size was set
// below their data size (to 0, and to the middle of a cluster).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/ntfs/ntfstestutil.h"

namespace validdata_test {

// Offset in the image of the $DATA attribute header of the record that holds name; -1 when not found.
int64_t FindDataAttr(const std::string& image, const std::string& name) {
  const std::string wide = U16(name);
  for (size_t at = 0; at + 1024 <= image.size(); at += 1024) {
    if (image.compare(at, 4, "FILE") != 0) continue;
    const std::string rec = image.substr(at, 1024);
    if (rec.find(wide) == std::string::npos) continue;
    uint32_t pos = static_cast<uint8_t>(rec[0x14]) | static_cast<uint8_t>(rec[0x15]) << 8;
    while (pos + 0x40 <= rec.size()) {
      uint32_t type = 0, len = 0;
      std::memcpy(&type, rec.data() + pos, 4);
      std::memcpy(&len, rec.data() + pos + 4, 4);
      if (type == 0xFFFFFFFF || len == 0) break;
      if (type == 0x80 && rec[pos + 8] == 1) return static_cast<int64_t>(at + pos);
      pos += len;
    }
  }
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Clusters of a file's $DATA in order (-1 for a sparse one), from its run list.
std::vector<int64_t> DataClusters(const std::string& img, int64_t mftNo) {
  TMountedImage m(img);
  std::vector<int64_t> out;
  if (!m.Mounted) return out;
  std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMFTNo(mftNo, m.Volume.get(), 11));
  if (!rec->isValid() || !rec->SelectStream("")) return out;
  const int64_t clusters = (rec->dataObj->AllocatedSize() + 4095) / 4096;
  for (int64_t vcn = 0; vcn < clusters; ++vcn) {
    int64_t lcn = -1, base = 0;
    uint32_t count = 0, pos = 0;
    out.push_back(rec->dataObj->FindRun(vcn, lcn, count, pos, base) ? lcn : -1);
  }
  return out;
}

int64_t MftNoOf(const std::string& img, const std::string& name) {
  for (auto& e : Fls(img))
    if (e.Path == name) return e.MFTNo;
  return -1;
}

struct TCase {
  const char* what;
  size_t written;     // bytes ntfscp writes
  int64_t allocated;  // ntfsfallocate length (0: none)
  int64_t initSize;   // patched initialised size (-1: as the tools left it)
  bool compressed = false;  // a volume that compresses new files; its clusters are left as they are
};

TEST(NTFSValidData, PastTheInitialisedSizeReadsZerosLikeIcatAndNtfs3g) {
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("ntfscat") || !HaveTool("ntfsfallocate") || !HaveTool("istat")) GTEST_SKIP() << "ntfs-3g tools missing";
  const TCase cases[] = {
      {"extended by ntfsfallocate", 4, 200000, -1},
      {"initialised size 0", 300000, 0, 0},
      {"initialised size inside a cluster", 300000, 0, 5000},
      {"compressed, initialised size inside a compression unit", 300000, 0, 70000, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const std::string img = dir / "v.img";
    std::vector<std::string> format = {"-c", "4096"};
    if (c.compressed) format.push_back("-C");
    ASSERT_TRUE(MakeNTFSImage(img, 16, format));
    // Compressible bytes: runs of a few random values.
    std::string content = RandomBytes(c.written, 7);
    if (c.compressed)
      for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + (i / 97 + i % 3) % 5);
    ASSERT_TRUE(NtfsCp(img, dir.WriteFile("src", content), "f.bin"));
    if (c.allocated) {
      int rc = -1;
      RunCapture({ToolPath("ntfsfallocate"), "-l", std::to_string(c.allocated), img, "f.bin"}, &rc);
      ASSERT_EQ(rc, 0);
    }
    const int64_t mftNo = MftNoOf(img, "f.bin");
    ASSERT_GT(mftNo, 0);
    const std::vector<int64_t> clusters = DataClusters(img, mftNo);
    ASSERT_FALSE(clusters.empty());
    std::string bytes = ReadFile(img);
    const int64_t attr = FindDataAttr(bytes, "f.bin");
    ASSERT_GT(attr, 0);
    if (c.initSize >= 0) Put64(bytes, static_cast<size_t>(attr + 0x38), static_cast<uint64_t>(c.initSize));
    uint64_t dataSize = 0, initSize = 0;
    std::memcpy(&dataSize, bytes.data() + attr + 0x30, 8);
    std::memcpy(&initSize, bytes.data() + attr + 0x38, 8);
    ASSERT_LT(initSize, dataSize);
    // Stale bytes of some earlier file in every cluster past the initialised size.
    for (size_t k = 0; k < clusters.size() && !c.compressed; ++k)
      for (int64_t i = 0; i < 4096; ++i)
        if (clusters[k] > 0 && int64_t(k) * 4096 + i >= int64_t(initSize))
          bytes[size_t(clusters[k] * 4096 + i)] = '\xAB';
    WriteFile(img, bytes);

    const std::string icat = Icat(img, std::to_string(mftNo));
    const std::string ntfs3g = RunCapture({"ntfscat", img, "f.bin"});
    ASSERT_EQ(icat.size(), dataSize);
    EXPECT_TRUE(icat == ntfs3g);
    EXPECT_EQ(icat.find('\xAB', initSize), std::string::npos);

    TMountedImage m(img);
    ASSERT_TRUE(m.Mounted);
    const std::string ours = ReadStream(m.Volume.get(), mftNo, "");
    EXPECT_EQ(ours.size(), icat.size());
    EXPECT_TRUE(ours == icat) << "first stale byte at " << ours.find('\xAB');
    // A read that starts past the initialised size, and one that straddles it.
    std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMFTNo(mftNo, m.Volume.get(), 11));
    ASSERT_TRUE(rec->SelectStream(""));
    const int64_t init = static_cast<int64_t>(initSize);
    for (int64_t from : {init, init + 1, init > 10 ? init - 10 : 0}) {
      std::vector<uint8_t> buf(8192, 0x55);
      int64_t pos = from;
      uint32_t got = 0;
      rec->ReadData(pos, 8192, buf.data(), 8192, got, true);
      ASSERT_EQ(got, 8192u);
      EXPECT_TRUE(std::string(reinterpret_cast<char*>(buf.data()), got) == icat.substr(size_t(from), got)) << from;
    }
  }
}

}  // namespace validdata_test
