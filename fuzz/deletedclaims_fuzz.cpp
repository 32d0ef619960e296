// ctest-labels: engine
// The sweep over the clusters deleted files claim, with claimants taken from the input (8 bytes each:
// kind, three rank parts, first cluster, count, a second run), and some of them taken away again. Its
// answers must be those of the rule counted cluster by cluster: at every place a run begins or ends, who
// holds the cluster, who keeps it, and who loses it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <unordered_set>
#include <vector>

#include "engine/deletedclaims.h"

namespace {

constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

bool Holds(const TDeletedClaimant& c, uint64_t cluster) {
  for (const TClaimRun& r : c.Runs)
    if (r.Count > 0 && cluster >= r.First && cluster - r.First < r.Count && cluster != kTop) return true;
  return false;
}

// The keeper of a cluster by the rule itself; -1 where no claimant keeps it (none holds it, or a tie).
int64_t Keeper(const std::vector<const TDeletedClaimant*>& holders) {
  if (holders.empty()) return -1;
  std::vector<const TDeletedClaimant*> listings;
  for (const TDeletedClaimant* c : holders)
    if (c->Listing) listings.push_back(c);
  if (!listings.empty()) return listings.size() == 1 ? listings[0]->Key : -1;
  if (holders.size() == 1) return holders[0]->Key;
  const TDeletedClaimant* best = nullptr;
  bool tie = false;
  for (const TDeletedClaimant* c : holders) {
    if (!c->Written.Known) return -1;
    if (!best || c->Written.Parts > best->Written.Parts) {
      best = c;
      tie = false;
    } else if (c->Written.Parts == best->Written.Parts) {
      tie = true;
    }
  }
  return tie ? -1 : best->Key;
}

void Check(TDeletedClaims& claims, const std::vector<TDeletedClaimant>& all, const std::vector<bool>& present) {
  std::set<uint64_t> places{0, kTop - 1};
  for (size_t i = 0; i < all.size(); ++i)
    for (const TClaimRun& r : all[i].Runs) {
      places.insert(r.First);
      const uint64_t end = r.Count > kTop - r.First ? kTop : r.First + r.Count;
      places.insert(end);
      if (end > 0) places.insert(end - 1);
    }
  std::unordered_set<int64_t> losers;
  for (uint64_t at : places) {
    std::vector<const TDeletedClaimant*> holders;
    std::vector<int64_t> keys;
    for (size_t i = 0; i < all.size(); ++i)
      if (present[i] && Holds(all[i], at)) {
        holders.push_back(&all[i]);
        keys.push_back(all[i].Key);
      }
    if (claims.claimantsAt(at) != keys) std::abort();
    const int64_t keeper = Keeper(holders);
    for (const TDeletedClaimant* c : holders) {
      if (claims.keeps(c->Key, at) != (c->Key == keeper)) std::abort();
      if (holders.size() > 1 && !c->Listing && c->Key != keeper) losers.insert(c->Key);
    }
    // A key that claims nothing keeps only what no one claims.
    if (claims.keeps(-5, at) != holders.empty()) std::abort();
  }
  const auto& told = claims.losers();
  if (std::unordered_set<int64_t>(told.begin(), told.end()) != losers) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8 * 64) return 0;
  std::vector<TDeletedClaimant> all;
  std::vector<bool> present;
  TDeletedClaims claims;
  for (size_t i = 0; i + 8 <= size; i += 8) {
    const uint8_t* d = data + i;
    TDeletedClaimant c;
    c.Key = static_cast<int64_t>(i / 8);
    // Few distinct values, so that ranks tie and differ by each part.
    if (d[0] & 3) c.Written = TWrittenRank::Of(d[1] % 4, d[2] % 3, d[3] % 2);
    c.Listing = (d[0] & 0x30) == 0x30;
    // Near the end of the numbers, or low; a count of up to 255, or one past every end.
    const uint64_t first = (d[0] & 0x40) ? kTop - d[4] : d[4];
    const uint64_t count = (d[0] & 0x80) && d[5] == 255 ? kTop : d[5];
    c.Runs.push_back({first, count});
    if (d[6] & 1) c.Runs.push_back({uint64_t{d[6]} / 2, uint64_t{d[7]} % 16});
    if (d[6] & 2) c.Runs.push_back({first + d[7] / 16, 2});
    const bool taken = claims.add(c);
    const bool holds = std::any_of(c.Runs.begin(), c.Runs.end(), [](const TClaimRun& r) {
      return r.Count > 0 && r.First != kTop;
    });
    if (!taken || claims.has(c.Key) != holds) std::abort();
    all.push_back(c);
    present.push_back(holds);
  }
  Check(claims, all, present);
  // Claimants taken away (wiped files) no longer count.
  for (size_t i = 0; i < all.size(); ++i)
    if (data[8 * i] & 8) {
      claims.remove(all[i].Key);
      present[i] = false;
    }
  Check(claims, all, present);
  return 0;
}
