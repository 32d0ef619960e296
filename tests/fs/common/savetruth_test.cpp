// ctest-labels: exfat;fat;ntfs;ext2
// What a save or a disk tool tells is true (the exFAT scans' truth is tested in savetruthexfat*_test.cpp):
// files whose clusters lie past the end of a truncated image are told so in the list when they are listed,
// and reported failed or incomplete by the save, never saved whole with made-up bytes; a saved folder whose listing lies partly past that end is told
// incomplete; a folder that takes no file fails with the system's reason; and a disk wipe of an image
// file is refused for the reason it is.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/logging.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recoveryutils.h"
#include "engine/volumes.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "storage/partition.h"
#include "tests/support/capture_sink.h"
#include "tests/support/cutfolder.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"
#include "tests/support/halfzeroed.h"
#include "tests/support/immutable.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"


namespace failurerows {

inline bool RunTool(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code == 0;
}

inline std::string Random(size_t n, uint32_t seed) {
  std::mt19937 g(seed * 2654435761u + 5u);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// Every file below the item, by name (the rows use names that occur once).
inline void FilesByName(TVolumeItem* folder, std::map<std::string, TVolumeItem*>& out, int depth = 0) {
  if (!folder || depth > 16) return;
  if (!folder->hasChildren()) folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (!child) continue;
    if (child->isContainer())
      FilesByName(child, out, depth + 1);
    else
      out.emplace(child->getName(), child);
  }
}

// The byte ranges that istat gives for a file's data: clusters of $DATA (NTFS) or sectors (FAT), each
// unit bytes long; the highest byte + 1 that the data reaches on the disk.
inline int64_t DataEnd(const std::string& img, const std::string& inode, int64_t unit) {
  const std::string out = RunCapture({"istat", img, inode});
  std::istringstream lines(out);
  std::string line;
  bool inData = false;
  int64_t end = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("Type: $DATA", 0) == 0 || line.rfind("Sectors:", 0) == 0 || line.rfind("Direct Blocks:", 0) == 0) {
      inData = true;
      continue;
    }
    if (line.rfind("Type:", 0) == 0) inData = false;
    if (!inData) continue;
    std::istringstream words(line);
    std::string w;
    while (words >> w)
      if (!w.empty() && std::isdigit(static_cast<unsigned char>(w[0]))) end = std::max<int64_t>(end, (std::stoll(w) + 1) * unit);
  }
  return end;
}

// Inode of each deleted file that fls lists, by name.
inline std::map<std::string, std::string> DeletedInodes(const std::string& img) {
  std::map<std::string, std::string> out;
  std::istringstream lines(RunCapture({"fls", "-rd", img}));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t star = line.find("* ");
    const size_t tab = line.find(":\t");
    if (star == std::string::npos || tab == std::string::npos) continue;
    std::string inode = line.substr(star + 2, tab - star - 2);
    inode = inode.substr(0, inode.find('-'));
    out[line.substr(tab + 2)] = inode;
  }
  return out;
}

// Inode of each file in use that fls lists, by name.
inline std::map<std::string, std::string> LiveInodes(const std::string& img) {
  std::map<std::string, std::string> out;
  std::istringstream lines(RunCapture({"fls", "-ru", img}));
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find(":\t");
    const size_t space = tab == std::string::npos ? std::string::npos : line.rfind(' ', tab);
    if (space == std::string::npos || line.rfind("r/r ", 0) != 0) continue;
    out[line.substr(tab + 2)] = line.substr(space + 1, tab - space - 1);
  }
  return out;
}

// ------------------------------------------------------------------------------------------------
// Truncated images

struct TTruncatedRow {
  const char* Name;
  TFileSystemType Fs;
  int64_t Unit;  // bytes per unit istat lists
  // Makes the image with its deleted files; answers "" when it was made, else why not.
  std::string (*Make)(const TTempDir& dir, const std::string& img, std::map<std::string, std::string>& files);
  // Bytes cut off the end of the data of the file whose data ends second.
  int64_t CutBack;
  // The files were deleted (and a deleted-file scan lists them), or are in use (and browsed).
  bool Live = false;
};

std::string MakeFatImageWith(const TTempDir& dir, const std::string& img, std::map<std::string, std::string>& files,
                             bool deleted) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mdel", "fls", "istat"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  if (!RunTool({"mkfs.fat", "-F", "16", "-s", "8", "-C", img, "16384"})) return "mkfs.fat failed";
  // A large live file first, then the files that are deleted: they lie behind it, in that order. Long
  // names, so that the deleted entries keep their first letters.
  const std::vector<std::pair<std::string, size_t>> put = {
      {"fillerfile.bin", 6 << 20}, {"alphafile.bin", 300000}, {"bravofile.bin", 300000},
      {"charliefile.bin", 300000}, {"deltafile.bin", 200000}};
  uint32_t seed = 1;
  for (const auto& [name, size] : put) {
    const std::string bytes = Random(size, seed++);
    const std::string src = dir.WriteFile("src-" + name, bytes);
    if (!RunTool({"mcopy", "-i", img, src, "::/" + name})) return "mcopy failed";
    if (name != "fillerfile.bin") files[name] = bytes;
  }
  for (const auto& [name, bytes] : files)
    if (deleted && !RunTool({"mdel", "-i", img, "::/" + name})) return "mdel failed";
  return "";
}

std::string MakeFatImage(const TTempDir& dir, const std::string& img, std::map<std::string, std::string>& files) {
  return MakeFatImageWith(dir, img, files, true);
}

// The same files left in use: their chains in the table run past the image's end.
std::string MakeLiveFatImage(const TTempDir& dir, const std::string& img, std::map<std::string, std::string>& files) {
  return MakeFatImageWith(dir, img, files, false);
}

// The files' sizes are no multiple of the cluster size: each ends inside a partial last cluster. With
// compressed, the root folder compresses what is written into it.
std::string MakeNtfsImageWith(const TTempDir& dir, const std::string& img, std::map<std::string, std::string>& files,
                              bool compressed) {
  for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "istat"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  if (access("/dev/fuse", R_OK | W_OK) != 0 || getuid() != 0) return "ntfs-3g needs FUSE";
  { std::ofstream(img, std::ios::binary | std::ios::trunc); }
  std::vector<std::string> mkntfs = {"mkntfs", "-F", "-Q", "-q", "-c", "4096", img};
  if (compressed) mkntfs.insert(mkntfs.begin() + 1, "-C");
  if (truncate(img.c_str(), 32 << 20) != 0 || !RunTool(mkntfs)) return "mkntfs failed";
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directories(mnt);
  if (RunWithInput({"ntfs-3g", img, mnt}, "/dev/null") != 0) return "ntfs-3g mount failed";
  std::ofstream(mnt + "/filler.bin", std::ios::binary) << Random(12 << 20, 7);
  uint32_t seed = 11;
  for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) {
    files[name] = compressed ? HalfZeroed(Random(300000 + seed, seed)) : Random(300000 + seed, seed);
    ++seed;
    std::ofstream(mnt + "/" + name, std::ios::binary) << files[name];
  }
  sync();
  for (const auto& [name, bytes] : files) std::filesystem::remove(mnt + "/" + name);
  if (RunWithInput({"umount", mnt}, "/dev/null") != 0) return "umount failed";
  // The row shows nothing unless the files were stored compressed.
  if (compressed)
    for (const auto& [name, inode] : DeletedInodes(img))
      if (files.count(name) && RunCapture({"istat", img, inode}).find("Compressed") == std::string::npos)
        return name + " was not stored compressed";
  return "";
}

// ext2 as older drivers leave a deleted file: its inode keeps its size and block pointers (debugfs kill_file,
// then unlink).
std::string MakeExt2Image(const TTempDir& dir, const std::string& img, std::map<std::string, std::string>& files) {
  for (const char* tool : {"mke2fs", "debugfs", "fls", "istat"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  { std::ofstream(img, std::ios::binary | std::ios::trunc); }
  if (truncate(img.c_str(), 16 << 20) != 0 || !RunTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "4096", img}))
    return "mke2fs failed";
  const std::vector<std::pair<std::string, size_t>> put = {
      {"fillerfile.bin", 6 << 20}, {"alphafile.bin", 300000}, {"bravofile.bin", 300000},
      {"charliefile.bin", 300000}, {"deltafile.bin", 200000}};
  uint32_t seed = 31;
  for (const auto& [name, size] : put) {
    const std::string bytes = Random(size, seed++);
    const std::string src = dir.WriteFile("src-" + name, bytes);
    if (!RunTool({"debugfs", "-w", "-R", "write " + src + " " + name, img})) return "debugfs write failed";
    if (name != "fillerfile.bin") files[name] = bytes;
  }
  for (const auto& [name, bytes] : files)
    if (!RunTool({"debugfs", "-w", "-R", "kill_file " + name, img}) || !RunTool({"debugfs", "-w", "-R", "unlink " + name, img}))
      return "debugfs kill_file failed";
  return "";
}

// exFAT by its FUSE driver: the deleted files keep their sets and their clusters are one run each.
std::string MakeExFATImage(const TTempDir& dir, const std::string& img, std::map<std::string, std::string>& files) {
  for (const char* tool : {"fls", "istat"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  if (access("/dev/fuse", R_OK | W_OK) != 0 || getuid() != 0) return "the exFAT FUSE driver needs root";
  for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  const std::string name = std::filesystem::path(img).filename();
  { std::ofstream(img, std::ios::binary | std::ios::trunc); }
  if (truncate(img.c_str(), 16 << 20) != 0 || !RunTool({"mkfs.exfat", "-c", "4K", img})) return "mkfs.exfat failed";
  const std::string loop = RunCapture({"losetup", "-f", "--show", img});
  if (loop.empty()) return "no free loop device";
  const std::string device = loop.substr(0, loop.find_last_not_of('\n') + 1);
  const std::string mnt = dir / "exfat.mnt";
  std::filesystem::create_directories(mnt);
  std::string why;
  {
    TFuseMount mount;
    if (!mount.Start({"mount.exfat-fuse", "-d", device, mnt}, mnt)) {
      why = "mount.exfat-fuse did not mount";
    } else {
      std::ofstream(mnt + "/fillerfile.bin", std::ios::binary) << Random(6 << 20, 41);
      uint32_t seed = 42;
      for (const char* n : {"alphafile.bin", "bravofile.bin", "charliefile.bin", "deltafile.bin"}) {
        files[n] = Random(n[0] == 'd' ? 200000 : 300000, seed++);
        std::ofstream(mnt + "/" + n, std::ios::binary) << files[n];
      }
      for (const auto& [n, bytes] : files) std::filesystem::remove(mnt + "/" + n);
      if (!mount.Finish()) why = "the driver did not end well";
    }
  }
  RunCapture({"losetup", "-d", device});
  return why;
}

std::string MakeNtfsImage(const TTempDir& dir, const std::string& img, std::map<std::string, std::string>& files) {
  return MakeNtfsImageWith(dir, img, files, false);
}

std::string MakeCompressedNtfsImage(const TTempDir& dir, const std::string& img,
                                    std::map<std::string, std::string>& files) {
  return MakeNtfsImageWith(dir, img, files, true);
}

void PrintTo(const TTruncatedRow& row, std::ostream* os) { *os << row.Name; }

class SaveTruthTruncated : public LoggedTest, public ::testing::WithParamInterface<TTruncatedRow> {};

TEST_P(SaveTruthTruncated, FilesPastTheEndAreReportedFailedNeverSavedWhole) {
  const TTruncatedRow& row = GetParam();
  TTempDir dir;
  const std::string img = dir / "disk.img";
  std::map<std::string, std::string> files;
  const std::string why = row.Make(dir, img, files);
  if (!why.empty()) GTEST_SKIP() << why;

  // Where each file's data ends on the disk; the image is cut inside the second file from the start, so
  // that one file lies wholly before the end (when there is one), one is cut and the rest is gone.
  const auto inodes = row.Live ? LiveInodes(img) : DeletedInodes(img);
  std::map<std::string, int64_t> ends;
  for (const auto& [name, bytes] : files) {
    ASSERT_TRUE(inodes.count(name)) << name << " not listed by fls";
    ends[name] = DataEnd(img, inodes.at(name), row.Unit);
    ASSERT_GT(ends[name], 0) << name;
  }
  std::vector<int64_t> sorted;
  for (const auto& [name, end] : ends) sorted.push_back(end);
  std::sort(sorted.begin(), sorted.end());
  const int64_t cut = sorted[1] - row.CutBack;
  ASSERT_EQ(truncate(img.c_str(), cut), 0);
  std::map<std::string, bool> pastEnd;
  for (const auto& [name, end] : ends) pastEnd[name] = end > cut;

  RegisterAllReaders();
  TImageDisk disk(img);
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FEnabledFileSystems = FsBit(row.Fs);
  engine->FScanType = row.Live ? TScanType::scanBrowse : TScanType::scanDeletedFiles;
  if (row.Live)
    engine->openDiskAsVolume(true);
  else
    engine->doScan();
  std::map<std::string, TVolumeItem*> found;
  FilesByName(engine->FRootItem, found);

  TVolumeItemList list;
  // How many bytes one read of a file past the end gives.
  std::map<std::string, size_t> onceRead;
  // The name each file is listed and saved under (a deleted ext2 inode is listed by its number).
  std::map<std::string, std::string> listedAs;
  for (const auto& [name, bytes] : files) {
    auto it = found.find(name);
    if (it == found.end() && inodes.count(name)) it = found.find("inode " + inodes.at(name));
    ASSERT_NE(it, found.end()) << name << " not found by the scan";
    listedAs[name] = it->second->getName();
    list.PushBack(it->second);
    // The list says it before the save: what lies past the image's end is told incomplete there.
    SCOPED_TRACE(name);
    if (pastEnd[name]) {
      EXPECT_TRUE(it->second->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "told only by the save";
      EXPECT_EQ(it->second->doubtReason(), TDoubtReason::PastDiskEnd);
      if (row.Fs == TFileSystemType::FAT || row.Fs == TFileSystemType::ExFAT) {
        EXPECT_TRUE(it->second->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE)) << "its flags do not say incomplete";
        // One read of its whole size (as the list's hash reads it) gives the bytes before the image's end.
        std::string once(bytes.size(), '\0');
        const int32_t got = it->second->readData(0, once.data(), static_cast<int32_t>(once.size()));
        EXPECT_LT(got, static_cast<int32_t>(bytes.size()));
        once.resize(static_cast<size_t>(std::max(got, 0)));
        EXPECT_EQ(Sha256Hex(once), Sha256Hex(bytes.substr(0, once.size())));
        onceRead[name] = once.size();
      }
    } else {
      EXPECT_FALSE(it->second->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "wholly before the end, yet told";
    }
  }
  // The file the end cuts reads in part, in one read.
  if (row.Fs == TFileSystemType::FAT || row.Fs == TFileSystemType::ExFAT) {
    EXPECT_TRUE(std::any_of(onceRead.begin(), onceRead.end(), [](const auto& r) { return r.second > 0; }))
        << "one read gives nothing of what lies before the end";
  }
  const std::string out = dir / "saved";
  std::filesystem::create_directories(out);
  engine->FSavePath = out;
  engine->doSave(list);

  const TSaveParams& p = *engine->FSaveParams;
  std::map<std::string, TSaveParams::TFailureNote> failed;
  for (const auto& n : p.FFailures) failed[std::filesystem::path(n.Path).filename().string()] = n;
  int expectedFailures = 0;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name + (pastEnd[name] ? " (past the end)" : " (before the end)"));
    const std::string as = listedAs[name];
    const std::string saved = TTempDir::ReadFile(out + "/" + as);
    if (pastEnd[name]) {
      ++expectedFailures;
      ASSERT_TRUE(failed.count(as)) << "reported saved although its data lies past the image's end";
      EXPECT_EQ(failed[as].Kind, TSaveParams::TFailure::ReadEnded);
      EXPECT_EQ(failed[as].Size, static_cast<int64_t>(bytes.size()));
      EXPECT_LT(failed[as].Done, static_cast<int64_t>(bytes.size()));
      // What was kept is what the disk holds, and no more: as much as one read gives.
      EXPECT_EQ(static_cast<int64_t>(saved.size()), failed[as].Done);
      EXPECT_EQ(saved, bytes.substr(0, saved.size()));
      if (onceRead.count(name)) {
        EXPECT_EQ(saved.size(), onceRead[name]);
      }
    } else {
      EXPECT_FALSE(failed.count(as)) << "a file wholly before the end failed";
      EXPECT_EQ(Sha256Hex(saved), Sha256Hex(bytes));
    }
  }
  EXPECT_GE(expectedFailures, 1) << "the cut left every file whole: the row shows nothing";
  EXPECT_EQ(p.FErrorCount, expectedFailures);
  EXPECT_EQ(engine->FItemsProcessed, static_cast<int64_t>(files.size()) - expectedFailures);
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveTruthTruncated,
                         ::testing::Values(TTruncatedRow{"Fat16", TFileSystemType::FAT, 512, MakeFatImage, 100000},
                                           // Files in use, browsed: their chains run past the end.
                                           TTruncatedRow{"Fat16Live", TFileSystemType::FAT, 512, MakeLiveFatImage, 100000, true},
                                           // Only the sector that holds the end of the file is cut off.
                                           TTruncatedRow{"Fat16LastSector", TFileSystemType::FAT, 512, MakeFatImage, 512},
                                           TTruncatedRow{"Ntfs", TFileSystemType::NTFS, 4096, MakeNtfsImage, 100000},
                                           // Cut 512 bytes into the partial last cluster of a file: its tail
                                           // is a read of part of a cluster.
                                           TTruncatedRow{"NtfsLastCluster", TFileSystemType::NTFS, 4096, MakeNtfsImage, 3584},
                                           TTruncatedRow{"NtfsCompressed", TFileSystemType::NTFS, 4096,
                                                         MakeCompressedNtfsImage, 100000},
                                           TTruncatedRow{"Ext2", TFileSystemType::EXT2, 4096, MakeExt2Image, 100000},
                                           TTruncatedRow{"ExFAT", TFileSystemType::ExFAT, 512, MakeExFATImage, 100000}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------------------------------------
// Folders whose listing lies partly past the end of a truncated image

struct TCutFolderRow {
  const char* Name;
  TFileSystemType Fs;
  // Makes the image with its folder DIR whole; cut, the folder loses the names of some of files.
  // Answers "" when it was made, else why not.
  std::string (*Make)(const TTempDir& dir, const std::string& img, int64_t& cut, std::map<std::string, std::string>& files);
};

std::string MakeFatCutFolder(const TTempDir& dir, const std::string& img, int64_t& cut,
                             std::map<std::string, std::string>& files) {
  const TCutFolderImage image = MakeCutFolderImage(dir, std::filesystem::path(img).filename());
  cut = image.SecondCluster;
  files = image.First;
  files.insert(image.Second.begin(), image.Second.end());
  return image.Why;
}

// The folder's index blocks lie where ntfs-3g puts them, behind the files' own records; the cut is among
// those records, so that neither the index nor the records behind the cut name those files: the folder
// keeps the names its record holds and those of the records before the cut. Its files are small enough
// to live in their records.
std::string MakeNtfsCutFolder(const TTempDir& dir, const std::string& img, int64_t& cut,
                              std::map<std::string, std::string>& files) {
  for (const char* tool : {"mkntfs", "ntfs-3g", "fls", "istat"})
    if (!HaveTool(tool)) return std::string("tool missing: ") + tool;
  if (access("/dev/fuse", R_OK | W_OK) != 0 || getuid() != 0) return "ntfs-3g needs FUSE";
  { std::ofstream(img, std::ios::binary | std::ios::trunc); }
  if (truncate(img.c_str(), 32 << 20) != 0 || !RunTool({"mkntfs", "-F", "-Q", "-q", "-c", "4096", img})) return "mkntfs failed";
  const std::string mnt = dir / "mnt";
  std::filesystem::create_directories(mnt);
  if (RunWithInput({"ntfs-3g", img, mnt}, "/dev/null") != 0) return "ntfs-3g mount failed";
  std::filesystem::create_directories(mnt + "/DIR");
  for (int i = 0; i < 200; ++i) {
    const std::string name = "entry-number-" + std::to_string(1000 + i) + ".txt";
    files[name] = "the file " + name;
    std::ofstream(mnt + "/DIR/" + name, std::ios::binary) << files[name];
  }
  if (RunWithInput({"umount", mnt}, "/dev/null") != 0) return "umount failed";
  std::string inode;
  std::istringstream root(RunCapture({"fls", img}));
  for (std::string line; std::getline(root, line);)
    if (line.size() > 4 && line.compare(line.size() - 4, 4, "\tDIR") == 0) inode = line.substr(4, line.find(':') - 4);
  std::istringstream stat(RunCapture({"istat", img, inode.substr(0, inode.find('-'))}));
  bool listed = false;
  int64_t firstBlock = 0;
  for (std::string line; std::getline(stat, line);) {
    if (line.rfind("Type:", 0) == 0) {
      listed = line.rfind("Type: $INDEX_ALLOCATION", 0) == 0;
      continue;
    }
    std::istringstream words(line);
    for (int64_t c = 0; listed && words >> c;)
      if (firstBlock == 0 || c * 4096 < firstBlock) firstBlock = c * 4096;
  }
  if (firstBlock == 0) return "the folder has no index blocks";
  // A fresh volume's $MFT is one run from the cluster its boot sector names, 1 KiB a record.
  std::vector<int64_t> numbers;
  std::istringstream inDir(RunCapture({"fls", img, inode.substr(0, inode.find('-'))}));
  for (std::string line; std::getline(inDir, line);)
    if (line.size() > 4 && line.find("entry-number-") != std::string::npos) numbers.push_back(std::stoll(line.substr(4)));
  if (numbers.size() != files.size()) return "fls did not list the folder's files";
  std::sort(numbers.begin(), numbers.end());
  std::ifstream boot(img, std::ios::binary);
  unsigned char b[512] = {};
  boot.read(reinterpret_cast<char*>(b), 512);
  int64_t mftLcn = 0;
  for (int i = 7; i >= 0; --i) mftLcn = (mftLcn << 8) | b[0x30 + i];
  cut = mftLcn * 4096 + numbers[numbers.size() / 2] * 1024;
  return cut < firstBlock ? "" : "the folder's index lies before its files' records";
}

void PrintTo(const TCutFolderRow& row, std::ostream* os) { *os << row.Name; }

TVolumeItem* FolderNamed(TVolumeItem* folder, const std::string& name, int depth = 0) {
  if (!folder || depth > 8) return nullptr;
  if (!folder->hasChildren()) folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (!child || !child->isContainer()) continue;
    if (child->getName() == name) return child;
    if (TVolumeItem* below = FolderNamed(child, name, depth + 1)) return below;
  }
  return nullptr;
}

class SaveTruthCutFolder : public LoggedTest, public ::testing::WithParamInterface<TCutFolderRow> {};

// Browsed and saved as a folder: whole, every file is saved and nothing told; cut, the files it still
// lists are saved whole and the folder is told incomplete, with no file failed for it.
TEST_P(SaveTruthCutFolder, AFolderListedInPartIsToldIncomplete) {
  const TCutFolderRow& row = GetParam();
  TTempDir dir;
  const std::string img = dir / "folder.img";
  int64_t cut = 0;
  std::map<std::string, std::string> files;
  const std::string why = row.Make(dir, img, cut, files);
  if (!why.empty()) GTEST_SKIP() << why;
  RegisterAllReaders();
  for (const bool truncated : {false, true}) {
    SCOPED_TRACE(truncated ? "cut" : "whole");
    if (truncated) ASSERT_EQ(truncate(img.c_str(), cut), 0);
    TImageDisk disk(img);
    auto engine = std::make_unique<TRecovery>();
    ASSERT_TRUE(engine->setDisk(&disk));
    engine->FEnabledFileSystems = FsBit(row.Fs);
    engine->FScanType = TScanType::scanBrowse;
    engine->openDiskAsVolume(true);
    TVolumeItem* folder = FolderNamed(engine->FRootItem, "DIR");
    ASSERT_NE(folder, nullptr);
    TVolumeItemList list;
    list.PushBack(folder);
    const std::string out = dir / (truncated ? "saved-cut" : "saved-whole");
    std::filesystem::create_directories(out);
    engine->FSavePath = out;
    engine->doSave(list);

    const TSaveParams& p = *engine->FSaveParams;
    EXPECT_EQ(p.FErrorCount, 0);
    int64_t saved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out + "/DIR")) {
      const std::string name = entry.path().filename().string();
      ASSERT_TRUE(files.count(name)) << name;
      EXPECT_EQ(TTempDir::ReadFile(entry.path().string()), files.at(name)) << name;
      ++saved;
    }
    EXPECT_EQ(engine->FItemsProcessed, saved);
    if (!truncated) {
      EXPECT_EQ(saved, static_cast<int64_t>(files.size()));
      EXPECT_EQ(p.FIncompleteFolderCount, 0);
    } else {
      EXPECT_LT(saved, static_cast<int64_t>(files.size())) << "the cut cost the folder no name: the row shows nothing";
      EXPECT_EQ(p.FIncompleteFolderCount, 1);
      EXPECT_EQ(p.FIncompleteFolders, std::vector<std::string>{out + "/DIR"});
    }
    engine->setDisk(nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveTruthCutFolder,
                         ::testing::Values(TCutFolderRow{"Fat16", TFileSystemType::FAT, MakeFatCutFolder},
                                           TCutFolderRow{"Ntfs", TFileSystemType::NTFS, MakeNtfsCutFolder}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------------------------------------
// Save folders that take no file

struct TFolderRow {
  const char* Name;
  // Makes the folder below dir that cannot be written; answers its path, or "" (with why) to skip.
  std::string (*Make)(const TTempDir& dir, std::string& why);
  int Errno;
};

// A folder whose path runs through a regular file.
std::string UnderAFile(const TTempDir& dir, std::string&) {
  dir.WriteFile("plain-file", "x");
  return dir / "plain-file/saved";
}

// An immutable folder: refused to root as well.
std::string Immutable(const TTempDir& dir, std::string& why) {
  const std::string path = dir / "immutable";
  std::filesystem::create_directories(path);
  const bool set = SetImmutable(path, true);
  if (!set) {
    why = std::string("the immutable flag cannot be set here: ") + std::strerror(errno);
    return "";
  }
  return path;
}

// A folder without write permission: root is not held back by it.
std::string ReadOnlyMode(const TTempDir& dir, std::string& why) {
  if (geteuid() == 0) {
    why = "root writes into a folder of mode 0555";
    return "";
  }
  const std::string path = dir / "readonly";
  std::filesystem::create_directories(path);
  chmod(path.c_str(), 0555);
  return path;
}

void ClearImmutable(const std::string& path) { SetImmutable(path, false); }

class SaveTruthFolder : public LoggedTest, public ::testing::WithParamInterface<TFolderRow> {};

TEST_P(SaveTruthFolder, AFolderThatTakesNoFileFailsWithTheSystemsReason) {
  const TFolderRow& row = GetParam();
  TTempDir dir;
  std::string skip;
  const std::string folder = row.Make(dir, skip);
  if (folder.empty()) GTEST_SKIP() << skip;
  struct TUnlock {
    std::string Path;
    ~TUnlock() { ClearImmutable(Path); }
  } unlock{folder};
  const std::string reason = std::strerror(row.Errno);

  // The window's test before the save.
  std::string why;
  EXPECT_FALSE(SaveFolderWritable(folder, why));
  EXPECT_EQ(why, reason);

  // The save itself: every item fails, with the same reason.
  for (const char* tool : {"mkfs.fat", "mcopy"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool missing: " << tool;
  const std::string img = dir / "small.img";
  ASSERT_TRUE(RunTool({"mkfs.fat", "-F", "12", "-C", img, "1024"}));
  ASSERT_TRUE(RunTool({"mcopy", "-i", img, dir.WriteFile("one", "first file"), "::/ONE.TXT"}));
  ASSERT_TRUE(RunTool({"mcopy", "-i", img, dir.WriteFile("two", "second file"), "::/TWO.TXT"}));
  RegisterAllReaders();
  TImageDisk disk(img);
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FEnabledFileSystems = FsBit(TFileSystemType::FAT);
  engine->FScanType = TScanType::scanBrowse;
  engine->openDiskAsVolume(true);
  std::map<std::string, TVolumeItem*> found;
  FilesByName(engine->FRootItem, found);
  TVolumeItemList list;
  for (const char* name : {"ONE.TXT", "TWO.TXT"}) {
    ASSERT_TRUE(found.count(name)) << name;
    list.PushBack(found[name]);
  }
  engine->FSavePath = folder;
  engine->doSave(list);
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_EQ(engine->FItemsProcessed, 0);
  EXPECT_EQ(p.FErrorCount, 2);
  ASSERT_EQ(p.FFailures.size(), 2u);
  for (const auto& n : p.FFailures) {
    EXPECT_EQ(n.Kind, TSaveParams::TFailure::CreateFile) << n.Path;
    EXPECT_EQ(n.SystemText, reason) << n.Path;
  }
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveTruthFolder,
                         ::testing::Values(TFolderRow{"UnderAFile", UnderAFile, ENOTDIR},
                                           TFolderRow{"Immutable", Immutable, EPERM},
                                           TFolderRow{"ReadOnlyMode", ReadOnlyMode, EACCES}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ------------------------------------------------------------------------------------------------
// Disk wipe of an image file

struct TWipeRow {
  const char* Name;
  bool Partition;  // the wipe's target is a partition of the image rather than the image itself
};

class SaveTruthWipe : public LoggedTest, public ::testing::WithParamInterface<TWipeRow> {};

// Image files are opened for reading only: a wipe of one (or of a partition on one) is refused for that
// reason, and the file keeps every byte, although the file itself could be written.
TEST_P(SaveTruthWipe, AWipeOfAWritableImageIsRefusedForItsTrueReason) {
  const TWipeRow& row = GetParam();
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) GTEST_SKIP() << "tool missing: mkfs.fat or mcopy";
  TTempDir dir;
  const std::string img = dir / "fat16.img";
  ASSERT_TRUE(RunTool({"mkfs.fat", "-F", "16", "-C", img, "16384"}));
  ASSERT_TRUE(RunTool({"mcopy", "-i", img, dir.WriteFile("keep", Random(50000, 3)), "::/KEEP.BIN"}));
  ASSERT_EQ(access(img.c_str(), W_OK), 0) << "the copy is writable";
  const std::string before = Sha256Hex(TTempDir::ReadFile(img));

  TImageDisk disk(img);
  TDisk* target = &disk;
  std::unique_ptr<TPartition> part;
  if (row.Partition) {
    part = std::make_unique<TPartition>("part", &disk, 8, disk.GetBlockCount() - 1);
    target = part.get();
  }
  EXPECT_TRUE(target->IsReadOnlyKind());
  EXPECT_FALSE(target->PerformTestWrite());

  auto engine = std::make_unique<TRecovery>();
  Capture->Clear();
  EXPECT_FALSE(engine->doWipeDisk(target));
  EXPECT_TRUE(Capture->Contains("opened for reading only; nothing was written")) << "the log gives the true reason";
  EXPECT_EQ(Sha256Hex(TTempDir::ReadFile(img)), before) << "the image was changed";
}

INSTANTIATE_TEST_SUITE_P(Rows, SaveTruthWipe,
                         ::testing::Values(TWipeRow{"WholeImage", false}, TWipeRow{"PartitionOfAnImage", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace failurerows
