// The tree of the deleted-file scan: each deleted file hung under the item of its folder, made from the folder's
// record (deleted or live) up to the root of "NTFS deleted"; a folder whose record is gone stands in as "MFT n".

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/hashtable.h"
#include "core/logging.h"
#include "engine/recovery.h"
#include "fs/ntfs/ntfsanalyser.h"
#include "fs/ntfs/ntfsitems.h"
#include "fs/ntfs/ntfsscanparts.h"
#include "fs/ntfs/ntfsvolume.h"

using namespace NtfsScan;

void TNTFSAnalyser::KeepFolderRecords(int64_t folder) {
  TNTFSVolume* vol = DeletedVolume();
  TDisk* disk = vol ? vol->getDisk() : nullptr;
  // One walk for the whole scan: the folders kept for one file are kept for the next.
  for (size_t depth = 0; disk && folder >= 16 && KeptFolders.meet(folder, depth); ++depth) {
    std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromMFTNo(folder, vol, TRecParse::RF_ATTRIBUTES));
    const TFileRecord* rec = item->FileRecord();
    if (!rec || !rec->isValid() || rec->Ofs < 0 || rec->AllocatedSize == 0) return;
    disk->KeepBytes(rec->Ofs, rec->AllocatedSize);
    folder = item->getParentID();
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
      // Only valid records are let go.
      if (n->RecordLetGo() || !n->FileRecord() || n->FileRecord()->isValid()) return n;
    }
  } catch (const std::exception&) {
  }
  return nullptr;
}

TVolumeItem* TNTFSAnalyser::CreateNewParent(int64_t mftNo, bool searchTable) {
  try {
    TNTFSVolume* vol = DeletedVolume();
    // Up the folder chain: each folder's item found in the table or made from its record, until a folder whose
    // item is known (the root, one made before), one without a record (a stand-in takes its place) or the end of
    // what the records name.
    std::vector<TVolumeItem*> chain;
    TVolumeItem* top = nullptr;
    TFolderWalk walk;
    for (int64_t no = mftNo; (no >= 16 || no == 5) && walk.meet(no, chain.size());) {
      if (no == 5) {
        top = NTFSRootDeleted;
        break;
      }
      TVolumeItem* item = searchTable || !chain.empty() ? FindParent(no) : nullptr;
      if (!item) {
        TNTFSVolumeItem* made = TNTFSVolumeItem::CreateFromMFTNo(no, vol, TRecParse::RF_ATTRIBUTES);
        if (made->FileRecord() && made->FileRecord()->isValid() && made->isContainer()) {
          DeletedItemsTable->add(no, made);
          item = made;
        } else {
          delete made;
        }
      }
      if (!item) {
        TNTFSVolumeItem* virt =
            TNTFSVolumeItem::CreateVirtual(no, NTFSRootDeleted->getID(), vol, true, 0, Sprintf("MFT %d", no));
        virt->setFlag(TVolumeItemFlag::DELETED | TVolumeItemFlag::ADDEDTOGUI | TVolumeItemFlag::PROCESSED |
                          TVolumeItemFlag::NOADDCHILDREN,
                      true);
        DeletedItemsTable->add(no, virt);
        NTFSRootDeleted->addChild(virt);
        found(virt);
        top = virt;
        break;
      }
      chain.push_back(item);
      no = item->getParentID();
      if (no == 0) break;
      if ((top = FindParent(no))) break;
    }
    // Each folder of the chain hung under the one above it, from the top down.
    for (size_t i = chain.size(); i-- > 0;) {
      TVolumeItem* item = chain[i];
      TVolumeItem* parent = i + 1 < chain.size() ? chain[i + 1] : top;
      if (!parent || item->getParent()) continue;
      item->setFlag(TVolumeItemFlag::ADDEDTOGUI | TVolumeItemFlag::PROCESSED, true);
      if (parent->addChild(item)) parent->setFlag(TVolumeItemFlag::ADDEDTOGUI, true);
    }
    return chain.empty() ? top : chain.front();
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindDeletedEnd - CreateNewParent: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
    return nullptr;
  }
}

void TNTFSAnalyser::LinkDeletedItems() {
  LogFmt(TLogLevel::INFO, "FindDeletedEnd: Connecting %d deleted items.", DeletedItemsTable->Count());
  // A snapshot of the table: linking adds to it, and no cursor is shared with the lookups. Made to its size
  // and gone before the next step: it holds a pointer for every record the scan found.
  std::vector<TVolumeItem*> items;
  items.reserve(static_cast<size_t>(DeletedItemsTable->Count()));
  for (void* p = DeletedItemsTable->first(); p; p = DeletedItemsTable->next()) items.push_back(static_cast<TVolumeItem*>(p));
  int64_t k = 0;
  for (TVolumeItem* item : items) {
    ++k;
    if (Logger)
      Logger->LogFmtThrottled(TLogLevel::INFO, 10, "TNTFSVolume.FindDeletedEnd: DeletedItemsTable: processing item %d/%d",
                              k, static_cast<int64_t>(items.size()));
    if (item == NTFSRootDeleted || item->hasFlag(TVolumeItemFlag::PROCESSED)) continue;
    item->setFlag(TVolumeItemFlag::PROCESSED, true);
    if (item->getParentID() == 0) continue;
    TVolumeItem* parent = FindParent(item->getParentID());
    if (!parent) parent = CreateNewParent(item->getParentID(), false);
    if (parent && !item->getParent() && parent->addChild(item)) {
      parent->setFlag(TVolumeItemFlag::ADDEDTOGUI, true);
      item->setFlag(TVolumeItemFlag::ADDEDTOGUI, true);
    }
  }
  std::vector<TVolumeItem*>().swap(items);
  HangUnlinkedUnderRoot();
}

void TNTFSAnalyser::HangUnlinkedUnderRoot() {
  // Items that could not be linked (system parents, cycles, chains past the walks' depth) hang under the root.
  // Only those are gathered, in the table's order, before any is hung (hanging touches no other item).
  std::vector<TVolumeItem*> unlinked;
  for (void* p = DeletedItemsTable->first(); p; p = DeletedItemsTable->next()) {
    auto* item = static_cast<TVolumeItem*>(p);
    if (item != NTFSRootDeleted && !item->getParent()) unlinked.push_back(item);
  }
  for (TVolumeItem* item : unlinked) NTFSRootDeleted->addChild(item);
}
