// The bulk analyser's first look at a window, held against a signature matcher of its own entries:
// the look may let a window through that matches nothing, but never turns one away that matches.
// ctest-labels: carving

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "carving/formats/bulk.h"
#include "carving/sigmatcher.h"

namespace bulklookup_test {

// The matcher the analyser builds, made again from its entries.
std::unique_ptr<TSigMatcher> OracleOf(const TBulkStreamAnalyser& bulk) {
  auto oracle = std::make_unique<TSigMatcher>();
  TSigMatcher& m = *oracle;
  for (size_t i = 0; i < bulk.Entries.size(); ++i) {
    const TFileSignature& e = *bulk.Entries[i];
    if (e.Signature1.empty()) continue;
    std::vector<TSignature> group{{static_cast<uint32_t>(e.Offset1), e.Signature1}};
    if (e.Offset2 != -1) group.push_back({static_cast<uint32_t>(e.Offset2), e.Signature2});
    m.AddSignatures(static_cast<uint8_t>(i), group);
  }
  m.Compile();
  return oracle;
}

std::vector<uint8_t> RandomWindow(std::mt19937& rng) {
  std::vector<uint8_t> w(TBulkStreamAnalyser::kWindow);
  for (uint8_t& b : w) b = static_cast<uint8_t>(rng());
  return w;
}

void Plant(std::vector<uint8_t>& w, int32_t offset, const std::vector<uint8_t>& sig) {
  for (size_t i = 0; i < sig.size() && offset >= 0 && offset + i < w.size(); ++i) w[offset + i] = sig[i];
}

void AddEntry(TBulkStreamAnalyser& bulk, int16_t offset1, std::vector<uint8_t> sig1, int16_t offset2 = -1,
              std::vector<uint8_t> sig2 = {}) {
  auto e = std::make_unique<TFileSignature>();
  e->Mime = "application/x-test";
  e->Extension = "tst";
  e->Offset1 = offset1;
  e->Signature1 = std::move(sig1);
  e->Offset2 = offset2;
  e->Signature2 = std::move(sig2);
  bulk.AddFileSignature(std::move(e));
}

TEST(BulkLookup, EveryWindowThatMatchesPassesTheLook) {
  TBulkStreamAnalyser bulk("");
  // Outside entries at the edges: a one-byte signature, one at the window's last byte, one before the
  // window and one past it.
  AddEntry(bulk, 700, {0x42});
  AddEntry(bulk, 1023, {0x99, 0x98});
  AddEntry(bulk, -3, {0x10, 0x11});
  AddEntry(bulk, 2000, {0x12, 0x13});
  // A lead of many pairs away from the start (looked up in the table), and one of two pairs (compared).
  for (uint8_t k = 0; k < 12; ++k) AddEntry(bulk, 300, {static_cast<uint8_t>(0x30 + k), 0x7E, 0x01});
  AddEntry(bulk, 41, {0xA1, 0xB2, 0xC3});
  AddEntry(bulk, 41, {0xA1, 0xB3});
  const auto oracle = OracleOf(bulk);
  std::mt19937 rng(4711);
  int matched = 0, turnedAway = 0, windows = 0;
  const auto check = [&](const std::vector<uint8_t>& w, size_t entry) {
    ++windows;
    const bool matches = !oracle->Match(w).none();
    const bool passes = bulk.MayMatch(w);
    if (matches) {
      ++matched;
      EXPECT_TRUE(passes) << "entry " << entry;
      // The scan's step over quiet blocks asks the same look of a whole window.
      EXPECT_FALSE(bulk.FindsNothingAt(w)) << "entry " << entry;
    }
    if (!passes) ++turnedAway;
  };
  for (size_t n = 0; n < bulk.Entries.size(); ++n) {
    const TFileSignature& e = *bulk.Entries[n];
    for (int round = 0; round < 8; ++round) {
      std::vector<uint8_t> w = RandomWindow(rng);
      Plant(w, e.Offset1, e.Signature1);
      if (e.Offset2 != -1) Plant(w, e.Offset2, e.Signature2);
      // Half the rounds spoil one byte of the first signature: near misses must be answered alike.
      if (round % 2 && !e.Signature1.empty() && e.Offset1 >= 0 && e.Offset1 < 1024) {
        const size_t at = static_cast<size_t>(e.Offset1) + rng() % e.Signature1.size();
        if (at < w.size()) w[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
      check(w, n);
    }
  }
  for (int round = 0; round < 4000; ++round) check(RandomWindow(rng), ~size_t{0});
  EXPECT_GT(matched, 150);
  // The look earns its keep: most chance windows end there.
  EXPECT_GT(turnedAway, windows / 2);
}

TEST(BulkLookup, ShortWindowsAndEdges) {
  TBulkStreamAnalyser bulk("");
  AddEntry(bulk, 1023, {0x99, 0x98});
  std::vector<uint8_t> w(TBulkStreamAnalyser::kWindow, 0x55);
  // A first byte at the window's last byte cannot be told apart by its pair: the look lets it through.
  w[1023] = 0x99;
  EXPECT_TRUE(bulk.MayMatch(w));
  // Nothing lies in an empty window.
  EXPECT_FALSE(bulk.MayMatch({}));
  // "%PDF" cut to its first byte: the pair is wrong.
  std::vector<uint8_t> pdf(TBulkStreamAnalyser::kWindow, 0x55);
  pdf[0] = '%';
  pdf[1] = 'X';
  EXPECT_TRUE(OracleOf(bulk)->Match(pdf).none());
  EXPECT_FALSE(bulk.MayMatch(pdf));
  pdf[1] = 'P';
  EXPECT_TRUE(bulk.MayMatch(pdf));
  // A window of one value throughout is answered elsewhere (from the matches kept per value).
  EXPECT_FALSE(bulk.FindsNothingAt(std::vector<uint8_t>(TBulkStreamAnalyser::kWindow, 0x55)));
  // "%PDF" whole in a window of other bytes: never turned away.
  std::vector<uint8_t> other(TBulkStreamAnalyser::kWindow, 0x56);
  other[0] = 0x57;
  EXPECT_TRUE(OracleOf(bulk)->Match(other).none());
  EXPECT_TRUE(bulk.FindsNothingAt(other));
  other[0] = '%';
  other[1] = 'P';
  other[2] = 'D';
  other[3] = 'F';
  EXPECT_FALSE(bulk.FindsNothingAt(other));
}

// The scan asks the look of a whole run of blocks at once: it answers as the blocks' looks one by one
// (the first block that may hold a find), for the built-in leads (held from window to window) and with
// leads added, over chance windows, every entry's signatures (whole and spoilt), windows of one value
// and a run whose last windows reach past the bytes held.
TEST(BulkLookup, ARunIsAnsweredAsItsBlocksOneByOne) {
  constexpr size_t kStep = 512;
  TBulkStreamAnalyser builtIn("");
  TBulkStreamAnalyser added("");
  for (uint8_t k = 0; k < 12; ++k) AddEntry(added, 300, {static_cast<uint8_t>(0x30 + k), 0x7E, 0x01});
  AddEntry(added, 1023, {0x99, 0x98});
  for (TBulkStreamAnalyser* bulk : {&builtIn, &added}) {
    std::mt19937 rng(bulk == &builtIn ? 11 : 12);
    // Each entry at a block of its own, two chance blocks apart; every fifth a block of one value.
    const size_t blocks = 3 * bulk->Entries.size() + 8;
    std::vector<uint8_t> bytes(blocks * kStep + TBulkStreamAnalyser::kWindow);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    for (size_t n = 0; n < bulk->Entries.size(); ++n) {
      const TFileSignature& e = *bulk->Entries[n];
      uint8_t* at = bytes.data() + (2 + 3 * n) * kStep;
      if (n % 5 == 4) {
        std::fill(at, at + kStep, static_cast<uint8_t>(n % 3 == 0 ? 0 : rng()));
        continue;
      }
      for (size_t i = 0; i < e.Signature1.size() && e.Offset1 >= 0 && e.Offset1 + i < 1024; ++i) at[e.Offset1 + i] = e.Signature1[i];
      if (n % 2 && !e.Signature1.empty() && e.Offset1 >= 0 && e.Offset1 < 1024) at[e.Offset1 + rng() % e.Signature1.size()] ^= 0x5A;
    }
    for (const size_t held : {bytes.size(), bytes.size() - 700}) {
      std::vector<bool> quiet(blocks);
      for (size_t b = 0; b < blocks; ++b) quiet[b] = bulk->FindsNothingAt({bytes.data() + b * kStep, held - b * kStep});
      EXPECT_GT(std::count(quiet.begin(), quiet.end(), false), static_cast<long>(bulk->Entries.size() / 3));
      for (size_t from = 0; from < blocks; ++from) {
        const auto count = static_cast<uint32_t>(blocks - from);
        uint32_t expected = 0;
        while (expected < count && quiet[from + expected]) ++expected;
        ASSERT_EQ(bulk->QuietRun(bytes.data() + from * kStep, held - from * kStep, count, kStep), expected)
            << (bulk == &builtIn ? "built-in" : "added") << ", held " << held << ", from block " << from;
      }
    }
  }
}

}  // namespace bulklookup_test
