#include "fs/ntfs/ntfsitems.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/hashtable.h"
#include "core/lang.h"
#include "core/unicodestream.h"
#include "engine/deletedwipe.h"
#include "engine/treewalk.h"
#include "engine/params.h"
#include "engine/savereadplan.h"
#include "fs/ntfs/ntfsdeletedlist.h"
#include "fs/ntfs/ntfsutils.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"

using namespace TRecParse;

namespace {
constexpr uint32_t kDirFlag = 0x10000000;

std::unique_lock<std::recursive_mutex> LockOf(TNTFSVolume* v) {
  return v ? std::unique_lock<std::recursive_mutex>(v->RecordLock()) : std::unique_lock<std::recursive_mutex>();
}

// Cuts text to at most n bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, size_t n) {
  if (text.size() <= n) return text;
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// Whether a record names itself name in folder parent; seen: whether it shows a name at all (a record whose
// names lie in records of its list shows none).
bool NamesItself(const TFileRecord* r, int64_t parent, const std::string& name, bool& seen) {
  seen = false;
  auto names = [&](const TAttributeFilename* fn) {
    seen = true;
    return MftNoOfRef(fn->ParentRef) == parent && fn->FileName == name;
  };
  if (r->FileNameAttr && names(r->FileNameAttr)) return true;
  for (const TAttribute* a : r->Attributes())
    if (const auto* fn = dynamic_cast<const TAttributeFilename*>(a); fn && names(fn)) return true;
  // A record with many names keeps the rest in the extension records its list places them in: each read once,
  // and only while it is still this record's.
  if (!r->AttrList || !r->Volume || !r->Volume->MFT) return false;
  std::unordered_set<int64_t> read;
  for (const TAttributeListEntry* e : r->AttrList->Entries) {
    const int64_t no = MftNoOfRef(e->MFTRef);
    if (e->Type != TAttrType::FILE_NAME || no == r->MFTNo || !read.insert(no).second) continue;
    std::unique_ptr<TFileRecord> ext(TFileRecord::CreateFromMFTNo(no, r->Volume, RF_ATTRIBUTES));
    if (!r->ExtensionBelongs(*ext)) continue;
    for (const TAttribute* a : ext->Attributes())
      if (const auto* fn = dynamic_cast<const TAttributeFilename*>(a); fn && names(fn)) return true;
  }
  return false;
}

// An entry naming record r as name in folder shows no sign of lying: r names itself so, or may (a list that
// could not be read may hold the name in a record not reached), or shows no name at all.
bool EntryMayHold(const TFileRecord* r, int64_t folder, const std::string& name) {
  bool seen = false;
  return (r->HasAttrListAttr && !r->AttrList) || NamesItself(r, folder, name, seen) || !seen;
}

bool InUseBaseRecord(const TFileRecord* r) { return r && r->isValid() && !r->BaseRecord && (r->RecordFlags & 1); }
}  // namespace

std::string StreamSiblingPath(const std::string& targetPath, const std::string& stream) {
  const size_t slash = targetPath.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);
  // The stream name comes from the disk: no separator, no "." or "..", and the whole name fits 255 bytes.
  std::string safe = MakeValidFileName(stream);
  const size_t room = base.size() + 1 < MaxFileNameBytes ? MaxFileNameBytes - base.size() - 1 : 0;
  safe = CutUtf8(safe, room);
  return dir + base + ":" + safe;
}

// ---------------------------------------------------------------------------------------------
// Volume parts that need the item class

void TNTFSVolume::AddRootItem() {
  TNTFSVolumeItem* root = TNTFSVolumeItem::CreateFromMFTNo(5, this, 0x13);
  root->setName(FName);
  root->setContainer(true);
  SetNTFSRoot(root);
}

void TNTFSVolume::SetNTFSRoot(TNTFSVolumeItem* item) {
  if (FRoot) {
    setRootItem(item);  // logs the refusal
    return;
  }
  setRootItem(item);
  if (item) item->setRootOf(this);
}

void TNTFSVolume::DropRootItem() {
  auto* root = dynamic_cast<TNTFSVolumeItem*>(FRoot);
  if (!root) return;
  // A root that hangs in a tree belongs to that tree; only a parentless one is ours to free.
  if (!root->getParent()) {
    delete root;
  } else if (root->rootOf() == this) {
    root->setRootOf(nullptr);
  }
  FRoot = nullptr;
}

bool TNTFSVolume::LoadMFTBitmap() {
  std::lock_guard<std::recursive_mutex> g(RecordLock());
  if (!MFTBitmap.empty()) return true;
  if (!MFT || !MFT->dataObj) {
    Log(TLogLevel::ERROR, "LoadMFTBitmap: error: $MFT not found!");
    return false;
  }
  TAttribute* bm = MFT->FindAttribute(TAttrType::BITMAP, 0, 0, "", false, 0);
  if (!bm) {
    Log(TLogLevel::ERROR, "LoadMFTBitmap: error: $MFT record AttributeBitmap not found.");
    return false;
  }
  const int64_t used = bm->DataSize(), alloc = bm->AllocatedSize();
  if (alloc < used || used <= 0 || alloc > 268435456) {
    LogFmt(TLogLevel::ERROR, "LoadMFTBitmap: MFTbitmapszAlloc=%d < MFTbitmapsz=%d.", alloc, used);
    return false;
  }
  MFTBitmapSz = static_cast<uint32_t>(used);
  MFTbitmapszAlloc = static_cast<uint32_t>(alloc);
  MFTBitmap.assign(MFTbitmapszAlloc, 0);
  if (bm->ReadNonResidentBody(MFTBitmap.data(), MFTbitmapszAlloc, 0, MFTBitmapSz, false, false) != MFTBitmapSz) {
    Log(TLogLevel::ERROR, "LoadMFTBitmap: BlockReadBody for AttributeBitmap failed");
    MFTBitmap.clear();
    return false;
  }
  MFTEntriesCount = MFT->dataObj->DataSize() / std::max<uint32_t>(1, Params->BytesPerFileRecord);
  LogFmt(TLogLevel::INFO, "LoadMFTBitmap: MFTEntriesCount=%d <= MFTBitmapSz*8=%d <= MFTbitmapszAlloc*8=%d ; Bitmap looks good!",
         MFTEntriesCount, int64_t(MFTBitmapSz) * 8, int64_t(MFTbitmapszAlloc) * 8);
  if (MFTEntriesCount > int64_t(MFTBitmapSz) * 8) {
    LogFmt(TLogLevel::ERROR,
           "LoadMFTBitmap: MFTEntriesCount=%d > MFTBitmapSz*8=%d. MFT data attribute does not correspond with bitmap "
           "attribute size. Setting MFTBitmap=nil.",
           MFTEntriesCount, int64_t(MFTBitmapSz) * 8);
    MFTBitmap.clear();
    return false;
  }
  return true;
}

TNTFSVolume::TNamedBy TNTFSVolume::RecordsNamingParent(int64_t parent) {
  std::lock_guard<std::recursive_mutex> g(RecordLock());
  if (!FParentWalk) {
    FParentWalk = std::make_unique<TParentWalk>();
    TParentWalk& w = *FParentWalk;
    const bool hadBitmap = !MFTBitmap.empty();
    if (MFT && LoadMFTBitmap()) {
      LogFmt(TLogLevel::INFO, "RecordsNamingParent: reading the names of %d records", MFTEntriesCount);
      for (int64_t m = 16; m < MFTEntriesCount; ++m) {
        if (!((MFTBitmap[static_cast<size_t>(m >> 3)] >> (m & 7)) & 1)) continue;
        std::unique_ptr<TFileRecord> r(TFileRecord::CreateFromMFTNo(m, this, RF_ATTRIBUTES));
        if (r->isValid() && r->BaseRecord) continue;
        const int64_t parent = r->isValid() && (r->RecordFlags & 1) ? r->ParentMFTNo() : 0;
        if (parent <= 0) {
          w.Unread.push_back(m);
          continue;
        }
        w.ByParent[parent].push_back(m);
        // A hard link lists the file in a second folder under a name the record does not prefer.
        for (const TAttribute* a : r->Attributes())
          if (const auto* fn = dynamic_cast<const TAttributeFilename*>(a))
            if (MftNoOfRef(fn->ParentRef) != parent) ++w.OtherNames[MftNoOfRef(fn->ParentRef)];
      }
      w.Done = true;
      LogFmt(TLogLevel::INFO, "RecordsNamingParent: %d records in use could not be read", static_cast<int64_t>(w.Unread.size()));
    }
    // The deleted scan loads and frees the bitmap itself.
    if (!hadBitmap) {
      MFTBitmap.clear();
      MFTBitmap.shrink_to_fit();
    }
  }
  const TParentWalk& w = *FParentWalk;
  TNamedBy out;
  const auto it = w.ByParent.find(parent);
  if (it != w.ByParent.end()) out.Records = it->second;
  out.Whole = w.Done && !w.OtherNames.count(parent) &&
              std::all_of(w.Unread.begin(), w.Unread.end(), [parent](int64_t m) { return m == parent; });
  return out;
}

// ---------------------------------------------------------------------------------------------
// TNTFSVolumeItem

TNTFSVolumeItem::TNTFSVolumeItem(const std::string& name, TVolume* volume, bool isFolder)
    : TVolumeItem(name, volume, isFolder, "TNTFSVolumeItem") {}

TNTFSVolumeItem::~TNTFSVolumeItem() {
  try {
    if (TNTFSVolume* of = rootOf()) of->ReleaseRoot(this);
    if (fFileRecord && !(fFileRecord->State & TRecState::REC_SHARED)) delete fFileRecord;
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "Destroy: EXCEPTION occured: %s at address: %p", e.what(), static_cast<const void*>(nullptr));
  }
}

TNTFSVolume* TNTFSVolumeItem::NtfsVolume() const { return dynamic_cast<TNTFSVolume*>(FVolume); }

TNTFSVolumeItem* TNTFSVolumeItem::CreateVirtual(int64_t mftNo, int64_t parentMftNo, TVolume* volume, bool isFolder,
                                                int64_t, const std::string& name) {
  auto* item = new TNTFSVolumeItem(name, volume, isFolder);
  item->rareParts().Virtual = std::make_unique<TVirtualRec>(mftNo, parentMftNo);
  return item;
}

TNTFSVolumeItem* TNTFSVolumeItem::CreateFromRecord(TFileRecord* record, TVolume* volume) {
  std::string name;
  bool folder = false;
  if (record && (record->State & TRecState::REC_VIRTUAL)) {
    name = Sprintf("MFT %d", record->MFTNo);
    folder = true;
  } else if (record) {
    name = record->FileName();
    folder = (record->FileAttributes() & kDirFlag) != 0;
  }
  auto* item = new TNTFSVolumeItem(name, volume, folder);
  item->TakeRecord(record);
  return item;
}

TNTFSVolumeItem* TNTFSVolumeItem::CreateFromMFTNo(int64_t mftNo, TVolume* volume, uint32_t parseFlags) {
  auto* v = dynamic_cast<TNTFSVolume*>(volume);
  TFileRecord* rec = nullptr;
  {
    auto lock = LockOf(v);
    rec = TFileRecord::CreateFromMFTNo(mftNo, v, parseFlags);
  }
  auto* item = new TNTFSVolumeItem(rec->isValid() ? rec->FileName() : std::string(), volume,
                                   (rec->FileAttributes() & kDirFlag) != 0);
  item->fFileRecord = rec;
  return item;
}

TNTFSVolumeItem* TNTFSVolumeItem::CreateFromSummary(const std::string& name, bool isFolder, const TSummary& summary,
                                                    TVolume* volume) {
  auto* item = new TNTFSVolumeItem(name, volume, isFolder);
  item->fSummary = summary;
  return item;
}

void TNTFSVolumeItem::takeMarks(uint64_t status, TDoubtReason why, const TDoubtPeers* peers) {
  fStatus.store(status, std::memory_order_relaxed);
  FDoubtReason = why;
  if (peers && !peers->empty()) rare().DoubtPeers = *peers;
}

void TNTFSVolumeItem::listFrom(std::shared_ptr<const TNTFSDeletedList> list, uint32_t node) {
  // Under the lock its listing takes: a folder the window shows already (the scan's root) is listed from here
  // only once all of it is set.
  auto lock = LockOf(NtfsVolume());
  TRareParts& parts = rareParts();
  parts.Listed = std::move(list);
  parts.ListedNode = node;
  // Listed from the scan's nodes, never from the folder's own index.
  setFlag(TVolumeItemFlag::NOADDCHILDREN, false);
}

bool TNTFSVolumeItem::knownChildCounts(uint32_t& all, uint32_t& folders) {
  auto lock = LockOf(NtfsVolume());
  if (!listsFromScan()) return false;
  fRareParts->Listed->countChildren(fRareParts->ListedNode, all, folders);
  return true;
}

TNTFSVolumeItem* TNTFSVolumeItem::CreateFromDirEntry(const TIdxDirEntry* dirEntry, TVolume* volume) {
  auto* item = new TNTFSVolumeItem(dirEntry->Name, volume, (dirEntry->FileFlags & kDirFlag) != 0);
  item->fDirEntry = std::make_unique<TIdxDirEntry>();
  TIdxDirEntry& e = *item->fDirEntry;
  e.Valid = dirEntry->Valid;
  e.MFTNo = dirEntry->MFTNo;
  e.EntryFlags = dirEntry->EntryFlags;
  e.Name = dirEntry->Name;
  e.ParentMFTNo = dirEntry->ParentMFTNo;
  e.CreationTime = dirEntry->CreationTime;
  e.ModifiedTime = dirEntry->ModifiedTime;
  e.MFTChangeTime = dirEntry->MFTChangeTime;
  e.LastAccessTime = dirEntry->LastAccessTime;
  e.RealSize = dirEntry->RealSize;
  e.FileFlags = dirEntry->FileFlags;
  e.NameSpace = dirEntry->NameSpace;
  return item;
}

void TNTFSVolumeItem::TakeRecord(TFileRecord* record) {
  fFileRecord = record;
  if (fRareParts) fRareParts->Virtual.reset();
  if (record && (record->State & TRecState::REC_CLUSTERSIZEUNKNOWN) && record->dataObj && !record->dataObj->isResident())
    setFlag(TVolumeItemFlag::DATA_UNLOCATED, true);
  // Judged once: a record let go and read again tells nothing new.
  if (!fRecordJudged) judgeLengths();
  // A found record that claims clusters another found record claims, as the scan weighed them.
  if (TNTFSVolume* v = NtfsVolume(); record && v && v->hasFlag(TVolumeFlag::flag_pooled))
    if (const auto it = v->FoundDoubts.find(record); it != v->FoundDoubts.end())
      markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, it->second.Why, it->second.Peers);
}

void TNTFSVolumeItem::judgeLengths() {
  TFileRecord* rec = fFileRecord;
  if (isContainer() || !rec || hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) return;
  if (!rec->isValid()) {
    // Its folder gives it bytes, and no attribute of its record can be read: a read of it gives none.
    if (fDirEntry && fDirEntry->RealSize > 0 && !hasFlag(TVolumeItemFlag::DATA_INCOMPLETE)) {
      LogFmt(TLogLevel::WARNING, "%s: its record cannot be read, and its folder gives it %d bytes: none can be read", FName,
             static_cast<int64_t>(fDirEntry->RealSize));
      setFlag(TVolumeItemFlag::DATA_INCOMPLETE, true);
    }
    return;
  }
  TAttribute* data = rec->dataObj;
  const TDoubtReason why = rec->HasAttrListAttr ? TDoubtReason::PartRecordsGone : TDoubtReason::SizePastRuns;
  // Its folder lists a size its record does not give: one of them lies, and the list shows the record's. Told
  // after what the runs tell, whose reason says more.
  auto tellListedSize = [&] {
    if (!data || !fDirEntry || static_cast<int64_t>(fDirEntry->RealSize) == data->DataSize()) return;
    LogFmt(TLogLevel::WARNING, "%s: its folder lists %d bytes, and its record gives it %d", FName,
           static_cast<int64_t>(fDirEntry->RealSize), data->DataSize());
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::SizeNotAsListed);
  };
  if (!data) {
    // Its folder gives it bytes that no data attribute of its record holds.
    if (fDirEntry && fDirEntry->RealSize > 0) {
      LogFmt(TLogLevel::WARNING, "%s: its record holds no data for the %d bytes its folder gives it", FName,
             static_cast<int64_t>(fDirEntry->RealSize));
      markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, why);
    }
    return;
  }
  TNTFSVolume* v = NtfsVolume();
  if (data->isResident() || !v || !v->Params || v->Params->BytesPerClus == 0) return tellListedSize();
  // The clusters its parts map, from its first on without a gap: its bytes lie there and nowhere else.
  int64_t vcn = 0;
  TAttribute* part = data->LowVCN() == 0 ? data : nullptr;
  constexpr int kMaxParts = 65536;
  try {
    for (int parts = 0; part && parts < kMaxParts; ++parts) {
      part->EnsureBody();
      int64_t lcn = 0;
      uint32_t count = 0, pos = 0;
      while (part->NextRun(lcn, count, pos)) vcn += count;
      if (vcn <= part->LowVCN()) break;
      TAttribute* following = rec->FindAttribute(TAttrType::DATA, vcn, 0, data->Name, false, 0);
      part = following && following != part && !following->isResident() && following->LowVCN() == vcn ? following : nullptr;
    }
  } catch (const std::exception& e) {
    LogCaught(e);
  }
  const int64_t C = v->Params->BytesPerClus;
  const int64_t size = data->DataSize();
  if (vcn < (size + C - 1) / C) {
    LogFmt(TLogLevel::WARNING, "%s: its record gives it %d bytes, and its runs map %d clusters of %d bytes", FName, size, vcn, C);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, why);
    fSizePastRuns = true;
  }
  tellListedSize();
}

void TNTFSVolumeItem::judgeRecordOnce() {
  TNTFSVolume* v = NtfsVolume();
  if (isContainer() || !fDirEntry || fFileRecord || fSummary || fRecordJudged || !v || v->hasFlag(TVolumeFlag::flag_pooled)) return;
  auto lock = LockOf(v);
  if (fFileRecord || fRecordJudged) return;
  EnsureFileRecord();
  fRecordJudged = true;
  TFileRecord* rec = fFileRecord;
  if (!rec) return;
  if (rec->isValid() && rec->dataObj) fRecordSize = rec->dataObj->DataSize();
  // A record whose parts lie in other records is kept: they are found through it.
  if ((rec->State & TRecState::REC_SHARED) || rec->HasAttrListAttr || rec->BaseRecord) return;
  fFileRecord = nullptr;
  delete rec;
}

void TNTFSVolumeItem::LetRecordGo() {
  TNTFSVolume* v = NtfsVolume();
  auto lock = LockOf(v);
  TFileRecord* rec = fFileRecord;
  if (!v || !v->MFT || !rec || (rec->State & TRecState::REC_SHARED) || rec->HasAttrListAttr || rec->BaseRecord ||
      (rec->State & TRecState::REC_VIRTUAL))
    return;
  TSummary sum;
  sum.MFTNo = rec->MFTNo;
  sum.ParentMFTNo = rec->ParentMFTNo();
  sum.DataSize = rec->dataObj ? rec->dataObj->DataSize() : 0;
  Times(sum.Times);
  sum.Attributes = rec->FileAttributes();
  sum.State = rec->State & (TRecState::REC_DATAINTACT | TRecState::REC_DATAOVERWRITTEN);
  fSummary = sum;
  fFileRecord = nullptr;
  delete rec;
}

void TNTFSVolumeItem::EnsureFileRecord() {
  TNTFSVolume* v = NtfsVolume();
  if (!v || fFileRecord) return;
  auto lock = LockOf(v);
  if (fFileRecord) return;
  const int64_t id = getID(), parent = getParentID();
  if (fSummary) {
    // Read as the deleted scan read it.
    TakeRecord(TFileRecord::CreateFromMFTNo(id, v, RF_ATTRIBUTES));
    fFileRecord->State |= fSummary->State;
    return;
  }
  if (v->hasFlag(TVolumeFlag::flag_pooled)) {
    TNTFSRecordPools* pools = v->Pools();
    if (pools) {
      std::lock_guard<std::recursive_mutex> g(pools->Lock);
      // Only records already assigned to this volume: never one of another volume on the same disk.
      if (id > 0)
        for (void* p = pools->SMFTNo->findFirst(id); p; p = pools->SMFTNo->findNext(id)) {
          auto* r = static_cast<TFileRecord*>(p);
          if (r->Volume == v && r->ParentMFTNo() == parent) {
            TakeRecord(r);
            return;
          }
        }
      for (void* p = pools->PMFTNo->findFirst(parent); p; p = pools->PMFTNo->findNext(parent)) {
        auto* r = static_cast<TFileRecord*>(p);
        if (r->Volume == v && r->FileName() == FName) {
          TakeRecord(r);
          return;
        }
      }
    }
    return;
  }
  if (isContainer()) {
    // A folder keeps its record: read by itself, not with a cache line of its files' records, which a save
    // reads in its own plan.
    TReadsOnceScope once;
    TakeRecord(TFileRecord::CreateFromMFTNo(id, v, 0x0B));
    return;
  }
  // A file's data are read from its record's bodies (its runs, a small file's bytes): kept with it, so that
  // reading them does not read the record again.
  TakeRecord(FollowLyingEntry(TFileRecord::CreateFromMFTNo(id, v, 0x0B | RF_COPYBODIES)));
  // What else the damaged index lacks (the file whose record the entry names, where its own entry was left out
  // as naming a record listed already), the records that name the folder give.
  if (auto* parent = dynamic_cast<TNTFSVolumeItem*>(getParent()); fEntryLied && parent && parent->getID() == fDirEntry->ParentMFTNo)
    parent->AddRecordsNamingIt(0, 0, {});
}

TFileRecord* TNTFSVolumeItem::FollowLyingEntry(TFileRecord* rec) {
  TNTFSVolume* v = NtfsVolume();
  if (!v || !v->MFT || !fDirEntry || fEntryLied || isContainer() || hasFlag(TVolumeItemFlag::DELETED) ||
      !InUseBaseRecord(rec))
    return rec;
  const int64_t folder = fDirEntry->ParentMFTNo, named = fDirEntry->MFTNo;
  if (EntryMayHold(rec, folder, fDirEntry->Name)) return rec;
  // A damaged entry names a record that is another file's: the file it is named for is the record in use that
  // names itself so in that folder.
  fEntryLied = true;
  for (int64_t m : v->RecordsNamingParent(folder).Records) {
    if (m == named) continue;
    std::unique_ptr<TFileRecord> r(TFileRecord::CreateFromMFTNo(m, v, RF_ATTRIBUTES));
    bool seen = false;
    if (!InUseBaseRecord(r.get()) || !NamesItself(r.get(), folder, fDirEntry->Name, seen)) continue;
    LogFmt(TLogLevel::WARNING, "%s: its folder's entry names record %d, another file's; record %d names itself so and is read",
           FName, named, m);
    delete rec;
    fDirEntry->MFTNo = m;
    return TFileRecord::CreateFromMFTNo(m, v, 0x0B | RF_COPYBODIES);
  }
  LogFmt(TLogLevel::WARNING, "%s: its folder's entry names record %d, another file's, and no record in use names itself so",
         FName, named);
  markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::NameOfReusedRecord);
  fEntryOnOther = true;
  return rec;
}

bool TNTFSVolumeItem::LeftOutEntryLied(const TAttributeIndexRoot* ir) {
  TNTFSVolume* v = NtfsVolume();
  if (!v || !v->MFT || !ir || ir->LeftOut.empty()) return false;
  const int64_t folder = getID();
  std::unique_ptr<TFileRecord> r;
  for (const auto& [no, name] : ir->LeftOut) {
    if (!r || r->MFTNo != no) r.reset(TFileRecord::CreateFromMFTNo(no, v, RF_ATTRIBUTES));
    // A record not in use or that names no folder at all is judged where its kept entry is listed.
    if (!InUseBaseRecord(r.get()) || EntryMayHold(r.get(), folder, name)) continue;
    LogFmt(TLogLevel::WARNING, "%s: its entry %s names record %d, which holds no such name: a damaged entry", FName, name, no);
    return true;
  }
  return false;
}

int TNTFSVolumeItem::AddRecordsNamingIt(int32_t level, int32_t maxLevel, const std::vector<TVolumeItem*>& pointsBack) {
  TNTFSVolume* v = NtfsVolume();
  if (!v) return 0;
  const int64_t self = fDirEntry ? fDirEntry->MFTNo : getID();
  std::unordered_set<int64_t> listed;
  // An entry left on another file's record lists that file under a name not its own: the record is listed by its own.
  for (uint32_t i = 0; i < children().Count(); ++i)
    if (auto* c = dynamic_cast<TNTFSVolumeItem*>(children().Get(i)); c && !c->fEntryOnOther) listed.insert(c->getID());
  int added = 0;
  const TNTFSVolume::TNamedBy named = self > 0 ? v->RecordsNamingParent(self) : TNTFSVolume::TNamedBy();
  for (int64_t no : named.Records) {
    if (listed.count(no)) continue;
    TNTFSVolumeItem* child = CreateFromMFTNo(no, FVolume, 0x0B);
    if (!child->fFileRecord || !child->fFileRecord->isValid() || !addChild(child)) {
      delete child;
      continue;
    }
    ++added;
    if (level < maxLevel) child->addChildren(level + 1, maxLevel);
  }
  // The folder a record names keeps its name; the entry beside it that points back is the one renamed.
  if (added > 0 && !pointsBack.empty()) {
    std::unordered_map<std::string, int> names;
    for (uint32_t i = 0; i < children().Count(); ++i) ++names[children().Get(i)->getName()];
    for (TVolumeItem* entry : pointsBack) {
      const std::string name = entry->getName();
      if (names[name] < 2) continue;
      int64_t n = 1;
      std::string candidate = NameWithCounter(name, n);
      while (names[candidate] > 0) candidate = NameWithCounter(name, ++n);
      --names[name];
      ++names[candidate];
      entry->setName(candidate);
    }
  }
  if (added > 0)
    LogFmt(TLogLevel::INFO, "addChildren: %d files of %s found by the records that name it as their folder", added, FName);
  // Every record in use was read and none names the folder otherwise: nothing of its listing is missing.
  if (named.Whole) {
    LogFmt(TLogLevel::INFO, "addChildren: the listing of %s is whole: every record that names it was read", FName);
    setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, false);
  }
  return added;
}

uint32_t TNTFSVolumeItem::GetFileAttributes() {
  if (fDirEntry) return fDirEntry->FileFlags;
  if (fSummary) return fSummary->Attributes;
  if (fFileRecord) return fFileRecord->FileAttributes();
  return 0;
}

void TNTFSVolumeItem::MarkDeletedIfFree(TNTFSVolumeItem* item) {
  // A record found on the disk whose in-use flag is clear was a deleted file's already.
  const TFileRecord* r = item->fFileRecord;
  if (r && r->isValid() && !(r->State & TRecState::REC_VIRTUAL) && !(r->RecordFlags & 1))
    item->setFlag(TVolumeItemFlag::DELETED, true);
}

void TNTFSVolumeItem::CopyDeletedLostFlags(TVolumeItem* from, TVolumeItem* to) {
  if (!from || !to) return;
  if (from->hasFlag(TVolumeItemFlag::DELETED)) to->setFlag(TVolumeItemFlag::DELETED, true);
  if (from->hasFlag(TVolumeItemFlag::LOST)) to->setFlag(TVolumeItemFlag::LOST, true);
}

int64_t TNTFSVolumeItem::getID() {
  if (fSummary) return fSummary->MFTNo;
  if (fFileRecord) return fFileRecord->MFTNo;
  if (virtualRec()) return virtualRec()->MFTNo;
  if (fDirEntry) return fDirEntry->MFTNo;
  return 0;
}

int64_t TNTFSVolumeItem::folderPlace() {
  if (!isContainer() || virtualRec()) return kNoFolderPlace;
  const int64_t record = getID();
  return record > 0 ? record : kNoFolderPlace;
}

int64_t TNTFSVolumeItem::getParentID() {
  if (fSummary) return fSummary->ParentMFTNo;
  if (fFileRecord) return fFileRecord->ParentMFTNo();
  if (virtualRec()) return virtualRec()->ParentMFTNo;
  if (fDirEntry) return fDirEntry->ParentMFTNo;
  return 0;
}

int64_t TNTFSVolumeItem::getFSEntryOffset() {
  auto lock = LockOf(NtfsVolume());
  EnsureFileRecord();
  return fFileRecord ? std::max<int64_t>(fFileRecord->Ofs, 0) : 0;
}

int64_t TNTFSVolumeItem::getFSChainStart() {
  auto lock = LockOf(NtfsVolume());
  EnsureFileRecord();
  if (!fFileRecord || fFileRecord->Ofs < 0) return 0;
  TAttribute* a = isContainer() ? static_cast<TAttribute*>(fFileRecord->IndexRoot) : fFileRecord->dataObj;
  if (!a) return 0;
  return fFileRecord->Ofs + (a->isResident() ? a->ResidentDataPos() : a->RunListPos());
}

int64_t TNTFSVolumeItem::getFirstDataBlock() {
  if (isContainer()) return 0;
  TNTFSVolume* v = NtfsVolume();
  auto lock = LockOf(v);
  EnsureFileRecord();
  if (!v || !fFileRecord || !fFileRecord->dataObj || !v->getDisk()) return 0;
  const uint32_t bs = v->getDisk()->GetBlockSize();
  TAttribute* d = fFileRecord->dataObj;
  if (d->isResident()) return fFileRecord->Ofs > 0 ? fFileRecord->Ofs / bs : 0;
  const int64_t lcn = d->FirstLCN();
  return lcn < 0 ? 0 : lcn * int64_t(v->Params->BytesPerClus) / bs;
}

void TNTFSVolumeItem::Times(uint32_t out[4]) {
  // $STANDARD_INFORMATION holds the current times; an entry item without a record keeps its entry's.
  if (fSummary) {
    std::memcpy(out, fSummary->Times, sizeof fSummary->Times);
  } else if (fFileRecord && fFileRecord->HasStdInfo) {
    out[0] = fFileRecord->SICreationTime;
    out[1] = fFileRecord->SIModifiedTime;
    out[2] = fFileRecord->SIMFTChangeTime;
    out[3] = fFileRecord->SILastAccessTime;
  } else if (fDirEntry) {
    out[0] = fDirEntry->CreationTime;
    out[1] = fDirEntry->ModifiedTime;
    out[2] = fDirEntry->MFTChangeTime;
    out[3] = fDirEntry->LastAccessTime;
  } else if (fFileRecord && fFileRecord->FileNameAttr) {
    out[0] = fFileRecord->FileNameAttr->CreationTime;
    out[1] = fFileRecord->FileNameAttr->ModifiedTime;
    out[2] = fFileRecord->FileNameAttr->MFTChangeTime;
    out[3] = fFileRecord->FileNameAttr->LastAccessTime;
  } else {
    out[0] = out[1] = out[2] = out[3] = 0;
  }
}

uint32_t TNTFSVolumeItem::getCreatedTime() {
  uint32_t t[4];
  Times(t);
  return t[0];
}
uint32_t TNTFSVolumeItem::getModifiedTime() {
  uint32_t t[4];
  Times(t);
  return t[1];
}
uint32_t TNTFSVolumeItem::getLastWriteTime() {
  uint32_t t[4];
  Times(t);
  return t[2];
}
uint32_t TNTFSVolumeItem::getLastAccessTime() {
  uint32_t t[4];
  Times(t);
  return t[3];
}

void TNTFSVolumeItem::getStreamInfoText(std::string& text) {
  auto lock = LockOf(NtfsVolume());
  EnsureFileRecord();
  if (!fFileRecord || fFileRecord->StreamList().empty()) {
    text = TrOr("attr_noads", "no ADS information");
    return;
  }
  text.clear();
  for (auto& s : fFileRecord->StreamList()) {
    if (!text.empty()) text += ", ";
    text += s.first;
  }
}

void TNTFSVolumeItem::getAttributesText(std::string& text) {
  auto lock = LockOf(NtfsVolume());
  EnsureFileRecord();
  text.clear();
  if (!fFileRecord) return;
  const uint32_t a = fFileRecord->HasStdInfo ? fFileRecord->SIFileAttributes : fFileRecord->FileAttributes();
  // The names in the user's language where the language files have them.
  static const struct {
    uint32_t bit;
    const char *key, *name;
  } names[] = {{0x1, "attr_readonly", "Read only"},
               {0x2, "attr_hidden", "Hidden"},
               {0x4, "attr_system", "System"},
               {0x20, "attr_archive", "Archive"},
               {0x40, "attr_device", "Device"},
               {0x80, "attr_normal", "Normal"},
               {0x100, "attr_temporary", "Temporary"},
               {0x200, "attr_sparsefile", "SparseFile"},
               {0x400, "attr_reparsepoint", "ReparsePoint"},
               {0x800, "attr_compressed", "Compressed"},
               {0x1000, "attr_offline", "Offline"},
               {0x2000, "attr_notcontentindexed", "NotContentIndexed"},
               {0x4000, "attr_encrypted", "Encrypted"},
               {0x10000000, "attr_subdir", "SubDir"}};
  text = "(" + std::to_string(a) + ") ";
  std::string list;
  for (const auto& n : names)
    if (a & n.bit) list += TrOr(n.key, n.name) + ", ";
  if (list.size() >= 2) list.resize(list.size() - 2);
  text += list;
}

int64_t TNTFSVolumeItem::calcSize() {
  if (isContainer()) return 0;
  if (fSummary) return fSummary->DataSize;
  auto lock = LockOf(NtfsVolume());
  // The record's size, as the mounted volume shows it; its folder's entry may give another (told). The entry's
  // stands where the record gives none.
  if (!fDirEntry) {
    EnsureFileRecord();
    return fFileRecord && fFileRecord->dataObj ? fFileRecord->dataObj->DataSize() : 0;
  }
  // The count before a save takes the entry's size: the save reads the record next (once) and judges it then.
  if (!CountingForSave) judgeRecordOnce();
  std::optional<int64_t> size;
  if (fRecordSize != kNoRecordSize) size = fRecordSize;
  if (fFileRecord && fFileRecord->isValid() && fFileRecord->dataObj) size = fFileRecord->dataObj->DataSize();
  const int64_t listed = static_cast<int64_t>(fDirEntry->RealSize);
  // A record that gives more bytes than its runs map lies itself: the entry's smaller size is kept then.
  if (!size || (fSizePastRuns && listed < *size)) return listed;
  return *size;
}

int32_t TNTFSVolumeItem::readData(int64_t offset, void* buffer, int32_t count) {
  if (isContainer() || count <= 0) return 0;
  auto lock = LockOf(NtfsVolume());
  EnsureFileRecord();
  if (!fFileRecord || !fFileRecord->isValid()) return 0;
  if ((fFileRecord->State & TRecState::REC_CLUSTERSIZEUNKNOWN) && fFileRecord->dataObj &&
      !fFileRecord->dataObj->isResident()) {
    LogFmt(TLogLevel::ERROR, "readData: %s is not read: nothing on the disk tells the cluster size of the volume it was found on",
           FName);
    return 0;
  }
  int64_t pos = offset;
  uint32_t got = 0;
  fFileRecord->ReadData(pos, static_cast<uint32_t>(count), buffer, static_cast<uint32_t>(count), got, true);
  // Clusters that could not be read came back as zeros: the data ends before them, so that a save
  // stops there and reports the file incomplete instead of holding zeros for its bytes.
  const TAttribute* data = fFileRecord->dataObj;
  // A compression unit that does not decompress reads as zeros: the file is whole in length only.
  if (data && data->HadUndecodableUnit() && !hasFlag(TVolumeItemFlag::DATA_INCOMPLETE)) {
    LogFmt(TLogLevel::ERROR, "readData: a compression unit of %s does not decompress; the file is incomplete", FName);
    setFlag(TVolumeItemFlag::DATA_INCOMPLETE, true);
  }
  const int64_t unread = data ? data->FirstUnreadPos() : -1;
  if (unread >= 0 && unread < offset + static_cast<int64_t>(got)) {
    const int64_t kept = std::max<int64_t>(unread - offset, 0);
    LogFmt(TLogLevel::ERROR, "readData: %s could not be read at byte %d (its cluster lies past the disk's end or is unreadable)",
           FName, unread);
    // Told in the list as soon as a read meets it, not only by the save.
    setFlag(TVolumeItemFlag::DATA_INCOMPLETE, true);
    return static_cast<int32_t>(kept);
  }
  return static_cast<int32_t>(got);
}

std::vector<std::pair<int64_t, int64_t>> TNTFSVolumeItem::readRanges() {
  std::vector<std::pair<int64_t, int64_t>> out;
  TNTFSVolume* v = NtfsVolume();
  if (isContainer() || !v || !v->Params || hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) return out;
  auto lock = LockOf(v);
  EnsureFileRecord();
  if (!fFileRecord || !fFileRecord->isValid()) return out;
  const int64_t cs = v->Params->BytesPerClus;
  if (cs <= 0) return out;
  for (const TFileRecord::TClusterRun& run : fFileRecord->DataClusters())
    if (run.Lcn >= 0 && run.Count > 0 && run.Lcn <= INT64_MAX / cs - run.Count)
      out.emplace_back(v->getDiskOffset() + run.Lcn * cs, run.Count * cs);
  return out;
}

std::pair<int64_t, int64_t> TNTFSVolumeItem::entryRange() {
  TNTFSVolume* v = NtfsVolume();
  if (fFileRecord || virtualRec() || !v || !v->Params || v->hasFlag(TVolumeFlag::flag_pooled)) return {0, 0};
  auto lock = LockOf(v);
  TAttribute* mft = v->MFT && v->MFT->isValid() ? v->MFT->dataObj : nullptr;
  const int64_t no = getID();
  const int64_t R = v->Params->BytesPerFileRecord;
  const int64_t C = v->Params->BytesPerClus;
  if (!mft || fFileRecord || no <= 0 || R <= 0 || C <= 0 || no > (int64_t(1) << 40)) return {0, 0};
  // Where the MFT's runs put the record, found as LoadByNumber finds it; a record split over two runs is
  // left to the read itself.
  const int64_t pos = R * no;
  int64_t lcn = -1, base = 0;
  uint32_t count = 0, run = 0;
  if (!mft->FindRun(pos / C, lcn, count, run, base) || lcn < 0) return {0, 0};
  const int64_t within = pos % C;
  if (within + R > int64_t(count) * C) return {0, 0};
  return {v->getDiskOffset() + lcn * C + within, R};
}

void TNTFSVolumeItem::releaseDetails() {
  TNTFSVolume* v = NtfsVolume();
  auto lock = LockOf(v);
  if (fSummary) return LetRecordGo();
  TFileRecord* rec = fFileRecord;
  // Only a record read by its number from the item's own index entry is read again as it was.
  if (!v || !fDirEntry || !rec || v->hasFlag(TVolumeFlag::flag_pooled) ||
      (rec->State & (TRecState::REC_SHARED | TRecState::REC_VIRTUAL)))
    return;
  // Taking it judged it: its size stays with the item, so that the list need not read it again.
  if (!isContainer() && !fRecordJudged) {
    if (rec->isValid() && rec->dataObj) fRecordSize = rec->dataObj->DataSize();
    fRecordJudged = true;
  }
  fFileRecord = nullptr;
  delete rec;
}

void TNTFSVolumeItem::judgeRunsEnd() {
  TNTFSVolume* v = NtfsVolume();
  TDisk* disk = v ? v->getDisk() : nullptr;
  if (isContainer() || !disk || !v->Params || hasFlag(TVolumeItemFlag::DATA_UNLOCATED)) return;
  auto lock = LockOf(v);
  EnsureFileRecord();
  TFileRecord* rec = fFileRecord;
  if (!rec || !rec->isValid()) return;
  const int64_t C = v->Params->BytesPerClus;
  const int64_t total = v->Params->CountOfClusters;
  if (C <= 0) return;
  // The runs as the record names them, each as far as the bytes ever written reach: the reads stop at the
  // volume's last cluster, so the parts past it are looked for here.
  bool pastDisk = false, pastVolume = false;
  rec->WalkDataRuns([&](int64_t lcn, int64_t used) {
    if (total > 0 && lcn + used > total) pastVolume = true;
    if (lcn > INT64_MAX / C - used || v->getDiskOffset() + (lcn + used) * C > disk->GetSize()) pastDisk = true;
    return true;
  });
  if (pastDisk) {
    LogFmt(TLogLevel::INFO, "%s: its data runs reach past the end of the disk", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastDiskEnd);
  } else if (pastVolume) {
    LogFmt(TLogLevel::INFO, "%s: its data runs reach past the end of its volume", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastVolumeEnd);
  }
}

bool TNTFSVolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  if (!isContainer() || hasFlag(TVolumeItemFlag::NOADDCHILDREN)) return false;
  TNTFSVolume* v = NtfsVolume();
  auto lock = LockOf(v);
  if (hasChildren()) return true;
  if (listsFromScan()) {
    try {
      fRareParts->Listed->listInto(this, fRareParts->ListedNode, level, maxLevel);
    } catch (const std::exception& e) {
      LogCaught(e);
    }
    TVolumeItem::addChildren(level, maxLevel);
    return true;
  }
  LogFmt(TLogLevel::DEBUG, "addChildren called for: %s (MFTFileNo=%d)", FName, getID());
  try {
    const bool pools = v && v->hasFlag(TVolumeFlag::flag_pooled) && v->Pools();
    if (v) EnsureFileRecord();
    TFileRecord* rec = fFileRecord;
    // The entries of the index that name a folder above this one.
    std::vector<TVolumeItem*> pointsBack;
    bool entryLiedAtListed = false;
    // A folder of a mounted volume lists what its own record's index holds: without that record
    // (unreadable, damaged, or its index root out of reach) nothing of the folder is listed.
    if (v && !pools && !virtualRec() && !hasFlag(TVolumeItemFlag::DELETED) && (!rec || !rec->isValid() || !rec->IndexRoot)) {
      LogFmt(TLogLevel::ERROR, "addChildren: the record of folder %s (MFT number %d) could not be read", FName, getID());
      setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
    }
    if (rec && rec->IndexRoot) {
      TAttributeIndexRoot* ir = rec->IndexRoot;
      if (!ir->IsComplete() && ir->IsIndexValid()) rec->ReInitAllNonResidentAttr(true);
      if (ir->BlocksUnread || ir->BlocksDamaged) {
        LogFmt(TLogLevel::ERROR, "addChildren: the index of %s could not be read whole", FName);
        setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
      }
      // Whatever the index yielded is listed, also when one of its blocks was damaged.
      std::vector<TVolumeItem*> judged;
      for (TIdxDirEntry* e : ir->EntryList) {
        TNTFSVolumeItem* child = CreateFromDirEntry(e, FVolume);
        CopyDeletedLostFlags(this, child);
        if (pools) {
          child->EnsureFileRecord();
          if (!child->fFileRecord) {
            delete child;
            continue;
          }
          MarkDeletedIfFree(child);
        }
        if (!addChild(child)) {
          delete child;
          continue;
        }
        if (!pools && !child->isContainer()) judged.push_back(child);
        // An entry naming a folder above this one (or the root) points back: never entered, and the file the
        // entry once named is missing from the index.
        if (child->isContainer() && FolderAboveAtSamePlace(child)) {
          pointsBack.push_back(child);
          continue;
        }
        if (level < maxLevel) child->addChildren(level + 1, maxLevel);
      }
      // Listed at the size its record gives, told as its record tells: the records read in the order they lie.
      // A count before a save leaves them to the save.
      if (!CountingForSave)
        InEntryOrder(judged, [](TVolumeItem* child) { static_cast<TNTFSVolumeItem*>(child)->judgeRecordOnce(); });
      if (v && !pools && !virtualRec() && !hasFlag(TVolumeItemFlag::DELETED)) entryLiedAtListed = LeftOutEntryLied(ir);
    }
    // What the folder's index could not give, the records that name the folder as theirs still do.
    if (v && !pools && !virtualRec() && !hasFlag(TVolumeItemFlag::DELETED) &&
        (!pointsBack.empty() || entryLiedAtListed || hasFlag(TVolumeItemFlag::LISTING_INCOMPLETE)))
      AddRecordsNamingIt(level, maxLevel, pointsBack);
    // The records found that name this folder as theirs and that its index does not hold: files deleted from
    // it (a deletion takes the name out of the index, not out of the file's record), or all of them where the
    // folder's own index was not found.
    if (pools && getID() > 0) {
      TNTFSRecordPools* p = v->Pools();
      std::vector<TFileRecord*> recs;
      {
        std::lock_guard<std::recursive_mutex> g(p->Lock);
        for (void* r = p->PMFTNo->findFirst(getID()); r; r = p->PMFTNo->findNext(getID()))
          recs.push_back(static_cast<TFileRecord*>(r));
      }
      std::unordered_set<int64_t> listedNumbers;
      std::unordered_set<std::string> listedNames;
      for (uint32_t i = 0; i < children().Count(); ++i)
        if (auto* c = dynamic_cast<TNTFSVolumeItem*>(children().Get(i))) {
          if (c->getID() > 0) listedNumbers.insert(c->getID());
          listedNames.insert(c->getName());
        }
      for (TFileRecord* r : recs) {
        if ((r->Volume && r->Volume != v) || r->ParentMFTNo() == 0) continue;
        if (r->ParentMFTNo() == 5 && IsNTFSMetafileName(r->FileName())) continue;
        // Older volumes keep no number in their records: those are told apart by their name.
        if (r->MFTNo > 0 ? listedNumbers.count(r->MFTNo) > 0 : listedNames.count(r->FileName()) > 0) continue;
        TNTFSVolumeItem* child = CreateFromRecord(r, FVolume);
        CopyDeletedLostFlags(this, child);
        MarkDeletedIfFree(child);
        if (!addChild(child)) {
          delete child;
          continue;
        }
        if (level < maxLevel) child->addChildren(level + 1, maxLevel);
      }
    }
    // A file whose runs reach past the disk's end is told when it is listed. Records found by a scan are at
    // hand; those of a mounted volume are read only where the volume itself goes on past the disk (an image
    // cut short).
    const bool cut = v && v->Params && v->getDisk() && v->getDiskOffset() + v->Params->TotalBytes > v->getDisk()->GetSize();
    if (pools || cut)
      for (uint32_t i = 0; i < children().Count(); ++i)
        if (auto* c = dynamic_cast<TNTFSVolumeItem*>(children().Get(i)); c && !c->isContainer()) c->judgeRunsEnd();
    makeChildNamesUnique(false, false);
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "addChildren: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
  Log(TLogLevel::DEBUG, "addChildren done");
  TVolumeItem::addChildren(level, maxLevel);
  return true;
}

bool TNTFSVolumeItem::PreSave(const std::string& targetPath) {
  Log(TLogLevel::DEBUG, "PreSave");
  bool answer = true;
  try {
    auto lock = LockOf(NtfsVolume());
    if (TSaveState* state = saveState()) state->RawForm = {};
    if (GetFileAttributes() & 0x4000) {
      EnsureFileRecord();
      answer = false;
      // Its data are saved only as the raw encrypted form, beside the file's name.
      std::string why;
      if (fFileRecord && fFileRecord->isValid() && fFileRecord->SaveEncryptedTo(targetPath, &why))
        SaveState().RawForm.Raw = targetPath + ".$efs";
      else
        SaveState().RawForm = {std::string(), true, why};
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "PreSave: EXCEPTION occured: %s at address: %p", e.what(), static_cast<const void*>(nullptr));
  }
  Log(TLogLevel::DEBUG, "PreSave: done");
  return answer;
}

TVolumeItem::TRawForm TNTFSVolumeItem::TakeRawForm() {
  TSaveState* state = saveState();
  if (!state) return {};
  TRawForm out = std::exchange(state->RawForm, TRawForm{});
  if (state->SideFailures.empty()) fRareParts->Save.reset();
  return out;
}

std::vector<TSaveParams::TFailureNote> TNTFSVolumeItem::TakeSideFailures() {
  std::vector<TSaveParams::TFailureNote> out;
  TSaveState* state = saveState();
  if (!state) return out;
  out.swap(state->SideFailures);
  if (state->RawForm.Raw.empty() && !state->RawForm.Failed) fRareParts->Save.reset();
  return out;
}

void TNTFSVolumeItem::PostSave(const std::string& targetPath) {
  auto lock = LockOf(NtfsVolume());
  if (TSaveState* state = saveState()) state->SideFailures.clear();
  if (!fFileRecord) return;
  Log(TLogLevel::DEBUG, "PostSave");
  TFileRecord* rec = fFileRecord;
  if (GetFileAttributes() & 0x4000) {
    // No raw import on this system: the raw form stays beside the saved file.
    LogFmt(TLogLevel::WARNING, "PostSave: EFS import is not available on this system; the raw file %s is kept.",
           targetPath + ".$efs");
    return;
  }
  using TFailure = TSaveParams::TFailure;
  auto failed = [this](const std::string& path, TFailure kind, const std::string& why = "", int64_t done = 0,
                       int64_t size = 0) { SaveState().SideFailures.push_back({path, kind, why, done, size, false}); };
  for (const std::string& name : rec->LostStreams()) {
    LogFmt(TLogLevel::ERROR, "PostSave: stream \"%s\" is not written: the record that holds it was not found", name);
    failed(StreamSiblingPath(targetPath, name), TFailure::StreamLost);
  }
  const auto& streams = rec->StreamList();
  if (!streams.empty()) {
    LogFmt(TLogLevel::INFO, "PostSave: writing %d ADS objects", streams.size());
    std::vector<uint8_t> buf(65536);
    for (auto& [name, attr] : streams) {
      if (!attr) continue;
      const std::string path = StreamSiblingPath(targetPath, name);
      if ((rec->State & TRecState::REC_CLUSTERSIZEUNKNOWN) && !attr->isResident()) {
        LogFmt(TLogLevel::ERROR, "PostSave: stream \"%s\" is not written: the cluster size of its volume is not known", name);
        failed(path, TFailure::Unlocated);
        continue;
      }
      LogFmt(TLogLevel::INFO, "PostSave: writing ADS object \"%s\"", path);
      errno = 0;
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
      if (fd < 0) {
        const std::string why = errno ? std::strerror(errno) : "";
        LogFmt(TLogLevel::ERROR, "PostSave: stream \"%s\" could not be created as %s: %s", name, path, why);
        failed(path, TFailure::CreateFile, why);
        continue;
      }
      const int64_t size = attr->DataSize();
      int64_t pos = 0;
      int writeErrno = 0;
      while (pos < size) {
        const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(65536, size - pos));
        uint32_t got = attr->ReadNonResidentBody(buf.data(), 65536, pos, want, false, true);
        // Clusters that could not be read (or a part whose record is gone) came back as zeros: the
        // stream ends before them, as the file's own data does.
        const int64_t unread = attr->FirstUnreadPos();
        if (unread >= 0 && unread < pos + got) got = static_cast<uint32_t>(std::max<int64_t>(unread - pos, 0));
        if (got == 0) break;
        const uint8_t* p = buf.data();
        size_t left = got;
        while (left > 0) {
          errno = 0;
          const ssize_t w = ::write(fd, p, left);
          if (w <= 0) {
            writeErrno = errno ? errno : ENOSPC;
            break;
          }
          p += w;
          left -= static_cast<size_t>(w);
        }
        pos += static_cast<int64_t>(got - left);
        if (writeErrno || got < want) break;
      }
      ::close(fd);
      if (writeErrno) {
        LogFmt(TLogLevel::ERROR, "PostSave: stream \"%s\" written incompletely (%d of %d)", name, pos, size);
        failed(path, TFailure::WriteShort, std::strerror(writeErrno), pos, size);
      } else if (pos < size) {
        LogFmt(TLogLevel::ERROR, "PostSave: stream \"%s\" could be read only to byte %d of %d", name, pos, size);
        failed(path, TFailure::ReadEnded, "", pos, size);
      } else if (attr->HadUndecodableUnit()) {
        LogFmt(TLogLevel::ERROR, "PostSave: a compression unit of stream \"%s\" does not decompress; it was written as zeros", name);
        failed(path, TFailure::DataIncomplete, "", size, size);
      }
    }
  }
  try {
    uint32_t t[4];
    Times(t);
    SetFileDateUnix(targetPath, t[1], t[0], t[3]);
    SetFileAttrWIN(targetPath, rec->HasStdInfo ? rec->SIFileAttributes : rec->FileAttributes());
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "PostSave: EXCEPTION in setting fileattributes/timestamp for %s: %s at address: %p",
           targetPath, e.what(), static_cast<const void*>(nullptr));
  }
  // A save of every deleted file of a large scan must not keep every record it read.
  if (fSummary) LetRecordGo();
  Log(TLogLevel::DEBUG, "PostSave: done");
}

int32_t TNTFSVolumeItem::wipe(TWipeParams* params) {
  if (!params) return 20;
  if (params->cancelOperation) return 20;
  if (!isDeleted() && !isLost()) return TVolumeItem::wipe(params);
  params->FResult = 20;
  params->FCurrentItem = this;
  params->FCurrentItemText = getPath();
  params->itemBegin(this);
  bool wipeOwn = true;
  if (isContainer()) {
    LogFmt(TLogLevel::INFO, "Wipe: wiping deleted or lost NTFS folder: %s", getPath());
    // A folder pointing back at one above it is not listed: its wipe would go round in it.
    ListFolder(this);
    for (int32_t i = 0; i < static_cast<int32_t>(children().Count());) {
      TVolumeItem* child = children().Get(static_cast<uint32_t>(i));
      if (child && TWipeResult::Done(child->wipe(params))) {
        removeChild(child);
      } else {
        ++i;
      }
      if (params->checkCancel(this)) break;
    }
    if (params->cancelOperation || hasChildren()) wipeOwn = false;
    // The folder counts as wiped only when its own record is overwritten below.
    params->FResult = 20;
  }
  if (wipeOwn) WipeRecord(params);
  return EndItemWipe(this, params, params->FResult, getPath());
}

int32_t TNTFSVolumeItem::WipeRecord(TWipeParams* params) {
  TNTFSVolume* v = NtfsVolume();
  auto lock = LockOf(v);
  LogFmt(TLogLevel::INFO, "Wipe: wiping of deleted or lost NTFS file record %s; isContainer=%d", getPath(),
         static_cast<int>(isContainer()));
  EnsureFileRecord();
  if (!v || !fFileRecord) {
    Log(TLogLevel::ERROR, "Wipe: MFT record not found. Cannot wipe this item.");
    return params->FResult;
  }
  TDisk* disk = v->getDisk();
  const int64_t diskSize = disk ? disk->GetSize() : 0;
  if (fFileRecord->Ofs <= 0 || fFileRecord->Ofs >= diskSize) {
    LogFmt(TLogLevel::ERROR, "Wipe: rec.Ofs=%d, <= 0 or >= vol.disk.size=%d. Cannot wipe this item.", fFileRecord->Ofs,
           diskSize);
    return params->FResult;
  }
  if (v->MFTBitmap.empty() && !v->LoadMFTBitmap()) {
    Log(TLogLevel::ERROR, "Wipe: Error loading MFT Bitmap");
    return params->FResult;
  }
  const int64_t no = fFileRecord->MFTNo;
  if (no <= 17) {
    LogFmt(TLogLevel::ERROR, "Wipe: Error MFTNo=%d <= 17. Cannot wipe MFT system record.", no);
    return params->FResult;
  }
  if (no < v->MFTEntriesCount && static_cast<uint64_t>(no >> 3) < v->MFTBitmap.size() &&
      (v->MFTBitmap[static_cast<size_t>(no >> 3)] >> (no & 7)) & 1) {
    LogFmt(TLogLevel::ERROR, "Wipe: MFTNo=%d is used by the current MFT. Wiping this item is not allowed!", no);
    return params->FResult;
  }
  const uint32_t alloc = fFileRecord->BytesAllocatedOnDisk();
  LogFmt(TLogLevel::INFO, "Wipe: rec.Ofs=%d is DELETED/LOST; rec.BytesAllocatedOnDisk=%d; rec.MFTNo=%d; volume.MFTEntriesCount=%d",
         fFileRecord->Ofs, alloc, no, v->MFTEntriesCount);
  if (alloc == 0) return params->FResult;
  if (params->FBufferSize < 0 || static_cast<uint32_t>(params->FBufferSize) < alloc || !params->FBuffer) {
    Log(TLogLevel::ERROR, "Wipe: aWipeParams.WorkingBufSize < rec.BytesAllocatedOnDisk");
    return params->FResult;
  }
  if (v->Params->BytesPerFileRecord != alloc) {
    Log(TLogLevel::ERROR, "Wipe: vol.ntfsparams.BytesPerFileRecord <> rec.BytesAllocatedOnDisk");
    return params->FResult;
  }
  // The data go before the record that leads to them, so that a failed write leaves a way to try again.
  int64_t written = 0, fileBytes = 0;
  if (!WipeData(params, written, fileBytes)) {
    LogFmt(TLogLevel::ERROR, "Wipe: Error overwriting the data of %s on volume \"%s\"", getPath(), v->FName);
    params->FResult = 3;
    return params->FResult;
  }
  // The disk writes whole blocks: the record's neighbours in a shared block are written back unchanged.
  if (disk && params->writePatternAt(disk, fFileRecord->Ofs, alloc)) {
    LogFmt(TLogLevel::INFO, "Wipe: ofs %d to %d successfully wiped", fFileRecord->Ofs, fFileRecord->Ofs + alloc - 1);
    v->DeletedClaims.remove(no);
    params->FResult = DeletedItemWiped(this, params, written, fileBytes, !isContainer());
  } else {
    LogFmt(TLogLevel::ERROR, "Wipe: Error wiping ofs %d to %d on volume \"%s\"", fFileRecord->Ofs,
           fFileRecord->Ofs + alloc - 1, v->FName);
    params->FResult = 3;
  }
  return params->FResult;
}

bool TNTFSVolumeItem::WipeData(TWipeParams* params, int64_t& written, int64_t& fileBytes) {
  written = 0;
  fileBytes = 0;
  TNTFSVolume* v = NtfsVolume();
  if (!v || !fFileRecord) return true;
  // What the record leads to: a file's unnamed and named streams, whose bytes count as the file's; a
  // folder's index blocks, which hold the names it listed.
  struct TPart {
    uint32_t Type;
    std::string Name;
  };
  std::vector<TPart> parts;
  if (isContainer())
    parts.push_back({TAttrType::INDEX_ALLOCATION, "$I30"});
  else
    parts.push_back({TAttrType::DATA, std::string()});
  for (const auto& stream : fFileRecord->StreamList())
    if (!stream.first.empty()) parts.push_back({TAttrType::DATA, stream.first});
  for (const TPart& part : parts) {
    TAttribute* first = fFileRecord->FindAttribute(part.Type, 0, 0, part.Name, false, 0);
    const bool counted = !isContainer() && part.Type == TAttrType::DATA;
    if (!first) {
      // Data the record no longer leads to are not overwritten: the file is wiped in part at most.
      if (counted && part.Name.empty()) fileBytes += std::max<int64_t>(getSize(), 0);
      continue;
    }
    const int64_t size = std::max<int64_t>(first->DataSize(), 0);
    if (counted) fileBytes += size;
    // Resident data lie in the record, which is overwritten whole.
    if (first->isResident()) {
      if (counted) written += size;
      continue;
    }
    int64_t partWritten = 0;
    if (!WipeRuns(params, first, part.Type, part.Name, size, partWritten)) return false;
    if (counted) written += partWritten;
  }
  return true;
}

bool TNTFSVolumeItem::WipeRuns(TWipeParams* params, TAttribute* first, uint32_t type, const std::string& name,
                               int64_t size, int64_t& written) {
  written = 0;
  TNTFSVolume* v = NtfsVolume();
  TDisk* disk = v->getDisk();
  const int64_t cs = v->Params ? v->Params->BytesPerClus : 0;
  const int64_t bs = disk ? disk->GetBlockSize() : 0;
  if (!disk || cs <= 0 || bs <= 0 || cs % bs != 0) return true;
  const int64_t clusters = (std::max<int64_t>(first->AllocatedSize(), size) + cs - 1) / cs;
  for (int64_t vcn = 0; vcn < clusters;) {
    TAttribute* part = vcn >= first->LowVCN() && vcn <= first->HighVCN()
                           ? first
                           : fFileRecord->FindAttribute(type, vcn, 0, name, false, 0);
    int64_t lcn = -1, base = 0;
    uint32_t count = 0, pos = 0;
    if (!part || !part->FindRun(vcn, lcn, count, pos, base) || count == 0) {
      LogFmt(TLogLevel::WARNING, "Wipe: no run holds cluster %d of %s:%s; the rest of it is left", vcn, getPath(), name);
      break;
    }
    const int64_t run = std::min<int64_t>(count, clusters - vcn);
    for (int64_t i = 0; i < run; ++i, ++vcn) {
      // Sparse parts hold nothing; a cluster $Bitmap gives to a live file holds that file's data now, and
      // one another deleted file written later claims holds that file's.
      if (lcn < 0 || !v->isClusterFree(lcn + i) || !v->DeletedClaims.keeps(fFileRecord->MFTNo, uint64_t(lcn + i))) continue;
      const int64_t at = v->getDiskOffset() + (lcn + i) * cs;
      if (!params->writePattern(disk, at / bs, cs / bs)) return false;
      if (vcn * cs < size) written += std::min<int64_t>(cs, size - vcn * cs);
    }
  }
  return true;
}
