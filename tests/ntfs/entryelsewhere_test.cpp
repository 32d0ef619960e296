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
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/capture_sink.h"
#include "tests/support/folderloops.h"
#include "tests/support/sparsecopy.h"

namespace entryelsewhere_test {

enum class TDamage {
  AtSibling,      // the entry of P/C/fc1.bin names the record of P/C/fc2.bin
  AtOtherFolder,  // it names the record of P/top.bin
  OwnRecordGone,  // it names fc2.bin's record, and fc1.bin's own record is free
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

class NtfsEntryElsewhere : public LoggedTest, public ::testing::WithParamInterface<TCase> {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }

  // The volume as ntfs-3g fills it (16 MiB), made once for the program.
  static std::string Volume() {
    static TTempDir dir;
    static std::string img;
    static bool tried = false;
    if (tried) return img;
    tried = true;
    const std::string path = dir / "volume.img";
    const std::string mnt = dir / "mnt";
    mkdir(mnt.c_str(), 0700);
    if (!MakeNTFSImage(path, 16)) return img;
    TNtfs3gMount mount(path, mnt);
    if (!mount.Mounted()) return img;
    std::filesystem::create_directories(mnt + "/P/C");
    bool ok = true;
    for (const auto& [name, bytes] : Files()) ok = ok && WriteNewFile(mnt + "/" + name, bytes);
    if (!ok || !mount.Finish()) return img;
    return img = path;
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
  CopyImage(volume, img);
  std::map<std::string, int64_t> no;
  for (const TFlsEntry& e : Fls(img)) no[e.Path] = e.MFTNo;
  for (const auto& [name, bytes] : Files()) ASSERT_TRUE(no.count(name)) << name;
  const int64_t target = c.Damage == TDamage::AtOtherFolder ? no["P/top.bin"] : no["P/C/fc2.bin"];
  ASSERT_TRUE(Edit("ntfsloop.py", img, {"index", std::to_string(no["P/C"]), std::to_string(target), std::to_string(no["P/C/fc1.bin"])}));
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
  std::function<void(TVolumeItem*)> walk = [&](TVolumeItem* folder) {
    ListFolder(folder);
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
      TVolumeItem* child = folder->getChild(i, true);
      if (child->isContainer())
        walk(child);
      else
        listed[PathInVolume(child).substr(1)].push_back(child);
    }
  };
  walk(engine->FRootItem);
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

}  // namespace entryelsewhere_test
