// ctest-labels: ntfs-n3
// An NTFS volume formatted again in place (mkntfs over the old one), as a person does by mistake: files of
// no known kind in folders that each hold a few files (their index fits in the folder's record), one of
// them with so many named streams that its attributes need an attribute list, some deleted (in their folders
// and in the root) before a second mkntfs with the same or another cluster size, sometimes with new files written after it. The
// lost-file scan reads the old records: with the cluster size their own data attribute names (the live boot
// sector's where they agree), never with a size they contradict; what it cannot place is told in the list.
// Each folder is listed once, found by its name and by its record alike, so a save writes each file once. A
// file deleted before the format is listed by its name in its folder and told deleted, though its folder's
// index no longer names it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/ntfs/ntfstestutil.h"

namespace formattedagain_test {

struct TFormatCase {
  const char* What;
  std::string FirstClusters;   // mkntfs -c of the old volume; empty: mkntfs's choice
  std::string SecondClusters;  // of the new one
  bool WriteNew;               // new files written after the second format
  // Of the old files: how many at least come back exact and untold.
  int ExactAtLeast;
  // Each folder inside the one after it (else all in the root), each still small enough to hold its index in its
  // record: a folder's files may then be placed before the folder itself.
  bool Nested = false;
};

void PrintTo(const TFormatCase& c, std::ostream* out) { *out << c.What; }

constexpr int kFolders = 6, kFilesPerFolder = 3;

struct TFormatted {
  TTempDir Dir;
  std::string Img;
  std::string Skip;
  std::map<std::string, std::string> Old;  // by file name (names are unique)
  std::map<std::string, std::string> New;
  std::set<std::string> Deleted;  // of Old, deleted before the second format
};

std::string Make(const TFormatCase& c, TFormatted& f) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || !HaveTool("ntfs-3g")) return "ntfs-3g with FUSE (root)";
  if (!HaveTool("mkntfs")) return "tool missing: mkntfs";
  f.Img = f.Dir / "again.img";
  auto format = [&](const std::string& clusters) {
    std::vector<std::string> extra;
    if (!clusters.empty()) extra = {"-c", clusters};
    return MakeNTFSImage(f.Img, 64, extra);
  };
  if (!format(c.FirstClusters)) return "mkntfs failed";
  const std::string mnt = f.Dir / "mnt";
  mkdir(mnt.c_str(), 0700);
  auto folderOf = [&](int d) {
    std::string path = mnt;
    for (int up = c.Nested ? kFolders : d; up >= d; --up) path += "/folder" + std::to_string(up);
    return path;
  };
  {
    TNtfs3gMount mount(f.Img, mnt);
    if (!mount.Mounted()) return "ntfs-3g did not mount";
    uint32_t seed = 1;
    for (int d = 1; d <= kFolders; ++d) {
      const std::string folder = folderOf(d);
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      if (!std::filesystem::is_directory(folder)) return "a folder was not made";
      if (d == 1) {
        // A file with more named streams than its record holds: its attributes are listed in an attribute
        // list, and its data attribute names no cluster size of its own.
        f.Old["streams.dat"] = RandomBytes(20000, 99);
        if (!WriteNewFile(folder + "/streams.dat", f.Old["streams.dat"])) return "a file was not written";
        for (int s = 1; s <= 12; ++s)
          if (!WriteNewFile(folder + "/streams.dat:s" + std::to_string(s), RandomBytes(300, 200 + s)))
            return "a stream was not written";
      }
      for (int i = 1; i <= kFilesPerFolder; ++i) {
        const std::string name = "f" + std::to_string(d) + "_" + std::to_string(i) + ".dat";
        f.Old[name] = RandomBytes(7000 + 3001 * static_cast<size_t>(seed), seed);
        ++seed;
        if (!WriteNewFile(folder + "/" + name, f.Old[name])) return "a file was not written";
      }
    }
    // Deleted before the format: one file of each of the last folders (the records of the first ones are where
    // the new volume's $MFT grows when new files are written), and a file of the root.
    f.Old["gone.dat"] = RandomBytes(15000, 77);
    if (!WriteNewFile(mnt + "/gone.dat", f.Old["gone.dat"])) return "a file was not written";
    for (int d = kFolders - 2; d <= kFolders; ++d) f.Deleted.insert("f" + std::to_string(d) + "_2.dat");
    f.Deleted.insert("gone.dat");
    for (const std::string& name : f.Deleted) {
      const std::string path = name == "gone.dat" ? mnt + "/" + name : folderOf(name[1] - '0') + "/" + name;
      if (unlink(path.c_str()) != 0) return "a file was not deleted";
    }
    if (!mount.Finish()) return "umount failed";
  }
  // The second format writes over the volume's start only (a quick format): the old records and data stay.
  std::vector<std::string> args = {ToolPath("mkntfs"), "-F", "-Q", "-q"};
  if (!c.SecondClusters.empty()) args.insert(args.end(), {"-c", c.SecondClusters});
  args.push_back(f.Img);
  int rc = -1;
  RunCapture(args, &rc);
  if (rc != 0) return "the second mkntfs failed";
  if (c.WriteNew) {
    TNtfs3gMount mount(f.Img, mnt);
    if (!mount.Mounted()) return "ntfs-3g did not mount the new volume";
    // Small files, kept in their records: the old files' clusters stay free. The records the volume adds for
    // them overwrite the first old records.
    for (int i = 1; i <= 2; ++i) {
      const std::string name = "new" + std::to_string(i) + ".bin";
      f.New[name] = RandomBytes(400 + 10 * static_cast<size_t>(i), 100 + i);
      if (!WriteNewFile(mnt + "/" + name, f.New[name])) return "a new file was not written";
    }
    if (!mount.Finish()) return "umount failed";
  }
  return "";
}

// Every file and folder below item, with its path.
void Walk(TVolumeItem* item, const std::string& path, std::vector<std::pair<std::string, TVolumeItem*>>& out) {
  item->addChildren(0, 0);
  for (uint32_t i = 0; i < item->getChildCount(true); ++i) {
    TVolumeItem* child = item->getChild(i, true);
    const std::string p = path + "/" + child->getName();
    out.emplace_back(p, child);
    if (child->isContainer()) Walk(child, p, out);
  }
}

bool Told(TVolumeItem* item) {
  return item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED) || item->hasFlag(TVolumeItemFlag::DATA_GUESSED) ||
         item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED) || item->hasFlag(TVolumeItemFlag::DATA_INCOMPLETE);
}

class NTFSFormattedAgain : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(NTFSFormattedAgain, OldFilesAreReadWithTheirOwnClusterSizeOrTold) {
  const TFormatCase& c = GetParam();
  TFormatted f;
  f.Skip = Make(c, f);
  if (!f.Skip.empty()) GTEST_SKIP() << f.Skip;

  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(f.Img);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.FEnabledFileSystems = FsBit(TFileSystemType::NTFS);
  engine.doScan();
  ASSERT_NE(engine.FRootItem, nullptr);

  std::vector<std::pair<std::string, TVolumeItem*>> all;
  Walk(engine.FRootItem, "", all);
  std::map<std::string, int> listed;
  std::vector<TVolumeItem*> old;
  int exact = 0;
  for (const auto& [path, item] : all) {
    if (item->isContainer() || !f.Old.count(item->getName())) continue;
    SCOPED_TRACE(path);
    ++listed[item->getName()];
    old.push_back(item);
    const bool whole = Sha256Hex(ReadAll(item)) == Sha256Hex(f.Old.at(item->getName()));
    // Read with a cluster size its record does not have, it would hold other bytes: never untold.
    EXPECT_TRUE(whole || Told(item)) << "listed whole with other bytes";
    // Where nothing was written after the format, the new volume's structures lie where no old file did: a file
    // read with the cluster size it was written with is whole, and one read with another size is not.
    if (!c.WriteNew) EXPECT_TRUE(whole || item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) << "read with another cluster size";
    if (whole && !Told(item)) ++exact;
    EXPECT_EQ(item->isDeleted(), f.Deleted.count(item->getName()) > 0) << "deleted before the format or not";
  }
  // Its folder's index no longer names a deleted file: its record still does.
  for (const std::string& name : f.Deleted) EXPECT_EQ(listed[name], 1) << name << " deleted before the format";
  EXPECT_GE(exact, c.ExactAtLeast);
  // A folder is one folder, whether found by its name or by its record: no file is listed twice.
  for (const auto& [name, times] : listed) EXPECT_EQ(times, 1) << name << " is listed " << times << " times";
  // Where nothing was written after the format every old folder's record is there: none is stood in for by its number.
  for (const auto& [path, item] : all)
    if (!c.WriteNew && item->isContainer()) EXPECT_NE(item->getName().rfind("MFT ", 0), 0u) << path << " stands in for a folder found";
  for (const auto& [path, item] : all)
    if (f.New.count(item->getName())) EXPECT_EQ(Sha256Hex(ReadAll(item)), Sha256Hex(f.New.at(item->getName()))) << path;

  // A save of every volume found writes each old file once, with the bytes the list read; what the list
  // could not place is not written, and it was told before.
  TTempDir out;
  std::vector<TVolumeItem*> volumes;
  for (uint32_t i = 0; i < engine.FRootItem->getChildCount(true); ++i) volumes.push_back(engine.FRootItem->getChild(i, true));
  TSaveInto save(out / "saved", volumes);
  std::map<std::string, int> saved;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out.Path))
    if (e.is_regular_file()) {
      std::string name = e.path().filename().string();
      if (!f.Old.count(name)) continue;
      ++saved[name];
      bool match = false;
      for (TVolumeItem* item : old)
        match = match || (item->getName() == name && Sha256Hex(ReadAll(item)) == Sha256Hex(ReadWholeFile(e.path())));
      EXPECT_TRUE(match) << e.path() << " holds other bytes than the list read";
    }
  for (const auto& [name, times] : saved) EXPECT_EQ(times, 1) << name << " is saved " << times << " times";
  for (TVolumeItem* item : old)
    if (!saved.count(item->getName())) EXPECT_TRUE(Told(item)) << item->getName() << " not saved, yet listed untold";
  engine.setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NTFSFormattedAgain,
    ::testing::Values(
        TFormatCase{"quick-formatted again, nothing written after", "", "", false, kFolders * kFilesPerFolder + 2},
        TFormatCase{"quick-formatted again, new files written after", "", "", true, kFolders * kFilesPerFolder / 2},
        TFormatCase{"4 KiB clusters formatted again with 1 KiB", "4096", "1024", false, 0},
        TFormatCase{"1 KiB clusters formatted again with 4 KiB", "1024", "4096", false, 0},
        TFormatCase{"quick-formatted again, folders inside folders", "", "", false, kFolders * kFilesPerFolder + 2, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace formattedagain_test
