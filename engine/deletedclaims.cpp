#include "engine/deletedclaims.h"

#include "engine/capturedate.h"
#include "engine/kindregistry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

namespace {
constexpr uint64_t kEndOfNumbers = std::numeric_limits<uint64_t>::max();
// More files than this on one cluster: no time is compared with every other's, and none is named likelier.
constexpr size_t kMaxTimed = 256;
// A camera's time and its card's entry agree within a day and the hours of any zone.
constexpr int64_t kDateAgreement = 26 * 3600;

uint64_t RunEnd(const TClaimRun& run) { return run.Count > kEndOfNumbers - run.First ? kEndOfNumbers : run.First + run.Count; }

}  // namespace

bool TWrittenRank::laterThan(const TWrittenRank& other) const {
  if (!Known || !other.Known) return false;
  bool later = false;
  for (size_t i = 0; i < Parts.size(); ++i) {
    if (Parts[i] == 0 || other.Parts[i] == 0) continue;
    if (Parts[i] < other.Parts[i]) return false;
    later = later || Parts[i] > other.Parts[i];
  }
  return later;
}

TClaimBytes WeighClaimBytes(const std::string& name, int64_t size, int64_t clusterSize, int64_t written,
                            const TContentReader& read) {
  TClaimBytes bytes;
  if (size <= 0 || !read) return bytes;
  TContentWalk walk;
  bytes.Check = CheckContentKind(name, size, read, bytes.Start, walk);
  const TKindDescription* kind = KindOfName(name);
  const bool text = kind && kind->Kind == TContentKind::Text;
  // Another file's start: nothing of its kind's check would be its own. A text's check broke there.
  if (bytes.Start == TKindFit::DoesNotFit && !text) {
    bytes.Check = TContentFit::Unknown;
    return bytes;
  }
  // Bytes no text holds in a text's first cluster: another file was written from there on, as a file begins
  // on a cluster of its own.
  if (text && bytes.Check == TContentFit::DoesNotFit && walk.SoundLength < std::max<int64_t>(clusterSize, 1))
    bytes.Start = TKindFit::DoesNotFit;
  if (bytes.Check == TContentFit::DoesNotFit && clusterSize > 0)
    bytes.SoundClusters = static_cast<uint64_t>(std::max<int64_t>(0, walk.SoundLength) / clusterSize);
  if (const int64_t taken = written > 0 ? CaptureTimeOf(size, read) : 0; taken > 0)
    bytes.Dated = std::abs(taken - written) <= kDateAgreement ? TClaimBytes::TDated::Agrees : TClaimBytes::TDated::Disagrees;
  return bytes;
}

bool TDeletedClaims::Normalise(std::vector<TClaimRun>& runs) {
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
  return !runs.empty();
}

std::vector<TClaimRun> TDeletedClaims::FirstOf(const std::vector<TClaimRun>& order, uint64_t clusters) {
  std::vector<TClaimRun> out;
  for (const TClaimRun& run : order) {
    if (clusters == 0) break;
    out.push_back({run.First, std::min(run.Count, clusters)});
    clusters -= out.back().Count;
  }
  Normalise(out);
  return out;
}

void TDeletedClaims::TRunIndex::add(const TClaimRun& run, size_t who) {
  if (run.Count == 0) return;
  const uint64_t end = RunEnd(run);
  const uint64_t first = run.First >> kShift, last = (end - 1) >> kShift;
  ++FRefs;
  if (last - first >= kMaxBuckets) {
    FWide.push_back({run.First, end, who});
    return;
  }
  for (uint64_t b = first;; ++b) {
    FBuckets[b].push_back({run.First, end, who});
    if (b == last) break;
  }
}

void TDeletedClaims::TRunIndex::remove(const TClaimRun& run, size_t who) {
  if (run.Count == 0) return;
  const uint64_t end = RunEnd(run);
  const auto drop = [&](std::vector<TRef>& refs) {
    const auto it = std::find_if(refs.begin(), refs.end(),
                                 [&](const TRef& r) { return r.Who == who && r.First == run.First && r.End == end; });
    if (it == refs.end()) return false;
    *it = refs.back();
    refs.pop_back();
    return true;
  };
  const uint64_t first = run.First >> kShift, last = (end - 1) >> kShift;
  bool found = false;
  if (last - first >= kMaxBuckets) {
    found = drop(FWide);
  } else {
    for (uint64_t b = first;; ++b) {
      if (const auto it = FBuckets.find(b); it != FBuckets.end()) {
        found = drop(it->second) || found;
        if (it->second.empty()) FBuckets.erase(it);
      }
      if (b == last) break;
    }
  }
  if (found) --FRefs;
}

void TDeletedClaims::TRunIndex::meeting(uint64_t first, uint64_t end, std::vector<size_t>& out) const {
  if (end <= first) return;
  const auto take = [&](const std::vector<TRef>& refs) {
    for (const TRef& r : refs)
      if (r.First < end && first < r.End) out.push_back(r.Who);
  };
  take(FWide);
  const uint64_t from = first >> kShift, to = (end - 1) >> kShift;
  // A long run is looked for among all runs rather than bucket by bucket.
  if (to - from >= std::max<uint64_t>(kMaxBuckets, FBuckets.size())) {
    for (const auto& [b, refs] : FBuckets) take(refs);
    return;
  }
  for (uint64_t b = from;; ++b) {
    if (const auto it = FBuckets.find(b); it != FBuckets.end()) {
      // A run over several buckets is listed in each: taken in the first of them the query meets.
      for (const TRef& r : it->second)
        if (r.First < end && first < r.End && (b == from || (r.First >> kShift) == b)) out.push_back(r.Who);
    }
    if (b == to) break;
  }
}

bool TDeletedClaims::present(size_t i) const {
  const auto it = FIndex.find(FClaimants[i].Claim.Key);
  return it != FIndex.end() && it->second == i;
}

void TDeletedClaims::indexRuns(size_t i, bool on) {
  TEntry& c = FClaimants[i];
  for (const TClaimRun& run : c.Claim.Runs) on ? FClaimIndex.add(run, i) : FClaimIndex.remove(run, i);
}

void TDeletedClaims::unsettleNeighbours(size_t i) {
  std::vector<size_t> met;
  for (const TClaimRun& run : FClaimants[i].Claim.Runs) FClaimIndex.meeting(run.First, RunEnd(run), met);
  for (size_t j : met)
    if (j != i) FUnsettled.push_back(j);
}

bool TDeletedClaims::add(TDeletedClaimant claimant) {
  if (has(claimant.Key)) return false;
  TEntry entry;
  for (const TClaimRun& run : claimant.Runs)
    if (run.Count > 0) {
      entry.FirstCluster = run.First;
      break;
    }
  if (claimant.Guessed) {
    entry.ReadOrder = claimant.Runs;
    std::erase_if(entry.ReadOrder, [](const TClaimRun& r) { return r.Count == 0; });
    for (const TClaimRun& run : entry.ReadOrder)
      entry.ReadClusters = run.Count > kEndOfNumbers - entry.ReadClusters ? kEndOfNumbers : entry.ReadClusters + run.Count;
  }
  claimant.Runs.insert(claimant.Runs.end(), claimant.Beyond.begin(), claimant.Beyond.end());
  claimant.Beyond.clear();
  if (!Normalise(claimant.Runs)) return true;
  if (claimant.Runs.size() > kMaxRuns - FRunCount) return false;
  FRunCount += claimant.Runs.size();
  const size_t i = FClaimants.size();
  FIndex[claimant.Key] = i;
  entry.Claim = std::move(claimant);
  FClaimants.push_back(std::move(entry));
  TEntry& c = FClaimants.back();
  indexRuns(i, true);
  if (!c.Claim.Listing) FUnsettled.push_back(i);
  FJudged = false;
  FAllWeighed = false;
  return true;
}

void TDeletedClaims::remove(int64_t key) {
  const auto it = FIndex.find(key);
  if (it == FIndex.end()) return;
  const size_t i = it->second;
  TEntry& entry = FClaimants[i];
  unsettleNeighbours(i);
  indexRuns(i, false);
  FRunCount -= entry.Claim.Runs.size();
  entry.Claim.Runs.clear();
  entry.ReadOrder.clear();
  entry.Shares = false;
  FIndex.erase(it);
  FJudged = false;
}

void TDeletedClaims::clear() { *this = TDeletedClaims(); }

std::vector<int64_t> TDeletedClaims::toWeigh() {
  if (FAllWeighed) return {};
  // Only the files that came, or whose neighbours' runs shrank or went, are looked at again: a file shares
  // a cluster where one of its runs meets another file's.
  std::vector<size_t> unsettled;
  unsettled.swap(FUnsettled);
  std::sort(unsettled.begin(), unsettled.end());
  unsettled.erase(std::unique(unsettled.begin(), unsettled.end()), unsettled.end());
  std::vector<size_t> met;
  for (size_t i : unsettled) {
    if (!present(i) || FClaimants[i].Claim.Listing) continue;
    TEntry& c = FClaimants[i];
    c.Shares = false;
    met.clear();
    for (const TClaimRun& run : c.Claim.Runs) FClaimIndex.meeting(run.First, RunEnd(run), met);
    for (size_t j : met)
      if (j != i && !FClaimants[j].Claim.Listing && present(j)) {
        c.Shares = true;
        FClaimants[j].Shares = true;
      }
  }
  std::vector<int64_t> keys;
  for (size_t i = 0; i < FClaimants.size(); ++i)
    if (const TEntry& c = FClaimants[i]; c.Shares && !c.Weighed && present(i)) keys.push_back(c.Claim.Key);
  FAllWeighed = keys.empty();
  return keys;
}

void TDeletedClaims::weigh(int64_t key, const TClaimBytes& bytes) {
  const auto it = FIndex.find(key);
  if (it == FIndex.end()) return;
  const size_t i = it->second;
  TEntry& entry = FClaimants[i];
  entry.Bytes = bytes;
  entry.Weighed = true;
  FJudged = false;
  // A guessed read claims only as far as its own bytes hold up as its kind.
  if (entry.Claim.Guessed && bytes.Start != TKindFit::DoesNotFit && bytes.SoundClusters < entry.ReadClusters) {
    std::vector<TClaimRun> cut = FirstOf(entry.ReadOrder, bytes.SoundClusters);
    unsettleNeighbours(i);
    FUnsettled.push_back(i);
    indexRuns(i, false);
    FRunCount -= entry.Claim.Runs.size();
    FRunCount += cut.size();
    entry.Claim.Runs = std::move(cut);
    indexRuns(i, true);
  }
}

bool TDeletedClaims::weighed(int64_t key) const {
  const auto it = FIndex.find(key);
  return it != FIndex.end() && FClaimants[it->second].Weighed;
}

bool TDeletedClaims::loses(int64_t key) { return losers().count(key) != 0; }

TDoubtReason TDeletedClaims::lossReason(int64_t key) {
  if (!loses(key)) return TDoubtReason::None;
  const auto it = FReasons.find(key);
  return it == FReasons.end() ? TDoubtReason::SharedOrderUnknown : it->second;
}

const std::unordered_set<int64_t>& TDeletedClaims::losers() {
  if (!FJudged) judge();
  return FLosers;
}

bool TDeletedClaims::keeps(int64_t key, uint64_t cluster) {
  // One that claims nothing keeps what no one holds: no judging needed.
  if (!has(key)) return claimantsAt(cluster).empty();
  if (!FJudged) judge();
  const auto it = std::upper_bound(FStretches.begin(), FStretches.end(), cluster,
                                   [](uint64_t c, const TStretch& s) { return c < s.First; });
  if (it == FStretches.begin()) return true;
  const TStretch& s = *std::prev(it);
  if (cluster >= s.End) return true;
  return s.Keeper != kNone && FClaimants[s.Keeper].Claim.Key == key;
}

std::vector<int64_t> TDeletedClaims::claimantsAt(uint64_t cluster) const {
  std::vector<size_t> met;
  if (cluster != kEndOfNumbers) FClaimIndex.meeting(cluster, cluster + 1, met);
  std::sort(met.begin(), met.end());
  met.erase(std::unique(met.begin(), met.end()), met.end());
  std::vector<int64_t> keys;
  for (size_t i : met) {
    if (!present(i)) continue;
    const std::vector<TClaimRun>& runs = FClaimants[i].Claim.Runs;
    const auto it = std::upper_bound(runs.begin(), runs.end(), cluster,
                                     [](uint64_t c, const TClaimRun& r) { return c < r.First; });
    if (it != runs.begin() && cluster - std::prev(it)->First < std::prev(it)->Count) keys.push_back(FClaimants[i].Claim.Key);
  }
  return keys;
}

void TDeletedClaims::lose(size_t i, TDoubtReason why) {
  const int64_t key = FClaimants[i].Claim.Key;
  if (FLosers.insert(key).second) FReasons[key] = why;
}

size_t TDeletedClaims::keeperOf(const std::vector<size_t>& files, TDoubtReason& why) const {
  // Files whose bytes are another's start take nothing from the others.
  std::vector<size_t> rest;
  for (size_t i : files)
    if (FClaimants[i].Bytes.Start != TKindFit::DoesNotFit) rest.push_back(i);
  why = TDoubtReason::SharedOrderUnknown;
  if (rest.empty()) return kNone;
  // The others began elsewhere than their bytes say (told so already).
  why = TDoubtReason::OtherDeletedProven;
  if (rest.size() == 1) return rest.front();
  std::vector<size_t> proven, firm;
  for (size_t i : rest)
    if (FClaimants[i].Bytes.proven()) {
      proven.push_back(i);
      if (!FClaimants[i].Claim.Guessed) firm.push_back(i);
    }
  if (proven.size() == 1) return proven.front();
  // Two whose bytes both hold up: a guess gives way to a file whose clusters its record or chain keeps;
  // two of a kind leave the cluster to neither. Where none holds up, nothing tells, whatever the times.
  if (proven.size() > 1 && firm.size() == 1) return firm.front();
  why = TDoubtReason::SharedOrderUnknown;
  return kNone;
}

size_t TDeletedClaims::likelierOf(const std::vector<size_t>& files, uint64_t at, uint64_t end) const {
  // A guess that runs into a stretch where another file's entry names its first cluster is the less sure
  // of the two: it is no candidate there, whatever its times.
  const auto beginsHere = [&](size_t i) {
    const TEntry& c = FClaimants[i];
    return c.Claim.FirstNamed && c.FirstCluster >= at && c.FirstCluster < end;
  };
  const bool anyBegins = std::any_of(files.begin(), files.end(), beginsHere);
  std::vector<size_t> rest;
  for (size_t i : files)
    if (!FClaimants[i].Bytes.notItsOwn() && !(anyBegins && FClaimants[i].Claim.Guessed && !beginsHere(i))) rest.push_back(i);
  if (rest.size() < 2 || rest.size() > kMaxTimed) return kNone;
  // Of files that begin on one cluster, the first bytes keep a camera's time: that of the one whose entry
  // agrees with it, where the others' entries do not.
  size_t dated = kNone;
  for (size_t i : rest) {
    const TEntry& e = FClaimants[i];
    if (e.Bytes.Dated != TClaimBytes::TDated::Agrees) continue;
    const bool othersDisagree = std::any_of(rest.begin(), rest.end(), [&](size_t k) {
      return k != i && FClaimants[k].FirstCluster == e.FirstCluster &&
             FClaimants[k].Bytes.Dated == TClaimBytes::TDated::Disagrees;
    });
    if (!othersDisagree) continue;
    if (dated != kNone) return kNone;
    dated = i;
  }
  if (dated != kNone) return dated;
  // Else the one every time of its entry calls the later against each of the others.
  size_t latest = rest.front();
  for (size_t i : rest)
    if (FClaimants[i].Claim.Written.laterThan(FClaimants[latest].Claim.Written)) latest = i;
  for (size_t i : rest)
    if (i != latest && !FClaimants[latest].Claim.Written.laterThan(FClaimants[i].Claim.Written)) return kNone;
  return latest;
}

bool TDeletedClaims::name(size_t i, const std::set<size_t>& files) {
  TPeers& peers = FPeers[i];
  for (size_t k : files) {
    if (k == i || FClaimants[k].Claim.Name.empty() ||
        std::find(peers.Others.begin(), peers.Others.end(), k) != peers.Others.end())
      continue;
    if (peers.Others.size() == TDoubtPeers::kNamed) {
      peers.More = true;
      return false;
    }
    peers.Others.push_back(k);
  }
  return true;
}

TDoubtPeers TDeletedClaims::peersOf(int64_t key) {
  TDoubtPeers out;
  if (!loses(key)) return out;
  const auto it = FPeers.find(FIndex.at(key));
  if (it == FPeers.end()) return out;
  for (size_t k : it->second.Others) out.Names.push_back(FClaimants[k].Claim.Name);
  out.More = it->second.More;
  if (it->second.Likelier != kNone) {
    out.LikelierSelf = FClaimants[it->second.Likelier].Claim.Key == key;
    if (!out.LikelierSelf) out.Likelier = FClaimants[it->second.Likelier].Claim.Name;
  }
  return out;
}

void TDeletedClaims::judge() {
  FJudged = true;
  FLosers.clear();
  FReasons.clear();
  FPeers.clear();
  FStretches.clear();
  // Whether each claimant is a loser whose names of the others are not complete yet: once more files than
  // can be named hold a stretch with it, they are. By index, as every holder of a shared stretch is looked
  // up in it.
  enum : uint8_t { kNotLost, kNaming, kNamed };
  std::vector<uint8_t> naming(FClaimants.size(), kNotLost);
  // A file whose bytes were weighed where it shares a cluster and are not its own is told, wherever that
  // cluster went since. In index order, as the claimants lie; one taken away keeps its place, out of the index.
  for (size_t i = 0; i < FClaimants.size(); ++i)
    if (const TEntry& c = FClaimants[i]; c.Weighed && c.Bytes.notItsOwn()) {
      if (const auto it = FIndex.find(c.Claim.Key); it == FIndex.end() || it->second != i) continue;
      lose(i, TDoubtReason::SharedNotItsKind);
      naming[i] = kNaming;
    }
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
    for (const TClaimRun& run : FClaimants[i].Claim.Runs) {
      events.push_back({run.First, true, i});
      events.push_back({run.First + run.Count, false, i});
    }
  // A run that ends where another begins shares no cluster with it: closings go first.
  std::sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) {
    return std::tie(a.At, a.Opens, a.Claimant) < std::tie(b.At, b.Opens, b.Claimant);
  });
  std::set<size_t> files, listings;
  // Files holding the clusters now that have not lost any yet: after each judged stretch at most the one
  // that kept it is left, so that every claimant is looked at a bounded number of times.
  std::set<size_t> unjudged;
  std::vector<size_t> holding;
  for (size_t e = 0; e < events.size();) {
    const uint64_t at = events[e].At;
    for (; e < events.size() && events[e].At == at; ++e) {
      const size_t i = events[e].Claimant;
      const bool listing = FClaimants[i].Claim.Listing;
      if (events[e].Opens) {
        (listing ? listings : files).insert(i);
        if (!listing && naming[i] == kNotLost) unjudged.insert(i);
      } else {
        (listing ? listings : files).erase(i);
        unjudged.erase(i);
      }
    }
    const size_t holders = files.size() + listings.size();
    if (holders == 0 || e == events.size()) continue;
    // A listing keeps its clusters from every file (its bytes are a folder's); otherwise the files' bytes.
    size_t keeper = kNone;
    TDoubtReason why = TDoubtReason::FolderListingThere;
    if (!listings.empty()) {
      if (listings.size() == 1) keeper = *listings.begin();
    } else if (holders == 1) {
      keeper = *files.begin();
    } else {
      holding.assign(files.begin(), files.end());
      keeper = keeperOf(holding, why);
    }
    const uint64_t end = events[e].At;
    if (!FStretches.empty() && FStretches.back().End == at && FStretches.back().Keeper == keeper)
      FStretches.back().End = end;
    else
      FStretches.push_back({at, end, keeper});
    if (holders < 2) continue;
    // The dates are weighed once a stretch whose bytes decide nothing has a new loser.
    bool likelierWeighed = false;
    size_t likelier = kNone;
    for (auto it = unjudged.begin(); it != unjudged.end();) {
      if (*it == keeper) {
        ++it;
        continue;
      }
      lose(*it, why);
      if (why == TDoubtReason::SharedOrderUnknown) {
        if (!likelierWeighed) {
          likelierWeighed = true;
          likelier = likelierOf(holding, at, end);
        }
        FPeers[*it].Likelier = likelier;
      }
      naming[*it] = kNaming;
      it = unjudged.erase(it);
    }
    if (files.size() < 2) continue;
    for (size_t i : files)
      if (naming[i] == kNaming && !name(i, files)) naming[i] = kNamed;
  }
}
