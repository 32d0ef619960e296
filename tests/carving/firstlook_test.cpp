// The first looks the driver takes for each format analyser (a byte at one offset, and a second one at
// another) never refuse a block the analyser would accept, and a scan with the first looks finds what a
// scan without them finds.
// ctest-labels: carving-core
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "carve_scan.h"
#include "../engine/scan_fakes.h"
#include "carving/carvingregister.h"
#include "carving/formats/format.h"
#include "carving/rawanalyser.h"
#include "engine/recovery.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"
#include "tests/support/capture_sink.h"
#include "tests/support/fakedisk.h"
#include "tests/support/tempdir.h"

namespace firstlook_test {

constexpr size_t kBufferBytes = 64 * 1024;
constexpr int64_t kAt = 4096;  // where the candidate starts on the test disk

std::vector<std::unique_ptr<TStreamAnalyser>> AllFormats() {
  std::vector<std::unique_ptr<TStreamAnalyser>> out;
  for (const TFormatSlot& slot : FormatSlots())
    if (slot.Condition == TFormatCondition::Always) out.emplace_back(slot.Create(TFormatContext{}));
  return out;
}

const std::vector<std::vector<TSignature>>& Groups(const TStreamAnalyser& a) {
  static const std::vector<std::vector<TSignature>> none;
  const auto* f = dynamic_cast<const TFormatAnalyser*>(&a);
  return f ? f->GetDescription().SignatureGroups : none;
}

void Apply(std::vector<uint8_t>& bytes, size_t at, const std::vector<TSignature>& group) {
  for (const TSignature& s : group)
    if (at + s.Offset + s.Bytes.size() <= bytes.size())
      std::copy(s.Bytes.begin(), s.Bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + s.Offset));
}

class FirstLook : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    InstallLogger(TLogLevel::WARNING);
  }
};

// An analyser's looks: the first and the second, each an offset and the bytes it lets through.
std::vector<std::pair<uint32_t, TBits256>> Looks(const TStreamAnalyser& a) {
  std::vector<std::pair<uint32_t, TBits256>> out;
  if (a.FirstBytes != TBits256::All()) out.emplace_back(a.FirstByteOffset, a.FirstBytes);
  if (a.SecondBytes != TBits256::All()) out.emplace_back(a.SecondByteOffset, a.SecondBytes);
  return out;
}

TEST_F(FirstLook, EveryFormatsOwnSignatureBytesPassItsFirstLook) {
  int looked = 0, second = 0;
  for (const auto& a : AllFormats()) {
    if (a->FirstBytes == TBits256::All()) continue;
    ++looked;
    if (a->SecondBytes != TBits256::All()) ++second;
    for (const auto& [off, pass] : Looks(*a))
      for (const auto& group : Groups(*a))
        for (const TSignature& s : group) {
          if (off < s.Offset || off >= s.Offset + s.Bytes.size()) continue;
          EXPECT_TRUE(pass.test(s.Bytes[off - s.Offset]))
              << a->ClassName() << ": signature byte at " << off << " fails a first look";
        }
  }
  EXPECT_GE(second, 25);
  // Every format with fixed magic bytes has a first look; the searching ones (transport stream,
  // bulk signatures) have none.
  EXPECT_GE(looked, 34);
}

// A block that looks like the format in every signature byte but the one a first look takes is refused
// by Analyse itself, for every byte value that look refuses (the other look's byte let through).
TEST_F(FirstLook, AnalyseRefusesEveryBlockTheFirstLookRefuses) {
  std::mt19937 rng(11);
  for (const auto& a : AllFormats()) {
    if (a->FirstBytes == TBits256::All()) continue;
    std::vector<std::vector<TSignature>> groups = Groups(*a);
    groups.push_back({});  // random bytes too
    for (const auto& group : groups) {
      std::vector<uint8_t> bytes(kBufferBytes);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
      Apply(bytes, kAt, group);
      TFakeDisk disk(static_cast<int64_t>(bytes.size() / 512));
      TCachedDisk cache(&disk, 16 * 4096, 4096);
      ASSERT_TRUE(cache.open(false));
      TDiskDataStream inner(&cache);
      TComfortDataStream stream(&inner);
      const std::vector<uint8_t> planted = bytes;
      const auto looks = Looks(*a);
      for (size_t look = 0; look < looks.size(); ++look) {
        bytes = planted;
        for (size_t other = 0; other < looks.size(); ++other) {
          uint8_t& b = bytes[kAt + looks[other].first];
          while (other != look && !looks[other].second.test(b)) ++b;
        }
        const uint32_t off = looks[look].first;
        for (uint32_t value = 0; value < 256; ++value) {
          if (looks[look].second.test(value)) continue;
          bytes[kAt + off] = static_cast<uint8_t>(value);
          std::copy(bytes.begin(), bytes.end(), disk.Data.begin());
          cache.invalidate();
          stream.Seek(kAt, 0);
          TAnalyseResult result;
          EXPECT_FALSE(a->Analyse(stream, result)) << a->ClassName() << " accepted the byte " << value << " at " << off;
          EXPECT_TRUE(stream.LittleEndian);
        }
      }
      cache.close();
    }
  }
}

// Lists a lost-file scan whose carving set sets up first.
std::vector<std::string> CarveWith(const std::string& image, bool preMatch,
                                   const std::function<void(TRawAnalyser&)>& set) {
  return CarveImage(image, preMatch, [&set](TRecovery& engine) {
    auto* raw = dynamic_cast<TRawAnalyser*>(engine.FRawAnalyser.get());
    if (!raw) {
      ADD_FAILURE() << "no carving";
      return;
    }
    set(*raw);
  });
}

// Lists "folder/sub/name size" of a lost-file scan, with the first looks as declared or all cleared.
std::vector<std::string> Carve(const std::string& image, bool preMatch, bool firstLooks) {
  return CarveWith(image, preMatch, [firstLooks](TRawAnalyser& raw) {
    if (!firstLooks)
      for (uint32_t i = 0; i < raw.GetAnalyserCount(); ++i) {
        raw.GetAnalyser(i)->FirstBytes = TBits256::All();
        raw.GetAnalyser(i)->SecondBytes = TBits256::All();
      }
  });
}

// Random bytes with the signature groups of every format planted at sector starts, some with the byte
// of the first or the second look spoilt: the carving finds the same items with and without the first
// looks, and stepping over the blocks that nothing could start in finds what a scan of every block finds.
TEST_F(FirstLook, ScansFindTheSameItemsWithAndWithoutFirstLooks) {
  ClearFileSystemKinds();
  RegisterCarving();
  TTempDir dir;
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes(4 << 20);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  const auto formats = AllFormats();
  size_t sector = 8;
  for (int round = 0; round < 4; ++round)
    for (const auto& a : formats)
      for (const auto& group : Groups(*a)) {
        const size_t at = sector * 512;
        if (at + 2048 > bytes.size()) break;
        Apply(bytes, at, group);
        if (round == 2 && a->FirstBytes != TBits256::All())
          bytes[at + a->FirstByteOffset] = static_cast<uint8_t>(bytes[at + a->FirstByteOffset] + 1);
        if (round == 3 && a->SecondBytes != TBits256::All())
          bytes[at + a->SecondByteOffset] = static_cast<uint8_t>(bytes[at + a->SecondByteOffset] + 1);
        sector += 3 + rng() % 40;
      }
  // Transport streams whose first sync byte lies a little way into a block of random bytes.
  for (uint32_t distance : {188u, 192u}) {
    std::vector<TSignature> packets;
    for (uint32_t i = 0; i < 64; ++i)
      packets.push_back({(distance == 192 ? 4 : 0) + i * distance, {0x47, 0x01, 0x00, uint8_t(0x10 | (i & 15))}});
    const size_t at = sector * 512 + 100;
    ASSERT_LT(at + 64 * distance, bytes.size());
    Apply(bytes, at, packets);
    sector += 64 * distance / 512 + 5;
  }
  const std::string image = dir.WriteFile("planted.img", std::string(bytes.begin(), bytes.end()));
  for (const bool preMatch : {false, true}) {
    const std::vector<std::string> plain = Carve(image, preMatch, false);
    EXPECT_GT(plain.size(), 20u) << "pre-match " << preMatch;
    // The pre-match looks for sync bytes from the block's start only.
    if (!preMatch)
      EXPECT_TRUE(std::any_of(plain.begin(), plain.end(), [](const std::string& s) { return s.find(".m2ts") != std::string::npos; }));
    EXPECT_EQ(Carve(image, preMatch, true), plain) << "pre-match " << preMatch;
    EXPECT_EQ(CarveImage(image, preMatch, [](TRecovery& engine) { engine.FStepOverQuiet = false; }), plain)
        << "pre-match " << preMatch;
  }
  ClearFileSystemKinds();
}

// Lists a lost-file scan with runs of zeros passed over or looked at block by block.
std::vector<std::string> CarveZeros(const std::string& image, bool preMatch, bool passOver) {
  return CarveWith(image, preMatch, [passOver](TRawAnalyser& raw) { raw.PassOverZeros = passOver; });
}

// A card's empty space: zeros, with the signatures of every format, transport stream packets and
// bulk signatures standing alone in them, some right where a run of zeros ends and some a little way
// into a block that starts with zeros. Passing over the runs finds what looking at every block finds.
TEST_F(FirstLook, RunsOfZerosArePassedOverWithoutLosingAFind) {
  ClearFileSystemKinds();
  RegisterCarving();
  TTempDir dir;
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(6 << 20, 0);
  size_t sector = 16;
  const auto place = [&](const std::vector<TSignature>& group, size_t lead) {
    const size_t at = sector * 512;
    if (at + lead + 4096 > bytes.size()) return;
    Apply(bytes, at + lead, group);
    sector += 1 + rng() % 24;
  };
  const auto formats = AllFormats();
  for (size_t lead : {size_t{0}, size_t{8}, size_t{1000}, size_t{5000}})
    for (const auto& a : formats)
      for (const auto& group : Groups(*a)) place(group, lead);
  // Transport stream packets after zeros: 188-byte packets, and 192-byte ones whose time code is zeros;
  // one stream's packets, each with a payload and its counter going on by one.
  for (uint32_t distance : {188u, 192u}) {
    std::vector<TSignature> packets;
    for (uint32_t i = 0; i < 64; ++i)
      packets.push_back({(distance == 192 ? 4 : 0) + i * distance, {0x47, 0x01, 0x00, uint8_t(0x10 | (i & 15))}});
    place(packets, 0);
    sector += 64 * distance / 512;
  }
  // Bulk signatures after zeros, one at an offset of its own with zeros before it (a Word file's at 512).
  place({{512, {0xEC, 0xA5, 0xC1, 0x00}}}, 0);
  place({{0, {0x1F, 0x9D, 0x90}}}, 0);
  const std::string image = dir.WriteFile("zeros.img", std::string(bytes.begin(), bytes.end()));
  for (const bool preMatch : {false, true}) {
    const std::vector<std::string> each = CarveZeros(image, preMatch, false);
    EXPECT_GT(each.size(), 25u) << "pre-match " << preMatch;
    const auto has = [&](const char* ext) {
      return std::any_of(each.begin(), each.end(), [&](const std::string& s) { return s.find(ext) != std::string::npos; });
    };
    EXPECT_TRUE(has(".m2ts") && has(".doc") && has(".tar.z")) << "pre-match " << preMatch;
    EXPECT_EQ(CarveZeros(image, preMatch, true), each) << "pre-match " << preMatch;
    // Nor does stepping over the zeros in the runs of blocks that every scanner lets pass.
    const std::vector<std::string> everyBlock = CarveImage(image, preMatch, [](TRecovery& engine) {
      engine.FStepOverQuiet = false;
      if (auto* raw = dynamic_cast<TRawAnalyser*>(engine.FRawAnalyser.get())) raw->PassOverZeros = false;
    });
    EXPECT_EQ(everyBlock, each) << "pre-match " << preMatch;
  }
  ClearFileSystemKinds();
}

}  // namespace firstlook_test
