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

}  // namespace syncsearch_test
