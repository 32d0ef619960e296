// The text analyser with libmagic: a run of text blocks ends with its last text block and the text its
// next block begins with before the zeros of its slack, keywords are found across piece boundaries, and
// libmagic's names map to the program's.
// ctest-labels: carving;carving-docs
#include <gtest/gtest.h>

#include "carvedocs_support.h"
#include "carving/formats/textclassify.h"
#include "engine/recoveryoptions.h"

TStreamAnalyser* CreateTextStreamAnalyser(const TFormatContext&);

namespace carvetext_test {
using namespace carvedocs;

std::string Prose(size_t size) {
  const std::string line = "The quick brown fox jumps over the lazy dog near the river bank.\n";
  std::string out;
  while (out.size() < size) out += line;
  out.resize(size - 1);
  return out + "\n";
}

class Text : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    InstallLogger(TLogLevel::WARNING);
  }
};

TEST_F(Text, MagicNamesMapToTheProgramsTypes) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"text/plain", "us-ascii", "text/plain; charset=us-ascii"},
      {"text/plain", "utf-16le", "text/plain; charset=utf-16"},
      {"text/plain", "utf-16be", "text/plain; charset=utf-16"},
      {"text/plain", "unknown-8bit", "text/plain; charset=unknown"},
      {"text/x-c", "us-ascii", "text/c"},
      {"text/x-c++", "us-ascii", "text/c++"},
      {"text/x-makefile", "us-ascii", "text/makefile"},
      {"text/x-po", "utf-8", "text/po"},
      {"message/rfc822", "us-ascii", "text/mail"},
      {"message/news", "us-ascii", "text/news"},
      {"application/octet-stream", "binary", ""},
      {"text/plain", "binary", ""},
      {"image/png", "us-ascii", ""},
  };
  for (const auto& [type, encoding, expected] : cases) EXPECT_EQ(TextMimeFromMagic(type, encoding), expected) << type;
}

TEST_F(Text, RunEndsWithItsLastTextBlockAndTheZipAfterItIsCarved) {
  int rc = -1;
  RunCapture({"zip", "-v"}, &rc);
  if (rc != 0) GTEST_SKIP() << "zip missing";
  TTempDir dir;
  dir.WriteFile("a.txt", Prose(5000));
  RunCapture({"zip", "-q", "-j", dir / "a.zip", dir / "a.txt"}, &rc);
  const std::string zip = ReadFile(dir / "a.zip");
  ASSERT_FALSE(zip.empty());
  const std::string text = Prose(3 * 512);
  TCarveScan scan(1 << 20, {{65536, text}, {65536 + 3 * 512, zip}});
  scan.Run(TRecoveryOption::textDetection, false);
  const auto items = scan.Items();
  ASSERT_TRUE(items.count("text/plain; charset=us-ascii/128.txt"));
  EXPECT_EQ(items.at("text/plain; charset=us-ascii/128.txt"), 3 * 512);
  ASSERT_TRUE(items.count("application/zip-compressed/131.zip"));
  EXPECT_EQ(items.at("application/zip-compressed/131.zip"), static_cast<int64_t>(zip.size()));
}

// A text whose last block is padded with zeros ends with its last byte; one followed by another file's
// bytes in the same block ends with its last whole block, as nothing tells where in that block it stops.
TEST_F(Text, TheLastBlockPaddedWithZerosEndsWithItsText) {
  const std::string text = Prose(3 * 512 + 200);
  for (const bool zeros : {true, false}) {
    SCOPED_TRACE(zeros ? "zeros after it" : "other bytes after it");
    std::vector<uint8_t> disk = Planted(text, 4096, 0);
    disk.resize(4096 + 4 * 512, 0);
    if (!zeros) disk[4096 + text.size() + 10] = 0x9C;
    disk.resize(disk.size() + 4096, 0xE5);
    TAnalyserRun run(CreateTextStreamAnalyser, disk);
    run.Analyser->Options = TRecoveryOption::textDetection;
    ASSERT_TRUE(run.At(4096));
    EXPECT_EQ(run.Result.GetSize(), zeros ? int64_t(text.size()) : 3 * 512);
  }
}

TEST_F(Text, KeywordAcrossAPieceBoundaryIsFound) {
  std::string text = Prose(4096);
  text.replace(2044, 8, "KVNEEDLE");  // crosses byte 2048 of the run
  std::vector<uint8_t> disk(4096, 0);
  disk.insert(disk.end(), text.begin(), text.end());
  disk.resize(disk.size() + 4096, 0);
  TAnalyserRun run(CreateTextStreamAnalyser, disk);
  run.Analyser->Options = TRecoveryOption::textDetection | TRecoveryOption::keepKeywordTexts;
  SetTextKeywords(run.Analyser.get(), {"KVNEEDLE"});
  ASSERT_TRUE(run.At(4096));
  EXPECT_EQ(run.Result.Start, 4096);
  EXPECT_EQ(run.Result.Stop, 8191);
  EXPECT_EQ(run.Result.MimeType, "text/plain; charset=us-ascii");
  SetTextKeywords(run.Analyser.get(), {"ABSENT"});
  EXPECT_FALSE(run.At(4096));
  SetTextKeywords(run.Analyser.get(), {});
  EXPECT_FALSE(run.At(4096));
  // Without option 0x10000 at scan time nothing is text.
  run.Analyser->Options = 0;
  EXPECT_FALSE(run.At(4096));
}

}  // namespace carvetext_test
