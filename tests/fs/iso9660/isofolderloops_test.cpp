// A damaged ISO 9660 image (made by xorriso with Joliet names) whose folder record names the extent of a
// folder above it (the root's, or its own parent's) in both trees: listed, it would hold that folder's
// records again. Browse and the save of everything listed never enter it: it is saved empty and told once,
// every file once.

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "storage/imagedisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/folderloops.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace isofolderloops_test {

constexpr size_t kSector = 2048;

// The byte offsets of the folder records named name in any folder of the image: in the primary tree (the
// name as it stands) and in the Joliet tree (the name in UCS-2, as Joliet writes it).
struct TRecordsNamed {
  std::vector<size_t> Primary, Joliet;
};
TRecordsNamed FolderRecords(const std::string& bytes, const std::string& name) {
  std::string joliet;
  for (const char ch : name) joliet += std::string(1, '\0') + static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  TRecordsNamed found;
  for (size_t sector = 16 * kSector; sector + kSector <= bytes.size(); sector += kSector)
    for (size_t at = sector; at + 34 <= sector + kSector;) {
      const auto* r = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      if (r[0] < 34 || at + r[0] > sector + kSector) break;
      const std::string recordName(reinterpret_cast<const char*>(r + 33), std::min<size_t>(r[32], r[0] - 33));
      if (r[25] & 2) {
        if (recordName == name) found.Primary.push_back(at);
        if (recordName == joliet) found.Joliet.push_back(at);
      }
      at += r[0];
    }
  return found;
}

struct TLoopCase {
  const char* What;
  bool AtTheRoot;   // the folder names the root's extent, else its parent's
  const char* At;   // the folder it points back at, as Browse names it
};

class IsoFolderLoops : public LoggedTest, public ::testing::WithParamInterface<TLoopCase> {};

TEST_P(IsoFolderLoops, TheFolderIsSavedEmptyAndEveryFileOnce) {
  if (!HaveTool("xorriso")) GTEST_SKIP() << "xorriso not installed";
  InstallLogger(TLogLevel::WARNING);
  const TLoopCase& c = GetParam();
  TTempDir dir;
  const std::string source = dir / "src";
  std::filesystem::create_directories(source + "/docs/sub");
  std::ofstream(source + "/docs/a.txt") << "in docs\n";
  std::ofstream(source + "/docs/sub/deep.txt") << "deep\n";
  std::ofstream(source + "/top.txt") << "top\n";
  const std::string img = dir / "loops.iso";
  int code = -1;
  RunCapture({"xorriso", "-as", "mkisofs", "-J", "-V", "LOOPS", "-o", img, source}, &code);
  ASSERT_EQ(code, 0);
  std::string bytes = TTempDir::ReadFile(img);
  // In each tree (primary, Joliet) the sub-folder's record is given the extent of the root or of docs there.
  const TRecordsNamed subs = FolderRecords(bytes, "SUB"), docs = FolderRecords(bytes, "DOCS");
  ASSERT_EQ(subs.Primary.size(), 1u);
  ASSERT_EQ(subs.Joliet.size(), 1u);
  ASSERT_EQ(docs.Primary.size(), 1u);
  ASSERT_EQ(docs.Joliet.size(), 1u);
  // The root folders' records lie in the primary descriptor (sector 16) and the Joliet one (sector 17).
  ASSERT_EQ(static_cast<uint8_t>(bytes[17 * kSector]), 2) << "the Joliet descriptor";
  const size_t rootPrimary = 16 * kSector + 156, rootJoliet = 17 * kSector + 156;
  const auto pointAt = [&bytes](size_t record, size_t from) {
    std::memcpy(bytes.data() + record + 2, bytes.data() + from + 2, 16);  // the extent and the size, both byte orders
  };
  pointAt(subs.Primary[0], c.AtTheRoot ? rootPrimary : docs.Primary[0]);
  pointAt(subs.Joliet[0], c.AtTheRoot ? rootJoliet : docs.Joliet[0]);
  std::ofstream(img, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  TImageDisk disk(img);
  const folderloops::TSavedAll saved = folderloops::ScanAndSaveAll(&disk, TScanType::scanBrowse, dir / "saved", Capture);
  ASSERT_NE(saved.Engine, nullptr);
  EXPECT_EQ(saved.Files, (std::multimap<std::string, std::string>{{"a.txt", "in docs\n"}, {"top.txt", "top\n"}}));
  EXPECT_EQ(saved.Folders, 2);  // docs and docs/sub
  EXPECT_EQ(saved.EmptyFolders, 1);
  const TSaveParams& p = *saved.Engine->FSaveParams;
  EXPECT_EQ(p.FErrorCount, 0);
  EXPECT_EQ(p.FPointsBackCount, 1);
  EXPECT_EQ(saved.Engine->FSizeParams->overAllCount, 2);
  EXPECT_EQ(saved.Told, 1);
  EXPECT_EQ(folderloops::CheckMarked(saved.Engine->FRootItem, [](const std::string& name) { return name == "sub"; }, c.At), 1);
  saved.Engine->setDisk(nullptr);
}

const TLoopCase kCases[] = {
    {"FolderAtTheRootsExtent", true, "/"},
    {"FolderAtItsParentsExtent", false, "/docs"},
};

INSTANTIATE_TEST_SUITE_P(Images, IsoFolderLoops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace isofolderloops_test
