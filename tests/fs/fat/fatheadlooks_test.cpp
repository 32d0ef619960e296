// The first bytes at the places where the first clusters of a folder's deleted FAT32 entries may lie (low + k x
// 65536) are read for the folder's piece of entries at once, near places in one request. The placing they
// lead to must be the one single looks give: at the volume's last cluster, beside and on a sector that
// fails (whose zeros are counted by the look that reads there, as without the batch).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/byteorder.h"
#include "fs/fat/fatdirparser.h"
#include "fs/fat/fatentry.h"
#include "fs/fat/fatitem.h"
#include "fs/fat/fatvolume.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/fakedisk.h"

namespace fatheadlooks_test {
using namespace fatfixture;

constexpr uint32_t kCluster = 512;
constexpr uint32_t kFiles = 12;

std::string Name(uint32_t i) { return "P" + std::to_string(10 + i) + ".JPG"; }

struct TPlaced {
  uint32_t Cluster = 0;
  TRebuiltFirst How = TRebuiltFirst::NotRebuilt;
  bool operator==(const TPlaced&) const = default;
};

class FatHeadLooks : public FatTest {
protected:
  // A FAT32 volume of 512-byte clusters past 65,535 of them, whose folder DIR holds kFiles deleted photos:
  // their entries name low words only, with places near each other, one at the volume's last cluster and
  // some on and beside a sector that fails. Made once for the test program.
  static void SetUpTestSuite() {
    if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) return;
    Dir = new TTempDir();
    const std::string img = MakeFat(*Dir, "looks.img", 32, int64_t(40) << 20, {"-s", "1"});
    if (img.empty() || !Mkdir(img, "::/DIR")) return;
    for (uint32_t i = 0; i < kFiles; ++i)
      if (!Put(*Dir, img, "::/DIR/" + Name(i), Blob(1500, i))) return;
    for (uint32_t i = 0; i < kFiles; ++i)
      if (!Del(img, "::/DIR/" + Name(i))) return;
    std::string bytes = ReadWhole(img);
    const auto* boot = reinterpret_cast<const uint8_t*>(bytes.data());
    const uint32_t reserved = LE16(boot + 14), fatSectors = LE32(boot + 36);
    const uint32_t dataSector = reserved + boot[16] * fatSectors;
    const uint32_t clusters = (LE32(boot + 32) - dataSector) / boot[13];
    if (clusters <= 0x10000 + 200) return;
    Last = clusters + 1;
    const auto offsetOf = [&](uint32_t cluster) { return (int64_t(dataSector) + cluster - 2) * kCluster; };
    // The low words: eight places 20 clusters apart (one request), one whose other place is the last cluster,
    // and three around a sector that fails.
    std::vector<uint32_t> lows;
    for (uint32_t i = 0; i < 8; ++i) lows.push_back(300 + 20 * i);
    lows.push_back(Last - 0x10000);
    for (uint32_t low : {900u, 902u, 904u}) lows.push_back(low);
    for (uint32_t i = 0; i < kFiles; ++i) {
      const std::string name11 = "\xE5" + Name(i).substr(1, 2) + "     JPG";
      if (!PatchEntry(img, name11, [&](uint8_t* e) {
            e[20] = e[21] = 0;
            e[26] = uint8_t(lows[i]);
            e[27] = uint8_t(lows[i] >> 8);
          }))
        return;
      // What lies at the other place: a photo's start for some, other bytes or nothing for the rest.
      bytes = ReadWhole(img);
      const int64_t at = offsetOf(lows[i] + 0x10000);
      const std::string head = i % 3 == 0 ? std::string("\xFF\xD8\xFF\xE0", 4) + Blob(508, 100 + i)
                               : i % 3 == 1 ? Blob(512, 200 + i)
                                            : std::string(512, '\0');
      bytes.replace(size_t(at), head.size(), head);
      std::ofstream(img, std::ios::binary | std::ios::trunc) << bytes;
    }
    FailingSector = offsetOf(902 + 0x10000) / kCluster;
    Image = img;
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }

  static inline TTempDir* Dir = nullptr;
  static inline std::string Image;
  static inline uint32_t Last = 0;
  static inline int64_t FailingSector = 0;
};

TEST_F(FatHeadLooks, APieceLookedAtOnceIsPlacedAsSingleLooksPlaceIt) {
  if (Image.empty()) GTEST_SKIP() << "mkfs.fat and mtools are needed";
  auto batchDisk = LoadFake(Image, kCluster);
  auto singleDisk = LoadFake(Image, kCluster);
  for (TFakeDisk* disk : {batchDisk.get(), singleDisk.get()}) disk->Failing.insert(FailingSector);
  // Read through the cache as a scan reads its disk: the looks read beside it, each request one read.
  TCachedDisk batchCached(batchDisk.get(), 1 << 20, 65536), singleCached(singleDisk.get(), 1 << 20, 65536);
  ASSERT_TRUE(batchCached.open(false));
  ASSERT_TRUE(singleCached.open(false));
  TFATVolume batch(&batchCached, nullptr), single(&singleCached, nullptr);
  ASSERT_TRUE(batch.mountFAT(false, false, false));
  ASSERT_TRUE(single.mountFAT(false, false, false));
  ASSERT_EQ(batch.FClusterCount + 1, Last);
  const uint32_t dirCluster = EntryFirstClusterIn(Image, "DIR        ");
  ASSERT_GE(dirCluster, 2u);
  // The table read first on both, so that the reads counted below are the looks'.
  for (TFATVolume* v : {&batch, &single})
    for (uint32_t c = 2; c <= Last; c += 1024) v->isClusterFree(c);

  // The folder parsed as the scans parse it: its piece of entries looked at once.
  const uint64_t filledBefore = ReadBlocksFilled;
  const size_t readsBefore = batchDisk->ReadCount();
  TFATDirParser parser(&batch, kCluster, dirCluster, 0, true, true);
  const uint64_t batchFilled = ReadBlocksFilled - filledBefore;
  const size_t batchReads = batchDisk->ReadCount() - readsBefore;
  std::map<std::string, TPlaced> batched;
  std::vector<std::unique_ptr<TFATVolumeItem>> singles;
  for (const TFATDirRecord& rec : parser.FRecords) {
    const TFATVolumeItem* item = rec.item.get();
    if (!item->isDeleted() || item->isContainer()) continue;
    batched[item->getName()] = {item->FDataCluster, item->FRebuiltFirst};
    // The same entry placed alone, each place read by its own look.
    auto alone = std::make_unique<TFATVolumeItem>(item->getName(), &single, false);
    alone->FAttr = item->FAttr;
    alone->setFlag(TVolumeItemFlag::DELETED, true);
    alone->FDataCluster = EntryFirstCluster(rec.entry.data());
    alone->FDirCluster = item->FDirCluster;
    alone->FParentCluster = item->FParentCluster;
    alone->FEntryDiskOfs = item->FEntryDiskOfs;
    alone->FSize = item->FSize;
    singles.push_back(std::move(alone));
  }
  ASSERT_EQ(batched.size(), size_t(kFiles));
  const uint64_t singleBefore = ReadBlocksFilled;
  const size_t singleReadsBefore = singleDisk->ReadCount();
  for (const auto& item : singles) item->fixHighCluster();
  const uint64_t singleFilled = ReadBlocksFilled - singleBefore;
  const size_t singleReads = singleDisk->ReadCount() - singleReadsBefore;

  for (const auto& item : singles) {
    SCOPED_TRACE(item->getName());
    EXPECT_EQ(batched.at(item->getName()), (TPlaced{item->FDataCluster, item->FRebuiltFirst}));
  }
  EXPECT_GT(singleFilled, 0u) << "the place on the failing sector is read as zeros";
  EXPECT_EQ(batchFilled, singleFilled) << "the failing sector's zeros are counted by the look that reads there";
  EXPECT_LT(batchReads, singleReads) << "near places are read in one request";
}

}  // namespace fatheadlooks_test
