#pragma once
// The rests of entry sets that a folder's cluster boundary cut. A deleted folder's clusters lie apart from
// each other once its chain is gone, so a set begun at the end of one cluster goes on at the start of
// another the scan meets anywhere among the free clusters. The secondary entries a cluster begins with are
// kept; a cut set is joined with the rest whose entries complete its checksum, its name's length and hash.

#include <cstddef>
#include <cstdint>
#include <vector>

struct TExFATEntrySet;
class TExFATVolume;

class TExFATSetTails {
public:
  // A set has at most a stream extension and 17 name entries after its file entry.
  static constexpr size_t kMaxEntries = 18;
  // Enough for the folders of a large card; past it the rests are not kept.
  static constexpr size_t kMaxTails = 16384;

  // Keeps the secondary entries that bytes (the first of a cluster, at disk offset ofs) begin with.
  void note(int64_t ofs, const uint8_t* bytes, int64_t length);
  size_t count() const { return FTails.size(); }
  // Completes a cut set from the rest that fits it: its stream extension where the cut left none, and its
  // name. False, and the set unchanged, where none fits.
  bool complete(TExFATEntrySet& set, const TExFATVolume& volume) const;
  // Completes a cut set from the entries at ofs that the cut folder's own link names as its next cluster:
  // its rest whatever its checksum says, as a set within one cluster is taken. False, and the set
  // unchanged, where those entries are not the rest the set needs.
  static bool completeFromLinked(TExFATEntrySet& set, const TExFATVolume& volume, int64_t ofs, const uint8_t* bytes,
                                 int64_t length);

private:
  struct TTail {
    int64_t Ofs;
    std::vector<uint8_t> Entries;  // whole entries, 32 bytes each
  };
  std::vector<TTail> FTails;
};
