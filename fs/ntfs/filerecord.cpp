/*
 * Turns NTFS MFT file records into attribute objects and finds attributes spread over extension
 * records. A record is read by number through the $MFT's data (record 0 straight from its first
 * cluster), by disk offset, or from memory. The loaders check the "FILE" signature and the record
 * size, apply fixups, take the header fields and call ParseAttributes; DropRawBytes then forgets
 * the buffer, which is local to the loader. ReloadBodies reads a record again later so that
 * CopyBodiesToMemory can give each parsed attribute its bytes. TAttributeList splits the attribute
 * list into entries, and FindAttribute follows them into extension records loaded through the $MFT
 * or taken from the volume's record pools.
 */
#include "fs/ntfs/filerecord.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include "core/byteorder.h"
#include "core/hashtable.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"

using namespace TRecState;
using namespace TRecParse;

// ---------------------------------------------------------------------------------------------
// TBaseFileRecordCont

TBaseFileRecordCont::TBaseFileRecordCont(int64_t baseMFTNo, TFileRecord* record, TNTFSVolume* volume)
    : BaseMFTNo(baseMFTNo), Record(record), Volume(volume) {}

// Deletes the base record only when Load created it. Records borrowed from the pools, or linked
// back by FindAttribute and AdoptExtensions, belong to someone else.
TBaseFileRecordCont::~TBaseFileRecordCont() {
  if (Owned) delete Record;
}

// Loads the base record on first use. If Load finds nothing, Record stays null and the next call
// tries again.
TFileRecord* TBaseFileRecordCont::GetRecord() {
  if (!Record && Volume) Load();
  return Record;
}

// BaseMFTNo 0 means there is no base record. Loading blocks a nested call while the record is
// being built. Without a $MFT, the pools are searched under their lock for the first record with
// that number that carries an attribute list; that record stays owned by the pool.
void TBaseFileRecordCont::Load() {
  if (Record || BaseMFTNo == 0 || !Volume || Loading) return;
  Loading = true;
  if (Volume->MFT) {
    Record = TFileRecord::CreateFromMFTNo(BaseMFTNo, Volume, RF_INDEXROOT | RF_INDEXALLOC | RF_ATTRIBUTES);
    Owned = true;
  } else if (TNTFSRecordPools* pools = Volume->Pools()) {
    std::lock_guard<std::recursive_mutex> g(pools->Lock);
    for (void* v = pools->SMFTNo->findFirst(BaseMFTNo); v; v = pools->SMFTNo->findNext(BaseMFTNo)) {
      auto* r = static_cast<TFileRecord*>(v);
      if (r->AttrList) {
        Record = r;
        Owned = false;
        break;
      }
    }
  }
  Loading = false;
}

// ---------------------------------------------------------------------------------------------
// TAttributeListEntry / TAttributeList

TAttributeListEntry::TAttributeListEntry(const uint8_t* entry, uint32_t len) : TBaseObject("TAttributeListEntry") {
  // The 0x200 bound is the same type limit that ParseAttributes uses. The name is read only when
  // InRange accepts its 2*n bytes at nOff within len. n comes from a single byte, so the 512-byte
  // cap never shortens it.
  Type = LE32(entry);
  Valid = Type < 0x200;
  LowVCN = LE64(entry + 0x08);
  MFTRef = LE64(entry + 0x10);
  const uint32_t n = entry[6];
  const uint32_t nOff = entry[7];
  if (n != 0 && InRange(nOff, 2ull * n, len))
    Name = UTF16ToStr(entry + nOff, static_cast<int32_t>(n), static_cast<int32_t>(std::min<uint32_t>(2 * n, 512)), false);
}

// Records taken from the pools are marked REC_SHARED by FindAttribute and are left to the pool;
// any other record is owned by its entry.
TAttributeListEntry::~TAttributeListEntry() {
  if (Record && !(Record->State & REC_SHARED)) delete Record;
}

// An invalid list never reads its body, so Entries stays empty.
TAttributeList::TAttributeList(const uint8_t* h, TFileRecord* record, uint32_t copyMode)
    : TAttribute(h, record, copyMode, "TAttributeList") {
  if (isValid()) ReInitAttrListStruc();
}

TAttributeList::~TAttributeList() {
  for (auto* e : Entries) delete e;
}

// ErrorCount is raised before the read and lowered only once the read succeeds. Setting it to 32
// stops further tries, because ReadData, FindAttribute and ReInitAllNonResidentAttr parse again
// only while it is below 32. Each damaged entry that is met also raises ErrorCount.
void TAttributeList::ReInitAttrListStruc() {
  Log(TLogLevel::DEBUG, "ReInitAttrListStruc - entered");
  // A list whose own read asks for the list again must not recurse.
  if (Reading) return;
  Reading = true;
  ++ErrorCount;
  const int64_t size = DataSize();
  if (size < 0 || size > kNTFSWorkBufSize) {
    SetValid(false);
    ErrorCount = 32;
    Reading = false;
    return;
  }
  // Asks for at least one byte, so an empty list still gets a buffer.
  TNTFSScratch buf(static_cast<size_t>(std::max<int64_t>(size, 1)));
  const uint32_t n = static_cast<uint32_t>(size);
  const uint32_t got = n ? ReadNonResidentBody(buf.data(), n, 0, n, false, false) : 0;
  if (got < n) {
    LogFmt(TLogLevel::ERROR, "ReInitAttrListStruc: could not read attributeList body (MFTNo=%d, MFTOfs=%d)",
           Owner ? Owner->MFTNo : 0, Owner ? Owner->Ofs : -1);
    SetValid(false);
    ErrorCount = 32;
    Reading = false;
    return;
  }
  --ErrorCount;
  for (auto* e : Entries) delete e;
  Entries.clear();
  const uint8_t* base = buf.data();
  uint64_t off = 0;
  const int64_t ownNo = Owner ? Owner->MFTNo : -1;
  // Each step needs 32 bytes left in the body. A zero length would never advance off, so it ends
  // the walk; 0xFFFFFFFF is the end marker.
  while (InRange(off, 32, n)) {
    const uint8_t* p = base + off;
    const uint32_t len = LE16(p + 4);
    if (len == 0) {
      ++ErrorCount;
      break;
    }
    if (LE32(p) == 0xFFFFFFFFu) break;
    // The entry lies inside the list body.
    if (len < 0x1A || !InRange(off, len, n)) {
      ++ErrorCount;
      break;
    }
    off += len;
    const uint64_t ref = LE64(p + 0x10);
    // Entries that name this record itself are skipped, since its attributes are already in
    // fAttributes.
    if (MftNoOfRef(ref) == ownNo) continue;
    const uint32_t type = LE32(p);
    const uint64_t lowVcn = LE64(p + 0x08);
    bool dup = false;
    for (auto* e : Entries)
      if (e->Record && e->Record->MFTNo == MftNoOfRef(ref) && e->Type == type && e->LowVCN == lowVcn) dup = true;
    if (dup) continue;
    auto* e = new TAttributeListEntry(p, len);
    // Entries whose type is at or above 0x200 are counted as errors and dropped. The entries after
    // them are still read.
    if (!e->Valid) {
      ++ErrorCount;
      LogFmt(TLogLevel::DEBUG,
             "ReInitAttrListStruc: invalid Attributelist entry type %d in MFT basefilerecord %d, recOfs=%d; entry "
             "lowVcn=%d, pointing to MFTNo %d",
             e->Type, ownNo, Owner ? Owner->Ofs : -1, e->LowVCN, MftNoOfRef(e->MFTRef));
      delete e;
      continue;
    }
    Entries.push_back(e);
  }
  Reading = false;
}

// ---------------------------------------------------------------------------------------------
// TFileRecord

TFileRecord::TFileRecord(TNTFSVolume* volume) : TBaseObject("TFileRecord"), Volume(volume) {}

// Deleting BaseRecord frees the base record only when the container owns it.
TFileRecord::~TFileRecord() {
  ClearAttributes();
  delete AttrList;
  delete BaseRecord;
}

// Also resets the shortcut pointers, since they point into fAttributes and would dangle. Streams
// holds only borrowed pointers, so it is just cleared.
void TFileRecord::ClearAttributes() {
  for (auto* a : fAttributes) delete a;
  fAttributes.clear();
  Streams.clear();
  fLostStreams.clear();
  IndexRoot = nullptr;
  FileNameAttr = nullptr;
  dataObj = nullptr;
}

// Always returns a new record that the caller owns, even when loading failed; check isValid.
TFileRecord* TFileRecord::CreateFromMFTNo(int64_t mftNo, TNTFSVolume* volume, uint32_t flags) {
  auto* r = new TFileRecord(volume);
  r->LoadByNumber(mftNo, flags);
  return r;
}

TFileRecord* TFileRecord::CreateFromDiskOfs(int64_t diskOfs, TNTFSVolume* volume, uint32_t flags) {
  auto* r = new TFileRecord(volume);
  r->LoadAtDiskOfs(diskOfs, flags);
  return r;
}

// mem is only borrowed while parsing. DropRawBytes runs before returning, so the record never
// keeps a pointer into the caller's memory. Memory under 0x30 bytes gives an empty record whose
// Ofs is not set.
TFileRecord* TFileRecord::CreateFromMem(const uint8_t* mem, uint32_t memSize, TNTFSVolume* volume, int64_t diskOfs,
                                        uint32_t flags) {
  auto* r = new TFileRecord(volume);
  if (mem && memSize >= 0x30) {
    try {
      r->fRecMem = mem;
      r->fRecMemSize = memSize;
      r->Ofs = diskOfs;
      r->TakeHeaderFields();
      r->InitBaseRecordCont();
      r->ParseAttributes(flags);
    } catch (const std::exception& e) {
      r->LogCaught(e);
    }
    r->DropRawBytes();
  }
  return r;
}

uint32_t TFileRecord::BytesAllocatedOnDisk() const {
  if (fRecMem && fRecMemSize >= 0x20) return LE32(fRecMem + 0x1C);
  return AllocatedSize;
}

// The smallest of the bytes in use (0x18), the allocated size (0x1C) and the buffer length, so a
// walk stops before the first of them. Example: 0x1A8 in use, 0x400 allocated, 0x400 buffer gives
// 0x1A8.
uint32_t TFileRecord::RecBound() const {
  if (!fRecMem || fRecMemSize < 0x30) return 0;
  return std::min({LE32(fRecMem + 0x18), LE32(fRecMem + 0x1C), fRecMemSize});
}

// Returns 0 for a null pointer, a pointer before the buffer, or a pointer past the bound.
uint32_t TFileRecord::RemainingBytes(const uint8_t* p) const {
  if (!fRecMem || !p || p < fRecMem) return 0;
  const uint64_t off = static_cast<uint64_t>(p - fRecMem);
  const uint32_t bound = RecBound();
  return off > bound ? 0 : bound - static_cast<uint32_t>(off);
}

void TFileRecord::TakeHeaderFields() {
  AllocatedSize = LE32(fRecMem + 0x1C);
  RecordFlags = LE16(fRecMem + 0x16);
  LogSeqNo = LE64(fRecMem + 0x08);
  SequenceNo = LE16(fRecMem + 0x10);
  // NTFS 3.1 keeps the record's own number after a header of at least 0x30 bytes.
  if (LE16(fRecMem + 0x04) >= 0x30) MFTNo = LE32(fRecMem + 0x2C);
}

// Must run before the loader's local buffer goes away. Attributes that still point into it are
// told to forget their raw bodies.
void TFileRecord::DropRawBytes() {
  for (auto* a : fAttributes) a->ForgetRawBody();
  if (AttrList) AttrList->ForgetRawBody();
  fRecMem = nullptr;
  fRecMemSize = 0;
}

// Uses block reads only when the offset is block-aligned and the size is a whole number of blocks;
// otherwise it does a byte read. Example: 512-byte blocks, offset 4096, size 1024 gives
// readBlocks(8, 2).
bool TFileRecord::ReadRaw(int64_t diskOfs, uint32_t size, std::vector<uint8_t>& buf) {
  if (!Volume || !Volume->getDisk() || size == 0 || diskOfs < 0) return false;
  TDisk* disk = Volume->getDisk();
  buf.assign(size, 0);
  const uint32_t bs = disk->GetBlockSize();
  if (size < bs || (static_cast<uint64_t>(diskOfs) & disk->GetBlockMask()) != 0 || size % bs != 0)
    return disk->read(diskOfs, size, buf.data());
  return disk->readBlocks(diskOfs >> disk->GetBlockShift(), size >> disk->GetBlockShift(), buf.data());
}

// Record n lies at size*n in the $MFT's data, so a record that spans two runs reads correctly.
// Numbers above 2^40 are refused, and success means the full size was read.
bool TFileRecord::ReadRawByNumber(int64_t mftNo, uint32_t size, std::vector<uint8_t>& buf) {
  if (!Volume || !Volume->MFT || !Volume->MFT->dataObj || mftNo < 0 || mftNo > (int64_t(1) << 40)) return false;
  buf.assign(size, 0);
  const int64_t pos = int64_t(size) * mftNo;
  const uint32_t got = Volume->MFT->dataObj->ReadNonResidentBody(buf.data(), size, pos, size, false, false);
  return got == size;
}

// The record stays invalid unless ParseAttributes or the $MFT test below makes it valid. Record 0
// is read from MetaMftStartLcn because no $MFT exists yet to read through. Every other number
// needs Volume->MFT.
void TFileRecord::LoadByNumber(int64_t mftNo, uint32_t flags) {
  LogFmt(TLogLevel::DEBUG, "CreateFromMFTNo=%d", mftNo);
  if (!Volume) return;
  MFTNo = mftNo;
  SetValid(false);
  fLoadedByNumber = true;
  TNTFSParams* P = Volume->Params;
  const uint32_t R = P->BytesPerFileRecord;
  std::vector<uint8_t> buf;
  try {
    if (mftNo == 0) {
      Ofs = static_cast<int64_t>(static_cast<uint64_t>(Volume->getDiskOffset()) +
                                 static_cast<uint64_t>(P->MetaMftStartLcn) * P->BytesPerClus);
      Volume->LogFmt(TLogLevel::DEBUG,
                     "Loading $MFT entry. Volume diskoffset=%d, MetaMftStartLcn=%d, BytesPerClus=%d => $MFT ofs=%d",
                     Volume->getDiskOffset(), P->MetaMftStartLcn, P->BytesPerClus, Ofs);
      if (ReadRaw(Ofs, R, buf)) {
        // The allocated size must equal BytesPerFileRecord before fixups are applied, so that
        // ApplyNTFSFixups works within a buffer of the size it assumes.
        if (std::memcmp(buf.data(), "FILE", 4) == 0 && LE32(buf.data() + 0x1C) == R) {
          ApplyNTFSFixups(buf.data(), R);
          fRecMem = buf.data();
          fRecMemSize = R;
          AllocatedSize = R;
          RecordFlags = LE16(fRecMem + 0x16);
  LogSeqNo = LE64(fRecMem + 0x08);
  SequenceNo = LE16(fRecMem + 0x10);
          InitBaseRecordCont();
          ParseAttributes(flags);
          // Runs before the validity test, so that a $MFT whose $FILE_NAME or $DATA sits in an
          // extension record can still pass.
          ResolveMFTThroughOwnList();
          // Only a record named $MFT with a non-resident $DATA is the $MFT.
          SetValid(FileNameAttr && FileNameAttr->FileName == "$MFT" && dataObj && dataObj->isValid() &&
                   !dataObj->isResident());
        } else {
          Volume->Log(TLogLevel::ERROR, "NTFS file system error: $MFT fixup-usa is not valid.");
        }
      }
      DropRawBytes();
      if (isValid())
        Volume->Log(TLogLevel::INFO, "$MFT successfully loaded.");
      else
        Volume->Log(TLogLevel::ERROR, "$MFT load error.");
      return;
    }
    if (!Volume->MFT) {
      Volume->LogFmt(TLogLevel::ERROR, "MFT not assigned for volume \"%s\" @%d. Requested MFTNo=%d.", Volume->FName,
                     Volume->getDiskOffset(), mftNo);
      return;
    }
    const int64_t pos = int64_t(R) * mftNo;
    if (!ReadRawByNumber(mftNo, R, buf)) {
      Volume->LogFmt(TLogLevel::ERROR, "Error reading MFTNo=%d, MFTOfs=%d, BytesPerFileRecord=%d, BytesPerClus=%d",
                     mftNo, pos, R, P->BytesPerClus);
    } else if (std::memcmp(buf.data(), "FILE", 4) != 0 || LE32(buf.data() + 0x1C) != R) {
      Volume->LogFmt(TLogLevel::ERROR, "MFTNo=%d has no valid fixup-usa; MFTOfs=%d", mftNo, pos);
    } else {
      ApplyNTFSFixups(buf.data(), R);
      int64_t lcn = -1, base = 0;
      uint32_t cnt = 0, rp = 0;
      // Ofs stays -1 when the cluster holding the record cannot be mapped. ReloadBodies reads such
      // a record through its number instead.
      if (Volume->MFT->dataObj->FindRun(pos / P->BytesPerClus, lcn, cnt, rp, base) && lcn >= 0)
        Ofs = Volume->getDiskOffset() + lcn * int64_t(P->BytesPerClus) + pos % P->BytesPerClus;
      else
        Ofs = -1;
      fRecMem = buf.data();
      fRecMemSize = R;
      AllocatedSize = R;
      RecordFlags = LE16(fRecMem + 0x16);
  LogSeqNo = LE64(fRecMem + 0x08);
  SequenceNo = LE16(fRecMem + 0x10);
      InitBaseRecordCont();
      ParseAttributes(flags);
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "EXCEPTION occured: %s at address: %p (MFTNo %d)", e.what(),
           static_cast<const void*>(nullptr), mftNo);
    LogCaught(e);
  }
  DropRawBytes();
  LogFmt(TLogLevel::DEBUG, "MFTNo=%d, isValid=%d", mftNo, static_cast<int>(isValid()));
}

// Ofs is set even when the read or the checks fail. The record then has no attributes.
void TFileRecord::LoadAtDiskOfs(int64_t diskOfs, uint32_t flags) {
  Ofs = diskOfs;
  if (!Volume) return;
  const uint32_t R = Volume->Params->BytesPerFileRecord;
  std::vector<uint8_t> buf;
  try {
    if (ReadRaw(diskOfs, R, buf) && std::memcmp(buf.data(), "FILE", 4) == 0 && LE32(buf.data() + 0x1C) == R) {
      ApplyNTFSFixups(buf.data(), R);
      fRecMem = buf.data();
      fRecMemSize = R;
      TakeHeaderFields();
      InitBaseRecordCont();
      ParseAttributes(flags);
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "EXCEPTION occured: %s at address: %p (aDiskOfs=%d)", e.what(),
           static_cast<const void*>(nullptr), diskOfs);
  }
  DropRawBytes();
}

// Used only while the $MFT itself is loading and its main attributes are not all in record 0. The
// record is installed as Volume->MFT for the time it takes FindAttribute to load the extension
// records by number. It is then removed again, also after an exception, and LoadByNumber decides
// the validity.
void TFileRecord::ResolveMFTThroughOwnList() {
  if (MFTNo != 0 || !Volume || Volume->MFT || !AttrList || AttrList->Entries.empty()) return;
  if (FileNameAttr && dataObj) return;
  // The extension records of the $MFT lie in its own data: the first part of that data, held in this
  // record, reads them, and a later part is reached through the list as the reads need it.
  if (!dataObj || !dataObj->isValid() || dataObj->isResident() || dataObj->LowVCN() != 0) return;
  Volume->MFT = this;
  try {
    FindMainAttributes();
  } catch (const std::exception& e) {
    LogCaught(e);
  }
  Volume->MFT = nullptr;
}

// The base reference at 0x20 is non-zero only in an extension record. Its top 16 bits, at 0x26,
// hold the base's sequence number, which ExtensionBelongs compares.
void TFileRecord::InitBaseRecordCont() {
  if (BaseRecord) {
    if (!BaseRecord->Record) BaseRecord->Load();
    return;
  }
  if (fRecMem && fRecMemSize >= 0x28) {
    const int64_t base = MftNoOfRef(LE64(fRecMem + 0x20));
    if (base > 0) {
      BaseRecord = new TBaseFileRecordCont(base, nullptr, Volume);
      BaseRecord->BaseSeqNo = LE16(fRecMem + 0x26);
    }
  }
}

// The first attribute given for a name stays; later ones with the same name are ignored.
void TFileRecord::AddStream(const std::string& name, TAttribute* attr) {
  for (auto& s : Streams)
    if (s.first == name) return;
  Streams.emplace_back(name, attr);
}

// Walks from the first attribute offset (0x14) until the end marker, a zero length, a type of
// 0x200 or more, or an attribute crossing RecBound. Every attribute object made here is either
// kept in fAttributes or deleted.
bool TFileRecord::ParseAttributes(uint32_t flags) {
  if (!fRecMem || !(flags & (RF_ATTRIBUTES | RF_COPYBODIES))) return false;
  ClearAttributes();
  const uint32_t copyMode = (flags & RF_COPYBODIES) ? 2 : 1;
  uint32_t extra = 0;
  const uint32_t bound = RecBound();
  uint64_t off = LE16(fRecMem + 0x14);
  for (;;) {
    if (!InRange(off, 0x18, bound)) break;
    const uint8_t* p = fRecMem + off;
    const int32_t type = static_cast<int32_t>(LE32(p));
    const uint32_t len = LE32(p + 4);
    if (len == 0 || type == -1 || type >= 0x200) break;
    if (len < 0x18 || !InRange(off, len, bound)) break;
    TAttribute* a = nullptr;
    bool keep = true;
    switch (type) {
      // The attribute list is never put in fAttributes; only the first one is used. An invalid
      // list is deleted and noted in AttributeError.
      case 0x20:
        keep = false;
        HasAttrListAttr = true;
        if (!AttrList) {
          AttrList = new TAttributeList(p, this, 2);
          if (!AttrList->isResident()) {
            int64_t lcn = -1;
            uint32_t count = 0, pos = 0;
            if (AttrList->FirstRun(lcn, count, pos) && lcn >= 0) ListLcn = lcn;
          }
          if (!AttrList->isValid()) {
            AttributeError = 0x20;
            delete AttrList;
            AttrList = nullptr;
          }
        }
        break;
      case 0x30: {
        auto* fn = new TAttributeFilename(p, this, 1);
        a = fn;
        if (fn->isValid()) {
          if (!FileNameAttr) {
            FileNameAttr = fn;
          } else if ((FileNameAttr->NameSpace == 0 || FileNameAttr->NameSpace == 2) &&
                     (fn->NameSpace == 1 || fn->NameSpace == 3)) {
            // A Win32 name is preferred over a POSIX or DOS one.
            auto it = std::find(fAttributes.begin(), fAttributes.end(), static_cast<TAttribute*>(FileNameAttr));
            if (it != fAttributes.end()) {
              // The Win32 name takes the old name's slot. keep is cleared so it is not added a
              // second time.
              delete *it;
              *it = fn;
              FileNameAttr = fn;
              keep = false;
            } else {
              FileNameAttr = fn;
            }
          }
        }
        break;
      }
      case 0x60:
        a = new TAttributeVolumeName(p, this, 1);
        break;
      case 0x70:
        a = new TAttributeVOLUMEINFORMATION(p, this, 1);
        break;
      // Only valid data attributes are recorded. An unnamed one becomes dataObj, and a later
      // unnamed one replaces it; named ones become streams.
      case 0x80:
        a = new TAttributeData(p, this, copyMode);
        if (a->isValid()) {
          if (a->Name.empty())
            dataObj = a;
          else
            AddStream(a->Name, a);
        }
        break;
      case 0x90:
        if (IndexRoot) {
          keep = false;
        } else {
          auto* ir = new TAttributeIndexRoot(p, this, 2);
          a = ir;
          if (ir->isValid()) IndexRoot = ir;
        }
        break;
      case 0xA0:
        a = new TAttributeIndexAllocation(p, this, 2);
        break;
      default:
        a = new TAttribute(p, this, copyMode);
        // $STANDARD_INFORMATION is read only when 0x24 resident bytes exist, since the last field
        // read ends at 0x24. The modified and change times are also kept as raw FILETIMEs.
        if (type == 0x10 && a->isValid() && a->isResident() && a->ResidentData() && a->ResidentLength() >= 0x24) {
          const uint8_t* v = a->ResidentData();
          HasStdInfo = true;
          SICreationTime = FileTimeToUnix(LE64(v));
          SIModifiedTime = FileTimeToUnix(LE64(v + 0x08));
          SIMFTChangeTime = FileTimeToUnix(LE64(v + 0x10));
          SIModifiedFileTime = LE64(v + 0x08);
          SIMFTChangeFileTime = LE64(v + 0x10);
          SILastAccessTime = FileTimeToUnix(LE64(v + 0x18));
          SIFileAttributes = LE32(v + 0x20);
        }
        // A non-empty attribute of type 0x100 sets the 0x4000 flag, which SaveEncryptedTo tests.
        if (type == 0x100 && a->isValid() && a->DataSize() > 0) extra |= 0x4000;
        break;
    }
    if (a && keep) {
      if (a->isValid()) {
        fAttributes.push_back(a);
      } else {
        AttributeError = static_cast<uint32_t>(type);
        // An invalid attribute is deleted. FileNameAttr must not keep pointing at it.
        if (a == FileNameAttr) FileNameAttr = nullptr;
        delete a;
      }
    }
    off += len;
  }
  // Runs after the walk, so that attributes in this record are found before the list is searched.
  if (AttrList && !AttrList->Entries.empty()) FindMainAttributes();
  if (IndexRoot && IndexRoot->isValid()) IndexRoot->ParseIndex(flags);
  if (FileNameAttr) FileNameAttr->FileFlags |= extra;
  SIFileAttributes |= extra;
  // The record is valid only if at least one attribute was kept.
  SetValid(!fAttributes.empty());
  if (flags & RF_COPYBODIES) State |= REC_BODIESCOPIED;
  return true;
}

// After DropRawBytes, attributes have no bodies. This reads the record again, from its number or
// its offset, and hands the bodies over, reloading extension records first. fReloading blocks
// re-entry through records that name each other.
void TFileRecord::ReloadBodies() {
  if (fAttributes.empty() || fRecMem || (State & REC_BODIESCOPIED) || fReloading) return;
  if (Ofs == -1 && !fLoadedByNumber) return;
  if (!Volume) {
    LogFmt(TLogLevel::ERROR, "record MFTNo=%d has Volume=nil or wrong class type", MFTNo);
    return;
  }
  fReloading = true;
  try {
    if (AttrList)
      for (auto* e : AttrList->Entries)
        if (e->Record && e->Record->MFTNo != MFTNo) e->Record->ReloadBodies();
    std::vector<uint8_t> buf;
    const uint32_t size = AllocatedSize;
    bool ok = false;
    if (size >= 0x30 && size <= kNTFSMaxRecordSize) {
      // A record loaded by number comes back through the $MFT data (it may straddle two runs).
      if (fLoadedByNumber && Volume->MFT && size == Volume->Params->BytesPerFileRecord)
        ok = ReadRawByNumber(MFTNo, size, buf);
      else if (Ofs >= 0)
        ok = ReadRaw(Ofs, size, buf);
    }
    if (ok && std::memcmp(buf.data(), "FILE", 4) == 0 && LE32(buf.data() + 0x1C) == size) {
      ApplyNTFSFixups(buf.data(), size);
      fRecMem = buf.data();
      fRecMemSize = size;
      CopyBodiesToMemory();
    } else {
      LogFmt(TLogLevel::DEBUG, "ReloadBodies: record MFTNo=%d could not be read again", MFTNo);
    }
  } catch (const std::exception& e) {
    LogCaught(e);
  }
  DropRawBytes();
  // One attempt is enough: a record that cannot be read again keeps attributes without bodies.
  State |= REC_BODIESCOPIED;
  fReloading = false;
}

// Matches each raw attribute to a parsed one of the same type, name, data size and residency that
// has no copy of its own. The first match takes the bytes. The data size is at 0x10 when resident
// and at 0x30 when not; a non-resident header under 0x40 bytes is skipped.
void TFileRecord::CopyBodiesToMemory() {
  if (fAttributes.empty() || (State & REC_BODIESCOPIED) || !fRecMem) return;
  LogFmt(TLogLevel::DEBUG, "fAttributes.count=%d", fAttributes.size());
  const uint32_t bound = RecBound();
  uint64_t off = LE16(fRecMem + 0x14);
  for (;;) {
    if (!InRange(off, 0x18, bound)) break;
    const uint8_t* p = fRecMem + off;
    const int32_t type = static_cast<int32_t>(LE32(p));
    const uint32_t len = LE32(p + 4);
    if (len == 0 || type == -1 || type >= 0x200) break;
    if (len < 0x18 || !InRange(off, len, bound)) break;
    off += len;
    std::string name;
    const uint32_t n = p[9];
    const uint32_t nameOff = LE16(p + 0x0A);
    if (n != 0 && InRange(nameOff, 2ull * n, len)) name = UTF16ToStr(p + nameOff, static_cast<int32_t>(n), 2 * n, false);
    int64_t dataSize = 0;
    if (p[8] == 0)
      dataSize = LE32(p + 0x10);
    else if (len >= 0x40)
      dataSize = static_cast<int64_t>(LE64(p + 0x30));
    else
      continue;
    LogFmt(TLogLevel::DEBUG, "Trying to copy body of attrType %x; attrName=%s, attrDataSize=%d",
           static_cast<uint32_t>(type), name, dataSize);
    for (auto* a : fAttributes) {
      if (a->Type == static_cast<uint32_t>(type) && a->Name == name && a->DataSize() == dataSize &&
          !a->HoldsOwnCopy() && a->isResident() == (p[8] == 0)) {
        a->TakeRawBody(p, len);
        LogFmt(TLogLevel::DEBUG, "attrType %x properly copied into memory", static_cast<uint32_t>(type));
        break;
      }
    }
  }
  State |= REC_BODIESCOPIED;
}

// Marks the data as intact or overwritten by testing its clusters against the cluster bitmap.
// Resident data lives in the record, so it counts as intact. Sparse runs (lcn -1) count as free. A
// run outside the volume ends the test, and the free count found so far decides.
void TFileRecord::CheckDataClusters() {
  try {
    if (!Volume || Volume->ClusBitmap.empty() || Volume->clusbitmapsize == 0 || !dataObj) return;
    if (dataObj->isResident()) {
      State |= REC_DATAINTACT;
      return;
    }
    if (!dataObj->isValid() || dataObj->DataSize() < 1) {
      State |= REC_DATAOVERWRITTEN;
      return;
    }
    dataObj->EnsureBody();
    const uint8_t* bm = Volume->ClusBitmap.data();
    const uint64_t bits = uint64_t(std::min<size_t>(Volume->clusbitmapsize, Volume->ClusBitmap.size())) * 8;
    const int64_t clusters = Volume->Params->CountOfClusters;
    uint64_t freeCount = 0;
    bool used = false;
    int64_t lcn = 0, base = 0;
    uint32_t count = 0, pos = 0;
    // Only "is any cluster used" matters: stop at the first used cluster, test free ones a word at a time.
    auto rangeUsed = [&](uint64_t first, uint64_t n) {
      if (first + n > bits) return true;
      uint64_t c = first;
      const uint64_t end = first + n;
      while (c < end && (c & 63) != 0) {
        if (bm[c >> 3] & (1u << (c & 7))) return true;
        ++c;
      }
      while (c + 64 <= end) {
        uint64_t w;
        std::memcpy(&w, bm + (c >> 3), 8);
        if (w) return true;
        c += 64;
      }
      while (c < end) {
        if (bm[c >> 3] & (1u << (c & 7))) return true;
        ++c;
      }
      return false;
    };
    for (;;) {
      // Each NextRun is seeded with the previous run's lcn; sparse runs leave the seed unchanged.
      lcn = base;
      if (!dataObj->NextRun(lcn, count, pos)) break;
      if (lcn == -1) {
        freeCount += count;
        continue;
      }
      if (lcn < -1 || lcn >= clusters) break;
      base = lcn;
      if (rangeUsed(static_cast<uint64_t>(lcn), count)) {
        used = true;
        break;
      }
      freeCount += count;
    }
    // With no free cluster at all there is nothing to recover, so the data counts as overwritten.
    if (used || freeCount == 0)
      State |= REC_DATAOVERWRITTEN;
    else
      State |= REC_DATAINTACT;
  } catch (const std::exception& e) {
    LogCaught(e);
  }
}

// Visits the runs of the unnamed data, then of each named stream, following the parts across
// extension records. Runs are cut at vcnEnd and sparse runs are skipped, though they still advance
// vcn. A false from visit ends the current part's runs; the walk then goes on to the next part.
void TFileRecord::WalkDataRuns(const std::function<bool(int64_t lcn, int64_t clusters)>& visit) {
  if (!Volume || !Volume->Params || Volume->Params->BytesPerClus == 0) return;
  const int64_t C = Volume->Params->BytesPerClus;
  std::vector<std::string> names{std::string()};
  for (const auto& s : Streams)
    if (!s.first.empty()) names.push_back(s.first);
  // A file has at most as many parts as its list has entries; the bound only ends a damaged walk.
  constexpr int kMaxParts = 65536;
  try {
    for (const std::string& name : names) {
      TAttribute* first = FindAttribute(TAttrType::DATA, 0, 0, name, false, 0);
      if (!first || !first->isValid() || first->isResident()) continue;
      // A compressed unit is read whole; other data only up to the bytes ever written.
      const int64_t bytes = first->isCompressed() ? first->DataSize() : first->InitializedSize();
      // Example: 10000 bytes in 4096-byte clusters gives (9999)/4096+1 = 3 clusters.
      const int64_t vcnEnd = bytes <= 0 ? 0 : (bytes - 1) / C + 1;
      TAttribute* part = first;
      for (int parts = 0; part && parts < kMaxParts; ++parts) {
        part->EnsureBody();
        if (part->LowVCN() < 0) break;
        int64_t vcn = part->LowVCN(), base = 0, lcn = 0;
        uint32_t count = 0, pos = 0;
        for (;;) {
          lcn = base;
          if (vcn >= vcnEnd || !part->NextRun(lcn, count, pos)) break;
          const int64_t used = std::min<int64_t>(count, vcnEnd - vcn);
          vcn += count;
          if (lcn == -1) continue;
          if (lcn < 0) break;
          base = lcn;
          if (used > 0 && !visit(lcn, used)) break;
        }
        const int64_t next = part->HighVCN() + 1;
        // The next part must start exactly at HighVCN+1. A part that does not move forward, or a
        // different start, ends the chain.
        if (next >= vcnEnd || next <= part->LowVCN()) break;
        TAttribute* following = FindAttribute(TAttrType::DATA, next, 0, name, false, 0);
        if (!following || following == part || following->isResident() || following->LowVCN() != next) break;
        part = following;
      }
    }
  } catch (const std::exception& e) {
    LogCaught(e);
  }
}

// Runs are cut at the volume's size. Example: 1000 clusters and a run of 20 at lcn 990 gives 10; a
// run starting at 1000 ends that part.
std::vector<TFileRecord::TClusterRun> TFileRecord::DataClusters() {
  std::vector<TClusterRun> out;
  const int64_t total = Volume && Volume->Params ? Volume->Params->CountOfClusters : 0;
  // The reads end at the volume's last cluster.
  WalkDataRuns([&](int64_t lcn, int64_t clusters) {
    if (lcn >= total) return false;
    out.push_back({lcn, std::min<int64_t>(clusters, total - lcn)});
    return true;
  });
  return out;
}

// An empty name finds the unnamed data through the list as well. A name that is not in Streams
// leaves dataObj as it was, and the answer reports that one.
bool TFileRecord::SelectStream(const std::string& name) {
  if (name.empty()) {
    dataObj = FindAttribute(TAttrType::DATA, 0, 0, std::string(), false, 0);
  } else {
    for (auto& s : Streams)
      if (s.first == name) dataObj = s.second;
  }
  return dataObj && dataObj->isValid();
}

// Reads up to count bytes of dataObj at pos, cut at the data size, and advances pos by what was
// read. Example: size 1000, pos 900, count 512 reads 100. Empty data returns true with nothing
// read. A position at or past the end, a short read, or a buffer smaller than count returns false.
bool TFileRecord::ReadData(int64_t& pos, uint32_t count, void* buffer, uint32_t bufSize, uint32_t& bytesRead,
                           bool decompress) {
  bytesRead = 0;
  try {
    if (bufSize < count) return false;
    if (AttrList && AttrList->Entries.empty() && AttrList->ErrorCount < 32) {
      AttrList->ReInitAttrListStruc();
      if (!AttrList->Entries.empty()) FindMainAttributes();
    }
    if (!dataObj) return false;
    const int64_t size = dataObj->DataSize();
    if (size == 0) return true;
    if (size <= pos || pos < 0) return false;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(count, size - pos));
    bytesRead = dataObj->ReadNonResidentBody(buffer, bufSize, pos, n, false, decompress);
    pos += bytesRead;
    return bytesRead == n;
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "EXCEPTION occured: %s at address: %p", e.what(), static_cast<const void*>(nullptr));
    return false;
  }
}

// occurrence counts matches first in this record, then in the list. A non-resident attribute must
// also cover vcn. depth ends chains of records whose lists name each other after 10 hops.
TAttribute* TFileRecord::FindAttribute(uint32_t type, int64_t vcn, uint16_t occurrence, const std::string& name,
                                       bool anyName, uint16_t depth) {
  try {
    uint32_t matches = 0;
    for (auto* a : fAttributes) {
      if (a->Type != type || (!anyName && a->Name != name)) continue;
      if (matches >= occurrence && (a->isResident() || (a->LowVCN() <= vcn && vcn <= a->HighVCN()))) return a;
      ++matches;
    }
    if (!AttrList || depth >= 10) return nullptr;
    if (AttrList->Entries.empty() && AttrList->ErrorCount < 32 && !AttrList->Reading) {
      AttrList->ReInitAttrListStruc();
      // A list that still has no foreign entries adds nothing, and resolving again would come straight back here.
      if (!AttrList->Entries.empty()) FindMainAttributes();
    }
    // Takes the entry with the highest LowVCN at or below vcn, which is the part holding vcn.
    // Example: entries at 0, 100 and 200 with vcn 150 give 100. A negative vcn never matches.
    TAttributeListEntry* chosen = nullptr;
    for (auto* e : AttrList->Entries) {
      if (e->Type != type || (!anyName && e->Name != name)) continue;
      if (matches >= occurrence && vcn >= 0 && e->LowVCN <= static_cast<uint64_t>(vcn) &&
          (!chosen || e->LowVCN >= chosen->LowVCN))
        chosen = e;
      ++matches;
    }
    if (!chosen) return nullptr;
    if (!chosen->Record && !chosen->Refused) {
      const int64_t no = MftNoOfRef(chosen->MFTRef);
      if (Volume && Volume->MFT) {
        TFileRecord* r = CreateFromMFTNo(no, Volume, RF_COPYBODIES);
        // Refused marks the entry so the record is not loaded again. Record 0 skips this test
        // while the $MFT resolves its own list.
        if (MFTNo != 0 && !ExtensionBelongs(*r)) {
          // Reused for another file since: its attributes are not this file's.
          LogFmt(TLogLevel::WARNING, "MFT record %d that the list of record %d names belongs to another file now", no,
                 MFTNo);
          delete r;
          chosen->Refused = true;
          return nullptr;
        }
        // Links the extension back to this record without taking ownership, so it does not load a
        // second base record.
        if (r->BaseRecord && r->BaseRecord->BaseMFTNo == MFTNo && !r->BaseRecord->Record) {
          r->BaseRecord->Record = this;
          r->BaseRecord->Owned = false;
        }
        chosen->Record = r;
      } else if (Volume && Volume->Pools()) {
        TNTFSRecordPools* pools = Volume->Pools();
        std::lock_guard<std::recursive_mutex> g(pools->Lock);
        // Records that carry the entry's own number are taken first; older records do not store it.
        for (int pass = 0; pass < 2 && !chosen->Record; ++pass) {
          for (void* v = pools->BMFTNo->findFirst(MFTNo); v; v = pools->BMFTNo->findNext(MFTNo)) {
            auto* r = static_cast<TFileRecord*>(v);
            if (r->Volume && r->Volume != Volume) continue;
            if (pass == 0 && r->MFTNo != no) continue;
            // One hop deeper: records whose lists name each other would otherwise recurse here without end.
            if (r->FindAttribute(chosen->Type, vcn, occurrence, name, anyName, depth + 1)) {
              chosen->Record = r;
              r->Volume = Volume;
              r->State |= REC_SHARED;
              break;
            }
          }
        }
      }
    }
    // The search goes on in the chosen record with occurrence 0. It is never repeated in this same
    // record, which would loop.
    if (chosen->Record && (chosen->Record->MFTNo != MFTNo || MFTNo == 0) && chosen->Record != this)
      return chosen->Record->FindAttribute(type, vcn, 0, name, anyName, depth + 1);
  } catch (const std::exception& e) {
    LogCaught(e);
  }
  return nullptr;
}

// The extension must be valid and name this record as its base. With equal sequence numbers it
// belongs if the base is in use or the extension is free as well. Otherwise the base must be free
// and the extension must name the sequence just before, and also be free. Example: a free base
// with sequence 7 takes a free extension naming 6; sequence 1 takes one naming 0xFFFF.
bool TFileRecord::ExtensionBelongs(const TFileRecord& extension) const {
  if (!extension.isValid() || !extension.BaseRecord || extension.BaseRecord->BaseMFTNo != MFTNo) return false;
  const bool inUse = (RecordFlags & 1) != 0;
  const uint16_t named = extension.BaseRecord->BaseSeqNo;
  if (named == SequenceNo) return inUse || !(extension.RecordFlags & 1);
  // Freeing a record counts its sequence on (never to 0).
  const uint16_t before = SequenceNo == 1 ? 0xFFFF : static_cast<uint16_t>(SequenceNo - 1);
  return !inUse && named == before && !(extension.RecordFlags & 1);
}

// Adds list entries for attributes of the given extension records that the list does not name.
// Each record must belong to this one. The probe is only used for the test; each new entry loads
// and owns its own copy.
void TFileRecord::AdoptExtensions(const std::vector<int64_t>& numbers) {
  if (!AttrList || !Volume || !Volume->MFT || MFTNo == 0) return;
  bool adopted = false;
  for (const int64_t no : numbers) {
    bool named = false;
    for (const auto* e : AttrList->Entries) named = named || MftNoOfRef(e->MFTRef) == no;
    if (named) continue;
    std::unique_ptr<TFileRecord> probe(CreateFromMFTNo(no, Volume, RF_COPYBODIES));
    if (!ExtensionBelongs(*probe)) continue;
    for (const TAttribute* a : probe->Attributes()) {
      const uint64_t low = a->isResident() ? 0 : static_cast<uint64_t>(std::max<int64_t>(a->LowVCN(), 0));
      bool listed = false;
      for (const auto* e : AttrList->Entries) listed = listed || (e->Type == a->Type && e->Name == a->Name && e->LowVCN == low);
      if (listed) continue;
      // A zeroed entry that holds only the type: it passes the type test, and its name length of 0
      // skips the name read. Name, LowVCN and reference are set afterwards. The reference keeps
      // the number in its low bits and the sequence in its top 16 bits.
      uint8_t raw[32] = {};
      std::memcpy(raw, &a->Type, 4);
      auto* entry = new TAttributeListEntry(raw, sizeof raw);
      entry->Name = a->Name;
      entry->LowVCN = low;
      entry->MFTRef = static_cast<uint64_t>(no) | (uint64_t{probe->SequenceNo} << 48);
      // Each entry owns the record it reads its part from.
      entry->Record = CreateFromMFTNo(no, Volume, RF_COPYBODIES);
      if (entry->Record->BaseRecord && !entry->Record->BaseRecord->Record) {
        entry->Record->BaseRecord->Record = this;
        entry->Record->BaseRecord->Owned = false;
      }
      AttrList->Entries.push_back(entry);
      adopted = true;
      LogFmt(TLogLevel::INFO, "record %d: part of attribute %x from VCN %d taken from extension record %d that its list lacks",
             MFTNo, a->Type, low, no);
    }
  }
  // Main attributes and streams newly reachable through the added entries are taken up.
  if (adopted) FindMainAttributes();
}

// Fills the main pointers that ParseAttributes left empty by searching through the list. An index
// root is looked for unless the record is known to be a file, and data unless it is known to be a
// directory.
void TFileRecord::FindMainAttributes() {
  if (!FileNameAttr) {
    auto* fn = dynamic_cast<TAttributeFilename*>(FindAttribute(TAttrType::FILE_NAME, 0, 0, std::string(), false, 0));
    if (fn && fn->isValid()) FileNameAttr = fn;
  }
  if (!IndexRoot && (!FileNameAttr || IsDirectory())) {
    auto* ir = dynamic_cast<TAttributeIndexRoot*>(FindAttribute(TAttrType::INDEX_ROOT, 0, 0, "$I30", false, 0));
    if (ir && ir->isValid()) IndexRoot = ir;
  }
  if (!dataObj && (!FileNameAttr || !IsDirectory())) {
    TAttribute* d = FindAttribute(TAttrType::DATA, 0, 0, std::string(), false, 0);
    if (d && d->isValid()) dataObj = d;
  }
  // Every named stream of the list, each resolved by its own name (they may sit in different records).
  // One whose record is gone is remembered, so that a save tells it instead of leaving it out unsaid.
  if (AttrList) {
    std::vector<std::string> names;
    for (auto* e : AttrList->Entries)
      if (e->Type == TAttrType::DATA && !e->Name.empty() &&
          std::find(names.begin(), names.end(), e->Name) == names.end())
        names.push_back(e->Name);
    fLostStreams.clear();
    for (auto& n : names) {
      bool listed = false;
      for (auto& s : Streams) listed = listed || s.first == n;
      if (listed) continue;
      TAttribute* a = FindAttribute(TAttrType::DATA, 0, 0, n, false, 0);
      if (a && a->isValid())
        AddStream(n, a);
      else
        fLostStreams.push_back(n);
    }
  }
}

// A full pass parses the whole index. Otherwise a sampling parse is done once, and it is skipped
// once RF_INDEXSAMPLE is set.
void TFileRecord::ReInitAllNonResidentAttr(bool full) {
  LogFmt(TLogLevel::DEBUG, "ReInitAllNonResidentAttr: %s @ %d (%d)", FileName(), Ofs, static_cast<int>(full));
  if (AttrList && AttrList->Entries.empty() && AttrList->ErrorCount < 32 && !AttrList->Reading) {
    AttrList->ReInitAttrListStruc();
    if (!AttrList->Entries.empty()) FindMainAttributes();
  }
  if (IndexRoot) {
    if (IndexRoot->Allocation) IndexRoot->Allocation->SetValid(true);
    if (full)
      IndexRoot->ParseIndex(RF_INDEXROOT | RF_INDEXALLOC);
    else if (!(IndexRoot->ParseFlags & RF_INDEXSAMPLE))
      IndexRoot->ParseIndex(RF_INDEXROOT | RF_INDEXALLOC | RF_INDEXSAMPLE);
  }
}

// Extension records read through this record's list must point at the same volume.
void TFileRecord::SetVolume(TNTFSVolume* volume) {
  Volume = volume;
  if (AttrList)
    for (auto* e : AttrList->Entries)
      if (e->Record && e->Record != this) e->Record->Volume = volume;
}

TAttribute* TFileRecord::FirstOfType(uint32_t type) const {
  for (auto* a : fAttributes)
    if (a->Type == type) return a;
  return nullptr;
}

std::string TFileRecord::FileName() const { return FileNameAttr ? FileNameAttr->FileName : std::string(); }
uint32_t TFileRecord::FileAttributes() const { return FileNameAttr ? FileNameAttr->FileFlags : 0; }
uint32_t TFileRecord::CreationTime() const { return FileNameAttr ? FileNameAttr->CreationTime : 0; }
uint32_t TFileRecord::ModifiedTime() const { return FileNameAttr ? FileNameAttr->ModifiedTime : 0; }
uint32_t TFileRecord::LastAccessTime() const { return FileNameAttr ? FileNameAttr->LastAccessTime : 0; }
bool TFileRecord::IsDirectory() const { return FileNameAttr && (FileNameAttr->FileFlags & 0x10000000u); }

// A parent reference of 0 is taken as 5, the root directory's record. A virtual record without a
// name has the root as its parent, except the root itself, whose parent is 0.
int64_t TFileRecord::ParentMFTNo() const {
  if (FileNameAttr) {
    const int64_t p = MftNoOfRef(FileNameAttr->ParentRef);
    return p == 0 ? 5 : p;
  }
  if (State & REC_VIRTUAL) return MFTNo == 5 ? 0 : 5;
  return 0;
}
