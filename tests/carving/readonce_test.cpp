// A card of random bytes with photos written by cjpeg far apart, more random bytes between two of them than
// the cache holds: the lost-file scan reads each block of every photo from the disk once, its check beside
// the scan included, and lists each photo exact.
// ctest-labels: carving-images
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "carving/carvingregister.h"
#include "carving/rawanalyser.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "tests/support/bytesdisk.h"
#include "tests/support/cjpeg.h"
#include "tests/support/fs_tools.h"

namespace readonce_test {

// Counts the reads of each block, from every thread.
class TBlockCountingDisk : public TBytesDisk {
public:
  explicit TBlockCountingDisk(std::vector<uint8_t> bytes) : TBytesDisk(std::move(bytes)), FReads(size_t(GetBlockCount())) {}
  bool readBlocksImpl(int64_t first, uint32_t count, void* buffer) override {
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (int64_t b = first; b < first + count && b < int64_t(FReads.size()); ++b) ++FReads[size_t(b)];
    }
    return TBytesDisk::readBlocksImpl(first, count, buffer);
  }
  int Reads(int64_t block) {
    std::lock_guard<std::mutex> lock(FLock);
    return FReads[size_t(block)];
  }

private:
  std::mutex FLock;
  std::vector<int> FReads;
};

TEST(ReadOnce, EachBlockOfAPhotoIsReadOnceWhereItsCheckComesAfterTheScanPassedIt) {
  if (!HaveTool("cjpeg")) GTEST_SKIP() << "cjpeg missing";
  EnsureTestLogger();
  RegisterCarving();
  TTempDir dir;
  constexpr int64_t kGap = 13 << 20;  // more than the cache's lines and the lines read ahead
  std::vector<uint8_t> card(size_t(3 * kGap + (1 << 20)));
  std::mt19937_64 random(95);
  for (size_t i = 0; i + 8 <= card.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(card.data() + i, &word, 8);
  }
  std::map<int64_t, std::string> photos;
  for (int n = 0; n < 3; ++n) {
    const int w = 640 + 40 * n, h = 480;
    const std::string photo = CjpegPhoto(dir, "p" + std::to_string(n), w, h, GradientNoise(w, h, uint32_t(n + 1), 3, 26), 92);
    ASSERT_FALSE(photo.empty());
    const int64_t at = (1 << 20) + n * kGap + 4096 * (n + 1);
    std::memcpy(card.data() + at, photo.data(), photo.size());
    photos[at] = photo;
  }
  TBlockCountingDisk disk(card);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  dynamic_cast<TRawAnalyser&>(*engine.FRawAnalyser).CheckThreads = 2;
  engine.doScan();
  std::map<int64_t, TRawVolumeItem*> listed;
  bool changed = false;
  engine.FRootItem->walkChildren(
      [&](TVolumeItem* i, bool&, bool&) {
        if (auto* raw = dynamic_cast<TRawVolumeItem*>(i)) listed[raw->StartOffset] = raw;
      },
      false, true, 0, changed);
  // Counted before the photos are read here.
  for (const auto& [at, photo] : photos) {
    int again = 0;
    for (int64_t b = at / 512; b <= (at + int64_t(photo.size()) - 1) / 512; ++b) again += disk.Reads(b) > 1;
    EXPECT_EQ(again, 0) << "blocks of the photo at " << at << " read more than once";
  }
  for (const auto& [at, photo] : photos) {
    SCOPED_TRACE("the photo at " + std::to_string(at));
    const auto it = listed.find(at);
    ASSERT_NE(it, listed.end()) << "not listed";
    EXPECT_FALSE(it->second->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
    EXPECT_EQ(Sha256Hex(ReadAll(it->second)), Sha256Hex(photo)) << "not exact";
  }
  engine.setDisk(nullptr);
}

}  // namespace readonce_test
