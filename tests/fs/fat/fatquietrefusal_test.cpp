// A lost-file scan passes over a card's free space by a few looks at each block's first bytes. A block whose
// first entry has a folder entry's attributes but names a cluster no volume on the disk has is passed over
// without the whole check of a folder's listing; one naming the last cluster a volume may have is checked
// whole, and a listing that passes ends the quiet run there.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "engine/recovery.h"
#include "fs/fat/fatanalyser.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/tempdir.h"

namespace fatquietrefusal_test {

// One 512-byte block whose first entry is a file's, dated as a camera dates it, at the given first cluster.
std::vector<uint8_t> BlockNaming(uint32_t cluster) {
  std::vector<uint8_t> b(512, 0);
  std::memcpy(b.data(), "DSC00001JPG", 11);
  b[11] = 0x20;
  const uint16_t time = 12 << 11, date = (40 << 9) | (1 << 5) | 1;  // 12:00, 1 January 2020
  for (const int at : {14, 22}) {
    b[at] = static_cast<uint8_t>(time);
    b[at + 1] = static_cast<uint8_t>(time >> 8);
  }
  for (const int at : {16, 18, 24}) {
    b[at] = static_cast<uint8_t>(date);
    b[at + 1] = static_cast<uint8_t>(date >> 8);
  }
  b[20] = static_cast<uint8_t>(cluster >> 16);
  b[21] = static_cast<uint8_t>(cluster >> 24);
  b[26] = static_cast<uint8_t>(cluster);
  b[27] = static_cast<uint8_t>(cluster >> 8);
  b[28] = 100;
  return b;
}

using FatQuietRefusal = LoggedTest;

TEST_F(FatQuietRefusal, EntriesNamingClustersPastAnyVolumeAreNotCheckedWhole) {
  InstallLogger(TLogLevel::WARNING);
  RegisterAllReaders();
  TTempDir dir;
  const std::string image = dir / "card.img";
  { std::ofstream(image, std::ios::binary); }
  std::filesystem::resize_file(image, int64_t(32) << 20);
  TImageDisk disk(image);
  auto engine = std::make_unique<TRecovery>();
  ASSERT_TRUE(engine->setDisk(&disk));
  engine->FScanType = TScanType::scanLostFiles;
  engine->scanEngineBlockSize = 512;
  TFATAnalyser analyser(engine.get());
  analyser.scanBegin();
  // A volume of 512-byte clusters filling the disk has the most clusters of any on it.
  const uint32_t bound = analyser.MaxClusterCount;
  ASSERT_EQ(bound, 65536u);
  struct TRow {
    const char* What;
    std::vector<uint32_t> Clusters;  // the first entry's cluster in each block of the run
    uint32_t Quiet;                  // blocks passed over
    uint64_t CheckedWhole;
  };
  const TRow rows[] = {
      {"past any volume", {bound, bound + 1, 0x00FFFFFF, 0xFFFFFFF0u}, 4, 0},
      {"the last cluster one may have, then past", {bound - 1, bound}, 0, 1},
      {"past, then the last one may have", {bound, bound + 7, bound - 1}, 2, 1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    std::vector<uint8_t> run;
    for (const uint32_t cluster : row.Clusters) {
      const std::vector<uint8_t> b = BlockNaming(cluster);
      run.insert(run.end(), b.begin(), b.end());
    }
    analyser.FQuietWholeChecks = 0;
    TAbstractAnalyser::TQuietRun quiet;
    quiet.Ofs = 1 << 20;
    quiet.Data = run.data();
    quiet.Count = static_cast<uint32_t>(row.Clusters.size());
    quiet.Step = 512;
    quiet.Window = 512;
    quiet.Held = run.size();
    EXPECT_EQ(analyser.quietBlocks(quiet), row.Quiet);
    EXPECT_EQ(analyser.FQuietWholeChecks, row.CheckedWhole);
  }
  engine->setDisk(nullptr);
}

}  // namespace fatquietrefusal_test
