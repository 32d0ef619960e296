// ctest-labels: exfat
// Every file a scan lists reads byte for byte as its volume holds it: small volumes made by the file
// systems' own tools at test time, scanned as a user scans them, each listed file's data compared with
// the bytes written.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "../exfat/exfat_fixture.h"
#include "core/logging.h"
#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"

namespace exfatrows {

// An exFAT volume as mkfs.exfat makes it and a camera or a copy fills it: files written whole (no FAT
// chain, as the drivers write a file that fits one run), one of them deleted, one live file in pieces
// along its FAT chain.
struct TRow {
  const char* name;
  const char* clusterOption;
  int64_t clusterBytes;
  bool inFolder;
  // Only the backup boot sector left, as after a damaged start; or neither (a FAT whose entries for the
  // upcase table run 3 -> 4 is not recognised either, so no file in pieces can be read there).
  enum TBoot { Whole, BackupOnly, Gone } boot = Whole;
};

constexpr const char* kLabel = "KVTRUTH";

std::string Ops(const TRow& row) {
  const std::string dir = row.inFolder ? "/d" : "";
  const auto file = [&](const std::string& name, int64_t size, int seed, const char* layout) {
    return "{\"op\":\"file\",\"path\":\"" + dir + "/" + name + "\",\"size\":" + std::to_string(size) +
           ",\"seed\":" + std::to_string(seed) + ",\"layout\":\"" + layout + "\"},";
  };
  std::string ops = "[";
  if (row.inFolder) ops += "{\"op\":\"mkdir\",\"path\":\"/d\"},";
  ops += file("a.bin", 300000, 1, "nofatchain");
  // Three and a half clusters, every other free cluster: four runs in the FAT.
  if (row.boot != TRow::Gone) ops += file("frag.bin", 3 * row.clusterBytes + row.clusterBytes / 2, 2, "fragmented");
  ops += file("b.bin", 300000, 3, "nofatchain");
  ops += file("c.bin", 200000, 4, "nofatchain");
  ops += "{\"op\":\"delete\",\"path\":\"" + dir + "/b.bin\"}]";
  return ops;
}

void PrintTo(const TRow& row, std::ostream* os) { *os << row.name; }

std::string RowName(const ::testing::TestParamInfo<TRow>& info) { return info.param.name; }

// The item's data read through readData from its start; stops at the first short answer.
std::string ReadItem(TVolumeItem* item) {
  std::string out;
  std::vector<char> buffer(65537);
  const int64_t size = item->getSize();
  while (static_cast<int64_t>(out.size()) < size) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(buffer.size(), size - static_cast<int64_t>(out.size())));
    const int32_t got = item->readData(static_cast<int64_t>(out.size()), buffer.data(), want);
    if (got <= 0) break;
    out.append(buffer.data(), static_cast<size_t>(got));
    if (got < want) break;
  }
  return out;
}

// Every item below root by path, and how often each path was listed.
void Collect(TVolumeItem* folder, const std::string& prefix, std::map<std::string, std::vector<TVolumeItem*>>& out,
             int depth = 0) {
  if (depth > 8) return;
  folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    const std::string path = prefix + "/" + child->getName();
    out[path].push_back(child);
    if (child->isContainer()) Collect(child, path, out, depth + 1);
  }
}

class ExFATScanTruth : public ::testing::TestWithParam<TRow> {
protected:
  static void SetUpTestSuite() { RegisterAllReaders(); }
  void SetUp() override {
    Logger = new TLogger();
    Logger->Level = TLogLevel::ERROR;
  }
  void TearDown() override {
    delete Logger;
    Logger = nullptr;
  }
  TTempDir Temp;
};

TEST_P(ExFATScanTruth, DeletedAndLostFileScansReadEveryFileAsWritten) {
  const TRow& row = GetParam();
  const TExFATImage image = MakeExFATImage(Temp, "vol.img", 64 << 20, row.clusterOption, kLabel, Ops(row));
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  ASSERT_EQ(image.files.size(), row.boot == TRow::Gone ? 3u : 4u);
  if (row.boot == TRow::BackupOnly) {
    std::fstream f(image.path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string zeros(512, '\0');
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  } else if (row.boot == TRow::Gone) {
    ZeroBootSectors(image.path);
  }
  for (const TScanType scan : {TScanType::scanDeletedFiles, TScanType::scanLostFiles}) {
    SCOPED_TRACE(scan == TScanType::scanDeletedFiles ? "deleted-file scan" : "lost-file scan");
    TImageDisk disk(image.path);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = scan;
    engine.doScan();
    ASSERT_NE(engine.FRootItem, nullptr);
    std::map<std::string, std::vector<TVolumeItem*>> listed;
    Collect(engine.FRootItem, "", listed);
    // Each file once, where its volume put it; a second listing (under "OrphanedFolders") is a fault too.
    std::map<std::string, int> byName;
    for (const auto& [path, items] : listed) byName[path.substr(path.rfind('/') + 1)] += static_cast<int>(items.size());
    for (const auto& [path, written] : image.files) {
      SCOPED_TRACE(path);
      const std::string name = path.substr(path.rfind('/') + 1);
      EXPECT_EQ(byName[name], 1) << "listed " << byName[name] << " times";
      const auto it = listed.find("/" + std::string(kLabel) + path);
      ASSERT_NE(it, listed.end()) << "not listed where its volume holds it";
      TVolumeItem* item = it->second.front();
      EXPECT_EQ(item->hasFlag(TVolumeItemFlag::DELETED), written.deleted);
      EXPECT_EQ(item->getSize(), written.size);
      EXPECT_EQ(Sha256(ReadItem(item)), written.sha256);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clusters, ExFATScanTruth,
                         ::testing::Values(TRow{"Root4K", "4K", 4096, false}, TRow{"Folder4K", "4K", 4096, true},
                                           TRow{"Root32K", "32K", 32768, false},
                                           TRow{"Folder32K", "32K", 32768, true},
                                           TRow{"Root128K", "128K", 131072, false},
                                           TRow{"Folder128K", "128K", 131072, true},
                                           TRow{"Root256K", "256K", 262144, false},
                                           TRow{"Folder256K", "256K", 262144, true},
                                           TRow{"Root512K", "512K", 524288, false},
                                           TRow{"Folder512K", "512K", 524288, true},
                                           TRow{"Root1M", "1M", 1048576, false},
                                           TRow{"Folder1M", "1M", 1048576, true},
                                           TRow{"Root4KBackupBoot", "4K", 4096, false, TRow::BackupOnly},
                                           TRow{"Folder16KBackupBoot", "16K", 16384, true, TRow::BackupOnly},
                                           TRow{"Root4KNoBoot", "4K", 4096, false, TRow::Gone},
                                           TRow{"Root16KNoBoot", "16K", 16384, false, TRow::Gone},
                                           TRow{"Root128KNoBoot", "128K", 131072, false, TRow::Gone}),
                         RowName);

}  // namespace exfatrows
