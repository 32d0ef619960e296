#pragma once
// The deleted files of an exFAT volume as claimants of the clusters they are read from: a cluster two
// deleted entries claim holds the bytes of one of them at most, which only their own bytes tell.

class TDeletedClaims;
class TExFATVolume;

// Finds the deleted files the volume lists (its folder tree from the root and the runs of entries a scan
// found), walks where each one's data lie and adds them, keyed by the disk offset of their entry sets and
// dated by their creation and modification stamps (which only name the likelier claimant); then weighs the
// bytes of those that share clusters.
// Bounded on any volume.
void GatherExFATDeletedClaims(TExFATVolume& volume, TDeletedClaims& claims);
