// The transport stream's look at a block the scan would step over, held against a plain search of the
// same window: four sync bytes, each a packet (188 or 192 bytes) after the one before, from a place in the
// window's first 204 bytes, early enough for the fourth to lie in the 768-byte window.
// ctest-labels: carving

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carving/formats/format.h"

namespace syncsearch_test {

constexpr size_t kWindow = 768;
constexpr size_t kLastStart = kWindow - 3 * 188;

std::unique_ptr<TStreamAnalyser> TransportStream() {
  for (const TFormatSlot& slot : FormatSlots())
    if (std::string(slot.ClassName) == "TM2TSStreamAnalyser")
      return std::unique_ptr<TStreamAnalyser>(slot.Create(TFormatContext{}));
  return nullptr;
}

bool PlainFindsSync(const std::vector<uint8_t>& w) {
  for (size_t p = 0; p < kLastStart; ++p)
    for (size_t d : {188u, 192u})
      if (p + 3 * d < kWindow && w[p] == 0x47 && w[p + d] == 0x47 && w[p + 2 * d] == 0x47 && w[p + 3 * d] == 0x47)
        return true;
  return false;
}

TEST(SyncSearch, AStreamAtEveryPlaceIsSeenAndNoneBeyond) {
  const auto ts = TransportStream();
  ASSERT_TRUE(ts);
  std::mt19937 rng(188);
  for (size_t d : {188u, 192u})
    for (size_t p = 0; p + 3 * d < kWindow; ++p) {
      std::vector<uint8_t> w(kWindow);
      // No sync byte elsewhere: only the planted ones can make a stream.
      for (uint8_t& b : w) b = static_cast<uint8_t>(0x48 + rng() % 100);
      for (size_t k = 0; k < 4; ++k) w[p + k * d] = 0x47;
      const bool expected = p < kLastStart;
      EXPECT_EQ(ts->FindsNothingAt(w), !expected) << "distance " << d << " at " << p;
      EXPECT_EQ(PlainFindsSync(w), expected);
    }
}

TEST(SyncSearch, WindowsDenseWithSyncBytesAgreeWithAPlainSearch) {
  const auto ts = TransportStream();
  ASSERT_TRUE(ts);
  std::mt19937 rng(47);
  int streams = 0;
  // One byte in n a sync byte: from chance ones (random bytes) to near misses and whole streams.
  for (int n : {256, 8, 4, 2})
    for (int round = 0; round < 3000; ++round) {
      std::vector<uint8_t> w(kWindow);
      for (uint8_t& b : w) b = rng() % n == 0 ? 0x47 : static_cast<uint8_t>(rng());
      const bool plain = PlainFindsSync(w);
      streams += plain;
      ASSERT_EQ(ts->FindsNothingAt(w), !plain) << "one in " << n << ", round " << round;
    }
  EXPECT_GT(streams, 1000);
  // A window shorter than the look's reach is not judged.
  EXPECT_FALSE(ts->FindsNothingAt(std::vector<uint8_t>(kWindow - 1, 0)));
}

// The scan asks the search of a whole run of blocks at once (with wider compares where the processor has
// them): it answers as the blocks' searches one by one, the first block from which a stream is seen,
// for runs of chance sync bytes, streams that begin across a block's edge, and a run whose last windows
// reach past the bytes held.
TEST(SyncSearch, ARunIsAnsweredAsItsBlocksOneByOne) {
  const auto ts = TransportStream();
  ASSERT_TRUE(ts);
  constexpr size_t kStep = 512, kBlocks = 64;
  std::mt19937 rng(192);
  for (int n : {256, 16, 4})
    for (int round = 0; round < 6; ++round) {
      std::vector<uint8_t> bytes(kBlocks * kStep + kWindow);
      for (uint8_t& b : bytes) b = rng() % n == 0 ? 0x47 : static_cast<uint8_t>(rng());
      // A few planted streams, their first sync byte anywhere in a block.
      for (int k = 0; k < round; ++k) {
        const size_t d = rng() % 2 ? 188 : 192;
        const size_t p = rng() % (kBlocks * kStep);
        for (size_t i = 0; i < 4 && p + i * d < bytes.size(); ++i) bytes[p + i * d] = 0x47;
      }
      for (const size_t held : {bytes.size(), bytes.size() - 300}) {
        for (size_t from = 0; from < kBlocks; ++from) {
          const auto count = static_cast<uint32_t>(kBlocks - from);
          uint32_t expected = 0;
          while (expected < count &&
                 ts->FindsNothingAt({bytes.data() + (from + expected) * kStep, held - (from + expected) * kStep}))
            ++expected;
          ASSERT_EQ(ts->QuietRun(bytes.data() + from * kStep, held - from * kStep, count, kStep), expected)
              << "one in " << n << ", round " << round << ", held " << held << ", from block " << from;
        }
      }
    }
}

}  // namespace syncsearch_test
