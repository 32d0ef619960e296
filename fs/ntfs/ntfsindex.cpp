/*
 * Reads NTFS folder indexes into name lists: TAttributeIndexRoot parses its resident root value,
 * then has TAttributeIndexAllocation load the non-resident blocks and walks them depth first,
 * collecting one TIdxDirEntry per referenced record in EntryList and DirEntries, with other names
 * of the same record in LeftOut. ParseIndex must run to fill the lists; the allocation body is
 * loaded per call and freed at its end. A sample walk takes only a few entries, and a later full
 * walk skips those again by SampleCount. TRcvdIndxBlk reads a loose index block found on disk into
 * at most four entries of one folder.
 */
#include "fs/ntfs/ntfsindex.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/byteorder.h"
#include "core/hashtable.h"
#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/disks.h"

using namespace TRecParse;

namespace {
// Upper bound, 64 MiB, on an index allocation's size and on a block VCN.
constexpr uint32_t kMaxIndexAllocation = 67108864;
// Offset of the name in an index entry: the key (a file-name value) starts at 0x10, and its name
// starts at 0x42 inside the key.
constexpr uint32_t kKeyNameOfs = 0x10 + 0x42;
constexpr int64_t kRootMFTNo = 5;
}  // namespace

TIdxDirEntry* CreateIdxDirEntry(const uint8_t* entry, uint32_t entryLen) {
  // The key holds its whole name inside the entry.
  if (!entry || entryLen < kKeyNameOfs) return nullptr;
  const uint32_t n = entry[0x10 + 0x40];
  // The name is counted in UTF-16 units: a name of 8 units needs 0x52 + 16 = 98 bytes of entry.
  if (kKeyNameOfs + 2ull * n > entryLen) return nullptr;
  TFileNameValue fn;
  if (!ParseFileNameValue(entry + 0x10, entryLen - 0x10, fn)) return nullptr;
  auto* e = new TIdxDirEntry();
  e->MFTNo = MftNoOfRef(LE64(entry));
  e->EntryFlags = LE32(entry + 0x0C);
  e->Name = fn.Name;
  e->ParentMFTNo = MftNoOfRef(fn.ParentRef);
  e->CreationTime = fn.CreationTime;
  e->ModifiedTime = fn.ModifiedTime;
  e->MFTChangeTime = fn.MFTChangeTime;
  e->LastAccessTime = fn.LastAccessTime;
  e->RealSize = fn.RealSize;
  e->FileFlags = fn.FileFlags;
  e->NameSpace = fn.NameSpace;
  // An empty name makes the entry invalid; both callers drop invalid entries.
  e->Valid = !e->Name.empty();
  return e;
}

bool TAttributeIndexAllocation::LoadBody() {
  try {
    if (isResident()) {
      SetValid(false);
      LogFmt(TLogLevel::ERROR, "AttributeIndexAllocation is Resident! (MFTNo: %d)", Owner ? Owner->MFTNo : 0);
      return false;
    }
    // A body already loaded is reused; ParseIndex frees it after each parse, so each parse reads
    // it again.
    if (!Body.empty()) return true;
    const int64_t size = AllocatedSize();
    const uint32_t C = Owner && Owner->Volume ? Owner->Volume->Params->BytesPerClus : 0;
    // Tested in 64 bits: a damaged size just above 4 GiB must not pass as a small one.
    if (size <= 0 || size > kMaxIndexAllocation || C == 0) {
      FreeBody();
      SetValid(false);
      return false;
    }
    // Rounded up to whole clusters: 10000 bytes with 4096-byte clusters give 3 clusters and a
    // 12288-byte body.
    const uint32_t clusters = static_cast<uint32_t>((size + C - 1) / C);
    Body.assign(size_t(clusters) * C, 0);
    // Clusters that cannot be read come back as zeros; they are noted, so that the walk tells the
    // blocks in them from damaged ones.
    UnreadVcns.clear();
    FUnreadVcns = &UnreadVcns;
    // ReadBlocksFilled grows when the read fills unreadable blocks with zeros; the difference
    // tells whether any were filled.
    const uint64_t filledBefore = ReadBlocksFilled;
    const uint32_t got = ReadVCNs(LowVCN(), clusters, Body.data(), static_cast<uint32_t>(Body.size()), false);
    if (ReadBlocksFilled != filledBefore) {
      // The disk handed out zeros for blocks it gave up on: which clusters hold them is asked one by one.
      std::vector<uint8_t> one(C);
      for (uint32_t i = 0; i < clusters; ++i) {
        const uint64_t before = ReadBlocksFilled;
        ReadVCNs(LowVCN() + i, 1, one.data(), C, false);
        if (ReadBlocksFilled != before) UnreadVcns.push_back(LowVCN() + i);
      }
    }
    FUnreadVcns = nullptr;
    std::sort(UnreadVcns.begin(), UnreadVcns.end());
    UnreadVcns.erase(std::unique(UnreadVcns.begin(), UnreadVcns.end()), UnreadVcns.end());
    // The read must fill the whole body; with a failing signature the body is still kept and false
    // is returned.
    if (got == Body.size()) {
      int64_t lcn = -1, base = 0;
      uint32_t cnt = 0, pos = 0;
      if (FindRun(LowVCN(), lcn, cnt, pos, base)) FirstLcn = lcn;
      return std::memcmp(Body.data(), "INDX", 4) == 0;
    }
    SetValid(false);
    FreeBody();
    LogFmt(TLogLevel::DEBUG, "Bad indexAlloc signature (MFTNo: %d, LowVCN=%d, HighVCN=%d, AllocatedSize=%d)",
           Owner ? Owner->MFTNo : 0, LowVCN(), HighVCN(), size);
    return false;
  } catch (const std::exception& e) {
    SetValid(false);
    LogCaught(e);
    return false;
  }
}

// Maps a byte range of the body to VCNs and asks whether any lies in the sorted UnreadVcns: offset
// 8192 and 4096 bytes with 4096-byte clusters at LowVCN 0 cover VCN 2 only.
bool TAttributeIndexAllocation::IsUnread(int64_t ofs, uint32_t count) const {
  const uint32_t C = Owner && Owner->Volume ? Owner->Volume->Params->BytesPerClus : 0;
  if (UnreadVcns.empty() || C == 0 || ofs < 0 || count == 0) return false;
  const int64_t first = static_cast<int64_t>(LowVCN()) + ofs / C;
  const int64_t last = static_cast<int64_t>(LowVCN()) + (ofs + count - 1) / C;
  const auto it = std::lower_bound(UnreadVcns.begin(), UnreadVcns.end(), first);
  return it != UnreadVcns.end() && *it <= last;
}

// Block sizes start from the volume parameters and are then replaced by those the root value
// holds.
TAttributeIndexRoot::TAttributeIndexRoot(const uint8_t* h, TFileRecord* record, uint32_t copyMode)
    : TAttribute(h, record, copyMode, "TAttributeIndexRoot", TAttrFlag::PARSED) {
  if (record && record->Volume) {
    BytesPerIndexBlock = record->Volume->Params->BytesPerIndexBlock;
    ClusPerIndexBlock = BytesPerIndexBlock / std::max<uint32_t>(1, record->Volume->Params->BytesPerClus);
  }
  if (!isValid() || !isResident() || !FValue) return;
  // The value needs its 0x10-byte root header and the 0x10-byte node header after it.
  if (FValueLen < 0x20) {
    SetValid(false);
    return;
  }
  IndexedType = LE32(FValue);
  CollationRule = LE32(FValue + 4);
  BytesPerIndexBlock = LE32(FValue + 8);
  ClusPerIndexBlock = LE32(FValue + 0x0C);
  // The node header's flags, at 0x10 + 0x0C in the value.
  IndexFlags = LE32(FValue + 0x1C);
  // Kept so that a later walk can read the root entries again.
  FRootValue.assign(FValue, FValue + FValueLen);
}

TAttributeIndexRoot::~TAttributeIndexRoot() { ClearEntries(); }

void TAttributeIndexRoot::ClearEntries() {
  for (auto* e : EntryList) delete e;
  EntryList.clear();
  LeftOut.clear();
  delete DirEntries;
  DirEntries = nullptr;
}

// A small index is complete once its root is read; a large one also needs a full walk of its
// blocks with no sampled entries pending.
bool TAttributeIndexRoot::IsComplete() const {
  if (!(Flags & TAttrFlag::IDX_ROOTREAD)) return false;
  if (!IsLargeIndex()) return true;
  return (Flags & TAttrFlag::IDX_COMPLETE) && SampleCount == 0;
}

// A large index whose blocks were asked for is only valid with a valid allocation attribute,
// looked up again when the parse found none.
bool TAttributeIndexRoot::IsIndexValid() const {
  if (!isValid()) return false;
  if ((Flags & TAttrFlag::IDX_ROOTREAD) && IsLargeIndex() && (ParseFlags & RF_INDEXALLOC))
    return Allocation == nullptr ? Owner && Owner->FindAttribute(TAttrType::INDEX_ALLOCATION, 0, 0, "$I30", false, 0)
                                 : Allocation->isValid();
  return true;
}

// Byte offset of a block in the body: 4096-byte blocks of 4 clusters put VCN 8 at 4096 * 8 / 4 =
// 8192. Returns -1 above the cap.
int64_t TAttributeIndexRoot::BlockOffset(uint64_t vcn) const {
  const uint32_t C = Owner && Owner->Volume ? Owner->Volume->Params->BytesPerClus : 4096;
  const uint64_t limit = kMaxIndexAllocation;
  if (vcn > limit) return -1;
  if (BytesPerIndexBlock == 0 || ClusPerIndexBlock == 0) return static_cast<int64_t>(vcn * C);
  return static_cast<int64_t>(uint64_t(BytesPerIndexBlock) * vcn / ClusPerIndexBlock);
}

void TAttributeIndexRoot::ParseIndex(uint32_t flags) {
  // Cleared first, so a parse without RF_INDEXALLOC never walks blocks of an earlier parse.
  Allocation = nullptr;
  ParseFlags = flags;
  try {
    if (!(flags & RF_INDEXROOT)) return;
    // Without a kept root value there is nothing to read the root entries from.
    if (!(Flags & TAttrFlag::IDX_ROOTREAD) && FRootValue.empty()) return;
    bool stopped = false;
    if (IsLargeIndex() && (flags & RF_INDEXALLOC) && Owner) {
      Allocation = dynamic_cast<TAttributeIndexAllocation*>(
          Owner->FindAttribute(TAttrType::INDEX_ALLOCATION, 0, 0, "$I30", false, 0));
      if (!Allocation) {
        LogFmt(TLogLevel::DEBUG, "IndexAllocAttr not found! MFTNo=%d", Owner->MFTNo);
        stopped = true;
        BlocksDamaged = true;
      } else if (Allocation->isValid()) {
        Allocation->LoadBody();
      }
    }
    const bool canWalk = (flags & RF_INDEXALLOC) && Allocation && !Allocation->Body.empty() && Allocation->isValid();
    FVisited.clear();
    if (!(Flags & TAttrFlag::IDX_ROOTREAD)) {
      SubNodes.clear();
      const uint8_t* v = FRootValue.data();
      const uint64_t len = FRootValue.size();
      // The node header sits at 0x10 in the value, and its first field is the offset of the first
      // entry from that header.
      uint64_t p = 0x10 + uint64_t(LE32(v + 0x10));
      bool ended = false;
      while (InRange(p, 0x10, len)) {
        const uint32_t elen = LE16(v + p + 8);
        if (elen < 0x10 || !InRange(p, elen, len)) break;
        const uint32_t eflags = LE32(v + p + 0x0C);
        // Flag 1 marks an entry with a sub-node, whose VCN is its last 8 bytes; the sub-node is
        // walked before the entry is added, as its names sort before it.
        if ((eflags & 1) && elen >= 0x18) {
          const uint64_t sub = LE64(v + p + elen - 8);
          SubNodes.push_back(sub);
          if (canWalk) WalkIndexBlock(sub, 0);
        }
        // Flag 2 marks the closing entry, which holds no name.
        if (eflags & 2) {
          ended = true;
          break;
        }
        AddDirEntry(v + p, elen);
        p += elen;
      }
      if (!ended) {
        LogFmt(TLogLevel::ERROR, "the index root of MFTNo %d breaks off before its end", Owner ? Owner->MFTNo : 0);
        BlocksDamaged = true;
      }
      Flags |= TAttrFlag::IDX_ROOTREAD;
    } else if (!(Flags & TAttrFlag::IDX_COMPLETE) && canWalk) {
      for (uint64_t sub : SubNodes) WalkIndexBlock(sub, 0);
    }
    // A sample walk never marks the index complete.
    if (canWalk && !(flags & RF_INDEXSAMPLE)) Flags |= TAttrFlag::IDX_COMPLETE;
    if (stopped) Flags |= TAttrFlag::IDX_STOPPED;
  } catch (const std::exception& e) {
    LogCaught(e);
  }
  if (Allocation) Allocation->FreeBody();
}

bool TAttributeIndexRoot::WalkIndexBlock(uint64_t vcn, uint32_t level) {
  try {
    if (level > static_cast<uint32_t>(MaxBTreeDepth)) {
      LogFmt(TLogLevel::ERROR, "reclevel > MaxBTreeDepth (%d>%d)", level, MaxBTreeDepth);
      return false;
    }
    if (!Allocation || Allocation->Body.empty()) return false;
    // A block is walked once per walk: sub-node references that lead back are skipped.
    if (!FVisited.insert(vcn).second) {
      LogFmt(TLogLevel::DEBUG, "IdxBlock VCN %d already walked; skipped", vcn);
      return false;
    }
    std::vector<uint8_t>& body = Allocation->Body;
    const uint32_t B = BytesPerIndexBlock;
    const int64_t off = BlockOffset(vcn);
    // The block needs at least its 0x28-byte header and must lie wholly in the body.
    if (B < 0x28 || off < 0 || !InRange(static_cast<uint64_t>(off), B, body.size())) {
      LogFmt(TLogLevel::ERROR, "IdxBlock for VCN %d exceeds indexallocation body size %d", vcn, body.size());
      BlocksDamaged = true;
      return false;
    }
    uint8_t* block = body.data() + off;
    if (Allocation->IsUnread(off, B)) {
      LogFmt(TLogLevel::ERROR, "IdxBlock VCN %d of MFTNo %d could not be read; its entries are missing from the listing", vcn,
             Owner ? Owner->MFTNo : 0);
      BlocksUnread = true;
      return false;
    }
    if (std::memcmp(block, "INDX", 4) != 0) {
      // A damaged block is logged and passed over; the other blocks still list.
      LogFmt(TLogLevel::ERROR, "Bad indexAllocation block signature! VCN=%d, MFTNo=%d; its entries are missing from the "
             "listing", vcn, Owner ? Owner->MFTNo : 0);
      if (Owner) Owner->AttributeError = Type;
      BlocksDamaged = true;
      return false;
    }
    // The update-sequence fixups are applied in place, to the body itself, before any entry is
    // read.
    ApplyNTFSFixups(block, B);
    // The node header sits at 0x18 in a block; the entries start at its first-entry offset,
    // counted from that header.
    uint64_t p = 0x18 + uint64_t(LE32(block + 0x18));
    bool result = false, ended = false;
    while (InRange(p, 0x10, B)) {
      const uint32_t elen = LE16(block + p + 8);
      if (elen < 0x10 || !InRange(p, elen, B)) break;
      const uint32_t eflags = LE32(block + p + 0x0C);
      if (eflags & 1) {
        if (elen < 0x18) break;
        if (WalkIndexBlock(LE64(block + p + elen - 8), level + 1)) result = true;
      }
      if (eflags & 2) {
        ended = true;
        break;
      }
      // A sample adds at most four entries, counting them in SampleCount; it returns as soon as
      // the fourth is in, without checking the closing entry.
      if (ParseFlags & RF_INDEXSAMPLE) {
        if (SampleCount > 3) return result;
        if (!AddDirEntry(block + p, elen)) break;
        result = true;
        ++SampleCount;
      } else if (SampleCount > 0) {
        --SampleCount;
      } else {
        // A false answer (a parent mismatch) stops this block, which is then logged as broken off.
        if (!AddDirEntry(block + p, elen)) break;
        result = true;
      }
      p += elen;
    }
    if (!ended) {
      LogFmt(TLogLevel::ERROR, "IdxBlock VCN %d of MFTNo %d breaks off before its end; the entries after the break are "
             "missing from the listing", vcn, Owner ? Owner->MFTNo : 0);
      BlocksDamaged = true;
    }
    return result;
  } catch (const std::exception& e) {
    LogCaught(e);
    return false;
  }
}

bool TAttributeIndexRoot::AddDirEntry(const uint8_t* entry, uint32_t entryLen) {
  try {
    // Entries whose key does not hold its name are skipped.
    if (entryLen < kKeyNameOfs || kKeyNameOfs + 2ull * entry[0x10 + 0x40] > entryLen) return true;
    const int64_t ref = MftNoOfRef(LE64(entry));
    const int64_t parent = MftNoOfRef(LE64(entry + 0x10));
    // A base record numbered 0 takes its number from the parent of its first entry; any later
    // entry naming another parent ends the walk of that block.
    if (Owner && !Owner->BaseRecord) {
      if (Owner->MFTNo == 0) {
        Owner->MFTNo = parent;
      } else if (Owner->MFTNo != parent) {
        LogFmt(TLogLevel::ERROR, "record MFTNo %d does not match to dirEntry ParentMFTNo %d", Owner->MFTNo, parent);
        return false;
      }
    }
    // An entry naming the root's record from another folder is a damaged one that points back: listed, so
    // that the walks tell it and never enter it.
    const bool atRoot = ref == kRootMFTNo && Owner && Owner->MFTNo > 11;
    // Self-references and records 0 to 11 are not listed.
    if (ref == (Owner ? Owner->MFTNo : -1) || (ref <= 11 && !atRoot)) return true;
    const uint8_t ns = entry[0x10 + 0x41];
    TIdxDirEntry* held = DirEntries ? static_cast<TIdxDirEntry*>(DirEntries->find(ref)) : nullptr;
    // Namespaces are those of NTFS: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS. The held entry stays
    // unless it is POSIX or DOS and the new one is Win32 or Win32 and DOS.
    const bool keepHeld = held && !((held->NameSpace == 0 || held->NameSpace == 2) && (ns == 1 || ns == 3));
    // A short DOS name adds nothing to a name already held.
    if (keepHeld && ns == 2) return true;
    TIdxDirEntry* e = CreateIdxDirEntry(entry, entryLen);
    if (!e) return true;
    if (!e->Valid) {
      delete e;
      return true;
    }
    if (keepHeld) {
      // The same entry read again (a walk of the whole index after a sample) is not another name.
      if (e->Name != held->Name) LeftOut.emplace(ref, e->Name);
      delete e;
      return true;
    }
    if (!DirEntries) DirEntries = new THashTable64(4);
    // Example: a held DOS PROGRA~1 is replaced by the Win32 Program Files without going to
    // LeftOut, while a replaced POSIX name that differs goes to LeftOut.
    if (held) {
      if (held->NameSpace != 2 && held->Name != e->Name) LeftOut.emplace(ref, held->Name);
      DirEntries->remove(ref);
      // The new entry takes the old one's place, so EntryList keeps the order the walk met the
      // records in.
      std::replace(EntryList.begin(), EntryList.end(), held, e);
      delete held;
    } else {
      EntryList.push_back(e);
    }
    DirEntries->put(ref, e);
    return true;
  } catch (const std::exception& ex) {
    LogCaught(ex);
    // A failure inside one entry does not stop the walk.
    return true;
  }
}

// ---------------------------------------------------------------------------------------------
// TRcvdIndxBlk

TRcvdIndxBlk::TRcvdIndxBlk() : TBaseObject("TRcvdIndxBlk"), DirEntries(new THashTable64(4)) {}

// The block owns every entry in its table.
TRcvdIndxBlk::~TRcvdIndxBlk() {
  if (!DirEntries) return;
  for (void* p = DirEntries->first(); p; p = DirEntries->next()) delete static_cast<TIdxDirEntry*>(p);
  delete DirEntries;
}

// An object is always returned; callers check Valid, and the buffer is never kept.
TRcvdIndxBlk* TRcvdIndxBlk::CreateFromBuf(const uint8_t* block, uint32_t size, int64_t diskOfs) {
  auto* b = new TRcvdIndxBlk();
  b->DiskOfs = diskOfs;
  // A buffer too small for a block header gives a block without entries.
  if (!block || size < 0x28) return b;
  // The block's own VCN, from its header at 0x10.
  b->VCN = LE64(block + 0x10);
  uint64_t off = 0x18ull + LE32(block + 0x18);
  // Each step moves forward by a non-zero length, so the walk ends inside the block.
  while (InRange(off, 84, size)) {
    const uint8_t* p = block + off;
    const uint32_t len = LE16(p + 8);
    if (len == 0 || (LE32(p + 0x0C) & 0x02)) break;
    const int64_t parent = MftNoOfRef(LE64(p + 0x10));
    if (b->ParentMFTNo == 0) {
      b->ParentMFTNo = parent;
    } else if (parent != b->ParentMFTNo) {
      // The block mixes folders: it is no folder's block.
      b->Valid = false;
      return b;
    }
    // The length given is cut at the block's end, so a length that lies cannot reach past the
    // buffer.
    b->AddDirEntry(p, static_cast<uint32_t>(std::min<uint64_t>(len, size - off)));
    // Four entries are enough to tell the folder; the rest of the block is not read.
    if (b->DirEntries->Count() > 3) break;
    off += len;
  }
  // A block naming parent 0 in its first entry is not valid.
  b->Valid = b->DirEntries->Count() >= 1 && b->ParentMFTNo != 0;
  return b;
}

bool TRcvdIndxBlk::AddDirEntry(const uint8_t* entry, uint32_t entryLen) {
  if (!DirEntries || !entry || entryLen < 0x10 + 0x42 || entry[0x10 + 0x40] == 0) return false;
  TIdxDirEntry* e = CreateIdxDirEntry(entry, entryLen);
  if (!e) return false;
  // Names beginning with a dot are dropped, and those entries do not count.
  if (!e->Valid || e->Name.empty() || e->Name[0] == '.') {
    delete e;
    return false;
  }
  if (auto* held = static_cast<TIdxDirEntry*>(DirEntries->find(e->MFTNo))) {
    // A record met twice keeps its first entry unless the new one is Win32 or Win32 and DOS and
    // the held one is POSIX or DOS.
    const bool better = (e->NameSpace == 1 || e->NameSpace == 3) && (held->NameSpace == 0 || held->NameSpace == 2);
    if (!better) {
      delete e;
      return false;
    }
    DirEntries->remove(e->MFTNo);
    delete held;
  }
  DirEntries->add(e->MFTNo, e);
  return true;
}
