/*
 * Parses an NTFS attribute header inside a file record and reads its value: resident bodies
 * straight from the record, non-resident ones through their run lists, cluster by cluster, with
 * compression units expanded by the LZNT1 decoder. The constructor leaves pointers into the
 * record's memory, or its own copies when copyMode asks for them. ForgetRawBody, TakeRawBody and
 * EnsureBody keep those pointers usable when that memory goes away. A read takes
 * ReadNonResidentBody, then ReadRuns, then ReadVCNs, ReadVCNPart or ReadCompressedVCNs, which use
 * LocateVCN, FindPart and FindRun to map VCNs to LCNs across every part of the attribute. Clusters
 * that cannot be read come back as zeros and are passed to NoteUnread.
 */
#include "fs/ntfs/ntfsattributes.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "core/byteorder.h"
#include "core/timestamps.h"
#include "core/utils.h"
#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/lznt1.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"

namespace {
// Adds through uint64_t so that a damaged run offset wraps instead of overflowing a signed value.
int64_t AddWrap(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
// Compression units above this size are not decompressed (a damaged exponent).
constexpr uint64_t kMaxUnitBytes = 16777216;
}  // namespace

// presetFlags with PARSED keep the body pointing into the record's memory, so a subclass
// constructor can parse the value there.
TAttribute::TAttribute(const uint8_t* h, TFileRecord* record, uint32_t copyMode, const char* className,
                       uint32_t presetFlags)
    : TBaseObject(className), Owner(record) {
  // Fewer than 16 bytes left in the record cannot hold a header's type, length and flags, so the
  // attribute stays empty.
  if (!h || !record || record->RemainingBytes(h) <= 15) return;
  const uint8_t* base = record->RecMem();
  const uint32_t bound = record->RecBound();
  const uint64_t hOff = static_cast<uint64_t>(h - base);
  const uint32_t attrLen = LE32(h + 4);
  // The attribute must be at least the 0x18-byte common header and lie wholly inside the record's
  // bound, or nothing is parsed.
  if (attrLen < 0x18 || !InRange(hOff, attrLen, bound)) return;
  // Only the low bit and the high byte of the header's flags are kept; the flags given by the
  // caller are added to them.
  Flags = (LE16(h + 0x0C) & 0xFF01u) | presetFlags;
  Type = LE32(h);
  SetResident(h[8] == 0);
  // Which attributes count as valid is decided by the type value, read as signed.
  SetValid(static_cast<int32_t>(Type) < 0x200);
  // The name length is in UTF-16 units, so it spans 2 * n bytes and must end inside the attribute.
  const uint32_t n = h[9];
  const uint32_t nameOff = LE16(h + 0x0A);
  if (n != 0 && InRange(nameOff, 2ull * n, attrLen)) Name = UTF16ToStr(h + nameOff, static_cast<int32_t>(n), 2 * n, false);
  if (!isResident()) {
    // A non-resident header is 0x40 bytes long.
    if (attrLen < 0x40) {
      SetValid(false);
      return;
    }
    FHasDescriptor = true;
    const uint32_t rlOff = LE16(h + 0x20);
    // An offset at or past the attribute's end leaves FRunList null, and the reads then return
    // nothing.
    if (rlOff < attrLen) {
      FRunList = h + rlOff;
      FRunListBound = attrLen - rlOff;
      FRunListPos = static_cast<uint16_t>(hOff + rlOff);
    }
    // The compression unit is 2^FCUExp clusters; ReadCompressedVCNs uses this exponent.
    FCUExp = h[0x22];
    FAllocSize = LE64(h + 0x28);
    FDataSize = LE64(h + 0x30);
    FInitSize = LE64(h + 0x38);
    FLowVCN = LE64(h + 0x10);
    FHighVCN = LE64(h + 0x18);
    // Bit 2 of copyMode makes the attribute own its run list, so it outlives the record buffer.
    if (copyMode & 2) CopyRunList();
  } else {
    FHasDescriptor = true;
    const uint32_t len = LE32(h + 0x10);
    const uint32_t vOff = LE16(h + 0x14);
    // The value must end inside the attribute; if it does not, the attribute is invalid and has no
    // body.
    if (!InRange(vOff, len, attrLen)) {
      SetValid(false);
      return;
    }
    FValue = h + vOff;
    FValueLen = len;
    FValuePos = static_cast<uint16_t>(hOff + vOff);
    if (copyMode & 2) CopyResidentBody();
  }
}

// A resident attribute's data and allocated sizes are both its value length.
int64_t TAttribute::DataSize() const {
  if (!FHasDescriptor) return 0;
  return isResident() ? static_cast<int64_t>(FValueLen) : static_cast<int64_t>(FDataSize);
}

int64_t TAttribute::AllocatedSize() const {
  if (!FHasDescriptor) return 0;
  return isResident() ? static_cast<int64_t>(FValueLen) : static_cast<int64_t>(FAllocSize);
}

// Example: data size 10000 and initialised size 12000 give 10000.
int64_t TAttribute::InitializedSize() const {
  if (isResident()) return static_cast<int64_t>(FValueLen);
  // Only the part that starts the attribute carries the sizes; a value past the data size is damage.
  if (FLowVCN != 0) return static_cast<int64_t>(FDataSize);
  return static_cast<int64_t>(std::min(FInitSize, FDataSize));
}

TNTFSVolume* TAttribute::Volume() const { return Owner ? Owner->Volume : nullptr; }

uint32_t TAttribute::ClusterSize() const {
  TNTFSVolume* v = Volume();
  return v && v->Params ? v->Params->BytesPerClus : 0;
}

// Parsed subclasses keep reading from the record's memory. A value is copied only when it is
// non-empty and shorter than the record's allocated bytes; otherwise it is dropped and the
// attribute marked invalid.
void TAttribute::CopyResidentBody() {
  if (!FValue || (Flags & TAttrFlag::PARSED)) return;
  if (FValueLen > 0 && Owner && FValueLen < Owner->BytesAllocatedOnDisk()) {
    FCopy.assign(FValue, FValue + FValueLen);
    FValue = FCopy.data();
    Flags |= TAttrFlag::OWNCOPY;
  } else {
    FValue = nullptr;
    FValueLen = 0;
    SetValid(false);
  }
}

// Finds where the run list ends by decoding it. Example: one run 31 18 34 56 00 followed by 00
// stops with pos 5, and 6 bytes are copied, the terminator included.
void TAttribute::CopyRunList() {
  if ((Flags & TAttrFlag::PARSED) || !FRunList) return;
  uint32_t pos = 0, next = 0, count = 0;
  int64_t off = 0;
  bool damaged = false;
  while (DecodeRun(pos, off, count, next, damaged)) pos = next;
  // The terminating zero must lie inside the bound.
  if (!damaged && pos > 0 && pos < FRunListBound) {
    FCopy.assign(FRunList, FRunList + pos + 1);
    FRunList = FCopy.data();
    FRunListLen = pos + 1;
    FRunListBound = pos + 1;
    Flags |= TAttrFlag::OWNCOPY;
  } else {
    FRunList = nullptr;
    FRunListLen = 0;
    FRunListBound = 0;
    SetValid(false);
  }
}

// Drops the pointers into the record's memory; an attribute holding its own copy keeps its body.
// Once dropped, the body can be brought back only by TakeRawBody or EnsureBody.
void TAttribute::ForgetRawBody() {
  if (Flags & TAttrFlag::OWNCOPY) return;
  FValue = nullptr;
  FRunList = nullptr;
  FRunListBound = 0;
}

// Points the attribute again at a header in new memory and copies its body at once, so the new
// memory does not need to live on. A header that does not fit changes nothing.
void TAttribute::TakeRawBody(const uint8_t* h, uint32_t attrLen) {
  if (isResident()) {
    const uint32_t len = LE32(h + 0x10);
    const uint32_t vOff = LE16(h + 0x14);
    if (!InRange(vOff, len, attrLen)) return;
    FValue = h + vOff;
    FValueLen = len;
    CopyResidentBody();
  } else {
    const uint32_t rlOff = LE16(h + 0x20);
    if (attrLen < 0x40 || rlOff >= attrLen) return;
    FRunList = h + rlOff;
    FRunListBound = attrLen - rlOff;
    CopyRunList();
  }
}

// Only when the owner has lost its record memory does it reload its bodies; an own copy needs
// nothing.
void TAttribute::EnsureBody() {
  if (HoldsOwnCopy() || !Owner) return;
  if (!Owner->fRecMem) Owner->ReloadBodies();
}

// Decodes one run at pos. damaged is set when the list is missing or overrun, but not at the zero
// terminator, so callers can tell a clean end from a broken one.
bool TAttribute::DecodeRun(uint32_t pos, int64_t& offset, uint32_t& count, uint32_t& next, bool& damaged) const {
  damaged = false;
  if (!FRunList || pos >= FRunListBound) {
    damaged = true;
    return false;
  }
  const uint8_t h = FRunList[pos];
  if (h == 0) return false;
  // Low nibble: the number of length bytes; high nibble: the number of offset bytes. An offset of
  // 0 bytes marks a sparse run.
  const uint32_t L = h & 0x0F, O = h >> 4;
  if (L == 0 || L > 8 || O > 8 || !InRange(pos + 1ull, L + O, FRunListBound)) {
    damaged = true;
    return false;
  }
  uint64_t len = 0;
  // Both fields are little-endian. Example: 21 18 34 56 gives count 0x18 = 24 and offset 0x5634,
  // and next is pos + 4.
  for (uint32_t k = 0; k < L; ++k) len |= uint64_t(FRunList[pos + 1 + k]) << (8 * k);
  count = static_cast<uint32_t>(len);
  uint64_t v = 0;
  for (uint32_t k = 0; k < O; ++k) v |= uint64_t(FRunList[pos + 1 + L + k]) << (8 * k);
  // The offset is signed relative to the previous run. Example: 21 10 00 FF gives 0xFF00, whose
  // top bit extends it to -256.
  if (O > 0 && O < 8 && ((v >> (8 * O - 1)) & 1)) v |= ~uint64_t(0) << (8 * O);
  offset = static_cast<int64_t>(v);
  next = pos + 1 + L + O;
  return true;
}

// Steps through the runs one call at a time; the caller keeps lcn and pos between calls, and pos 0
// starts again from LCN 0.
bool TAttribute::NextRun(int64_t& lcn, uint32_t& count, uint32_t& pos) const {
  if (isResident() || !FRunList) return false;
  if (pos == 0) lcn = 0;
  int64_t off = 0;
  uint32_t next = 0;
  bool damaged = false;
  if (!DecodeRun(pos, off, count, next, damaged)) return false;
  // A sparse run reports LCN -1.
  lcn = off == 0 ? -1 : AddWrap(lcn, off);
  pos = next;
  return true;
}

// Maps vcn to its LCN within this part alone. count is how many clusters of the run remain from
// vcn on; baseLcn is where the run starts; pos is the list position after the run.
bool TAttribute::FindRun(int64_t vcn, int64_t& lcn, uint32_t& count, uint32_t& pos, int64_t& baseLcn) {
  if (isResident()) return false;
  EnsureBody();
  if (!FRunList) return false;
  // VCNs outside [LowVCN, HighVCN] belong to another part of the attribute, which FindPart finds.
  if (vcn < 0 || static_cast<uint64_t>(vcn) < FLowVCN || static_cast<uint64_t>(vcn) > FHighVCN) return false;
  uint64_t start = FLowVCN;
  int64_t running = 0;
  uint32_t p = 0, next = 0, cnt = 0;
  int64_t off = 0;
  bool damaged = false;
  while (DecodeRun(p, off, cnt, next, damaged)) {
    // A sparse run adds an offset of 0, so the running LCN carries on to the next stored run.
    running = AddWrap(running, off);
    p = next;
    const uint64_t v = static_cast<uint64_t>(vcn);
    // Example: LowVCN 0, runs of 24 clusters at 22068 and 10 at offset -256 (21812). VCN 30 misses
    // the first run (start becomes 24), then lands 6 into the second: lcn 21818, count 4.
    if (start <= v && v - start < cnt) {
      baseLcn = running;
      lcn = off == 0 ? -1 : AddWrap(running, static_cast<int64_t>(v - start));
      count = cnt - static_cast<uint32_t>(v - start);
      pos = p;
      return true;
    }
    start += cnt;
  }
  return false;
}

// Walks from LowVCN past sparse runs to the first stored cluster; -1 when there is none.
int64_t TAttribute::FirstLCN() {
  int64_t vcn = LowVCN();
  int64_t lcn = -1, base = 0;
  uint32_t count = 0, pos = 0;
  while (FindRun(vcn, lcn, count, pos, base)) {
    if (lcn >= 0) return lcn;
    vcn += count;
  }
  return -1;
}

// Where the VCN lies outside this part, looks it up among the attributes of the same type and name
// in the base record, which is reached through BaseRecord when the owner is an extension record.
TAttribute* TAttribute::FindPart(int64_t vcn) {
  if (!isResident() && vcn >= 0 && static_cast<uint64_t>(vcn) >= FLowVCN && static_cast<uint64_t>(vcn) <= FHighVCN)
    return this;
  if (!Owner) return nullptr;
  TAttribute* part = nullptr;
  if (Owner->BaseRecord) {
    TFileRecord* base = Owner->BaseRecord->GetRecord();
    if (base) part = base->FindAttribute(Type, vcn, 0, Name, false, 0);
  } else {
    part = Owner->FindAttribute(Type, vcn, 0, Name, false, 0);
  }
  // A resident attribute has no runs, so it cannot map a VCN.
  if (part && part->isResident()) return nullptr;
  return part;
}

// Reads count bytes from byte pos of the value. Reads stop at the allocated size when
// toAllocatedSize is set, otherwise at the data size. Bytes past the initialised size read as
// zeros.
uint32_t TAttribute::ReadNonResidentBody(void* buffer, uint32_t bufSize, int64_t pos, uint32_t count,
                                         bool toAllocatedSize, bool decompress) {
  // -1 means no cluster has been noted unread during this read so far.
  FFirstUnread = -1;
  try {
    if (bufSize < count) {
      LogFmt(TLogLevel::ERROR, "Error: bufsize < dataCount (%d<%d)", bufSize, count);
      return 0;
    }
    EnsureBody();
    auto* out = static_cast<uint8_t*>(buffer);
    // A resident attribute is answered from its value, shortened at its end.
    if (isResident()) {
      if (!FValue || pos < 0 || FValueLen <= static_cast<uint64_t>(pos)) return 0;
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, FValueLen - static_cast<uint64_t>(pos)));
      std::memcpy(out, FValue + pos, n);
      return n;
    }
    TNTFSVolume* vol = Volume();
    const uint32_t C = ClusterSize();
    // A body that could not be brought back reads nothing.
    if (!vol || C == 0 || !FRunList) return 0;
    const uint64_t limit = toAllocatedSize ? FAllocSize : FDataSize;
    if (pos < 0 || limit <= static_cast<uint64_t>(pos)) {
      LogFmt(TLogLevel::ERROR, "Error: dataoffset>=newDatasize (%d>=%d)", pos, limit);
      return 0;
    }
    count = static_cast<uint32_t>(std::min<uint64_t>(count, limit - static_cast<uint64_t>(pos)));
    // Past the initialised size the clusters hold whatever was there before: the data reads as zeros.
    const uint64_t valid = toAllocatedSize ? limit : static_cast<uint64_t>(InitializedSize());
    if (static_cast<uint64_t>(pos) >= valid) {
      std::memset(out, 0, count);
      NoteUnmapped(pos, count);
      return count;
    }
    const uint32_t delivered = ReadRuns(out, pos, count, decompress, limit);
    // Example: data size 10000, initialised 6000, pos 4096 and count 4096. All 4096 bytes come
    // back, the last 2192 of them zeroed from byte 1904 of the buffer.
    if (static_cast<uint64_t>(pos) + delivered > valid) {
      const uint64_t keep = valid - static_cast<uint64_t>(pos);
      std::memset(out + keep, 0, delivered - keep);
    }
    return delivered;
  } catch (const std::exception& e) {
    LogCaught(e);
    return 0;
  }
}

// Notes the first cluster of the range that no run maps, at most one per call. Compressed
// attributes are skipped.
void TAttribute::NoteUnmapped(int64_t pos, uint32_t count) {
  const uint32_t C = ClusterSize();
  if (C == 0 || count == 0 || isCompressed()) return;
  // The runs map a file's clusters from its first on: the first one they do not map ends what it holds.
  for (int64_t vcn = pos / C, last = (pos + count - 1) / C; vcn <= last; ++vcn) {
    int64_t lcn = 0;
    uint32_t runCount = 0;
    if (!LocateVCN(vcn, lcn, runCount)) {
      NoteUnread(vcn, C, vcn == pos / C ? static_cast<uint32_t>(pos % C) : 0);
      return;
    }
    // The loop jumps to the run's last cluster, and ++vcn then moves past it; a count of 0 still
    // moves one cluster.
    vcn += std::max<int64_t>(runCount, 1) - 1;
  }
}

// Reads in up to three pieces: a partial first cluster, whole clusters, then a partial last
// cluster. Example with C 4096, pos 5000 and count 10000: 3192 bytes of VCN 1 from 904, all of VCN
// 2, and 2712 bytes of VCN 3.
uint32_t TAttribute::ReadRuns(uint8_t* out, int64_t pos, uint32_t count, bool decompress, uint64_t limit) {
  try {
    const uint32_t C = ClusterSize();
    int64_t vcn = pos / C;
    const uint32_t r = static_cast<uint32_t>(pos % C);
    uint32_t rest = count;
    uint32_t delivered = 0;
    const int64_t mftNo = Owner ? Owner->MFTNo : 0;
    // A piece that does not fill its cluster is read by itself where no compression unit has to be
    // expanded: a file record of 1 KiB must not cost a read of a 2 MiB cluster.
    const bool parts = !(decompress && isCompressed());
    if (r != 0 && rest > 0 && parts) {
      const uint32_t n = std::min(rest, C - r);
      const uint32_t got = ReadVCNPart(vcn, r, n, out);
      // ReadVCNPart answers less only when it cannot read at all, so only the bytes read so far
      // are handed back.
      if (got < n) {
        LogFmt(TLogLevel::ERROR,
               "ReadNonResidentBody read error 1, bytesRead=%d, MFTNo=%d, vcn=%d, toRead=1 clus, BytesPerClus=%d, "
               "decompress=%d",
               got, mftNo, vcn, C, static_cast<int>(decompress));
        std::memset(out + got, 0, n - got);
        return n;
      }
      out += n;
      rest -= n;
      delivered += n;
      ++vcn;
    } else if (r != 0 && rest > 0) {
      // A compressed unit decompresses whole, so the cluster is expanded into scratch and only its
      // tail is copied out.
      TNTFSScratch scratch(C);
      const uint32_t got = ReadVCNs(vcn, 1, scratch.data(), C, decompress);
      const uint32_t n = std::min(rest, C - r);
      if (got < C) {
        LogFmt(TLogLevel::ERROR,
               "ReadNonResidentBody read error 1, bytesRead=%d, MFTNo=%d, vcn=%d, toRead=1 clus, BytesPerClus=%d, "
               "decompress=%d",
               got, mftNo, vcn, C, static_cast<int>(decompress));
        std::memset(scratch.data() + got, 0, C - got);
        std::memcpy(out, scratch.data() + r, n);
        return n;
      }
      std::memcpy(out, scratch.data() + r, n);
      out += n;
      rest -= n;
      delivered += n;
      ++vcn;
    }
    // The middle clusters go straight into the caller's buffer.
    const uint32_t k = rest / C;
    if (k > 0) {
      const uint32_t want = k * C;
      const uint32_t got = ReadVCNs(vcn, k, out, want, decompress);
      if (got < want) {
        LogFmt(TLogLevel::ERROR, "ReadNonResidentBody read error 2, MFTNo=%d, vcn=%d, toRead=%d clus", mftNo, vcn, k);
        LogFmt(TLogLevel::ERROR,
               "ReadNonResidentBody error info: bytesRead=%d, restBytes=%d, clusCount=%d, newdatasize=%d, "
               "allocatedSize=%d, dataSize=%d",
               got, rest, k, limit, FAllocSize, FDataSize);
        // Bytes that were not read must not keep what the buffer held before.
        std::memset(out + got, 0, want - got);
      }
      out += want;
      rest -= want;
      delivered += want;
      vcn += k;
    }
    // The tail piece counts as delivered even where it was zeroed.
    if (rest > 0 && parts) {
      const uint32_t got = ReadVCNPart(vcn, 0, rest, out);
      if (got < rest) {
        LogFmt(TLogLevel::ERROR,
               "ReadNonResidentBody read error 3, MFTNo=%d, vcn=%d, toRead=1, BytesPerClus=%d, decompress=%d", mftNo,
               vcn, C, static_cast<int>(decompress));
        std::memset(out + got, 0, rest - got);
      }
      delivered += rest;
    } else if (rest > 0) {
      TNTFSScratch scratch(C);
      const uint32_t got = ReadVCNs(vcn, 1, scratch.data(), C, decompress);
      if (got < C) {
        LogFmt(TLogLevel::ERROR,
               "ReadNonResidentBody read error 3, MFTNo=%d, vcn=%d, toRead=1, BytesPerClus=%d, decompress=%d", mftNo,
               vcn, C, static_cast<int>(decompress));
        std::memset(scratch.data() + got, 0, C - got);
      }
      std::memcpy(out, scratch.data(), rest);
      delivered += rest;
    }
    return delivered;
  } catch (const std::exception& e) {
    LogCaught(e);
    return 0;
  }
}

// Answers count * C bytes whenever the parameters pass. Clusters that cannot be read or located
// are zeroed and noted rather than ending the read.
uint32_t TAttribute::ReadVCNs(int64_t vcn, uint32_t count, void* buffer, uint32_t bufSize, bool decompress) {
  try {
    if (!isValid() || isResident()) return 0;
    if (decompress && isCompressed()) return ReadCompressedVCNs(vcn, count, buffer, bufSize);
    TNTFSVolume* vol = Volume();
    const uint32_t C = ClusterSize();
    if (!vol || C == 0) return 0;
    // The product is formed in 64 bits, so a large count cannot wrap past the buffer check.
    if (uint64_t(count) * C > bufSize) {
      LogFmt(TLogLevel::DEBUG, "Buffer to small cluscnt*BytesPerClus > bufsize: %d>%d; cluscnt=%d, bytesPerClus=%d",
             uint64_t(count) * C, bufSize, count, C);
      return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t answered = 0;
    while (count > 0) {
      uint32_t n = 0;
      bool ok = false;
      int64_t lcn = 0;
      uint32_t runCount = 0;
      // A run may hold more clusters than are asked for, so each step takes the smaller of the
      // two.
      if (LocateVCN(vcn, lcn, runCount)) {
        n = std::min(count, runCount);
        if (lcn == -1) {
          std::memset(out, 0, size_t(n) * C);
          ok = true;
        } else {
          ok = vol->ReadClusters(lcn, n, out, n * C);
          if (!ok && n > 1) {
            // One bad cluster must not cost the whole piece, nor a retry of the rest per cluster.
            for (uint32_t i = 0; i < n; ++i)
              if (!vol->ReadClusters(lcn + i, 1, out + size_t(i) * C, C)) {
                std::memset(out + size_t(i) * C, 0, C);
                // The VCN passed on is clamped so that vcn + i cannot overflow.
                NoteUnread(vcn > INT64_MAX - i ? INT64_MAX : vcn + i, C);
              }
            ok = true;
          }
        }
      }
      // An unmapped VCN, or a single cluster that fails to read, costs one zeroed cluster before
      // the walk tries the next VCN.
      if (!ok) {
        n = 1;
        std::memset(out, 0, C);
        NoteUnread(vcn, C);
      }
      out += size_t(n) * C;
      vcn += n;
      count -= n;
      answered += n * C;
    }
    return answered;
  } catch (const std::exception& e) {
    LogCaught(e);
    return 0;
  }
}

// Combines FindPart and FindRun, so a VCN held by an extension record's part is found too; a
// failure is only logged.
bool TAttribute::LocateVCN(int64_t vcn, int64_t& lcn, uint32_t& runCount) {
  TAttribute* part = FindPart(vcn);
  if (!part) {
    LogFmt(TLogLevel::ERROR,
           "Find attributelist attribute error - attrType=%d, basefilerecord.mftno=%d, mftno=%d, recOfs=%d, vcn=%d",
           Type, Owner && Owner->BaseRecord ? Owner->BaseRecord->BaseMFTNo : 0, Owner ? Owner->MFTNo : 0,
           Owner ? Owner->Ofs : -1, vcn);
    return false;
  }
  int64_t base = 0;
  uint32_t pos = 0;
  if (part->FindRun(vcn, lcn, runCount, pos, base)) return true;
  LogFmt(TLogLevel::DEBUG, "Run not found (VCN=%d, MFTNo=%d, recOfs=%d, attrType=%d). Trying next VCN.", vcn,
         Owner ? Owner->MFTNo : 0, Owner ? Owner->Ofs : -1, Type);
  return false;
}

// Reads count bytes from offset from within one cluster, through the volume's byte-level read.
uint32_t TAttribute::ReadVCNPart(int64_t vcn, uint32_t from, uint32_t count, uint8_t* out) {
  try {
    if (!isValid() || isResident()) return 0;
    TNTFSVolume* vol = Volume();
    const uint32_t C = ClusterSize();
    // The range must lie inside the cluster; this check is the only case, besides an invalid or
    // resident attribute, in which 0 is answered.
    if (!vol || C == 0 || from > C || count > C - from) return 0;
    int64_t lcn = 0;
    uint32_t runCount = 0;
    bool ok = false;
    if (LocateVCN(vcn, lcn, runCount)) {
      if (lcn == -1) {
        std::memset(out, 0, count);
        ok = true;
      } else {
        ok = vol->ReadClusterBytes(lcn, from, count, out);
      }
    }
    if (!ok) {
      std::memset(out, 0, count);
      NoteUnread(vcn, C, from);
    }
    return count;
  } catch (const std::exception& e) {
    LogCaught(e);
    return 0;
  }
}

// Reads whole compression units and copies out the clusters that were asked for. The count is
// rounded up to whole units when reading.
uint32_t TAttribute::ReadCompressedVCNs(int64_t vcn, uint32_t count, void* buffer, uint32_t bufSize) {
  try {
    TNTFSVolume* vol = Volume();
    const uint32_t C = ClusterSize();
    if (!vol || C == 0) return 0;
    if (uint64_t(count) * C > bufSize) return 0;
    // An exponent of 31 or more cannot be shifted into 32 bits, so the unit size falls back to 0.
    const uint32_t U = FCUExp < 31 ? (1u << FCUExp) : 0;
    const uint64_t unitBytes64 = uint64_t(U) * C;
    // A unit size of 0 or over 16 MiB is read as stored, not expanded.
    if (U == 0 || unitBytes64 > kMaxUnitBytes) return ReadVCNs(vcn, count, buffer, bufSize, false);
    const uint32_t unitBytes = static_cast<uint32_t>(unitBytes64);
    std::vector<uint8_t> raw(unitBytes), plain(unitBytes);
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t delivered = 0;
    // Reads start at the unit that holds vcn. Example: exponent 4 (16 clusters) and vcn 20 with
    // count 20 take 12 clusters of unit 16 from cluster 4, then 8 of unit 32.
    int64_t unitVcn = vcn - vcn % U;
    uint32_t skip = static_cast<uint32_t>(vcn - unitVcn);
    while (count > 0) {
      std::memset(raw.data(), 0, unitBytes);
      bool compressedUnit = false, startsSparse = false;
      uint32_t onDisk = 0, filled = 0;
      // Collects the unit's stored clusters in order until U clusters are covered by runs.
      while (filled < U) {
        const int64_t v = unitVcn + filled;
        TAttribute* part = FindPart(v);
        int64_t lcn = 0, base = 0;
        uint32_t runCount = 0, pos = 0;
        if (!part || !part->FindRun(v, lcn, runCount, pos, base)) {
          // No run holds the rest of the unit: it reads as zeros, like a sparse tail.
          if (filled == 0)
            startsSparse = true;
          else
            compressedUnit = true;
          break;
        }
        const uint32_t n = std::min(runCount, U - filled);
        // A unit that starts sparse holds no data. A sparse run after stored clusters marks the
        // unit as compressed: the stored part is LZNT1 data.
        if (lcn == -1) {
          if (filled == 0) {
            startsSparse = true;
            if (n < U) LogFmt(TLogLevel::ERROR, "Invalid LCN count value for sparse compression unit: %d", n);
          }
          if (onDisk > 0) compressedUnit = true;
        } else {
          uint8_t* dst = raw.data() + size_t(filled) * C;
          if (!vol->ReadClusters(lcn, n, dst, n * C)) {
            std::memset(dst, 0, size_t(n) * C);
            // The whole unit is expanded from these bytes: none of it is known.
            NoteUnread(unitVcn + skip, C);
          }
          onDisk += n;
        }
        filled += n;
      }
      std::memset(plain.data(), 0, unitBytes);
      // A unit filled wholly by stored clusters is held uncompressed and copied as is.
      if (!startsSparse) {
        uint32_t produced = 0;
        if (!compressedUnit) {
          std::memcpy(plain.data(), raw.data(), unitBytes);
        } else if (!DecompressBufLZ77(raw.data(), plain.data(), unitBytes, unitBytes, produced)) {
          // The stored bytes are no data of the file: the unit reads as zeros, and the reader is told.
          std::memset(plain.data(), 0, unitBytes);
          if (!FUndecodable)
            LogFmt(TLogLevel::ERROR, "ReadCompressedVCNs: the compression unit at VCN %d (MFTNo=%d) does not decompress; "
                   "it reads as zeros", unitVcn, Owner ? Owner->MFTNo : 0);
          FUndecodable = true;
        }
      }
      // Only the first unit is entered at skip; every later unit is copied from its start.
      const uint32_t take = std::min(U - skip, count);
      std::memcpy(out, plain.data() + size_t(skip) * C, size_t(take) * C);
      out += size_t(take) * C;
      delivered += take * C;
      count -= take;
      skip = 0;
      unitVcn += U;
    }
    return delivered;
  } catch (const std::exception& e) {
    LogCaught(e);
    return 0;
  }
}

// Reads a $FILE_NAME value laid out as the parent reference at 0, four FILETIME stamps from 0x08,
// the allocated and real sizes at 0x28 and 0x30, flags at 0x38, the name length in UTF-16 units at
// 0x40, the namespace at 0x41 and the name at 0x42.
bool ParseFileNameValue(const uint8_t* v, uint64_t len, TFileNameValue& out) {
  if (!v || len < 0x42) return false;
  const uint32_t n = v[0x40];
  // The whole name must fit in the value. Example: n 8 needs at least 0x52 bytes.
  if (0x42 + 2ull * n > len) return false;
  // The reference is stored as the 64 bits found, the sequence number included.
  out.ParentRef = LE64(v);
  out.CreationTime = FileTimeToUnix(LE64(v + 0x08));
  out.ModifiedTime = FileTimeToUnix(LE64(v + 0x10));
  out.MFTChangeTime = FileTimeToUnix(LE64(v + 0x18));
  out.LastAccessTime = FileTimeToUnix(LE64(v + 0x20));
  out.AllocSize = LE64(v + 0x28);
  out.RealSize = LE64(v + 0x30);
  out.FileFlags = LE32(v + 0x38);
  out.NameSpace = v[0x41];
  out.Name = UTF16ToStr(v + 0x42, static_cast<int32_t>(n), static_cast<int32_t>(2 * n), false);
  return true;
}

// PARSED keeps FValue in the record's memory while this constructor reads it. A value that does
// not parse, or carries an empty name, makes the attribute invalid.
TAttributeFilename::TAttributeFilename(const uint8_t* h, TFileRecord* record, uint32_t copyMode)
    : TAttribute(h, record, copyMode, "TAttributeFilename", TAttrFlag::PARSED) {
  TFileNameValue fn;
  if (!isValid() || !isResident() || !ParseFileNameValue(FValue, FValueLen, fn) || fn.Name.empty()) {
    SetValid(false);
    return;
  }
  ParentRef = fn.ParentRef;
  CreationTime = fn.CreationTime;
  ModifiedTime = fn.ModifiedTime;
  MFTChangeTime = fn.MFTChangeTime;
  LastAccessTime = fn.LastAccessTime;
  AllocSize = fn.AllocSize;
  RealSize = fn.RealSize;
  FileFlags = fn.FileFlags;
  NameSpace = fn.NameSpace;
  FileName = fn.Name;
}

TAttributeVolumeName::TAttributeVolumeName(const uint8_t* h, TFileRecord* record, uint32_t copyMode)
    : TAttribute(h, record, copyMode, "TAttributeVolumeName", TAttrFlag::PARSED) {
  if (!isValid() || !isResident() || !FValue) {
    SetValid(false);
    return;
  }
  // At most 512 bytes, or 256 UTF-16 units, are read; an odd final byte is dropped.
  const int32_t len = static_cast<int32_t>(std::min<uint64_t>(FValueLen, 512));
  VolName = UTF16ToStr(FValue, len / 2, len, false);
}

// Reads the version bytes at offsets 8 and 9 and the flags at 0x0A; a value shorter than 0x0C
// bytes is invalid.
TAttributeVOLUMEINFORMATION::TAttributeVOLUMEINFORMATION(const uint8_t* h, TFileRecord* record, uint32_t copyMode)
    : TAttribute(h, record, copyMode, "TAttributeVOLUMEINFORMATION", TAttrFlag::PARSED) {
  if (!isValid() || !isResident() || !FValue || FValueLen < 0x0C) {
    SetValid(false);
    return;
  }
  MajorVersion = FValue[8];
  MinorVersion = FValue[9];
  VolFlags = LE16(FValue + 0x0A);
}
