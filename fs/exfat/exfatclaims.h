#pragma once
// Which deleted files of an exFAT volume lose clusters to a deleted file written after them: a cluster two
// deleted entries claim holds at most the bytes of the one written later.

#include <cstddef>
#include <cstdint>
#include <unordered_set>

class TExFATVolume;

class TExFATDeletedClaims {
public:
  // Finds the deleted files the volume lists (its folder tree from the root and the runs of entries a scan
  // found), walks where each one's data lie and compares them. Bounded on any volume.
  void build(TExFATVolume& volume);
  // The file whose entry set starts at this disk offset shares clusters with a deleted file written after
  // it, or at the same time.
  bool claimedLater(int64_t fileOfs) const { return FClaimed.count(fileOfs) != 0; }
  size_t claimedCount() const { return FClaimed.size(); }

private:
  std::unordered_set<int64_t> FClaimed;
};
