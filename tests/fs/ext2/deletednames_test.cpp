// ctest-labels: ext2
// Names that lead to one deleted file's record: a file is written and deleted, then another file takes its
// record and is deleted too (debugfs writes and removes as older drivers do, keeping the block lists). The
// folders of both still hold their names. The record holds one file's bytes at most: every name is listed,
// each read as icat reads the record, and each told; a name whose kind or folder time does not fit the
// record is told as most likely an earlier file's, the others as sharing it. The save writes what the list
// read and names each with the list's reason.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/printf.h"
#include "tests/fs/ext2/ext2_support.h"
#include "tests/support/cjpeg.h"
#include "tests/support/sparsecopy.h"

namespace deletednames_test {

// One thing the user did, at its own minute: write a file (its bytes), remove it, make or remove a folder,
// link a live file (its path in Bytes) under another name.
enum class TOp { Write, Rm, Mkdir, Rmdir, Ln };
struct TStep {
  TOp Op;
  std::string Path;
  std::string Bytes = {};
};

struct TWant {
  TDoubtReason Why;
  std::string Likelier;  // "" none, "self" the name itself, else the other name
};

struct TRow {
  const char* What;
  std::vector<TStep> Steps;
  // What the record holds at the end: the last file written there.
  const std::string* Record;
  // Each folder's last change set to its last removal, as the kernel leaves it (debugfs leaves folders as
  // they were made).
  bool KernelFolderTimes;
  std::map<std::string, TWant> Want;  // every deleted path the scan lists
};

constexpr uint32_t kStart = 1577836800;  // 2020-01-01

// The empty volume every row starts from: made once for the program.
class Ext2DeletedNames : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (!HaveTool("mke2fs") || !HaveTool("debugfs") || !HaveTool("fls") || !HaveTool("icat")) return;
    Shared = new TTempDir;
    if (!MakeExtImage(*Shared / "empty.img", {"-t", "ext2", "-b", "1024"}, "", "8M")) return;
    Empty = *Shared / "empty.img";
    Photo = CjpegPhoto(*Shared, "photo", 320, 240, GradientNoise(320, 240, 7, 1, 25), 90);
  }
  static void TearDownTestSuite() {
    delete Shared;
    Shared = nullptr;
  }
  static inline TTempDir* Shared = nullptr;
  static inline std::string Empty;
  static inline std::string Photo;
};

// The debugfs commands of a row's steps: its folders made first, then each step at its own minute.
std::string Commands(const TRow& row, const TTempDir& tmp) {
  std::set<std::string> folders;
  std::string out = Sprintf("set_current_time @%d\n", kStart);
  for (const TStep& step : row.Steps) {
    const std::string folder = std::filesystem::path(step.Path).parent_path().string();
    if (!folder.empty() && folders.insert(folder).second) out += "mkdir " + folder + "\n";
  }
  std::map<std::string, uint32_t> lastChange;
  uint32_t at = kStart;
  int n = 0;
  for (const TStep& step : row.Steps) {
    at += 60;
    out += Sprintf("set_current_time @%d\n", at);
    switch (step.Op) {
      case TOp::Write: out += "write " + tmp.WriteFile("src" + std::to_string(n++), step.Bytes) + " " + step.Path + "\n"; break;
      case TOp::Rm: out += "rm " + step.Path + "\n"; break;
      case TOp::Mkdir: out += "mkdir " + step.Path + "\n"; break;
      case TOp::Rmdir: out += "rmdir " + step.Path + "\n"; break;
      case TOp::Ln: out += "ln " + step.Bytes + " " + step.Path + "\n"; break;
    }
    lastChange[std::filesystem::path(step.Path).parent_path().string()] = at;
  }
  if (row.KernelFolderTimes)
    for (const auto& [folder, time] : lastChange) out += Sprintf("sif %s mtime @%d\n", folder, time);
  return out;
}

std::string Leaf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

TEST_F(Ext2DeletedNames, EveryNameOfARecordIsListedAndTold) {
  if (Empty.empty()) GTEST_SKIP() << "mke2fs/debugfs (e2fsprogs) or fls/icat (The Sleuth Kit) not available";
  ASSERT_FALSE(Photo.empty()) << "cjpeg did not write the photo";
  using R = TDoubtReason;
  // Texts are text: a text's name fits no record of other bytes.
  const auto Text = [](size_t n, uint32_t seed) {
    std::string t = Pattern(n, seed);
    for (char& c : t) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
    return t;
  };
  const std::string text = Text(40947, 1), bin = Pattern(100000, 2), small = Pattern(900, 7);
  const std::string w = Text(3000, 3), x = Text(5000, 4), y = Text(7000, 5), z = Text(9000, 6);
  using O = TOp;
  const TRow rows[] = {
      {"a file's record taken by a later file, both deleted",
       {{O::Write, "a/OLD.TXT", text}, {O::Rm, "a/OLD.TXT"}, {O::Write, "b/NEW.BIN", bin}, {O::Rm, "b/NEW.BIN"}},
       &bin,
       false,
       {{"/a/OLD.TXT", {R::NameOfReusedRecord, "NEW.BIN"}}, {"/b/NEW.BIN", {R::SharedOrderUnknown, "self"}}}},
      {"the same with the folder times the kernel leaves",
       {{O::Write, "a/OLD.TXT", text}, {O::Rm, "a/OLD.TXT"}, {O::Write, "b/NEW.BIN", bin}, {O::Rm, "b/NEW.BIN"}},
       &bin,
       true,
       {{"/a/OLD.TXT", {R::NameOfReusedRecord, "NEW.BIN"}}, {"/b/NEW.BIN", {R::SharedOrderUnknown, "self"}}}},
      {"four names on one record, the kernel's folder times",
       {{O::Write, "w/W.TXT", w}, {O::Rm, "w/W.TXT"}, {O::Write, "x/X.TXT", x}, {O::Rm, "x/X.TXT"},
        {O::Write, "y/Y.TXT", y}, {O::Rm, "y/Y.TXT"}, {O::Write, "z/Z.TXT", z}, {O::Rm, "z/Z.TXT"}},
       &z,
       true,
       {{"/w/W.TXT", {R::NameOfReusedRecord, "Z.TXT"}},
        {"/x/X.TXT", {R::NameOfReusedRecord, "Z.TXT"}},
        {"/y/Y.TXT", {R::NameOfReusedRecord, "Z.TXT"}},
        {"/z/Z.TXT", {R::SharedOrderUnknown, "self"}}}},
      {"a photo's record taken by a file that is no photo",
       {{O::Write, "a/OLD.JPG", Photo}, {O::Rm, "a/OLD.JPG"}, {O::Write, "b/NEW.BIN", bin}, {O::Rm, "b/NEW.BIN"}},
       &bin,
       false,
       {{"/a/OLD.JPG", {R::NameOfReusedRecord, "NEW.BIN"}}, {"/b/NEW.BIN", {R::SharedOrderUnknown, "self"}}}},
      // The later name is too long for the room the first left: it goes after the last entry.
      {"two names in one folder",
       {{O::Write, "a/A.TXT", small}, {O::Write, "a/OLD.TXT", text}, {O::Write, "a/B.TXT", small}, {O::Rm, "a/OLD.TXT"},
        {O::Write, "a/A_LATER_FILE_WITH_A_LONG_NAME.BIN", bin}, {O::Rm, "a/A_LATER_FILE_WITH_A_LONG_NAME.BIN"}},
       &bin,
       false,
       {{"/a/OLD.TXT", {R::NameOfReusedRecord, "A_LATER_FILE_WITH_A_LONG_NAME.BIN"}},
        {"/a/A_LATER_FILE_WITH_A_LONG_NAME.BIN", {R::SharedOrderUnknown, "self"}}}},
      {"a removed folder's record taken by a file",
       {{O::Mkdir, "p/D"}, {O::Rmdir, "p/D"}, {O::Write, "q/NEW.BIN", bin}, {O::Rm, "q/NEW.BIN"}},
       &bin,
       false,
       {{"/p/D", {R::NameOfReusedRecord, "NEW.BIN"}}, {"/q/NEW.BIN", {R::SharedOrderUnknown, "self"}}}},
      // The later file's name gone (a link written over its entry): the folder's name is the record's only one.
      {"a removed folder's record taken by a file whose name is gone",
       {{O::Write, "x/KEEP.TXT", small}, {O::Mkdir, "p/D"}, {O::Rmdir, "p/D"}, {O::Write, "q/NEW.BIN", bin},
        {O::Rm, "q/NEW.BIN"}, {O::Ln, "q/LINK.TXT", "x/KEEP.TXT"}},
       &bin,
       false,
       {{"/p/D", {R::NameOfReusedRecord, ""}}}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TTempDir tmp;
    const std::string image = tmp / "case.img";
    CopyImage(Empty, image);
    RunCapture({"debugfs", "-w", "-f", tmp.WriteFile("commands", Commands(row, tmp)), image});

    // The peer lists every name on the one record; the record holds the last file's bytes.
    std::map<std::string, uint32_t> theirs;
    std::istringstream lines(RunCapture({"fls", "-rpd", image}));
    for (std::string line; std::getline(lines, line);) {
      unsigned inode = 0;
      const size_t tab = line.find(":\t");
      if (tab != std::string::npos && std::sscanf(line.c_str(), "%*s * %u", &inode) == 1)
        theirs["/" + line.substr(tab + 2)] = inode;
    }
    std::set<std::string> wanted, listedByPeer;
    for (const auto& [path, want] : row.Want) wanted.insert(path);
    for (const auto& [path, inode] : theirs) listedByPeer.insert(path);
    ASSERT_EQ(listedByPeer, wanted);
    const uint32_t record = theirs.begin()->second;
    for (const auto& [path, inode] : theirs) ASSERT_EQ(inode, record) << path << ": the steps left names on one record";
    const std::string icat = Sha256Hex(RunCapture({"icat", image, std::to_string(record)}));
    EXPECT_EQ(icat, Sha256Hex(*row.Record));

    TImageDisk disk(image);
    TEngineScan scan(&disk, TScanType::scanDeletedFiles);
    ASSERT_TRUE(scan.ok);
    std::map<std::string, TVolumeItem*> ours;
    std::vector<std::pair<TVolumeItem*, std::string>> stack{{scan.engine.FRootItem, ""}};
    while (!stack.empty()) {
      auto [folder, prefix] = stack.back();
      stack.pop_back();
      for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* child = folder->getChild(i, true);
        const std::string path = prefix + "/" + child->getName();
        if (child->isDeleted() && dynamic_cast<TEXT2VolumeItem*>(child)) ours[path] = child;
        if (child->isContainer()) stack.emplace_back(child, path);
      }
    }
    std::set<std::string> listed;
    for (const auto& [path, item] : ours) listed.insert(path);
    EXPECT_EQ(listed, wanted) << "every name on the record, and nothing else";

    std::vector<TVolumeItem*> toSave;
    for (const auto& [path, want] : row.Want) {
      SCOPED_TRACE(path);
      if (!ours.count(path)) continue;
      TVolumeItem* item = ours.at(path);
      EXPECT_EQ(Sha256Hex(ReadAll(item)), icat);
      ASSERT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole";
      EXPECT_EQ(item->doubtReason(), want.Why);
      std::set<std::string> others;
      for (const auto& [other, w] : row.Want)
        if (other != path) others.insert(Leaf(other));
      const TDoubtPeers none;
      const TDoubtPeers& peers = item->doubtPeers() ? *item->doubtPeers() : none;
      EXPECT_EQ(std::set<std::string>(peers.Names.begin(), peers.Names.end()), others) << "the other names are named";
      EXPECT_EQ(peers.LikelierSelf, want.Likelier == "self");
      EXPECT_EQ(peers.Likelier, want.Likelier == "self" ? "" : want.Likelier);
      toSave.push_back(item);
    }

    // Saved apart (two names may be one), each holds what the list read and is named with its reason.
    for (size_t k = 0; k < toSave.size(); ++k) {
      TVolumeItem* item = toSave[k];
      SCOPED_TRACE(item->getName());
      const std::string out = tmp / ("saved" + std::to_string(k));
      const TSaveInto save(out, {item});
      EXPECT_TRUE(save.Params.FFailures.empty());
      EXPECT_EQ(Sha256Hex(ReadWholeFile(out + "/" + item->getName())), icat);
      ASSERT_EQ(save.Params.FPossiblyDamaged.size(), 1u);
      EXPECT_EQ(save.Params.FPossiblyDamaged[0].Why, item->doubtReason());
    }
  }
}

}  // namespace deletednames_test
