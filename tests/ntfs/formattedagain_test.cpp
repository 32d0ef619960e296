// ctest-labels: ntfs-n3
// An NTFS volume formatted again in place (mkntfs over the old one), as a person does by mistake: files of
// no known kind in folders that each hold a few files (their index fits in the folder's record), one of
// them with so many named streams that its attributes need an attribute list, some deleted (in their folders
// and in the root) before a second mkntfs with the same or another cluster size, sometimes with new files written after it. The
// lost-file scan reads the old records: with the cluster size their own data attribute names (the live boot
// sector's where they agree), never with a size they contradict; the old volume's place and size from its own
// $MFT record, in its MFT or its mirror, or from the records of its MFT at the place the new volume lives; what it
// cannot place is told in the list.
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
#include "fs/ntfs/ntfsitems.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/sparsecopy.h"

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
  // Small files written in the root after the folders, every second one deleted: their records reach past the
  // part of the old MFT that a format with large clusters writes over.
  int Extra = 0;
  // The old volume is placed (by its $MFT record, or by the records of its MFT where the new volume lies): every
  // old file whose bytes are left is read with its own cluster size, whole and untold, and one whose clusters the
  // new volume took is told so, never told unlocated.
  bool Located = false;
  // The new volume's boot sector and first records are wiped after the second format (a damaged disk): nothing
  // is left at the volume's start to tell where a volume lies.
  bool WipeNewStart = false;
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
  std::set<std::string> Left;     // of Old, whose record the second format (and what was written after) left
  std::set<std::string> Intact;   // of Old, whose bytes it left where they lay
  std::map<std::string, std::string> Path;  // of Old, inside the volume
};

// Which old files the second format (and what came after) left: their record (still naming its own number where
// it lay) and their bytes where they lay. Read from a copy of the old volume made before the deletions.
void FindWhatIsLeft(const std::string& oldImg, TFormatted& f) {
  TBrowsed b(oldImg);
  if (!b.Mounted) return;
  std::ifstream was(oldImg, std::ios::binary), now(f.Img, std::ios::binary);
  auto bytesAt = [](std::ifstream& in, int64_t at, int64_t n) {
    std::string out(static_cast<size_t>(n), '\0');
    in.clear();
    in.seekg(at);
    return in.read(out.data(), n) ? out : std::string();
  };
  for (const auto& [name, path] : f.Path) {
    TVolumeItem* item = b.Volume->getRootItem();
    for (size_t from = 0; item && from <= path.size();) {
      const size_t slash = std::min(path.find('/', from), path.size());
      item = ChildNamed(item, path.substr(from, slash - from));
      from = slash + 1;
    }
    auto* file = dynamic_cast<TNTFSVolumeItem*>(item);
    if (!file) continue;
    const std::string record = bytesAt(now, file->getFSEntryOffset(), 1024);
    if (record.size() == 1024 && record.compare(0, 4, "FILE") == 0 &&
        LE32(reinterpret_cast<const uint8_t*>(record.data()) + 0x2C) == static_cast<uint32_t>(file->getID()))
      f.Left.insert(name);
    int64_t rest = static_cast<int64_t>(f.Old.at(name).size());
    bool same = true;
    for (const auto& [at, length] : file->readRanges()) {
      const int64_t n = std::min(rest, length);
      same = same && n >= 0 && bytesAt(was, at, n) == bytesAt(now, at, n);
      rest -= n;
    }
    if (same && rest == 0) f.Intact.insert(name);
  }
}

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
  auto inside = [&](int d) {
    std::string path;
    for (int up = c.Nested ? kFolders : d; up >= d; --up) path += (path.empty() ? "folder" : "/folder") + std::to_string(up);
    return path;
  };
  auto folderOf = [&](int d) { return mnt + "/" + inside(d); };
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
        f.Path["streams.dat"] = inside(d) + "/streams.dat";
        if (!WriteNewFile(folder + "/streams.dat", f.Old["streams.dat"])) return "a file was not written";
        for (int s = 1; s <= 12; ++s)
          if (!WriteNewFile(folder + "/streams.dat:s" + std::to_string(s), RandomBytes(300, 200 + s)))
            return "a stream was not written";
      }
      for (int i = 1; i <= kFilesPerFolder; ++i) {
        const std::string name = "f" + std::to_string(d) + "_" + std::to_string(i) + ".dat";
        f.Old[name] = RandomBytes(7000 + 3001 * static_cast<size_t>(seed), seed);
        f.Path[name] = inside(d) + "/" + name;
        ++seed;
        if (!WriteNewFile(folder + "/" + name, f.Old[name])) return "a file was not written";
      }
    }
    // Deleted before the format: one file of each of the last folders (the records of the first ones are where
    // the new volume's $MFT grows when new files are written), and a file of the root.
    f.Old["gone.dat"] = RandomBytes(15000, 77);
    f.Path["gone.dat"] = "gone.dat";
    if (!WriteNewFile(mnt + "/gone.dat", f.Old["gone.dat"])) return "a file was not written";
    for (int d = kFolders - 2; d <= kFolders; ++d) f.Deleted.insert("f" + std::to_string(d) + "_2.dat");
    f.Deleted.insert("gone.dat");
    for (int i = 0; i < c.Extra; ++i) {
      const std::string name = "x" + std::to_string(i) + ".dat";
      f.Old[name] = RandomBytes(2000 + 97 * static_cast<size_t>(i), 1000 + i);
      f.Path[name] = name;
      if (!WriteNewFile(mnt + "/" + name, f.Old[name])) return "a file was not written";
      if (i % 2 == 1) f.Deleted.insert(name);
    }
    if (!mount.Finish()) return "umount failed";
  }
  const std::string oldImg = f.Dir / "old.img";
  if (!CopySparse(f.Img, oldImg)) return "the old volume was not copied";
  {
    TNtfs3gMount mount(f.Img, mnt);
    if (!mount.Mounted()) return "ntfs-3g did not mount again";
    for (const std::string& name : f.Deleted) {
      const std::string path = name[0] != 'f' ? mnt + "/" + name : folderOf(name[1] - '0') + "/" + name;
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
  if (c.WipeNewStart) {
    std::fstream io(f.Img, std::ios::binary | std::ios::in | std::ios::out);
    uint8_t boot[512];
    if (!io.read(reinterpret_cast<char*>(boot), 512)) return "the new boot sector was not read";
    const int64_t mftAt = static_cast<int64_t>(LE64(boot + 0x30)) * LE16(boot + 0x0B) * boot[0x0D];
    const std::string zeros(8 * 1024, '\0');
    io.seekp(0);
    io.write(zeros.data(), 512);
    io.seekp(mftAt);
    io.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    if (!io.flush()) return "the new volume's start was not wiped";
  }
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
  FindWhatIsLeft(oldImg, f);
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
  ASSERT_FALSE(f.Left.empty()) << "the copy of the old volume was not read";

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
    const std::string& name = item->getName();
    const bool whole = Sha256Hex(ReadAll(item)) == Sha256Hex(f.Old.at(name));
    // Read with a cluster size its record does not have, it would hold other bytes: never untold. Where the new
    // volume's start is gone, nothing tells which clusters its structures took.
    EXPECT_TRUE(whole || Told(item) || (c.WipeNewStart && !f.Intact.count(name))) << "listed whole with other bytes";
    // Where nothing was written after the format, a file read with the cluster size it was written with is whole
    // but where the new volume's structures took its clusters, and one read with another size is not.
    const bool newHolds = item->doubtReason() == TDoubtReason::LiveVolumeHolds;
    if (!c.WriteNew)
      EXPECT_TRUE(whole || !f.Intact.count(name) || item->hasFlag(TVolumeItemFlag::DATA_UNLOCATED))
          << "read with another cluster size";
    // Given back whole and untold where its bytes are left, told where the new volume took them.
    if (c.Located && f.Intact.count(name))
      EXPECT_TRUE(whole && !Told(item)) << "not read with its own cluster size, status 0x" << std::hex << item->status();
    if (c.Located && !f.Intact.count(name) && !c.WipeNewStart) EXPECT_TRUE(newHolds) << "read over the new volume, untold";
    if (whole && !Told(item)) ++exact;
    EXPECT_EQ(item->isDeleted(), f.Deleted.count(item->getName()) > 0) << "deleted before the format or not";
  }
  // Its folder's index no longer names a deleted file: its record still does, where the format left it.
  for (const std::string& name : f.Deleted)
    if (f.Left.count(name)) EXPECT_EQ(listed[name], 1) << name << " deleted before the format";
  if (c.Located)
    for (const std::string& name : f.Left) EXPECT_EQ(listed[name], 1) << name << "'s record is left";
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
        TFormatCase{"4 KiB clusters formatted again with 1 KiB", "4096", "1024", false, 15, false, 0, true},
        TFormatCase{"1 KiB clusters formatted again with 4 KiB", "1024", "4096", false, 15, false, 0, true},
        TFormatCase{"quick-formatted again, folders inside folders", "", "", false, kFolders * kFilesPerFolder + 2, true},
        TFormatCase{"4 KiB clusters formatted again with 512 bytes", "4096", "512", false, 100, false, 120, true},
        TFormatCase{"4 KiB clusters formatted again with 64 KiB", "4096", "65536", false, 30, false, 120, true},
        TFormatCase{"4 KiB clusters formatted again with 512 bytes, the new start wiped", "4096", "512", false, 100, false,
                    120, true, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace formattedagain_test
