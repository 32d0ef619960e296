#include "fs/fat/fatclaims.h"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

std::unordered_set<int64_t> FindLostClaims(const std::vector<TClusterClaim>& claims) {
  // Every run opens and closes once; between two positions the set of claims that hold the clusters
  // stays the same, and is judged once.
  struct TEvent {
    uint64_t At;
    bool Opens;
    size_t Claim;
  };
  std::vector<TEvent> events;
  for (size_t i = 0; i < claims.size(); ++i)
    for (const TClusterClaim::TRun& run : claims[i].Runs)
      if (run.Count > 0) {
        events.push_back({run.First, true, i});
        events.push_back({uint64_t(run.First) + run.Count, false, i});
      }
  // A run that ends where another begins does not share a cluster with it: closings go first.
  std::sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) {
    return std::tie(a.At, a.Opens, a.Claim) < std::tie(b.At, b.Opens, b.Claim);
  });
  constexpr uint64_t kListingRank = std::numeric_limits<uint64_t>::max();
  auto rank = [&](size_t i) { return claims[i].Listing ? kListingRank : uint64_t(claims[i].Written); };
  std::multiset<std::pair<uint64_t, size_t>> holding;
  // Files holding the clusters now that have not lost any yet: after each judged stretch at most the one
  // that won it is left, so that every file is looked at a bounded number of times.
  std::set<size_t> unjudged;
  std::unordered_set<int64_t> lost;
  for (size_t e = 0; e < events.size();) {
    const uint64_t at = events[e].At;
    for (; e < events.size() && events[e].At == at; ++e) {
      const size_t i = events[e].Claim;
      if (events[e].Opens) {
        holding.emplace(rank(i), i);
        if (!claims[i].Listing && !lost.count(claims[i].Key)) unjudged.insert(i);
      } else {
        holding.erase(holding.find({rank(i), i}));
        unjudged.erase(i);
      }
    }
    if (holding.size() < 2) continue;
    // The one written last keeps the clusters when its time is known and no other shares it, and no
    // folder's listing lies there.
    size_t keeper = claims.size();
    const auto top = holding.rbegin();
    if (top->first != kListingRank && top->first > std::next(top)->first && holding.begin()->first != 0)
      keeper = top->second;
    for (auto it = unjudged.begin(); it != unjudged.end();) {
      if (*it == keeper) {
        ++it;
        continue;
      }
      lost.insert(claims[*it].Key);
      it = unjudged.erase(it);
    }
  }
  return lost;
}
