// The end of the lost-file scan: the records a volume left, given to the volume rebuilt for them, that claim the
// same clusters are weighed as the deleted-file scan weighs them. A record still in use when the volume was
// formatted again held its clusters then, as $Bitmap held them for it: a deleted record read from one of them lost
// it to that file, written after it was deleted. Between deleted records, and between records in use (of two
// volumes that lay there one after the other), only their bytes decide; where they cannot, every claimant is told.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/logging.h"
#include "engine/deletedclaims.h"
#include "engine/recovery.h"
#include "fs/ntfs/ntfsanalyser.h"
#include "fs/ntfs/ntfsscanparts.h"
#include "fs/ntfs/ntfsvolume.h"

using namespace NtfsScan;

namespace {
// A file a found record names: its record, and the clusters its read takes.
struct TFoundFile {
  TFileRecord* Rec = nullptr;
  std::vector<TClaimRun> Runs;
};

// Clusters [First, End) files in use held, with the first of those files.
struct THeldStretch {
  uint64_t First = 0, End = 0;
  std::vector<size_t> Holders;
};

// The clusters the files hold, joined where their runs meet, each stretch naming a few of its holders.
std::vector<THeldStretch> HeldStretches(const std::vector<TFoundFile>& files) {
  std::vector<THeldStretch> runs;
  for (size_t i = 0; i < files.size(); ++i)
    for (const TClaimRun& r : files[i].Runs) runs.push_back({r.First, r.First + r.Count, {i}});
  std::sort(runs.begin(), runs.end(), [](const THeldStretch& a, const THeldStretch& b) { return a.First < b.First; });
  std::vector<THeldStretch> out;
  for (THeldStretch& r : runs) {
    if (out.empty() || r.First >= out.back().End) {
      out.push_back(std::move(r));
      continue;
    }
    THeldStretch& last = out.back();
    last.End = std::max(last.End, r.End);
    const size_t holder = r.Holders.front();
    if (last.Holders.size() <= TDoubtPeers::kNamed &&
        std::find(last.Holders.begin(), last.Holders.end(), holder) == last.Holders.end())
      last.Holders.push_back(holder);
  }
  return out;
}

// The holders of the stretches that meet [first, end).
void HoldersMeeting(const std::vector<THeldStretch>& held, uint64_t first, uint64_t end, std::vector<size_t>& out) {
  auto it = std::upper_bound(held.begin(), held.end(), first, [](uint64_t c, const THeldStretch& s) { return c < s.End; });
  for (; it != held.end() && it->First < end; ++it) out.insert(out.end(), it->Holders.begin(), it->Holders.end());
}

TDoubtPeers PeersNamed(const std::vector<TFoundFile>& files, std::vector<size_t> who) {
  std::sort(who.begin(), who.end());
  who.erase(std::unique(who.begin(), who.end()), who.end());
  TDoubtPeers peers;
  for (size_t k : who) {
    if (peers.Names.size() == TDoubtPeers::kNamed) {
      peers.More = true;
      break;
    }
    peers.Names.push_back(files[k].Rec->FileName());
  }
  return peers;
}

TClaimBytes BytesOf(TFileRecord* r, int64_t clusterSize) {
  const int64_t size = r->dataObj ? r->dataObj->DataSize() : 0;
  return WeighClaimBytes(r->FileName(), size, clusterSize, r->ModifiedTime(), [r](int64_t ofs, void* b, int32_t n) {
    int64_t pos = ofs;
    uint32_t got = 0;
    r->ReadData(pos, static_cast<uint32_t>(n), b, static_cast<uint32_t>(n), got, true);
    return static_cast<int32_t>(got);
  });
}
}  // namespace

void TNTFSAnalyser::WeighFoundClaims(TNTFSVolume* v, const std::vector<TFileRecord*>& records) {
  const int64_t clusterSize = v->Params ? v->Params->BytesPerClus : 0;
  if (clusterSize <= 0) return;
  // The files whose data this volume reads: in use when it was formatted again, or deleted before.
  std::vector<TFoundFile> inUse, deleted;
  for (TFileRecord* r : records) {
    if (r->Volume != v || !(r->State & TRecState::REC_ASSIGNED) || !r->isValid() || r->BaseRecord || r->IsDirectory() ||
        (r->State & (TRecState::REC_VIRTUAL | TRecState::REC_CLUSTERSIZEUNKNOWN)))
      continue;
    TFoundFile f{r, {}};
    for (const TFileRecord::TClusterRun& run : r->DataClusters())
      if (run.Lcn >= 0 && run.Count > 0) f.Runs.push_back({static_cast<uint64_t>(run.Lcn), static_cast<uint64_t>(run.Count)});
    if (!f.Runs.empty()) ((r->RecordFlags & 1) ? inUse : deleted).push_back(std::move(f));
  }
  if (FEngine->cancelOperation) return;
  auto tell = [&](TFileRecord* r, TDoubtReason why, TDoubtPeers peers) {
    v->FoundDoubts.try_emplace(r, TNTFSVolume::TFoundDoubt{why, std::move(peers)});
  };
  // A deleted record read from a cluster a file in use held: that file was written there after it.
  const std::vector<THeldStretch> held = HeldStretches(inUse);
  std::vector<bool> firstTaken(deleted.size(), false);
  // The deleted files each file in use met.
  std::unordered_map<size_t, std::vector<size_t>> met;
  int64_t took = 0;
  std::vector<size_t> who;
  for (size_t i = 0; i < deleted.size(); ++i) {
    who.clear();
    for (const TClaimRun& run : deleted[i].Runs) HoldersMeeting(held, run.First, run.First + run.Count, who);
    if (who.empty()) continue;
    std::vector<size_t> first;
    HoldersMeeting(held, deleted[i].Runs.front().First, deleted[i].Runs.front().First + 1, first);
    firstTaken[i] = !first.empty();
    for (size_t k : who) met[k].push_back(i);
    tell(deleted[i].Rec, TDoubtReason::NewerFileTook, PeersNamed(inUse, who));
    ++took;
  }
  // A file in use whose bytes there are not its kind's was not the one written last: its bytes are another's.
  for (const auto& [k, others] : met) {
    if (FEngine->cancelOperation) return;
    if (BytesOf(inUse[k].Rec, clusterSize).notItsOwn())
      tell(inUse[k].Rec, TDoubtReason::SharedNotItsKind, PeersNamed(deleted, others));
  }
  // Among records of one kind, as the deleted-file scan weighs its deleted files: by their bytes only.
  int64_t shared = 0;
  auto weighAmong = [&](std::vector<TFoundFile>& files, const std::vector<bool>* notWeighable) {
    std::vector<TOwnedRun> owned;
    for (size_t i = 0; i < files.size(); ++i)
      for (const TClaimRun& r : files[i].Runs) owned.push_back({r.First, r.Count, &files[i]});
    const std::unordered_set<const void*> sharing = OwnersSharingClusters(std::move(owned));
    if (sharing.empty()) return;
    TDeletedClaims claims;
    std::vector<size_t> taken;
    for (size_t i = 0; i < files.size(); ++i) {
      if (!sharing.count(&files[i])) continue;
      TFileRecord* r = files[i].Rec;
      TDeletedClaimant c;
      c.Key = static_cast<int64_t>(i);
      c.Name = r->FileName();
      c.Written = TWrittenRank::Of(r->SIModifiedFileTime, r->SIMFTChangeFileTime, r->LogSeqNo);
      c.Runs = files[i].Runs;
      if (claims.add(std::move(c)))
        taken.push_back(i);
      else
        LogFmt(TLogLevel::WARNING, "FindLostFilesEnd: the clusters of the found record of %s are not compared with the others'",
               r->FileName());
    }
    for (const int64_t key : claims.toWeigh()) {
      if (FEngine->cancelOperation) return;
      const auto i = static_cast<size_t>(key);
      // Its first cluster is another file's now: its bytes there are not its own to weigh.
      claims.weigh(key, notWeighable && (*notWeighable)[i] ? TClaimBytes() : BytesOf(files[i].Rec, clusterSize));
    }
    for (size_t i : taken) {
      const TDoubtReason lost = claims.lossReason(static_cast<int64_t>(i));
      if (lost == TDoubtReason::None) continue;
      if (!v->FoundDoubts.count(files[i].Rec)) ++shared;
      tell(files[i].Rec, lost, claims.peersOf(static_cast<int64_t>(i)));
    }
  };
  weighAmong(deleted, &firstTaken);
  weighAmong(inUse, nullptr);
  if (took > 0 || shared > 0)
    LogFmt(TLogLevel::INFO,
           "FindLostFilesEnd: volume \"%s\": %d deleted files are read from clusters files in use took, %d more share "
           "clusters with other found files and are told",
           v->FName, took, shared);
}
