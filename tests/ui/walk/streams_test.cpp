// ctest-labels: ui-walk
// A deleted NTFS file with many named streams, one of the records holding them gone: the save writes the
// file and the streams still there, and its finished message names each lost stream with the reason.
#include <fstream>
#include <regex>

#include "tests/support/run_capture.h"
#include "tests/ui/walk/walkdriver.h"

namespace streams_test {
using namespace walk;

std::string StreamName(int s) { return "T" + std::to_string(100 + s) + std::string(90, 'y'); }

struct TStreamsImage {
  std::string Path, Why;
  std::set<std::string> Lost;  // the streams of the zeroed record
};

// NTFS with "ads.txt" and 30 named streams written by ntfscp (they spill into extension records); the
// file then deleted as a driver deletes it, and the extension record holding most of them zeroed.
TStreamsImage MakeStreamsImage(const TTempDir& dir) {
  TStreamsImage image;
  for (const char* tool : {"mkntfs", "ntfscp", "ntfsinfo", "istat"})
    if (!HaveTool(tool)) image.Why = std::string("tool missing: ") + tool;
  if (!image.Why.empty()) return image;
  image.Path = dir / "walk-streams.img";
  { std::ofstream(image.Path, std::ios::binary | std::ios::trunc); }
  if (truncate(image.Path.c_str(), 16 << 20) != 0 || !Run({"mkntfs", "-F", "-Q", "-q", image.Path})) {
    image.Why = "mkntfs failed";
    return image;
  }
  if (!Run({"ntfscp", "-f", image.Path, dir.WriteFile("main.txt", "main\n"), "ads.txt"})) image.Why = "ntfscp failed";
  for (int s = 0; s < 30 && image.Why.empty(); ++s)
    if (!Run({"ntfscp", "-f", "-N", StreamName(s), image.Path, dir.WriteFile("s.bin", Pattern(300 + s, 90 + s)), "ads.txt"}))
      image.Why = "ntfscp of a stream failed";
  if (!image.Why.empty()) return image;
  // Where each stream lies, as ntfsinfo shows it.
  const std::string info = RunCapture({"ntfsinfo", "-F", "/ads.txt", image.Path});
  std::smatch m;
  if (!std::regex_search(info, m, std::regex(R"(Dumping Inode (\d+))"))) {
    image.Why = "ntfsinfo did not show the file";
    return image;
  }
  const int64_t no = std::stoll(m[1]);
  std::map<int64_t, std::set<std::string>> byRecord;
  std::stringstream ss(info);
  std::string line;
  int64_t in = -1;
  while (std::getline(ss, line)) {
    if (std::regex_search(line, m, std::regex(R"(^Dumping attribute \$DATA \(0x80\) from mft record (\d+))")))
      in = std::stoll(m[1]);
    else if (line.rfind("Dumping", 0) == 0)
      in = -1;
    else if (in >= 0 && in != no && std::regex_search(line, m, std::regex(R"(Attribute name:\s*'(.*)')")))
      byRecord[in].insert(m[1]);
  }
  int64_t lostNo = -1;
  for (auto& [rec, names] : byRecord)
    if (lostNo < 0 || names.size() > byRecord[lostNo].size()) lostNo = rec;
  if (lostNo < 0 || byRecord[lostNo].size() < 2 || byRecord[lostNo].size() > 5) {
    image.Why = "the streams did not spill into an extension record as expected";
    return image;
  }
  image.Lost = byRecord[lostNo];
  const char* src = std::getenv("KV_SOURCE_DIR");
  const std::string del = std::string(src ? src : ".") + "/tests/ntfs/ntfsdelete.py";
  // Deleted as a driver deletes it: its extension records are freed with it.
  for (const char* step : {"free", "extensions", "mft"})
    if (!Run({Python3(), del, image.Path, std::to_string(no), step})) image.Why = "ntfsdelete.py failed";
  // A fresh volume's $MFT is one run from the cluster the boot sector names, 1 KiB a record.
  std::fstream f(image.Path, std::ios::in | std::ios::out | std::ios::binary);
  unsigned char boot[512] = {};
  f.read(reinterpret_cast<char*>(boot), 512);
  uint64_t mftLcn = 0;
  for (int i = 7; i >= 0; --i) mftLcn = (mftLcn << 8) | boot[0x30 + i];
  const uint64_t cluster = uint64_t(boot[11] | (boot[12] << 8)) * boot[13];
  const std::string zeros(1024, '\0');
  f.seekp(static_cast<std::streamoff>(mftLcn * cluster + uint64_t(lostNo) * 1024));
  f.write(zeros.data(), 1024);
  if (!f) image.Why = "zeroing the record failed";
  return image;
}

class StreamsWalk : public WalkTest {};

TEST_F(StreamsWalk, SavingADeletedFileNamesEachStreamWhoseRecordIsGone) {
  const TStreamsImage image = MakeStreamsImage(Images);
  if (!image.Why.empty()) GTEST_SKIP() << image.Why;
  const std::string saveFolder = Images / "saved";
  RunProgram([&] {
    ASSERT_TRUE(ScanImage(image.Path, TScanType::scanDeletedFiles));
    ASSERT_EQ(ContentPage(), W().TabSheetWizardRecover);
    ASSERT_TRUE(OpenFolderListing("ads.txt"));
    const size_t askedBefore = Fake.Asked.size();
    ASSERT_TRUE(SaveAllShown(saveFolder));
    ASSERT_GT(Fake.Asked.size(), askedBefore) << "the save ended without a word";
    const TFakeDialogs::TAsked& told = Fake.Asked.back();
    EXPECT_EQ(told.Kind, TMsgDlgType::Error) << told.Text;
    const std::string text = Tr("other_savefail_streamlost");
    const std::string why = text.substr(text.find("{0}") + 3);
    for (const std::string& name : image.Lost)
      EXPECT_NE(told.Text.find("ads.txt:" + name + why), std::string::npos) << name << " not named with the reason: " << told.Text;
  });
  ASSERT_EQ(Exit, 0);
  // The other streams are written whole, the lost ones not at all.
  int streams = 0;
  for (const auto& [rel, sha] : FilesBelow(saveFolder)) {
    const size_t colon = rel.find("ads.txt:");
    if (colon == std::string::npos) continue;
    ++streams;
    const std::string name = rel.substr(colon + 8);
    EXPECT_FALSE(image.Lost.count(name)) << rel << " written though its record is gone";
    const int s = std::stoi(name.substr(1, 3)) - 100;
    EXPECT_EQ(sha, Sha256Hex(Pattern(300 + s, 90 + s))) << rel;
  }
  EXPECT_EQ(streams, 30 - static_cast<int>(image.Lost.size()));
}

}  // namespace streams_test
