// What a file's name says of its first bytes, the place a RAID layout check reads for each such file:
// files of real formats made at test time fit their names in any case of the extension, the same names
// over other bytes do not, and names of no sure kind or heads too short to tell judge nothing.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/kindsignature.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace {

std::string SourceDir() {
  const char* s = std::getenv("KV_SOURCE_DIR");
  return s ? s : ".";
}

TKindFit Fit(const std::string& name, const std::string& head) {
  return FileHeadFitsName(name, reinterpret_cast<const uint8_t*>(head.data()), head.size());
}

TEST(KindSignature, RealFilesFitTheirNamesAndOtherBytesDoNot) {
  TTempDir dir;
  const std::vector<std::string> names = {"a.jpg", "b.png", "c.gif", "d.pdf", "e.zip", "f.docx", "g.wav"};
  std::vector<std::string> args = {Python3(), SourceDir() + "/tests/support/kindfiles.py", dir.Path, "3"};
  for (const std::string& n : names) args.push_back(n + ":20000");
  int code = -1;
  const std::string out = RunCapture(args, &code);
  ASSERT_EQ(code, 0) << out;
  const std::string noise = TTempDir::ReadFile(dir / "e.zip").substr(1000, kKindHeadBytes);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const std::string head = TTempDir::ReadFile(dir / n).substr(0, kKindHeadBytes);
    EXPECT_EQ(Fit(n, head), TKindFit::Fits);
    std::string upper = n;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Fit(upper, head), TKindFit::Fits);
    // Read from where another file's middle lies.
    EXPECT_EQ(Fit(n, noise), TKindFit::DoesNotFit);
    // Too few bytes to tell.
    EXPECT_EQ(Fit(n, head.substr(0, 2)), TKindFit::Unknown);
  }
  const std::string jpeg = TTempDir::ReadFile(dir / "a.jpg").substr(0, kKindHeadBytes);
  for (const char* vague : {"notes.txt", "data.bin", "letter.doc", "noextension", "trailing.", "a.jpg.part"})
    EXPECT_EQ(Fit(vague, jpeg), TKindFit::Unknown) << vague;
  // One kind named by several extensions.
  EXPECT_EQ(Fit("photo.JPEG", jpeg), TKindFit::Fits);
  EXPECT_EQ(Fit("sheet.xlsx", TTempDir::ReadFile(dir / "e.zip").substr(0, 64)), TKindFit::Fits);
}

}  // namespace
