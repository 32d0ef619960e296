// ctest-labels: exfat
// Folder listings on volumes the exFAT FUSE driver filled: a listing with a cluster of garbage, a deleted
// folder whose listing follows directly on another's full one, and entry sets split between two pieces of
// a deleted folder's listing. The Sleuth Kit's fls is the oracle for what can be listed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exfat_fixture.h"
#include "exfat_fuse.h"
#include "fs/exfat/exfatitem.h"
#include "fs/exfat/exfatregister.h"

namespace listing_test {

namespace fs = std::filesystem;

class ExFATListingTest : public ExFATEngineTest {};

std::set<std::string> ChildNames(TVolumeItem* folder) {
  std::set<std::string> names;
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) names.insert(folder->getChild(i, true)->getName());
  return names;
}

// Names fls lists (with -r and -p, deleted ones with -d) whose path starts with prefix.
std::set<std::string> FlsNames(const std::string& image, const std::string& prefix, bool deleted) {
  std::vector<std::string> args = {"fls", "-r", "-p", "-f", "exfat"};
  if (deleted) args.push_back("-d");
  args.push_back(image);
  std::istringstream lines(RunCapture(args));
  std::set<std::string> names;
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.compare(tab + 1, prefix.size(), prefix) != 0) continue;
    names.insert(line.substr(tab + 1 + prefix.size()));
  }
  return names;
}

// A folder of 300 files whose listing (eight clusters the driver chained between the files' data) has one
// cluster overwritten with 0xFF bytes or with noise: every file whose entries lie outside that cluster is
// listed, as fls lists them, and the folder is marked incomplete, which the save names.
TEST_F(ExFATListingTest, FolderWithAGarbageClusterListsTheRestAndIsMarkedIncomplete) {
  if (!HaveTool("fls") || !HaveTool("istat")) GTEST_SKIP() << "The Sleuth Kit is not available";
  TExFATFuseVolume card(Temp, "listing.img", 16 << 20, "4K", "KVLIST");
  SKIP_IF(card.Why());
  ASSERT_TRUE(card.Mkdir("dir"));
  for (int i = 1; i <= 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "dir/file %03d.txt", i);
    ASSERT_TRUE(card.Write(name, SeededBytes(100, i)));
  }
  ASSERT_TRUE(card.Finish());
  std::string inode;
  const std::vector<uint32_t> clusters = TskClusters(card.Image(), "dir", inode);
  ASSERT_GE(clusters.size(), 7u);
  const TExFATImageGeometry g = ReadExFATGeometry(card.Image());
  const int64_t bad = g.clusterOfs(clusters[3]);

  // Where each file's entries lie, from the listing read whole.
  std::set<std::string> outside;
  {
    TExFATScan whole(card.Image(), TScanType::scanBrowse);
    TVolumeItem* dir = whole.At("/dir");
    ASSERT_NE(dir, nullptr);
    ASSERT_EQ(dir->getChildCount(true), 300u);
    EXPECT_FALSE(dir->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE));
    for (uint32_t i = 0; i < dir->getChildCount(true); ++i) {
      auto* file = static_cast<TExFATVolumeItem*>(dir->getChild(i, true));
      const int64_t end = file->fileofs + 32 * (2 + static_cast<int64_t>(file->getName().size() + 14) / 15);
      if (end <= bad || file->fileofs >= bad + g.clusterSize) outside.insert(file->getName());
    }
  }
  ASSERT_GT(outside.size(), 250u);
  ASSERT_LT(outside.size(), 300u);

  for (const bool noise : {false, true}) {
    SCOPED_TRACE(noise ? "noise" : "0xFF");
    const std::string image = Temp / (noise ? "noise.img" : "ff.img");
    fs::copy_file(card.Image(), image, fs::copy_options::overwrite_existing);
    const std::string garbage = noise ? SeededBytes(static_cast<size_t>(g.clusterSize), 77)
                                      : std::string(static_cast<size_t>(g.clusterSize), '\xFF');
    PatchImage(image, bad, garbage.data(), garbage.size());

    TExFATScan scan(image, TScanType::scanBrowse);
    TVolumeItem* dir = scan.At("/dir");
    ASSERT_NE(dir, nullptr);
    const std::set<std::string> listed = ChildNames(dir);
    EXPECT_EQ(listed, outside);
    // fls also reads noise as entries of its own virtual kinds ("$...").
    for (const std::string& name : FlsNames(image, "dir/", false))
      if (name[0] != '$') EXPECT_TRUE(listed.count(name)) << name;
    EXPECT_TRUE(dir->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE));
    EXPECT_FALSE(scan.Engine.FRootItem->hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE));
    for (const std::string& name : {std::string("file 001.txt"), *outside.rbegin()})
      if (TVolumeItem* file = scan.At("/dir/" + name))
        EXPECT_EQ(ReadChunked(file), SeededBytes(100, std::stoi(name.substr(5, 3))));

    const std::string out = Temp / (noise ? "saved-noise" : "saved-ff");
    fs::create_directories(out);
    TVolumeItemList list;
    list.PushBack(dir);
    scan.Engine.FSavePath = out;
    scan.Engine.doSave(list);
    EXPECT_EQ(scan.Engine.FSaveParams->FIncompleteFolders, std::vector<std::string>{out + "/dir"});
    EXPECT_TRUE(scan.Engine.FSaveParams->FFailures.empty());
  }
}

// A folder whose listing fills its two clusters to the last entry (no end entry after it), and right after
// them the listing of a folder whose parent's listing a new file took; both deleted. The second folder's
// files are found only as a run of entries, which the scan reads on from the full listing: they are listed,
// each once and with its data, by the deleted-files and the lost-file scan alike, as fls lists them; so are
// those of a first listing that is not full. The full folder's own files are listed once each.
TEST_F(ExFATListingTest, DeletedFolderRightAfterAFullListingKeepsItsFiles) {
  if (!HaveTool("fls")) GTEST_SKIP() << "The Sleuth Kit is not available";
  for (const int inFirst : {64, 60}) {
    SCOPED_TRACE(std::to_string(inFirst) + " files in the first folder");
    TExFATFuseVolume card(Temp, "runs.img", 16 << 20, "4K", "KVRUNS");
    SKIP_IF(card.Why());
    // Names of 23 characters: four entries a set, 32 sets a cluster.
    const auto first = [](int i) { return "A/file number " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " in A.bin"; };
    // Entries first, data after, so that each listing's clusters lie side by side.
    ASSERT_TRUE(card.Mkdir("P") && card.Mkdir("A"));
    for (int i = 1; i <= inFirst; ++i) ASSERT_TRUE(card.Write(first(i), ""));
    ASSERT_TRUE(card.Mkdir("P/B"));
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(card.Write("P/B/b" + std::to_string(i) + ".bin", ""));
    for (int i = 1; i <= inFirst; ++i) ASSERT_TRUE(card.Write(first(i), SeededBytes(100, i)));
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(card.Write("P/B/b" + std::to_string(i) + ".bin", SeededBytes(200, 100 + i)));
    ASSERT_TRUE(card.Remove("A") && card.Remove("P"));
    ASSERT_TRUE(card.Write("new.bin", SeededBytes(4000, 3)));
    ASSERT_TRUE(card.Finish());
    const std::set<std::string> theirs = FlsNames(card.Image(), "$OrphanFiles/", true);
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(theirs.count("b" + std::to_string(i) + ".bin")) << i;

    for (const TScanType type : {TScanType::scanDeletedFiles, TScanType::scanLostFiles}) {
      SCOPED_TRACE(type == TScanType::scanDeletedFiles ? "deleted-files scan" : "lost-file scan");
      TExFATScan scan(card.Image(), type);
      for (int i = 1; i <= 5; ++i) {
        const std::vector<TVolumeItem*> found = scan.Named("b" + std::to_string(i) + ".bin");
        ASSERT_EQ(found.size(), 1u) << i;
        EXPECT_EQ(ReadChunked(found[0]), SeededBytes(200, 100 + i));
      }
      for (int i = 1; i <= inFirst; ++i) EXPECT_EQ(scan.Named(first(i).substr(2)).size(), 1u) << i;
    }
  }
}

// A folder of 500 files with names of 47 characters (six entries a set), every 25th write going to a folder
// inside it, so that the listing lies in some 24 pieces between the files' data; then rm -r of the folder.
// Sets that begin in one piece and end in the next are listed under the beginning of their name, as fls
// lists them; each file listed under its whole name holds its data.
TEST_F(ExFATListingTest, SetsCutBetweenPiecesOfADeletedListingAreListed) {
  if (!HaveTool("fls")) GTEST_SKIP() << "The Sleuth Kit is not available";
  TExFATFuseVolume card(Temp, "quarterly.img", 32 << 20, "4K", "KVQUART");
  SKIP_IF(card.Why());
  ASSERT_TRUE(card.Mkdir("Q/other"));
  std::map<std::string, std::string> written;
  for (int i = 1; i <= 500; ++i) {
    if (i % 25 == 0) ASSERT_TRUE(card.Write("Q/other/x" + std::to_string(i) + ".bin", SeededBytes(1000 + i, 1000 + i)));
    char name[64];
    std::snprintf(name, sizeof name, "Quarterly report %03d - final version (copy).txt", i);
    written[name] = SeededBytes(100 + (i * 7919) % 20000, i);
    ASSERT_TRUE(card.Write(std::string("Q/") + name, written[name]));
  }
  ASSERT_TRUE(card.Remove("Q"));
  ASSERT_TRUE(card.Finish());

  std::multiset<std::string> theirs;
  for (const std::string& path : FlsNames(card.Image(), "", true))
    if (path.find("Quarterly") != std::string::npos) theirs.insert(path.substr(path.rfind('/') + 1));
  size_t cut = 0;
  for (const std::string& name : theirs) cut += !written.count(name);
  ASSERT_GE(cut, 8u) << "sets run from one piece into the next";

  for (const TScanType type : {TScanType::scanDeletedFiles, TScanType::scanLostFiles}) {
    SCOPED_TRACE(type == TScanType::scanDeletedFiles ? "deleted-files scan" : "lost-file scan");
    TExFATScan scan(card.Image(), type);
    std::multiset<std::string> ours;
    for (const auto& [path, item] : scan.Items())
      if (item->getName().find("Quarterly") != std::string::npos) {
        ours.insert(item->getName());
        if (written.count(item->getName())) EXPECT_TRUE(ReadChunked(item) == written[item->getName()]) << path;
      }
    // A cut name is the beginning that was read; past it both read on into the bytes after the piece, which
    // they turn into text each their own way. Whole names first, so that a beginning takes what is left.
    const auto common = [](const std::string& a, const std::string& b) {
      size_t n = 0;
      while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
      return n;
    };
    std::vector<std::pair<size_t, std::string>> wanted;
    for (const std::string& name : theirs) {
      size_t readable = 0;
      for (const auto& [whole, data] : written) readable = std::max(readable, common(name, whole));
      wanted.emplace_back(readable, name);
    }
    std::sort(wanted.rbegin(), wanted.rend());
    for (const auto& [readable, name] : wanted) {
      auto match = ours.end();
      for (auto it = ours.begin(); match == ours.end() && it != ours.end(); ++it)
        if (common(*it, name) >= readable) match = it;
      if (match == ours.end())
        ADD_FAILURE() << "not listed: " << name.substr(0, readable);
      else
        ours.erase(match);
    }
  }
}

}  // namespace listing_test
