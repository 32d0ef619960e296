// The signature pre-match: exactly the groups completely present, checked against a brute-force
// matcher, and the limit of 256 groups.
// ctest-labels: carving-core
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "carving/sigmatcher.h"
#include "tests/support/capture_sink.h"

namespace sigmatcher_test {

// A group of signatures for one analyser id. The group counts as present only when all of its
// signatures sit at their offsets.
struct TGroup {
  uint8_t analyser;
  std::vector<TSignature> signatures;
};

// Reference matcher. For each group, it sets the analyser's bit only if every signature fits
// inside the buffer and compares equal at its offset. One signature ending past the buffer fails
// the whole group. Groups can share an id, so any one complete group sets that bit.
TBits256 BruteForce(const std::vector<TGroup>& groups, const std::vector<uint8_t>& buffer) {
  TBits256 out;
  for (const TGroup& g : groups) {
    bool all = true;
    for (const TSignature& s : g.signatures) {
      if (s.Offset + s.Bytes.size() > buffer.size() ||
          std::memcmp(buffer.data() + s.Offset, s.Bytes.data(), s.Bytes.size()) != 0) {
        all = false;
        break;
      }
    }
    if (all) out.set(g.analyser);
  }
  return out;
}

// Lists the set bits in forEach order, so the matcher's result and the brute-force result can be
// compared as plain vectors.
std::vector<uint32_t> Ids(const TBits256& bits) {
  std::vector<uint32_t> v;
  bits.forEach([&](uint32_t n) { v.push_back(n); });
  return v;
}

// Copies each signature of the group into the buffer, skipping any that would end past it, so such
// a group stays incomplete. A later plant can overwrite an earlier one where offsets overlap. That
// is why the expected set is computed afterwards by BruteForce rather than taken from what was
// planted.
void Plant(std::vector<uint8_t>& buffer, const TGroup& g) {
  for (const TSignature& s : g.signatures)
    if (s.Offset + s.Bytes.size() <= buffer.size())
      std::memcpy(buffer.data() + s.Offset, s.Bytes.data(), s.Bytes.size());
}

// Signatures of the bulk table with their real offsets, zero bytes and two-signature groups included.
std::vector<TGroup> TableLikeGroups() {
  auto one = [](uint8_t id, uint32_t ofs, std::vector<uint8_t> b) { return TGroup{id, {{ofs, std::move(b)}}}; };
  auto two = [](uint8_t id, uint32_t o1, std::vector<uint8_t> b1, uint32_t o2, std::vector<uint8_t> b2) {
    return TGroup{id, {{o1, std::move(b1)}, {o2, std::move(b2)}}};
  };
  return {
      one(0, 0, Sig("\xFF\xD8\xFF")),
      one(5, 0, Sig("PK\x03\x04")),
      two(3, 0, Sig("RIFF"), 8, Sig("AVI ")),
      one(36, 0, Sig("%!PS-Adobe-3.0 EPSF")),
      one(36, 0, Sig("%PDF")),
      one(36, 0, Sig("MThd\x00\x00\x00\x06")),
      one(36, 20, Sig("\xDC\xA7\xC4\xFD")),
      one(36, 257, Sig("ustar\x00")),
      one(36, 0, Sig("1\xBE\x00\x00\x00\xAB\x00\x00\x00\x00\x00\x00\x00\x00")),
      one(36, 369, Sig("MICROSOFT PIFEX")),
      one(36, 64, Sig("\x97" "ACC")),
      one(36, 32, Sig("Admin")),
      one(36, 20, Sig("MMAP")),
      one(36, 11, Sig("LTSH")),
      one(36, 8, Sig("Nationwide")),
      one(36, 6, Sig("Nationwide")),
      one(36, 4, Sig("\x00\x01\x00\x00Standard Jet DB")),
      one(36, 78, Sig("This program cannot be run in DOS mode")),
      one(36, 0, Sig("\x00\x00\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00")),
      one(36, 24, Sig("\x00" "CANVAS5")),
      one(36, 96, Sig("MAUI")),
      one(36, 524, Sig("\x02\xFF\x0C\x00")),
      one(36, 34, Sig("BinHex 4.0")),
      one(36, 60, Sig("DATA")),
      one(36, 60, Sig("appl")),
      two(36, 60, Sig("pqa"), 64, Sig("clpr")),
      two(36, 4, Sig("\x00\x00\x00\x21"), 528, Sig("\x00\x00\x00\x01")),
      two(36, 4, Sig("\x12\xAF"), 132, Sig("\x00\xF1")),
      two(36, 0, Sig("\x00\x00\x02\x00"), 8, Sig("\x00\x00")),
      two(36, 0, Sig("\x00\x00\x02\x00"), 5, Sig("\x04\x06\x00\x08")),
      two(36, 0, Sig("%!PS-Adobe"), 15, Sig("\x0D")),
      two(36, 0, Sig("%!PS-Adobe"), 15, Sig("EPSF")),
      two(36, 0, Sig("MZ"), 24, Sig("\x40\x00\x00\x00")),
      two(36, 0, Sig("\xFFWPC"), 8, Sig("\x01\x16\x01\x00")),
      one(7, 0, Sig("II*\x00")),
      one(7, 0, Sig("MM\x00*")),
      one(16, 0, Sig("\x89PNG\x0D\x0A\x1A\x0A")),
  };
}

// Groups with dense, overlapping offsets over a small alphabet: long walks of one trie pass the
// offsets of others, and signatures share prefixes.
std::vector<TGroup> RandomGroups(std::mt19937& rng, int count) {
  std::vector<TGroup> groups;
  for (int i = 0; i < count; ++i) {
    // Ids below 40 repeat across groups, so one bit can be earned by several different groups.
    TGroup g{static_cast<uint8_t>(rng() % 40), {}};
    const int n = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < n; ++k) {
      // Offsets below 24, lengths of 1 to 8 and bytes of 0 to 2 make signatures overlap and share
      // prefixes. A buffer drawn from the same three values then matches many of them by chance.
      TSignature s{static_cast<uint32_t>(rng() % 24), {}};
      s.Bytes.resize(1 + rng() % 8);
      for (auto& b : s.Bytes) b = static_cast<uint8_t>(rng() % 3);
      g.signatures.push_back(std::move(s));
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

// Every group must be added before Compile. Each round fills 600 bytes with values below alphabet,
// plants zero to three randomly chosen groups, and requires the compiled matcher's bits to equal
// the brute-force bits.
void Differential(const std::vector<TGroup>& groups, std::mt19937& rng, int rounds, int alphabet) {
  TSigMatcher m;
  for (const TGroup& g : groups) ASSERT_TRUE(m.AddSignatures(g.analyser, g.signatures));
  m.Compile();
  std::vector<uint8_t> buffer(600);
  for (int round = 0; round < rounds; ++round) {
    for (auto& b : buffer) b = static_cast<uint8_t>(rng() % alphabet);
    // A round with zero plants tests matches that come only from the random bytes.
    const int planted = static_cast<int>(rng() % 4);
    for (int p = 0; p < planted; ++p) Plant(buffer, groups[rng() % groups.size()]);
    ASSERT_EQ(Ids(m.Match(buffer)), Ids(BruteForce(groups, buffer))) << "round " << round;
  }
}

using SigMatcher = LoggedTest;

TEST_F(SigMatcher, AgreesWithBruteForceOnTableSignatures) {
  std::mt19937 rng(1);
  // With all 256 byte values, chance matches of the longer table signatures are rare, so the
  // planted groups carry most of the check.
  Differential(TableLikeGroups(), rng, 3000, 256);
}

TEST_F(SigMatcher, AgreesWithBruteForceOnDenseRandomSets) {
  std::mt19937 rng(2);
  // Set sizes grow from 20 to 215 groups in steps of 5, and the generator's state carries on
  // across sets.
  for (int set = 0; set < 40; ++set) Differential(RandomGroups(rng, 20 + set * 5), rng, 150, 3);
}

TEST_F(SigMatcher, EdgeCases) {
  TSigMatcher m;
  ASSERT_TRUE(m.AddSignature(5, Sig("PK\x03\x04"), 0));
  ASSERT_TRUE(m.AddSignatures(3, {{0, Sig("RIFF")}, {8, Sig("AVI ")}}));
  ASSERT_TRUE(m.AddSignature(9, "ftyp", 4));
  ASSERT_TRUE(m.AddSignature(12, "lo", 2));  // below the existing offset 4
  m.Compile();
  // Pads each probe with zero bytes to 600, so every registered offset lies inside the buffer.
  auto ids = [&](std::vector<uint8_t> b) {
    b.resize(600, 0);
    return Ids(m.Match(b));
  };
  EXPECT_EQ(ids(Sig("PK\x03\x04")), std::vector<uint32_t>{5});
  EXPECT_EQ(ids(Sig("PK\x05\x06")), std::vector<uint32_t>{});
  EXPECT_EQ(ids(Sig("RIFF....AVI ")), std::vector<uint32_t>{3});
  // WAVE at offset 8 leaves the RIFF group incomplete, so its id is absent even though RIFF
  // matched.
  EXPECT_EQ(ids(Sig("RIFF....WAVE")), std::vector<uint32_t>{});
  EXPECT_EQ(ids(Sig("\x00\x00\x00\x00" "ftyp")), std::vector<uint32_t>{9});
  EXPECT_EQ(ids(Sig("xxlowxxx")), std::vector<uint32_t>{12});
  // "lo" at 2 and "ftyp" at 4 both match in one buffer, and the ids come back in ascending order.
  EXPECT_EQ(ids(Sig("xxloftyp")), std::vector<uint32_t>({9, 12}));
  // A null buffer with a nonzero length yields an empty set.
  EXPECT_TRUE(m.Match(nullptr, 600).none());
  // Bytes past the buffer's end never match.
  EXPECT_TRUE(m.Match(Sig("RIFF....AVI")).none());
}

TEST_F(SigMatcher, RepeatedSignatureInOneGroupIsStillFound) {
  TSigMatcher m;
  // The same signature listed twice in one group still completes the group.
  ASSERT_TRUE(m.AddSignatures(4, {{0, Sig("ID3")}, {0, Sig("ID3")}}));
  m.Compile();
  std::vector<uint8_t> b = Sig("ID3");
  b.resize(600);
  EXPECT_EQ(Ids(m.Match(b)), std::vector<uint32_t>{4});
}

// Id 0 plus 255 groups for id 36 reach the 256-group limit. The next group is refused with a
// logged message containing "refused", and the count stays at 256.
TEST_F(SigMatcher, GroupBeyond256IsRefusedAndGroupZeroKeepsMatching) {
  TSigMatcher m;
  ASSERT_TRUE(m.AddSignature(0, Sig("\xFF\xD8\xFF"), 0));
  // Every group starts with 0x01 and varies only in its second byte, 1 through 255, so no two are
  // the same.
  for (int i = 1; i < 256; ++i) {
    const uint8_t sig[] = {0x01, static_cast<uint8_t>(i)};
    ASSERT_TRUE(m.AddSignature(36, sig, 100)) << i;
  }
  EXPECT_FALSE(m.AddSignature(37, Sig("\x01\x02"), 0));
  EXPECT_TRUE(Capture->Contains("refused"));
  EXPECT_EQ(m.GroupCount(), 256u);
  m.Compile();
  std::vector<uint8_t> b = Sig("\xFF\xD8\xFF");
  b.resize(600);
  EXPECT_EQ(Ids(m.Match(b)), std::vector<uint32_t>{0});
  std::vector<uint8_t> c = Sig("\x01\x02");
  c.resize(600);
  // Bytes 01 02 at offset 0 belong only to the refused group. The id-36 groups look at offset 100,
  // where this buffer holds zeros.
  EXPECT_TRUE(m.Match(c).none());
}

TEST_F(SigMatcher, RefusesEmptyAndOverlongSignatures) {
  TSigMatcher m;
  // An empty span, a 256-byte signature and a group with no signatures are each refused, and no
  // group is left behind.
  EXPECT_FALSE(m.AddSignature(1, std::span<const uint8_t>(), 0));
  EXPECT_FALSE(m.AddSignature(1, std::vector<uint8_t>(256, 7), 0));
  EXPECT_FALSE(m.AddSignatures(1, {}));
  EXPECT_EQ(m.GroupCount(), 0u);
}

}  // namespace sigmatcher_test
