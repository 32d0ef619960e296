// ctest-labels: ntfs;exfat;fat;engine
// A save of many small files reads each block of the disk at most once: the files of a folder are taken in
// the order their records and data lie, and read beside the read cache's lines, so that no line is read
// again for every file it serves. The count before a save and the save each list the folders (neither
// keeps a listing once it has left the folder): only the blocks of the folders' listings are read twice. Volumes filled by their own drivers (ntfs-3g, the exFAT FUSE driver,
// mtools) with files written in a shuffled order, as a copy from an unsorted listing writes them: their
// listing's order is not the order of their records or data. The disk counts the reads of each block
// while the count before the save lists the folders (an NTFS listing reads its files' records), then while
// the save runs; every saved file holds its bytes, and no NTFS file keeps its record once saved.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "engine/volumes.h"
#include "core/ranges.h"
#include "fs/ntfs/ntfsitems.h"
#include "fs/ntfs/ntfsvolume.h"
#include "readers/registerreaders.h"
#include "tests/fs/exfat/exfat_fuse.h"
#include "tests/fs/common/writtenvolumes.h"
#include "tests/support/capture_sink.h"
#include "tests/support/filedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace savereads_test {

using writtenvolumes::EmptyImage;
using writtenvolumes::Run;

// The files of a row by their path below the root ("d1/f0007.bin"), and the order they are written in.
struct TFiles {
  std::map<std::string, std::string> Bytes;
  std::vector<std::string> WriteOrder;
};

TFiles SmallFiles() {
  TFiles files;
  std::mt19937 rng(94);
  for (int i = 0; i < 480; ++i) {
    char name[32];
    // Most in one folder: a folder's listing is where the order of its files tells. A few in folders listed
    // among them (by name, or made as the writes come to them), whose own saves come between its files'.
    if (i % 40 == 39)
      std::snprintf(name, sizeof name, "d0/f%04dd/g%04d.bin", i / 120 * 120 + 60, i);
    else
      std::snprintf(name, sizeof name, "d%d/f%04d.bin", i % 4 == 3 ? 1 + i % 3 : 0, i);
    std::string bytes(200 + rng() % 3800, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    files.Bytes[name] = bytes;
    files.WriteOrder.push_back(name);
  }
  std::shuffle(files.WriteOrder.begin(), files.WriteOrder.end(), rng);
  return files;
}

// A disk over the image that counts, while Counting is set, how often each block is read from it.
class TCountingDisk : public TFileDisk {
public:
  explicit TCountingDisk(const std::string& path) : TFileDisk(path, 512), Reads(static_cast<size_t>(GetBlockCount())) {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    if (Counting) {
      ++Requests;
      if (first < Last) ++Backward;  // a request before the one before it
      Last = first + count;
      for (int64_t b = first; b < first + count && b < static_cast<int64_t>(Reads.size()); ++b) ++Reads[b];
    }
    return TFileDisk::readBlocksImpl(first, count, buffer);
  }
  std::vector<uint32_t> Reads;
  int64_t Requests = 0;
  int64_t Backward = 0;
  int64_t Last = 0;
  bool Counting = false;
};

bool WriteTo(const std::string& root, const TFiles& files) {
  return writtenvolumes::WriteTo(root, files.Bytes, files.WriteOrder);
}

// Each maker answers why it could not make its volume, or "".
std::string MakeNtfs(const TTempDir& dir, const std::string& image, const TFiles& files) {
  return writtenvolumes::MakeNtfs(dir, image, 64 << 20, files.Bytes, files.WriteOrder);
}

std::string MakeExFAT(const TTempDir& dir, const std::string& image, const TFiles& files) {
  TExFATFuseVolume volume(dir, std::filesystem::path(image).filename(), 64 << 20, "4K");
  if (!volume.Why().empty()) return volume.Why();
  const bool written = WriteTo(volume.Path(""), files);
  if (!volume.Finish() || !written) return "the exFAT driver did not write the files";
  return "";
}

std::string MakeFat32(const TTempDir& dir, const std::string& image, const TFiles& files) {
  for (const char* tool : {"mkfs.vfat", "mmd", "mcopy"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  if (std::string why = EmptyImage(image, 64 << 20); !why.empty()) return why;
  if (!Run({"mkfs.vfat", "-F", "32", "-s", "1", image})) return "mkfs.vfat failed";
  const std::string from = dir / "from";
  if (!WriteTo(from, files)) return "the files could not be written";
  // Folder by folder, each folder's files in the shuffled order: a folder inside is made when its first file
  // comes, each run of files of one folder copied at once.
  std::set<std::string> made;
  const std::function<bool(const std::string&)> madeFolder = [&](const std::string& folder) {
    if (folder.empty() || made.count(folder)) return true;
    if (!madeFolder(std::filesystem::path(folder).parent_path().string())) return false;
    made.insert(folder);
    return Run({"mmd", "-i", image, "::/" + folder});
  };
  for (int d = 0; d < 4; ++d) {
    const std::string top = "d" + std::to_string(d) + "/";
    std::vector<std::string> names;
    for (const std::string& name : files.WriteOrder)
      if (name.rfind(top, 0) == 0) names.push_back(name);
    for (size_t k = 0; k < names.size();) {
      const std::string folder = std::filesystem::path(names[k]).parent_path().string();
      if (!madeFolder(folder)) return "mmd failed";
      std::vector<std::string> args = {"mcopy", "-i", image};
      for (; k < names.size() && std::filesystem::path(names[k]).parent_path() == folder; ++k)
        args.push_back(from + "/" + names[k]);
      args.push_back("::/" + folder + "/");
      if (!Run(args)) return "mcopy failed";
    }
  }
  return "";
}

struct TRow {
  const char* Name;
  TFileSystemType Fs;
  std::function<std::string(const TTempDir&, const std::string&, const TFiles&)> Make;
};

void PrintTo(const TRow& row, std::ostream* os) { *os << row.Name; }

class SaveReads : public LoggedTest, public ::testing::WithParamInterface<TRow> {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }
};

// Every file below folder, by its path below it.
void SavedFiles(const std::string& folder, std::map<std::string, std::string>& out) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      out[std::filesystem::relative(entry.path(), folder).string()] = TTempDir::ReadFile(entry.path().string());
}

// The saved file of a path below the volume's root, wherever the save put the root.
const std::string* SavedAs(const std::map<std::string, std::string>& saved, const std::string& path) {
  for (const auto& [name, bytes] : saved)
    if (name == path ||
        (name.size() > path.size() && name.compare(name.size() - path.size() - 1, std::string::npos, "/" + path) == 0))
      return &bytes;
  return nullptr;
}

void NtfsFilesHoldingRecords(TVolumeItem* folder, int depth, std::vector<std::string>& out) {
  for (uint32_t i = 0; folder && depth < 8 && i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (child && child->isContainer()) NtfsFilesHoldingRecords(child, depth + 1, out);
    auto* ntfs = dynamic_cast<TNTFSVolumeItem*>(child);
    if (ntfs && !ntfs->isContainer() && ntfs->RecordHeld()) out.push_back(ntfs->getName());
  }
}

TEST_P(SaveReads, EachBlockIsReadAtMostOnceAndEveryFileIsExact) {
  const TRow& row = GetParam();
  const TFiles files = SmallFiles();
  TTempDir dir;
  const std::string image = dir / "disk.img";
  if (std::string why = row.Make(dir, image, files); !why.empty()) GTEST_SKIP() << why;

  RegisterAllReaders();
  TCountingDisk disk(image);
  auto engine = std::make_unique<TRecovery>();
  // A read cache of four lines of 64 KiB: the files' records and data spread over many more.
  engine->FCacheSizes[0] = {256 << 10, 64 << 10};
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FEnabledFileSystems = FsBit(row.Fs);
  engine->FScanType = TScanType::scanBrowse;
  engine->openDiskAsVolume(true);
  TVolumeItem* root = engine->FRootItem;
  ASSERT_NE(root, nullptr);
  if (!root->hasChildren()) root->addChildren(0, 0);
  TVolumeItemList list;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) list.PushBack(root->getChild(i, true));
  ASSERT_GT(list.Count(), 0u);

  // Forward over the disk: per folder its listing, its files' records, then their data, each in disk order.
  std::set<std::string> folders = {""};
  for (const auto& [name, bytes] : files.Bytes)
    for (auto up = std::filesystem::path(name).parent_path(); !up.empty(); up = up.parent_path()) folders.insert(up);
  // listed: where the count and the save both list the folders, the blocks the listing alone read, which
  // they may each read once; every other block is read once.
  const auto eachBlockOnce = [&](const char* what, const std::vector<bool>* listed = nullptr) {
    uint32_t most = 0;
    int64_t mostAt = -1, readAgain = 0, read = 0;
    for (size_t b = 0; b < disk.Reads.size(); ++b) {
      if (disk.Reads[b] > 0) ++read;
      const uint32_t allowed = listed && (*listed)[b] ? 2u : 1u;
      if (disk.Reads[b] > allowed) ++readAgain;
      if (disk.Reads[b] > allowed && disk.Reads[b] > most) {
        most = disk.Reads[b];
        mostAt = static_cast<int64_t>(b);
      }
    }
    EXPECT_EQ(readAgain, 0) << what << ": " << readAgain << " of the " << read
                            << " blocks read were read again (beyond a listing's second read), block " << mostAt << " "
                            << most << " times";
    // Each listing of a folder goes back to it once more.
    const int64_t listings = listed ? 2 : 1;
    EXPECT_LE(disk.Backward, (2 + listings) * static_cast<int64_t>(folders.size()))
        << what << ": of " << disk.Requests << " requests, " << disk.Backward << " went back on the disk";
    std::fill(disk.Reads.begin(), disk.Reads.end(), 0u);
    disk.Requests = disk.Backward = disk.Last = 0;
  };

  // The count a save makes first lists every folder, and an NTFS listing reads each file's record.
  disk.Counting = true;
  list.calcOverAllSize(engine->FSizeParams.get());
  disk.Counting = false;
  std::vector<bool> listed(disk.Reads.size());
  for (size_t b = 0; b < disk.Reads.size(); ++b) listed[b] = disk.Reads[b] > 0;
  eachBlockOnce("the listing");

  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  engine->FSavePath = out;
  disk.Counting = true;
  engine->doSave(list);
  disk.Counting = false;
  eachBlockOnce("the save", &listed);

  EXPECT_EQ(engine->FSaveParams->FErrorCount, 0);
  std::map<std::string, std::string> saved;
  SavedFiles(out, saved);
  int exact = 0;
  for (const auto& [name, bytes] : files.Bytes) {
    const std::string* as = SavedAs(saved, name);
    if (!as) {
      ADD_FAILURE() << name << " was not saved";
      continue;
    }
    if (*as == bytes)
      ++exact;
    else
      ADD_FAILURE() << name << " was saved with other bytes";
  }
  EXPECT_EQ(exact, static_cast<int>(files.Bytes.size()));

  std::vector<std::string> holding;
  NtfsFilesHoldingRecords(root, 0, holding);
  EXPECT_TRUE(holding.empty()) << holding.size() << " saved files keep their records, " << holding.front();
  engine->setDisk(nullptr);

  // A save of folders never listed, as the window's save of a whole volume starts: its count lists them, and
  // over the count and the save together each block is read once but the listings' (read by both); an NTFS
  // file's record too (the count and the save's listing leave it to the save of the file).
  engine = std::make_unique<TRecovery>();
  engine->FCacheSizes[0] = {256 << 10, 64 << 10};
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FEnabledFileSystems = FsBit(row.Fs);
  engine->FScanType = TScanType::scanBrowse;
  engine->openDiskAsVolume(true);
  root = engine->FRootItem;
  ASSERT_NE(root, nullptr);
  if (!root->hasChildren()) root->addChildren(0, 0);
  list.Clear();
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) list.PushBack(root->getChild(i, true));
  const std::string again = dir / "saved again";
  std::filesystem::create_directories(again);
  engine->FSavePath = again;
  engine->setOption(TRecoveryOption::useOverallSize, true);
  disk.Counting = true;
  engine->doSave(list);
  disk.Counting = false;
  EXPECT_EQ(engine->FSaveParams->FErrorCount, 0);
  if (auto* ntfs = dynamic_cast<TNTFSVolume*>(engine->FAnalyseVolume)) {
    TRangeCollection mft;
    ntfs->MapMFTToCollection(mft);
    ASSERT_GT(mft.Count(), 0u);
    int64_t read = 0, readAgain = 0;
    for (uint32_t i = 0; i < mft.Count(); ++i)
      for (int64_t b = mft.Get(i).First; b <= mft.Get(i).Last && b < static_cast<int64_t>(disk.Reads.size()); ++b) {
        read += disk.Reads[static_cast<size_t>(b)] > 0;
        readAgain += disk.Reads[static_cast<size_t>(b)] > 1;
      }
    EXPECT_GT(read, static_cast<int64_t>(files.Bytes.size())) << "the files' records are read";
    // The folders' own records (two blocks each) are read by the count's listing and the save's; a file's once.
    EXPECT_LE(readAgain, 2 * static_cast<int64_t>(folders.size()))
        << "of the " << read << " blocks of the record table read by the count and the save";
  }
  eachBlockOnce("the count and the save", &listed);
  std::map<std::string, std::string> savedAgain;
  SavedFiles(again, savedAgain);
  int exactAgain = 0;
  for (const auto& [name, bytes] : files.Bytes)
    if (const std::string* as = SavedAs(savedAgain, name); as && *as == bytes) ++exactAgain;
  EXPECT_EQ(exactAgain, static_cast<int>(files.Bytes.size()));
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveReads,
                         ::testing::Values(TRow{"ntfs", TFileSystemType::NTFS, MakeNtfs},
                                           TRow{"exfat", TFileSystemType::ExFAT, MakeExFAT},
                                           TRow{"fat32", TFileSystemType::FAT, MakeFat32}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace savereads_test
