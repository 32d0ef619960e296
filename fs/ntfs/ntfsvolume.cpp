/*
 * Mounts and reads one NTFS volume for the recovery engine. mount reads the boot sector, falling
 * back to its copy near the end of the disk, and derives the geometry into TNTFSParams. It then
 * builds $MFT and $Volume through TFileRecord and loads the $Bitmap cluster bitmap and the
 * $BadClus record, which unmount frees again. ReadClusters and ReadClusterBytes bound every
 * request by CountOfClusters. checkStructures samples $MFT records, the mirror, the backup boot
 * sector, system files, folder indexes and file heads, and tallies how many agree with the
 * volume's own layout. mount and checkStructures hold RecordLock for their whole run.
 */
#include "fs/ntfs/ntfsvolume.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "core/byteorder.h"
#include "core/hashtable.h"
#include "core/ranges.h"
#include "engine/kindsignature.h"
#include "fs/ntfs/ntfsutils.h"
#include "storage/disks.h"

using namespace TRecParse;

namespace {
// Bounds of the structure check: pieces of the $MFT read, records per piece, folders whose index is read,
// files whose first bytes are read.
constexpr int64_t kRecordPieces = 32;
constexpr int64_t kRecordsPerPiece = 16;
constexpr size_t kIndexesChecked = 512;
constexpr size_t kHeadsChecked = 512;
// Records below this number are the system's own files.
constexpr int64_t kFirstUserRecord = 24;

// Whether a "FILE" record read at the place of record number no names itself there: 1 yes, 0 no, -1 for
// a record never used that carries no number (formatters write the reserved records so).
int RecordNamesItself(const uint8_t* rec, uint32_t size, int64_t no) {
  // The record size stored at 0x1C must equal the volume's record size.
  if (LE32(rec + 0x1C) != size) return 0;
  // Records before NTFS 3.1 keep no number; their header ends before it.
  if (LE16(rec + 0x04) < 0x30) return 1;
  const uint32_t own = LE32(rec + 0x2C);
  // A record not marked in use (flag bit 0 clear) that carries number 0 at any place other than 0
  // gives neither answer.
  if (own == 0 && no != 0 && (LE16(rec + 0x16) & 1) == 0) return -1;
  // Only the low 32 bits of the place's number are compared.
  return own == static_cast<uint32_t>(no) ? 1 : 0;
}

std::string ExtensionOf(const std::string& name) {
  // Returns the text after the last dot, or an empty string; for example, "a.tar.gz" gives "gz".
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The first entry of $AttrDef defines $STANDARD_INFORMATION, type 0x10.
bool AttrDefStartsRight(const uint8_t* def) {
  const char* name = "$STANDARD_INFORMATION";
  // Each UTF-16LE code unit is compared with the matching ASCII character of the name.
  for (size_t i = 0; name[i]; ++i)
    if (LE16(def + 2 * i) != static_cast<uint8_t>(name[i])) return false;
  return LE32(def + 0x80) == TAttrType::STANDARD_INFORMATION;
}
}  // namespace

TNTFSRecordPools::TNTFSRecordPools()
    : PMFTNo(new THashTable64(1024)), SMFTNo(new THashTable64(1024)), BMFTNo(new THashTable64(64)) {}

TNTFSRecordPools::~TNTFSRecordPools() {
  for (void* v = PMFTNo->first(); v; v = PMFTNo->next()) delete static_cast<TFileRecord*>(v);
  for (void* v = BMFTNo->first(); v; v = BMFTNo->next()) delete static_cast<TFileRecord*>(v);
  for (TFileRecord* r : Extra) delete r;
  delete PMFTNo;
  delete SMFTNo;
  delete BMFTNo;
}

TNTFSVolume::TNTFSVolume(TDisk* disk, TScanParams* scanParams) : TVolume(disk, scanParams, "TNTFSVolume") {
  Params = new TNTFSParams(disk);
  // The sizes match at this point, so only the base class takes the size and PrepareParams does
  // not run.
  setAllocBlockSize(Params->BytesPerClus);
}

TNTFSVolume::~TNTFSVolume() {
  try {
    // An exception from unmount is logged so that Params is still freed.
    unmount();
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "Destroy: EXCEPTION occured: %s", e.what());
  }
  delete Params;
}

void TNTFSVolume::setAllocBlockSize(uint32_t size) {
  TVolume::setAllocBlockSize(size);
  // A different cluster size goes into Params, which recomputes the cluster count; for example, a
  // 1 GiB volume switched from 4096 to 65536 gives 16384 clusters.
  if (Params && Params->BytesPerClus != size) Params->PrepareParams(Params->BytesPerIndexBlock, size, Params->TotalBytes);
}

int64_t TNTFSVolume::getAllocBlockCount() { return Params->BytesPerClus > 0 ? Params->CountOfClusters : 0; }

bool TNTFSVolume::isAllocationBlockUsed(int64_t cluster) {
  // Until a mount succeeds, no cluster reports as used.
  if (ClusBitmap.empty() || !hasFlag(TVolumeFlag::flag_mountSuccess)) return false;
  const uint64_t byte = static_cast<uint64_t>(cluster) >> 3;
  if (byte >= clusbitmapsize || byte >= ClusBitmap.size()) return false;
  // Tests bit (cluster mod 8) of byte cluster / 8; for example, cluster 13 is bit 5 of byte 1.
  return (ClusBitmap[byte] >> (cluster & 7)) & 1;
}

bool TNTFSVolume::ReadClusters(int64_t lcn, uint32_t count, void* buf, uint32_t bufSize) {
  try {
    const uint64_t bytes = uint64_t(count) * Params->BytesPerClus;
    if (bufSize < bytes) {
      LogFmt(TLogLevel::ERROR, "Error: bufsize < bytestoread (%d<%d)", bufSize, bytes);
      return false;
    }
    // A negative LCN lies before the volume: another partition's bytes are never file data.
    if (lcn < 0 || lcn > Params->CountOfClusters || int64_t(count) > Params->CountOfClusters - lcn) {
      LogFmt(TLogLevel::ERROR, "Error: lcn+clustoread > CountOfClusters (%d>%d)", lcn + int64_t(count),
             Params->CountOfClusters);
      return false;
    }
    TDisk* disk = getDisk();
    if (!disk) return false;
    // The volume's disk offset turns the volume-relative cluster into an absolute byte position.
    const int64_t ofs = lcn * int64_t(Params->BytesPerClus) + getDiskOffset();
    const uint32_t bs = disk->GetBlockSize();
    auto* out = static_cast<uint8_t*>(buf);
    // Whole-block reads need a cluster at least one block long and a block-aligned start.
    const bool aligned = bs <= Params->BytesPerClus && (static_cast<uint64_t>(ofs) & disk->GetBlockMask()) == 0;
    // The disk takes at most 8 MiB per request.
    uint64_t done = 0;
    while (done < bytes) {
      // Reads in pieces of at most TDisk::kMaxReadSize; for example, 20 MiB goes as 8 + 8 + 4 MiB.
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes - done, TDisk::kMaxReadSize));
      bool ok;
      // A piece that is not a whole number of blocks goes through the byte-level read instead.
      if (aligned && n % bs == 0)
        ok = disk->readBlocks((ofs + static_cast<int64_t>(done)) >> disk->GetBlockShift(), n >> disk->GetBlockShift(),
                              out + done);
      else
        ok = disk->read(ofs + static_cast<int64_t>(done), n, out + done);
      if (!ok) return false;
      done += n;
    }
    return true;
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "EXCEPTION occured: %s at address: %p (LCN %d, count %d)", e.what(),
           static_cast<const void*>(nullptr), lcn, count);
    return false;
  }
}

bool TNTFSVolume::ReadClusterBytes(int64_t lcn, uint32_t from, uint32_t count, void* buf) {
  try {
    const uint32_t C = Params->BytesPerClus;
    // [from, from + count) must lie inside one cluster; count > C - from tests this without
    // overflow.
    if (from > C || count > C - from) return false;
    // The same bounds as a read of the whole cluster.
    if (lcn < 0 || lcn >= Params->CountOfClusters) {
      LogFmt(TLogLevel::ERROR, "Error: lcn+clustoread > CountOfClusters (%d>%d)", lcn + 1, Params->CountOfClusters);
      return false;
    }
    TDisk* disk = getDisk();
    if (!disk) return false;
    // After the bounds checks, an empty request succeeds without reading.
    if (count == 0) return true;
    // The blocks that hold the bytes, with one request as a whole cluster is read.
    const int64_t at = lcn * int64_t(C) + getDiskOffset() + from;
    const int64_t bs = disk->GetBlockSize();
    if (bs <= 0 || at < 0) return false;
    const int64_t first = at / bs;
    // Counts the blocks from the one holding the first byte to the one holding the last; for
    // example, 512-byte blocks with at = 1000 and count = 100 give blocks 1 and 2, so 2 blocks.
    const auto blocks = static_cast<uint32_t>((at + count - 1) / bs - first + 1);
    // A block-aligned range of whole blocks goes straight into buf.
    if (at % bs == 0 && count % bs == 0) return disk->readBlocks(first, blocks, buf);
    // Otherwise the covering blocks are read into a pooled buffer and only the wanted bytes are
    // copied.
    TNTFSScratch scratch(size_t(blocks) * size_t(bs));
    if (!disk->readBlocks(first, blocks, scratch.data())) return false;
    std::memcpy(buf, scratch.data() + (at - first * bs), count);
    return true;
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "EXCEPTION occured: %s at address: %p (LCN %d, count %d)", e.what(),
           static_cast<const void*>(nullptr), lcn, 1);
    return false;
  }
}

bool TNTFSVolume::CreateMFTandVolumeInfo() {
  Log(TLogLevel::INFO, "CreateMFTandVolumeInfo - entered");
  bool result = false;
  try {
    // Record 0 is built once and kept in MFT; a later call reuses it.
    if (!MFT) MFT = TFileRecord::CreateFromMFTNo(0, this, 0x13);
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "CreateMFTandVolumeInfo: EXCEPTION occured: %s at address: %p ", e.what(),
           static_cast<const void*>(nullptr));
    return false;
  }
  if (MFT && MFT->isValid()) {
    result = true;
    // Record 3 is read only for its name and version, then deleted at the end.
    TFileRecord* vol = TFileRecord::CreateFromMFTNo(3, this, 0x13);
    if (vol->isValid()) {
      if (auto* vn = dynamic_cast<TAttributeVolumeName*>(vol->FirstOfType(TAttrType::VOLUME_NAME))) {
        // An empty label leaves the name the volume was given (a scanner names it after its place).
        if (!vn->VolName.empty()) FName = vn->VolName;
        // Label takes the name even when it is empty.
        Label = vn->VolName;
        LogFmt(TLogLevel::INFO, "CreateMFTandVolumeInfo: VolumeName is: %s", vn->VolName);
      } else {
        Log(TLogLevel::ERROR, "CreateMFTandVolumeInfo: $Volume file attributeVolumeName is NIL!");
      }
      if (auto* vi = dynamic_cast<TAttributeVOLUMEINFORMATION*>(vol->FirstOfType(TAttrType::VOLUME_INFORMATION))) {
        LogFmt(TLogLevel::INFO, "CreateMFTandVolumeInfo: Volume MajorVersion: %d, MinorVersion: %d, flags: %d",
               vi->MajorVersion, vi->MinorVersion, vi->VolFlags);
        if (vi->VolFlags & 1)
          Log(TLogLevel::INFO,
              "CreateMFTandVolumeInfo: volume dirty flag is set. Run chkdsk /f or restart Windows to fix this problem.");
      } else {
        Log(TLogLevel::ERROR, "CreateMFTandVolumeInfo: $Volume file attributeVolumeInformation is NIL!");
      }
    } else {
      Log(TLogLevel::ERROR, "CreateMFTandVolumeInfo: $Volume file is invalid!");
    }
    delete vol;
  } else {
    LogFmt(TLogLevel::ERROR, "CreateMFTandVolumeInfo: MFT.isValid=%d, MFT.AttributeError=%d",
           static_cast<int>(MFT && MFT->isValid()), MFT ? MFT->AttributeError : 0);
    // A record that fails validation is discarded, so MFT stays null and mount fails.
    delete MFT;
    MFT = nullptr;
  }
  LogFmt(TLogLevel::INFO, "CreateMFTandVolumeInfo: result=%d", static_cast<int>(result));
  return result;
}

bool TNTFSVolume::isClusterFree(int64_t lcn) {
  // A cluster outside the volume, or not covered by the bitmap, is reported as not free.
  if (!Params || lcn < 0 || lcn >= Params->CountOfClusters) return false;
  // The first call loads the bitmap.
  if (ClusBitmap.empty()) ReadClusBitmap();
  const uint64_t byte = static_cast<uint64_t>(lcn) >> 3;
  if (byte >= clusbitmapsize || byte >= ClusBitmap.size()) return false;
  return ((ClusBitmap[byte] >> (lcn & 7)) & 1) == 0;
}

bool TNTFSVolume::isDiskRangeFree(int64_t diskOffset, int64_t count) {
  const int64_t cs = Params ? Params->BytesPerClus : 0;
  if (cs <= 0 || count <= 0 || diskOffset < FDiskOffset) return false;
  // Maps the byte range to clusters counted from the volume start; for example, with 4096-byte
  // clusters, FDiskOffset + 5000 and count 4000 cover clusters 1 to 2.
  const int64_t first = (diskOffset - FDiskOffset) / cs, last = (diskOffset + count - 1 - FDiskOffset) / cs;
  for (int64_t c = first; c <= last; ++c)
    if (!isClusterFree(c)) return false;
  return true;
}

bool TNTFSVolume::anyClusterUsed(int64_t lcn, int64_t count) {
  if (lcn < 0 || count <= 0) return false;
  if (ClusBitmap.empty()) ReadClusBitmap();
  // Only bits covered by both the declared size and the loaded bytes are tested; any cluster
  // beyond them counts as unused.
  const uint64_t bits = uint64_t(std::min<size_t>(clusbitmapsize, ClusBitmap.size())) * 8;
  const uint64_t first = static_cast<uint64_t>(lcn);
  if (first >= bits) return false;
  const uint64_t end = std::min<uint64_t>(bits, first + static_cast<uint64_t>(count));
  const uint8_t* bm = ClusBitmap.data();
  uint64_t c = first;
  // Tests single bits up to a byte boundary, then whole bytes, then the tail bits; for example,
  // lcn 5 and count 20 test bits 5 to 7, bytes covering 8 to 23, then bit 24.
  for (; c < end && (c & 7) != 0; ++c)
    if (bm[c >> 3] & (1u << (c & 7))) return true;
  for (; c + 8 <= end; c += 8)
    if (bm[c >> 3]) return true;
  for (; c < end; ++c)
    if (bm[c >> 3] & (1u << (c & 7))) return true;
  return false;
}

void TNTFSVolume::ReadClusBitmap() {
  Log(TLogLevel::DEBUG, "ReadClusBitmap: entered, reading $Bitmap into memory...");
  // A second call leaves the loaded bitmap as it is.
  if (!ClusBitmap.empty()) {
    LogFmt(TLogLevel::ERROR, "ReadClusBitmap: bitmap has been already read (clusbitmapsize=%d). Exiting.",
           clusbitmapsize);
    return;
  }
  clusbitmapsize = 0;
  TFileRecord* rec = nullptr;
  try {
    // Record 6 is $Bitmap.
    rec = TFileRecord::CreateFromMFTNo(6, this, 0x13);
    int64_t size64 = 0;
    if (rec->isValid() && rec->dataObj) {
      size64 = rec->dataObj->DataSize();
      // Tested in 64 bits before it is kept as 32.
      if (size64 < 0 || size64 > 268435456) {
        // clusbitmapsize still records the size, clamped to 32 bits, while ClusBitmap stays empty.
        // Lookups also test ClusBitmap.size(), so they answer from the empty vector.
        clusbitmapsize = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(size64, 0), 0xFFFFFFFF));
        LogFmt(TLogLevel::ERROR, "ReadClusBitmap: clusbitmapsize=%d > 256MB => exiting", size64);
        delete rec;
        return;
      }
      clusbitmapsize = static_cast<uint32_t>(size64);
      LogFmt(TLogLevel::DEBUG, "ReadClusBitmap: clusbitmapsize=%d", clusbitmapsize);
      // A bitmap too short for the cluster count is only logged; clusters past its end read as not
      // free and unused.
      if (int64_t(clusbitmapsize) * 8 < Params->CountOfClusters)
        LogFmt(TLogLevel::WARNING, "ReadClusBitmap: clusbitmapsize*8 < countofclusters (%d<%d)",
               int64_t(clusbitmapsize) * 8, Params->CountOfClusters);
    }
    if (clusbitmapsize > 0) {
      ClusBitmap.assign(clusbitmapsize, 0);
      int64_t pos = 0;
      uint32_t got = 0;
      // Bytes not filled by a short read stay zero.
      rec->ReadData(pos, clusbitmapsize, ClusBitmap.data(), clusbitmapsize, got, false);
      if (got != clusbitmapsize)
        LogFmt(TLogLevel::ERROR, "ReadClusBitmap: clusbitmapsize<>bytesRead (%d<>%d)", clusbitmapsize, got);
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "ReadClusBitmap: Error reading bitmap, EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
  delete rec;
  Log(TLogLevel::DEBUG, "ReadClusBitmap: done");
}

void TNTFSVolume::ReadBadClus() {
  Log(TLogLevel::DEBUG, "ReadBadClus: entered, trying to read $BadClus");
  if (FbadClusRecord) {
    Log(TLogLevel::ERROR, "ReadBadClus: FbadClusRecord has been already read. Exiting.");
    return;
  }
  try {
    // Record 8 is $BadClus.
    FbadClusRecord = TFileRecord::CreateFromMFTNo(8, this, 0x13);
    if (FbadClusRecord->isValid()) {
      Log(TLogLevel::DEBUG, "ReadBadClus: valid $BadClus record found");
      TAttribute* bad = nullptr;
      // The bad clusters live in the stream named $Bad; if several streams carry that name, the
      // last one is kept.
      for (auto& s : FbadClusRecord->StreamList())
        if (s.first == "$Bad") bad = s.second;
      // A missing, resident or empty $Bad stream keeps no record, so FbadClusRecord is null again.
      if (!bad || bad->isResident() || bad->DataSize() == 0) {
        Log(TLogLevel::DEBUG, "ReadBadClus: $BadClus data attribute is empty!");
        delete FbadClusRecord;
        FbadClusRecord = nullptr;
      } else {
        LogFmt(TLogLevel::DEBUG, "ReadBadClus: $BadClus data attribute size=%d", bad->DataSize());
      }
    }
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "ReadBadClus: Error reading badclus, EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
  Log(TLogLevel::DEBUG, "ReadBadClus: done");
}

bool TNTFSVolume::ReadBackupBootSector(uint8_t* out) {
  TDisk* disk = getDisk();
  if (!disk) return false;
  const int64_t size = disk->GetSize();
  const uint32_t bs = std::max<uint32_t>(disk->GetBlockSize(), 512);
  // The copy lies in the sector after the counted ones: at the end of a partition made to the volume's size.
  int64_t from = BackupBootHint;
  // Without a hint, only a volume at disk offset 0 searches the disk's end, because the copy is
  // then looked for there.
  if (from < 0 && getDiskOffset() != 0) return false;
  uint32_t length = 512;
  if (from < 0) {
    // The last 4 KiB hold it for every sector size.
    length = static_cast<uint32_t>(std::min<int64_t>(std::max<uint32_t>(4096, bs), size) / bs * bs);
    from = size - length;
  } else {
    // A hint is rounded down to its block, and one block is read.
    from = from / bs * bs;
    length = bs;
  }
  if (from <= getDiskOffset() || from + length > size || length < 512) return false;
  std::vector<uint8_t> tail(length);
  if (!disk->read(from, length, tail.data())) return false;
  // Scans the 512-byte slots from the end toward the start, so the copy found nearest the end is
  // used.
  for (int64_t k = length - 512; k >= 0; k -= 512) {
    const uint8_t* s = tail.data() + k;
    if (!IsNTFSBootSector(s)) continue;
    const uint64_t total = LE64(s + 0x28);
    // Only the copy of this volume's own boot sector: it lies as many sectors past the start as it counts.
    if (total == 0 || total > (uint64_t(1) << 48) ||
        static_cast<uint64_t>(from + k - getDiskOffset()) != total * LE16(s + 11))
      continue;
    std::memcpy(out, s, 512);
    return true;
  }
  return false;
}

bool TNTFSVolume::mount(bool addRootItem) {
  TVolume::mount(addRootItem);
  // The lock is taken after the base mount and held until the mount ends.
  std::lock_guard<std::recursive_mutex> g(RecordLock());
  LogFmt(TLogLevel::INFO, "mountFS: volname=%s, diskofs=%d, bytesPerClus=%d, blocksize=%d, addRootItem=%d", FName,
         getDiskOffset(), Params->BytesPerClus, getDisk() ? getDisk()->GetBlockSize() : 0,
         static_cast<int>(addRootItem));
  bool result = false;
  // An MFT that is already loaded counts as mounted, and nothing is read again.
  if (MFT) {
    result = true;
  } else {
    bool bsOk = false, reached = false;
    try {
      // A rebuilt boot sector has already filled Params, so the disk's sector is not read.
      if (hasFlag(TVolumeFlag::flag_bsrebuilt)) {
        bsOk = true;
      } else if (TDisk* disk = getDisk()) {
        // The buffer is at least 512 bytes, because BootSector takes 512.
        std::vector<uint8_t> block(std::max<uint32_t>(disk->GetBlockSize(), 512));
        if (disk->readBlocks(getDiskOffset() / disk->GetBlockSize(), 1, block.data())) {
          std::memcpy(Params->BootSector, block.data(), 512);
          // A destroyed first sector: the copy after the counted sectors tells the same.
          if (!IsNTFSBootSector(Params->BootSector) && ReadBackupBootSector(Params->BootSector))
            Log(TLogLevel::WARNING, "mountFS: bootsec is invalid, mounted from its copy");
          // Params are derived from whichever sector ended up in BootSector, and flag_bsondisk is
          // set only when no field needed correction.
          bsOk = Params->CalcParamsFromBootB();
          if (bsOk)
            setFlag(TVolumeFlag::flag_bsondisk, true);
          else
            Log(TLogLevel::ERROR, "mountFS: bootsec is invalid");
        } else {
          Log(TLogLevel::ERROR, "mountFS: error reading bootsector");
        }
        if (bsOk) {
          Params->BootSectorOfs = getDiskOffset();
          // The backup lies in the sector after the counted ones.
          Params->BackupBootSectorOfs = Params->BootSectorOfs + Params->TotalBytes;
          // Passes the boot sector's cluster size to the base class.
          setAllocBlockSize(Params->BytesPerClus);
        }
      }
      // CreateMFTandVolumeInfo reads records through the geometry set above, so it must run after
      // it.
      if (bsOk && CreateMFTandVolumeInfo()) {
        LogFmt(TLogLevel::INFO, "mountFS: $MFT ofs=%d", MFT->Ofs);
        if (!MFT->dataObj || MFT->dataObj->DataSize() == 0) {
          Log(TLogLevel::ERROR, "mountFS: $MFT dataobj is empty or size=0");
        } else {
          try {
            // Exceptions from the bitmap and bad-cluster reads are swallowed, so the mount still
            // succeeds.
            ReadClusBitmap();
            ReadBadClus();
          } catch (const std::exception&) {
          }
          if (addRootItem && !FRoot) {
            // A volume without a label is listed under its place on its disk, as a FAT volume is.
            if (FName.empty()) FName = Sprintf("%d - %s", getDiskOffset(), getDisk()->GetName());
            AddRootItem();
          }
          reached = true;
        }
      }
    } catch (const std::exception&) {
    }
    result = bsOk && reached;
  }
  LogFmt(TLogLevel::INFO, "mountFS: done, allocBlockSize/ClusterSize=%d, result=%d (1=success)", getAllocBlockSize(),
         static_cast<int>(result));
  // This flag gates isAllocationBlockUsed.
  setFlag(TVolumeFlag::flag_mountSuccess, result);
  return result;
}

void TNTFSVolume::addSystemRanges(TRangeCollection& ranges) {
  if (!MFT || !getDisk()) return;
  const uint32_t bs = getDisk()->GetBlockSize();
  // The boot sector and its backup are each one block, tagged with this volume's pointer.
  if (Params->BootSectorOfs != -1) ranges.AddRange(Params->BootSectorOfs / bs, Params->BootSectorOfs / bs, reinterpret_cast<int64_t>(this));
  if (Params->BackupBootSectorOfs != -1)
    ranges.AddRange(Params->BackupBootSectorOfs / bs, Params->BackupBootSectorOfs / bs, reinterpret_cast<int64_t>(this));
  MapMFTToCollection(ranges);
}

void TNTFSVolume::MapMFTToCollection(TRangeCollection& ranges) {
  Log(TLogLevel::INFO, "MapMFTToCollection: mapping $MFT to TRangeCollection...");
  if (!MFT) {
    LogFmt(TLogLevel::ERROR, "MapMFTToCollection: $MFT for volume \"%s\" not assigned.", FName);
    return;
  }
  if (!MFT->dataObj) {
    Log(TLogLevel::ERROR, "MapMFTToCollection: MFT.dataObj=nil");
    return;
  }
  try {
    // The divisor is at least 1, so a record size of 0 cannot divide by zero.
    const int64_t records = MFT->dataObj->DataSize() / std::max<uint32_t>(1, Params->BytesPerFileRecord);
    LogFmt(TLogLevel::INFO, "MapMFTToCollection: MFT of volume \"%s\", diskOffset=%d has %d records", FName,
           getDiskOffset(), records);
    if (records == 0) return;
    const uint32_t bs = getDisk()->GetBlockSize();
    int64_t lcn = 0, base = 0;
    uint32_t count = 0, pos = 0;
    int added = 0;
    for (;;) {
      // lcn is set to the last real LCN before each NextRun call; a run answered with LCN -1 is
      // skipped and leaves base unchanged.
      lcn = base;
      if (!MFT->dataObj->NextRun(lcn, count, pos)) break;
      if (lcn == -1) continue;
      base = lcn;
      // Runs at LCN 0 or of length 0 add no range.
      if (lcn <= 0 || count == 0) continue;
      // For example, LCN 100 with 8 clusters of 4096 bytes, disk offset 1048576 and 512-byte
      // blocks gives blocks 2848 to 2911.
      const int64_t first = (lcn * int64_t(Params->BytesPerClus) + getDiskOffset()) / bs;
      const int64_t last = first + (int64_t(count) * Params->BytesPerClus) / bs - 1;
      ranges.AddRange(first, last, reinterpret_cast<int64_t>(this));
      ++added;
    }
    LogFmt(TLogLevel::INFO,
           "MapMFTToCollection: mapping $MFT to blocks - done: %d ranges/MFT runs added. Total number of range "
           "entries: %d",
           added, ranges.Count());
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "MapMFTToCollection: EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
  }
}

void TNTFSVolume::unmount() {
  LogFmt(TLogLevel::DEBUG, "unmount: volume %s", FName);
  // MFT goes first, then the bitmap, the $BadClus record and the root item, so a later mount
  // starts from scratch.
  delete MFT;
  MFT = nullptr;
  FreeClusBitmapAndBadClusRecord();
  clusbitmapsize = 0;
  DropRootItem();
  Log(TLogLevel::DEBUG, "unmount: done");
}

void TNTFSVolume::FreeClusBitmapAndBadClusRecord() {
  delete FbadClusRecord;
  FbadClusRecord = nullptr;
  ClusBitmap.clear();
  ClusBitmap.shrink_to_fit();
}

bool TNTFSVolume::IsRecordOnVolume(const TFileRecord* record) const {
  if (!record) return false;
  // A record with Ofs -1 is treated as on the volume.
  if (record->Ofs == -1) return true;
  // The range excludes the volume's first byte and includes the byte at offset TotalBytes.
  return getDiskOffset() < record->Ofs && record->Ofs <= getDiskOffset() + Params->TotalBytes;
}

bool TNTFSVolume::IsSameFile(TFileRecord* a, TFileRecord* b) {
  // Requires the same name under the same parent; a parent of 0 never matches.
  return a && b && a->isValid() && b->isValid() && a->FileName() == b->FileName() &&
         a->ParentMFTNo() == b->ParentMFTNo() && a->ParentMFTNo() != 0;
}

int TNTFSVolume::UpcaseReadsRight() {
  // Record 10 is $UpCase.
  std::unique_ptr<TFileRecord> up(TFileRecord::CreateFromMFTNo(10, this, TRecParse::RF_ATTRIBUTES));
  // Answers -1 when the table cannot be judged, 0 when it reads wrong or short, and 1 when it
  // reads right.
  if (!up->isValid() || up->FileName() != "$UpCase" || !up->dataObj || up->dataObj->isResident()) return -1;
  uint8_t table[512] = {};
  int64_t pos = 0;
  uint32_t got = 0;
  if (!up->ReadData(pos, sizeof table, table, sizeof table, got, false) || got != sizeof table) return 0;
  // The upcase table maps 'a' to 'A' and 1 to 1.
  return LE16(table + 2 * 'a') == 'A' && LE16(table + 2 * 'A') == 'A' && LE16(table + 2) == 1 ? 1 : 0;
}

// Each test adds one agree or disagree vote, and each loop stops once tally.Done() answers true.
// An absent or resident $MFT, or a record size outside 512 to kNTFSMaxRecordSize, returns an empty
// tally.
TStructureTally TNTFSVolume::checkStructures(bool stopAtFirstDisagree) {
  TStructureTally tally;
  tally.StopAtFirstDisagree = stopAtFirstDisagree;
  std::lock_guard<std::recursive_mutex> g(RecordLock());
  const uint32_t R = Params->BytesPerFileRecord;
  if (!MFT || !MFT->dataObj || MFT->dataObj->isResident() || !getDisk() || R < 512 || R > kNTFSMaxRecordSize)
    return tally;
  const int64_t records = MFT->dataObj->DataSize() / R;
  if (records <= 0) return tally;
  // Record numbers beyond the loaded $MFT bitmap count as unused.
  LoadMFTBitmap();
  auto used = [&](int64_t no) {
    return no / 8 < int64_t(std::min<size_t>(MFTBitmapSz, MFTBitmap.size())) && ((MFTBitmap[no / 8] >> (no % 8)) & 1);
  };
  // All records of a small $MFT, pieces spread over a large one.
  const int64_t pieces = std::min(kRecordPieces, (records + kRecordsPerPiece - 1) / kRecordsPerPiece);
  std::vector<uint8_t> piece(size_t(kRecordsPerPiece) * R), head;
  std::vector<int64_t> folders, files;
  for (int64_t p = 0; p < pieces && !tally.Done(); ++p) {
    const int64_t start = records > kRecordPieces * kRecordsPerPiece ? p * records / pieces : p * kRecordsPerPiece;
    // The last piece may be short; for example, with 200 records, piece 12 starts at 192 and holds
    // 8.
    const int64_t n = std::min(kRecordsPerPiece, records - start);
    const auto bytes = static_cast<uint32_t>(n * R);
    // A piece that reads short is skipped without a vote.
    if (MFT->dataObj->ReadNonResidentBody(piece.data(), static_cast<uint32_t>(piece.size()), start * R, bytes, false,
                                          false) != bytes)
      continue;
    // The piece starting at record 0 is kept for the mirror comparison.
    if (p == 0) head.assign(piece.begin(), piece.begin() + bytes);
    for (int64_t k = 0; k < n; ++k) {
      const uint8_t* rec = piece.data() + k * R;
      if (std::memcmp(rec, "FILE", 4) != 0) {
        // A record in use is never anything else.
        if (used(start + k)) tally.Add(false);
        continue;
      }
      const int named = RecordNamesItself(rec, R, start + k);
      // A value of -1 gives no vote.
      if (named >= 0) tally.Add(named == 1);
      // Folders in use, the root among them.
      if (named == 1 && (LE16(rec + 0x16) & 3) == 3 && folders.size() < kIndexesChecked) folders.push_back(start + k);
      if (named == 1 && (LE16(rec + 0x16) & 3) == 1 && start + k >= kFirstUserRecord && files.size() < kHeadsChecked)
        files.push_back(start + k);
    }
  }
  // $MFTMirr: a copy of the first records, kept in the middle of the volume.
  std::unique_ptr<TFileRecord> mirror(TFileRecord::CreateFromMFTNo(1, this, TRecParse::RF_ATTRIBUTES));
  const int64_t mirrorBytes = mirror->isValid() && mirror->dataObj ? mirror->dataObj->DataSize() : 0;
  // Compares up to four records, but no more than the mirror holds or than were read; for example,
  // a 4096-byte mirror with R = 1024 and a 16384-byte head compares 4096 bytes.
  const auto compared = static_cast<uint32_t>(std::min<int64_t>({mirrorBytes, int64_t(head.size()), int64_t(4) * R}));
  // A mirror shorter than one record is a disagreement when the head was read.
  if (compared >= R) {
    std::vector<uint8_t> copy(compared);
    int64_t pos = 0;
    uint32_t got = 0;
    tally.Add(mirror->ReadData(pos, compared, copy.data(), compared, got, false) && got == compared &&
              std::equal(copy.begin(), copy.end(), head.begin()));
  } else if (!head.empty()) {
    tally.Add(false);
  }
  // The boot sector's copy after the volume's last counted sector, as far from the first as a place can be.
  const int64_t backup = Params->BackupBootSectorOfs;
  // Runs only when the boot sector came from the volume's own first sector and the backup lies
  // past it, inside the disk.
  if (hasFlag(TVolumeFlag::flag_bsondisk) && Params->BootSectorOfs == getDiskOffset() && backup > Params->BootSectorOfs &&
      backup + 512 <= getDisk()->GetSize()) {
    uint8_t copy[512];
    if (getDisk()->read(backup, sizeof copy, copy)) tally.Add(std::memcmp(copy, Params->BootSector, sizeof copy) == 0);
  }
  // System files whose contents every formatter writes alike, each in a place of its own.
  if (const int up = UpcaseReadsRight(); up >= 0) tally.Add(up == 1);
  std::unique_ptr<TFileRecord> attrDef(TFileRecord::CreateFromMFTNo(4, this, TRecParse::RF_ATTRIBUTES));
  // 0xA0 bytes cover the first definition's name and its type field at 0x80.
  if (attrDef->isValid() && attrDef->dataObj && attrDef->dataObj->DataSize() >= 0xA0) {
    uint8_t def[0xA0] = {};
    int64_t pos = 0;
    uint32_t got = 0;
    tally.Add(attrDef->ReadData(pos, sizeof def, def, sizeof def, got, false) && got == sizeof def && AttrDefStartsRight(def));
  }
  // The first block of each folder's index: "INDX" at block number 0.
  const uint32_t block = std::clamp<uint32_t>(Params->BytesPerIndexBlock, 512, 65536);
  std::vector<uint8_t> index(block);
  for (int64_t no : folders) {
    if (tally.Done()) break;
    std::unique_ptr<TFileRecord> folder(TFileRecord::CreateFromMFTNo(no, this, TRecParse::RF_ATTRIBUTES));
    TAttribute* alloc = folder->isValid() ? folder->FindAttribute(TAttrType::INDEX_ALLOCATION, 0, 0, "$I30", false, 0) : nullptr;
    if (!alloc || alloc->isResident() || alloc->DataSize() < block) continue;
    // Block 0 must begin with "INDX" and hold VCN 0 at offset 0x10.
    tally.Add(alloc->ReadNonResidentBody(index.data(), block, 0, block, false, false) == block &&
              std::memcmp(index.data(), "INDX", 4) == 0 && LE64(index.data() + 0x10) == 0);
  }
  // Each file whose name gives its kind starts as that kind does: files lie all over the volume.
  for (int64_t no : files) {
    if (tally.Done()) break;
    std::unique_ptr<TFileRecord> file(TFileRecord::CreateFromMFTNo(no, this, TRecParse::RF_ATTRIBUTES));
    TAttribute* data = file->isValid() ? file->dataObj : nullptr;
    // Compressed, encrypted and sparse data do not start with their kind's bytes on the disk.
    if (!data || data->isResident() ||
        (data->Flags & (TAttrFlag::COMPRESSED | TAttrFlag::ENCRYPTED | TAttrFlag::SPARSE)) != 0 ||
        !ExtensionGivesKind(ExtensionOf(file->FileName())))
      continue;
    uint8_t head[kKindHeadBytes];
    // Reads at most kKindHeadBytes; a shorter file gives n equal to its size.
    const auto n = static_cast<uint32_t>(std::min<int64_t>(data->DataSize(), sizeof head));
    if (n == 0 || data->ReadNonResidentBody(head, sizeof head, 0, n, false, false) != n) continue;
    const TKindFit fit = FileHeadFitsExtension(ExtensionOf(file->FileName()), head, n);
    // An Unknown fit gives no vote.
    if (fit != TKindFit::Unknown) tally.Add(fit == TKindFit::Fits);
  }
  LogFmt(TLogLevel::INFO, "checkStructures: agree=%d, disagree=%d", tally.Agree, tally.Disagree);
  return tally;
}
