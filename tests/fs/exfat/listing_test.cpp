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
#include "tests/support/sparsecopy.h"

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
    CopyImage(card.Image(), image);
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

// A live folder whose listing runs over a cluster's end, with an entry set of four entries begun at the end of
// one cluster and ended in the folder's next: one, two or three of its entries in the first. The folder is the
// root (which grows by a cluster chained after the files written so far), a folder of two clusters chained
// with a live file's clusters between them, or one kept without a chain, its clusters side by side. The set's
// file (or folder) is deleted, its folder and the files around it stay; in some rows the set's checksum no
// longer sums (as a tool that rewrote a deleted set over its deleted entries leaves it), which a set within
// one cluster is listed with all the same. The deleted-files scan lists it in its folder under its whole
// name, as fls -rd names it, with its size and bytes.
enum class TStraddleFolder { Root, Chained, Contiguous };

struct TStraddle {
  const char* Name;  // also the folder's name, but for the root
  TStraddleFolder Where;
  int Kept;             // the set's entries before the cluster's end
  bool BadSum = false;  // the set's checksum does not sum
  bool Folder = false;  // the set is a folder's (of one cluster), not a file's
};

void PrintTo(const TStraddle& row, std::ostream* os) { *os << row.Name; }

// The root's rows first: each takes the next of the root's cluster ends.
const TStraddle kStraddles[] = {
    {"RootFileEntryOnly", TStraddleFolder::Root, 1},
    {"RootWithStream", TStraddleFolder::Root, 2},
    {"RootWithPartOfName", TStraddleFolder::Root, 3},
    {"RootFileEntryOnlyBadSum", TStraddleFolder::Root, 1, true},
    {"RootWithStreamBadSum", TStraddleFolder::Root, 2, true},
    {"RootWithPartOfNameBadSum", TStraddleFolder::Root, 3, true},
    {"RootFolderFileEntryOnlyBadSum", TStraddleFolder::Root, 1, true, true},
    {"ChainedFileEntryOnly", TStraddleFolder::Chained, 1},
    {"ChainedWithStream", TStraddleFolder::Chained, 2},
    {"ChainedWithPartOfName", TStraddleFolder::Chained, 3},
    {"ChainedFileEntryOnlyBadSum", TStraddleFolder::Chained, 1, true},
    {"ChainedWithStreamBadSum", TStraddleFolder::Chained, 2, true},
    {"ChainedWithPartOfNameBadSum", TStraddleFolder::Chained, 3, true},
    {"ContiguousFileEntryOnly", TStraddleFolder::Contiguous, 1},
    {"ContiguousWithStream", TStraddleFolder::Contiguous, 2},
    {"ContiguousWithPartOfName", TStraddleFolder::Contiguous, 3},
    {"ContiguousFileEntryOnlyBadSum", TStraddleFolder::Contiguous, 1, true},
    {"ContiguousWithStreamBadSum", TStraddleFolder::Contiguous, 2, true},
    {"ContiguousWithPartOfNameBadSum", TStraddleFolder::Contiguous, 3, true},
};

size_t StraddleIndex(const TStraddle& row) {
  size_t r = 0;
  while (std::string(kStraddles[r].Name) != row.Name) ++r;
  return r;
}
// The row's folder ("" for the root), its deleted item (16 or 17 characters: two name entries), its bytes.
std::string StraddlingFolder(const TStraddle& row) {
  return row.Where == TStraddleFolder::Root ? std::string() : std::string("/") + row.Name;
}
std::string StraddlingName(size_t r) { return "straddling " + std::to_string(r) + ".txt"; }
std::string StraddlingBytes(size_t r) { return SeededBytes(1700, static_cast<uint32_t>(300 + r)); }

// The clusters of a chain as the FAT links them.
std::vector<uint32_t> FatChain(const std::string& image, const TExFATImageGeometry& g, uint32_t first) {
  std::vector<uint32_t> chain;
  for (uint32_t c = first; c >= 2 && c < 0xFFFFFFF7u && chain.size() < 1000;
       c = LE32(reinterpret_cast<const uint8_t*>(ReadImage(image, g.fatOfs + 4 * int64_t{c}, 4).data())))
    chain.push_back(c);
  return chain;
}

// The names of the sets in bytes (a listing's clusters one after the other), by the offset of their file
// entry in bytes; a name read across the entries its file entry counts.
std::map<size_t, std::string> SetNames(const std::string& bytes) {
  std::map<size_t, std::string> names;
  for (size_t at = 0; at + 64 <= bytes.size(); at += 32) {
    const auto* e = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if ((e[0] & 0x7F) != 0x05 || at + (e[1] + 1) * size_t{32} > bytes.size()) continue;
    std::string name;
    for (size_t k = 2; k <= e[1]; ++k)
      for (size_t u = 0; u < 15; ++u)
        if (const uint16_t unit = LE16(e + k * 32 + 2 + 2 * u)) name.push_back(static_cast<char>(unit));
    names[at] = name;
  }
  return names;
}

// The clusters of the row's folder: the root's chain, or those its set in the root gives.
std::vector<uint32_t> StraddleFolderClusters(const std::string& image, const TStraddle& row) {
  const TExFATImageGeometry g = ReadExFATGeometry(image);
  const std::vector<uint32_t> root = FatChain(image, g, g.rootCluster);
  if (row.Where == TStraddleFolder::Root) return root;
  std::string bytes;
  for (uint32_t c : root) bytes += ReadImage(image, g.clusterOfs(c), static_cast<size_t>(g.clusterSize));
  for (const auto& [at, name] : SetNames(bytes)) {
    if (name != row.Name) continue;
    const auto* stream = reinterpret_cast<const uint8_t*>(bytes.data() + at + 32);
    const uint32_t first = LE32(stream + 20);
    if (!(stream[1] & 0x02)) return FatChain(image, g, first);
    std::vector<uint32_t> clusters;
    for (uint64_t k = 0; k * g.clusterSize < LE64(stream + 24); ++k) clusters.push_back(first + static_cast<uint32_t>(k));
    return clusters;
  }
  return {};
}

// The disk offsets of the row's set's file entry and of the cluster its rest lies in; -1 where not found.
std::pair<int64_t, int64_t> StraddlingSetAt(const std::string& image, const TStraddle& row) {
  const TExFATImageGeometry g = ReadExFATGeometry(image);
  const std::vector<uint32_t> clusters = StraddleFolderClusters(image, row);
  std::string bytes;
  for (uint32_t c : clusters) bytes += ReadImage(image, g.clusterOfs(c), static_cast<size_t>(g.clusterSize));
  for (const auto& [at, name] : SetNames(bytes)) {
    if (name != StraddlingName(StraddleIndex(row))) continue;
    const size_t k = at / static_cast<size_t>(g.clusterSize);
    if (k + 1 >= clusters.size()) break;
    return {g.clusterOfs(clusters[k]) + static_cast<int64_t>(at % static_cast<size_t>(g.clusterSize)), g.clusterOfs(clusters[k + 1])};
  }
  return {-1, -1};
}

class ExFATStraddlingSets : public ExFATEngineTest, public ::testing::WithParamInterface<TStraddle> {
protected:
  // One card (512-byte clusters, 16 entries each) for every row, made once. Before each straddling set, files
  // of three-entry names (up to 15 characters) and four-entry ones (up to 30) fill the cluster to Kept entries
  // before its end. The root's first cluster holds its three system entries, each later one begins with the
  // rest of the set before.
  static const TExFATImage& Card() {
    static TTempDir dir;
    static const TExFATImage image = [] {
      std::string ops = "[";
      std::string deletes;
      int seed = 10;
      int rootUsed = 3;  // entries of the root's last cluster
      for (size_t r = 0; r < std::size(kStraddles); ++r) {
        const TStraddle& row = kStraddles[r];
        const std::string folder = StraddlingFolder(row);
        int used = 0;
        if (row.Where == TStraddleFolder::Root) {
          used = rootUsed;
          rootUsed = 4 - row.Kept;
        } else {
          ops += R"({"op":"mkdir","path":")" + folder + R"(","clusters":2)" +
                 (row.Where == TStraddleFolder::Contiguous
                      ? R"(,"nofatchain":true},)"
                      : R"(,"pieces":2,"between":"/between )" + std::to_string(r) + R"(.bin","seed":3},)");
        }
        for (int k = 0, before = 16 - row.Kept - used; before > 0; ++k) {
          const bool four = before % 3 != 0;
          const std::string name = (four ? "a longer name " : "f") + std::to_string(r) + "-" + std::to_string(k) + ".txt";
          ops += R"({"op":"file","path":")" + folder + "/" + name + R"(","size":700,"seed":)" + std::to_string(seed++) + "},";
          before -= four ? 4 : 3;
        }
        const std::string path = folder + "/" + StraddlingName(r);
        if (row.Folder) {
          ops += R"({"op":"mkdir","path":")" + path + R"("},)";
        } else {
          const std::string from = dir.WriteFile("straddling" + std::to_string(r), StraddlingBytes(r));
          ops += R"({"op":"file","path":")" + path + R"(","size":1700,"from":")" + from + R"("},)";
        }
        if (row.Where != TStraddleFolder::Root)
          ops += R"({"op":"file","path":")" + folder + R"(/after.txt","size":300,"seed":)" + std::to_string(seed++) + "},";
        deletes += R"({"op":"delete","path":")" + path + R"("},)";
      }
      ops += deletes;
      ops.back() = ']';
      TExFATImage made = MakeExFATImage(dir, "straddles.img", 8 << 20, "512", "KVSTRAD", ops);
      for (const TStraddle& row : kStraddles) {
        if (!made.error.empty() || !row.BadSum) continue;
        const int64_t at = StraddlingSetAt(made.path, row).first;
        if (at < 0) continue;  // the test of the row tells
        std::string sum = ReadImage(made.path, at + 2, 2);
        sum[0] = static_cast<char>(sum[0] ^ 0x5A);
        PatchImage(made.path, at + 2, sum.data(), 2);
      }
      return made;
    }();
    return image;
  }
};

TEST_P(ExFATStraddlingSets, DeletedSetOverAClusterEndOfALiveFolderIsListedByItsName) {
  const TStraddle& row = GetParam();
  const TExFATImage& card = Card();
  if (!card.error.empty()) GTEST_SKIP() << card.error;
  const size_t r = StraddleIndex(row);
  const std::string folder = StraddlingFolder(row);
  const std::string name = StraddlingName(r);
  if (!row.Folder) ASSERT_TRUE(card.files.count(folder + "/" + name) && card.files.at(folder + "/" + name).deleted);
  // The set lies as the row says: Kept entries before the end of a cluster of the folder, the rest at the
  // start of its next, which follows on the disk only where the folder is kept without a chain.
  const TExFATImageGeometry g = ReadExFATGeometry(card.path);
  const auto [at, rest] = StraddlingSetAt(card.path, row);
  ASSERT_GT(at, 0) << "the set lies over the end of a cluster of its folder";
  EXPECT_EQ((at - g.heapOfs) % g.clusterSize, g.clusterSize - 32 * row.Kept);
  EXPECT_EQ(rest == at + 32 * row.Kept, row.Where == TStraddleFolder::Contiguous);
  const std::string set = ReadImage(card.path, at, 32 * row.Kept) + ReadImage(card.path, rest, 32 * (4 - row.Kept));
  EXPECT_EQ(static_cast<uint8_t>(set[0]), 0x05);
  uint16_t sum = 0;
  for (size_t i = 0; i < set.size(); ++i)
    if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + static_cast<uint8_t>(set[i] | (i % 32 == 0 ? 0x80 : 0)));
  EXPECT_EQ(sum != LE16(reinterpret_cast<const uint8_t*>(set.data() + 2)), row.BadSum);

  // The deleted items of the folder: this row's, and in the root those of the other root rows.
  std::vector<std::string> wanted;
  for (size_t k = 0; k < std::size(kStraddles); ++k)
    if (StraddlingFolder(kStraddles[k]) == folder) wanted.push_back(StraddlingName(k));
  if (HaveTool("fls")) {
    std::set<std::string> theirs;
    const std::string prefix = folder.empty() ? "" : folder.substr(1) + "/";
    for (const std::string& path : FlsNames(card.path, "", true))
      if (path.substr(0, path.rfind('/') + 1) == prefix) theirs.insert(path.substr(prefix.size()));
    EXPECT_EQ(theirs, std::set<std::string>(wanted.begin(), wanted.end())) << "as fls lists them";
  }

  TExFATScan scan(card.path, TScanType::scanDeletedFiles);
  ASSERT_TRUE(scan.Ready);
  TVolumeItem* dir = scan.At("/KVSTRAD" + folder);
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> deleted;
  for (uint32_t i = 0; i < dir->getChildCount(true); ++i)
    if (dir->getChild(i, true)->isDeleted() && dir->getChild(i, true)->getName() != "OrphanedFolders")
      deleted.push_back(dir->getChild(i, true)->getName());
  std::sort(deleted.begin(), deleted.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(deleted, wanted) << "listed once, in its folder, by its name";
  TVolumeItem* item = scan.At("/KVSTRAD" + folder + "/" + name);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->isContainer(), row.Folder);
  if (!row.Folder) {
    EXPECT_EQ(item->getSize(), 1700);
    EXPECT_EQ(ReadChunked(item), StraddlingBytes(r));
  }
  for (uint32_t i = 0; i < dir->getChildCount(true); ++i)
    EXPECT_NE(dir->getChild(i, true)->getName().rfind("cluster ", 0), 0u) << "named by its first cluster";
}

INSTANTIATE_TEST_SUITE_P(Rows, ExFATStraddlingSets, ::testing::ValuesIn(kStraddles),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace listing_test
