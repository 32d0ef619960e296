// ctest-labels: engine
// The sweep over the clusters deleted files claim, with claimants taken from the input (10 bytes each:
// kind and whether its entry names its first cluster, three rank parts, first cluster, count, a second
// run, what its bytes say (start, check, the camera's time against the entry's), how far they hold up;
// a guess may claim clusters beyond its read, as one that met the volume's end),
// their bytes weighed where the input says so, and some of them taken away again. Its answers must be
// those of the rule counted cluster by cluster: at every place a run begins or ends, who holds the
// cluster, who keeps it, and who loses it and why; and each loser is named beside files it shares with.
// A guess claims all its size spans, where other files begin too, as far as its bytes hold up.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/deletedclaims.h"
#include "fuzz/support/fuzztarget.h"

namespace deletedclaims_fuzz {

constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

struct TModel {
  TDeletedClaimant Claim;
  TClaimBytes Bytes;
  bool Weighed = false;
  bool Present = false;
  // The runs it claims after its bytes were weighed.
  std::vector<TClaimRun> Claimed;
};

bool Holds(const std::vector<TClaimRun>& runs, uint64_t cluster) {
  for (const TClaimRun& r : runs)
    if (r.Count > 0 && cluster >= r.First && cluster - r.First < r.Count && cluster != kTop) return true;
  return false;
}

uint64_t Clusters(const std::vector<TClaimRun>& runs) {
  uint64_t n = 0;
  for (const TClaimRun& r : runs) n = r.Count > kTop - n ? kTop : n + r.Count;
  return n;
}

// The first clusters a read takes, in its order.
std::vector<TClaimRun> FirstClusters(const std::vector<TClaimRun>& order, uint64_t left) {
  std::vector<TClaimRun> out;
  for (const TClaimRun& r : order) {
    if (r.Count == 0) continue;
    if (left == 0) break;
    out.push_back({r.First, std::min(r.Count, left)});
    left -= out.back().Count;
  }
  return out;
}

// What it claims once weighed: a guess is cut to the clusters its bytes hold up for, in the order its read
// takes them, where they break within what it reads; else its read and what lies beyond it.
std::vector<TClaimRun> Claimed(const TModel& m) {
  const TClaimBytes& b = m.Bytes;
  if (!m.Weighed || !m.Claim.Guessed || b.Start == TKindFit::DoesNotFit || b.SoundClusters >= Clusters(m.Claim.Runs)) {
    std::vector<TClaimRun> all = m.Claim.Runs;
    all.insert(all.end(), m.Claim.Beyond.begin(), m.Claim.Beyond.end());
    return all;
  }
  return FirstClusters(m.Claim.Runs, b.SoundClusters);
}

bool Misfit(const TModel& m) { return m.Weighed && m.Bytes.Start == TKindFit::DoesNotFit; }

// The keeper of a cluster by the rule itself, and why the others lose; -1 where no claimant keeps it. Only
// the bytes decide: the times never do.
int64_t Keeper(const std::vector<const TModel*>& holders, TDoubtReason& why) {
  why = TDoubtReason::FolderListingThere;
  if (holders.empty()) return -1;
  std::vector<const TModel*> listings, rest;
  for (const TModel* m : holders)
    if (m->Claim.Listing) listings.push_back(m);
  if (!listings.empty()) return listings.size() == 1 ? listings[0]->Claim.Key : -1;
  if (holders.size() == 1) return holders[0]->Claim.Key;
  for (const TModel* m : holders)
    if (!Misfit(*m)) rest.push_back(m);
  why = TDoubtReason::SharedOrderUnknown;
  if (rest.empty()) return -1;
  why = TDoubtReason::OtherDeletedProven;
  if (rest.size() == 1) return rest[0]->Claim.Key;
  std::vector<const TModel*> proven, firm;
  for (const TModel* m : rest)
    if (m->Weighed && m->Bytes.Start == TKindFit::Fits && m->Bytes.Check == TContentFit::Fits) {
      proven.push_back(m);
      if (!m->Claim.Guessed) firm.push_back(m);
    }
  if (proven.size() == 1) return proven[0]->Claim.Key;
  if (proven.size() > 1 && firm.size() == 1) return firm[0]->Claim.Key;
  why = TDoubtReason::SharedOrderUnknown;
  return -1;
}

void Check(TDeletedClaims& claims, std::vector<TModel>& all) {
  std::set<uint64_t> places{0, kTop - 1};
  for (const TModel& m : all)
    for (const TClaimRun& r : m.Claimed) {
      places.insert(r.First);
      const uint64_t end = r.Count > kTop - r.First ? kTop : r.First + r.Count;
      places.insert(end);
      if (end > 0) places.insert(end - 1);
    }
  // Every reason each file loses for somewhere.
  std::map<int64_t, std::set<TDoubtReason>> reasons;
  for (const TModel& m : all)
    if (m.Present && !m.Claim.Listing && m.Weighed && m.Bytes.notItsOwn()) reasons[m.Claim.Key] = {TDoubtReason::SharedNotItsKind};
  for (uint64_t at : places) {
    std::vector<const TModel*> holders;
    std::vector<int64_t> keys;
    for (const TModel& m : all)
      if (m.Present && Holds(m.Claimed, at)) {
        holders.push_back(&m);
        keys.push_back(m.Claim.Key);
      }
    if (claims.claimantsAt(at) != keys) std::abort();
    TDoubtReason why = TDoubtReason::None;
    const int64_t keeper = Keeper(holders, why);
    for (const TModel* m : holders) {
      if (claims.keeps(m->Claim.Key, at) != (m->Claim.Key == keeper)) std::abort();
      if (holders.size() > 1 && !m->Claim.Listing && m->Claim.Key != keeper && !reasons[m->Claim.Key].count(TDoubtReason::SharedNotItsKind))
        reasons[m->Claim.Key].insert(why);
    }
    // A key that claims nothing keeps only what no one claims.
    if (claims.keeps(-5, at) != holders.empty()) std::abort();
  }
  std::unordered_set<int64_t> losers;
  for (const auto& [key, why] : reasons)
    if (!why.empty()) losers.insert(key);
  const auto& told = claims.losers();
  if (std::unordered_set<int64_t>(told.begin(), told.end()) != losers) std::abort();
  for (const auto& [key, why] : reasons)
    if (!why.empty() && !why.count(claims.lossReason(key))) std::abort();
  // A loser is named beside files that share a cluster with it, each once and never itself; the likelier
  // one is itself or one of those sharing with it; a file that loses nothing is named beside no one.
  for (const TModel& m : all) {
    if (!m.Present || m.Claim.Listing) continue;
    const TDoubtPeers peers = claims.peersOf(m.Claim.Key);
    if (!losers.count(m.Claim.Key)) {
      if (!peers.empty() || !peers.Likelier.empty() || peers.LikelierSelf) std::abort();
      continue;
    }
    if (peers.Names.size() > TDoubtPeers::kNamed || (peers.More && peers.Names.size() != TDoubtPeers::kNamed)) std::abort();
    std::set<std::string> seen;
    auto shares = [&](const std::string& name) {
      for (const TModel& o : all)
        if (&o != &m && o.Present && !o.Claim.Listing && o.Claim.Name == name)
          for (uint64_t at : places)
            if (Holds(m.Claimed, at) && Holds(o.Claimed, at)) return true;
      return false;
    };
    for (const std::string& name : peers.Names)
      if (name == m.Claim.Name || !seen.insert(name).second || !shares(name)) std::abort();
    if (!peers.Likelier.empty() && (peers.LikelierSelf || !shares(peers.Likelier))) std::abort();
  }
}

// The files present that share a cluster with another and were not weighed yet.
std::vector<int64_t> Shared(const std::vector<TModel>& all) {
  std::vector<int64_t> keys;
  for (const TModel& a : all) {
    if (!a.Present || a.Claim.Listing || a.Weighed) continue;
    bool shares = false;
    for (const TModel& b : all) {
      if (&a == &b || !b.Present || b.Claim.Listing) continue;
      for (const TClaimRun& r : a.Claimed)
        for (const TClaimRun& s : b.Claimed) {
          const uint64_t ra = r.Count > kTop - r.First ? kTop : r.First + r.Count;
          const uint64_t sa = s.Count > kTop - s.First ? kTop : s.First + s.Count;
          if (r.Count > 0 && s.Count > 0 && std::max(r.First, s.First) < std::min(ra, sa)) shares = true;
        }
    }
    if (shares) keys.push_back(a.Claim.Key);
  }
  return keys;
}

TKindFit StartOf(uint8_t bits) { return bits == 1 ? TKindFit::Fits : bits == 2 ? TKindFit::DoesNotFit : TKindFit::Unknown; }
TContentFit CheckOf(uint8_t bits) {
  return bits == 1 ? TContentFit::Fits : bits == 2 ? TContentFit::DoesNotFit : TContentFit::Unknown;
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  constexpr size_t kEach = 10;
  if (size > kEach * 64) return 0;
  std::vector<TModel> all;
  TDeletedClaims claims;
  for (size_t i = 0; i + kEach <= size; i += kEach) {
    const uint8_t* d = data + i;
    TModel m;
    TDeletedClaimant& c = m.Claim;
    c.Key = static_cast<int64_t>(i / kEach);
    c.Name = "f" + std::to_string(c.Key);
    // Few distinct values, so that ranks tie, differ and disagree part by part.
    if (d[0] & 3) c.Written = TWrittenRank::Of(d[1] % 4, d[2] % 3, d[3] % 2);
    c.Listing = (d[0] & 0x30) == 0x30;
    c.Guessed = !c.Listing && (d[8] & 1);
    c.FirstNamed = !(d[0] & 4);
    // Near the end of the numbers, or low; a count of up to 255, or one past every end.
    const uint64_t first = (d[0] & 0x40) ? kTop - d[4] : d[4];
    const uint64_t count = (d[0] & 0x80) && d[5] == 255 ? kTop : d[5];
    c.Runs.push_back({first, count});
    if (d[6] & 1) c.Runs.push_back({uint64_t{d[6]} / 2, uint64_t{d[7]} % 16});
    if (d[6] & 2) c.Runs.push_back({first + d[7] / 16, 2});
    // A guess that met the volume's end claims on where the writing went on.
    if (c.Guessed && (d[6] & 4)) c.Beyond.push_back({uint64_t{d[7]} % 32, uint64_t{d[5]} % 8});
    const bool taken = claims.add(c);
    const auto any = [](const TClaimRun& r) { return r.Count > 0 && r.First != kTop; };
    const bool holds = std::any_of(c.Runs.begin(), c.Runs.end(), any) || std::any_of(c.Beyond.begin(), c.Beyond.end(), any);
    if (!taken || claims.has(c.Key) != holds) std::abort();
    m.Present = holds;
    m.Bytes.Start = StartOf((d[8] >> 1) & 3);
    m.Bytes.Check = CheckOf((d[8] >> 3) & 3);
    m.Bytes.SoundClusters = d[9] == 255 ? TClaimBytes::kAll : d[9] % 8;
    const uint8_t dated = (d[8] >> 6) & 3;
    m.Bytes.Dated = dated == 1   ? TClaimBytes::TDated::Agrees
                    : dated == 2 ? TClaimBytes::TDated::Disagrees
                                 : TClaimBytes::TDated::Unknown;
    m.Claimed = Claimed(m);
    all.push_back(m);
  }
  // Those the reader would weigh now, and those the input weighs (listings are never weighed).
  if (claims.toWeigh() != Shared(all)) std::abort();
  for (size_t i = 0; i < all.size(); ++i) {
    TModel& m = all[i];
    if (!m.Present || m.Claim.Listing || !(data[kEach * i + 8] & 0x20)) continue;
    claims.weigh(m.Claim.Key, m.Bytes);
    m.Weighed = true;
    m.Claimed = Claimed(m);
    if (!claims.weighed(m.Claim.Key)) std::abort();
  }
  if (claims.toWeigh() != Shared(all)) std::abort();
  Check(claims, all);
  // Claimants taken away (wiped files) no longer count.
  for (size_t i = 0; i < all.size(); ++i)
    if (data[kEach * i] & 8) {
      claims.remove(all[i].Claim.Key);
      all[i].Present = false;
    }
  Check(claims, all);
  return 0;
}

}  // namespace deletedclaims_fuzz
