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
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using namespace TRecParse;

TNTFSAnalyser::TNTFSAnalyser(TRecovery* engine) : TAbstractAnalyser(engine, "TNTFSAnalyser") {
  Log(TLogLevel::DEBUG, "Create");
  Log(TLogLevel::DEBUG, "Create: done");
}

TNTFSAnalyser::~TNTFSAnalyser() {
  delete DeletedItemsTable;
  // A scan that never reached its end still frees what it collected.
  FreeLostFileScan();
  Log(TLogLevel::DEBUG, "Destroy: done");
}

TNTFSVolume* TNTFSAnalyser::DeletedVolume() const { return dynamic_cast<TNTFSVolume*>(FEngine->FAnalyseVolume); }

void TNTFSAnalyser::scanBegin() {
  Log(TLogLevel::DEBUG, "ScanBegin");
  scanInternCanceled = false;
  delete DeletedItemsTable;
  DeletedItemsTable = nullptr;
  try {
    switch (FEngine->FScanType) {
      case TScanType::scanDeletedFiles:
        if (DeletedVolume()) {
          FindDeletedBegin();
        } else {
          Log(TLogLevel::ERROR, "ScanBegin: Analysevolume must be TNTFSVolume.; NTFS deleted scan internally canceled.");
          scanInternCanceled = true;
        }
        break;
      case TScanType::scanLostVolumes:
        SkipUsedBlocks = false;
        break;
      case TScanType::scanLostFiles:
        FindLostFilesBegin();
        break;
      default:
        scanInternCanceled = true;
        break;
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "ScanBegin: EXCEPTION occured: %s at address: %p; NTFS internal canceling of the scan",
           e.what(), static_cast<const void*>(nullptr));
    scanInternCanceled = true;
  }
  FFinished = scanInternCanceled;
  LogFmt(TLogLevel::DEBUG, "ScanBegin: done, scanInternCanceled=%d", static_cast<int>(scanInternCanceled));
}

void TNTFSAnalyser::scan() {
  if (scanInternCanceled) return;
  const int64_t have = FEngine->FScanBuffer.getSize();
  // A boot sector needs no more than its own sector: a volume's last one is looked at alone, the disk's too.
  const bool sectorWise = FEngine->FScanType == TScanType::scanDeletedFiles ||
                          (FEngine->FScanType == TScanType::scanLostVolumes && have >= 512);
  if (have < getPreferredAnalyseSize() && !sectorWise) {
    LogFmt(TLogLevel::DEBUG, "scan: blocksize must be at least %d; current blockSize=%d.", getPreferredAnalyseSize(),
           have);
    return;
  }
  if (FEngine->FScanType == TScanType::scanDeletedFiles)
    FindDeletedScan();
  else if (FEngine->FScanType == TScanType::scanLostVolumes)
    FindLostVolumesScan();
  else if (FEngine->FScanType == TScanType::scanLostFiles)
    FindLostFilesScan();
}

uint32_t TNTFSAnalyser::quietBlocks(const TQuietRun& run) {
  if (scanInternCanceled) return run.Count;
  if (FEngine->FScanType != TScanType::scanLostFiles || run.Step % 512 != 0) return 0;
  if (run.Window < getPreferredAnalyseSize() || !PoolVolume) return run.Count;
  // The first bytes of each sector: what every structure the search takes must begin with.
  uint32_t i = 0;
  for (const uint8_t* b = run.Data; i < run.Count; ++i, b += run.Step)
    for (const uint8_t* s = b; s < b + run.Step; s += 512) {
      const uint32_t head = LE32(s);
      if (head == 0x58444E49 /* INDX */ || head == 0x454C4946 /* FILE */ || head == 0x10 ||
          (s[0] == 0xEB && s[510] == 0x55 && s[511] == 0xAA))
        return i;
    }
  return i;
}

void TNTFSAnalyser::scanEnd() {
  if (scanInternCanceled) return;
  Log(TLogLevel::DEBUG, "ScanEnd");
  if (FEngine->FScanType == TScanType::scanDeletedFiles) FindDeletedEnd();
  if (FEngine->FScanType == TScanType::scanLostFiles) FindLostFilesEnd();
  Log(TLogLevel::DEBUG, "ScanEnd: done");
}

uint32_t TNTFSAnalyser::getPreferredAnalyseSize() {
  const uint32_t a = FEngine->FAnalyseVolume ? FEngine->FAnalyseVolume->getAllocBlockSize() : 0;
  return 2 * std::max<uint32_t>(4096, a);
}

bool TNTFSAnalyser::canSkipBlock(int64_t, bool isUsed) {
  if (MFTScanComplete) return true;
  if (SkipUsedBlocks && DeletedVolume()) return isUsed;
  return false;
}

// ---------------------------------------------------------------------------------------------
// Deleted files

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
    DeletedItemsTable = new THashTable64(4);
    auto* dv = new TNTFSVolume(vol->getDisk(), FEngine->scanParams.get());
    dv->FName = TrFmtOr("core_NTFSDeletedVolume", "NTFS deleted volume of \"%s\"", vol->FName);
    NTFSRootDeleted = TNTFSVolumeItem::CreateVirtual(5, 0, vol, true, 0, TrOr("core_NTFSDeleted", "NTFS deleted"));
    NTFSRootDeleted->setFlag(0x4E1, true);
    DeletedItemsTable->add(5, NTFSRootDeleted);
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
  if (DeletedItemsTable->find(m)) return;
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
  item->setFlag(0x81, true);
  rec->CheckDataClusters();
  DeletedItemsTable->add(rec->MFTNo, item);
  found(item);
  KeepFolderRecords(item->getParentID());
  // A record with a list may gain parts from free extension records met later in the walk.
  if (rec->HasAttrListAttr) {
    NotedLater.push_back(item);
    return;
  }
  NoteClaim(item);
  item->LetRecordGo();
}

void TNTFSAnalyser::KeepFolderRecords(int64_t folder) {
  TNTFSVolume* vol = DeletedVolume();
  TDisk* disk = vol ? vol->getDisk() : nullptr;
  // A chain of folders is no deeper than the walks go.
  for (int depth = 0; disk && depth < 100 && folder >= 16 && KeptFolders.insert(folder).second; ++depth) {
    std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromMFTNo(folder, vol, RF_ATTRIBUTES));
    const TFileRecord* rec = item->FileRecord();
    if (!rec || !rec->isValid() || rec->Ofs < 0 || rec->AllocatedSize == 0) return;
    disk->KeepBytes(rec->Ofs, rec->AllocatedSize);
    folder = item->getParentID();
  }
}

void TNTFSAnalyser::NoteClaim(TNTFSVolumeItem* item) {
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
    ClaimedRuns.push_back({static_cast<uint64_t>(run.Lcn), static_cast<uint64_t>(run.Count), item});
  }
  if (live) {
    item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NewerFileTook);
    ++TakenByLive;
  }
  // Parts its list names in records that hold another file's now are no part of it.
  item->judgeLengths();
}

void TNTFSAnalyser::AdoptFreeExtensions() {
  // The parts that free extension records hold for the deleted files and their lists lack.
  for (void* p = DeletedItemsTable->first(); p; p = DeletedItemsTable->next()) {
    auto* item = dynamic_cast<TNTFSVolumeItem*>(static_cast<TVolumeItem*>(p));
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
  if (scanInternCanceled || !vol || !DeletedItemsTable || FEngine->FScanBuffer.getSize() == 0) return;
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
           DeletedItemsTable->Count());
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
  if (!vol || !DeletedItemsTable) return;
  // Where two deleted files lie on the same clusters, only their bytes decide: a file that does not begin
  // as its kind must, or whose kind's check fails, does not hold its bytes there, and one whose check
  // passes keeps them. Otherwise both are told. The times (the data's modification time, the record's change
  // time, the journal's sequence number, which ntfs-3g does not keep) only name the likelier one. The claims
  // stay with the volume: a wipe of a deleted file writes only the clusters it keeps.
  TDeletedClaims& claims = vol->DeletedClaims;
  claims.clear();
  for (TNTFSVolumeItem* item : NotedLater) NoteClaim(item);
  NotedLater.clear();
  std::vector<TOwnedRun> owned;
  owned.reserve(ClaimedRuns.size());
  for (const TClaimedRun& r : ClaimedRuns) owned.push_back({r.First, r.Count, r.Item});
  std::unordered_set<const void*> sharing = OwnersSharingClusters(std::move(owned));
  std::vector<TNTFSVolumeItem*> files;
  // The files whose first cluster no live file holds: their bytes are theirs to weigh.
  std::unordered_map<int64_t, TNTFSVolumeItem*> weighable;
  std::unordered_map<TNTFSVolumeItem*, std::vector<TClaimRun>> runsOf;
  for (const TClaimedRun& r : ClaimedRuns)
    if (sharing.count(r.Item)) runsOf[r.Item].push_back({r.First, r.Count});
  std::vector<TNTFSVolumeItem*> order;
  for (const TClaimedRun& r : ClaimedRuns)
    if (sharing.erase(r.Item)) order.push_back(r.Item);
  ClaimedRuns.clear();
  ClaimedRuns.shrink_to_fit();
  int64_t claimed = 0;
  for (TNTFSVolumeItem* item : order) {
    TFileRecord* rec = item->FileRecord();
    if (!rec) continue;
    TDeletedClaimant claimant;
    claimant.Key = rec->MFTNo;
    claimant.Name = item->getName();
    claimant.Written = TWrittenRank::Of(rec->SIModifiedFileTime, rec->SIMFTChangeFileTime, rec->LogSeqNo);
    claimant.Runs = std::move(runsOf[item]);
    if (claims.add(std::move(claimant))) {
      files.push_back(item);
      if (!FirstClusterLive.count(rec->MFTNo)) weighable[rec->MFTNo] = item;
    } else {
      LogFmt(TLogLevel::WARNING, "FindDeletedEnd: the clusters of MFT record %d are not compared with the others'", rec->MFTNo);
    }
  }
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
  for (TNTFSVolumeItem* item : files) {
    const TDoubtReason lost = claims.lossReason(item->getID());
    if (lost != TDoubtReason::None) {
      if (!item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) ++claimed;
      item->markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, lost, claims.peersOf(item->getID()));
    }
    // Read again for its bytes and times only.
    item->LetRecordGo();
  }
  LogFmt(TLogLevel::INFO,
         "FindDeletedEnd: %d deleted files are read from clusters live files took, %d more share clusters with other "
         "deleted files and are told",
         TakenByLive, claimed);
}

TVolumeItem* TNTFSAnalyser::FindParent(int64_t mftNo) {
  if (mftNo < 16 && mftNo != 5) return nullptr;
  try {
    std::vector<TVolumeItem*> items;
    for (void* p = DeletedItemsTable->findFirst(mftNo); p; p = DeletedItemsTable->findNext(mftNo))
      items.push_back(static_cast<TVolumeItem*>(p));
    for (TVolumeItem* it : items) {
      auto* n = dynamic_cast<TNTFSVolumeItem*>(it);
      if (!n || !n->isContainer() || n->getID() != mftNo) continue;
      // Only valid records are let go.
      if (n->RecordLetGo() || !n->FileRecord() || n->FileRecord()->isValid()) return n;
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

TVolumeItem* TNTFSAnalyser::CreateNewParent(int64_t mftNo, int depth, bool searchTable) {
  try {
    if ((mftNo < 16 && mftNo != 5) || depth >= 100) return nullptr;
    if (mftNo == 5) return NTFSRootDeleted;
    TNTFSVolume* vol = DeletedVolume();
    TVolumeItem* item = searchTable ? FindParent(mftNo) : nullptr;
    if (!item) {
      TNTFSVolumeItem* made = TNTFSVolumeItem::CreateFromMFTNo(mftNo, vol, RF_ATTRIBUTES);
      if (made->FileRecord() && made->FileRecord()->isValid() && made->isContainer()) {
        DeletedItemsTable->add(mftNo, made);
        item = made;
      } else {
        delete made;
      }
    }
    if (item && item->getParentID() != 0) {
      TVolumeItem* parent = FindParent(item->getParentID());
      if (!parent) parent = CreateNewParent(item->getParentID(), depth + 1, true);
      if (parent && !item->getParent()) {
        item->setFlag(0x60, true);
        if (parent->addChild(item)) parent->setFlag(TVolumeItemFlag::ADDEDTOGUI, true);
      }
      return item;
    }
    if (item) return item;
    TNTFSVolumeItem* virt =
        TNTFSVolumeItem::CreateVirtual(mftNo, NTFSRootDeleted->getID(), vol, true, 0, Sprintf("MFT %d", mftNo));
    virt->setFlag(0xE1, true);
    DeletedItemsTable->add(mftNo, virt);
    NTFSRootDeleted->addChild(virt);
    found(virt);
    return virt;
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindDeletedEnd - CreateNewParent: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
    return nullptr;
  }
}

void TNTFSAnalyser::FindDeletedEnd() {
  TNTFSVolume* vol = DeletedVolume();
  try {
    if (!FEngine->cancelOperation && vol && DeletedItemsTable) {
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
      LogFmt(TLogLevel::INFO, "FindDeletedEnd: Connecting %d deleted items.", DeletedItemsTable->Count());
      // A snapshot of the table: linking adds to it, and no cursor is shared with the lookups.
      std::vector<TVolumeItem*> items;
      for (void* p = DeletedItemsTable->first(); p; p = DeletedItemsTable->next())
        items.push_back(static_cast<TVolumeItem*>(p));
      int64_t k = 0;
      for (TVolumeItem* item : items) {
        ++k;
        if (Logger)
          Logger->LogFmtThrottled(TLogLevel::INFO, 10,
                                  "TNTFSVolume.FindDeletedEnd: DeletedItemsTable: processing item %d/%d", k,
                                  static_cast<int64_t>(items.size()));
        if (item == NTFSRootDeleted || item->hasFlag(TVolumeItemFlag::PROCESSED)) continue;
        item->setFlag(TVolumeItemFlag::PROCESSED, true);
        if (item->getParentID() == 0) continue;
        TVolumeItem* parent = FindParent(item->getParentID());
        if (!parent) parent = CreateNewParent(item->getParentID(), 0, false);
        if (parent && !item->getParent() && parent->addChild(item)) {
          parent->setFlag(TVolumeItemFlag::ADDEDTOGUI, true);
          item->setFlag(TVolumeItemFlag::ADDEDTOGUI, true);
        }
      }
      // Items that could not be linked (system parents, cycles, deep chains) hang under the root.
      std::vector<TVolumeItem*> all;
      for (void* p = DeletedItemsTable->first(); p; p = DeletedItemsTable->next()) all.push_back(static_cast<TVolumeItem*>(p));
      for (TVolumeItem* item : all)
        if (item != NTFSRootDeleted && !item->getParent()) NTFSRootDeleted->addChild(item);
      Log(TLogLevel::INFO, "FindDeletedEnd: fireItemChangedEvent executed for NTFSRootDeleted.");
      FEngine->fireItemChanged(NTFSRootDeleted);
    } else if (DeletedItemsTable) {
      // A cancelled scan still hangs what it found, so nothing is lost or leaked.
      std::vector<TVolumeItem*> all;
      for (void* p = DeletedItemsTable->first(); p; p = DeletedItemsTable->next()) all.push_back(static_cast<TVolumeItem*>(p));
      for (TVolumeItem* item : all)
        if (item != NTFSRootDeleted && !item->getParent()) NTFSRootDeleted->addChild(item);
    }
    Log(TLogLevel::INFO, "FindDeletedEnd: Freeing unused items. ");
    delete DeletedItemsTable;
    DeletedItemsTable = nullptr;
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

// ---------------------------------------------------------------------------------------------
// Lost volumes

void TNTFSAnalyser::FindLostVolumesScan() {
  try {
    TDisk* disk = FEngine->FDisk;
    if (!disk) return;
    const uint8_t* buf = FEngine->FScanBuffer.data();
    const int64_t size = FEngine->FScanBuffer.getSize();
    const uint32_t bs = disk->GetBlockSize();
    const int64_t limit = static_cast<int64_t>(FEngine->scanEngineBlockSize) - 512;
    TDisk* base = disk->GetBaseDisk();
    const int64_t lastBlock = (base ? base->GetBlockCount() : disk->GetBlockCount()) - 1;
    for (int64_t k = 0; k <= limit && k + 512 <= size; k += 512) {
      const uint8_t* s = buf + k;
      if (!IsNTFSBootSector(s) || k % bs != 0) continue;
      const int64_t at = FEngine->scanDiskBlock + k / bs;
      const uint64_t bps = LE16(s + 11);
      const uint64_t total = LE64(s + 0x28);
      // The volume holds total + 1 sectors (the backup boot sector follows the counted ones), in disk blocks.
      const uint64_t bytes = (total > (uint64_t(1) << 48) ? (uint64_t(1) << 48) : total + 1) * bps;
      const auto blocks = static_cast<int64_t>((bytes + bs - 1) / bs);
      // Where the volume starts if this is the copy after its counted sectors.
      const int64_t copyFrom = total * bps % bs == 0 && total <= (uint64_t(1) << 48)
                                   ? at - static_cast<int64_t>(total * bps / bs)
                                   : -1;
      if (const auto listed = LostVolumeStarts.find(copyFrom);
          copyFrom >= 0 && listed != LostVolumeStarts.end() && listed->second == total * bps)
        continue;
      if (ListLostVolume(at, std::min(at + blocks - 1, lastBlock), -1, total * bps)) continue;
      if (copyFrom < 0) continue;
      // A volume whose first sector is destroyed: its boot sector's copy tells it. Where the first sector
      // still holds the same, the volume failed from there already.
      std::vector<uint8_t> first(std::max<uint32_t>(bs, 512));
      if (disk->readBlocks(copyFrom, 1, first.data()) && std::memcmp(first.data(), s, 512) == 0) continue;
      ListLostVolume(copyFrom, std::min(copyFrom + blocks - 1, lastBlock), at * bs + k % bs, total * bps);
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindLostVolumesScan: EXCEPTION occured: %s at address %p", e.what(),
           static_cast<const void*>(nullptr));
  }
}

bool TNTFSAnalyser::ListLostVolume(int64_t start, int64_t end, int64_t backupOfs, uint64_t bytes) {
  TDisk* disk = FEngine->FDisk;
  TDisk* base = disk->GetBaseDisk();
  const uint32_t bs = disk->GetBlockSize();
  LogFmt(TLogLevel::INFO, "FindLostVolumesScan: NTFS bootsector found. Trying to mount volume at startblock %d, endblock %d%s",
         start, end, backupOfs >= 0 ? " from its copy" : "");
  auto vol = std::make_unique<TNTFSVolume>(disk, FEngine->scanParams.get());
  vol->setDiskOffset(start * bs);
  vol->BackupBootHint = backupOfs;
  // A volume without a label is named after the block its boot sector lies in.
  vol->FName = TrFmtOr("core_ntfs_bootsector", "NTFS BS at block %d", start);
  if (!vol->mount(true)) {
    Log(TLogLevel::INFO, "FindLostVolumesScan: mount error!");
    return false;
  }
  LostVolumeStarts[start] = bytes;
  if (vol->getRootItem()) vol->getRootItem()->setFlag(TVolumeItemFlag::LOST, true);
  vol->setFlag(TVolumeFlag::flag_bsondisk, true);
  vol->Params->BootSectorOfs = start * bs;
  const std::string name = vol->FName;
  LogFmt(TLogLevel::INFO, "FindLostVolumesScan: Mount successfull. Volume name=%s", name);
  auto part = std::make_unique<TPartition>(name, base ? base : disk, start, end);
  part->SetIsLostVolume(true);
  TDisk* raw = part.get();
  // A refused partition is freed by the disk and neither announced nor reported.
  if (disk->addPartition(std::move(part))) {
    FEngine->fireDiskListChanged();
    found(raw);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Lost files: structure detection

namespace {
bool IsPow2ClusterSize(uint64_t v) { return v >= 512 && v <= kNTFSMaxClusterSize && (v & (v - 1)) == 0; }

// The cluster size a record's own data attribute gives: the bytes it keeps allocated over the clusters its runs
// map. 0 where it gives none: resident data, data spread over an attribute list's parts, no power of two.
uint32_t OwnClusterSize(const TFileRecord* r) {
  const TAttribute* a = r ? r->dataObj : nullptr;
  if (!a || a->isResident() || r->AttrList || r->HasAttrListAttr || a->LowVCN() != 0) return 0;
  const int64_t clusters = a->HighVCN() + 1;
  const int64_t allocated = a->AllocatedSize();
  if (clusters <= 0 || allocated <= 0 || allocated % clusters != 0) return 0;
  const int64_t size = allocated / clusters;
  return IsPow2ClusterSize(static_cast<uint64_t>(size)) ? static_cast<uint32_t>(size) : 0;
}
// $MFT records kept for placing volumes: one in the MFT and one in the mirror of each volume a disk held.
constexpr size_t kMaxMftSightings = 64;
// Found records weighed for each place a $MFT record may give: the matches of a right place are many.
constexpr size_t kMaxPlacingRecords = 65536;
constexpr int kAssignUpDepth = 32;
constexpr int kAssignDownDepth = 64;
// List bodies kept for placing volumes: far more than a disk of lost records needs.
constexpr size_t kMaxListBodies = 1 << 20;
}  // namespace

TDisk* TNTFSAnalyser::ScanDisk() const { return FEngine->FDisk; }

void TNTFSAnalyser::FindLostFilesBegin() {
  Log(TLogLevel::INFO, "FindLostFilesBegin");
  try {
    TDisk* disk = ScanDisk();
    if (!disk || disk->GetSize() == 0) {
      Log(TLogLevel::ERROR,
          "FindLostFilesBegin: FRecovery.Disk.getFirstFilteredDisk.size=0! NTFS scan internal cancelled.");
      scanInternCanceled = true;
      return;
    }
    LogFmt(TLogLevel::INFO, "FindLostFilesBegin: FRecovery.ScanDiskBlock=%d", FEngine->scanDiskBlock);
    MftRanges = std::make_unique<TRangeCollection>();
    SysSeqBroken = false;
    indexPoolMFTNo = new THashTable64(4);
    RecordPools = std::make_shared<TNTFSRecordPools>();
    try {
      PoolVolume = new TNTFSVolume(disk, FEngine->scanParams.get());
    } catch (const std::exception&) {
      Log(TLogLevel::ERROR, "FindLostFilesBegin: fRecovery.AnalyseVolume is nil or not TNTFSVolume.");
      scanInternCanceled = true;
      return;
    }
    PoolVolume->SetPools(RecordPools);
    reconstructedVolumes.reserve(16);
    SkipUsedBlocks = true;
    VisitedFolders.clear();
    FStructBuf.assign(kNTFSMaxRecordSize, 0);
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindLostFilesBegin: EXCEPTION occured: %s at address %p", e.what(),
           static_cast<const void*>(nullptr));
  }
  Log(TLogLevel::INFO, "FindLostFilesBegin: done");
}

void TNTFSAnalyser::FindLostFilesScan() {
  if (!PoolVolume) return;
  int64_t distance = 0;
  const bool inMft = MftRanges && MftRanges->Count() > 0 && MftRanges->FindRange(FEngine->scanDiskBlock, distance) >= 0;
  bool any = false;
  if (!FEngine->hasOption(TRecoveryOption::quickScan)) {
    any = DetectAndSaveIndexBlocks();
    DetectListBodies();
  }
  if (!inMft && !any) any = DetectAndSaveFileRecords();
  if (!any) DetectAndSaveBootSectors();
}

bool TNTFSAnalyser::DetectAndSaveIndexBlocks() {
  const uint8_t* buf = FEngine->FScanBuffer.data();
  const int64_t bufSize = FEngine->FScanBuffer.getSize();
  int64_t ofs = FEngine->scanDiskOfs;
  bool answer = false;
  try {
    if (bufSize < 4096) {
      LogFmt(TLogLevel::ERROR, "DetectAndSaveIndexBlocks: bufSize < DefaultIdxBlockSize; (%d < %d); currOfs=%d", bufSize,
             4096, ofs);
      return false;
    }
    const int64_t blockSize = std::min<int64_t>(FEngine->scanEngineBlockSize, bufSize);
    for (int64_t off = 0; off < blockSize;) {
      int64_t step = 512;
      const uint8_t* p = buf + off;
      if (std::memcmp(p, "INDX", 4) == 0 && InRange(static_cast<uint64_t>(off), 0x24, static_cast<uint64_t>(bufSize))) {
        answer = true;
        // Kept as 32 bits: 65536 is a valid size.
        uint32_t size = LE32(p + 0x20);
        if (size < 1 || size > 65536) {
          LogFmt(TLogLevel::ERROR, "DetectAndSaveIndexBlocks: idxblockSize=%d is wrong, currOfs=%d. Skipping index block.",
                 size, ofs);
        } else {
          size = (size + 511) & ~511u;
          step = size;
          if (!InRange(static_cast<uint64_t>(off), size, static_cast<uint64_t>(bufSize))) {
            LogFmt(TLogLevel::ERROR,
                   "DetectAndSaveIndexBlocks: PCheck error: idxBlock+idxBlockSize exceeds buf+bufsize by %d bytes; check "
                   "PreferredAnalyseSize; IdxBlockSize=%d",
                   off + size - bufSize, size);
          } else {
            std::memcpy(FStructBuf.data(), p, size);
            ApplyNTFSFixups(FStructBuf.data(), size);
            TRcvdIndxBlk* blk = TRcvdIndxBlk::CreateFromBuf(FStructBuf.data(), size, ofs);
            auto* held = blk->Valid ? static_cast<TRcvdIndxBlk*>(indexPoolMFTNo->find(blk->ParentMFTNo)) : nullptr;
            // Only a folder's first block (VCN 0) rebuilds a volume: a later block never replaces it.
            if (!blk->Valid || blk->ParentMFTNo <= 16 || (held && held->VCN == 0 && blk->VCN != 0)) {
              delete blk;
            } else {
              delete static_cast<TRcvdIndxBlk*>(indexPoolMFTNo->remove(blk->ParentMFTNo));
              indexPoolMFTNo->put(blk->ParentMFTNo, blk);
              found(blk);
              if (indexPoolMFTNo->Count() % 4096 == 0)
                LogFmt(TLogLevel::INFO, "DetectAndSaveIndexBlocks: indexPoolMFTNo.count=%d; currOfs=%d",
                       indexPoolMFTNo->Count(), ofs);
            }
          }
        }
      }
      off += step;
      ofs += step;
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "DetectAndSaveIndexBlocks: EXCEPTION occured: %s at address: %p; currOfs=%d", e.what(),
           static_cast<const void*>(nullptr), ofs);
    return false;
  }
  return answer;
}

bool TNTFSAnalyser::DetectAndSaveFileRecords() {
  const uint8_t* buf = FEngine->FScanBuffer.data();
  const int64_t bufSize = FEngine->FScanBuffer.getSize();
  int64_t ofs = FEngine->scanDiskOfs;
  bool answer = false;
  try {
    if (bufSize < 1024) {
      LogFmt(TLogLevel::ERROR, "DetectAndSaveFileRecords: bufSize < MinRecordSize (%d < %d); currOfs=%d", bufSize, 1024,
             ofs);
      return false;
    }
    const int64_t blockSize = std::min<int64_t>(FEngine->scanEngineBlockSize, bufSize);
    for (int64_t off = 0; off < blockSize;) {
      int64_t step = 1024;
      const uint8_t* p = buf + off;
      if (std::memcmp(p, "FILE", 4) == 0 && InRange(static_cast<uint64_t>(off), 0x20, static_cast<uint64_t>(bufSize))) {
        answer = true;
        const uint32_t size = LE32(p + 0x1C);
        if (size == 0 || size % 512 != 0 || size > 65536) {
          LogFmt(TLogLevel::DEBUG, "DetectAndSaveFileRecords: readRecordSize=%d @%d is invalid. Skipping rec.", size, ofs);
        } else {
          step = size;
          if (!InRange(static_cast<uint64_t>(off), size, static_cast<uint64_t>(bufSize))) {
            LogFmt(TLogLevel::ERROR,
                   "DetectAndSaveFileRecords: PCheck error: afile+recordSize exceeds buf+bufsize by %d bytes; increase "
                   "PreferredBlockSize; recordSize=%d",
                   off + size - bufSize, size);
          } else {
            try {
              std::memcpy(FStructBuf.data(), p, size);
              ApplyNTFSFixups(FStructBuf.data(), size);
              FDiskReadInBlock = false;
              ExamineRecord(FStructBuf.data(), size, ofs);
              // A mount read through the cache, which may have reused the window's memory.
              if (FDiskReadInBlock) break;
            } catch (const std::exception& e) {
              LogFmt(TLogLevel::ERROR, "DetectAndSaveFileRecords: EXCEPTION occured: %s at address: %p; currOfs=%d",
                     e.what(), static_cast<const void*>(nullptr), ofs);
            }
          }
        }
      }
      off += step;
      ofs += step;
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "DetectAndSaveFileRecords: EXCEPTION 2 occured: %s at address: %p; currOfs=%d", e.what(),
           static_cast<const void*>(nullptr), ofs);
    return false;
  }
  return answer;
}

void TNTFSAnalyser::ExamineRecord(const uint8_t* mem, uint32_t size, int64_t ofs) {
  std::unique_ptr<TFileRecord> det(TFileRecord::CreateFromMem(mem, size, PoolVolume, ofs, 0x0C | TRecParse::RF_COPYBODIES));
  // Record 0 of a long-used volume keeps its name in an extension record that only its own data
  // reaches: it may start a run, and the mount that follows reads the name and tells.
  const std::string name = MaybeMFTWithList(det.get()) ? std::string("$MFT") : det->FileName();
  LogFmt(TLogLevel::DEBUG, "ntfs rec @%d, recSize=%d, isValid=%d, name=%s", ofs, size, static_cast<int>(det->isValid()),
         name);
  SysSeqBroken = true;
  bool pool = false;
  if (det->isValid()) NoteMftSighting(det.get(), name, ofs);
  if (!det->isValid()) {
    LogFmt(TLogLevel::DEBUG, "DetectAndSaveFileRecords: record %s @ %d is invalid", name, ofs);
  } else if (!IsNTFSMetafileName(name)) {
    pool = name != "System Volume Information" && name != "MountPointManagerRemoteDatabase" && name != "tracking.log";
  } else {
    SysSeqBroken = false;
    int64_t lcn = -1;
    uint32_t count = 0, pos = 0;
    auto firstLcn = [&]() {
      lcn = -1;
      return det->dataObj && !det->dataObj->isResident() && det->dataObj->FirstRun(lcn, count, pos) && lcn >= 0;
    };
    if (name == "$MFT" && SysFileCount == 0) {
      if (firstLcn()) {
        MftRecOfs = ofs;
        MftLcn = lcn;
        MftRecSize = det->AllocatedSize;
      }
    } else if (name == "$MFTMirr" && SysFileCount < 2) {
      if (firstLcn()) {
        MftMirrRecOfs = ofs;
        MftMirrLcn = lcn;
      }
    } else if (name == "." && SysFileCount < 6) {
      pool = true;
      RebuildFromRun(det.get());
      SysSeqBroken = true;
    }
    ++SysFileCount;
  }
  if (FEngine->hasOption(TRecoveryOption::onlyRootItemsLostFileScan) && det->ParentMFTNo() != 5) pool = false;
  det.reset();
  if (pool && !FEngine->hasOption(TRecoveryOption::quickScan)) PoolRecord(mem, size, ofs);
  if (SysSeqBroken) {
    detectVol = nullptr;
    SysFileCount = 0;
    MftRecOfs = MftLcn = MftMirrRecOfs = MftMirrLcn = RootRecOfs = 0;
    MftRecSize = 0;
  }
}

void TNTFSAnalyser::NoteMftSighting(TFileRecord* det, const std::string& name, int64_t ofs) {
  const TAttribute* a = det->dataObj;
  if (!a || a->isResident() || a->LowVCN() != 0) return;
  if (name == "$MFTMirr") {
    // Copies of the first records are the mirror's: the $MFT record just before this one lies in it.
    TMftSighting* s = MftSightings.empty() ? nullptr : &MftSightings.back();
    int64_t lcn = -1;
    uint32_t count = 0, pos = 0;
    if (s && s->MirrorLcn < 0 && s->Ofs + s->RecSize == ofs && a->FirstRun(lcn, count, pos) && lcn > 0)
      s->MirrorLcn = lcn;
    return;
  }
  if (name != "$MFT" || det->MFTNo != 0 || MftSightings.size() >= kMaxMftSightings) return;
  TMftSighting s;
  s.Ofs = ofs;
  s.RecSize = det->AllocatedSize;
  s.OwnClusterSize = OwnClusterSize(det);
  int64_t base = 0, lcn = 0;
  uint32_t count = 0, pos = 0;
  // The run list lies inside the record: the bound only ends a damaged one.
  for (int i = 0; i < 4096; ++i) {
    lcn = base;
    if (!a->NextRun(lcn, count, pos) || count == 0) break;
    if (lcn != -1 && lcn < 0) break;
    if (lcn >= 0) base = lcn;
    s.Runs.emplace_back(lcn, count);
  }
  if (s.Runs.empty() || s.Runs.front().first <= 0 || s.RecSize < 512 || s.RecSize > kNTFSMaxRecordSize) return;
  for (const TMftSighting& seen : MftSightings)
    if (seen.Runs == s.Runs && seen.OwnClusterSize == s.OwnClusterSize && seen.RecSize == s.RecSize &&
        seen.Ofs == s.Ofs)
      return;
  MftSightings.push_back(std::move(s));
}

bool TNTFSAnalyser::MaybeMFTWithList(TFileRecord* det) const {
  // The list itself is mostly not resident, and its clusters cannot be found before the volume is.
  if (!det->isValid() || det->FileNameAttr || det->MFTNo != 0 || det->BaseRecord || !(det->RecordFlags & 1) ||
      !det->HasAttrListAttr)
    return false;
  if (det->AttrList && det->AttrList->isResident()) {
    bool named = false;
    for (const TAttributeListEntry* e : det->AttrList->Entries) named = named || e->Type == TAttrType::FILE_NAME;
    if (!named) return false;
  }
  return det->dataObj && !det->dataObj->isResident() && det->dataObj->LowVCN() == 0;
}

// The run's geometry is right only when it reads the root record where the run held it, and a
// system file whose contents are known ($UpCase) reads as it must: the $MFT itself lies where the
// offset puts it for every cluster size.
bool TNTFSAnalyser::RunVolumeReadsRoot(TNTFSVolume* vol) {
  std::unique_ptr<TFileRecord> root(TFileRecord::CreateFromMFTNo(5, vol, TRecParse::RF_ATTRIBUTES));
  if (!root->isValid() || root->FileName() != "." || root->Ofs != RootRecOfs) return false;
  return vol->UpcaseReadsRight() != 0;
}

void TNTFSAnalyser::RebuildFromRun(TFileRecord* det) {
  detectVol = nullptr;
  RootRecOfs = det->Ofs;
  if (!det->IndexRoot) return;
  FDiskReadInBlock = true;
  TDisk* disk = ScanDisk();
  const int64_t diskSize = disk->GetSize();
  auto* v = new TNTFSVolume(disk, FEngine->scanParams.get());
  detectVol = v;
  LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: creating volume for reconstruction, detectvol ptr=%s, name=%s",
         Sprintf("%p", static_cast<const void*>(v)), v->FName);
  const uint32_t idx = det->IndexRoot->BytesPerIndexBlock ? det->IndexRoot->BytesPerIndexBlock : 4096;
  const uint32_t cpi = det->IndexRoot->ClusPerIndexBlock ? det->IndexRoot->ClusPerIndexBlock : 1;
  uint64_t bpc = idx / cpi;
  // Eight clusters per block names 512-byte clusters or, in 512-byte units, any cluster above the block size.
  bool fromRoot = IsPow2ClusterSize(bpc) && cpi != 8;
  if (!fromRoot) bpc = 65536;
  LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: trying to find a valid parameter combination for volume %s...",
         v->FName);
  bool mounted = false;
  int64_t offset = 0;
  while (!mounted && bpc >= 512) {
    TNTFSParams* P = v->Params;
    // Records of the volume are as large as its $MFT record, whatever the disk's default.
    if (MftRecSize >= 1024 && MftRecSize <= kNTFSMaxRecordSize) P->BytesPerFileRecord = MftRecSize;
    P->PrepareParams(idx, static_cast<uint32_t>(bpc), diskSize);
    v->setAllocBlockSize(P->BytesPerClus);
    P->MetaMftStartLcn = MftLcn;
    P->MetaMftMirrorStartLcn = MftMirrLcn;
    if (MftRecOfs == 0 || MftLcn == 0) {
      offset = 0;
      v->setFlag(TVolumeFlag::flag_bsrebuilt, false);
    } else {
      offset = MftRecOfs - static_cast<int64_t>(bpc) * MftLcn;
      v->setFlag(TVolumeFlag::flag_bsrebuilt, true);
    }
    if (offset >= 0 && offset < diskSize) {
      v->setDiskOffset(offset);
      // Its label, when it has one, replaces this name.
      v->FName = TrFmtOr("core_ntfs_bootsectorrebuilt", "NTFS BS rebuilt at block %d", offset / disk->GetBlockSize());
      mounted = v->mount(true) && RunVolumeReadsRoot(v);
      LogFmt(TLogLevel::INFO,
             "DetectAndSaveFileRecords: volname=%s, ptr=%s, diskOfs=%d, MFTClus=%d, calcBytesPerClus=%d, mount "
             "result=%d (1=success)",
             v->FName, Sprintf("%p", static_cast<const void*>(v)), offset, MftLcn, bpc, static_cast<int>(mounted));
      if (!mounted) {
        v->unmount();
        v->setFlag(TVolumeFlag::flag_mountSuccess, false);
      }
    }
    if (mounted) break;
    bpc = fromRoot ? 65536 : bpc / 2;
    fromRoot = false;
  }
  v->setFlag(TVolumeFlag::flag_rootEmpty, true);
  if (!mounted) {
    Log(TLogLevel::ERROR, "DetectAndSaveFileRecords: no valid mount parameter combination detected");
  } else {
    LogFmt(TLogLevel::DEBUG, "DetectAndSaveFileRecords: successfull mounted at diskOffset=%d with these parameters:",
           v->getDiskOffset());
    v->Params->OutputValuesToLog();
    if (v->clusbitmapsize != 0) {
      v->Params->TotalBytes = int64_t(v->clusbitmapsize) * 8 * v->Params->BytesPerClus;
      v->Params->LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: reconstructed volume size=%d bytes",
                        v->Params->TotalBytes);
    }
    LogFmt(TLogLevel::DEBUG,
           "DetectAndSaveFileRecords: other params: totalBytes=%d; sectorBitmapSize=%d; clusBitmapSize*8=%d, "
           "countOfClusters=%d",
           v->Params->TotalBytes, 0, int64_t(v->clusbitmapsize) * 8, v->Params->CountOfClusters);
    TVolumeItem* root = v->getRootItem();
    if (root) root->setFlag(TVolumeItemFlag::LOST, true);
    v->FreeClusBitmapAndBadClusRecord();
    if (root && root->addChildren(0, 0) && root->getChildCount(true) > 0)
      v->setFlag(TVolumeFlag::flag_rootEmpty, false);
    else
      LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: volume \"%s\" diskofs=%d has empty root", v->FName,
             v->getDiskOffset());
  }
  const bool empty = v->hasFlag(TVolumeFlag::flag_rootEmpty);
  const int same = FindSameVolume(v);
  if (same >= 0) {
    TNTFSVolume* s = reconstructedVolumes[static_cast<size_t>(same)];
    LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: same volume \"%s\" at diskOfs=%d already exists in list.", s->FName,
           s->getDiskOffset());
    if (!empty && s->hasFlag(TVolumeFlag::flag_rootEmpty) && !s->hasFlag(TVolumeFlag::flag_addedToGUI)) {
      Log(TLogLevel::INFO, "DetectAndSaveFileRecords: same volume contains no root. Replacing with detectVol.");
      reconstructedVolumes.erase(reconstructedVolumes.begin() + same);
      ProvenVolumes.erase(s);
      OwnMft.erase(s);
      BootGeometry.erase(s);
      delete s;
    } else {
      LogFmt(TLogLevel::INFO,
             "DetectAndSaveFileRecords: detectVol contains less information than sameVol. Freeing detectVol name=%s, "
             "ofs=%d.",
             v->FName, v->getDiskOffset());
      delete v;
      detectVol = nullptr;
      return;
    }
  }
  if (!empty) {
    LogFmt(TLogLevel::INFO,
           "DetectAndSaveFileRecords: adding volume \"%s\" (rebuilt from sysfilelist) to reconstructedVolumes list",
           v->FName);
    v->setFlag(0x200A0, true);
    v->MapMFTToCollection(*MftRanges);
    found(v);
    reconstructedVolumes.push_back(v);
    FEngine->addVolume(TFileSystemType::NTFS, v);
    FEngine->fireItemChanged(FEngine->FRootItem);
  } else {
    LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: adding volume with empty root \"%s\" diskofs=%d to reconstructedVolumes",
           v->FName, v->getDiskOffset());
    reconstructedVolumes.push_back(v);
    // Its geometry holds for the records of its own $MFT; without a mount the size is only the last one tried.
    if (mounted) {
      auto own = std::make_unique<TRangeCollection>();
      v->MapMFTToCollection(*own);
      OwnMft[v] = std::move(own);
      BootGeometry.insert(v);
    }
  }
}

void TNTFSAnalyser::PoolRecord(const uint8_t* mem, uint32_t size, int64_t ofs) {
  TFileRecord* rec = TFileRecord::CreateFromMem(mem, size, PoolVolume, ofs, 0x0D | TRecParse::RF_COPYBODIES);
  LogFmt(TLogLevel::DEBUG, "DetectAndSaveFileRecords: examining rec %s, MFTNo=%d, ParentMFTNo=%d, MFTofs=%d, diskOfs=%d",
         rec->FileName(), rec->MFTNo, rec->ParentMFTNo(), rec->Ofs, ofs);
  if (!rec->isValid()) {
    Log(TLogLevel::DEBUG, "record validation failed");
    delete rec;
    return;
  }
  rec->State |= TRecState::REC_SHARED;
  TNTFSRecordPools* pools = RecordPools.get();
  if (rec->BaseRecord) {
    if (rec->BaseRecord->BaseMFTNo > 0)
      pools->BMFTNo->add(rec->BaseRecord->BaseMFTNo, rec);
    else
      delete rec;
    return;
  }
  if (rec->ParentMFTNo() == 0) {
    // Its list may name an extension record found later in the scan.
    if (!rec->FileNameAttr && rec->HasAttrListAttr) {
      UnnamedBaseRecords.push_back(rec);
      return;
    }
    LogFmt(TLogLevel::DEBUG, "record has invalid ParentMFTNo=%d", rec->ParentMFTNo());
    delete rec;
    return;
  }
  AddToPools(rec);
}

void TNTFSAnalyser::AddToPools(TFileRecord* rec) {
  TNTFSRecordPools* pools = RecordPools.get();
  const int64_t ofs = rec->Ofs;
  if (rec->FileName() == ".") rec->MFTNo = 5;
  if (rec->MFTNo == 0 && rec->IndexRoot && rec->IndexRoot->IsLargeIndex() && !rec->IndexRoot->IsComplete()) {
    Log(TLogLevel::DEBUG, "rec.ReInitAllNonResidentAttr");
    rec->ReInitAllNonResidentAttr(false);
    if (rec->IndexRoot->Allocation) rec->IndexRoot->Allocation->SetValid(true);
  }
  if (rec->MFTNo > 0) pools->SMFTNo->add(rec->MFTNo, rec);
  if (rec->MFTNo != 5)
    pools->PMFTNo->add(rec->ParentMFTNo(), rec);
  else
    pools->Extra.push_back(rec);
  LogFmt(TLogLevel::DEBUG, "DetectAndSaveFileRecords: rec added to pool: %s, MFTNo=%d, ParentMFTNo=%d, MFTofs=%d, diskOfs=%d",
         rec->FileName(), rec->MFTNo, rec->ParentMFTNo(), rec->Ofs, ofs);
  if (pools->PMFTNo->Count() % 4096 == 0)
    LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: recordPoolPMFTNo.count=%d, recordPoolSMFTNo.count=%d, currOfs=%d",
           pools->PMFTNo->Count(), pools->SMFTNo->Count(), ofs);
  found(rec);
}

bool TNTFSAnalyser::DetectAndSaveBootSectors() {
  try {
    const uint8_t* buf = FEngine->FScanBuffer.data();
    const int64_t bufSize = FEngine->FScanBuffer.getSize();
    TDisk* disk = ScanDisk();
    const int64_t limit = static_cast<int64_t>(FEngine->scanEngineBlockSize) - 512;
    for (int64_t k = 0; k <= limit && k + 512 <= bufSize; k += 512) {
      const uint8_t* s = buf + k;
      if (!IsNTFSBootSector(s)) continue;
      // Asked only for a found sector: the look-up runs down the whole disk chain.
      const uint32_t bs = disk->GetBlockSize();
      const int64_t offset = FEngine->scanDiskOfs + k;
      const uint64_t bps = LE16(s + 0x0B);
      const int64_t end = static_cast<int64_t>(LE64(s + 0x28) * bps) + offset - 1;
      LogFmt(TLogLevel::INFO,
             "DetectAndSaveBootSectors: NTFS bootsector found. Adding volume SN=0x%x , startOfs=%d, endOfs=%d to "
             "internal analyser list. bytesPerClus=%d, bs_totalSec=%d, bs_bytesPerSec=%d",
             LE64(s + 0x48), offset, end, bps * NtfsSectorsPerCluster(s[0x0D]), static_cast<int64_t>(LE64(s + 0x28)),
             bps);
      auto* v = new TNTFSVolume(disk, FEngine->scanParams.get());
      v->setDiskOffset(offset);
      v->FName = TrFmtOr("core_ntfs_bootsector", "NTFS BS at block %d", offset / bs);
      std::memcpy(v->Params->BootSector, s, 512);
      v->Params->BootSectorOfs = offset;
      v->Params->CalcParamsFromBootB();
      v->setAllocBlockSize(v->Params->BytesPerClus);
      v->setFlag(TVolumeFlag::flag_bsrebuilt, true);
      if (FindSameVolume(v) >= 0) {
        LogFmt(TLogLevel::INFO, "DetectAndSaveBootSectors: volume at %d already exists in list", offset);
        delete v;
        break;
      }
      if (!v->mount(true)) {
        LogFmt(TLogLevel::ERROR, "DetectAndSaveBootSectors: volume at %d could not be mounted", offset);
        v->setFlag(TVolumeFlag::flag_rootEmpty, true);
      } else {
        found(v);
        TVolumeItem* root = v->getRootItem();
        if (!root || !root->addChildren(0, 0) || root->getChildCount(true) == 0) {
          v->setFlag(TVolumeFlag::flag_rootEmpty, true);
        } else {
          v->setFlag(0x200A0, true);
          v->MapMFTToCollection(*MftRanges);
          FEngine->addVolume(TFileSystemType::NTFS, v);
          FEngine->fireItemChanged(FEngine->FRootItem);
        }
        LogFmt(TLogLevel::INFO, "DetectAndSaveBootSectors: volume at %d successfully mounted: name=%s, rootEmpty=%d",
               offset, v->FName, static_cast<int>(v->hasFlag(TVolumeFlag::flag_rootEmpty)));
      }
      reconstructedVolumes.push_back(v);
      // A boot sector that no longer mounts is an old volume's: it tells that volume's cluster size. One that
      // mounts tells it for the records of its own $MFT only.
      if (!v->hasFlag(TVolumeFlag::flag_mountSuccess)) {
        ProvenVolumes.insert(v);
      } else if (!v->hasFlag(TVolumeFlag::flag_fsoriginal)) {
        auto own = std::make_unique<TRangeCollection>();
        v->MapMFTToCollection(*own);
        OwnMft[v] = std::move(own);
        BootGeometry.insert(v);
      }
      // A mount read through the cache, which may have reused the window's memory.
      break;
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "DetectAndSaveBootSectors: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
  return false;
}

int TNTFSAnalyser::FindSameVolume(TNTFSVolume* vol) const {
  for (size_t i = 0; i < reconstructedVolumes.size(); ++i) {
    TNTFSVolume* s = reconstructedVolumes[i];
    if (!s || s == vol) continue;
    const TNTFSParams* a = s->Params;
    const TNTFSParams* b = vol->Params;
    if (s->getDiskOffset() == vol->getDiskOffset() && a->BytesPerClus == b->BytesPerClus &&
        a->BytesPerSectorBPB == b->BytesPerSectorBPB && a->BytesPerFileRecord == b->BytesPerFileRecord &&
        a->BytesPerIndexBlock == b->BytesPerIndexBlock)
      return static_cast<int>(i);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Lost files: volumes from the found structures

namespace {
// Every value under key, collected first so that nested lookups share no cursor (the order under a key is kept).
std::vector<TFileRecord*> RecordsUnder(THashTable64* t, int64_t key) {
  std::vector<TFileRecord*> out;
  for (void* p = t->findFirst(key); p; p = t->findNext(key)) out.push_back(static_cast<TFileRecord*>(p));
  return out;
}
std::vector<void*> AllValues(THashTable64* t) {
  std::vector<void*> out;
  for (void* p = t->first(); p; p = t->next()) out.push_back(p);
  return out;
}
bool IsFolderRecord(const TFileRecord* r) { return (r->State & TRecState::REC_VIRTUAL) || r->IsDirectory(); }
}  // namespace

bool TNTFSAnalyser::KeepGoing(double percent, bool forced) {
  if (FEndCanceled || FEngine->cancelOperation) return !(FEndCanceled = true);
  if (!FEngine->fireProgressEvent(percent, forced)) FEndCanceled = true;
  return !FEndCanceled;
}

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
            v->setFlag(0x20000, false);
          } else if (FEngine->liveSpace().covers(v->getDiskOffset())) {
            // Records an older volume left where a volume lives now: their clusters may be its own now.
            FEngine->liveSpace().tellFilesBelow(root, [this] { return bool(FEngine->cancelOperation); });
          }
        }
        if (v->hasFlag(TVolumeFlag::flag_addedToGUI)) continue;  // the engine's already
        if (!v->hasFlag(0x20000)) {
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
    again = TFileRecord::CreateFromDiskOfs(r->Ofs, best, 0x0D | TRecParse::RF_COPYBODIES);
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
  VisitedFolders.clear();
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
            std::unique_ptr<TFileRecord> t(TFileRecord::CreateFromDiskOfs(r->Ofs, v, 0x0F));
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

void TNTFSAnalyser::DetectListBodies() {
  const uint8_t* buf = FEngine->FScanBuffer.data();
  const int64_t bufSize = FEngine->FScanBuffer.getSize();
  const int64_t blockSize = std::min<int64_t>(FEngine->scanEngineBlockSize, bufSize);
  // A list body starts a cluster.
  for (int64_t off = 0; off < blockSize; off += 512) {
    uint64_t ref = 0;
    if (!IsAttrListBodyStart(buf + off, static_cast<size_t>(bufSize - off), ref) || ListBodies.size() >= kMaxListBodies)
      continue;
    std::vector<int64_t>& at = ListBodies[ref];
    // Older copies of a list stay where it lay before it moved; a few are enough.
    if (at.size() < 8) at.push_back(FEngine->scanDiskOfs + off);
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
  root->setFlag(0x402, true);
  v->SetNTFSRoot(root);
  Log(TLogLevel::WARNING,
      "AssignItems: no volume is known for the records found; they are listed under a lost volume whose cluster size "
      "nothing on the disk tells");
  reconstructedVolumes.push_back(v);
  found(v);
  return v;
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
      root->setFlag(0x402, true);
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
        AssignActive = true;
        VisitedFolders.clear();
        TFileRecord* top = AssignToRoot(r, v, 0, r->MFTNo == 5);
        if (!top) {
          r->SetVolume(before);
          return false;
        }
        AssignActive = true;
        v->setFlag(TVolumeFlag::flag_bsvalid, true);
        ProvenVolumes.insert(v);
        AssignSubtree(top, v, 0);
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
  root->setFlag(0x402, true);
  v->SetNTFSRoot(root);
  LogFmt(TLogLevel::INFO, "AssignItems: folder \"%s\" is read with %d-byte clusters; volume \"%s\" rebuilt for it",
         r->FileName(), bpc, v->FName);
  reconstructedVolumes.push_back(v);
  found(v);
  return v;
}

TFileRecord* TNTFSAnalyser::AssignToRoot(TFileRecord* r, TNTFSVolume* v, int depth, bool isRoot) {
  r->SetVolume(v);
  if (r->State & TRecState::REC_ASSIGNED) return r;
  if (r->MFTNo == 5 || isRoot) {
    r->State |= TRecState::REC_ASSIGNED;
    v->setFlag(0x60040, true);
    return r;
  }
  if (depth >= kAssignUpDepth) {
    AssignActive = false;
    return r;
  }
  const int64_t parent = r->ParentMFTNo();
  TFileRecord* last = nullptr;
  if (parent != 0) {
    for (TFileRecord* q : RecordsUnder(RecordPools->SMFTNo, parent)) {
      if (!AssignActive) break;
      // Only folders can be parents: files carry colliding numbers too.
      if ((q->State & TRecState::REC_VIRTUAL) || !v->IsRecordOnVolume(q) || !q->IsDirectory() || q == r) continue;
      last = q;
      q->SetVolume(v);
      if (!(q->State & TRecState::REC_ASSIGNED)) AssignToRoot(q, v, depth + 1, parent == 5);
      break;
    }
  }
  if ((last && (last->State & TRecState::REC_ASSIGNED)) || parent == 5) {
    r->State |= TRecState::REC_ASSIGNED;
    // The chain reaches the root, found or not: the volume has something to list.
    v->setFlag(0x60040, true);
    return r;
  }
  return AttachOrphan(r, v);
}

void TNTFSAnalyser::AssignSubtree(TFileRecord* f, TNTFSVolume* v, int depth) {
  if (!f->IndexRoot && !(f->State & TRecState::REC_VIRTUAL)) return;
  f->State |= TRecState::REC_ASSIGNED;
  f->SetVolume(v);
  VisitedFolders.insert(f->MFTNo);
  if (depth >= kAssignDownDepth) {
    AssignActive = false;
    return;
  }
  if (f->MFTNo == 0) return;
  for (TFileRecord* c : RecordsUnder(RecordPools->PMFTNo, f->MFTNo)) {
    if (!AssignActive) break;
    if (!v->IsRecordOnVolume(c)) continue;
    c->SetVolume(v);
    c->State |= TRecState::REC_ASSIGNED;
    if (c->IsDirectory() && c->MFTNo != f->MFTNo && !VisitedFolders.count(c->MFTNo)) AssignSubtree(c, v, depth + 1);
  }
}

TFileRecord* TNTFSAnalyser::AttachOrphan(TFileRecord* r, TNTFSVolume* v) {
  TNTFSRecordPools* pools = RecordPools.get();
  TFileRecord* answer = nullptr;
  // Up the chain of folders not placed yet, however deep: each step takes one record more, so a chain that comes
  // back to itself ends too.
  for (TFileRecord* cur = r; cur;) {
    cur->SetVolume(v);
    // Taken before its parent is looked for.
    cur->State |= TRecState::REC_ORPHAN | TRecState::REC_ASSIGNED;
    v->setFlag(0x60040, true);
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
        s->State = 0x1C8;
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
