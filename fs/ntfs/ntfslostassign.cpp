// The end of the lost-file scan: each record found given to the volume whose geometry reads it, with its folder
// chain up to the volume's root and the records below it; what stays is hung under stand-ins for its folder.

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

// Reads the folder's first index block where the geometry puts it: it must be a block of that folder.
bool TNTFSAnalyser::ProbeFolderIndex(TFileRecord* r, int64_t volOfs, uint32_t bpc) {
  TAttribute* alloc = r->FindAttribute(0xA0, 0, 0, "$I30", false, 0);
  if (!alloc || alloc->isResident() || !r->IndexRoot) return false;
  int64_t lcn = -1;
  uint32_t count = 0, pos = 0;
  if (!alloc->FirstRun(lcn, count, pos) || lcn < 0) return false;
  uint32_t size = r->IndexRoot->BytesPerIndexBlock;
  if (size < 512 || size > 65536 || size % 512 != 0) size = 4096;
  const int64_t at = volOfs + lcn * static_cast<int64_t>(bpc);
  TDisk* disk = ScanDisk();
  if (at < 0 || at + size > disk->GetSize()) return false;
  std::vector<uint8_t> blk(size);
  if (!disk->read(at, size, blk.data()) || std::memcmp(blk.data(), "INDX", 4) != 0) return false;
  ApplyNTFSFixups(blk.data(), size);
  std::unique_ptr<TRcvdIndxBlk> b(TRcvdIndxBlk::CreateFromBuf(blk.data(), size, at));
  return b->Valid && b->VCN == 0 && (r->MFTNo == 0 || b->ParentMFTNo == r->MFTNo);
}

TNTFSVolume* TNTFSAnalyser::VolumeForUnplacedRecords() {
  for (TNTFSVolume* v : reconstructedVolumes)
    if (v && v->hasFlag(TVolumeFlag::flag_bsInvalid) && !v->hasFlag(TVolumeFlag::flag_fsoriginal)) return v;
  TDisk* disk = ScanDisk();
  auto* v = new TNTFSVolume(disk, FEngine->scanParams.get());
  v->setDiskOffset(0);
  v->FName = TrFmtOr("core_ntfs_atblock", "NTFS at block %d", static_cast<int64_t>(0));
  v->Params->PrepareParams(4096, 4096, disk->GetSize());
  v->setAllocBlockSize(4096);
  // Nothing on the disk tells its place or cluster size: its files are listed, their data are not read.
  v->setFlag(TVolumeFlag::flag_bsInvalid, true);
  v->SetPools(RecordPools);
  TNTFSVolumeItem* root = TNTFSVolumeItem::CreateVirtual(5, 0, v, true, 0, v->FName);
  root->setFlag(kLostRootFlags, true);
  v->SetNTFSRoot(root);
  Log(TLogLevel::WARNING,
      "AssignItems: no volume is known for the records found; they are listed under a lost volume whose cluster size "
      "nothing on the disk tells");
  reconstructedVolumes.push_back(v);
  found(v);
  return v;
}

void TNTFSAnalyser::AssignItems() {
  TNTFSRecordPools* pools = RecordPools.get();
  Log(TLogLevel::INFO, "---- AssignItemsToReconstructedVolumes ----");
  LogFmt(TLogLevel::INFO, "Assigning %d items to volumes", pools->PMFTNo->Count());
  const std::vector<void*> all = AllValues(pools->PMFTNo);
  const double total = all.empty() ? 1.0 : static_cast<double>(all.size());
  auto takes = [](TNTFSVolume* v, TFileRecord* r) {
    return v && !v->hasFlag(TVolumeFlag::flag_fsoriginal) && v->IsRecordOnVolume(r);
  };
  static const uint32_t kTable[] = {65536, 32768, 16384, 8192, 512};
  if (!KeepGoing(40.0, true)) return;
  int64_t k = 0;
  for (void* p : all) {
    ++k;
    if (k % 1024 == 0) {
      if (Logger)
        Logger->LogFmtThrottled(TLogLevel::INFO, 10, "TNTFSAnalyser.AssignItems: %d/%d", k,
                                static_cast<int64_t>(all.size()));
      if (!KeepGoing(40.0 + 30.0 * k / total)) return;
    }
    auto* r = static_cast<TFileRecord*>(p);
    if (FEngine->cancelOperation) return;
    try {
      if ((r->State & TRecState::REC_ASSIGNED) || !r->IndexRoot || !r->IndexRoot->IsLargeIndex()) continue;
      TAttributeIndexRoot* ir = r->IndexRoot;
      // Gives the folder and its subtree to v when its first index block lies where size bpc puts it.
      auto assignAt = [&](TNTFSVolume* v, uint32_t bpc) {
        // Tried without touching the volume: only a size that reads the folder's index is kept.
        if (!ProbeFolderIndex(r, v->getDiskOffset(), bpc)) return false;
        TNTFSVolume* before = r->Volume;
        r->SetVolume(v);
        if (v->Params->BytesPerClus != bpc || !v->hasFlag(TVolumeFlag::flag_bsvalid)) {
          v->Params->PrepareParams(ir->BytesPerIndexBlock, bpc, ScanDisk()->GetSize());
          v->setAllocBlockSize(bpc);
        }
        TFileRecord* top = AssignToRoot(r, v, r->MFTNo == 5);
        if (!top) {
          r->SetVolume(before);
          return false;
        }
        v->setFlag(TVolumeFlag::flag_bsvalid, true);
        ProvenVolumes.insert(v);
        AssignSubtree(top, v);
        return true;
      };
      const uint64_t fromRoot =
          ir->ClusPerIndexBlock && ir->ClusPerIndexBlock != 8 ? ir->BytesPerIndexBlock / ir->ClusPerIndexBlock : 0;
      bool found = false;
      std::vector<int64_t> fixedOffsets;
      for (size_t i = 0; i < reconstructedVolumes.size() && !found; ++i) {
        TNTFSVolume* v = reconstructedVolumes[i];
        if (!takes(v, r)) continue;
        std::vector<uint32_t> tries;
        if (v->hasFlag(TVolumeFlag::flag_bsvalid)) {
          tries.push_back(v->Params->BytesPerClus);
          fixedOffsets.push_back(v->getDiskOffset());
        } else if (IsPow2ClusterSize(fromRoot)) {
          tries.push_back(static_cast<uint32_t>(fromRoot));
        } else {
          tries.assign(std::begin(kTable), std::end(kTable));
        }
        for (uint32_t bpc : tries)
          if ((found = assignAt(v, bpc))) break;
      }
      // A folder that the fixed geometry of a volume does not read may belong to an older volume at the same
      // place (formatted again with other clusters): a size that finds its own index block proves that volume.
      // A record without its number cannot tell its own block from another folder's.
      for (size_t i = 0; i < fixedOffsets.size() && !found && r->MFTNo > 0; ++i) {
        std::vector<uint32_t> sizes;
        if (IsPow2ClusterSize(fromRoot)) sizes.push_back(static_cast<uint32_t>(fromRoot));
        for (uint32_t bpc = kNTFSMaxClusterSize; bpc >= 512; bpc /= 2)
          if (bpc != fromRoot) sizes.push_back(bpc);
        for (uint32_t bpc : sizes) {
          if (!ProbeFolderIndex(r, fixedOffsets[i], bpc)) continue;
          TNTFSVolume* w = VolumeWithGeometry(fixedOffsets[i], bpc, r);
          if (w && takes(w, r) && (found = assignAt(w, bpc))) break;
        }
      }
    } catch (const std::exception& e) {
      LogCaught(e);
    }
  }
  // Files of a folder that no cluster size reads, and records of a volume whose size nothing proves, would be
  // read with a guessed geometry: they are listed, and their data are not read.
  std::unordered_set<int64_t> unreadFolders;
  for (void* p : all) {
    auto* r = static_cast<TFileRecord*>(p);
    if (!(r->State & TRecState::REC_ASSIGNED) && r->MFTNo > 0 && r->IndexRoot && r->IndexRoot->IsLargeIndex())
      unreadFolders.insert(r->MFTNo);
  }
  Log(TLogLevel::INFO, "Assigning remaining orphaned items to volumes");
  int64_t orphans = 0, unknown = 0;
  k = 0;
  std::vector<std::pair<TFileRecord*, TNTFSVolume*>> attached;
  for (void* p : all) {
    ++k;
    if (k % 1024 == 0 && !KeepGoing(70.0 + 30.0 * k / total)) break;
    auto* r = static_cast<TFileRecord*>(p);
    if (r->State & TRecState::REC_ASSIGNED) continue;
    ++orphans;
    TNTFSVolume* best = nullptr;
    int64_t bestDist = 0;
    for (TNTFSVolume* v : reconstructedVolumes) {
      if (!takes(v, r)) continue;
      const int64_t d = std::llabs(v->getDiskOffset() - r->Ofs);
      // At equal distance a volume whose cluster size is proven goes first.
      if (!best || d < bestDist || (d == bestDist && GeometryProven(v, r) && !GeometryProven(best, r))) {
        best = v;
        bestDist = d;
      }
    }
    try {
      // Found records are listed, also where no volume is known for them.
      if (!best && !FEndCanceled) best = VolumeForUnplacedRecords();
      if (!best || !takes(best, r)) continue;
      AttachOrphan(r, best);
      attached.emplace_back(r, best);
    } catch (const std::exception& e) {
      LogCaught(e);
    }
  }
  // A record whose own data attribute names another cluster size than its volume's was written on another
  // volume at that place: on such a place the live boot sector's size proves nothing for records that name none.
  std::unordered_set<const TNTFSVolume*> otherSizes;
  for (const auto& [r, v] : attached)
    if (const uint32_t own = OwnClusterSize(r); own != 0 && own != v->Params->BytesPerClus) otherSizes.insert(v);
  for (const auto& [r, v] : attached) {
    try {
      const uint32_t own = OwnClusterSize(r);
      const uint32_t size = v->Params->BytesPerClus;
      const bool bootSize = v->hasFlag(TVolumeFlag::flag_bsvalid) || BootGeometry.count(v);
      bool located = false;
      if (own != 0 && own != size)
        located = false;
      else if (own == size && bootSize)
        // A volume placed by a boot sector (the one living at that place now, say, formatted again with the
        // same clusters) reads a record whose own data attribute names that cluster size.
        located = true;
      else if (GeometryProven(v, r) && !unreadFolders.count(r->ParentMFTNo()))
        located = true;
      else if (bootSize && !otherSizes.count(v))
        // Read with the live boot sector's size where that puts every run inside the volume, on clusters that
        // nothing living there holds.
        located = RunsLieFree(r, v);
      if (!located) {
        r->State |= TRecState::REC_CLUSTERSIZEUNKNOWN;
        ++unknown;
      }
    } catch (const std::exception& e) {
      LogCaught(e);
    }
  }
  if (unknown > 0)
    LogFmt(TLogLevel::WARNING,
           "AssignItems: %d orphaned items lie on volumes whose cluster size nothing on the disk proves; their data are "
           "not read",
           unknown);
  LogFmt(TLogLevel::INFO, "%d remaining orphaned items added.", orphans);
  Log(TLogLevel::INFO, "---- AssignItemsToReconstructedVolumes done----");
}

bool TNTFSAnalyser::RunsLieFree(TFileRecord* r, TNTFSVolume* v) {
  const int64_t C = v->Params->BytesPerClus;
  const int64_t total = v->Params->CountOfClusters;
  if (C <= 0 || total <= 0) return false;
  bool free = true;
  r->WalkDataRuns([&](int64_t lcn, int64_t clusters) {
    free = lcn <= total - clusters && !FEngine->liveSpace().holds(v->getDiskOffset() + lcn * C, clusters * C);
    return free;
  });
  return free;
}

bool TNTFSAnalyser::GeometryProven(const TNTFSVolume* v, const TFileRecord* r) const {
  if (ProvenVolumes.count(v)) return true;
  const auto own = OwnMft.find(v);
  int64_t distance = 0;
  return own != OwnMft.end() && own->second->Count() > 0 && r->Ofs >= 0 &&
         own->second->FindRange(r->Ofs / ScanDisk()->GetBlockSize(), distance) >= 0;
}

// The listed volume at offset with clusters of bpc bytes, or a new one rebuilt for the folder record r.
TNTFSVolume* TNTFSAnalyser::VolumeWithGeometry(int64_t offset, uint32_t bpc, TFileRecord* r) {
  for (TNTFSVolume* v : reconstructedVolumes)
    if (v && !v->hasFlag(TVolumeFlag::flag_fsoriginal) && v->getDiskOffset() == offset &&
        v->Params->BytesPerClus == bpc)
      return v;
  TDisk* disk = ScanDisk();
  auto* v = new TNTFSVolume(disk, FEngine->scanParams.get());
  v->setDiskOffset(offset);
  v->FName = TrFmtOr("core_ntfs_rebuilt", "NTFS FS rebuilt at block %d", offset / disk->GetBlockSize());
  if (r->AllocatedSize >= 1024 && r->AllocatedSize <= kNTFSMaxRecordSize) v->Params->BytesPerFileRecord = r->AllocatedSize;
  v->Params->PrepareParams(r->IndexRoot->BytesPerIndexBlock, bpc, disk->GetSize());
  v->setAllocBlockSize(bpc);
  v->setFlag(TVolumeFlag::flag_fsreconstructed, true);
  v->SetPools(RecordPools);
  TNTFSVolumeItem* root = TNTFSVolumeItem::CreateVirtual(5, 0, v, true, 0, v->FName);
  root->setFlag(kLostRootFlags, true);
  v->SetNTFSRoot(root);
  LogFmt(TLogLevel::INFO, "AssignItems: folder \"%s\" is read with %d-byte clusters; volume \"%s\" rebuilt for it",
         r->FileName(), bpc, v->FName);
  reconstructedVolumes.push_back(v);
  found(v);
  return v;
}

TFileRecord* TNTFSAnalyser::AssignToRoot(TFileRecord* r, TNTFSVolume* v, bool isRoot) {
  // Up the folder chain: the folder record of v's pool each one names (only folders can be parents: files carry
  // colliding numbers too), to one given to v already, the root, the last one found, or a folder met before.
  struct TLevel {
    TFileRecord* Rec;
    bool IsRoot;
    TFileRecord* Above = nullptr;
  };
  std::vector<TLevel> chain;
  TFolderWalk walk;
  for (TLevel at{r, isRoot, nullptr};;) {
    TFileRecord* q = at.Rec;
    q->SetVolume(v);
    if (q->State & TRecState::REC_ASSIGNED) break;
    if (q->MFTNo == 5 || at.IsRoot) {
      q->State |= TRecState::REC_ASSIGNED;
      v->setFlag(kTookRecordFlags, true);
      break;
    }
    // Cut there: what lies below it is hung as an orphan.
    if (!walk.meet(q->MFTNo, chain.size())) break;
    chain.push_back(at);
    const int64_t parent = q->ParentMFTNo();
    TFileRecord* above = nullptr;
    if (parent != 0)
      for (TFileRecord* p : RecordsUnder(RecordPools->SMFTNo, parent))
        if (!(p->State & TRecState::REC_VIRTUAL) && v->IsRecordOnVolume(p) && p->IsDirectory() && p != q) {
          above = p;
          break;
        }
    if (!above) break;
    chain.back().Above = above;
    at = {above, parent == 5, nullptr};
  }
  // Down again: a record whose folder was given to v (or whose folder is the root) is v's; another is an orphan.
  TFileRecord* answer = r;
  for (size_t i = chain.size(); i-- > 0;) {
    TFileRecord* q = chain[i].Rec;
    const int64_t parent = q->ParentMFTNo();
    const TFileRecord* above = chain[i].Above;
    TFileRecord* anchor = q;
    if ((above && (above->State & TRecState::REC_ASSIGNED)) || parent == 5) {
      q->State |= TRecState::REC_ASSIGNED;
      // The chain reaches the root, found or not: the volume has something to list.
      v->setFlag(kTookRecordFlags, true);
    } else {
      anchor = AttachOrphan(q, v);
    }
    if (i == 0) answer = anchor;
  }
  return answer;
}

void TNTFSAnalyser::AssignSubtree(TFileRecord* f, TNTFSVolume* v) {
  if (!f->IndexRoot && !(f->State & TRecState::REC_VIRTUAL)) return;
  f->State |= TRecState::REC_ASSIGNED;
  f->SetVolume(v);
  TFolderWalk walk;
  WalkFoldersDown(
      f,
      [&](TFileRecord* folder) {
        return folder->MFTNo != 0 ? RecordsUnder(RecordPools->PMFTNo, folder->MFTNo) : std::vector<TFileRecord*>();
      },
      [&](TFileRecord* c) {
        if (!v->IsRecordOnVolume(c)) return false;
        c->SetVolume(v);
        c->State |= TRecState::REC_ASSIGNED;
        return c->IsDirectory() && (c->IndexRoot || (c->State & TRecState::REC_VIRTUAL));
      },
      [](TFileRecord* folder) { return folder->MFTNo; }, walk);
}

TFileRecord* TNTFSAnalyser::AttachOrphan(TFileRecord* r, TNTFSVolume* v) {
  TNTFSRecordPools* pools = RecordPools.get();
  TFileRecord* answer = nullptr;
  // Up the chain of folders not placed yet; each step takes one record more, so a chain that comes back to itself
  // ends too. What lies past the walks' depth is hung later, as an orphan of its own.
  TFolderWalk walk;
  size_t depth = 0;
  for (TFileRecord* cur = r; cur && walk.meet(cur->MFTNo, depth); ++depth) {
    cur->SetVolume(v);
    // Taken before its parent is looked for.
    cur->State |= TRecState::REC_ORPHAN | TRecState::REC_ASSIGNED;
    v->setFlag(kTookRecordFlags, true);
    const int64_t parentNo = cur->ParentMFTNo();
    TFileRecord* parent = nullptr;
    TFileRecord* up = nullptr;
    for (TFileRecord* q : RecordsUnder(pools->SMFTNo, parentNo))
      if (q->Volume == v && q != cur && IsFolderRecord(q)) {
        parent = q;
        break;
      }
    // The folder's own record, found but not placed yet, is the parent: a nameless stand-in beside it would list
    // its files a second time. The one of the sequence the file names goes first.
    if (!parent && parentNo > 0) {
      const uint16_t seq = cur->FileNameAttr ? static_cast<uint16_t>(cur->FileNameAttr->ParentRef >> 48) : 0;
      for (TFileRecord* q : RecordsUnder(pools->SMFTNo, parentNo)) {
        if (q == cur || (q->State & (TRecState::REC_VIRTUAL | TRecState::REC_ASSIGNED)) || !q->IsDirectory() ||
            !v->IsRecordOnVolume(q))
          continue;
        if (q->SequenceNo == seq) {
          up = q;
          break;
        }
        if (!up) up = q;
      }
      parent = up;
    }
    if (!parent && parentNo > 0) {
      try {
        auto* s = new TFileRecord(v);
        s->State = TRecState::REC_VIRTUAL | TRecState::REC_SHARED | TRecState::REC_ASSIGNED | TRecState::REC_VALID;
        s->MFTNo = parentNo;
        pools->SMFTNo->add(parentNo, s);
        if (parentNo != 5)
          pools->PMFTNo->add(5, s);
        else
          pools->Extra.push_back(s);
        parent = s;
      } catch (const std::exception&) {
      }
    }
    if (cur == r) answer = parent;
    cur = up;
  }
  return answer;
}
