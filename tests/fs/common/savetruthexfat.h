#pragma once
// What a scan of an exFAT volume lists reads byte for byte as the volume holds it: volumes as mkfs.exfat
// makes them and a camera or a copy fills them, at each cluster size and with a damaged start, scanned
// for deleted and for lost files. The rows are shared by the two test programs that run them.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "../exfat/exfat_fixture.h"
#include "engine/recovery.h"
#include "engine/volumes.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/support/tempdir.h"

namespace exfatrows {

// An exFAT volume as mkfs.exfat makes it and a camera or a copy fills it: files written whole (no FAT
// chain, as the drivers write a file that fits one run), one of them deleted, one live file in pieces
// along its FAT chain, and one deleted in pieces whose freed FAT entries still lead on (as the Linux
// drivers leave them).
struct TRow {
  const char* name;
  const char* clusterOption;
  int64_t clusterBytes;
  bool inFolder;
  // Only the backup boot sector left, as after a damaged start; or neither (sectors 0 to 23 zeroed).
  enum TBoot { Whole, BackupOnly, Gone } boot = Whole;
  // Or as a driver fills a hole: four files written whole, the third deleted, and a fifth, larger than
  // the hole, written into it and on past the fourth in a FAT chain, its set in the deleted one's slots.
  bool refilledHole = false;
  int64_t volumeBytes = 64 << 20;
};

constexpr const char* kLabel = "KVTRUTH";

inline std::string Ops(const TRow& row) {
  const std::string dir = row.inFolder ? "/d" : "";
  const auto file = [&](const std::string& name, int64_t size, int seed, const char* layout) {
    return "{\"op\":\"file\",\"path\":\"" + dir + "/" + name + "\",\"size\":" + std::to_string(size) +
           ",\"seed\":" + std::to_string(seed) + ",\"layout\":\"" + layout + "\"},";
  };
  std::string ops = "[";
  if (row.inFolder) ops += "{\"op\":\"mkdir\",\"path\":\"/d\"},";
  if (row.refilledHole) {
    ops += file("a_small.bin", 50000, 1, "nofatchain") + file("b_mid.bin", 300000, 2, "nofatchain") +
           file("c_gap.bin", 700000, 3, "nofatchain") + file("d_after.bin", 200000, 4, "nofatchain");
    ops += "{\"op\":\"delete\",\"path\":\"" + dir + "/c_gap.bin\"},";
    ops += "{\"op\":\"file\",\"path\":\"" + dir + "/e_frag.bin\",\"size\":2500000,\"seed\":5,"
           "\"layout\":\"firstfree\",\"inplaceof\":\"" + dir + "/c_gap.bin\"}]";
    return ops;
  }
  ops += file("a.bin", 300000, 1, "nofatchain");
  // Three and a half clusters, every other free cluster: four runs in the FAT.
  ops += file("frag.bin", 3 * row.clusterBytes + row.clusterBytes / 2, 2, "fragmented");
  ops += file("b.bin", 300000, 3, "nofatchain");
  ops += file("c.bin", 200000, 4, "nofatchain");
  // In the holes between frag.bin's clusters: read as one run, it would take frag.bin's bytes.
  ops += file("old.bin", 3 * row.clusterBytes + row.clusterBytes / 3, 5, "fragmented");
  ops += "{\"op\":\"delete\",\"path\":\"" + dir + "/b.bin\"},";
  ops += "{\"op\":\"delete\",\"path\":\"" + dir + "/old.bin\",\"keepfat\":true}]";
  return ops;
}

inline void PrintTo(const TRow& row, std::ostream* os) { *os << row.name; }

inline std::string RowName(const ::testing::TestParamInfo<TRow>& info) { return info.param.name; }

// Every item below root by path, and how often each path was listed.
inline void Collect(TVolumeItem* folder, const std::string& prefix, std::map<std::string, std::vector<TVolumeItem*>>& out,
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

class ExFATScanTruth : public ExFATEngineTest, public ::testing::WithParamInterface<TRow> {
protected:
  static void SetUpTestSuite() { RegisterAllReaders(); }
};

// Both scans of the row's volume list every file once, where its volume holds it, reading as written.
inline void ExpectScansReadEveryFileAsWritten(const TRow& row, const TTempDir& Temp) {
  const TExFATImage image = MakeExFATImage(Temp, "vol.img", row.volumeBytes, row.clusterOption, kLabel, Ops(row));
  if (!image.error.empty()) GTEST_SKIP() << image.error;
  ASSERT_EQ(image.files.size(), row.refilledHole ? 4u : 5u);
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
      EXPECT_EQ(Sha256(ReadChunked(item)), written.sha256);
    }
  }
}



}  // namespace exfatrows
