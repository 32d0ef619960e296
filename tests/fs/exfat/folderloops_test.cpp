// ctest-labels: exfat
// A damaged card whose exFAT folder entries point back into a folder above them: at the root's first
// cluster, at the first cluster of the folder they lie in, or at the cluster that holds their own entry set
// (one of the root's later ones); live and deleted, one folder and a thousand. Browse and the scans end,
// each such folder is listed empty and never entered, the save writes each file once and makes the first
// hundred such folders empty (the rest are counted), and the log tells each folder a bounded number of times.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "exfat_fixture.h"
#include "exfat_fuse.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/folderloops.h"
#include "tests/support/sparsecopy.h"

namespace folderloops_test {

// Where a damaged folder entry's first cluster points.
enum class TWhere {
  Root,    // the root's first cluster
  Parent,  // the first cluster of folder /P, which holds the entry
  Itself,  // the root's cluster that holds the entry's own set
};

struct TCase {
  const char* What;
  TWhere Where;
  bool Deleted;    // the folders' sets are deleted ones
  int Folders;     // how many folders point back
  TScanType Scan;  // Browse, or the scan the results come from
};

const TCase kCases[] = {
    {"FolderAtTheRootBrowse", TWhere::Root, false, 1, TScanType::scanBrowse},
    {"FolderAtTheRootDeletedScan", TWhere::Root, false, 1, TScanType::scanDeletedFiles},
    {"DeletedFolderAtTheRootDeletedScan", TWhere::Root, true, 1, TScanType::scanDeletedFiles},
    {"DeletedFolderAtTheRootLostScan", TWhere::Root, true, 1, TScanType::scanLostFiles},
    {"FolderAtItsParentBrowse", TWhere::Parent, false, 1, TScanType::scanBrowse},
    {"DeletedFolderAtItsParentDeletedScan", TWhere::Parent, true, 1, TScanType::scanDeletedFiles},
    {"FolderAtItselfBrowse", TWhere::Itself, false, 1, TScanType::scanBrowse},
    {"DeletedFolderAtItselfDeletedScan", TWhere::Itself, true, 1, TScanType::scanDeletedFiles},
    {"ThousandFoldersAtTheRootBrowse", TWhere::Root, false, 1000, TScanType::scanBrowse},
    {"ThousandDeletedFoldersAtTheRootDeletedScan", TWhere::Root, true, 1000, TScanType::scanDeletedFiles},
    {"ThousandDeletedFoldersAtTheirParentDeletedScan", TWhere::Parent, true, 1000, TScanType::scanDeletedFiles},
    {"ThousandFoldersAtThemselvesBrowse", TWhere::Itself, false, 1000, TScanType::scanBrowse},
    {"ThousandFoldersAtThemselvesDeletedScan", TWhere::Itself, false, 1000, TScanType::scanDeletedFiles},
    {"ThousandDeletedFoldersAtThemselvesLostScan", TWhere::Itself, true, 1000, TScanType::scanLostFiles},
};

// Names whose sets have 5 and 4 entries: after the root's three entries of the system, and in /P, each folder's
// set lies within one 512-byte cluster.
const std::string kTop = "Top of the card, a long name.txt";
const std::string kInside = "Inside the folder P.txt";
std::string FolderName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "Folder %03d of the card", i);
  return name;
}
bool IsLoopFolder(const std::string& name) { return name.rfind("Folder ", 0) == 0; }

std::map<std::string, std::string> Files(TWhere where) {
  std::map<std::string, std::string> files{{kTop, SeededBytes(3000, 1)}};
  if (where == TWhere::Parent) files[kInside] = SeededBytes(1500, 2);
  return files;
}

// The clusters of the chain from first, as the FAT links them.
std::vector<uint32_t> Chain(const std::string& image, const TExFATImageGeometry& g, uint32_t first) {
  std::vector<uint32_t> chain;
  for (uint32_t c = first; c >= 2 && c < 0xFFFFFFF7u && chain.size() < 100000; ) {
    chain.push_back(c);
    const std::string next = ReadImage(image, g.fatOfs + 4 * int64_t{c}, 4);
    c = LE32(reinterpret_cast<const uint8_t*>(next.data()));
  }
  return chain;
}

// Points the first cluster of every folder set named "Folder ..." in the listing that starts at cluster
// first at where, with a length of one cluster, its checksum made anew as a driver writes it; answers how
// many it changed.
int PointFolders(const std::string& image, uint32_t first, TWhere where) {
  const TExFATImageGeometry g = ReadExFATGeometry(image);
  const std::vector<uint32_t> chain = Chain(image, g, first);
  const auto cs = static_cast<size_t>(g.clusterSize);
  std::string bytes;
  for (uint32_t c : chain) bytes += ReadImage(image, g.clusterOfs(c), cs);
  int changed = 0;
  for (size_t at = 0; at + 64 <= bytes.size(); at += 32) {
    auto* e = reinterpret_cast<uint8_t*>(&bytes[at]);
    if ((e[0] & 0x7F) != 0x05 || !(LE16(e + 4) & 0x10)) continue;
    const size_t count = (e[1] + 1) * size_t{32};
    std::u16string units;
    for (size_t k = 2; k <= e[1] && at + k * 32 + 32 <= bytes.size(); ++k)
      for (size_t u = 0; u < 15; ++u)
        if (const uint16_t unit = LE16(e + k * 32 + 2 + 2 * u)) units.push_back(static_cast<char16_t>(unit));
    if (units.rfind(u"Folder ", 0) != 0 || at + count > bytes.size()) continue;
    const uint32_t target = where == TWhere::Itself ? chain[at / cs] : where == TWhere::Root ? g.rootCluster : first;
    uint8_t* stream = e + 32;
    const uint64_t length = g.clusterSize;
    std::memcpy(stream + 20, &target, 4);
    std::memcpy(stream + 8, &length, 8);
    std::memcpy(stream + 24, &length, 8);
    uint16_t sum = 0;
    for (size_t i = 0; i < count; ++i)
      if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + e[i]);
    std::memcpy(e + 2, &sum, 2);
    ++changed;
  }
  for (size_t k = 0; k < chain.size(); ++k) PatchImage(image, g.clusterOfs(chain[k]), bytes.data() + k * cs, cs);
  return changed;
}

class ExFATFolderLoops : public LoggedTest, public ::testing::WithParamInterface<TCase> {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }

  // The card as the writer fills it (64 MiB, 512-byte clusters), once per layout; each row damages a copy.
  static std::string Card(TWhere where, int folders, bool deleted) {
    static TTempDir dir;
    static std::map<std::tuple<bool, int, bool>, std::string> made;
    const auto key = std::make_tuple(where == TWhere::Parent, folders, deleted);
    if (made.count(key)) return made[key];
    const std::string in = where == TWhere::Parent ? "/P/" : "/";
    std::string ops = "[";
    int n = 0;
    for (const auto& [name, bytes] : Files(where)) {
      const std::string from = dir.WriteFile("data" + std::to_string(n++), bytes);
      if (name == kInside) ops += R"({"op":"mkdir","path":"/P","clusters":)" + std::to_string(folders / 4 + 2) + "},";
      ops += R"({"op":"file","path":")" + (name == kInside ? in : "/") + name + R"(","size":)" +
             std::to_string(bytes.size()) + R"(,"from":")" + from + R"("},)";
    }
    for (int i = 0; i < folders; ++i) ops += R"({"op":"mkdir","path":")" + in + FolderName(i) + R"("},)";
    for (int i = 0; deleted && i < folders; ++i) ops += R"({"op":"delete","path":")" + in + FolderName(i) + R"("},)";
    ops.back() = ']';
    const std::string name = "card" + std::to_string(made.size()) + ".img";
    const TExFATImage image = MakeExFATImage(dir, name, 64 << 20, "512", "", ops);
    return made[key] = image.error.empty() ? image.path : std::string();
  }
};

TEST_P(ExFATFolderLoops, EachFolderIsSavedOnceAndEmpty) {
  const TCase& c = GetParam();
  const std::string card = Card(c.Where, c.Folders, c.Deleted);
  if (card.empty()) GTEST_SKIP() << "mkfs.exfat, python3 or the writer is not available";
  TTempDir dir;
  const std::string img = dir / "card.img";
  CopyImage(card, img);
  const TExFATImageGeometry g = ReadExFATGeometry(img);
  uint32_t listing = g.rootCluster;
  if (c.Where == TWhere::Parent) {
    const int64_t p = FindRootEntrySet(img, "P");
    ASSERT_GT(p, 0);
    listing = LE32(reinterpret_cast<const uint8_t*>(ReadImage(img, p + 32 + 20, 4).data()));
  }
  ASSERT_EQ(PointFolders(img, listing, c.Where), c.Folders);

  TImageDisk disk(img);
  const folderloops::TSavedAll saved = folderloops::ScanAndSaveAll(&disk, c.Scan, dir / "saved", Capture);
  TRecovery* engine = saved.Engine.get();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(engine->FRootItem, nullptr);
  const std::map<std::string, std::string> files = Files(c.Where);
  if (c.Scan != TScanType::scanBrowse) {
    EXPECT_EQ(engine->FStatistic->TotalFilesFound, static_cast<int64_t>(files.size())) << "the count of the listed files";
  }
  const std::multimap<std::string, std::string> once(files.begin(), files.end());
  EXPECT_EQ(saved.Files, once) << "each file once";
  // Browse's list is the volume's root folder itself; a scan's holds the volume's folder.
  const int volumeFolders = c.Scan == TScanType::scanBrowse ? 0 : 1;
  // The first hundred such folders are made empty, the rest only counted.
  const int made = std::min(c.Folders, int(TSaveParams::MaxPointsBackMade));
  EXPECT_EQ(saved.Folders, made + volumeFolders + (c.Where == TWhere::Parent ? 1 : 0));
  EXPECT_EQ(saved.EmptyFolders, made);
  const TSaveParams& p = *engine->FSaveParams;
  EXPECT_EQ(p.FErrorCount, 0);
  EXPECT_EQ(p.FPointsBackCount, c.Folders) << "each folder counted where the save reports";
  EXPECT_EQ(p.FPointsBackNotMade, c.Folders - made);
  EXPECT_EQ(engine->FSizeParams->overAllCount, static_cast<int64_t>(files.size()));
  EXPECT_EQ(saved.Told, folderloops::ToldLines(c.Folders));
  EXPECT_EQ(saved.Counted, c.Folders > int(TLogger::KindLimit) ? 1 : 0);
  EXPECT_EQ(folderloops::CheckMarked(engine->FRootItem, IsLoopFolder, c.Where == TWhere::Parent ? "/P" : "/"), c.Folders);
  engine->setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cards, ExFATFolderLoops, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace folderloops_test
