// A Word document (a compound file of 512- and of 4096-byte sectors) whose directory sector lies right before
// its WordDocument stream: the signature table's Word start (the stream's first bytes 512 bytes on) matches at
// that sector, which the document's own sector table places as its directory. Found by its content between
// random bytes, the document is listed whole and nothing is listed inside it; where its directory sector no
// longer reads as one, it ends there, told.
// ctest-labels: carving;carving-docs
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/carving/carve_scan.h"
#include "tests/carving/carvedocs_support.h"
#include "tests/engine/scan_fakes.h"
#include "tests/support/fs_tools.h"

namespace compoundparts_test {

using namespace carvedocs;
constexpr int64_t kAt = 64 * 4096;

class CompoundParts : public ScanTest {
protected:
  void SetUp() override {
    ScanTest::SetUp();
    InstallLogger(TLogLevel::WARNING);
  }
};

TEST_F(CompoundParts, ADocumentIsNotCutAtItsOwnDirectory) {
  const auto& files = WriterFiles();
  if (files.empty()) GTEST_SKIP() << "python3 missing";
  struct TCase {
    const char* What;
    std::string Laid;
    int64_t Size;  // listed with
    bool Told;
  };
  const std::string& small = files.at("word97.doc");
  const std::string& large = files.at("word97-4096.doc");
  // The writer's layout: the header, one sector of the table, the directory, then the stream.
  ASSERT_EQ(small.compare(3 * 512, 4, "\xEC\xA5\xC1\x00", 4), 0);
  ASSERT_EQ(large.compare(3 * 4096, 4, "\xEC\xA5\xC1\x00", 4), 0);
  std::string blankDirectory = small;
  blankDirectory.replace(2 * 512, 512, 512, '\0');
  const TCase cases[] = {
      {"512-byte sectors", small, int64_t(small.size()), false},
      {"4096-byte sectors", large, int64_t(large.size()), false},
      // Nothing tells that the bytes there are its own: the Word start found there ends it.
      {"its directory sector blank", blankDirectory, 2 * 512, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::string image = RandomBytes(size_t(kAt), 3) + c.Laid;
    image += RandomBytes(size_t(64 * 4096 + (4096 - int64_t(image.size()) % 4096) % 4096), 4);
    const std::map<int64_t, TListed> found = CarveBytes(image);
    const auto it = found.find(kAt);
    ASSERT_NE(it, found.end()) << "not found";
    EXPECT_EQ(it->second.Size, c.Size);
    EXPECT_EQ(it->second.Told, c.Told);
    EXPECT_EQ(Sha256Hex(it->second.Data), Sha256Hex(c.Laid.substr(0, size_t(c.Size)))) << "not its bytes";
    if (!c.Told) {
      EXPECT_EQ(it->second.Mime, "application/msword");
      for (const auto& [start, item] : found)
        EXPECT_FALSE(start > kAt && start < kAt + int64_t(c.Laid.size())) << item.Mime << " listed at " << start - kAt;
    }
  }
}

// A document of 8 MB whose sector table goes on in a list sector past the header's 109 slots: measured to its
// last sector through that list, wherever the writer put its tables.
TEST_F(CompoundParts, ADocumentWhoseTableGoesOnInAListSectorIsMeasuredWhole) {
  for (const char* layout : {"tail", "head"}) {
    SCOPED_TRACE(layout);
    TTempDir dir;
    const char* src = std::getenv("KV_SOURCE_DIR");
    int rc = -1;
    RunCapture({Python3(), std::string(src ? src : ".") + "/tests/support/compoundfile.py", dir / "large.doc", "7",
                "8000000", layout},
               &rc);
    ASSERT_EQ(rc, 0);
    const std::string doc = TTempDir::ReadFile(dir / "large.doc");
    ASSERT_EQ(doc[0x48], '\x01') << "the writer wrote no list sector";
    std::string image = RandomBytes(size_t(kAt), 3) + doc;
    image += RandomBytes(size_t(64 * 4096 + (4096 - int64_t(image.size()) % 4096) % 4096), 4);
    const std::map<int64_t, TListed> found = CarveBytes(image);
    const auto it = found.find(kAt);
    ASSERT_NE(it, found.end()) << "not found";
    EXPECT_EQ(it->second.Size, int64_t(doc.size()));
    EXPECT_FALSE(it->second.Told);
    EXPECT_EQ(Sha256Hex(it->second.Data), Sha256Hex(doc)) << "not its bytes";
  }
}

}  // namespace compoundparts_test
