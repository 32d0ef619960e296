#include "fs/exfat/exfatclaims.h"

#include <algorithm>
#include <deque>
#include <exception>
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
  uint32_t first = 0;
  int64_t clusters = 0;
  bool contiguous = false;
  int64_t writtenAt = 0;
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
    const int64_t size = FVolume.superBlock->clustersize;
    if (bytes <= 0 || size <= 0) return;
    FFiles.push_back({s.fileOfs, s.firstCluster, (bytes + size - 1) / size, contiguous, ExFATWrittenAt(s)});
  }

  std::unordered_set<uint32_t> FFolderSeen;

private:
  TExFATVolume& FVolume;
  std::vector<TClaimant>& FFiles;
  std::deque<TFolder>& FFolders;
  std::unordered_set<int64_t> FSets;
};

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

  TExFATDeletedWalk walk;
  for (const TClaimant& f : files) {
    // A chained file whose first cluster a live file took is read along that file's chain: told already.
    if (!f.contiguous && !volume.isClusterFree(f.first)) continue;
    if (!WalkDeletedFile(volume, f.first, f.clusters, f.contiguous, walk)) continue;
    TDeletedClaimant claimant;
    claimant.Key = f.fileOfs;
    // A time not known cannot tell which came later: both are told, as for a tie.
    claimant.Written = f.writtenAt != 0 ? TWrittenRank::Of(static_cast<uint64_t>(f.writtenAt)) : TWrittenRank::Unknown();
    for (const TExFATClusterRun& r : walk.runs) claimant.Runs.push_back({r.first, r.count});
    if (!claims.add(std::move(claimant))) {
      volume.Log(WARNING, "too many deleted files share clusters; the comparison stops");
      break;
    }
  }
  const size_t lost = claims.losers().size();
  if (lost > 0) volume.LogFmt(INFO, "deleted files that a later deleted file's clusters overlap: %d of %d", lost, files.size());
}
