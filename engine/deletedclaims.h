#pragma once
// A cluster two deleted files are both read from belongs at most to the one written later: the other
// one's bytes there were overwritten by the later file. Each reader gives the clusters its deleted files
// are read from, with when each was written as its file system tells it; the sweep answers which files
// lose clusters so, and which claimant keeps a given cluster (a wipe writes only the clusters it keeps).

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// When a claimant's clusters were written, compared part by part in order (NTFS: the data's modification
// time, the record's change time, the journal's sequence number). An unknown time is neither earlier nor
// later than any other.
struct TWrittenRank {
  std::array<uint64_t, 3> Parts{};
  bool Known = false;

  static TWrittenRank Unknown() { return {}; }
  static TWrittenRank Of(uint64_t first, uint64_t second = 0, uint64_t third = 0) {
    return {{first, second, third}, true};
  }
};

struct TClaimRun {
  uint64_t First = 0;
  uint64_t Count = 0;
};

struct TDeletedClaimant {
  // Tells one claimant from another: an entry's disk offset, an inode or record number.
  int64_t Key = 0;
  TWrittenRank Written;
  // The listing of a deleted folder still there: the bytes are no file's. It keeps its clusters from every
  // file and is never told itself.
  bool Listing = false;
  std::vector<TClaimRun> Runs;
};

// Not safe for two threads at once: its owner locks.
class TDeletedClaims {
public:
  // Bound of the memory one set of claims takes: runs in all (a claimant is kept only with a run).
  static constexpr size_t kMaxRuns = size_t{1} << 22;

  // Takes a claimant: its runs sorted and joined where they meet, those of no cluster dropped, those past
  // the end of the numbers cut there; one left without a run claims nothing and is not kept. False, and
  // nothing taken, when the key is there already or the bound would be passed.
  bool add(TDeletedClaimant claimant);
  bool has(int64_t key) const { return FIndex.count(key) != 0; }
  // A claimant that is gone (a wiped file) claims nothing any more.
  void remove(int64_t key);
  void clear();
  size_t size() const { return FIndex.size(); }
  size_t runCount() const { return FRunCount; }
  // False after a change that the next answer judges anew.
  bool judged() const { return FJudged; }

  // Whether the claimant loses a cluster it holds: to a listing, to a file written later, or to one whose
  // time ties with its own or is not known (neither can be said to be the later; both lose).
  bool loses(int64_t key);
  const std::unordered_set<int64_t>& losers();
  // Whether the cluster is key's to call its own: no claimant holds it, only key does, or key keeps it from
  // the others. A key that claims nothing keeps no cluster another claims.
  bool keeps(int64_t key, uint64_t cluster);
  // The keys of the claimants that hold the cluster, in the order they were taken.
  std::vector<int64_t> claimantsAt(uint64_t cluster) const;

private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Clusters [First, End) held by the same claimants; Keeper the one that keeps them, kNone where none does.
  struct TStretch {
    uint64_t First = 0;
    uint64_t End = 0;
    size_t Keeper = kNone;
  };
  void judge();

  std::vector<TDeletedClaimant> FClaimants;
  std::unordered_map<int64_t, size_t> FIndex;
  size_t FRunCount = 0;
  bool FJudged = true;
  std::unordered_set<int64_t> FLosers;
  std::vector<TStretch> FStretches;
};
