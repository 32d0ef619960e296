// The clusters deleted files claim: a cluster two of them are read from belongs at most to the one written
// later. One table over the rule, as every reader hands its deleted files to it, and the answers the wipe
// asks (who keeps a cluster) beside the ones the listing asks (who loses one).
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "engine/deletedclaims.h"

namespace {

constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

TDeletedClaimant File(int64_t key, TWrittenRank written, std::vector<TClaimRun> runs) {
  TDeletedClaimant c;
  c.Key = key;
  c.Written = written;
  c.Runs = std::move(runs);
  return c;
}

TDeletedClaimant At(int64_t key, uint64_t seconds, std::vector<TClaimRun> runs) {
  return File(key, TWrittenRank::Of(seconds), std::move(runs));
}

TDeletedClaimant Unknown(int64_t key, std::vector<TClaimRun> runs) {
  return File(key, TWrittenRank::Unknown(), std::move(runs));
}

TDeletedClaimant Listing(int64_t key, std::vector<TClaimRun> runs) {
  TDeletedClaimant c = File(key, TWrittenRank::Unknown(), std::move(runs));
  c.Listing = true;
  return c;
}

// A cluster and the key that keeps it; 0 where none does (0 is no claimant's key in the table).
struct TKept {
  uint64_t Cluster;
  int64_t Keeper;
};

struct TCase {
  const char* What;
  std::vector<TDeletedClaimant> Claims;
  std::set<int64_t> Losers;
  std::vector<TKept> Kept;
};

TEST(DeletedClaims, TheLaterWrittenKeepsWhatTwoClaimTiesAndUnknownTimesKeepNothingListingsKeepAll) {
  const TCase cases[] = {
      {"apart", {At(1, 100, {{10, 5}}), At(2, 50, {{15, 5}})}, {}, {{14, 1}, {15, 2}, {9, 0}, {20, 0}}},
      {"the later keeps the shared clusters and the earlier its own",
       {At(1, 100, {{10, 5}}), At(2, 50, {{14, 5}})},
       {2},
       {{13, 1}, {14, 1}, {15, 2}, {18, 2}}},
      {"whichever lies first", {At(1, 50, {{10, 5}}), At(2, 100, {{14, 5}})}, {1}, {{14, 2}, {10, 1}}},
      {"a tie: both lose and neither keeps the shared cluster",
       {At(1, 100, {{10, 5}}), At(2, 100, {{14, 5}})},
       {1, 2},
       {{14, 0}, {13, 1}, {15, 2}}},
      {"an unknown time: both lose", {Unknown(1, {{10, 5}}), At(2, 100, {{14, 5}})}, {1, 2}, {{14, 0}, {10, 1}}},
      {"an unknown time alone keeps its clusters", {Unknown(1, {{10, 5}})}, {}, {{10, 1}, {14, 1}}},
      {"runs in pieces meet in a later piece",
       {At(1, 100, {{10, 2}, {30, 2}}), At(2, 200, {{31, 4}})},
       {1},
       {{30, 1}, {31, 2}, {11, 1}}},
      {"three on one cluster: only the latest keeps it",
       {At(1, 100, {{10, 5}}), At(2, 300, {{12, 1}}), At(3, 200, {{8, 5}})},
       {1, 3},
       {{12, 2}, {11, 3}, {13, 1}, {8, 3}}},
      {"three on one cluster, the latest two tied: all lose",
       {At(1, 100, {{10, 5}}), At(2, 300, {{12, 1}}), At(3, 300, {{8, 5}})},
       {1, 2, 3},
       {{12, 0}, {11, 3}, {13, 1}}},
      {"a listing lies there: every file on it loses",
       {At(1, 900, {{18, 4}}), Listing(-1, {{20, 1}})},
       {1},
       {{20, -1}, {19, 1}, {21, 1}}},
      {"a listing elsewhere takes nothing", {At(1, 900, {{21, 4}}), Listing(-1, {{20, 1}})}, {}, {{21, 1}}},
      {"two listings on one cluster: neither keeps it, neither is told",
       {Listing(-1, {{20, 2}}), Listing(-2, {{21, 1}}), At(1, 5, {{21, 1}})},
       {1},
       {{20, -1}, {21, 0}}},
      {"adjoining runs share nothing",
       {At(1, 100, {{10, 5}}), At(2, 50, {{15, 1}}), At(3, 70, {{5, 5}})},
       {},
       {{14, 1}, {15, 2}, {9, 3}}},
      {"a file that meets itself shares nothing",
       {At(1, 100, {{10, 5}, {12, 5}, {14, 1}}), At(2, 200, {{40, 1}})},
       {},
       {{16, 1}, {17, 0}}},
      // NTFS: modification time, then the record's change time, then the journal's sequence number.
      {"a later part decides where the first ties",
       {File(1, TWrittenRank::Of(7, 1, 9), {{10, 5}}), File(2, TWrittenRank::Of(7, 2, 0), {{12, 5}}),
        File(3, TWrittenRank::Of(7, 2, 1), {{16, 1}})},
       {1, 2},
       {{12, 2}, {16, 3}, {10, 1}}},
      {"every part equal is a tie",
       {File(1, TWrittenRank::Of(7, 2, 9), {{10, 5}}), File(2, TWrittenRank::Of(7, 2, 9), {{12, 5}})},
       {1, 2},
       {{12, 0}}},
      {"a known rank of zeros is earlier than any other",
       {File(1, TWrittenRank::Of(0), {{10, 5}}), At(2, 1, {{12, 1}})},
       {1},
       {{12, 2}}},
      {"empty runs claim nothing", {At(1, 100, {{10, 0}}), At(2, 50, {{10, 1}})}, {}, {{10, 2}}},
      {"a run past the end of the numbers is cut there",
       {At(1, 100, {{kTop - 3, kTop}}), At(2, 50, {{kTop - 1, 5}}), At(3, 70, {{kTop, 9}})},
       {2},
       {{kTop - 1, 1}, {kTop - 3, 1}, {kTop, 0}}},
      {"a huge run over many small ones: the later small ones keep theirs",
       {At(1, 10, {{0, uint64_t{1} << 40}}), At(2, 20, {{5, 1}}), At(3, 20, {{uint64_t{1} << 39, 3}}), At(4, 5, {{7, 1}})},
       {1, 4},
       {{5, 2}, {(uint64_t{1} << 39) + 2, 3}, {7, 1}, {6, 1}, {uint64_t{1} << 41, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDeletedClaims claims;
    for (const TDeletedClaimant& claim : c.Claims) EXPECT_TRUE(claims.add(claim));
    const auto& losers = claims.losers();
    EXPECT_EQ(std::set<int64_t>(losers.begin(), losers.end()), c.Losers);
    for (const TDeletedClaimant& claim : c.Claims) {
      if (claim.Listing) continue;
      EXPECT_EQ(claims.loses(claim.Key), c.Losers.count(claim.Key) != 0) << claim.Key;
    }
    for (const TKept& kept : c.Kept) {
      SCOPED_TRACE("cluster " + std::to_string(kept.Cluster));
      for (const TDeletedClaimant& claim : c.Claims)
        EXPECT_EQ(claims.keeps(claim.Key, kept.Cluster), claim.Key == kept.Keeper || claims.claimantsAt(kept.Cluster).empty())
            << claim.Key;
      // A file the sweep never saw keeps nothing another claims.
      EXPECT_EQ(claims.keeps(99, kept.Cluster), claims.claimantsAt(kept.Cluster).empty());
    }
  }
}

TEST(DeletedClaims, WhoClaimsAClusterAndAClaimantThatIsGone) {
  TDeletedClaims claims;
  ASSERT_TRUE(claims.add(At(1, 100, {{10, 5}})));
  ASSERT_TRUE(claims.add(At(2, 100, {{12, 5}})));
  ASSERT_TRUE(claims.add(Listing(-7, {{30, 2}})));
  EXPECT_FALSE(claims.add(At(1, 500, {{40, 1}}))) << "a key is taken once";
  EXPECT_EQ(claims.claimantsAt(11), std::vector<int64_t>({1}));
  EXPECT_EQ(claims.claimantsAt(13), std::vector<int64_t>({1, 2}));
  EXPECT_EQ(claims.claimantsAt(31), std::vector<int64_t>({-7}));
  EXPECT_TRUE(claims.claimantsAt(40).empty());
  EXPECT_FALSE(claims.keeps(2, 13));
  EXPECT_EQ(claims.losers().size(), 2u);
  // The tied file is wiped: the other keeps every cluster it claims, and is told nothing any more.
  claims.remove(1);
  EXPECT_FALSE(claims.has(1));
  EXPECT_TRUE(claims.keeps(2, 13));
  EXPECT_TRUE(claims.losers().empty());
  EXPECT_EQ(claims.claimantsAt(13), std::vector<int64_t>({2}));
  EXPECT_EQ(claims.runCount(), 2u);
  // A file left without a run claims nothing and is not kept.
  EXPECT_TRUE(claims.add(At(3, 1, {{50, 0}})));
  EXPECT_FALSE(claims.has(3));
}

TEST(DeletedClaims, TheRunsTakenAreBounded) {
  TDeletedClaims claims;
  // A claimant in more pieces than the bound is refused whole; one within it is taken.
  std::vector<TClaimRun> pieces;
  for (uint64_t i = 0; i <= TDeletedClaims::kMaxRuns; ++i) pieces.push_back({2 * i, 1});
  EXPECT_FALSE(claims.add(At(1, 100, pieces)));
  EXPECT_EQ(claims.runCount(), 0u);
  pieces.resize(TDeletedClaims::kMaxRuns - 1);
  EXPECT_TRUE(claims.add(At(1, 100, pieces)));
  pieces = {};
  EXPECT_TRUE(claims.add(At(2, 200, {{1, 1}})));
  EXPECT_FALSE(claims.add(At(3, 300, {{5, 1}}))) << "the bound is reached";
  EXPECT_FALSE(claims.has(3));
  EXPECT_EQ(claims.runCount(), TDeletedClaims::kMaxRuns);
  // A claimant that is gone frees its runs; runs that meet count as one.
  claims.remove(2);
  EXPECT_TRUE(claims.add(At(4, 300, {{7, 1}, {8, 1}})));
  EXPECT_EQ(claims.runCount(), TDeletedClaims::kMaxRuns);
}

}  // namespace
