/*
 * Turns each FAT claim into a claimant of the shared sweep, then returns the keys of those that
 * lose clusters.
 */
#include "fs/fat/fatclaims.h"

TDeletedClaimant FatClaimant(const TClusterClaim& claim) {
  TDeletedClaimant c;
  c.Key = claim.Key;
  c.Name = claim.Name;
  c.Written = TWrittenRank::Of(claim.Created, claim.Modified);
  c.Listing = claim.Listing;
  // A claim that is no folder listing counts as guessed: its clusters are the free ones from its
  // first on.
  c.Guessed = !claim.Listing;
  c.FirstNamed = !claim.FirstTaken;
  c.Runs.reserve(claim.Runs.size());
  for (const TClusterClaim::TRun& run : claim.Runs) c.Runs.push_back({run.First, run.Count});
  // Runs that wrapped past the volume's end go to Beyond, apart from the runs read.
  for (const TClusterClaim::TRun& run : claim.WrapRuns) c.Beyond.push_back({run.First, run.Count});
  return c;
}

std::unordered_set<int64_t> FindLostClaims(const std::vector<TClusterClaim>& claims) {
  TDeletedClaims sweep;
  for (const TClusterClaim& claim : claims) sweep.add(FatClaimant(claim));
  return sweep.losers();
}
