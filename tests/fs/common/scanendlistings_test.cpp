// ctest-labels: fat;exfat;ext2;ntfs;engine
// The count of the files a deleted-file scan lists lets go of the listings it made folder by folder, and the
// window lists each folder again when the person opens it: what it shows then (paths, sizes, marks, doubt
// reasons) is what the count saw. Volumes made by the platform's tools, files removed as their drivers remove
// them, then the scan the person runs; then every folder opened as the window opens it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../exfat/exfat_fixture.h"
#include "core/common.h"
#include "engine/recovery.h"
#include "engine/treewalk.h"
#include "engine/volumes.h"
#include "readers/registerreaders.h"
#include "tests/fs/common/writtenvolumes.h"
#include "tests/support/capture_sink.h"
#include "tests/support/failingdrive.h"
#include "tests/support/filedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace scanendlistings_test {

using writtenvolumes::EmptyImage;
using writtenvolumes::Run;
using writtenvolumes::WriteTo;

constexpr int kFolders = 4;
constexpr int kFilesPerFolder = 12;

// The files by their path below the root: four folders of twelve, whose odd ones are removed, and a folder with
// a folder inside that keep theirs.
std::map<std::string, std::string> Files() {
  std::map<std::string, std::string> files;
  std::mt19937 rng(10610);
  const auto bytes = [&rng] {
    std::string b(600 + rng() % 3000, '\0');
    for (char& c : b) c = static_cast<char>(rng());
    return b;
  };
  char name[48];
  for (int d = 0; d < kFolders; ++d)
    for (int f = 0; f < kFilesPerFolder; ++f) {
      std::snprintf(name, sizeof name, "d%d/f%02d.bin", d, f);
      files[name] = bytes();
    }
  for (int f = 0; f < 3; ++f) {
    files["keep/k" + std::to_string(f) + ".bin"] = bytes();
    files["keep/inner/i" + std::to_string(f) + ".bin"] = bytes();
  }
  return files;
}

std::vector<std::string> Removed() {
  std::vector<std::string> removed;
  char name[48];
  for (int d = 0; d < kFolders; ++d)
    for (int f = 1; f < kFilesPerFolder; f += 2) {
      std::snprintf(name, sizeof name, "d%d/f%02d.bin", d, f);
      removed.push_back(name);
    }
  return removed;
}

// Each maker answers why it could not make its volume, or "".
std::string MakeFat32(const TTempDir& dir, const std::string& image) {
  for (const char* tool : {"mkfs.vfat", "mcopy", "mdel"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  if (std::string why = EmptyImage(image, 40 << 20); !why.empty()) return why;
  if (!Run({"mkfs.vfat", "-F", "32", "-s", "1", image})) return "mkfs.vfat failed";
  const std::string from = dir / "from";
  if (!WriteTo(from, Files())) return "the files could not be written";
  std::vector<std::string> args = {"mcopy", "-s", "-i", image};
  for (const auto& entry : std::filesystem::directory_iterator(from)) args.push_back(entry.path().string());
  args.push_back("::/");
  if (!Run(args)) return "mcopy failed";
  for (const std::string& path : Removed())
    if (!Run({"mdel", "-i", image, "::/" + path})) return "mdel failed";
  return "";
}

std::string MakeExFAT(const TTempDir& dir, const std::string& image) {
  std::string ops = R"([{"op":"mkdir","path":"/keep"},{"op":"mkdir","path":"/keep/inner"})";
  for (int d = 0; d < kFolders; ++d) ops += R"(,{"op":"mkdir","path":"/d)" + std::to_string(d) + "\"}";
  int seed = 1;
  for (const auto& [path, bytes] : Files())
    ops += R"(,{"op":"file","path":"/)" + path + R"(","size":)" + std::to_string(bytes.size()) + R"(,"seed":)" +
           std::to_string(seed++) + "}";
  for (const std::string& path : Removed()) ops += R"(,{"op":"delete","path":"/)" + path + "\"}";
  const TExFATImage made = MakeExFATImage(dir, std::filesystem::path(image).filename(), 32 << 20, "4096", "", ops + "]");
  return made.error;
}

// Removed as older drivers remove a file: the inode keeps its size and block list.
std::string MakeExt2(const TTempDir& dir, const std::string& image) {
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  const std::string from = dir / "from";
  if (!WriteTo(from, Files())) return "the files could not be written";
  if (std::string why = EmptyImage(image, 32 << 20); !why.empty()) return why;
  if (!Run({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", from, image})) return "mke2fs failed";
  std::string commands;
  for (const std::string& path : Removed()) commands += "kill_file /" + path + "\nunlink /" + path + "\n";
  const std::string script = dir.WriteFile("removals", commands);
  return Run({"debugfs", "-w", "-f", script, image}) ? "" : "debugfs failed";
}

std::string MakeNtfs(const TTempDir& dir, const std::string& image) {
  if (std::string why = writtenvolumes::MakeNtfs(dir, image, 32 << 20, Files()); !why.empty()) return why;
  const std::string mnt = dir / "mnt";
  TFuseMount mount;
  if (!mount.Start({"ntfs-3g", "-o", "no_detach", image, mnt}, mnt)) return "ntfs-3g did not mount the image";
  bool removed = true;
  for (const std::string& path : Removed()) removed = std::filesystem::remove(std::filesystem::path(mnt) / path) && removed;
  if (!mount.Finish() || !removed) return "ntfs-3g did not remove the files";
  return "";
}

struct TRow {
  const char* Name;
  TFileSystemType Fs;
  std::function<std::string(const TTempDir&, const std::string&)> Make;
  // The folders whose listings the count made and let go, and whether removed files are among what they list.
  // The FAT and ext2 scans fill every folder they list themselves (the exFAT scan only the root), and the count
  // lists nothing there; the NTFS scan's folders make their items from what it found when they are listed.
  int Relisted;
  bool RemovedRelisted;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.Name; }

// What the list shows of an item: its path, size, and every mark and reason the person sees.
std::string Shown(TVolumeItem* item) {
  constexpr uint64_t kNotShown = TVolumeItemFlag::ADDEDTOGUI | TVolumeItemFlag::PROCESSED | TVolumeItemFlag::CHECKED |
                                 TVolumeItemFlag::CHECKEDMIXED | TVolumeItemFlag::SKIPFOREACH;
  std::string peers;
  if (const TDoubtPeers* p = item->doubtPeers()) {
    for (const std::string& name : p->Names) peers += " peer " + name;
    peers += Sprintf(" more %d likelier %s %d", p->More ? 1 : 0, p->Likelier, p->LikelierSelf ? 1 : 0);
  }
  return Sprintf("%s size %d flags %x why %d%s%s", item->getPath(), item->getSize(), item->status() & ~kNotShown,
                 static_cast<int>(item->doubtReason()), peers, item->pointsBackAt());
}

// Every folder opened as the window opens it, its items as the list shows them then.
struct TOpenAll : TTreeVisitor {
  std::vector<std::string> Seen;
  // The folders that held no listing and were listed again, and the removed files they list.
  int Relisted = 0, RemovedRelisted = 0;
  std::vector<TVolumeItem*> Empty;
  TAnswer visit(TVolumeItem* item, int32_t, int32_t) override {
    if (item->isContainer() && !item->hasChildren()) Empty.push_back(item);
    return TAnswer::Go;
  }
  void enter(TVolumeItem* folder, int32_t) override {
    if (std::find(Empty.begin(), Empty.end(), folder) == Empty.end() || !folder->hasChildren()) return;
    ++Relisted;
    for (uint32_t i = 0; i < folder->getChildCount(true); ++i)
      if (TVolumeItem* child = folder->getChild(i, true); child && child->isDeleted()) ++RemovedRelisted;
  }
  void after(TVolumeItem* item, int32_t, int32_t index) override {
    if (index >= 0) Seen.push_back(Shown(item));
  }
};

class ScanEndListings : public LoggedTest, public ::testing::WithParamInterface<TRow> {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }
};

TEST_P(ScanEndListings, EachFolderOpenedAfterTheScanShowsWhatTheCountSaw) {
  const TRow& row = GetParam();
  TTempDir dir;
  const std::string image = dir / "disk.img";
  if (std::string why = row.Make(dir, image); !why.empty()) GTEST_SKIP() << why;

  RegisterAllReaders();
  TFileDisk disk(image, 512);
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FEnabledFileSystems = FsBit(row.Fs);
  engine->FScanType = TScanType::scanDeletedFiles;
  std::vector<std::string> counted;
  int64_t countedRemoved = 0;
  engine->FOnCounted = [&](TVolumeItem* item) {
    counted.push_back(Shown(item));
    if (!item->isContainer() && item->isDeleted()) ++countedRemoved;
  };
  engine->doScan();
  ASSERT_NE(engine->FRootItem, nullptr);
  ASSERT_GT(countedRemoved, 0) << "the scan lists no removed file";

  TOpenAll window;
  TTreeWalk(window).walkBelow(engine->FRootItem);
  std::sort(counted.begin(), counted.end());
  std::sort(window.Seen.begin(), window.Seen.end());
  EXPECT_EQ(window.Seen, counted) << "the window shows other items or marks than the count saw";
  // The count let its listings go: the window listed the folders again.
  EXPECT_EQ(window.Relisted, row.Relisted) << "the count kept the listings it made";
  EXPECT_EQ(window.RemovedRelisted > 0, row.RemovedRelisted);
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScanEndListings,
                         ::testing::Values(TRow{"fat32", TFileSystemType::FAT, MakeFat32, 0, false},
                                           TRow{"exfat", TFileSystemType::ExFAT, MakeExFAT, kFolders + 2, true},
                                           TRow{"ext2", TFileSystemType::EXT2, MakeExt2, 0, false},
                                           TRow{"ntfs", TFileSystemType::NTFS, MakeNtfs, 5, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A card whose sectors under the end of a large file no longer read: the deleted-file scan meets them, and the
// file is told in the list as the scan ends. The count let go of its folder's listing; opened again in the
// window, the folder tells the file as the count's listing did.
TEST_F(ScanEndListings, AFileOverSectorsTheScanCouldNotReadIsToldWhenItsFolderIsOpenedAgain) {
  TTempDir dir;
  std::string ops = R"([{"op":"mkdir","path":"/d0"})";
  for (int f = 0; f < 4; ++f)
    ops += R"(,{"op":"file","path":"/d0/s)" + std::to_string(f) + R"(.bin","size":2000,"seed":)" + std::to_string(f + 1) + "}";
  ops += R"(,{"op":"file","path":"/d0/big.bin","size":4194304,"seed":9},{"op":"file","path":"/d0/gone.bin","size":3000,"seed":10})";
  ops += R"(,{"op":"delete","path":"/d0/gone.bin"}])";
  const TExFATImage made = MakeExFATImage(dir, "card.img", 32 << 20, "4096", "", ops);
  if (!made.error.empty()) GTEST_SKIP() << made.error;
  RegisterAllReaders();
  // Where the file's last MiB lies, as the volume reads it.
  int64_t badSector = -1;
  {
    TExFATScan browse(made.path, TScanType::scanBrowse);
    ASSERT_TRUE(browse.Ready);
    TVolumeItem* big = browse.At("/d0/big.bin");
    ASSERT_NE(big, nullptr);
    const auto ranges = big->readRanges();
    ASSERT_FALSE(ranges.empty());
    badSector = (ranges.back().first + ranges.back().second - 4096) / 512;
  }
  TFailingDrive drive(TTempDir::ReadFile(made.path));
  drive.Ops.BadSectors = {badSector};
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(drive.Disk.get()));
  engine->FEnabledFileSystems = FsBit(TFileSystemType::ExFAT);
  engine->FScanType = TScanType::scanDeletedFiles;
  std::vector<std::string> counted;
  engine->FOnCounted = [&counted](TVolumeItem* item) { counted.push_back(Shown(item)); };
  engine->doScan();
  ASSERT_NE(engine->FRootItem, nullptr);
  const auto told = std::find_if(counted.begin(), counted.end(), [](const std::string& shown) {
    return shown.find("/d0/big.bin") != std::string::npos;
  });
  ASSERT_NE(told, counted.end()) << "the count did not list the file";
  EXPECT_NE(told->find(Sprintf("why %d", static_cast<int>(TDoubtReason::Unreadable))), std::string::npos)
      << "the count's listing did not tell the file: " << *told;

  TOpenAll window;
  TTreeWalk(window).walkBelow(engine->FRootItem);
  EXPECT_EQ(window.Relisted, 1) << "the count kept the listing of /d0";
  std::sort(counted.begin(), counted.end());
  std::sort(window.Seen.begin(), window.Seen.end());
  EXPECT_EQ(window.Seen, counted) << "the folder opened again tells other files than the count's listing";
  engine->setDisk(nullptr);
}

}  // namespace scanendlistings_test
