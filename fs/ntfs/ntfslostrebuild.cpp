// The end of the lost-file scan: volumes rebuilt from the structures found (a folder's first index block, the
// places of attribute lists, $MFT records), the volumes prepared, the records given to them, and what no
// volume keeps freed.

#include "fs/ntfs/ntfsanalyser.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <memory>
#include <vector>

#include "core/byteorder.h"
#include "core/hashtable.h"
#include "core/lang.h"
#include "core/ranges.h"
#include "engine/recovery.h"
#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsitems.h"
#include "fs/ntfs/ntfsscanparts.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using namespace TRecParse;
using namespace NtfsScan;

namespace {
// Found records weighed for each place a $MFT record may give: the matches of a right place are many.
constexpr size_t kMaxPlacingRecords = 65536;
}  // namespace

bool TNTFSAnalyser::KeepGoing(double percent, bool forced) {
  if (FEndCanceled || FEngine->cancelOperation) return !(FEndCanceled = true);
  if (!FEngine->fireProgressEvent(percent, forced)) FEndCanceled = true;
  return !FEndCanceled;
}

void TNTFSAnalyser::FindLostFilesEnd() {
  TNTFSRecordPools* pools = RecordPools.get();
  try {
    if (!pools || !indexPoolMFTNo) return;
    auto counts = [&]() {
      LogFmt(TLogLevel::INFO,
             "FindLostFilesEnd: reconstructedVolumes.size=%d; indexPoolMFTNo.count=%d, recordPoolPMFTNo.count=%d, "
             "recordPoolSMFTNo.count=%d",
             static_cast<int64_t>(reconstructedVolumes.size()), indexPoolMFTNo->Count(), pools->PMFTNo->Count(),
             pools->SMFTNo->Count());
    };
    ResolveUnnamedBaseRecords(false);
    counts();
    if (pools->PMFTNo->Count() == 0) {
      Log(TLogLevel::INFO, "FindLostFilesEnd: recordPoolPMFTNo.Count=0. There are no NTFS structures to reconstruct!");
    } else {
      if (!FEngine->cancelOperation) ReconstructVolumes();
      if (!FEngine->cancelOperation && !FEndCanceled) ReconstructFromListPlaces();
      if (!FEngine->cancelOperation && !FEndCanceled) ReconstructFromMftRecords();
      counts();
      FreeIndexPool();
      PrepareVolumes();
      ResolveUnnamedBaseRecords(true);
      if (!FEngine->cancelOperation && !FEndCanceled) AssignItems();
      if (!FEngine->cancelOperation && !FEndCanceled) {
        // Weighed before any of their items is made: each item is told as it is made.
        std::vector<TFileRecord*> found;
        for (void* p : AllValues(pools->PMFTNo)) found.push_back(static_cast<TFileRecord*>(p));
        for (TNTFSVolume* v : reconstructedVolumes)
          if (v && v->hasFlag(TVolumeFlag::flag_pooled) && !v->hasFlag(TVolumeFlag::flag_fsoriginal))
            WeighFoundClaims(v, found);
      }
      for (size_t i = 0; i < reconstructedVolumes.size(); ++i) {
        TNTFSVolume* v = reconstructedVolumes[i];
        if (!v) continue;
        LogFmt(TLogLevel::INFO, "FindLostFilesEnd: volume \"%s\", diskOffset=%d, condition=0x%x, BytesPerClus=%d",
               v->FName, v->getDiskOffset(), v->flags(), v->Params->BytesPerClus);
        TVolumeItem* root = v->getRootItem();
        if (root && !v->hasFlag(TVolumeFlag::flag_fsoriginal) && !v->hasFlag(TVolumeFlag::flag_addedToGUI)) {
          if (!root->hasChildren()) root->addChildren(0, 0);
          if (!root->hasChildren()) {
            LogFmt(TLogLevel::INFO, "FindLostFilesEnd: volume \"%s\" at diskofs=%d is empty", v->FName,
                   v->getDiskOffset());
            v->setFlag(TVolumeFlag::flag_keep, false);
          } else if (FEngine->liveSpace().covers(v->getDiskOffset())) {
            // Records an older volume left where a volume lives now: their clusters may be its own now.
            FEngine->liveSpace().tellFilesBelow(root, [this] { return bool(FEngine->cancelOperation); });
          }
        }
        if (v->hasFlag(TVolumeFlag::flag_addedToGUI)) continue;  // the engine's already
        if (!v->hasFlag(TVolumeFlag::flag_keep)) {
          Log(TLogLevel::INFO, "FindLostFilesEnd: freeing volume \"" + v->FName + "\"");
          delete v;
          reconstructedVolumes[i] = nullptr;
        } else if (v->hasFlag(TVolumeFlag::flag_addToGUI)) {
          LogFmt(TLogLevel::INFO, "FindLostFilesEnd: adding volume \"%s\" to GUI", v->FName);
          v->setFlag(TVolumeFlag::flag_addedToGUI, true);
          FEngine->addVolume(TFileSystemType::NTFS, v);
        }
      }
      FEngine->fireItemChanged(FEngine->FRootItem);
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindLostFilesEnd: EXCEPTION  occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
  FreeLostFileScan();
}

void TNTFSAnalyser::ResolveUnnamedBaseRecords(bool withVolumes) {
  TNTFSRecordPools* pools = RecordPools.get();
  std::lock_guard<std::recursive_mutex> g(pools->Lock);
  // A record pooled before the extension records of its list were found reaches their parts now.
  for (void* p : AllValues(pools->PMFTNo)) {
    auto* r = static_cast<TFileRecord*>(p);
    if (r->AttrList && !r->AttrList->Entries.empty()) r->FindMainAttributes();
  }
  std::vector<TFileRecord*> unnamed;
  unnamed.swap(UnnamedBaseRecords);
  LogFmt(TLogLevel::INFO, "FindLostFilesEnd: resolving %d records whose name lies in an extension record",
         static_cast<int64_t>(unnamed.size()));
  for (TFileRecord* r : unnamed) {
    if (r->AttrList) r->FindMainAttributes();
    if (r->ParentMFTNo() != 0) {
      AddToPools(r);
    } else if (withVolumes) {
      ReadListOnItsVolume(r);
    } else {
      UnnamedBaseRecords.push_back(r);
    }
  }
}

void TNTFSAnalyser::ReadListOnItsVolume(TFileRecord* r) {
  // The nearest volume below the record whose geometry is known reads its list's clusters.
  TNTFSVolume* best = nullptr;
  for (TNTFSVolume* v : reconstructedVolumes)
    if (v && v->Params->BytesPerFileRecord == r->AllocatedSize && v->IsRecordOnVolume(r) &&
        (!best || v->getDiskOffset() > best->getDiskOffset()))
      best = v;
  TFileRecord* again = nullptr;
  if (best && r->Ofs > 0) {
    again = TFileRecord::CreateFromDiskOfs(r->Ofs, best, RF_INDEXROOT | RF_ATTRIBUTES | RF_COPYBODIES);
    // Its extension records are the pool volume's, as the record itself.
    again->Volume = PoolVolume;
    again->State |= TRecState::REC_SHARED;
    if (again->isValid() && again->AttrList && !again->BaseRecord) again->FindMainAttributes();
  }
  delete r;
  if (!again || !again->isValid() || again->BaseRecord || again->ParentMFTNo() == 0) {
    LogFmt(TLogLevel::DEBUG, "record has invalid ParentMFTNo=%d", static_cast<int64_t>(0));
    delete again;
    return;
  }
  AddToPools(again);
}

void TNTFSAnalyser::FreeIndexPool() {
  if (!indexPoolMFTNo) return;
  Log(TLogLevel::INFO, "FreeIndexPool");
  for (void* p : AllValues(indexPoolMFTNo)) delete static_cast<TRcvdIndxBlk*>(p);
  delete indexPoolMFTNo;
  indexPoolMFTNo = nullptr;
  Log(TLogLevel::INFO, "FreeIndexPool: done");
}

void TNTFSAnalyser::FreeLostFileScan() {
  if (!PoolVolume && !indexPoolMFTNo && reconstructedVolumes.empty() && !RecordPools) return;
  Log(TLogLevel::DEBUG, "FindLostFilesEnd: freeing memory");
  FreeIndexPool();
  for (TFileRecord* r : UnnamedBaseRecords) delete r;
  UnnamedBaseRecords.clear();
  ListBodies.clear();
  MftSightings.clear();
  ProvenVolumes.clear();
  OwnMft.clear();
  BootGeometry.clear();
  // Volumes the engine did not take and that are not kept go now.
  std::unordered_set<const TNTFSVolume*> kept;
  for (TNTFSVolume*& v : reconstructedVolumes) {
    if (v && !v->hasFlag(TVolumeFlag::flag_addedToGUI)) {
      delete v;
      v = nullptr;
    }
    if (v) kept.insert(v);
  }
  // A record counts as assigned only to a volume that lives on.
  auto assigned = [&](const TFileRecord* r) { return (r->State & TRecState::REC_ASSIGNED) && kept.count(r->Volume); };
  if (RecordPools) {
    // Records that no volume took are dropped; extension records stay for the volumes' attribute lists.
    TNTFSRecordPools* pools = RecordPools.get();
    std::lock_guard<std::recursive_mutex> g(pools->Lock);
    auto* keptP = new THashTable64(1024);
    auto* keptS = new THashTable64(1024);
    std::vector<std::pair<int64_t, TFileRecord*>> all;
    for (void* p = pools->PMFTNo->first(); p; p = pools->PMFTNo->next()) {
      auto* r = static_cast<TFileRecord*>(p);
      if (assigned(r)) {
        keptP->add(r->ParentMFTNo(), r);
        if (r->MFTNo > 0) keptS->add(r->MFTNo, r);
      } else {
        all.push_back({0, r});
      }
    }
    std::vector<TFileRecord*> extra;
    for (TFileRecord* r : pools->Extra) {
      if (assigned(r)) {
        extra.push_back(r);
        if (r->MFTNo > 0) keptS->add(r->MFTNo, r);
      } else {
        delete r;
      }
    }
    for (auto& [k, r] : all) delete r;
    delete pools->PMFTNo;
    delete pools->SMFTNo;
    pools->PMFTNo = keptP;
    pools->SMFTNo = keptS;
    pools->Extra = std::move(extra);
    for (void* p = pools->BMFTNo->first(); p; p = pools->BMFTNo->next()) {
      auto* r = static_cast<TFileRecord*>(p);
      if (!kept.count(r->Volume)) r->Volume = nullptr;
    }
    RecordPools.reset();
  }
  reconstructedVolumes.clear();
  delete PoolVolume;
  PoolVolume = nullptr;
  MftRanges.reset();
}

void TNTFSAnalyser::ReconstructVolumes() {
  try {
    TNTFSRecordPools* pools = RecordPools.get();
    TDisk* disk = ScanDisk();
    const int64_t diskSize = disk->GetSize();
    LogFmt(TLogLevel::INFO, "FindLostFilesEnd.ReconstructVolumes: processing %d indexBlocks from indexpool.",
           indexPoolMFTNo->Count());
    const std::vector<void*> blocks = AllValues(indexPoolMFTNo);
    int64_t done = 0, made = 0;
    // Each end step asks once at its start, so a Cancel is seen before any whole-index read.
    if (!KeepGoing(30.0, true)) return;
    for (void* bp : blocks) {
      ++done;
      if (done % 128 == 0) {
        if (Logger)
          Logger->LogFmtThrottled(TLogLevel::INFO, 10, "TNTFSAnalyser.ReconstructVolumes: %d/%d", done,
                                  static_cast<int64_t>(blocks.size()));
        if (!KeepGoing(30.0 + 20.0 * done / blocks.size())) break;
      }
      if (FEngine->cancelOperation) break;
      auto* b = static_cast<TRcvdIndxBlk*>(bp);
      if (b->VCN != 0 || b->ParentMFTNo == 0) continue;
      for (TFileRecord* r : RecordsUnder(pools->SMFTNo, b->ParentMFTNo)) {
        if (!r->IndexRoot || !r->IndexRoot->IsLargeIndex()) continue;
        TAttribute* alloc = r->FindAttribute(0xA0, 0, 0, "$I30", false, 0);
        int64_t lcn = -1;
        uint32_t count = 0, pos = 0;
        if (!alloc || alloc->isResident() || !alloc->FirstRun(lcn, count, pos) || lcn < 0) continue;
        TAttributeIndexRoot* ir = r->IndexRoot;
        uint64_t bpc = ir->isValid() && ir->ClusPerIndexBlock ? ir->BytesPerIndexBlock / ir->ClusPerIndexBlock : 0;
        bool fromRoot = IsPow2ClusterSize(bpc) && ir->ClusPerIndexBlock != 8;
        if (!fromRoot) bpc = 65536;
        auto* v = new TNTFSVolume(disk, FEngine->scanParams.get());
        bool ok = false;
        while (!ok && bpc > 256) {
          const int64_t offset = b->DiskOfs - lcn * static_cast<int64_t>(bpc);
          LogFmt(TLogLevel::DEBUG,
                 "FindLostFilesEnd.ReconstructVolumes: probing diskoffset=%d, idxBlk.Ofs=%d, lcn=%d, bytesPerClus=%d.",
                 offset, b->DiskOfs, lcn, bpc);
          if (offset >= 0 && offset < diskSize && offset <= r->Ofs) {
            v->FName = TrFmtOr("core_ntfs_rebuilt", "NTFS FS rebuilt at block %d", offset / disk->GetBlockSize());
            // Records of this volume are as large as the folder's own.
            if (r->AllocatedSize >= 1024 && r->AllocatedSize <= kNTFSMaxRecordSize)
              v->Params->BytesPerFileRecord = r->AllocatedSize;
            v->Params->PrepareParams(ir->BytesPerIndexBlock, static_cast<uint32_t>(bpc), diskSize);
            v->setAllocBlockSize(v->Params->BytesPerClus);
            v->setDiskOffset(offset);
            std::unique_ptr<TFileRecord> t(TFileRecord::CreateFromDiskOfs(r->Ofs, v, RF_INDEXROOT | RF_INDEXALLOC | RF_ATTRIBUTES));
            ok = t->isValid() && TNTFSVolume::IsSameFile(t.get(), r) && t->IndexRoot && t->IndexRoot->IsLargeIndex() &&
                 t->IndexRoot->IsIndexValid();
            LogFmt(TLogLevel::DEBUG,
                   ok ? "FindLostFilesEnd.ReconstructVolumes: testrecord at ofs=%d with bytesPerClus=%d successfully read."
                      : "FindLostFilesEnd.ReconstructVolumes: error: testrecord at ofs=%d with bytesPerClus=%d could not be "
                        "read.",
                   r->Ofs, bpc);
            if (!ok && fromRoot) bpc = 131072;
          }
          if (ok) break;
          fromRoot = false;
          bpc /= 2;
        }
        if (!ok) {
          LogFmt(TLogLevel::DEBUG, "no valid bytesPerClus combination found. File record at ofs=%d does not exist.", r->Ofs);
          delete v;
          continue;
        }
        if (FindSameVolume(v) < 0) {
          Log(TLogLevel::INFO, "FindLostFilesEnd.ReconstructVolumes: new volume will be added to reconstructedList");
          v->Params->OutputValuesToLog();
          v->setFlag(TVolumeFlag::flag_fsreconstructed, true);
          reconstructedVolumes.push_back(v);
          ProvenVolumes.insert(v);
          found(v);
          ++made;
        } else {
          delete v;
        }
        break;
      }
    }
    LogFmt(TLogLevel::INFO, "ReconstructVolumes: %d volumes reconstructed by indexblocks/records", made);
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "ReconstructVolumes: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
}


void TNTFSAnalyser::ReconstructFromListPlaces() {
  try {
    if (ListBodies.empty()) return;
    TNTFSRecordPools* pools = RecordPools.get();
    TDisk* disk = ScanDisk();
    const int64_t diskSize = disk->GetSize();
    // Records whose list lies at a known cluster and whose list body the scan saw somewhere.
    struct TPlaced {
      uint64_t Ref;
      int64_t Lcn, Ofs;
      uint32_t R;
      const std::vector<int64_t>* At;
    };
    std::vector<TPlaced> placed;
    std::unordered_set<uint64_t> refs;
    auto consider = [&](const TFileRecord* r) {
      if (!r || r->ListLcn < 0 || r->MFTNo <= 0 || r->Ofs < 0) return;
      const uint64_t ref = (uint64_t(r->SequenceNo) << 48) | uint64_t(r->MFTNo);
      const auto it = ListBodies.find(ref);
      if (it != ListBodies.end() && refs.insert(ref).second) placed.push_back({ref, r->ListLcn, r->Ofs, r->AllocatedSize, &it->second});
    };
    for (void* p : AllValues(pools->SMFTNo)) consider(static_cast<const TFileRecord*>(p));
    for (const TFileRecord* r : UnnamedBaseRecords) consider(r);
    LogFmt(TLogLevel::INFO, "ReconstructFromListPlaces: %d list bodies seen, %d records whose list lies at a known cluster",
           static_cast<int64_t>(ListBodies.size()), static_cast<int64_t>(placed.size()));
    if (placed.size() < 2) return;
    // Each cluster size puts the volume where a list's cluster meets the place its body was seen; two
    // lists at different clusters agree on one size and place only.
    std::map<std::pair<uint32_t, int64_t>, std::vector<const TPlaced*>> votes;
    for (const TPlaced& p : placed)
      for (uint64_t C = 512; C <= kNTFSMaxClusterSize; C *= 2) {
        if (p.Lcn > diskSize / static_cast<int64_t>(C)) break;
        for (int64_t x : *p.At) {
          const int64_t o = x - p.Lcn * static_cast<int64_t>(C);
          // The record lies inside the volume, behind its start.
          if (o >= 0 && o < p.Ofs) {
            auto& v = votes[{static_cast<uint32_t>(C), o}];
            if (v.empty() || v.back() != &p) v.push_back(&p);
          }
        }
      }
    const std::vector<const TPlaced*>* best = nullptr;
    std::pair<uint32_t, int64_t> at{0, 0};
    size_t second = 0;
    for (const auto& [key, agree] : votes) {
      if (!best || agree.size() > best->size()) {
        second = best ? best->size() : 0;
        best = &agree;
        at = key;
      } else if (agree.size() > second) {
        second = agree.size();
      }
    }
    if (!best || best->size() < 2 || second >= best->size()) {
      Log(TLogLevel::INFO, "ReconstructFromListPlaces: the lists found agree on no cluster size and place");
      return;
    }
    const uint32_t C = at.first;
    const int64_t o = at.second;
    const uint32_t R = best->front()->R;
    LogFmt(TLogLevel::INFO, "ReconstructFromListPlaces: %d lists place a volume of %d-byte clusters at disk offset %d",
           static_cast<int64_t>(best->size()), C, o);
    auto* v = new TNTFSVolume(disk, FEngine->scanParams.get());
    v->setDiskOffset(o);
    v->FName = TrFmtOr("core_ntfs_rebuilt", "NTFS FS rebuilt at block %d", o / disk->GetBlockSize());
    if (R >= 1024 && R <= kNTFSMaxRecordSize) v->Params->BytesPerFileRecord = R;
    v->Params->PrepareParams(4096, C, diskSize - o);
    v->setAllocBlockSize(C);
    v->setFlag(TVolumeFlag::flag_fsreconstructed, true);
    // Its geometry is proven: folders are read with it only.
    v->setFlag(TVolumeFlag::flag_bsvalid, true);
    if (FindSameVolume(v) >= 0) {
      delete v;
      return;
    }
    v->Params->OutputValuesToLog();
    reconstructedVolumes.push_back(v);
    ProvenVolumes.insert(v);
    found(v);
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "ReconstructFromListPlaces: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
}
namespace {
// The MFT's runs as VCN starts, for the disk place of a record by its number.
struct TMftMap {
  std::vector<int64_t> Starts;  // VCN of each run, and the end after the last
  const std::vector<std::pair<int64_t, int64_t>>* Runs = nullptr;
  explicit TMftMap(const std::vector<std::pair<int64_t, int64_t>>& runs) : Runs(&runs) {
    int64_t vcn = 0;
    for (const auto& run : runs) {
      Starts.push_back(vcn);
      vcn += run.second;
    }
    Starts.push_back(vcn);
  }
  // Where record no of records of R bytes lies on a volume at o with clusters of C bytes; -1 where the runs do
  // not map it or it lies past limit.
  int64_t Place(int64_t no, int64_t R, int64_t C, int64_t o, int64_t limit) const {
    const int64_t byte = no * R;
    const int64_t vcn = byte / C;
    if (vcn >= Starts.back()) return -1;
    const size_t i = static_cast<size_t>(std::upper_bound(Starts.begin(), Starts.end(), vcn) - Starts.begin()) - 1;
    const int64_t lcn = (*Runs)[i].first;
    if (lcn < 0) return -1;
    const int64_t cluster = lcn + (vcn - Starts[i]);
    if (cluster > (limit - o) / C) return -1;
    return o + cluster * C + byte % C;
  }
};
}  // namespace

void TNTFSAnalyser::ReconstructFromMftRecords() {
  try {
    TNTFSRecordPools* pools = RecordPools.get();
    TDisk* disk = ScanDisk();
    const int64_t diskSize = disk->GetSize();
    // The records that name their own number (an older NTFS writes none), at most so many, spread over the pools.
    std::vector<const TFileRecord*> numbered;
    {
      std::vector<void*> all = AllValues(pools->SMFTNo);
      for (void* p : AllValues(pools->BMFTNo)) all.push_back(p);
      const size_t step = all.size() / kMaxPlacingRecords + 1;
      for (size_t i = 0; i < all.size(); i += step) {
        const auto* r = static_cast<const TFileRecord*>(all[i]);
        if (r->MFTNo >= 16 && r->Ofs >= 0 && r->AllocatedSize >= 512 && !(r->State & TRecState::REC_VIRTUAL))
          numbered.push_back(r);
      }
    }
    LogFmt(TLogLevel::INFO, "ReconstructFromMftRecords: %d $MFT records seen, %d found records name their number",
           static_cast<int64_t>(MftSightings.size()), static_cast<int64_t>(numbered.size()));
    if (numbered.empty()) return;
    auto listed = [&](int64_t o, uint32_t C) {
      for (const TNTFSVolume* v : reconstructedVolumes)
        if (v && v->getDiskOffset() == o && v->Params->BytesPerClus == C) return true;
      return false;
    };
    auto make = [&](int64_t o, uint32_t C, uint32_t R, int64_t mftLcn, int64_t mirrorLcn) {
      auto* v = new TNTFSVolume(disk, FEngine->scanParams.get());
      v->setDiskOffset(o);
      v->FName = TrFmtOr("core_ntfs_rebuilt", "NTFS FS rebuilt at block %d", o / disk->GetBlockSize());
      v->Params->BytesPerFileRecord = R;
      v->Params->PrepareParams(4096, C, diskSize - o);
      v->Params->MetaMftStartLcn = mftLcn;
      v->Params->MetaMftMirrorStartLcn = mirrorLcn;
      v->setAllocBlockSize(C);
      v->setFlag(TVolumeFlag::flag_fsreconstructed, true);
      // Its geometry is proven: folders are read with it only.
      v->setFlag(TVolumeFlag::flag_bsvalid, true);
      v->Params->OutputValuesToLog();
      reconstructedVolumes.push_back(v);
      ProvenVolumes.insert(v);
      found(v);
    };
    for (const TMftSighting& s : MftSightings) {
      if (FEngine->cancelOperation || FEndCanceled) return;
      const TMftMap map(s.Runs);
      std::vector<uint32_t> sizes;
      if (s.OwnClusterSize != 0) {
        sizes.push_back(s.OwnClusterSize);
      } else {
        for (uint32_t C = 512; C <= kNTFSMaxClusterSize; C *= 2) sizes.push_back(C);
      }
      uint32_t bestC = 0;
      int64_t bestO = -1, bestMatches = 0;
      for (const uint32_t C : sizes) {
        // Record 0 lies at the start of the MFT, or its copy at the start of the mirror.
        std::vector<int64_t> places;
        for (const int64_t lcn : {s.Runs.front().first, s.MirrorLcn})
          if (lcn > 0 && lcn <= s.Ofs / C) places.push_back(s.Ofs - lcn * static_cast<int64_t>(C));
        for (const int64_t o : places) {
          int64_t matches = 0;
          for (const TFileRecord* r : numbered)
            if (r->AllocatedSize == s.RecSize && map.Place(r->MFTNo, s.RecSize, C, o, diskSize) == r->Ofs) ++matches;
          if (matches > bestMatches) {
            bestMatches = matches;
            bestC = C;
            bestO = o;
          }
        }
      }
      // A volume listed there with these clusters (the one living there, a boot sector's) reads them already.
      if (bestMatches == 0 || listed(bestO, bestC)) continue;
      LogFmt(TLogLevel::INFO,
             "ReconstructFromMftRecords: the $MFT record at disk offset %d places a volume of %d-byte clusters at %d: %d "
             "records found lie where its MFT puts their numbers",
             s.Ofs, bestC, bestO, bestMatches);
      make(bestO, bestC, s.RecSize, s.Runs.front().first, std::max<int64_t>(s.MirrorLcn, 0));
    }
    // Where no $MFT record is left, the records themselves: those of one MFT run lie at their number's place
    // from where that run starts, and their data attributes give the cluster size. Formatted again in place,
    // the volume starts where a volume found below starts, that run a whole number of those clusters on.
    struct TRunGroup {
      int64_t Records = 0;
      std::map<uint32_t, int64_t> Sizes;
    };
    std::map<std::pair<int64_t, uint32_t>, TRunGroup> groups;  // by where the run's VCN 0 would lie, and record size
    for (const TFileRecord* r : numbered) {
      const int64_t start = r->Ofs - r->MFTNo * static_cast<int64_t>(r->AllocatedSize);
      if (start < 0) continue;
      TRunGroup& g = groups[{start, r->AllocatedSize}];
      ++g.Records;
      if (const uint32_t own = OwnClusterSize(r)) ++g.Sizes[own];
    }
    for (const auto& [key, g] : groups) {
      if (FEngine->cancelOperation || FEndCanceled) return;
      const auto [start, R] = key;
      uint32_t C = 0;
      int64_t agree = 0, naming = 0;
      for (const auto& [size, n] : g.Sizes) {
        naming += n;
        if (n > agree) {
          agree = n;
          C = size;
        }
      }
      // Two records of the run at least, and what they name agrees.
      if (g.Records < 2 || agree < 2 || agree * 4 < naming * 3) continue;
      const TNTFSVolume* near = nullptr;
      bool placed = false;
      for (const TNTFSVolume* v : reconstructedVolumes) {
        if (!v || v->getDiskOffset() > start || start - v->getDiskOffset() >= v->Params->TotalBytes) continue;
        const bool whole = (start - v->getDiskOffset()) % C == 0;
        if (v->Params->BytesPerClus == C && whole) placed = true;
        // Only a place something on the disk proves: a boot sector, a folder's index, a $MFT record.
        const bool proven = v->hasFlag(TVolumeFlag::flag_mountSuccess) || ProvenVolumes.count(v);
        if (whole && proven && (!near || v->getDiskOffset() > near->getDiskOffset())) near = v;
      }
      if (placed || !near || listed(near->getDiskOffset(), C)) continue;
      const int64_t o = near->getDiskOffset();
      LogFmt(TLogLevel::INFO,
             "ReconstructFromMftRecords: %d records of an MFT run at disk offset %d give %d-byte clusters: a volume "
             "formatted again at %d is read with them",
             g.Records, start, C, o);
      make(o, C, R, (start - o) / C, 0);
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "ReconstructFromMftRecords: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
}

void TNTFSAnalyser::PrepareVolumes() {
  Log(TLogLevel::INFO, "---- PrepareVolumes ----");
  LogFmt(TLogLevel::INFO, "Preparing %d volume(s)", static_cast<int64_t>(reconstructedVolumes.size()));
  int copies = 0;
  TDisk* disk = ScanDisk();
  for (size_t i = 0; i < reconstructedVolumes.size(); ++i) {
    TNTFSVolume* v = reconstructedVolumes[i];
    if (!v) continue;
    v->SetPools(RecordPools);
    if (!v->getRootItem()) {
      const std::string name =
          v->FName.empty() ? TrFmtOr("core_ntfs_atblock", "NTFS at block %d", v->getDiskOffset() / disk->GetBlockSize()) : v->FName;
      TNTFSVolumeItem* root = TNTFSVolumeItem::CreateVirtual(5, 0, v, true, 0, name);
      root->setFlag(kLostRootFlags, true);
      v->SetNTFSRoot(root);
    }
    if (v->hasFlag(TVolumeFlag::flag_fsoriginal)) {
      auto* c = new TNTFSVolume(v->getDisk(), v->getScanParams());
      c->setDiskOffset(v->getDiskOffset());
      c->FName = TrFmtOr("core_ntfs_lost", "NTFS lost at block %d", v->getDiskOffset() / disk->GetBlockSize());
      c->Params->BytesPerFileRecord = v->Params->BytesPerFileRecord;
      c->Params->PrepareParams(v->Params->BytesPerIndexBlock, v->Params->BytesPerClus, v->Params->TotalBytes);
      c->setAllocBlockSize(c->Params->BytesPerClus);
      // Its geometry is the mounted volume's: folders are not tried at other sizes.
      c->setFlag(TVolumeFlag::flag_bsvalid, true);
      BootGeometry.insert(c);
      reconstructedVolumes.push_back(c);
      ++copies;
    }
  }
  LogFmt(TLogLevel::INFO, "---- PrepareVolumes done. %d volume copy/ies created ----", copies);
}
