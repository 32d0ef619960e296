#pragma once
// FAT's claims for the shared sweep over the clusters deleted files are read from: times in whole seconds
// (0 when not known) and the listings of deleted folders.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "engine/deletedclaims.h"

struct TClusterClaim {
  // Tells one claimant from another (the disk offset of its directory entry).
  int64_t Key = 0;
  // When its clusters were written (Unix seconds); 0 when not known, which no time is later than.
  uint32_t Written = 0;
  // The listing of a deleted folder still on the disk there: those bytes are no file's.
  bool Listing = false;
  struct TRun {
    uint32_t First;
    uint32_t Count;
  };
  std::vector<TRun> Runs;
};

TDeletedClaimant FatClaimant(const TClusterClaim& claim);

// Keys of the claims that lose a cluster: to a listing, to a file written later, or to one whose time
// ties with theirs or is not known (neither can be said to be the later; both are told).
std::unordered_set<int64_t> FindLostClaims(const std::vector<TClusterClaim>& claims);
