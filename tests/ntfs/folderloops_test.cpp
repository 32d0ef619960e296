// ctest-labels: ntfs-n2
// A damaged NTFS volume whose folders point back at a folder above them: an index entry that names the
// grandparent's record or the root's, deleted folders whose records name each other or themselves as their
// folder; one folder and a thousand. Browse and the scans end, the save writes each folder once and each
// file once, and a folder that lies where one on its path lies is listed empty and told.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/capture_sink.h"
#include "tests/support/folderloops.h"
#include "tests/support/sparsecopy.h"

namespace folderloops_test {

// What a row changes on its copy of the card.
enum class TDamage {
  CAtA,          // C's entry in /A/B names /A's record
  EAtRoot,       // E's entry in /D names the root's record
  DeletedCycle,  // deleted X and Y name each other as their folder, deleted Z itself
  DsAtP,         // the entries of /P/Q name /P's record in place of each folder Dnnn
  EsAtThemselves,  // each deleted /R/Ennn names itself as its folder
};

struct TCase {
  const char* What;
  TDamage Damage;
  TScanType Scan;
  std::vector<std::string> Files;  // the names of the files saved, each once
  int Folders;                     // saved below the folder saved to
  int Empty;                       // of them empty
  int Told;                        // folders told as lying inside themselves
  const char* At;                  // where they point back ("" for none)
};

const std::vector<std::string> kTopOnly = {"TOP.TXT"};
// The entry that points back is listed beside the folder its record names (renamed, the real one keeps the
// name, as the records' own names tell it): that folder and its files are listed as fls lists them.
const TCase kCases[] = {
    {"FolderAtItsGrandparentBrowse", TDamage::CAtA, TScanType::scanBrowse, {"DEEP.BIN", "IN.TXT", "TOP.TXT"}, 6, 1, 1,
     "/A"},
    {"FolderAtItsGrandparentLostScan", TDamage::CAtA, TScanType::scanLostFiles, {"DEEP.BIN", "IN.TXT", "TOP.TXT"}, 7, 1,
     1, "/A"},
    {"FolderAtTheRootBrowse", TDamage::EAtRoot, TScanType::scanBrowse, {"DEEP.BIN", "IN.TXT", "TOP.TXT"}, 6, 1, 1, "/"},
    {"DeletedFoldersNamingEachOtherDeletedScan", TDamage::DeletedCycle, TScanType::scanDeletedFiles,
     {"XF.TXT", "YF.TXT", "ZF.TXT"}, 4, 0, 0, ""},
    // A thousand entries that name one record list it once, beside the thousand folders they once named.
    {"ThousandFoldersAtTheirGrandparentBrowse", TDamage::DsAtP, TScanType::scanBrowse, kTopOnly, 1003, 1001, 1, "/P"},
    {"ThousandDeletedFoldersAtThemselvesDeletedScan", TDamage::EsAtThemselves, TScanType::scanDeletedFiles, {}, 1002,
     1001, 0, ""},
};

bool Big(TDamage d) { return d == TDamage::DsAtP || d == TDamage::EsAtThemselves; }

class NtfsFolderLoops : public LoggedTest, public ::testing::WithParamInterface<TCase> {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }

  // The volume as ntfs-3g fills it (64 MiB), once per size: /TOP.TXT, /A/B/C/IN.TXT, /D/E/DEEP.BIN and the
  // deleted /X, /Y, /Z with a file each; or /TOP.TXT, /P/Q with 1,000 folders and the deleted /R with 1,000.
  static std::string Card(bool big) {
    static TTempDir dir;
    static std::map<bool, std::string> made;
    if (made.count(big)) return made[big];
    std::string& img = made[big];
    const std::string path = dir / (big ? "big.img" : "small.img");
    const std::string mnt = dir / "mnt";
    mkdir(mnt.c_str(), 0700);
    if (!MakeNTFSImage(path, 64)) return img;
    const auto folders = [](const std::string& at, char letter) {
      for (int i = 0; i < 1000; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%c%03d", letter, i);
        std::filesystem::create_directory(at + "/" + name);
      }
    };
    {
      TNtfs3gMount mount(path, mnt);
      if (!mount.Mounted()) return img;
      bool ok = WriteNewFile(mnt + "/TOP.TXT", "top of the volume\n");
      if (big) {
        std::filesystem::create_directories(mnt + "/P/Q");
        std::filesystem::create_directories(mnt + "/R");
        folders(mnt + "/P/Q", 'D');
        folders(mnt + "/R", 'E');
      } else {
        std::filesystem::create_directories(mnt + "/A/B/C");
        std::filesystem::create_directories(mnt + "/D/E");
        ok = ok && WriteNewFile(mnt + "/A/B/C/IN.TXT", "inside C\n") && WriteNewFile(mnt + "/D/E/DEEP.BIN", RandomBytes(5000, 3));
        for (const char* f : {"X", "Y", "Z"}) {
          std::filesystem::create_directory(mnt + "/" + f);
          ok = ok && WriteNewFile(mnt + "/" + f + "/" + f + "F.TXT", std::string(f) + " was here\n");
        }
      }
      if (!ok || !mount.Finish()) return img;
    }
    {
      TNtfs3gMount mount(path, mnt);
      if (!mount.Mounted()) return img;
      for (const char* gone : big ? std::vector<const char*>{"R"} : std::vector<const char*>{"X", "Y", "Z"})
        std::filesystem::remove_all(mnt + "/" + gone);
      if (!mount.Finish()) return img;
    }
    return img = path;
  }
};

// Runs ntfsloop.py with the record numbers of the paths; answers how many places it changed.
int Loop(const std::string& img, std::vector<std::string> args, const std::vector<int64_t>& records) {
  args.insert(args.begin(), {Python3(), SourceDir() + "/tests/ntfs/ntfsloop.py", img});
  for (int64_t no : records) args.push_back(std::to_string(no));
  int rc = -1;
  const std::string out = RunCapture(args, &rc);
  return rc == 0 ? std::atoi(out.c_str()) : -1;
}

TEST_P(NtfsFolderLoops, EachFolderIsSavedOnce) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g")) GTEST_SKIP() << "ntfs-3g with FUSE (root)";
  NTFS_REQUIRE_TOOLS();
  const TCase& c = GetParam();
  const std::string card = Card(Big(c.Damage));
  ASSERT_FALSE(card.empty()) << "the volume could not be made";
  TTempDir dir;
  const std::string img = dir / "card.img";
  CopyImage(card, img);
  std::map<std::string, int64_t> no;
  std::vector<int64_t> under;  // the records of /P/Q/Dnnn or /R/Ennn
  for (const TFlsEntry& e : Fls(img)) {
    no[e.Path] = e.MFTNo;
    if (e.Path.rfind(c.Damage == TDamage::DsAtP ? "P/Q/D" : "R/E", 0) == 0) under.push_back(e.MFTNo);
  }
  switch (c.Damage) {
    case TDamage::CAtA:
      ASSERT_EQ(Loop(img, {"index", std::to_string(no["A/B"]), std::to_string(no["A"])}, {no["A/B/C"]}), 1);
      break;
    case TDamage::EAtRoot:
      ASSERT_EQ(Loop(img, {"index", std::to_string(no["D"]), "5"}, {no["D/E"]}), 1);
      break;
    case TDamage::DeletedCycle:
      ASSERT_EQ(Loop(img, {"parent", std::to_string(no["Y"])}, {no["X"]}), 1);
      ASSERT_EQ(Loop(img, {"parent", std::to_string(no["X"])}, {no["Y"]}), 1);
      ASSERT_EQ(Loop(img, {"parent", "self"}, {no["Z"]}), 1);
      break;
    case TDamage::DsAtP:
      ASSERT_EQ(under.size(), 1000u);
      ASSERT_EQ(Loop(img, {"index", std::to_string(no["P/Q"]), std::to_string(no["P"])}, under), 1000);
      break;
    case TDamage::EsAtThemselves:
      ASSERT_EQ(under.size(), 1000u);
      ASSERT_EQ(Loop(img, {"parent", "self"}, under), 1000);
      break;
  }

  TImageDisk disk(img);
  const folderloops::TSavedAll saved = folderloops::ScanAndSaveAll(&disk, c.Scan, dir / "saved", Capture);
  TRecovery* engine = saved.Engine.get();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(engine->FRootItem, nullptr);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : saved.Files) names.push_back(name);
  EXPECT_EQ(names, c.Files) << "each file once";
  EXPECT_EQ(saved.Folders, c.Folders);
  EXPECT_EQ(saved.EmptyFolders, c.Empty);
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_EQ(p.FErrorCount, 0);
  EXPECT_EQ(p.FPointsBackCount, c.Told);
  EXPECT_EQ(saved.Told, c.Told);
  if (*c.At) {
    // The entry that points back, renamed beside the folder whose name it holds.
    const std::string leaf = c.Damage == TDamage::CAtA ? "C_0001" : c.Damage == TDamage::EAtRoot ? "E_0001" : "";
    EXPECT_EQ(folderloops::CheckMarked(
                  engine->FRootItem,
                  [&](const std::string& name) {
                    return leaf.empty() ? name.size() == 9 && name[0] == 'D' && name.ends_with("_0001") : name == leaf;
                  },
                  c.At),
              c.Told);
  }
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsFolderLoops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace folderloops_test
