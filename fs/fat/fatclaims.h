#pragma once
// FAT's claims for the shared sweep over the clusters deleted files are read from: times in whole seconds
// (0 when not known, and only naming the likelier claimant) and the listings of deleted folders. A deleted
// file's chain is gone from the table: its clusters are a guess, the free ones from its first on.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/deletedclaims.h"

struct TClusterClaim {
  // Tells one claimant from another (the disk offset of its directory entry).
  int64_t Key = 0;
  // As the list names it.
  std::string Name;
  // When it was created and last written (Unix seconds); 0 when not known.
  uint32_t Created = 0;
  uint32_t Modified = 0;
  // A live file took the cluster its entry names as its first: its runs begin after it.
  bool FirstTaken = false;
  // The listing of a deleted folder still on the disk there: those bytes are no file's.
  bool Listing = false;
  struct TRun {
    uint32_t First;
    uint32_t Count;
  };
  // In the order the file's read takes them.
  std::vector<TRun> Runs;
  // Where its size went on past the volume's end (at the volume's start): claimed, never read.
  std::vector<TRun> WrapRuns;
};

TDeletedClaimant FatClaimant(const TClusterClaim& claim);

// Keys of the claims that lose a cluster where no claimant's bytes were weighed: to a listing, or to any
// other file (nothing tells whose bytes lie there; all are told).
std::unordered_set<int64_t> FindLostClaims(const std::vector<TClusterClaim>& claims);
