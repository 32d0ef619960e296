#pragma once
// A cluster two deleted files are both read from holds the bytes of one of them at most. Each reader gives
// the clusters its deleted files are read from; where files share a cluster, only their own bytes decide:
// a file that does not begin as its kind must does not hold its bytes there, and a file whose kind's check
// passes on the bytes its save reads keeps what it claims. Where the bytes decide nothing, every claimant
// is told: no time stamp makes a file whole (times are copied with files, clocks are reset). The dates
// only name the likelier claimant. The sweep answers which files lose clusters so, why, the files each
// shares them with, and which claimant keeps a given cluster (a wipe writes only the clusters it keeps).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/contentkind.h"
#include "engine/kindsignature.h"
#include "engine/params.h"

// When a claimant's clusters were written, as several times the file system keeps (FAT, exFAT: created and
// modified; NTFS: the data's modification time, the record's change time, the journal's sequence number;
// ext2: the deletion and change times). A part of 0 is not known. One claimant was written after another
// only where a part both know says so and none says otherwise (equal parts say nothing). Such an order
// only names the likelier claimant to the person: a copy keeps its source's times, a camera whose clock
// was reset dates new shots years back, and a driver may keep no journal.
struct TWrittenRank {
  std::array<uint64_t, 3> Parts{};
  bool Known = false;

  static TWrittenRank Unknown() { return {}; }
  static TWrittenRank Of(uint64_t first, uint64_t second = 0, uint64_t third = 0) {
    return {{first, second, third}, first != 0 || second != 0 || third != 0};
  }
  // A part both know is later here than there, and none is earlier.
  bool laterThan(const TWrittenRank& other) const;
};

struct TClaimRun {
  uint64_t First = 0;
  uint64_t Count = 0;
};

struct TDeletedClaimant {
  // Tells one claimant from another: an entry's disk offset, an inode or record number.
  int64_t Key = 0;
  // As the list names it: the other claimants' told states name it.
  std::string Name;
  TWrittenRank Written;
  // The listing of a deleted folder still there: the bytes are no file's. It keeps its clusters from every
  // file and is never told itself.
  bool Listing = false;
  // No chain and no record keep where its clusters lie: its read runs along the free clusters from its
  // first, through its size, as a file written into free space lies. It claims all its size spans, where
  // another deleted file may begin too, as far as its own bytes carry it (see TClaimBytes).
  bool Guessed = false;
  // Its first run begins on the cluster its entry names as its first (not where a live file took that one
  // and its runs begin after it): a file that begins on a stretch is likelier there than a guess that runs
  // into it.
  bool FirstNamed = true;
  // In the order its save reads them.
  std::vector<TClaimRun> Runs;
  // Clusters its size claims past the last its read takes: where the writing most likely went on (allocation
  // wraps at the volume's end). Claimed, never read; dropped where its bytes break within its read.
  std::vector<TClaimRun> Beyond;
};

// What a claimant's own bytes say, read as its save reads them.
struct TClaimBytes {
  static constexpr uint64_t kAll = std::numeric_limits<uint64_t>::max();
  // Its first bytes begin as its kind must (or do not, as a text whose first cluster holds bytes no text
  // holds); Unknown for a kind without a fixed start, or where its first cluster is no longer its own to
  // test (a live file holds it).
  TKindFit Start = TKindFit::Unknown;
  // Its kind's check on the bytes its save reads.
  TContentFit Check = TContentFit::Unknown;
  // The clusters from its start before the one where its check broke: a guessed read claims no more.
  uint64_t SoundClusters = kAll;
  // The time a camera kept in the bytes (a photo's or a RAW file's) agrees with the time the entry says it
  // was written, within a day (the camera's zone is not known), or does not; Unknown where the bytes keep
  // none. Files that begin on the same cluster read the same first bytes: those are more likely the start
  // of the one whose time they agree with. A capture time says when a picture was taken, not when it was
  // written (an edited copy keeps it): it names the likelier claimant and decides nothing.
  enum class TDated { Unknown, Agrees, Disagrees } Dated = TDated::Unknown;

  // The bytes bear another file's start, or break its kind: they are not all its own.
  bool notItsOwn() const { return Start == TKindFit::DoesNotFit || Check == TContentFit::DoesNotFit; }
  // Its kind's own start and check hold up. A name whose kind has no fixed start (a text, a log) proves
  // nothing, whatever kind its bytes look like.
  bool proven() const { return Start == TKindFit::Fits && Check == TContentFit::Fits; }
};

// Weighs a deleted file's bytes by its name's kind (a text's must be text): read gives its bytes from its
// start, as its save reads them (size bytes). A read of a cluster size of 0 claims all it reads. written is when its entry says it
// was last written (Unix seconds, 0 when not known).
TClaimBytes WeighClaimBytes(const std::string& name, int64_t size, int64_t clusterSize, int64_t written,
                            const TContentReader& read);

// Not safe for two threads at once: its owner locks. Taking a claimant, weighing one and asking who holds a
// cluster cost about what that claimant's runs and the few that meet them do; asking who loses judges every
// claim anew after a change.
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

  // The files (not listings) that share a cluster with another file and whose bytes were not weighed yet:
  // the reader weighs each one's bytes and hands them back through weigh before it asks who loses.
  std::vector<int64_t> toWeigh();
  // What the claimant's bytes say. A guessed claimant is cut to the clusters its bytes carry.
  void weigh(int64_t key, const TClaimBytes& bytes);
  bool weighed(int64_t key) const;

  // Whether the claimant loses a cluster it holds, and why (None when it does not): its bytes are not its
  // own where it shares a cluster, another's bytes (or a deleted folder's listing) prove that file there,
  // or the bytes tell nothing of whose bytes lie there (then every claimant loses).
  bool loses(int64_t key);
  TDoubtReason lossReason(int64_t key);
  // The others a loser shares clusters with, and the one the dates make likelier where the bytes decide
  // nothing; empty for a claimant that loses nothing.
  TDoubtPeers peersOf(int64_t key);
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
  struct TEntry {
    TDeletedClaimant Claim;
    // Where its read begins.
    uint64_t FirstCluster = 0;
    // A guessed claimant's runs in read order, as its read takes them whole (not those beyond); empty otherwise.
    std::vector<TClaimRun> ReadOrder;
    uint64_t ReadClusters = 0;
    TClaimBytes Bytes;
    bool Weighed = false;
    // A file whose runs meet another file's.
    bool Shares = false;
  };
  // Where runs lie, so that those meeting a run are found without going through all: clusters in buckets,
  // each listing the runs that reach into it; a run over many buckets is kept aside.
  class TRunIndex {
  public:
    void add(const TClaimRun& run, size_t who);
    void remove(const TClaimRun& run, size_t who);
    // Appends who holds each run that shares a cluster with [first, end) (a claimant once per such run).
    void meeting(uint64_t first, uint64_t end, std::vector<size_t>& out) const;

  private:
    static constexpr unsigned kShift = 12;
    static constexpr uint64_t kMaxBuckets = 16;
    struct TRef {
      uint64_t First;
      uint64_t End;
      size_t Who;
    };
    std::unordered_map<uint64_t, std::vector<TRef>> FBuckets;
    std::vector<TRef> FWide;
    size_t FRefs = 0;
  };

  // Sorts and joins runs in place; false when none is left.
  static bool Normalise(std::vector<TClaimRun>& runs);
  // The first clusters runs take in read order, sorted and joined.
  static std::vector<TClaimRun> FirstOf(const std::vector<TClaimRun>& order, uint64_t clusters);
  bool present(size_t i) const;
  void indexRuns(size_t i, bool on);
  // The files whose runs meet the claimant's are to be looked at again (its runs shrink or go).
  void unsettleNeighbours(size_t i);
  void judge();
  // Who of the holders of one stretch keeps it by their bytes, and why each other loses.
  size_t keeperOf(const std::vector<size_t>& files, TDoubtReason& why) const;
  // Of the holders of the stretch [at, end) whose bytes decide nothing, the one the dates make likelier;
  // kNone where they do not agree.
  size_t likelierOf(const std::vector<size_t>& files, uint64_t at, uint64_t end) const;
  void lose(size_t i, TDoubtReason why);
  // Names the other holders of a stretch to each loser still naming; false once its names are complete.
  bool name(size_t i, const std::set<size_t>& files);

  // The others named to a loser, and the likelier one (kNone where none).
  struct TPeers {
    std::vector<size_t> Others;
    bool More = false;
    size_t Likelier = kNone;
  };

  std::vector<TEntry> FClaimants;
  std::unordered_map<int64_t, size_t> FIndex;
  size_t FRunCount = 0;
  bool FJudged = true;
  // No file was taken since toWeigh last found none to weigh.
  bool FAllWeighed = true;
  // Where the claimants' runs lie.
  TRunIndex FClaimIndex;
  // Files whose sharing is to be looked at again before toWeigh answers.
  std::vector<size_t> FUnsettled;
  std::unordered_set<int64_t> FLosers;
  std::unordered_map<int64_t, TDoubtReason> FReasons;
  std::unordered_map<size_t, TPeers> FPeers;
  std::vector<TStretch> FStretches;
};
