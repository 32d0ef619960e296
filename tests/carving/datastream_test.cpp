// The disk and comfort streams over an in-memory disk behind the engine's cache.
// ctest-labels: carving-core
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "carving/datastream.h"
#include "storage/cacheddisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"

namespace datastream_test {

// A disk of the given bytes (whole 512-byte blocks) behind a cache of 4 KiB lines, so that reads
// cross line boundaries.
class StreamTest : public LoggedTest {
protected:
  void Use(const std::vector<uint8_t>& bytes) {
    Disk = std::make_unique<TFakeDisk>(static_cast<int64_t>(bytes.size() / 512));
    std::copy(bytes.begin(), bytes.end(), Disk->Data.begin());
    Cache = std::make_unique<TCachedDisk>(Disk.get(), 8 * 4096, 4096);
    ASSERT_TRUE(Cache->open(false));
    Inner = std::make_unique<TDiskDataStream>(Cache.get());
    Stream = std::make_unique<TComfortDataStream>(Inner.get());
  }
  void UseZeros(size_t blocks) { Use(std::vector<uint8_t>(blocks * 512, 0)); }
  void TearDown() override {
    Stream.reset();
    Inner.reset();
    if (Cache) Cache->close();
    Cache.reset();
    Disk.reset();
    LoggedTest::TearDown();
  }

  std::unique_ptr<TFakeDisk> Disk;
  std::unique_ptr<TCachedDisk> Cache;
  std::unique_ptr<TDiskDataStream> Inner;
  std::unique_ptr<TComfortDataStream> Stream;
};

TEST_F(StreamTest, ReadLimits) {
  UseZeros(400);  // 204800 bytes
  std::vector<uint8_t> buf(200000);
  struct TCase {
    int64_t at;
    uint32_t count;
    int32_t answer;
    const char* log;  // nullptr: no ERROR line
  };
  const int64_t size = 204800;
  for (const TCase& c : {TCase{0, 0, 0, "TDataStream.Read error reading: count is negative or zero!"},
                         TCase{0, 100001, 0, "TDataStream.Read error: parameter mismatch (cnt=100001)"},
                         // A negative count passed as unsigned lies far above the limit.
                         TCase{0, static_cast<uint32_t>(-5), 0, "TDataStream.Read error: parameter mismatch"},
                         TCase{0, 100000, 100000, nullptr},
                         TCase{size - 4, 10, 4, "TDataStream.Read error: cannot read after stream end"}}) {
    Capture->Clear();
    ASSERT_EQ(Stream->Seek(c.at, 0), c.at);
    EXPECT_EQ(Stream->Read(c.count, buf.data()), c.answer) << c.count;
    EXPECT_EQ(Stream->Position(), c.at + c.answer) << c.count;
    if (c.log) {
      EXPECT_TRUE(Capture->Contains(c.log)) << c.log;
    } else {
      EXPECT_FALSE(Capture->Contains("error")) << c.count;
    }
  }
}

TEST_F(StreamTest, SeekOrigins) {
  UseZeros(2);
  EXPECT_EQ(Stream->Size(), 1024);
  EXPECT_EQ(Stream->Seek(1024, 0), 1024);  // exactly the size is allowed
  EXPECT_EQ(Stream->Seek(1025, 0), -1);
  EXPECT_EQ(Stream->Position(), 1024);  // a refused seek keeps the position
  EXPECT_EQ(Stream->Seek(24, 2), 1000);  // back from the end, not size plus offset
  EXPECT_EQ(Stream->Seek(-1, 2), -1);
  EXPECT_EQ(Stream->Seek(-1000, 1), 0);
  EXPECT_EQ(Stream->Seek(-1, 1), -1);
  EXPECT_EQ(Stream->Seek(0, 3), -1);
  EXPECT_EQ(Stream->Position(), 0);
}

TEST_F(StreamTest, NumberReadsInBothByteOrders) {
  std::vector<uint8_t> bytes(512, 0);
  const uint8_t head[] = {0x12, 0x34, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  Use(bytes);
  EXPECT_EQ(Stream->ReadWord(), 0x3412);
  Stream->Seek(0, 0);
  Stream->SetLittleEndian(false);
  EXPECT_EQ(Stream->ReadWord(), 0x1234);
  EXPECT_EQ(Stream->ReadDWord(), 0x01000000u);
  Stream->SetLittleEndian(true);
  Stream->Seek(2, 0);
  EXPECT_EQ(Stream->ReadQWord(), 0x0000000200000001ull);
  Stream->Seek(0, 0);
  EXPECT_EQ(Stream->ReadValue(3), 0u);
  EXPECT_EQ(Stream->ReadTiffValue(3), 0u);
  EXPECT_EQ(Stream->Position(), 0);  // neither read anything
  EXPECT_EQ(Stream->ReadTiffValue(1), 0x12u);
  EXPECT_EQ(Stream->Position(), 4);
  Stream->Seek(0, 0);
  EXPECT_EQ(Stream->ReadTiffValue(2), 0x3412u);
  EXPECT_EQ(Stream->Position(), 4);
}

TEST_F(StreamTest, ReadsAtTheEnd) {
  UseZeros(1);
  Stream->Seek(512, 0);
  EXPECT_EQ(Stream->ReadByte(), 0);
  EXPECT_TRUE(Capture->Contains("TDiskDataStream.getData error: cannot read after file end"));
  EXPECT_EQ(Stream->Position(), 512);
  // Missing bytes of a number read as 0.
  Disk->Data[510] = 0xAB;
  Disk->Data[511] = 0xCD;
  Stream->Seek(510, 0);
  EXPECT_EQ(Stream->ReadDWord(), 0xCDABu);
  Stream->Seek(509, 0);
  EXPECT_EQ(Stream->ReadString(5), "");
  EXPECT_EQ(Stream->Position(), 512);
}

TEST_F(StreamTest, MatchStringConsumesUpToTheDifference) {
  std::vector<uint8_t> bytes(512, 0);
  bytes[0] = 'A';
  bytes[1] = 'X';
  Use(bytes);
  EXPECT_TRUE(Stream->MatchString(""));
  EXPECT_EQ(Stream->Position(), 0);
  EXPECT_FALSE(Stream->MatchString("ABC"));
  EXPECT_EQ(Stream->Position(), 2);
  Stream->Seek(0, 0);
  const uint8_t ax0[] = {'A', 'X', 0};
  EXPECT_TRUE(Stream->MatchBytes(ax0));
  EXPECT_TRUE(Stream->MatchBytes({}));
}

TEST_F(StreamTest, PositionStack) {
  UseZeros(2);
  Stream->PopPosition();
  EXPECT_TRUE(Capture->Contains(">>>>> ERROR: stack is empty!\\n"));
  Stream->Seek(100, 0);
  Stream->PushPosition();
  Stream->Seek(700, 0);
  Stream->PopPosition();
  EXPECT_EQ(Stream->Position(), 100);
  EXPECT_TRUE(Capture->Contains("push: 100\\n"));
  EXPECT_TRUE(Capture->Contains("top: 100"));
}

TEST_F(StreamTest, SearchPatternEdges) {
  std::vector<uint8_t> bytes(4096, 0);
  bytes[10] = 0xFF;
  bytes[11] = 0xFF;
  bytes[12] = 0xD9;
  // An occurrence across the first window boundary of a search started at 0.
  bytes[1022] = 'A';
  bytes[1023] = 'B';
  bytes[1024] = 'C';
  bytes[1025] = 'D';
  Use(bytes);
  const uint8_t ffd9[] = {0xFF, 0xD9};
  EXPECT_TRUE(Stream->SearchPattern(ffd9, 4096));
  EXPECT_EQ(Stream->Position(), 11);
  Stream->Seek(0, 0);
  EXPECT_TRUE(Stream->SearchPattern("ABCD", 4096));
  EXPECT_EQ(Stream->Position(), 1022);
  // The occurrence must lie wholly within the distance.
  Stream->Seek(0, 0);
  EXPECT_FALSE(Stream->SearchPattern("ABCD", 1025));
  Stream->Seek(0, 0);
  EXPECT_TRUE(Stream->SearchPattern("ABCD", 1026));
  Stream->Seek(0, 0);
  EXPECT_FALSE(Stream->SearchPattern(std::vector<uint8_t>(1025, 0), 4096));
  EXPECT_FALSE(Stream->SearchPattern(std::span<const uint8_t>(), 4096));
  // Not found before the end of the disk.
  Stream->Seek(2000, 0);
  EXPECT_FALSE(Stream->SearchPattern("ABCD", 100000));
}

// The search against std::search on random buffers over a small alphabet, with the pattern planted
// around the 1024-byte window edges and after partial starts.
TEST_F(StreamTest, SearchPatternAgreesWithStdSearch) {
  std::mt19937 rng(20261212);
  std::vector<uint8_t> bytes(8192);
  for (int round = 0; round < 300; ++round) {
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 3);
    const size_t len = 1 + rng() % 12;
    std::vector<uint8_t> pattern(len);
    for (auto& b : pattern) b = static_cast<uint8_t>(rng() % 3);
    const size_t edge = 1024 * (1 + rng() % 6);
    const size_t at = edge - std::min(edge, static_cast<size_t>(rng() % (len + 2)));
    std::copy(pattern.begin(), pattern.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    if (round == 0) Use(bytes);
    std::copy(bytes.begin(), bytes.end(), Disk->Data.begin());
    Cache->invalidate();
    const int64_t start = static_cast<int64_t>(rng() % 1500);
    const int64_t distance = static_cast<int64_t>(rng() % 7000);
    const auto end = bytes.begin() + std::min<int64_t>(static_cast<int64_t>(bytes.size()), start + distance);
    const auto hit = std::search(bytes.begin() + start, end, pattern.begin(), pattern.end());
    Stream->Seek(start, 0);
    const bool found = Stream->SearchPattern(pattern, distance);
    ASSERT_EQ(found, hit != end) << "round " << round;
    if (found) {
      EXPECT_EQ(Stream->Position(), hit - bytes.begin()) << "round " << round;
    }
  }
}

TEST_F(StreamTest, ReadEventSeesPositionAndCount) {
  UseZeros(2);
  std::vector<std::pair<int64_t, uint32_t>> events;
  Inner->OnRead = [&](TDataStream*, int64_t pos, uint32_t count) { events.emplace_back(pos, count); };
  Stream->Seek(7, 0);
  Stream->ReadByte();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 7);
  EXPECT_EQ(events[0].second, 1u);
}

// The scan's window answers the requests that lie inside it, without the cache; a request that runs
// past it is answered whole by the cache. The window holds other bytes than the disk here, to tell
// where each answer came from.
TEST_F(StreamTest, WindowAnswersInsideItAndTheCacheEverythingElse) {
  std::vector<uint8_t> disk(64 * 512);
  for (size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<uint8_t>(i % 251);
  Use(disk);
  const std::vector<uint8_t> window(2000, 0xAB);
  Inner->SetWindow(1000, window);
  const uint64_t handOuts = Cache->handOuts();

  Stream->Seek(1000, 0);
  const std::span<const uint8_t> whole = Stream->GetData(2000);
  ASSERT_EQ(whole.size(), 2000u);
  EXPECT_EQ(whole.data(), window.data());
  EXPECT_EQ(Stream->Position(), 3000);
  Stream->Seek(2996, 0);
  EXPECT_EQ(Stream->ReadDWord(), 0xABABABABu);
  uint8_t some[16];
  Stream->Seek(1500, 0);
  ASSERT_EQ(Stream->Read(16, some), 16);
  EXPECT_TRUE(std::all_of(std::begin(some), std::end(some), [](uint8_t b) { return b == 0xAB; }));
  EXPECT_EQ(Cache->handOuts(), handOuts);

  // Across the window's ends: all from the disk.
  for (const int64_t at : {int64_t{990}, int64_t{2990}}) {
    Stream->Seek(at, 0);
    ASSERT_EQ(Stream->Read(16, some), 16) << at;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(some[i], disk[static_cast<size_t>(at) + i]) << at << "+" << i;
  }
  EXPECT_NE(Cache->handOuts(), handOuts);

  // Peek: inside only, and it neither moves nor reads the cache.
  const uint64_t before = Cache->handOuts();
  Stream->Seek(2900, 0);
  EXPECT_EQ(Stream->Peek(100).size(), 100u);
  EXPECT_TRUE(Stream->Peek(101).empty());
  Stream->Seek(999, 0);
  EXPECT_TRUE(Stream->Peek(1).empty());
  EXPECT_EQ(Stream->Position(), 999);
  EXPECT_EQ(Cache->handOuts(), before);

  Inner->ClearWindow();
  Stream->Seek(1000, 0);
  EXPECT_EQ(Stream->ReadByte(), disk[1000]);
  EXPECT_TRUE(Stream->Peek(1).empty());
}

TEST_F(StreamTest, BigEndianScopeRestoresLittleEndian) {
  UseZeros(1);
  {
    TBigEndianScope scope(*Stream);
    EXPECT_FALSE(Stream->LittleEndian);
  }
  EXPECT_TRUE(Stream->LittleEndian);
}

}  // namespace datastream_test
