// The tree of the deleted-file scan: each deleted file hung under the node of its folder, made from the folder's
// record (deleted or live) up to the root of "NTFS deleted"; a folder whose record is gone stands in as "MFT n".
// The items are made from the nodes when their folders are listed (ntfsdeletedlist.h).

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/logging.h"
#include "engine/recovery.h"
#include "fs/ntfs/ntfsanalyser.h"
#include "fs/ntfs/ntfsdeletedlist.h"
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

uint32_t TNTFSAnalyser::FindParent(int64_t mftNo) {
  constexpr uint32_t kNone = TNTFSDeletedList::kNone;
  if (mftNo < 16 && mftNo != 5) return kNone;
  try {
    for (const uint32_t n : DeletedList->nodesOf(mftNo)) {
      if (!DeletedList->isFolder(n) || DeletedList->number(n) != mftNo) continue;
      // Only valid records are let go: a folder kept as its item is taken where its record is valid.
      TNTFSVolumeItem* kept = DeletedList->kind(n) == TNTFSDeletedList::TKind::Item ? DeletedList->keptItem(n) : nullptr;
      if (!kept || kept->RecordLetGo() || !kept->FileRecord() || kept->FileRecord()->isValid()) return n;
    }
  } catch (const std::exception&) {
  }
  return kNone;
}

uint32_t TNTFSAnalyser::CreateNewParent(int64_t mftNo, bool searchTable) {
  constexpr uint32_t kNone = TNTFSDeletedList::kNone;
  try {
    TNTFSVolume* vol = DeletedVolume();
    // Up the folder chain: each folder's node found or made from its record, until a folder whose node is known
    // (the root, one made before), one without a record (a stand-in takes its place) or the end of what the
    // records name.
    std::vector<uint32_t> chain;
    uint32_t top = kNone;
    TFolderWalk walk;
    for (int64_t no = mftNo; (no >= 16 || no == 5) && walk.meet(no, chain.size());) {
      if (no == 5) {
        top = 0;
        break;
      }
      uint32_t node = searchTable || !chain.empty() ? FindParent(no) : kNone;
      if (node == kNone) {
        TNTFSVolumeItem* made = TNTFSVolumeItem::CreateFromMFTNo(no, vol, TRecParse::RF_ATTRIBUTES);
        if (made->FileRecord() && made->FileRecord()->isValid() && made->isContainer()) {
          made->LetRecordGo();
          node = DeletedList->addItem(made);
        } else {
          delete made;
        }
      }
      if (node == kNone) {
        const uint64_t flags = TVolumeItemFlag::DELETED | TVolumeItemFlag::ADDEDTOGUI | TVolumeItemFlag::PROCESSED |
                               TVolumeItemFlag::NOADDCHILDREN;
        const std::string name = Sprintf("MFT %d", no);
        {
          // Counted as a folder found, as each folder the tree gains is.
          std::unique_ptr<TNTFSVolumeItem> virt(TNTFSVolumeItem::CreateVirtual(no, NTFSRootDeleted->getID(), vol, true, 0, name));
          found(virt.get());
        }
        top = DeletedList->addStandIn(no, NTFSRootDeleted->getID(), flags, name);
        DeletedList->link(0, top);
        break;
      }
      chain.push_back(node);
      no = DeletedList->parentNumber(node);
      if (no == 0) break;
      if ((top = FindParent(no)) != kNone) break;
    }
    // Each folder of the chain hung under the one above it, from the top down.
    for (size_t i = chain.size(); i-- > 0;) {
      const uint32_t node = chain[i];
      const uint32_t parent = i + 1 < chain.size() ? chain[i + 1] : top;
      if (parent == kNone || DeletedList->parentOf(node) != kNone) continue;
      DeletedList->setFlags(node, TVolumeItemFlag::ADDEDTOGUI | TVolumeItemFlag::PROCESSED);
      if (DeletedList->link(parent, node)) DeletedList->setFlags(parent, TVolumeItemFlag::ADDEDTOGUI);
    }
    return chain.empty() ? top : chain.front();
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindDeletedEnd - CreateNewParent: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
    return kNone;
  }
}

void TNTFSAnalyser::LinkDeletedItems() {
  constexpr uint32_t kNone = TNTFSDeletedList::kNone;
  const auto count = static_cast<uint32_t>(DeletedList->size());
  LogFmt(TLogLevel::INFO, "FindDeletedEnd: Connecting %d deleted items.", static_cast<int64_t>(count));
  // The nodes found by the walk, in the order it found them; the folders linking adds are hung as they come.
  for (uint32_t n = 1; n < count; ++n) {
    if (Logger)
      Logger->LogFmtThrottled(TLogLevel::INFO, 10, "TNTFSVolume.FindDeletedEnd: DeletedItemsTable: processing item %d/%d",
                              static_cast<int64_t>(n), static_cast<int64_t>(count));
    if (DeletedList->kind(n) == TNTFSDeletedList::TKind::Root || (DeletedList->status(n) & TVolumeItemFlag::PROCESSED))
      continue;
    DeletedList->setFlags(n, TVolumeItemFlag::PROCESSED);
    const int64_t parentNo = DeletedList->parentNumber(n);
    if (parentNo == 0) continue;
    uint32_t parent = FindParent(parentNo);
    if (parent == kNone) parent = CreateNewParent(parentNo, false);
    if (parent != kNone && DeletedList->parentOf(n) == kNone && DeletedList->link(parent, n)) {
      DeletedList->setFlags(parent, TVolumeItemFlag::ADDEDTOGUI);
      DeletedList->setFlags(n, TVolumeItemFlag::ADDEDTOGUI);
    }
  }
  HangUnlinkedUnderRoot();
}

void TNTFSAnalyser::HangUnlinkedUnderRoot() {
  // Nodes that could not be linked (system parents, cycles, chains past the walks' depth) hang under the root,
  // in the order they were found.
  for (uint32_t n = 1; n < DeletedList->size(); ++n)
    if (DeletedList->kind(n) != TNTFSDeletedList::TKind::Root && DeletedList->parentOf(n) == TNTFSDeletedList::kNone)
      DeletedList->link(0, n);
}
