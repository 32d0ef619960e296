#include "fs/exfat/exfatclaims.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/deletedclaims.h"
#include "fs/exfat/exfatdeletedwalk.h"
#include "fs/exfat/exfatdirparser.h"
#include "fs/exfat/exfatvolume.h"

using enum TLogLevel;

namespace {
// Bounds of the walk over a volume's folders and of the comparison.
constexpr size_t kMaxFolders = 65536;
constexpr size_t kMaxFiles = 1 << 20;

struct TClaimant {
  int64_t fileOfs = 0;
  std::string name;
  uint32_t first = 0;
  // The bytes its save reads from the disk, and those after them up to its data length (zeros).
  int64_t bytes = 0;
  int64_t dataLength = 0;
  bool contiguous = false;
  TWrittenRank written;
  // When it was last written, in seconds.
  uint32_t modified = 0;
};

struct TFolder {
  uint32_t cluster = 0;
  bool contiguous = false;
  int64_t dataLength = 0;
};

// Takes the sets of a listing: deleted files to compare, folders to walk next.
class TClaimsVisitor : public TExFATDirectoryVisitor {
public:
  TClaimsVisitor(TExFATVolume& volume, std::vector<TClaimant>& files, std::deque<TFolder>& folders)
      : TExFATDirectoryVisitor(nullptr, "TClaimsVisitor"), FVolume(volume), FFiles(files), FFolders(folders) {}

  void visitLabel(const std::string&) override {}
  void visitBitmap() override {}
  void visitUpcaseTable(uint32_t) override {}
  void visitFile() override {
    const TExFATEntrySet& s = FParser->set();
    if (!FSets.insert(s.fileOfs).second) return;
    const bool contiguous = (s.secondaryFlags & 0x02) != 0;
    if (s.attributes & 0x10) {
      if (FVolume.isValidCluster(s.firstCluster) && FFolderSeen.insert(s.firstCluster).second &&
          FFolderSeen.size() <= kMaxFolders)
        FFolders.push_back({s.firstCluster, contiguous, s.dataLength});
      return;
    }
    if (!s.deleted || !FVolume.isValidCluster(s.firstCluster) || FFiles.size() >= kMaxFiles) return;
    const int64_t bytes = std::min(s.validDataLength, s.dataLength);
    if (bytes <= 0) return;
    // A time not known cannot tell which came later: both are told, as for a tie.
    const auto rank = TWrittenRank::Of(static_cast<uint64_t>(std::max<int64_t>(0, ExFATCreatedAt(s))),
                                       static_cast<uint64_t>(std::max<int64_t>(0, ExFATWrittenAt(s))));
    FFiles.push_back({s.fileOfs, s.name(), s.firstCluster, bytes, s.dataLength, contiguous, rank, s.modified});
  }

  std::unordered_set<uint32_t> FFolderSeen;

private:
  TExFATVolume& FVolume;
  std::vector<TClaimant>& FFiles;
  std::deque<TFolder>& FFolders;
  std::unordered_set<int64_t> FSets;
};

// The bytes of a deleted file as its save reads them: along the clusters its walk found, zeros past the
// bytes written.
int32_t ReadAlong(TExFATVolume& volume, const std::vector<TExFATClusterRun>& runs, int64_t written, int64_t offset,
                  uint8_t* buffer, int32_t count) {
  const int64_t size = volume.superBlock->clustersize;
  int32_t done = 0;
  while (done < count) {
    const int64_t at = offset + done;
    if (at >= written) {
      std::memset(buffer + done, 0, static_cast<size_t>(count - done));
      return count;
    }
    int64_t start = 0;
    const TExFATClusterRun* run = nullptr;
    for (const TExFATClusterRun& r : runs) {
      if (at / size < start + r.count) {
        run = &r;
        break;
      }
      start += r.count;
    }
    if (!run) return done;
    const int64_t within = at - start * size;
    const auto piece = static_cast<int32_t>(std::min<int64_t>({count - done, run->count * size - within, written - at}));
    if (!volume.getDisk()->read(volume.clusterDiskOffset(run->first) + within, static_cast<uint32_t>(piece), buffer + done))
      return done;
    done += piece;
  }
  return done;
}

}  // namespace

void GatherExFATDeletedClaims(TExFATVolume& volume, TDeletedClaims& claims) {
  claims.clear();
  if (!volume.bitmapLoaded || volume.superBlock->clustersize == 0) return;
  std::vector<TClaimant> files;
  std::deque<TFolder> folders;
  TClaimsVisitor visitor(volume, files, folders);
  const auto root = static_cast<uint32_t>(volume.superBlock->rootdircluster);
  try {
    if (volume.isValidCluster(root) && visitor.FFolderSeen.insert(root).second) folders.push_back({root, false, 0});
    // The runs a scan found are listed whether or not a folder of the tree points at them.
    for (uint32_t i = 0; i < volume.entrySequenceCount(); ++i) {
      const TDirEntriesSeq* seq = volume.entrySequence(i);
      auto parser = TExFATDirectoryParser::CreateAtOffset(&volume, seq->startOfs);
      parser->maxEntries = seq->entryCount;
      parser->parse(&visitor, true);
    }
    for (size_t walked = 0; !folders.empty() && walked < kMaxFolders; ++walked) {
      const TFolder folder = folders.front();
      folders.pop_front();
      auto parser = TExFATDirectoryParser::CreateAtCluster(&volume, folder.cluster, folder.contiguous, folder.dataLength);
      parser->parse(&visitor, true);
    }
  } catch (const std::exception& e) {
    volume.LogFmt(ERROR, "deleted files could not all be found for their comparison: %s", e.what());
  }

  const int64_t clusterSize = volume.superBlock->clustersize;
  // The files whose bytes are theirs to weigh (their first cluster is free), by key.
  std::unordered_map<int64_t, const TClaimant*> weighable;
  TExFATDeletedWalk walk;
  for (const TClaimant& f : files) {
    const int64_t clusters = (f.bytes + clusterSize - 1) / clusterSize;
    if (!WalkDeletedFile(volume, f.first, clusters, f.contiguous, walk)) continue;
    TDeletedClaimant claimant;
    claimant.Key = f.fileOfs;
    claimant.Name = f.name;
    claimant.Written = f.written;
    claimant.Guessed = walk.guessed;
    claimant.FirstNamed = volume.isClusterFree(f.first);
    // A file whose first cluster a live file took is told so, and its bytes there are that file's; the
    // free clusters after it, as far as its size spans, are still its own to claim from the files beneath
    // them. Past that span its chain is lost and the walk stepped over the live file: nothing there is
    // known to be its.
    const bool firstTaken = !volume.isClusterFree(f.first);
    const uint64_t from = firstTaken ? uint64_t{f.first} + 1 : 0;
    const uint64_t to = firstTaken ? uint64_t{f.first} + static_cast<uint64_t>(clusters) : UINT64_MAX;
    for (const TExFATClusterRun& r : walk.runs) {
      const uint64_t first = std::max<uint64_t>(r.first, from), end = std::min<uint64_t>(uint64_t{r.first} + r.count, to);
      if (first < end) claimant.Runs.push_back({first, end - first});
    }
    // A guess that met the volume's end: the rest was written where allocation went on, in the free clusters
    // from the volume's start up to its own first.
    for (int64_t left = clusters - walk.clusters, c = volume.nextFreeCluster(2); walk.wrapped && left > 0 && c >= 2 &&
                                                                              c < int64_t{f.first};
         --left, c = volume.nextFreeCluster(static_cast<uint32_t>(c) + 1)) {
      if (!claimant.Beyond.empty() && claimant.Beyond.back().First + claimant.Beyond.back().Count == uint64_t(c))
        ++claimant.Beyond.back().Count;
      else
        claimant.Beyond.push_back({uint64_t(c), 1});
    }
    if (claimant.Runs.empty() && claimant.Beyond.empty()) continue;
    if (!firstTaken) weighable[f.fileOfs] = &f;
    if (!claims.add(std::move(claimant))) {
      volume.Log(WARNING, "too many deleted files share clusters; the comparison stops");
      break;
    }
  }
  for (const int64_t key : claims.toWeigh()) {
    TClaimBytes bytes;
    const auto it = weighable.find(key);
    if (it != weighable.end() &&
        WalkDeletedFile(volume, it->second->first, (it->second->bytes + clusterSize - 1) / clusterSize,
                        it->second->contiguous, walk)) {
      const TClaimant& f = *it->second;
      bytes = WeighClaimBytes(f.name, f.dataLength, clusterSize, f.modified, [&](int64_t ofs, void* b, int32_t n) {
        return ReadAlong(volume, walk.runs, f.bytes, ofs, static_cast<uint8_t*>(b), n);
      });
    }
    claims.weigh(key, bytes);
  }
  const size_t lost = claims.losers().size();
  if (lost > 0) volume.LogFmt(INFO, "deleted files that share clusters with another deleted file and are told: %d of %d", lost, files.size());
}
