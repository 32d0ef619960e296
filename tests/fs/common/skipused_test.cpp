// ctest-labels: fat;exfat;ntfs;ext2
// A deleted-file scan that passes over the blocks the volume's live files hold (as the shipped settings
// start it) lists exactly what the scan that reads every block lists: the same paths, sizes, marks and
// bytes, with the content search on and off. Each row is a volume used as people use them, made by the
// platform's own tools: files deleted from live folders and from the root, a folder deleted with all it
// holds, new files written over the freed clusters, fragmented; and the places a scanner must still read
// though the volume calls them used: the folders' listings of FAT and exFAT (they keep the deleted
// entries), a FAT folder whose entry was deleted while its chain stayed in the table, a deleted FAT folder
// whose listing a live file took (its entries are that file's bytes now: neither scan lists them), an NTFS
// and an ext2 volume full to their last cluster (their records and inodes lie in blocks the volume uses).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/fs/exfat/exfat_fuse.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/fs_tools.h"
#include "tests/support/fusemount.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace skipused_test {

using fatfixture::Blob;

// Each item below the scan's root: path, size, flags and the SHA-256 of what its read gives.
std::set<std::string> DeletedListing(const std::string& image, TTriState skip, bool content) {
  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(image);
  TRecovery engine;
  std::set<std::string> out;
  if (!engine.setDisk(&disk)) return out;
  engine.FScanType = TScanType::scanDeletedFiles;
  if (!content) engine.FEnabledFileSystems &= ~FsBit(TFileSystemType::Raw);
  engine.scanParams->skipUsedAllocBlocks = skip;
  engine.doScan();
  if (engine.FRootItem) {
    bool changed = false;
    engine.FRootItem->walkChildren(
        [&out](TVolumeItem* item, bool&, bool&) {
          const std::string hash = item->isContainer() ? "-" : Sha256Hex(ReadAll(item));
          out.insert(item->getPath() + "\t" + std::to_string(item->getSize()) + "\t" + std::to_string(item->status()) +
                     "\t" + hash);
        },
        false, true, 0, changed);
  }
  engine.setDisk(nullptr);
  return out;
}

// What a row's user does to a volume, through the volume's own tools.
struct TUser {
  std::function<bool(const std::string&)> Mkdir;
  std::function<bool(const std::string&, const std::string&)> Write;
  // A file, or a folder with all it holds.
  std::function<bool(const std::string&)> Remove;
  // Before the files written after the deletions (FAT32: the next file at the first free cluster).
  std::function<bool()> BeforeLater = [] { return true; };
};

// A path ending in "/" is a folder.
using TSteps = std::vector<std::pair<std::string, size_t>>;

// Photos, their folders and notes; the folder deleted later is made last, so that the files written after
// the deletions take the clusters the deleted files left before they reach its listing.
const TSteps kWritten = [] {
  TSteps s = {{"DCIM/", 0}, {"DCIM/TRIP/", 0}, {"DOCS/", 0}};
  for (int i = 0; i < 8; ++i) s.push_back({"DCIM/img_" + std::to_string(i) + ".JPG", 3000 + 2311 * i});
  for (int i = 0; i < 4; ++i) s.push_back({"DCIM/TRIP/T" + std::to_string(i) + ".JPG", 5000 + 4099 * i});
  for (int i = 0; i < 4; ++i) s.push_back({"DOCS/letter_long_name_" + std::to_string(i) + ".txt", 700 + 1999 * i});
  for (int i = 0; i < 4; ++i) s.push_back({"ROOT" + std::to_string(i) + ".DAT", 1500 + 5003 * i});
  s.insert(s.end(), {{"GONE/", 0}, {"GONE/INNER/", 0}});
  for (int i = 0; i < 4; ++i) s.push_back({"GONE/G" + std::to_string(i) + ".BIN", 2000 + 3001 * i});
  for (int i = 0; i < 2; ++i) s.push_back({"GONE/INNER/DEEP" + std::to_string(i) + ".BIN", 4000 + 977 * i});
  return s;
}();
// Deleted one by one, then the folder with all it holds.
const std::vector<std::string> kDeletedFiles = {"DCIM/img_3.JPG", "DCIM/img_6.JPG", "DCIM/TRIP/T1.JPG",
                                                "DOCS/letter_long_name_2.txt", "ROOT1.DAT"};
// Written after the deletions into a new folder, over the freed clusters and on past them (fragmented); the
// first of them deleted again.
const TSteps kLater = {{"LATER/", 0}, {"LATER/NEW1.BIN", 14000}, {"LATER/NEW2.BIN", 6000}};

bool Apply(const TSteps& steps, const TUser& user, uint32_t& seed) {
  for (const auto& [path, size] : steps)
    if (!(path.back() == '/' ? user.Mkdir(path.substr(0, path.size() - 1)) : user.Write(path, Blob(size, seed++))))
      return false;
  return true;
}

bool UseVolume(const TUser& user) {
  uint32_t seed = 1;
  if (!Apply(kWritten, user, seed)) return false;
  for (const std::string& path : kDeletedFiles)
    if (!user.Remove(path)) return false;
  return user.Remove("GONE") && user.BeforeLater() && Apply(kLater, user, seed) && user.Remove(kLater[1].first);
}

// Names each row's scan must list: that the scan looked where the row means it to. A deleted name on FAT
// loses its first character; the new folder took the entry of the file deleted from the root.
const std::vector<std::string> kFatDeleted = {"/_mg_3.JPG", "/_mg_6.JPG", "TRIP/_1.JPG", "/letter_long_name_2.txt",
                                              "/_EEP0.BIN", "/_2.BIN", "/_EW1.BIN"};
const std::vector<std::string> kDeleted = {"/img_3.JPG", "/img_6.JPG", "TRIP/T1.JPG", "/letter_long_name_2.txt",
                                           "/DEEP0.BIN", "/G2.BIN", "/NEW1.BIN"};

// FAT by mkfs.fat and mtools.
std::string MakeFatCard(const TTempDir& temp, int bits, int64_t bytes, const std::string& clusterSectors, std::string& image) {
  for (const char* tool : {"mkfs.fat", "mcopy", "mmd", "mdel", "mdeltree"})
    if (!fatfixture::HaveTool(tool)) return std::string(tool) + " is not available";
  image = fatfixture::MakeFat(temp, "fat" + std::to_string(bits) + ".img", bits, bytes, {"-s", clusterSectors});
  if (image.empty()) return "mkfs.fat failed";
  TUser user;
  user.Mkdir = [&](const std::string& path) { return fatfixture::Mkdir(image, "::/" + path); };
  user.Write = [&](const std::string& path, const std::string& bytes) {
    return fatfixture::Put(temp, image, "::/" + path, bytes);
  };
  user.Remove = [&](const std::string& path) {
    return path == "GONE" ? fatfixture::DelTree(image, "::/" + path) : fatfixture::Del(image, "::/" + path);
  };
  // As a camera leaves the card: the next file takes the first free clusters, over the deleted files.
  if (bits == 32) user.BeforeLater = [&] { return fatfixture::ForgetNextFree(image, 0); };
  return UseVolume(user) ? "" : "mtools failed";
}

// A folder whose entry is gone while the table still links its clusters (a lost chain, as a check of the
// volume finds them after a system stopped half-way): no entry reaches those clusters, only the scan finds
// its listing.
std::string MakeFatLostChain(const TTempDir& temp, std::string& image) {
  if (std::string why = MakeFatCard(temp, 32, 34 << 20, "1", image); !why.empty()) return why;
  bool ok = fatfixture::Mkdir(image, "::/HOLIDAY");
  for (int i = 0; i < 4; ++i)
    ok = ok && fatfixture::Put(temp, image, "::/HOLIDAY/BEACH" + std::to_string(i) + ".JPG", Blob(6000 + 3000 * i, 90 + i));
  // The last entry of the root: cleared, it ends the root's listing there.
  ok = ok && fatfixture::PatchEntry(image, "HOLIDAY    ", [](uint8_t* e) { std::fill(e, e + 32, uint8_t{0}); });
  return ok ? "" : "mtools failed";
}

// A folder deleted with its photos, then a live file written from the first free cluster on over its listing
// and their clusters (and into its entry): what stood there is the live file's bytes now, read by neither
// scan as entries (fls -rd lists none of them either).
std::string MakeFatListingTaken(const TTempDir& temp, std::string& image) {
  if (std::string why = MakeFatCard(temp, 32, 34 << 20, "1", image); !why.empty()) return why;
  bool ok = fatfixture::Mkdir(image, "::/OLDTRIP");
  for (int i = 0; i < 3; ++i)
    ok = ok && fatfixture::Put(temp, image, "::/OLDTRIP/SEA" + std::to_string(i) + ".JPG", Blob(4000 + 1500 * i, 70 + i));
  ok = ok && fatfixture::DelTree(image, "::/OLDTRIP") && fatfixture::ForgetNextFree(image, 0) &&
       fatfixture::Put(temp, image, "::/VIDEO.MOV", Blob(400 << 10, 80));
  return ok ? "" : "mtools failed";
}

std::string MakeExFAT(const TTempDir& temp, std::string& image) {
  TExFATFuseVolume volume(temp, "exfat.img", 24 << 20, "4K", "CARD");
  if (!volume.Why().empty()) return volume.Why();
  TUser user;
  user.Mkdir = [&](const std::string& path) { return volume.Mkdir(path); };
  user.Write = [&](const std::string& path, const std::string& bytes) { return volume.Write(path, bytes); };
  user.Remove = [&](const std::string& path) { return volume.Remove(path); };
  const bool ok = UseVolume(user);
  image = volume.Image();
  return volume.Finish() && ok ? "" : "the exFAT driver failed";
}

// NTFS by ntfs-3g, filled to its last cluster after the deletions.
std::string MakeFullNtfs(const TTempDir& temp, std::string& image) {
  if (getuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) return "ntfs-3g needs root and /dev/fuse";
  for (const char* tool : {"mkntfs", "ntfs-3g"})
    if (!fatfixture::HaveTool(tool)) return std::string(tool) + " is not available";
  image = temp / "ntfs.img";
  const std::string dir = temp / "ntfs.mnt";
  { std::ofstream(image, std::ios::binary); }
  if (truncate(image.c_str(), 16 << 20) != 0 || fatfixture::Run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", image}) != 0)
    return "mkntfs failed";
  std::filesystem::create_directories(dir);
  TFuseMount mount;
  if (!mount.Start({"ntfs-3g", "-o", "no_detach", image, dir}, dir)) return "ntfs-3g did not mount";
  TUser user;
  user.Mkdir = [&](const std::string& path) { return std::filesystem::create_directories(dir + "/" + path); };
  user.Write = [&](const std::string& path, const std::string& bytes) {
    return (std::ofstream(dir + "/" + path, std::ios::binary) << bytes).good();
  };
  user.Remove = [&](const std::string& path) {
    std::error_code ec;
    return std::filesystem::remove_all(dir + "/" + path, ec) > 0;
  };
  bool ok = UseVolume(user);
  {
    // A video that takes every cluster left.
    std::ofstream video(dir + "/CLIP.MOV", std::ios::binary);
    for (uint32_t i = 0; i < 8192; ++i) {
      const std::string piece = Blob(4096, 1000 + i);
      if (!video.write(piece.data(), std::streamsize(piece.size())).flush()) break;
    }
  }
  ok = mount.Finish() && ok;
  return ok ? "" : "ntfs-3g failed";
}

// One debugfs request; its chatter on the error stream is not the test's.
std::string Debugfs(const std::string& image, const std::string& request, bool write = false) {
  return RunCapture({"sh", "-c", std::string("debugfs ") + (write ? "-w " : "") + "-R '" + request + "' " + image + " 2>/dev/null"});
}

// ext2 by mke2fs -d, files deleted by debugfs as older systems deleted them (the block lists kept), then
// every block marked in use, as when new files took the whole volume.
std::string MakeFullExt2(const TTempDir& temp, std::string& image) {
  for (const char* tool : {"mke2fs", "debugfs"})
    if (!fatfixture::HaveTool(tool)) return std::string(tool) + " is not available";
  const std::string source = temp / "ext2.src";
  TUser user;
  user.Mkdir = [&](const std::string& path) { return std::filesystem::create_directories(source + "/" + path); };
  user.Write = [&](const std::string& path, const std::string& bytes) {
    return (std::ofstream(source + "/" + path, std::ios::binary) << bytes).good();
  };
  uint32_t seed = 1;
  if (!Apply(kWritten, user, seed)) return "the source tree was not written";
  image = temp / "ext2.img";
  int rc = -1;
  RunCapture({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-d", source, image, "8M"}, &rc);
  if (rc != 0) return "mke2fs failed";
  for (const std::string& path : kDeletedFiles) {
    Debugfs(image, "kill_file /" + path, true);
    Debugfs(image, "unlink /" + path, true);
  }
  std::smatch m;
  const std::string stats = Debugfs(image, "stats");
  if (!std::regex_search(stats, m, std::regex("Block count:\\s+(\\d+)"))) return "debugfs gave no block count";
  Debugfs(image, "setb 1 " + std::to_string(std::stoll(m[1]) - 1), true);
  return std::regex_search(Debugfs(image, "ffb 1 1"), std::regex("found: \\d")) ? "the volume did not fill" : "";
}

struct TRow {
  const char* What;
  std::function<std::string(const TTempDir&, std::string&)> Make;
  // Name endings the scan must list among the deleted items.
  std::vector<std::string> MustList;
};

TEST(SkipUsedBlocks, ADeletedScanThatPassesOverLiveFilesListsWhatTheFullScanLists) {
  const std::vector<TRow> rows = {
      {"FAT12, 2 KiB clusters", [](const TTempDir& t, std::string& i) { return MakeFatCard(t, 12, 4 << 20, "4", i); },
       kFatDeleted},
      {"FAT16, 2 KiB clusters", [](const TTempDir& t, std::string& i) { return MakeFatCard(t, 16, 24 << 20, "4", i); },
       kFatDeleted},
      // New files over the freed clusters share them with the deleted ones: the scan tells them.
      {"FAT32, 512-byte clusters, the next file at the first free cluster",
       [](const TTempDir& t, std::string& i) { return MakeFatCard(t, 32, 34 << 20, "1", i); }, kFatDeleted},
      {"FAT32, a folder whose entry is gone while its chain stayed in the table", MakeFatLostChain, {"/BEACH0.JPG", "/BEACH3.JPG"}},
      // The folders deleted with all they held (GONE too) lost their listings to the live file.
      {"FAT32, deleted folders' listings taken by a live file", MakeFatListingTaken,
       {"/_mg_3.JPG", "/_mg_6.JPG", "TRIP/_1.JPG", "/letter_long_name_2.txt", "/_EW1.BIN"}},
      {"exFAT by its driver, 4 KiB clusters", MakeExFAT, kDeleted},
      {"NTFS by ntfs-3g, full", MakeFullNtfs, kDeleted},
      {"ext2 with the block lists kept, full", MakeFullExt2,
       {"/img_3.JPG", "/img_6.JPG", "TRIP/T1.JPG", "/letter_long_name_2.txt", "/ROOT1.DAT"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    TTempDir temp;
    std::string image;
    if (const std::string why = row.Make(temp, image); !why.empty()) {
      std::printf("row skipped (%s): %s\n", row.What, why.c_str());
      continue;
    }
    for (const bool content : {false, true}) {
      SCOPED_TRACE(content ? "content search on" : "content search off");
      const std::set<std::string> full = DeletedListing(image, TTriState::No, content);
      const std::set<std::string> skipping = DeletedListing(image, TTriState::Auto, content);
      std::vector<std::string> onlyFull, onlySkipping;
      std::set_difference(full.begin(), full.end(), skipping.begin(), skipping.end(), std::back_inserter(onlyFull));
      std::set_difference(skipping.begin(), skipping.end(), full.begin(), full.end(), std::back_inserter(onlySkipping));
      EXPECT_TRUE(onlyFull.empty() && onlySkipping.empty())
          << onlyFull.size() << " lines only without skipping, first: " << (onlyFull.empty() ? "" : onlyFull[0]) << "\n"
          << onlySkipping.size() << " lines only with skipping, first: " << (onlySkipping.empty() ? "" : onlySkipping[0]);
      for (const std::string& name : row.MustList) {
        const bool listed = std::any_of(skipping.begin(), skipping.end(), [&name](const std::string& line) {
          const std::string path = line.substr(0, line.find('\t'));
          return path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0;
        });
        EXPECT_TRUE(listed) << name << " is not listed";
      }
    }
  }
}

}  // namespace skipused_test
