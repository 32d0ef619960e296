// The deleted-file scan: the free entries of a mounted volume's MFT that still hold a file, and the clusters
// they share with each other and with live files weighed. Their tree is built in ntfsdeletedtree.cpp.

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
#include "fs/ntfs/ntfsdeletedlist.h"
#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsitems.h"
#include "fs/ntfs/ntfsscanparts.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using namespace TRecParse;

void TNTFSAnalyser::FindDeletedBegin() {
  TNTFSVolume* vol = DeletedVolume();
  try {
    if (!vol->LoadMFTBitmap()) {
      Log(TLogLevel::ERROR, "FindDeletedBegin: Error loading MFT bitmap. Scan internal canceled.");
      scanInternCanceled = true;
      return;
    }
    if (vol->MFTEntriesCount <= 17) {
      LogFmt(TLogLevel::ERROR, "FindDeletedBegin: $MFT data attr. has less than 17 entries. MFTEntriesCount=%d",
             vol->MFTEntriesCount);
      scanInternCanceled = true;
      return;
    }
    int64_t free = 0;
    for (int64_t m = 0; m < vol->MFTEntriesCount; ++m)
      if (!((vol->MFTBitmap[static_cast<size_t>(m >> 3)] >> (m & 7)) & 1)) ++free;
    LogFmt(TLogLevel::INFO, "FindDeletedBegin: MFT entries not used (=deleted files entries): %d", free);
    auto* dv = new TNTFSVolume(vol->getDisk(), FEngine->scanParams.get());
    dv->FName = TrFmtOr("core_NTFSDeletedVolume", "NTFS deleted volume of \"%s\"", vol->FName);
    NTFSRootDeleted = TNTFSVolumeItem::CreateVirtual(5, 0, vol, true, 0, TrOr("core_NTFSDeleted", "NTFS deleted"));
    NTFSRootDeleted->setFlag(TVolumeItemFlag::DELETED | TVolumeItemFlag::ADDEDTOGUI | TVolumeItemFlag::PROCESSED | TVolumeItemFlag::NOADDCHILDREN |
                                 TVolumeItemFlag::IS_FS_ROOT,
                             true);
    DeletedList = std::make_shared<TNTFSDeletedList>(vol);
    DeletedList->addRoot(NTFSRootDeleted);
    dv->SetNTFSRoot(NTFSRootDeleted);
    FEngine->addVolume(TFileSystemType::NTFS, dv);
    FEngine->fireItemChanged(FEngine->FRootItem);
    SkipUsedBlocks = false;
    NextMFTEntry = 16;
    ClaimedRuns.clear();
    KeptFolders.clear();
    FirstClusterLive.clear();
    NotedLater.clear();
    TakenByLive = 0;
    if (vol->ClusBitmap.empty()) vol->ReadClusBitmap();
    if (vol->ClusBitmap.empty())
      Log(TLogLevel::ERROR, "FindDeletedBegin: $Bitmap could not be read; clusters live files hold are not known");
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindDeletedBegin: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
}

void TNTFSAnalyser::ExamineEntry(int64_t m) {
  TNTFSVolume* vol = DeletedVolume();
  if (m < 16 || m >= vol->MFTEntriesCount) return;
  if ((vol->MFTBitmap[static_cast<size_t>(m >> 3)] >> (m & 7)) & 1) return;
  if (!DeletedList->nodesOf(m).empty()) return;
  ++EntriesExamined;
  std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromMFTNo(m, vol, RF_ATTRIBUTES));
  TFileRecord* rec = item->FileRecord();
  if (!rec || !rec->isValid()) return;
  if (rec->BaseRecord) {
    FreeExtensions[rec->BaseRecord->BaseMFTNo].push_back(m);
    return;
  }
  if (!rec->FileNameAttr || !rec->FileNameAttr->isValid()) {
    // Its name may lie in an extension record, deleted too, that its list does not name any more.
    if (rec->AttrList || (rec->dataObj && rec->dataObj->isValid() && rec->dataObj->DataSize() > 0))
      NamelessDeleted.push_back(std::move(item));
    return;
  }
  KeepDeleted(item.release());
}

void TNTFSAnalyser::KeepDeleted(TNTFSVolumeItem* item) {
  TFileRecord* rec = item->FileRecord();
  LogFmt(TLogLevel::DEBUG, "FindDeletedScan: MFTNo %d of %d is a valid, deleted file record.", rec->MFTNo,
         DeletedVolume()->MFTEntriesCount - 1);
  item->setFlag(TVolumeItemFlag::DELETED | TVolumeItemFlag::NOADDCHILDREN, true);
  rec->CheckDataClusters();
  found(item);
  KeepFolderRecords(item->getParentID());
  const uint32_t node = DeletedList->nextNode();
  // A record with a list may gain parts from free extension records met later in the walk: its item stays.
  if (rec->HasAttrListAttr) {
    NotedLater.push_back(DeletedList->addItem(item));
    return;
  }
  NoteClaim(item, node);
  item->LetRecordGo();
  // Kept by what the list shows of it; its item is made again when its folder is listed.
  DeletedList->addItem(item);
}

void TNTFSAnalyser::NoteClaim(TNTFSVolumeItem* item, uint32_t node) {
  TNTFSVolume* vol = DeletedVolume();
  TFileRecord* rec = item->FileRecord();
  if (!rec || item->isContainer() || !rec->isValid()) return;
  // Runs past the disk's end or the volume's (a volume shrunk since, a run length that lies) are told first.
  item->judgeRunsEnd();
  const bool haveBitmap = !vol->ClusBitmap.empty();
  bool live = false, first = true;
  for (const TFileRecord::TClusterRun& run : rec->DataClusters()) {
    if (run.Lcn < 0 || run.Count <= 0) continue;
    if (first && haveBitmap && vol->anyClusterUsed(run.Lcn, 1)) FirstClusterLive.insert(rec->MFTNo);
    first = false;
    live = live || (haveBitmap && vol->anyClusterUsed(run.Lcn, run.Count));
    ClaimedRuns.push_back({static_cast<uint64_t>(run.Lcn), static_cast<uint64_t>(run.Count), node});
  }
  if (live) {
    item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NewerFileTook);
    ++TakenByLive;
  }
  // Parts its list names in records that hold another file's now are no part of it.
  item->judgeLengths();
}

void TNTFSAnalyser::AdoptFreeExtensions() {
  // The parts that free extension records hold for the deleted files and their lists lack: the records with
  // lists are those whose items the list keeps.
  for (uint32_t n = 0; n < DeletedList->size(); ++n) {
    TNTFSVolumeItem* item = DeletedList->kind(n) == TNTFSDeletedList::TKind::Item ? DeletedList->keptItem(n) : nullptr;
    // A record let go had no list.
    TFileRecord* rec = item && !item->RecordLetGo() ? item->FileRecord() : nullptr;
    if (!rec || !rec->AttrList) continue;
    if (const auto it = FreeExtensions.find(rec->MFTNo); it != FreeExtensions.end()) rec->AdoptExtensions(it->second);
  }
  // A record that names no file in itself is listed where its extension records give it a name or data; one
  // whose name is gone with them is listed under its number.
  for (std::unique_ptr<TNTFSVolumeItem>& item : NamelessDeleted) {
    TFileRecord* rec = item->FileRecord();
    if (const auto it = FreeExtensions.find(rec->MFTNo); it != FreeExtensions.end()) rec->AdoptExtensions(it->second);
    if (rec->FileNameAttr && rec->FileNameAttr->isValid()) {
      item->setName(rec->FileName());
      item->setContainer(rec->IsDirectory());
    } else if (rec->dataObj && rec->dataObj->isValid() && rec->dataObj->DataSize() > 0) {
      item->setName(Sprintf("MFT %d", rec->MFTNo));
    } else {
      continue;
    }
    KeepDeleted(item.release());
  }
  NamelessDeleted.clear();
  FreeExtensions.clear();
}

void TNTFSAnalyser::FindDeletedScan() {
  TNTFSVolume* vol = DeletedVolume();
  if (scanInternCanceled || !vol || !DeletedList || FEngine->FScanBuffer.getSize() == 0) return;
  const uint32_t R = vol->Params->BytesPerFileRecord;
  if (R == 0) return;
  int64_t n = FEngine->scanEngineBlockSize / R;
  if (n == 0) n = FEngine->FScanBuffer.getSize() / R;
  if (n == 0) return;
  const int64_t first = FEngine->FScannedBytes / R;
  // Paced by the scan, but never re-reading an entry, and never leaving one out when the scan skips.
  const int64_t last = std::min(first + n - 1, vol->MFTEntriesCount - 1);
  for (int64_t m = NextMFTEntry; m <= last; ++m) {
    try {
      ExamineEntry(m);
    } catch (const std::exception& e) {
      LogFmt(TLogLevel::ERROR, "FindDeletedScan: EXCEPTION occured: %s at address: %p (in main loop)", e.what(),
             static_cast<const void*>(nullptr));
    }
  }
  NextMFTEntry = std::max(NextMFTEntry, last + 1);
  if (first + n - 1 >= vol->MFTEntriesCount - 1 && !MFTScanComplete) {
    MFTScanComplete = true;
    FFinished = true;
    LogFmt(TLogLevel::INFO,
           "FindDeletedScan: Analyzer has completed the MFT scan. %d items are valid. AnalyserHasFinished flag set.",
           static_cast<int64_t>(DeletedList->size()));
  }
}

std::unordered_set<const void*> OwnersSharingClusters(std::vector<TOwnedRun> runs) {
  std::unordered_set<const void*> sharing;
  std::erase_if(runs, [](const TOwnedRun& r) { return r.Count == 0; });
  std::sort(runs.begin(), runs.end(), [](const TOwnedRun& a, const TOwnedRun& b) { return a.First < b.First; });
  const size_t n = runs.size();
  // A run shares a cluster with another owner's run that began before it and reaches into it (the furthest
  // reaching run of another owner tells), or with the first run of another owner after it, where that one
  // begins inside it.
  std::vector<size_t> nextOther(n, n);
  for (size_t i = n; i-- > 1;) nextOther[i - 1] = runs[i].Owner != runs[i - 1].Owner ? i : nextOther[i];
  struct TReach {
    uint64_t End = 0;
    const void* Owner = nullptr;
  };
  // The two furthest ends met so far, of two different owners.
  TReach top, second;
  for (size_t i = 0; i < n; ++i) {
    const TOwnedRun& r = runs[i];
    const uint64_t end = r.Count > UINT64_MAX - r.First ? UINT64_MAX : r.First + r.Count;
    const TReach& before = top.Owner != r.Owner ? top : second;
    if ((before.Owner && r.First < before.End) || (nextOther[i] < n && runs[nextOther[i]].First < end)) sharing.insert(r.Owner);
    if (r.Owner == top.Owner) {
      top.End = std::max(top.End, end);
    } else if (end > top.End) {
      second = top;
      top = {end, r.Owner};
    } else if (r.Owner == second.Owner) {
      second.End = std::max(second.End, end);
    } else if (end > second.End) {
      second = {end, r.Owner};
    }
  }
  return sharing;
}

void TNTFSAnalyser::MarkClaimedClusters() {
  TNTFSVolume* vol = DeletedVolume();
  if (!vol || !DeletedList) return;
  // Where two deleted files lie on the same clusters, only their bytes decide: a file that does not begin
  // as its kind must, or whose kind's check fails, does not hold its bytes there, and one whose check
  // passes keeps them. Otherwise both are told. The times (the data's modification time, the record's change
  // time, the journal's sequence number, which ntfs-3g does not keep) only name the likelier one. The claims
  // stay with the volume: a wipe of a deleted file writes only the clusters it keeps.
  TDeletedClaims& claims = vol->DeletedClaims;
  claims.clear();
  for (const uint32_t n : NotedLater)
    if (TNTFSVolumeItem* item = DeletedList->keptItem(n)) NoteClaim(item, n);
  NotedLater.clear();
  // Owners are nodes, told apart as pointers: node n as n + 1, never null.
  auto owner = [](uint32_t n) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(n) + 1); };
  std::vector<TOwnedRun> owned;
  owned.reserve(ClaimedRuns.size());
  for (const TClaimedRun& r : ClaimedRuns) owned.push_back({r.First, r.Count, owner(r.Node)});
  std::unordered_set<const void*> sharing = OwnersSharingClusters(std::move(owned));
  std::unordered_map<uint32_t, std::vector<TClaimRun>> runsOf;
  for (const TClaimedRun& r : ClaimedRuns)
    if (sharing.count(owner(r.Node))) runsOf[r.Node].push_back({r.First, r.Count});
  std::vector<uint32_t> order;
  for (const TClaimedRun& r : ClaimedRuns)
    if (sharing.erase(owner(r.Node))) order.push_back(r.Node);
  ClaimedRuns.clear();
  ClaimedRuns.shrink_to_fit();
  // The files that share clusters, as items while they are weighed: made from their nodes (and their marks
  // given back to them after), or the items the list keeps.
  struct TWeighed {
    uint32_t Node;
    TNTFSVolumeItem* Item;
    bool Owned;
  };
  std::vector<TWeighed> files;
  // The files whose first cluster no live file holds: their bytes are theirs to weigh.
  std::unordered_map<int64_t, TNTFSVolumeItem*> weighable;
  int64_t claimed = 0;
  for (const uint32_t n : order) {
    bool own = false;
    TNTFSVolumeItem* item = DeletedList->itemFor(n, own);
    TFileRecord* rec = item ? item->FileRecord() : nullptr;
    if (!rec) {
      if (own) delete item;
      continue;
    }
    TDeletedClaimant claimant;
    claimant.Key = rec->MFTNo;
    claimant.Name = item->getName();
    claimant.Written = TWrittenRank::Of(rec->SIModifiedFileTime, rec->SIMFTChangeFileTime, rec->LogSeqNo);
    claimant.Runs = std::move(runsOf[n]);
    if (claims.add(std::move(claimant))) {
      files.push_back({n, item, own});
      if (!FirstClusterLive.count(rec->MFTNo)) weighable[rec->MFTNo] = item;
    } else {
      LogFmt(TLogLevel::WARNING, "FindDeletedEnd: the clusters of MFT record %d are not compared with the others'", rec->MFTNo);
      if (own) delete item;
    }
  }
  runsOf.clear();
  FirstClusterLive.clear();
  const int64_t clusterSize = vol->Params ? vol->Params->BytesPerClus : 0;
  for (const int64_t key : claims.toWeigh()) {
    TClaimBytes bytes;
    if (const auto it = weighable.find(key); it != weighable.end()) {
      TNTFSVolumeItem* item = it->second;
      bytes = WeighClaimBytes(item->getName(), item->getSize(), clusterSize, item->getModifiedTime(),
                              [item](int64_t ofs, void* b, int32_t n) { return item->readData(ofs, b, n); });
    }
    claims.weigh(key, bytes);
  }
  for (const TWeighed& file : files) {
    TNTFSVolumeItem* item = file.Item;
    const TDoubtReason lost = claims.lossReason(item->getID());
    if (lost != TDoubtReason::None) {
      if (!item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) ++claimed;
      item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, lost, claims.peersOf(item->getID()));
    }
    // Read again for its bytes and times only.
    item->LetRecordGo();
    if (file.Owned) {
      DeletedList->absorb(file.Node, item);
      delete item;
    }
  }
  LogFmt(TLogLevel::INFO,
         "FindDeletedEnd: %d deleted files are read from clusters live files took, %d more share clusters with other "
         "deleted files and are told",
         TakenByLive, claimed);
}

void TNTFSAnalyser::FindDeletedEnd() {
  TNTFSVolume* vol = DeletedVolume();
  try {
    if (!FEngine->cancelOperation && vol && DeletedList) {
      // Entries the paced walk did not reach (a short scan range, skipped blocks) are examined now.
      for (int64_t m = NextMFTEntry; m < vol->MFTEntriesCount && !FEngine->cancelOperation; ++m) {
        try {
          ExamineEntry(m);
        } catch (const std::exception& e) {
          LogFmt(TLogLevel::ERROR, "FindDeletedScan: EXCEPTION occured: %s at address: %p (in main loop)", e.what(),
                 static_cast<const void*>(nullptr));
        }
      }
      NextMFTEntry = vol->MFTEntriesCount;
      AdoptFreeExtensions();
      MarkClaimedClusters();
      LinkDeletedItems();
      DeletedList->finish();
      Log(TLogLevel::INFO, "FindDeletedEnd: fireItemChangedEvent executed for NTFSRootDeleted.");
      FEngine->fireItemChanged(NTFSRootDeleted);
    } else if (DeletedList) {
      // A cancelled scan still hangs what it found, so nothing is lost or leaked.
      HangUnlinkedUnderRoot();
      DeletedList->finish();
    }
    // The folders it made list their children from it from here on, and keep it while any of them is left.
    DeletedList.reset();
    Log(TLogLevel::INFO, "FindDeletedEnd: done. ");
    if (vol) {
      vol->MFTBitmap.clear();
      vol->MFTBitmap.shrink_to_fit();
    }
    Log(TLogLevel::DEBUG, "FindDeletedEnd: done.");
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindDeletedEnd: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
}
