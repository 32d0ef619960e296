#include "engine/deletedclaims.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>
#include <utility>

namespace {
constexpr uint64_t kEndOfNumbers = std::numeric_limits<uint64_t>::max();

uint64_t RunEnd(const TClaimRun& run) { return run.Count > kEndOfNumbers - run.First ? kEndOfNumbers : run.First + run.Count; }
}  // namespace

bool TDeletedClaims::add(TDeletedClaimant claimant) {
  if (has(claimant.Key)) return false;
  std::vector<TClaimRun>& runs = claimant.Runs;
  std::erase_if(runs, [](const TClaimRun& r) { return r.Count == 0 || r.First == kEndOfNumbers; });
  const auto byFirst = [](const TClaimRun& a, const TClaimRun& b) { return a.First < b.First; };
  if (!std::is_sorted(runs.begin(), runs.end(), byFirst)) std::sort(runs.begin(), runs.end(), byFirst);
  // A claimant that meets itself shares nothing with another: its own runs are joined first.
  size_t kept = 0;
  for (const TClaimRun& run : runs) {
    const uint64_t end = RunEnd(run);
    if (kept > 0 && runs[kept - 1].First + runs[kept - 1].Count >= run.First) {
      TClaimRun& last = runs[kept - 1];
      last.Count = std::max(last.Count, end - last.First);
      continue;
    }
    runs[kept++] = {run.First, end - run.First};
  }
  runs.resize(kept);
  if (runs.empty()) return true;
  if (runs.size() > kMaxRuns - FRunCount) return false;
  FRunCount += runs.size();
  FIndex[claimant.Key] = FClaimants.size();
  FClaimants.push_back(std::move(claimant));
  FJudged = false;
  return true;
}

void TDeletedClaims::remove(int64_t key) {
  const auto it = FIndex.find(key);
  if (it == FIndex.end()) return;
  FRunCount -= FClaimants[it->second].Runs.size();
  FClaimants[it->second].Runs.clear();
  FIndex.erase(it);
  FJudged = false;
}

void TDeletedClaims::clear() { *this = TDeletedClaims(); }

bool TDeletedClaims::loses(int64_t key) { return losers().count(key) != 0; }

const std::unordered_set<int64_t>& TDeletedClaims::losers() {
  if (!FJudged) judge();
  return FLosers;
}

bool TDeletedClaims::keeps(int64_t key, uint64_t cluster) {
  if (!FJudged) judge();
  const auto it = std::upper_bound(FStretches.begin(), FStretches.end(), cluster,
                                   [](uint64_t c, const TStretch& s) { return c < s.First; });
  if (it == FStretches.begin()) return true;
  const TStretch& s = *std::prev(it);
  if (cluster >= s.End) return true;
  return s.Keeper != kNone && FClaimants[s.Keeper].Key == key;
}

std::vector<int64_t> TDeletedClaims::claimantsAt(uint64_t cluster) const {
  std::vector<int64_t> keys;
  for (size_t i = 0; i < FClaimants.size(); ++i) {
    const std::vector<TClaimRun>& runs = FClaimants[i].Runs;
    const auto it = std::upper_bound(runs.begin(), runs.end(), cluster,
                                     [](uint64_t c, const TClaimRun& r) { return c < r.First; });
    if (it != runs.begin() && cluster - std::prev(it)->First < std::prev(it)->Count) keys.push_back(FClaimants[i].Key);
  }
  return keys;
}

void TDeletedClaims::judge() {
  FJudged = true;
  FLosers.clear();
  FStretches.clear();
  // Every run opens and closes once; between two positions the claimants that hold the clusters stay the
  // same, and are judged once.
  struct TEvent {
    uint64_t At;
    bool Opens;
    size_t Claimant;
  };
  std::vector<TEvent> events;
  events.reserve(2 * FRunCount);
  for (size_t i = 0; i < FClaimants.size(); ++i)
    for (const TClaimRun& run : FClaimants[i].Runs) {
      events.push_back({run.First, true, i});
      events.push_back({run.First + run.Count, false, i});
    }
  // A run that ends where another begins shares no cluster with it: closings go first.
  std::sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) {
    return std::tie(a.At, a.Opens, a.Claimant) < std::tie(b.At, b.Opens, b.Claimant);
  });
  std::set<std::pair<std::array<uint64_t, 3>, size_t>> known;
  std::set<size_t> unknown, listings;
  // Files holding the clusters now that have not lost any yet: after each judged stretch at most the one
  // that kept it is left, so that every claimant is looked at a bounded number of times.
  std::set<size_t> unjudged;
  for (size_t e = 0; e < events.size();) {
    const uint64_t at = events[e].At;
    for (; e < events.size() && events[e].At == at; ++e) {
      const size_t i = events[e].Claimant;
      const TDeletedClaimant& c = FClaimants[i];
      if (events[e].Opens) {
        if (c.Listing)
          listings.insert(i);
        else if (c.Written.Known)
          known.emplace(c.Written.Parts, i);
        else
          unknown.insert(i);
        if (!c.Listing && !FLosers.count(c.Key)) unjudged.insert(i);
      } else {
        if (c.Listing)
          listings.erase(i);
        else if (c.Written.Known)
          known.erase({c.Written.Parts, i});
        else
          unknown.erase(i);
        unjudged.erase(i);
      }
    }
    const size_t holders = known.size() + unknown.size() + listings.size();
    if (holders == 0 || e == events.size()) continue;
    // A listing keeps its clusters from every file; otherwise the one written last keeps them when every
    // holder's time is known and no other shares its time.
    size_t keeper = kNone;
    if (listings.size() == 1)
      keeper = *listings.begin();
    else if (!listings.empty())
      keeper = kNone;
    else if (holders == 1)
      keeper = known.empty() ? *unknown.begin() : known.begin()->second;
    else if (unknown.empty() && known.rbegin()->first > std::next(known.rbegin())->first)
      keeper = known.rbegin()->second;
    const uint64_t end = events[e].At;
    if (!FStretches.empty() && FStretches.back().End == at && FStretches.back().Keeper == keeper)
      FStretches.back().End = end;
    else
      FStretches.push_back({at, end, keeper});
    if (holders < 2) continue;
    for (auto it = unjudged.begin(); it != unjudged.end();) {
      if (*it == keeper) {
        ++it;
        continue;
      }
      FLosers.insert(FClaimants[*it].Key);
      it = unjudged.erase(it);
    }
  }
}
