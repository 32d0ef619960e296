#pragma once
// The deleted files of an exFAT volume as claimants of the clusters they are read from: a cluster two
// deleted entries claim holds the bytes of one of them at most, which their own bytes tell first.

class TDeletedClaims;
class TExFATVolume;

// Finds the deleted files the volume lists (its folder tree from the root and the runs of entries a scan
// found), walks where each one's data lie and adds them, keyed by the disk offset of their entry sets and
// ranked by their creation and modification stamps; then weighs the bytes of those that share clusters.
// Bounded on any volume.
void GatherExFATDeletedClaims(TExFATVolume& volume, TDeletedClaims& claims);
