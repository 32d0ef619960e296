// ctest-labels: ntfs-n1
// The LZNT1 decompressor: damaged chunks fail inside their buffers, and a real unit made by mkntfs -C
// decodes to what icat shows.

#include <gtest/gtest.h>

#include "fs/ntfs/lznt1.h"
#include "tests/ntfs/ntfstestutil.h"

namespace lznt1_test {
std::vector<uint8_t> Chunk(bool compressed, const std::string& body) {
  std::vector<uint8_t> v;
  const uint16_t hdr = static_cast<uint16_t>((compressed ? 0xB000 : 0x3000) | ((body.size() - 1) & 0x0FFF));
  v.push_back(static_cast<uint8_t>(hdr & 0xFF));
  v.push_back(static_cast<uint8_t>(hdr >> 8));
  v.insert(v.end(), body.begin(), body.end());
  return v;
}
std::string Tok(uint16_t t) { return std::string{static_cast<char>(t & 0xFF), static_cast<char>(t >> 8)}; }

TEST(LZNT1, DamagedChunksFailWithoutLeavingTheirBuffers) {
  struct Row {
    const char* what;
    std::vector<uint8_t> source;  // exactly the bytes given to the decoder (heap, for ASan)
    bool ok;
    std::string expected;
  };
  std::vector<Row> rows;
  {
    // "ab" then a reference (displacement 2, length 4): "ababab".
    auto c = Chunk(true, std::string("\x04", 1) + "ab" + Tok(static_cast<uint16_t>(((2 - 1) << 12) | (4 - 3))));
    rows.push_back({"valid compressed chunk", c, true, "ababab"});
  }
  {
    auto c = Chunk(true, std::string("\x00", 1) + "abcdefgh");
    c.pop_back();  // the data end now lies one byte past the source
    rows.push_back({"data end is the byte after the source", c, false, ""});
  }
  {
    // A reference token whose second byte would lie past the chunk.
    auto c = Chunk(true, std::string("\x02", 1) + "a" + std::string("\x01", 1));
    rows.push_back({"token at the last byte", c, false, ""});
  }
  {
    auto c = Chunk(true, std::string("\x02", 1) + "a" + Tok(static_cast<uint16_t>(((3 - 1) << 12) | 0)));
    rows.push_back({"displacement beyond the output position", c, false, ""});
  }
  {
    auto c = Chunk(true, std::string("\x01", 1) + Tok(0x0000));
    rows.push_back({"first token is a reference", c, false, ""});
  }
  {
    std::vector<uint8_t> c = {0xFF, 0x3F};
    c.resize(102, 'u');
    rows.push_back({"uncompressed chunk with 100 source bytes left", c, false, ""});
  }
  {
    std::vector<uint8_t> c = {0xFF, 0x3F};
    c.resize(2 + 4096, 'u');
    rows.push_back({"whole uncompressed chunk", c, true, std::string(4096, 'u')});
  }
  for (auto& row : rows) {
    std::vector<uint8_t> dest(4096, 0xEE);
    uint32_t produced = 0;
    const bool ok = DecompressBufLZ77(row.source.data(), dest.data(), static_cast<uint32_t>(row.source.size()),
                                      static_cast<uint32_t>(dest.size()), produced);
    EXPECT_EQ(ok, row.ok) << row.what;
    if (row.ok) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(dest.data()), row.expected.size()), row.expected) << row.what;
    }
  }
  // A reference that would write past a small destination.
  auto c = Chunk(true, std::string("\x02", 1) + "a" + Tok(static_cast<uint16_t>(0 << 12 | (100 - 3))));
  std::vector<uint8_t> dest(10);
  uint32_t produced = 0;
  EXPECT_FALSE(DecompressBufLZ77(c.data(), dest.data(), static_cast<uint32_t>(c.size()), 10, produced));
}

TEST(LZNT1, CompressedFilesOfAnImageEqualIcat) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "c.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-C", "-c", "4096"}));
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "compressible line " + std::to_string(i % 97) + "\n";
  const std::string zeros = RandomBytes(30000, 2) + std::string(3 * 65536, '\0') + text + std::string(70000, '\0');
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("t.txt", text), "t.txt"));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("z.bin", zeros), "z.bin"));
  TMountedImage m(img);
  ASSERT_TRUE(m.Mounted);
  int n = 0;
  for (auto& e : UserFiles(img)) {
    EXPECT_EQ(ReadStream(m.Volume.get(), e.MFTNo, e.Stream()), Icat(img, e.Ref())) << e.Path;
    ++n;
  }
  EXPECT_EQ(n, 2);
  // The text file is stored compressed: fewer clusters than its size needs.
  std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMFTNo(UserFiles(img)[0].MFTNo, m.Volume.get(), 11));
  ASSERT_TRUE(rec->dataObj);
  EXPECT_TRUE(rec->dataObj->isCompressed());
}

}  // namespace lznt1_test
