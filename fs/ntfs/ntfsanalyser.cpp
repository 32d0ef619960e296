#include "fs/ntfs/ntfsanalyser.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "core/byteorder.h"
#include "core/hashtable.h"
#include "engine/recovery.h"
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
      default:
        // The lost-file scan with volume reconstruction is not part of this reader yet.
        Log(TLogLevel::INFO, "ScanBegin: NTFS lost-file scan is not available; NTFS scanner stays idle.");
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
  if (have < getPreferredAnalyseSize() && FEngine->FScanType != TScanType::scanDeletedFiles) {
    LogFmt(TLogLevel::DEBUG, "scan: blocksize must be at least %d; current blockSize=%d.", getPreferredAnalyseSize(),
           have);
    return;
  }
  if (FEngine->FScanType == TScanType::scanDeletedFiles)
    FindDeletedScan();
  else if (FEngine->FScanType == TScanType::scanLostVolumes)
    FindLostVolumesScan();
}

void TNTFSAnalyser::scanEnd() {
  if (scanInternCanceled) return;
  Log(TLogLevel::DEBUG, "ScanEnd");
  if (FEngine->FScanType == TScanType::scanDeletedFiles) FindDeletedEnd();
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
    dv->FName = "NTFS deleted volume of \"" + vol->FName + "\"";
    NTFSRootDeleted = TNTFSVolumeItem::CreateVirtual(5, 0, vol, true, 0, "NTFS deleted");
    NTFSRootDeleted->setFlag(0x4E1, true);
    DeletedItemsTable->add(5, NTFSRootDeleted);
    dv->SetNTFSRoot(NTFSRootDeleted);
    FEngine->addVolume(TFileSystemType::NTFS, dv);
    FEngine->fireItemChanged(FEngine->FRootItem);
    SkipUsedBlocks = false;
    NextMFTEntry = 16;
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
  if (!rec || !rec->isValid() || rec->BaseRecord || !rec->FileNameAttr || !rec->FileNameAttr->isValid()) return;
  LogFmt(TLogLevel::DEBUG, "FindDeletedScan: MFTNo %d of %d is a valid, deleted file record.", m,
         vol->MFTEntriesCount - 1);
  item->setFlag(0x81, true);
  rec->CheckDataClusters();
  TNTFSVolumeItem* kept = item.release();
  DeletedItemsTable->add(m, kept);
  found(kept);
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

TVolumeItem* TNTFSAnalyser::FindParent(int64_t mftNo) {
  if (mftNo < 16 && mftNo != 5) return nullptr;
  try {
    std::vector<TVolumeItem*> items;
    for (void* p = DeletedItemsTable->findFirst(mftNo); p; p = DeletedItemsTable->findNext(mftNo))
      items.push_back(static_cast<TVolumeItem*>(p));
    for (TVolumeItem* it : items) {
      auto* n = dynamic_cast<TNTFSVolumeItem*>(it);
      if (!n || !n->isContainer() || n->getID() != mftNo) continue;
      if (!n->FileRecord() || n->FileRecord()->isValid()) return n;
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
        TNTFSVolumeItem::CreateVirtual(mftNo, NTFSRootDeleted->getID(), vol, true, 0, fmt::sprintf("MFT %d", mftNo));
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
    for (int64_t k = 0; k <= limit && k + 512 <= size; k += 512) {
      const uint8_t* s = buf + k;
      if (!IsNTFSBootSector(s)) continue;
      const int64_t start = FEngine->scanDiskBlock + k / bs;
      const uint64_t bps = LE16(s + 11);
      const uint64_t total = LE64(s + 0x28);
      TDisk* base = disk->GetBaseDisk();
      const int64_t lastBlock = (base ? base->GetBlockCount() : disk->GetBlockCount()) - 1;
      // The volume holds total + 1 sectors (the backup boot sector follows the counted ones), in disk blocks.
      const uint64_t bytes = (total > (uint64_t(1) << 48) ? (uint64_t(1) << 48) : total + 1) * bps;
      int64_t end = start + static_cast<int64_t>((bytes + bs - 1) / bs) - 1;
      if (end > lastBlock) end = lastBlock;
      LogFmt(TLogLevel::INFO, "FindLostVolumesScan: NTFS bootsector found. Trying to mount volume at startblock %d, endblock %d",
             start, end);
      auto* vol = new TNTFSVolume(disk, FEngine->scanParams.get());
      vol->setDiskOffset(start * bs);
      if (!vol->mount(true)) {
        Log(TLogLevel::INFO, "FindLostVolumesScan: mount error!");
        delete vol;
        continue;
      }
      if (vol->getRootItem()) vol->getRootItem()->setFlag(TVolumeItemFlag::LOST, true);
      vol->setFlag(TVolumeFlag::flag_bsondisk, true);
      vol->Params->BootSectorOfs = start * bs;
      const std::string name = vol->FName.empty() ? fmt::sprintf("NTFS BS at block %d", start) : vol->FName;
      LogFmt(TLogLevel::INFO, "FindLostVolumesScan: Mount successfull. Volume name=%s", name);
      auto part = std::make_unique<TPartition>(name, base ? base : disk, start, end);
      part->SetIsLostVolume(true);
      TDisk* raw = part.get();
      // A refused partition is freed by the disk and neither announced nor reported.
      if (disk->addPartition(std::move(part))) {
        FEngine->fireDiskListChanged();
        found(raw);
      }
      delete vol;
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindLostVolumesScan: EXCEPTION occured: %s at address %p", e.what(),
           static_cast<const void*>(nullptr));
  }
}
