// A damaged ext2 folder: directory entries that name the root's inode again (a hard link debugfs makes, as a
// damaged table would leave it), inside a sub-folder or in the root itself. The walks know a folder by its
// inode: each such folder is saved empty and told, every file once, however the save is chosen.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/fs/ext2/ext2_support.h"
#include "tests/support/capture_sink.h"
#include "tests/support/folderloops.h"

namespace ext2folderloops_test {
using folderloops::OpenedInTheTree;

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

using Ext2Walk = LoggedTest;

// Browse of the image as the window starts it.
std::unique_ptr<TRecovery> Browsing(TDisk* disk) {
  RegisterAllReaders();
  auto engine = std::make_unique<TRecovery>();
  if (!engine->setDisk(disk)) return nullptr;
  engine->FScanType = TScanType::scanBrowse;
  engine->openDiskAsVolume(true);
  return engine->FRootItem ? std::move(engine) : nullptr;
}

// Saves the root with everything below it into out, the count before the save included.
void SaveRoot(TRecovery& engine, const std::string& out) {
  TVolumeItemList list;
  list.PushBack(engine.FRootItem);
  std::filesystem::create_directories(out);
  engine.FSavePath = out;
  engine.setOption(TRecoveryOption::useOverallSize, true);
  engine.doSave(list);
}

// Two folders that link each other in (debugfs links /D as /A/B/C/XD and /A as /D/XA, as a damaged table
// leaves entries naming other folders' inodes), on ext2 and ext3: each folder at its own path keeps its
// files, listed and saved there, and each link is the one told as pointing back, listed and saved empty.
TEST_F(Ext2Walk, FoldersLinkedInFromElsewhereAreToldAndTheOnesAtTheirOwnPathKeepTheirFiles) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "mke2fs/debugfs (e2fsprogs) not installed";
  InstallLogger(TLogLevel::WARNING);
  for (const char* kind : {"ext2", "ext3"}) {
    SCOPED_TRACE(kind);
    TTempDir tmp;
    const std::string image = tmp / "cross.img";
    ASSERT_TRUE(MakeExtCard(image, tmp, {"-t", kind, "-b", "1024", "-L", "CROSS"}, "4M", {"A/B/C", "D"},
                            {{"A/AFILE.TXT", "in A\n"}, {"D/DFILE.TXT", "in D\n"}}, {}));
    int code = -1;
    RunCapture({"debugfs", "-w", "-f", tmp.WriteFile("links.commands", "ln /D /A/B/C/XD\nln /A /D/XA\n"), image}, &code);
    ASSERT_EQ(code, 0);

    TImageDisk disk(image);
    {
      auto engine = Browsing(&disk);
      ASSERT_NE(engine, nullptr);
      TVolumeItem* xd = OpenedInTheTree(engine->FRootItem, {"A", "B", "C", "XD"});
      ASSERT_NE(xd, nullptr);
      EXPECT_FALSE(ListFolder(xd));
      EXPECT_TRUE(xd->hasFlag(TVolumeItemFlag::POINTS_BACK));
      EXPECT_EQ(xd->pointsBackAt(), "/D");
      EXPECT_EQ(xd->getChildCount(true), 0u);
      engine->setDisk(nullptr);
    }
    auto engine = Browsing(&disk);
    ASSERT_NE(engine, nullptr);
    const std::string out = tmp / "saved";
    SaveRoot(*engine, out);
    const std::string top = engine->FRootItem->getName() + "/";
    std::map<std::string, std::string> expected = {{top, ""},
                                                   {top + "A/", ""},
                                                   {top + "A/AFILE.TXT", "in A\n"},
                                                   {top + "A/B/", ""},
                                                   {top + "A/B/C/", ""},
                                                   {top + "A/B/C/XD/", ""},
                                                   {top + "D/", ""},
                                                   {top + "D/DFILE.TXT", "in D\n"},
                                                   {top + "D/XA/", ""},
                                                   {top + "lost+found/", ""}};
    EXPECT_EQ(Saved(out), expected);
    const TSaveParams& p = *engine->FSaveParams;
    EXPECT_EQ(p.FErrorCount, 0);
    EXPECT_EQ(p.FItemsProcessed, 2);
    EXPECT_EQ(p.FPointsBackCount, 2);
    for (const TSaveParams::TPointsBackNote& note : p.FPointsBack) EXPECT_TRUE(note.CrossLink) << note.Path;
    engine->setDisk(nullptr);
  }
}

// An ext2 volume holding a chain of 4,200 folders, each in the one before, and a file at the bottom: Browse
// lists and saves the file at the bottom, and the results are freed on a small stack.
TEST_F(Ext2Walk, ChainOf4200FoldersIsListedSavedAndFreed) {
  if (!HaveTool("mke2fs") || !HaveTool("debugfs")) GTEST_SKIP() << "mke2fs/debugfs (e2fsprogs) not installed";
  InstallLogger(TLogLevel::WARNING);
  constexpr int kDepth = 4200;
  TTempDir tmp;
  const std::string image = tmp / "deep.img";
  ASSERT_TRUE(MakeExtCard(image, tmp, {"-t", "ext2", "-b", "1024", "-N", "4400", "-L", "DEEP"}, "16M", {}, {}, {}));
  std::string commands, bottomPath;
  for (int i = 0; i < kDepth; ++i) {
    commands += "mkdir DEEPFOLD\ncd DEEPFOLD\n";
    bottomPath += "DEEPFOLD/";
  }
  bottomPath += "BOTTOM.TXT";
  commands += "write " + tmp.WriteFile("bottom.txt", "the bottom of the chain\n") + " BOTTOM.TXT\n";
  int code = -1;
  RunCapture({"debugfs", "-w", "-f", tmp.WriteFile("deep.commands", commands), image}, &code);
  ASSERT_EQ(code, 0);

  TImageDisk disk(image);
  auto engine = Browsing(&disk);
  ASSERT_NE(engine, nullptr);
  const folderloops::TReached reached = folderloops::ReachedBelow(engine->FRootItem);
  ASSERT_EQ(reached.Files.size(), 1u);
  EXPECT_EQ(reached.Files.begin()->first, bottomPath);
  const std::string out = tmp / "saved";
  SaveRoot(*engine, out);
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_EQ(p.FErrorCount, 0);
  EXPECT_EQ(p.FItemsProcessed, 1);
  EXPECT_GE(p.FMovedUpCount, 1);
  std::string saved;
  for (auto& e : std::filesystem::recursive_directory_iterator(out))
    if (e.path().filename() == "BOTTOM.TXT") saved = e.path().string();
  ASSERT_FALSE(saved.empty()) << "the file at the bottom was not saved";
  std::ifstream in(saved, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the bottom of the chain\n");
  // Freed where a chain this deep would use up a small stack, were each folder freed inside its parent.
  RunOnStackOf(256 << 10, [&] { engine.reset(); });
}

}  // namespace ext2folderloops_test
