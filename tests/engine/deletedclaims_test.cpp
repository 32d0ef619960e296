// The clusters deleted files claim: a cluster two of them are read from holds the bytes of one at most.
// Only their own bytes decide (a file that does not begin as its kind takes nothing, a file whose kind's
// check passes keeps what it claims); where they decide nothing, every claimant is told, whatever their
// times, which only name the likelier one. One table over the rule, as every reader hands its deleted files
// to it, and the answers the wipe asks (who keeps a cluster) beside the ones the listing asks (who loses
// one, why, and beside whom).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/deletedclaims.h"
#include "tests/engine/jpegwriter.h"

namespace deletedclaims_test {

constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

std::string NameOf(int64_t key) { return "f" + std::to_string(key); }

TDeletedClaimant File(int64_t key, TWrittenRank written, std::vector<TClaimRun> runs, bool guessed = false) {
  TDeletedClaimant c;
  c.Key = key;
  c.Name = NameOf(key);
  c.Written = written;
  c.Runs = std::move(runs);
  c.Guessed = guessed;
  return c;
}

TDeletedClaimant At(int64_t key, uint64_t seconds, std::vector<TClaimRun> runs) {
  return File(key, TWrittenRank::Of(seconds), std::move(runs));
}

// A guessed read (no chain): runs in the order the read takes them.
TDeletedClaimant Guess(int64_t key, uint64_t seconds, std::vector<TClaimRun> runs) {
  return File(key, TWrittenRank::Of(seconds), std::move(runs), true);
}

// A guess that met the volume's end: the rest of its size is claimed where the writing went on.
TDeletedClaimant Wrapping(int64_t key, std::vector<TClaimRun> runs, std::vector<TClaimRun> beyond) {
  TDeletedClaimant c = File(key, TWrittenRank::Of(200), std::move(runs), true);
  c.Beyond = std::move(beyond);
  return c;
}

// A guess whose first cluster a live file took: its runs begin after the one its entry names.
TDeletedClaimant TakenFirst(int64_t key, std::vector<TClaimRun> runs) {
  TDeletedClaimant c = File(key, TWrittenRank::Unknown(), std::move(runs), true);
  c.FirstNamed = false;
  return c;
}

TDeletedClaimant Unknown(int64_t key, std::vector<TClaimRun> runs) {
  return File(key, TWrittenRank::Unknown(), std::move(runs));
}

TDeletedClaimant Listing(int64_t key, std::vector<TClaimRun> runs) {
  TDeletedClaimant c = File(key, TWrittenRank::Unknown(), std::move(runs));
  c.Name.clear();
  c.Listing = true;
  return c;
}

TClaimBytes Bytes(TKindFit start, TContentFit check, uint64_t sound = TClaimBytes::kAll) {
  TClaimBytes b;
  b.Start = start;
  b.Check = check;
  b.SoundClusters = sound;
  return b;
}

// A camera RAW file (no check of its kind) whose bytes keep a time that agrees with its entry's or not.
TClaimBytes Raw(TClaimBytes::TDated dated) {
  TClaimBytes b = Bytes(TKindFit::Fits, TContentFit::Unknown);
  b.Dated = dated;
  return b;
}

const TClaimBytes kOtherStart = Bytes(TKindFit::DoesNotFit, TContentFit::Unknown);
const TClaimBytes kProven = Bytes(TKindFit::Fits, TContentFit::Fits);
const TClaimBytes kBroken = Bytes(TKindFit::Fits, TContentFit::DoesNotFit);

// A cluster and the key that keeps it; 0 where none does (0 is no claimant's key in the table).
struct TKept {
  uint64_t Cluster;
  int64_t Keeper;
};

// Whom a loser is told it shares clusters with, and the likelier one: a key, 0 for none, the loser's own
// key for itself.
struct TNamed {
  std::vector<int64_t> Others;
  int64_t Likelier = 0;
};

struct TCase {
  const char* What;
  std::vector<TDeletedClaimant> Claims;
  // The bytes weighed, by key.
  std::map<int64_t, TClaimBytes> Weighed;
  // The losers and why each loses.
  std::map<int64_t, TDoubtReason> Losers;
  std::vector<TKept> Kept;
  std::map<int64_t, TNamed> Named = {};
};

using R = TDoubtReason;
constexpr R kBoth = R::SharedOrderUnknown;

TEST(DeletedClaims, OnlyTheBytesDecideTheTimesNameTheLikelierListingsKeepAll) {
  const TCase cases[] = {
      {"apart", {At(1, 100, {{10, 5}}), At(2, 50, {{15, 5}})}, {}, {}, {{14, 1}, {15, 2}, {9, 0}, {20, 0}}},
      {"the later by its time keeps nothing: both are told, the later named likelier",
       {At(1, 100, {{10, 5}}), At(2, 50, {{14, 5}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{13, 1}, {14, 0}, {15, 2}, {18, 2}},
       {{1, {{2}, 1}}, {2, {{1}, 1}}}},
      {"a tie: both told, neither likelier",
       {At(1, 100, {{10, 5}}), At(2, 100, {{14, 5}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{14, 0}, {13, 1}, {15, 2}},
       {{1, {{2}, 0}}, {2, {{1}, 0}}}},
      {"an unknown time: both told, neither likelier",
       {Unknown(1, {{10, 5}}), At(2, 100, {{14, 5}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{14, 0}, {10, 1}},
       {{1, {{2}, 0}}}},
      {"an unknown time alone keeps its clusters", {Unknown(1, {{10, 5}})}, {}, {}, {{10, 1}, {14, 1}}},
      {"runs in pieces meet in a later piece",
       {At(1, 100, {{10, 2}, {30, 2}}), At(2, 200, {{31, 4}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{30, 1}, {31, 0}, {32, 2}, {11, 1}}},
      {"three on one cluster: all told; each named with the others it meets, the latest where it lost",
       {At(1, 100, {{10, 5}}), At(2, 300, {{12, 1}}), At(3, 200, {{8, 5}})},
       {},
       {{1, kBoth}, {2, kBoth}, {3, kBoth}},
       {{12, 0}, {11, 0}, {13, 1}, {8, 3}},
       {{1, {{3, 2}, 3}}, {2, {{1, 3}, 2}}, {3, {{1, 2}, 3}}}},
      {"a listing lies there: every file on it loses",
       {At(1, 900, {{18, 4}}), Listing(-1, {{20, 1}})},
       {},
       {{1, R::FolderListingThere}},
       {{20, -1}, {19, 1}, {21, 1}},
       {{1, {{}, 0}}}},
      {"a listing elsewhere takes nothing", {At(1, 900, {{21, 4}}), Listing(-1, {{20, 1}})}, {}, {}, {{21, 1}}},
      {"two listings on one cluster: neither keeps it, neither is told",
       {Listing(-1, {{20, 2}}), Listing(-2, {{21, 1}}), At(1, 5, {{21, 1}})},
       {},
       {{1, R::FolderListingThere}},
       {{20, -1}, {21, 0}}},
      {"a listing keeps its cluster from a file whose bytes hold up",
       {At(1, 900, {{18, 4}}), Listing(-1, {{20, 1}})},
       {{1, kProven}},
       {{1, R::FolderListingThere}},
       {{20, -1}}},
      {"adjoining runs share nothing",
       {At(1, 100, {{10, 5}}), At(2, 50, {{15, 1}}), At(3, 70, {{5, 5}})},
       {},
       {},
       {{14, 1}, {15, 2}, {9, 3}}},
      {"a file that meets itself shares nothing",
       {At(1, 100, {{10, 5}, {12, 5}, {14, 1}}), At(2, 200, {{40, 1}})},
       {},
       {},
       {{16, 1}, {17, 0}}},
      // NTFS: the data's modification time, the record's change time, the journal's sequence number.
      {"every part both know says the later: both told, that one named likelier",
       {File(1, TWrittenRank::Of(5, 1, 9), {{10, 5}}), File(2, TWrittenRank::Of(7, 2, 0), {{12, 5}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{12, 0}, {10, 1}},
       {{1, {{2}, 2}}, {2, {{1}, 2}}}},
      {"a copy keeps its source's modification time: the parts disagree and name none",
       {File(1, TWrittenRank::Of(8, 1, 10), {{10, 5}}), File(2, TWrittenRank::Of(7, 2, 20), {{12, 5}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{12, 0}, {10, 1}, {16, 2}},
       {{1, {{2}, 0}}, {2, {{1}, 0}}}},
      {"a tied part leaves the likelier to the others",
       {File(1, TWrittenRank::Of(7, 1, 9), {{10, 5}}), File(2, TWrittenRank::Of(7, 2, 10), {{12, 5}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{12, 0}},
       {{1, {{2}, 2}}}},
      {"a rank of zeros is not known",
       {File(1, TWrittenRank::Of(0), {{10, 5}}), At(2, 1, {{12, 1}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{12, 0}},
       {{1, {{2}, 0}}}},
      {"empty runs claim nothing", {At(1, 100, {{10, 0}}), At(2, 50, {{10, 1}})}, {}, {}, {{10, 2}}},
      {"a run past the end of the numbers is cut there",
       {At(1, 100, {{kTop - 3, kTop}}), At(2, 50, {{kTop - 1, 5}}), At(3, 70, {{kTop, 9}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{kTop - 1, 0}, {kTop - 3, 1}, {kTop, 0}}},
      {"a huge run over many small ones: every one it meets is told, and it too",
       {At(1, 10, {{0, uint64_t{1} << 40}}), At(2, 20, {{5, 1}}), At(3, 20, {{uint64_t{1} << 39, 3}}), At(4, 5, {{7, 1}})},
       {},
       {{1, kBoth}, {2, kBoth}, {3, kBoth}, {4, kBoth}},
       {{5, 0}, {(uint64_t{1} << 39) + 2, 0}, {7, 0}, {6, 1}, {uint64_t{1} << 41, 0}},
       {{1, {{2, 4, 3}, 2}}, {4, {{1}, 1}}}},
      // The bytes.
      {"a file that does not begin as its kind takes nothing, whatever its times",
       {At(1, 100, {{10, 5}}), At(2, 50, {{12, 5}})},
       {{1, kOtherStart}, {2, Bytes(TKindFit::Fits, TContentFit::Unknown)}},
       {{1, R::SharedNotItsKind}},
       {{12, 2}, {10, 1}, {16, 2}},
       {{1, {{2}, 0}}}},
      {"two that do not begin as their kinds: both lose, neither keeps",
       {At(1, 100, {{10, 5}}), At(2, 50, {{12, 5}})},
       {{1, kOtherStart}, {2, kOtherStart}},
       {{1, R::SharedNotItsKind}, {2, R::SharedNotItsKind}},
       {{12, 0}, {10, 1}}},
      {"a file whose check passes keeps what a later one claims",
       {At(1, 50, {{10, 5}}), At(2, 100, {{12, 5}})},
       {{1, kProven}, {2, Bytes(TKindFit::Unknown, TContentFit::Unknown)}},
       {{2, R::OtherDeletedProven}},
       {{12, 1}, {15, 2}},
       {{2, {{1}, 0}}}},
      {"a name without a fixed start proves nothing, whatever kind its bytes pass for",
       {At(1, 50, {{10, 5}}), At(2, 100, {{12, 5}})},
       {{1, Bytes(TKindFit::Unknown, TContentFit::Fits)}, {2, Bytes(TKindFit::Unknown, TContentFit::Unknown)}},
       {{1, kBoth}, {2, kBoth}},
       {{12, 0}}},
      {"a guess that runs over a proven file's first cluster is told, the proven file not",
       {At(1, 100, {{10, 5}}), Guess(2, 200, {{2, 20}})},
       {{1, kProven}, {2, Bytes(TKindFit::Unknown, TContentFit::Unknown)}},
       {{2, R::OtherDeletedProven}},
       {{10, 1}, {5, 2}, {9, 2}, {15, 2}, {22, 0}},
       {{2, {{1}, 0}}}},
      {"a guess that runs through a proven file is told where it meets it",
       {At(1, 100, {{10, 5}}), Guess(2, 200, {{12, 20}})},
       {{1, kProven}, {2, Bytes(TKindFit::Unknown, TContentFit::Unknown)}},
       {{2, R::OtherDeletedProven}},
       {{12, 1}, {15, 2}}},
      {"two guesses whose checks both pass: neither keeps",
       {Guess(1, 100, {{10, 5}}), Guess(2, 200, {{12, 5}})},
       {{1, kProven}, {2, kProven}},
       {{1, kBoth}, {2, kBoth}},
       {{12, 0}, {10, 1}},
       {{1, {{2}, 0}}}},
      {"of two that pass, a guess gives way to the file whose clusters its record keeps",
       {At(1, 100, {{10, 5}}), Guess(2, 200, {{12, 5}})},
       {{1, kProven}, {2, kProven}},
       {{2, R::OtherDeletedProven}},
       {{12, 1}, {15, 2}}},
      {"a file whose check breaks is told, and the other too: the break does not say where",
       {At(1, 100, {{10, 5}}), At(2, 50, {{12, 5}})},
       {{1, kBroken}, {2, Bytes(TKindFit::Unknown, TContentFit::Unknown)}},
       {{1, R::SharedNotItsKind}, {2, kBoth}},
       {{12, 0}, {16, 2}}},
      {"a guess claims only the clusters before the one where its check broke",
       {Guess(1, 100, {{10, 3}, {20, 5}}), At(2, 50, {{21, 5}})},
       {{1, Bytes(TKindFit::Fits, TContentFit::DoesNotFit, 4)}},
       {{1, R::SharedNotItsKind}},
       {{20, 1}, {21, 2}, {24, 2}, {12, 1}}},
      {"the cut follows the read's order, not the clusters'",
       {Guess(1, 100, {{30, 2}, {10, 2}}), At(2, 50, {{10, 2}})},
       {{1, Bytes(TKindFit::Fits, TContentFit::DoesNotFit, 2)}},
       {{1, R::SharedNotItsKind}},
       {{10, 2}, {31, 1}}},
      {"a guess whose check broke at its start claims nothing",
       {Guess(1, 100, {{10, 5}}), At(2, 50, {{12, 5}})},
       {{1, Bytes(TKindFit::Fits, TContentFit::DoesNotFit, 0)}},
       {{1, R::SharedNotItsKind}},
       {{12, 2}, {10, 0}}},
      // A camera whose clock was reset dates new shots years back; a new RAW file of the same size took
      // the clusters of an older one, from its first on. An edited copy keeps its source's capture time.
      {"of two that begin on one cluster, the one whose time the bytes keep is named likelier; both are told",
       {Guess(1, 2024, {{10, 5}}), Guess(2, 2000, {{10, 5}})},
       {{1, Raw(TClaimBytes::TDated::Disagrees)}, {2, Raw(TClaimBytes::TDated::Agrees)}},
       {{1, kBoth}, {2, kBoth}},
       {{10, 0}, {14, 0}},
       {{1, {{2}, 2}}, {2, {{1}, 2}}}},
      {"a time in the bytes says nothing of a file that begins elsewhere: the entries' times name one",
       {Guess(1, 2024, {{10, 5}}), File(2, TWrittenRank::Of(2000), {{8, 5}})},
       {{1, Raw(TClaimBytes::TDated::Disagrees)}, {2, Raw(TClaimBytes::TDated::Agrees)}},
       {{1, kBoth}, {2, kBoth}},
       {{10, 0}, {8, 2}},
       {{2, {{1}, 1}}}},
      // A guess's read from its first cluster runs over where another deleted file begins: a file written
      // later into free space lies so over an older deleted one, and a fragmented file's guess so over a file
      // that was live when it was written and deleted after. Nothing but bytes tells which: a guess claims
      // all its size spans, and where no check decides both are told, each named beside the other.
      {"a guess that runs into another's first cluster: both told, each named beside the other",
       {Guess(1, 300, {{5, 10}}), Guess(2, 100, {{10, 3}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{10, 0}, {5, 1}, {9, 1}, {12, 0}, {13, 1}, {15, 0}},
       {{1, {{2}, 0}}, {2, {{1}, 0}}}},
      {"the same where the other begins past a live file's clusters it steps over",
       {Guess(1, 300, {{5, 3}, {20, 10}}), At(2, 100, {{24, 10}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{7, 1}, {23, 1}, {24, 0}, {29, 0}, {30, 2}},
       {{1, {{2}, 0}}, {2, {{1}, 0}}}},
      {"a text in a guess's span whose first cluster holds no text is told alone: the guess keeps its bytes",
       {Guess(1, 300, {{5, 10}}), At(2, 100, {{10, 3}})},
       {{1, Bytes(TKindFit::Unknown, TContentFit::Unknown)}, {2, Bytes(TKindFit::DoesNotFit, TContentFit::DoesNotFit, 0)}},
       {{2, R::SharedNotItsKind}},
       {{10, 1}, {12, 1}, {14, 1}},
       {{2, {{1}, 0}}}},
      {"a guess whose text breaks where the other begins is told alone: the other keeps its bytes",
       {Guess(1, 300, {{5, 10}}), Guess(2, 100, {{10, 3}})},
       {{1, Bytes(TKindFit::Unknown, TContentFit::DoesNotFit, 5)}, {2, Bytes(TKindFit::Unknown, TContentFit::Fits)}},
       {{1, R::SharedNotItsKind}},
       {{9, 1}, {10, 2}, {12, 2}, {14, 0}}},
      // Its runs begin past the cluster a live file took: it does not begin there, and the dates name one.
      {"a file whose first cluster a live file took is no file that begins where its runs do",
       {[] {
          TDeletedClaimant c = TakenFirst(1, {{10, 5}});
          c.Written = TWrittenRank::Of(300);
          return c;
        }(),
        Guess(2, 100, {{5, 10}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{10, 0}, {5, 2}},
       {{1, {{2}, 1}}, {2, {{1}, 1}}}},
      {"a guess that met the volume's end claims where the writing went on",
       {Wrapping(1, {{50, 10}}, {{2, 5}}), At(2, 100, {{3, 2}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{50, 1}, {2, 1}, {3, 0}, {6, 1}},
       {{1, {{2}, 0}}, {2, {{1}, 0}}}},
      {"one that runs into another's first cluster still claims where the writing went on",
       {Wrapping(1, {{50, 10}}, {{2, 5}}), At(2, 100, {{3, 2}}), At(3, 100, {{55, 2}})},
       {},
       {{1, kBoth}, {2, kBoth}, {3, kBoth}},
       {{50, 1}, {54, 1}, {55, 0}, {57, 1}, {2, 1}, {3, 0}, {5, 1}},
       {{1, {{2, 3}, 0}}}},
      {"one whose bytes break within its read claims nothing there either",
       {Wrapping(1, {{50, 10}}, {{2, 5}}), At(2, 100, {{3, 2}})},
       {{1, Bytes(TKindFit::Fits, TContentFit::DoesNotFit, 9)}},
       {{1, R::SharedNotItsKind}},
       {{3, 2}, {58, 1}, {59, 0}}},
      {"one whose bytes hold up over all it reads keeps its claim there",
       {Wrapping(1, {{50, 10}}, {{2, 5}}), At(2, 100, {{3, 2}})},
       {{1, Bytes(TKindFit::Fits, TContentFit::DoesNotFit, 10)}},
       {{1, R::SharedNotItsKind}, {2, kBoth}},
       {{3, 0}, {2, 1}}},
      {"a guess whose kind's check proves the bytes reads on over another's first cluster, and keeps them",
       {Guess(1, 300, {{5, 10}}), Guess(2, 100, {{10, 3}})},
       {{1, kProven}, {2, Bytes(TKindFit::Unknown, TContentFit::Unknown)}},
       {{2, R::OtherDeletedProven}},
       {{10, 1}, {5, 1}, {13, 1}}},
      {"a guess whose check breaks past another's first cluster: both told where its bytes held up",
       {Guess(1, 300, {{5, 10}}), Guess(2, 100, {{10, 3}})},
       {{1, Bytes(TKindFit::Fits, TContentFit::DoesNotFit, 7)}},
       {{1, R::SharedNotItsKind}, {2, kBoth}},
       {{10, 0}, {11, 0}, {12, 2}, {9, 1}}},
      {"a guess read in pieces past a live file's clusters meets another file in its last piece",
       {Guess(1, 300, {{20, 2}, {5, 4}, {30, 6}}), Guess(2, 100, {{32, 3}})},
       {},
       {{1, kBoth}, {2, kBoth}},
       {{32, 0}, {34, 0}, {20, 1}, {31, 1}, {35, 1}}},
      {"files on one first cluster, a listing, and a file whose first cluster a live file took",
       {Guess(1, 300, {{5, 10}}), Guess(2, 100, {{5, 3}}), Listing(3, {{8, 1}}), TakenFirst(4, {{11, 2}})},
       {},
       {{1, kBoth}, {2, kBoth}, {4, kBoth}},
       {{5, 0}, {8, 3}, {11, 0}}},
      {"two whose times both disagree with the bytes: the entries' times name one",
       {Guess(1, 2024, {{10, 5}}), Guess(2, 2000, {{10, 5}})},
       {{1, Raw(TClaimBytes::TDated::Disagrees)}, {2, Raw(TClaimBytes::TDated::Disagrees)}},
       {{1, kBoth}, {2, kBoth}},
       {{10, 0}},
       {{2, {{1}, 1}}}},
      {"a file not guessed whose check breaks keeps nothing, and the other is told too",
       {At(1, 100, {{10, 5}}), At(2, 50, {{12, 5}})},
       {{1, Bytes(TKindFit::Fits, TContentFit::DoesNotFit, 0)}},
       {{1, R::SharedNotItsKind}, {2, kBoth}},
       {{12, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDeletedClaims claims;
    for (const TDeletedClaimant& claim : c.Claims) EXPECT_TRUE(claims.add(claim));
    for (const auto& [key, bytes] : c.Weighed) claims.weigh(key, bytes);
    std::set<int64_t> want;
    for (const auto& [key, why] : c.Losers) want.insert(key);
    const auto& losers = claims.losers();
    EXPECT_EQ(std::set<int64_t>(losers.begin(), losers.end()), want);
    for (const TDeletedClaimant& claim : c.Claims) {
      if (claim.Listing) continue;
      EXPECT_EQ(claims.loses(claim.Key), want.count(claim.Key) != 0) << claim.Key;
      EXPECT_EQ(claims.lossReason(claim.Key), c.Losers.count(claim.Key) ? c.Losers.at(claim.Key) : R::None) << claim.Key;
      // A file that loses nothing is named beside no one.
      if (!want.count(claim.Key)) {
        EXPECT_TRUE(claims.peersOf(claim.Key).empty()) << claim.Key;
      }
    }
    for (const auto& [key, named] : c.Named) {
      SCOPED_TRACE("named to " + std::to_string(key));
      const TDoubtPeers peers = claims.peersOf(key);
      std::vector<std::string> others;
      for (int64_t k : named.Others) others.push_back(NameOf(k));
      EXPECT_EQ(peers.Names, others);
      EXPECT_FALSE(peers.More);
      EXPECT_EQ(peers.LikelierSelf, named.Likelier == key);
      EXPECT_EQ(peers.Likelier, named.Likelier == 0 || named.Likelier == key ? "" : NameOf(named.Likelier));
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

// Many on one cluster: a told file names a few of the others and says there are more.
TEST(DeletedClaims, AToldFileNamesAFewOfTheOthersAndSaysThereAreMore) {
  TDeletedClaims claims;
  for (int64_t k = 1; k <= 6; ++k) ASSERT_TRUE(claims.add(At(k, 100 * k, {{10, 1}})));
  for (int64_t k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const TDoubtPeers peers = claims.peersOf(k);
    EXPECT_EQ(peers.Names.size(), TDoubtPeers::kNamed);
    EXPECT_EQ(std::count(peers.Names.begin(), peers.Names.end(), NameOf(k)), 0) << "names itself";
    EXPECT_TRUE(peers.More);
    // The latest by every time of six.
    EXPECT_EQ(peers.LikelierSelf, k == 6);
    EXPECT_EQ(peers.Likelier, k == 6 ? "" : NameOf(6));
  }
}

// The files whose bytes the reader must weigh: those that share a cluster with another file, each once.
TEST(DeletedClaims, TheFilesThatShareAClusterAreWeighedOnce) {
  TDeletedClaims claims;
  ASSERT_TRUE(claims.add(At(1, 100, {{10, 5}})));
  ASSERT_TRUE(claims.add(At(2, 100, {{14, 5}})));
  ASSERT_TRUE(claims.add(At(3, 100, {{30, 5}})));
  ASSERT_TRUE(claims.add(Listing(-1, {{30, 1}})));
  ASSERT_TRUE(claims.add(Guess(4, 100, {{50, 2}, {40, 2}})));
  ASSERT_TRUE(claims.add(At(5, 100, {{41, 1}})));
  EXPECT_EQ(claims.toWeigh(), std::vector<int64_t>({1, 2, 4, 5})) << "a file on a listing alone is not weighed";
  claims.weigh(4, Bytes(TKindFit::Fits, TContentFit::DoesNotFit, 2));
  EXPECT_TRUE(claims.weighed(4));
  EXPECT_FALSE(claims.weighed(5));
  EXPECT_EQ(claims.toWeigh(), std::vector<int64_t>({1, 2})) << "the cut guess shares nothing with 5 any more";
  claims.weigh(1, kProven);
  claims.weigh(2, kProven);
  EXPECT_TRUE(claims.toWeigh().empty());
  // A file taken later that meets a weighed one is weighed itself.
  ASSERT_TRUE(claims.add(At(6, 100, {{12, 1}})));
  EXPECT_EQ(claims.toWeigh(), std::vector<int64_t>({6}));
  EXPECT_EQ(claims.lossReason(4), R::SharedNotItsKind);
  EXPECT_FALSE(claims.loses(5));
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

// A noisy photo as a camera's encoder writes it.
std::string Photo(int height, uint32_t seed) {
  std::vector<uint8_t> rgb(size_t(256) * height * 3);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < rgb.size(); ++i) {
    x = x * 1103515245u + 12345u;
    rgb[i] = static_cast<uint8_t>((i / 3 % 256) / 4 + (x >> 25));
  }
  return WriteJpeg(rgb, 256, height, false);
}

std::string Noise(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  uint32_t x = seed * 2654435761u + 3;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// A PNG of chunks of 1012 bytes (their data noise under correct checksums): its structure breaks in the
// chunk where other bytes begin.
std::string Png(int chunks, uint32_t seed) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&](const char* type, const std::string& data) {
    for (int k = 3; k >= 0; --k) out += static_cast<char>(data.size() >> (8 * k));
    const std::string typed = std::string(type, 4) + data;
    out += typed;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()));
    for (int k = 3; k >= 0; --k) out += static_cast<char>(crc >> (8 * k));
  };
  chunk("IHDR", std::string("\0\0\1\0\0\0\1\0\x08\x02\0\0\0", 13));
  for (int i = 0; i < chunks; ++i) chunk("IDAT", Noise(1000, seed + i));
  chunk("IEND", "");
  return out;
}

// What a file's bytes say, read as its save reads them: another file's start, its own kind whole, its
// kind broken where another file's bytes stand (and how far a guess may claim then), or nothing sure.
TEST(DeletedClaims, TheBytesOfAFileAreWeighedByItsNamesKind) {
  constexpr int64_t kCluster = 4096;
  const std::string photo = Photo(160, 1);
  ASSERT_GT(photo.size(), size_t(6 * kCluster));
  // The photo with another file's bytes from its third cluster on.
  const std::string overwritten = photo.substr(0, 2 * kCluster) + Noise(photo.size() - 2 * kCluster, 2);
  const std::string png = Png(20, 5);
  // Other bytes from the third cluster on: the chunk from 8129 to 9141 breaks, so two clusters are
  // sound no further than the first.
  const std::string pngOverwritten = png.substr(0, 2 * kCluster) + Noise(png.size() - 2 * kCluster, 6);
  const std::string other = std::string("\x89PNG\r\n\x1a\n", 8) + Noise(9000, 3);
  // Lines of text; the same with another file's bytes from its third cluster on; with room kept at its end
  // (zeros); in two-byte units after their byte-order mark.
  std::string lines;
  for (int i = 0; lines.size() < size_t(5 * kCluster); ++i) lines += "line " + std::to_string(i) + "\tof the log\r\n";
  const std::string linesOverwritten = lines.substr(0, 2 * kCluster) + Noise(lines.size() - 2 * kCluster, 7);
  const std::string linesKeptRoom = lines + std::string(3000, '\0');
  std::string wide("\xFF\xFE", 2);
  for (char ch : lines.substr(0, 3000)) wide += std::string{ch, '\0'};
  // SoundClusters: kAll where the check does not break; otherwise at most that many (a JPEG's structure
  // may run on over noise until its decode fails), 0 for exactly none.
  struct TRow {
    const char* Name;
    const std::string* Data;
    TKindFit Start;
    TContentFit Check;
    uint64_t Sound;
  } rows[] = {
      {"IMG_0001.JPG", &photo, TKindFit::Fits, TContentFit::Fits, TClaimBytes::kAll},
      {"IMG_0001.JPG", &overwritten, TKindFit::Fits, TContentFit::DoesNotFit, 7},
      {"IMG_0001.JPG", &other, TKindFit::DoesNotFit, TContentFit::Unknown, TClaimBytes::kAll},
      {"report.pdf", &photo, TKindFit::DoesNotFit, TContentFit::Unknown, TClaimBytes::kAll},
      {"scan.png", &png, TKindFit::Fits, TContentFit::Fits, TClaimBytes::kAll},
      {"scan.png", &pngOverwritten, TKindFit::Fits, TContentFit::DoesNotFit, 1},
      // A name of no sure kind is judged by its head: another file's photo start, not whole under its size.
      {"notes.dat", &overwritten, TKindFit::Unknown, TContentFit::DoesNotFit, 7},
      {"data.bin", &other, TKindFit::Unknown, TContentFit::DoesNotFit, 0},
      // A text's bytes must be text, wherever they lie: that refutes it, and proves nothing.
      {"notes.txt", &lines, TKindFit::Unknown, TContentFit::Fits, TClaimBytes::kAll},
      {"TRACK001.LOG", &linesOverwritten, TKindFit::Unknown, TContentFit::DoesNotFit, 2},
      // Not text in its first cluster: another file begins there.
      {"notes.txt", &overwritten, TKindFit::DoesNotFit, TContentFit::DoesNotFit, 0},
      {"table.csv", &other, TKindFit::DoesNotFit, TContentFit::DoesNotFit, 0},
      {"notes.txt", &linesKeptRoom, TKindFit::Unknown, TContentFit::Fits, TClaimBytes::kAll},
      {"notes.txt", &wide, TKindFit::Unknown, TContentFit::Unknown, TClaimBytes::kAll},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(std::string(row.Name) + " over " + std::to_string(row.Data->size()) + " bytes");
    const std::string& data = *row.Data;
    const TClaimBytes b = WeighClaimBytes(row.Name, int64_t(data.size()), kCluster, 0, [&](int64_t ofs, void* out, int32_t n) {
      const auto k = static_cast<int32_t>(std::min<int64_t>(n, int64_t(data.size()) - ofs));
      std::copy_n(data.data() + ofs, k, static_cast<char*>(out));
      return k;
    });
    EXPECT_EQ(b.Start, row.Start);
    EXPECT_EQ(b.Check, row.Check);
    if (row.Sound == TClaimBytes::kAll || row.Sound <= 2)
      EXPECT_EQ(b.SoundClusters, row.Sound);
    else
      EXPECT_LE(b.SoundClusters, row.Sound);
  }
  // A read that fails says nothing.
  const TClaimBytes failed = WeighClaimBytes("IMG_0001.JPG", 9000, kCluster, 0, [](int64_t, void*, int32_t) { return 0; });
  EXPECT_EQ(failed.Start, TKindFit::Unknown);
  EXPECT_EQ(failed.Check, TContentFit::Unknown);
}

}  // namespace deletedclaims_test
