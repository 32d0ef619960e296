// ctest-labels: ntfs-n2
// A live NTFS volume whose folder index holds an entry that names another file's record (a damaged entry, made
// with ntfsloop.py on a volume ntfs-3g filled): the file the entry is named for is intact in its own record, which
// names the folder. Browse and the lost-file scan list every file in use by its own name with its own bytes, as
// fls and icat read them, and a save of everything, counted first as the window's save is, writes each one once.
// Where the file's own record is gone too, the entry is told: its bytes are the other file's.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/capture_sink.h"
#include "tests/support/folderloops.h"
#include "tests/support/sparsecopy.h"

namespace entryelsewhere_test {

enum class TDamage {
  AtSibling,         // the entry of P/C/fc1.bin names the record of P/C/fc2.bin
  AtEarlierSibling,  // the entry of P/C/fc2.bin names the record of P/C/fc1.bin, whose own entry comes first
  AtOtherFolder,     // the entry of P/C/fc1.bin names the record of P/top.bin
  OwnRecordGone,     // it names fc2.bin's record, and fc1.bin's own record is free
};

struct TCase {
  const char* What;
  TDamage Damage;
  TScanType Scan;
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.What; }

const TCase kCases[] = {
    {"EntryAtASiblingBrowse", TDamage::AtSibling, TScanType::scanBrowse},
    {"EntryAtASiblingLostScan", TDamage::AtSibling, TScanType::scanLostFiles},
    {"EntryAtAnEarlierSiblingBrowse", TDamage::AtEarlierSibling, TScanType::scanBrowse},
    {"EntryAtAnEarlierSiblingLostScan", TDamage::AtEarlierSibling, TScanType::scanLostFiles},
    {"EntryAtAFileOfAnotherFolderBrowse", TDamage::AtOtherFolder, TScanType::scanBrowse},
    {"OwnRecordGoneBrowse", TDamage::OwnRecordGone, TScanType::scanBrowse},
};

const std::map<std::string, std::string>& Files() {
  static const std::map<std::string, std::string> files = {{"P/C/fc1.bin", RandomBytes(30000, 1)},
                                                           {"P/C/fc2.bin", RandomBytes(20000, 2)},
                                                           {"P/C/fc3.bin", RandomBytes(10000, 3)},
                                                           {"P/top.bin", RandomBytes(5000, 4)}};
  return files;
}

// A 16 MiB volume that ntfs-3g filled with files (their names below folder P/C or the root, as prefix gives
// them), then changed by more while still mounted; the image's path, or empty where a tool failed.
std::string FilledVolume(const TTempDir& dir, const std::string& prefix, const std::map<std::string, std::string>& files,
                         const std::function<bool(const std::string& mnt)>& more = {}) {
  const std::string path = dir / "volume.img";
  const std::string mnt = dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  if (!MakeNTFSImage(path, 16)) return "";
  TNtfs3gMount mount(path, mnt);
  if (!mount.Mounted()) return "";
  std::filesystem::create_directories(mnt + "/P/C");
  bool ok = true;
  for (const auto& [name, bytes] : files) ok = ok && WriteNewFile(mnt + "/" + prefix + name, bytes);
  ok = ok && (!more || more(mnt));
  if (!mount.Finish() || !ok) return "";
  return path;
}

// A copy of the volume at img to damage, and the record number of each path on it as fls lists them.
std::map<std::string, int64_t> CopyNumbered(const std::string& volume, const std::string& img) {
  CopyImage(volume, img);
  std::map<std::string, int64_t> no;
  for (const TFlsEntry& e : Fls(img)) no[e.Path] = e.MFTNo;
  return no;
}

class NtfsEntryElsewhere : public LoggedTest, public ::testing::WithParamInterface<TCase> {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }

  // The volume as ntfs-3g fills it (16 MiB), made once for the program.
  static std::string Volume() {
    static TTempDir dir;
    static const std::string img = FilledVolume(dir, "", Files());
    return img;
  }
};

// Runs a helper script of tests/ntfs on the image; true when it ended well.
bool Edit(const std::string& script, const std::string& img, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {Python3(), SourceDir() + "/tests/ntfs/" + script, img};
  argv.insert(argv.end(), args.begin(), args.end());
  int rc = -1;
  RunCapture(argv, &rc);
  return rc == 0;
}

TEST_P(NtfsEntryElsewhere, EveryFileInUseIsListedByItsOwnRecord) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g")) GTEST_SKIP() << "ntfs-3g with FUSE (root)";
  NTFS_REQUIRE_TOOLS();
  if (!HaveTool("istat")) GTEST_SKIP() << "tool missing: istat";
  const TCase& c = GetParam();
  const std::string volume = Volume();
  ASSERT_FALSE(volume.empty()) << "the volume could not be made";
  TTempDir dir;
  const std::string img = dir / "card.img";
  std::map<std::string, int64_t> no = CopyNumbered(volume, img);
  for (const auto& [name, bytes] : Files()) ASSERT_TRUE(no.count(name)) << name;
  const bool earlier = c.Damage == TDamage::AtEarlierSibling;
  const int64_t target = c.Damage == TDamage::AtOtherFolder ? no["P/top.bin"] : no[earlier ? "P/C/fc1.bin" : "P/C/fc2.bin"];
  const int64_t damaged = no[earlier ? "P/C/fc2.bin" : "P/C/fc1.bin"];
  ASSERT_TRUE(Edit("ntfsloop.py", img, {"index", std::to_string(no["P/C"]), std::to_string(target), std::to_string(damaged)}));
  if (c.Damage == TDamage::OwnRecordGone) ASSERT_TRUE(Edit("ntfsdelete.py", img, {std::to_string(no["P/C/fc1.bin"]), "free"}));

  // What The Sleuth Kit reads of each file in use: its own record's bytes.
  std::map<std::string, std::string> expected;
  for (const auto& [name, bytes] : Files()) {
    if (c.Damage == TDamage::OwnRecordGone && name == "P/C/fc1.bin") continue;
    ASSERT_EQ(Icat(img, std::to_string(no[name])), bytes) << name;
    expected[name] = bytes;
  }

  TImageDisk disk(img);
  const folderloops::TSavedAll saved = folderloops::ScanAndSaveAll(&disk, c.Scan, dir / "saved", Capture);
  TRecovery* engine = saved.Engine.get();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(engine->FRootItem, nullptr);

  // The list: each file in use by its own name, once, with its own bytes and untold; the entry whose file is gone,
  // told.
  std::map<std::string, std::vector<TVolumeItem*>> listed;
  for (TVolumeItem* file : ListedFiles(engine->FRootItem)) listed[PathInVolume(file).substr(1)].push_back(file);
  for (const auto& [name, bytes] : expected) {
    SCOPED_TRACE(name);
    ASSERT_EQ(listed[name].size(), 1u) << "not listed once";
    TVolumeItem* item = listed[name].front();
    EXPECT_EQ(ReadAll(item), bytes);
    EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "told, status 0x" << std::hex << item->status();
  }
  if (c.Damage == TDamage::OwnRecordGone) {
    ASSERT_EQ(listed["P/C/fc1.bin"].size(), 1u);
    EXPECT_EQ(listed["P/C/fc1.bin"].front()->doubtReason(), TDoubtReason::NameOfReusedRecord);
  } else {
    EXPECT_EQ(listed.size(), expected.size()) << "a file is listed beside those in use";
  }

  // The save of everything, each file once with its bytes.
  std::map<std::string, int> times;
  for (const auto& [name, bytes] : saved.Files) {
    ++times[name];
    for (const auto& [path, want] : expected)
      if (path.substr(path.rfind('/') + 1) == name) EXPECT_EQ(bytes, want) << name;
  }
  for (const auto& [path, want] : expected) EXPECT_EQ(times[path.substr(path.rfind('/') + 1)], 1) << path << " saved";
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsEntryElsewhere, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });


// A file with many hard links whose names ntfs-3g moved into extension records: once the names its base record held
// are unlinked, the base record holds none, only the list that places them. Its folder's entries are rewritten to
// name a sibling's record, which sorts before or after them; the file is still listed in its folder by a name its
// own records hold, with its bytes.
struct TLinkedCase {
  const char* What;
  const char* Sibling;  // the file whose record the damaged entries name
  TScanType Scan;
};

void PrintTo(const TLinkedCase& c, std::ostream* out) { *out << c.What; }

const TLinkedCase kLinkedCases[] = {
    {"SiblingAfterBrowse", "z.bin", TScanType::scanBrowse},
    {"SiblingAfterLostScan", "z.bin", TScanType::scanLostFiles},
    {"SiblingBeforeBrowse", "a.bin", TScanType::scanBrowse},
    {"SiblingBeforeLostScan", "a.bin", TScanType::scanLostFiles},
};

class NtfsNamesInExtensions : public LoggedTest, public ::testing::WithParamInterface<TLinkedCase> {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }

  static const std::map<std::string, std::string>& Files() {
    static const std::map<std::string, std::string> files = {
        {"hl.bin", RandomBytes(30000, 5)}, {"a.bin", RandomBytes(20000, 6)}, {"z.bin", RandomBytes(10000, 7)}};
    return files;
  }
  static constexpr int kLinks = 40, kUnlinked = 6;

  static std::string Volume() {
    static TTempDir dir;
    static const std::string img = FilledVolume(dir, "P/C/", Files(), [](const std::string& mnt) {
      std::error_code ec;
      bool ok = true;
      for (int i = 1; ok && i <= kLinks; ++i)
        std::filesystem::create_hard_link(mnt + "/P/C/hl.bin", mnt + "/P/C/l" + std::to_string(i) + ".bin", ec), ok = !ec;
      // The first names stay in the base record; without them it holds no name of its own.
      ok = ok && std::filesystem::remove(mnt + "/P/C/hl.bin", ec);
      for (int i = 1; ok && i <= kUnlinked; ++i) ok = std::filesystem::remove(mnt + "/P/C/l" + std::to_string(i) + ".bin", ec);
      return ok;
    });
    return img;
  }
};

// The $FILE_NAME attributes record no holds itself (not those its extension records hold).
int NamesInRecord(const std::string& img, int64_t no) {
  const std::string script = "import sys; sys.path.insert(0, sys.argv[1]); from ntfsdelete import Image\n"
                             "img = Image(sys.argv[2]); r = img.read_record(int(sys.argv[3]))\n"
                             "print(sum(1 for a, t, n in img.attributes(r) if t == 0x30))";
  int rc = -1;
  const std::string out = RunCapture({Python3(), "-c", script, SourceDir() + "/tests/ntfs", img, std::to_string(no)}, &rc);
  return rc == 0 ? std::atoi(out.c_str()) : -1;
}

TEST_P(NtfsNamesInExtensions, FileNamedOnlyInExtensionRecordsIsListed) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g")) GTEST_SKIP() << "ntfs-3g with FUSE (root)";
  NTFS_REQUIRE_TOOLS();
  const TLinkedCase& c = GetParam();
  const std::string volume = Volume();
  ASSERT_FALSE(volume.empty()) << "the volume could not be made";
  TTempDir dir;
  const std::string img = dir / "card.img";
  std::map<std::string, int64_t> no = CopyNumbered(volume, img);
  const std::string sibling = std::string("P/C/") + c.Sibling;
  ASSERT_TRUE(no.count("P/C/l7.bin") && no.count("P/C/a.bin") && no.count("P/C/z.bin") && no.count("P/C"));
  const int64_t linked = no["P/C/l7.bin"];
  ASSERT_EQ(NamesInRecord(img, linked), 0) << "the base record still holds a name";
  ASSERT_TRUE(Edit("ntfsloop.py", img, {"index", std::to_string(no["P/C"]), std::to_string(no[sibling]), std::to_string(linked)}));
  ASSERT_EQ(Icat(img, std::to_string(linked)), Files().at("hl.bin"));
  std::set<std::string> names;
  for (int i = kUnlinked + 1; i <= kLinks; ++i) names.insert("l" + std::to_string(i) + ".bin");

  TImageDisk disk(img);
  const folderloops::TSavedAll saved = folderloops::ScanAndSaveAll(&disk, c.Scan, dir / "saved", Capture);
  TRecovery* engine = saved.Engine.get();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(engine->FRootItem, nullptr);
  const std::vector<TVolumeItem*> files = ListedFiles(engine->FRootItem);
  // Each sibling once with its bytes, the linked file once by one of its own names with its bytes, untold (a
  // damaged entry that names a name the file's extension records hold is followed to the file's record).
  std::map<std::string, int> siblings;
  std::vector<TVolumeItem*> linkedItems;
  for (TVolumeItem* item : files) {
    const std::string path = PathInVolume(item).substr(1);
    SCOPED_TRACE(path);
    if (path == "P/C/a.bin" || path == "P/C/z.bin") {
      ++siblings[path];
      EXPECT_EQ(ReadAll(item), Files().at(path.substr(4)));
      EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    } else {
      EXPECT_TRUE(path.rfind("P/C/", 0) == 0 && names.count(path.substr(4))) << "listed, yet not a name of a file";
      linkedItems.push_back(item);
    }
  }
  EXPECT_EQ(siblings["P/C/a.bin"], 1);
  EXPECT_EQ(siblings["P/C/z.bin"], 1);
  ASSERT_EQ(linkedItems.size(), 1u) << "the file named only in its extension records is not listed once";
  EXPECT_EQ(ReadAll(linkedItems.front()), Files().at("hl.bin"));
  EXPECT_FALSE(linkedItems.front()->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED))
      << "told, status 0x" << std::hex << linkedItems.front()->status();
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Volumes, NtfsNamesInExtensions, ::testing::ValuesIn(kLinkedCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace entryelsewhere_test
