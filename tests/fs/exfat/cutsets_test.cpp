// ctest-labels: exfat
// A folder of photos removed with rm -r: its listing's clusters lie apart, with the photos' clusters between
// them, and once its chain is gone an entry set that ran over a cluster's end goes on in a cluster the
// scan meets elsewhere. The deleted-files scan lists every photo once, under its whole name, with its
// bytes; nothing The Sleuth Kit's tsk_recover gives back exactly is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "exfat_fixture.h"
#include "exfat_fuse.h"

namespace cutsets_test {

namespace fs = std::filesystem;

// Photo names of 8 to 60 characters (one to four name entries) and sizes, from a fixed seed.
std::map<std::string, std::string> Photos(int count, uint32_t seed) {
  std::mt19937 random(seed);
  std::map<std::string, std::string> photos;
  for (int i = 0; i < count; ++i) {
    std::string name = "IMG_" + std::to_string(1000 + i);
    if (random() % 10 < 7) name += "_" + std::string(random() % 48, 'x');
    photos[name + ".JPG"] = SeededBytes(50 + random() % 3000, static_cast<uint32_t>(i + 1));
  }
  return photos;
}

// How many deleted entry sets of the image run over the end of their cluster into a next cluster that does
// not go on with them, by what the cluster keeps of them: the file entry only, the file entry and the stream
// extension, or a part of the name too.
struct TCutKinds {
  int FileOnly = 0, FileAndStream = 0, PartOfName = 0;
};
TCutKinds CutKinds(const std::string& image) {
  const TExFATImageGeometry g = ReadExFATGeometry(image);
  const std::string bytes = TTempDir::ReadFile(image);
  TCutKinds kinds;
  for (int64_t cluster = g.heapOfs; cluster + g.clusterSize <= static_cast<int64_t>(bytes.size()); cluster += g.clusterSize)
    for (int64_t at = cluster; at < cluster + g.clusterSize; at += 32) {
      if (static_cast<uint8_t>(bytes[static_cast<size_t>(at)]) != 0x05) continue;
      const int64_t kept = (cluster + g.clusterSize - at) / 32;
      if (kept > static_cast<uint8_t>(bytes[static_cast<size_t>(at) + 1])) continue;
      const int64_t next = cluster + g.clusterSize;
      const auto nextType = next < static_cast<int64_t>(bytes.size()) ? static_cast<uint8_t>(bytes[static_cast<size_t>(next)]) : 0;
      if (nextType == 0x40 || nextType == 0x41) continue;
      ++(kept == 1 ? kinds.FileOnly : kept == 2 ? kinds.FileAndStream : kinds.PartOfName);
    }
  return kinds;
}

class ExFATCutSetsTest : public ExFATEngineTest {
protected:
  // The deleted-files scan of the image lists each photo (name -> SHA-256) once, under its name, with its
  // bytes, and no file besides them and others; every file tsk_recover gives back whole is among them.
  void ExpectEveryPhotoBack(const std::string& image, const std::map<std::string, std::string>& photos,
                            const std::set<std::string>& others) {
    TExFATScan scan(image, TScanType::scanDeletedFiles);
    ASSERT_TRUE(scan.Ready);
    std::map<std::string, std::vector<std::string>> listed;  // name -> SHA-256 of each item of that name
    std::set<std::string> ours;
    for (const auto& [path, item] : scan.Items()) {
      if (item->isContainer()) continue;
      const std::string sha = Sha256(ReadChunked(item));
      listed[item->getName()].push_back(sha);
      ours.insert(sha);
    }
    std::set<std::string> written;
    for (const auto& [name, sha] : photos) {
      SCOPED_TRACE(name);
      EXPECT_EQ(listed[name], std::vector<std::string>{sha}) << "listed once, whole, under its name";
      written.insert(sha);
    }
    for (const auto& [name, shas] : listed)
      EXPECT_TRUE(photos.count(name) || others.count(name)) << "a file no one wrote: " << name;

    if (!HaveTool("tsk_recover")) return;
    const std::string out = Temp / "tsk";
    fs::remove_all(out);
    fs::create_directories(out);
    RunCapture({"tsk_recover", "-f", "exfat", image, out});
    size_t theirs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (!entry.is_regular_file()) continue;
      const std::string sha = Sha256(TTempDir::ReadFile(entry.path()));
      if (!written.count(sha)) continue;
      ++theirs;
      EXPECT_TRUE(ours.count(sha)) << "tsk_recover gives " << entry.path() << " whole";
    }
    EXPECT_GT(theirs, photos.size() / 2);
  }
};

// 300 photos in a folder of the FUSE driver on a card of 512-byte clusters, removed with rm -r: the driver
// cuts the emptied folder to one cluster and clears its chain, so its other clusters are found only by the
// scan, apart from each other. Sets run over a cluster's end in all three ways.
TEST_F(ExFATCutSetsTest, FolderRemovedThroughTheFuseDriverComesBackWhole) {
  const std::map<std::string, std::string> photos = Photos(300, 3);
  TExFATFuseVolume card(Temp, "card.img", 8 << 20, "512", "KVCUT");
  SKIP_IF(card.Why());
  ASSERT_TRUE(card.Mkdir("photos"));
  std::map<std::string, std::string> written;
  for (const auto& [name, data] : photos) {
    ASSERT_TRUE(card.Write("photos/" + name, data)) << name;
    written[name] = Sha256(data);
  }
  ASSERT_TRUE(card.Remove("photos"));
  ASSERT_TRUE(card.Finish());
  const TCutKinds kinds = CutKinds(card.Image());
  ASSERT_GT(kinds.FileOnly, 0);
  ASSERT_GT(kinds.FileAndStream, 0);
  ASSERT_GT(kinds.PartOfName, 0);
  ExpectEveryPhotoBack(card.Image(), written, {});
}

// The same as the project's writer lays it, without a driver: the folder's listing in 30 pieces with a live
// file's clusters between them, deleted as rm -r deletes it and cut to one cluster as the FUSE driver cuts
// it.
TEST_F(ExFATCutSetsTest, FolderInPiecesCutToOneClusterComesBackWhole) {
  const std::map<std::string, std::string> photos = Photos(300, 5);
  std::string ops = R"([{"op":"file","path":"/keep.txt","size":100,"seed":1})";
  int64_t entries = 0;
  std::string files;
  int seed = 100;
  for (const auto& [name, data] : photos) {
    entries += 2 + static_cast<int64_t>(name.size() + 14) / 15;
    files += R"(,{"op":"file","path":"/photos/)" + name + R"(","size":)" + std::to_string(data.size()) +
             R"(,"seed":)" + std::to_string(seed++) + "}";
  }
  ops += R"(,{"op":"mkdir","path":"/photos","clusters":)" + std::to_string((entries + 2) * 32 / 512 + 1) +
         R"(,"pieces":30,"between":"/between.bin","seed":9})" + files +
         R"(,{"op":"delete","path":"/photos","recursive":true,"shrink":true}])";
  const TExFATImage image = MakeExFATImage(Temp, "pieces.img", 8 << 20, "512", "KVCUT", ops);
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  std::map<std::string, std::string> written;
  for (const auto& [path, file] : image.files)
    if (path.rfind("/photos/", 0) == 0) written[path.substr(8)] = file.sha256;
  ASSERT_EQ(written.size(), photos.size());
  const TCutKinds kinds = CutKinds(image.path);
  ASSERT_GT(kinds.FileOnly, 0);
  ASSERT_GT(kinds.FileAndStream, 0);
  ASSERT_GT(kinds.PartOfName, 0);
  ExpectEveryPhotoBack(image.path, written, {"keep.txt", "between.bin"});
}

}  // namespace cutsets_test
