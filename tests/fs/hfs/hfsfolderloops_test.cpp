// A damaged HFS+ catalog whose folder record gives a folder the id of a folder above it (the root's, or its
// own parent's): listed, it would hold that folder's records again. Browse and the save of everything
// listed never enter it: it is saved empty and told once, every file once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "hfs_builder.h"
#include "storage/imagedisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/folderloops.h"
#include "tests/support/tempdir.h"

namespace hfsfolderloops_test {
using namespace hfstest;

struct TLoopCase {
  const char* What;
  uint32_t LoopId;   // the id the looping folder's record gives it
  const char* At;    // the folder it points back at, as Browse names it
};

class HFSFolderLoops : public LoggedTest, public ::testing::WithParamInterface<TLoopCase> {};

TEST_P(HFSFolderLoops, TheFolderIsSavedEmptyAndEveryFileOnce) {
  InstallLogger(TLogLevel::WARNING);
  const TLoopCase& c = GetParam();
  THFSBuilder b;
  b.entries.push_back({"docs", 17, 2, true});
  b.entries.push_back({"a.txt", 18, 17, false, Pattern(5000, 1)});
  b.entries.push_back({"top.bin", 19, 2, false, Pattern(3000, 2)});
  b.entries.push_back({"loop", c.LoopId, 17, true});
  TTempDir dir;
  const std::string img = dir / "loops.img";
  {
    const std::vector<uint8_t>& image = b.build();
    std::ofstream out(img, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // The disk a card reader shows: the volume, then blank space.
    out.write(std::string(1 << 20, '\0').data(), 1 << 20);
  }
  TImageDisk disk(img);
  const folderloops::TSavedAll saved = folderloops::ScanAndSaveAll(&disk, TScanType::scanBrowse, dir / "saved", Capture);
  ASSERT_NE(saved.Engine, nullptr);
  const std::vector<uint8_t> a = Pattern(5000, 1), top = Pattern(3000, 2);
  EXPECT_EQ(saved.Files, (std::multimap<std::string, std::string>{{"a.txt", std::string(a.begin(), a.end())},
                                                                  {"top.bin", std::string(top.begin(), top.end())}}));
  EXPECT_EQ(saved.Folders, 2);  // docs and docs/loop
  EXPECT_EQ(saved.EmptyFolders, 1);
  const TSaveParams& p = *saved.Engine->FSaveParams;
  EXPECT_EQ(p.FErrorCount, 0);
  EXPECT_EQ(p.FPointsBackCount, 1);
  EXPECT_EQ(saved.Engine->FSizeParams->overAllCount, 2);
  EXPECT_EQ(saved.Told, 1);
  EXPECT_EQ(folderloops::CheckMarked(saved.Engine->FRootItem, [](const std::string& name) { return name == "loop"; }, c.At), 1);
  saved.Engine->setDisk(nullptr);
}

const TLoopCase kCases[] = {
    {"FolderWithTheRootsId", 2, "/"},
    {"FolderWithItsParentsId", 17, "/docs"},
};

INSTANTIATE_TEST_SUITE_P(Catalogs, HFSFolderLoops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace hfsfolderloops_test
