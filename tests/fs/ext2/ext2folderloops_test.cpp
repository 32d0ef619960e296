// A damaged ext2 folder: directory entries that name the root's inode again (a hard link debugfs makes, as a
// damaged table would leave it), inside a sub-folder or in the root itself. The walks know a folder by its
// inode: each such folder is saved empty and told, every file once, however the save is chosen.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/fs/ext2/ext2_support.h"
#include "tests/support/capture_sink.h"

namespace ext2folderloops_test {

struct TLinkCase {
  const char* What;
  int RootLinks;       // entries of the root naming the root's inode
  bool LinkInFolder;   // an entry of /A naming the root's inode
  bool SelectAll;      // the root's items saved, as "select all" takes them; else the root itself
};

const TLinkCase kCases[] = {
    {"FolderInAFolderNamesTheRoot", 0, true, false},
    {"FolderInAFolderNamesTheRootSelectAll", 0, true, true},
    {"FiftyFoldersOfTheRootNameTheRootSelectAll", 50, false, true},
};

// Every file below folder by its path there with its bytes, and every folder as "path/".
std::map<std::string, std::string> Saved(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string rel = e.path().string().substr(folder.size() + 1);
    if (e.is_directory()) {
      out[rel + "/"] = "";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

class Ext2FolderLoops : public LoggedTest, public ::testing::WithParamInterface<TLinkCase> {};

TEST_P(Ext2FolderLoops, EachFolderIsSavedOnceAndTheOnesNamingTheRootEmpty) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "mke2fs/debugfs (e2fsprogs) not installed";
  InstallLogger(TLogLevel::WARNING);
  const TLinkCase& c = GetParam();
  TTempDir tmp;
  const std::string image = tmp / "links.img";
  const std::map<std::string, std::string> files = {{"TOP.TXT", "top of the card\n"}, {"A/IN.TXT", "inside A\n"}};
  ASSERT_TRUE(MakeExtCard(image, tmp, {"-t", "ext2", "-b", "1024", "-L", "LINKS"}, "2M", {"A"}, files, {}));
  std::string commands;
  if (c.LinkInFolder) commands += "ln <2> /A/UP\n";
  for (int i = 0; i < c.RootLinks; ++i) commands += Sprintf("ln <2> /L%02d\n", i);
  int code = -1;
  RunCapture({"debugfs", "-w", "-f", tmp.WriteFile("links.commands", commands), image}, &code);
  ASSERT_EQ(code, 0);

  RegisterAllReaders();
  TImageDisk disk(image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanBrowse;
  engine.openDiskAsVolume(true);
  TVolumeItem* root = engine.FRootItem;
  ASSERT_NE(root, nullptr);
  TVolumeItemList list;
  if (c.SelectAll) {
    ListFolder(root);
    for (uint32_t i = 0; i < root->getChildCount(true); ++i) list.PushBack(root->getChild(i, true));
  } else {
    list.PushBack(root);
  }
  const std::string out = tmp / "saved";
  std::filesystem::create_directories(out);
  engine.FSavePath = out;
  engine.setOption(TRecoveryOption::useOverallSize, true);
  engine.doSave(list);

  // The folders naming the root are made and left empty; everything else once.
  const std::string top = c.SelectAll ? "" : root->getName() + "/";
  std::map<std::string, std::string> expected = {{top + "A/", ""}, {top + "lost+found/", ""}};
  for (const auto& [path, bytes] : files) expected[top + path] = bytes;
  if (!top.empty()) expected[top] = "";
  if (c.LinkInFolder) expected[top + "A/UP/"] = "";
  for (int i = 0; i < c.RootLinks; ++i) expected[top + Sprintf("L%02d/", i)] = "";
  EXPECT_EQ(Saved(out), expected);
  const TSaveParams& p = *engine.FSaveParams;
  EXPECT_EQ(p.FErrorCount, 0);
  EXPECT_EQ(p.FItemsProcessed, 2);
  EXPECT_EQ(p.FPointsBackCount, c.RootLinks + (c.LinkInFolder ? 1 : 0));
  EXPECT_EQ(engine.FSizeParams->overAllCount, 2) << "the count before the save";
  engine.setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cards, Ext2FolderLoops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace ext2folderloops_test
