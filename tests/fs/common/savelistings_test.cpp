// ctest-labels: ntfs;fat;engine
// A save of a whole volume holds the listings of the folders it is in, not of every folder it came to: what
// the count before the save and the save itself listed goes again once they leave the folder, so a save of
// 150,000 small files does not keep an item for each. Volumes filled by their own drivers (ntfs-3g, mtools)
// with many folders of files; the window's save of the volume's folders (counted first, as shipped) is run
// while every item the result tree holds is counted at each file and folder the save names. What the window
// listed before the save stays, every file is saved exact, and a second save of the same folders lists them
// again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "readers/registerreaders.h"
#include "tests/support/capture_sink.h"
#include "tests/support/filedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"
#include "tests/support/quietlistener.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/fs/common/writtenvolumes.h"

namespace savelistings_test {

using writtenvolumes::EmptyImage;
using writtenvolumes::Run;
using writtenvolumes::WriteTo;

constexpr int kFolders = 12;
constexpr int kFilesPerFolder = 30;
constexpr int kNestedFiles = 10;

// The files by their path below the root ("d03/f0007.bin"): twelve folders of thirty, and one folder inside
// d04 with ten more.
std::map<std::string, std::string> Files() {
  std::map<std::string, std::string> files;
  std::mt19937 rng(106);
  auto bytes = [&rng] {
    std::string b(300 + rng() % 1200, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    return b;
  };
  char name[48];
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < kFilesPerFolder; ++f) {
      std::snprintf(name, sizeof name, "d%02d/f%04d.bin", d, d * 100 + f);
      files[name] = bytes();
    }
  for (int f = 0; f < kNestedFiles; ++f) {
    std::snprintf(name, sizeof name, "d04/inner/g%04d.bin", f);
    files[name] = bytes();
  }
  return files;
}

// Each maker answers why it could not make its volume, or "".
std::string MakeNtfs(const TTempDir& dir, const std::string& image, const std::map<std::string, std::string>& files) {
  return writtenvolumes::MakeNtfs(dir, image, 32 << 20, files);
}

std::string MakeFat32(const TTempDir& dir, const std::string& image, const std::map<std::string, std::string>& files) {
  for (const char* tool : {"mkfs.vfat", "mcopy"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  if (std::string why = EmptyImage(image, 40 << 20); !why.empty()) return why;
  if (!Run({"mkfs.vfat", "-F", "32", "-s", "1", image})) return "mkfs.vfat failed";
  const std::string from = dir / "from";
  if (!WriteTo(from, files)) return "the files could not be written";
  std::vector<std::string> args = {"mcopy", "-s", "-i", image};
  for (const auto& entry : std::filesystem::directory_iterator(from)) args.push_back(entry.path().string());
  args.push_back("::/");
  return Run(args) ? "" : "mcopy failed";
}

struct TRow {
  const char* Name;
  TFileSystemType Fs;
  std::function<std::string(const TTempDir&, const std::string&, const std::map<std::string, std::string>&)> Make;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.Name; }

// Every item the tree below root holds now, nothing listed for it.
int64_t ItemsHeld(TVolumeItem* root) {
  int64_t held = 0;
  std::vector<TVolumeItem*> work = {root};
  while (!work.empty()) {
    TVolumeItem* folder = work.back();
    work.pop_back();
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i)
      if (TVolumeItem* child = folder->getChild(i, true)) {
        ++held;
        work.push_back(child);
      }
  }
  return held;
}

// The window's listener, reduced to what a save asks; at each item the save names, what the tree holds.
class THeldListener : public TQuietListener {
public:
  void RecoveryCurrentItem(const std::string&) override {
    if (!Root) return;
    ++Asked;
    Most = std::max(Most, ItemsHeld(Root));
  }

  TVolumeItem* Root = nullptr;
  int64_t Asked = 0;
  int64_t Most = 0;
};

// Every file below folder, by its path below it.
std::map<std::string, std::string> SavedFiles(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      out[std::filesystem::relative(entry.path(), folder).string()] = TTempDir::ReadFile(entry.path().string());
  return out;
}

int Exact(const std::map<std::string, std::string>& files, const std::map<std::string, std::string>& saved) {
  int exact = 0;
  for (const auto& [name, bytes] : files) {
    const auto at = saved.find(name);
    if (at == saved.end())
      ADD_FAILURE() << name << " was not saved";
    else if (at->second != bytes)
      ADD_FAILURE() << name << " was saved with other bytes";
    else
      ++exact;
  }
  return exact;
}

class SaveListings : public LoggedTest, public ::testing::WithParamInterface<TRow> {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }
};

TEST_P(SaveListings, ASaveHoldsTheListingsOfOneFolderPathAndEveryFileIsExact) {
  const TRow& row = GetParam();
  const std::map<std::string, std::string> files = Files();
  TTempDir dir;
  const std::string image = dir / "disk.img";
  if (std::string why = row.Make(dir, image, files); !why.empty()) GTEST_SKIP() << why;

  RegisterAllReaders();
  TFileDisk disk(image, 512);
  THeldListener listener;
  auto engine = std::make_unique<TRecovery>();
  engine->FListener = &listener;
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FEnabledFileSystems = FsBit(row.Fs);
  engine->FScanType = TScanType::scanBrowse;
  engine->openDiskAsVolume(true);
  TVolumeItem* root = engine->FRootItem;
  ASSERT_NE(root, nullptr);
  if (!root->hasChildren()) root->addChildren(0, 0);
  // The person opened d05 in the window before saving: what it lists is the window's.
  TVolumeItemList list;
  TVolumeItem* opened = nullptr;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) {
    TVolumeItem* child = root->getChild(i, true);
    if (!child || child->getName().rfind('$', 0) == 0) continue;
    list.PushBack(child);
    if (child->getName() == "d05") opened = child;
  }
  ASSERT_EQ(list.Count(), static_cast<uint32_t>(kFolders));
  ASSERT_NE(opened, nullptr);
  ASSERT_TRUE(ListFolder(opened));
  ASSERT_EQ(opened->getChildCount(true), static_cast<uint32_t>(kFilesPerFolder));
  TVolumeItem* openedFirst = opened->getChild(0, true);
  const int64_t before = ItemsHeld(root);

  // The window's save of the selection: counted first, as shipped, then saved.
  ASSERT_TRUE(engine->hasOption(TRecoveryOption::useOverallSize));
  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  engine->FSavePath = out;
  listener.Root = root;
  engine->doSave(list);
  listener.Root = nullptr;
  EXPECT_EQ(engine->FSaveParams->FErrorCount, 0);
  EXPECT_EQ(engine->FSizeParams->overAllCount, static_cast<int64_t>(files.size()));
  EXPECT_EQ(Exact(files, SavedFiles(out)), static_cast<int>(files.size()));

  // Held at once, at most: what was loaded before, and the listings of the path the walk is in (a folder of
  // files, or d04 with the folder inside it). Every file's item at once is what a save held before.
  const int64_t path = kFilesPerFolder + 1 + kNestedFiles;
  EXPECT_GE(listener.Asked, static_cast<int64_t>(files.size()));
  EXPECT_LE(listener.Most, before + path) << "items held during the count and the save; " << before
                                          << " before them, " << files.size() << " files";
  // What was loaded before the save is as it was, and nothing the save listed is held after it.
  EXPECT_EQ(ItemsHeld(root), before);
  ASSERT_EQ(opened->getChildCount(true), static_cast<uint32_t>(kFilesPerFolder));
  EXPECT_EQ(opened->getChild(0, true), openedFirst);
  EXPECT_EQ(openedFirst->getParent(), opened);

  // Saved again: the folders are listed again.
  const std::string again = dir / "saved again";
  std::filesystem::create_directories(again);
  engine->FSavePath = again;
  engine->doSave(list);
  EXPECT_EQ(engine->FSaveParams->FErrorCount, 0);
  EXPECT_EQ(Exact(files, SavedFiles(again)), static_cast<int>(files.size()));
  engine->FListener = nullptr;
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveListings,
                         ::testing::Values(TRow{"ntfs", TFileSystemType::NTFS, MakeNtfs},
                                           TRow{"fat32", TFileSystemType::FAT, MakeFat32}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace savelistings_test
