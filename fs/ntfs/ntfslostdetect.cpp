// The lost-file scan, block by block: the INDX blocks, FILE records, attribute-list bodies and boot sectors
// found on the disk, pooled for the end of the scan; a run of system files rebuilds its volume at once.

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
#include "fs/ntfs/ntfsscanparts.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

using namespace TRecParse;
using namespace NtfsScan;

namespace {
// $MFT records kept for placing volumes: one in the MFT and one in the mirror of each volume a disk held.
constexpr size_t kMaxMftSightings = 64;
// List bodies kept for placing volumes: far more than a disk of lost records needs.
constexpr size_t kMaxListBodies = 1 << 20;
}  // namespace

// Prepares the state the block-by-block scan relies on: the ranges of rebuilt $MFTs, the table of
// INDX blocks, the record pools, and the pool volume that every pooled record is parsed against.
// If the scan disk is missing or empty, or the pool volume cannot be made, scanInternCanceled is
// set and the method returns before the remaining setup. Any other exception is only logged, and
// setup stops at the step that threw.
void TNTFSAnalyser::FindLostFilesBegin() {
  Log(TLogLevel::INFO, "FindLostFilesBegin");
  try {
    TDisk* disk = ScanDisk();
    // This check runs before any pool or volume is made, so a cancelled scan allocates nothing
    // here.
    if (!disk || disk->GetSize() == 0) {
      Log(TLogLevel::ERROR,
          "FindLostFilesBegin: FRecovery.Disk.getFirstFilteredDisk.size=0! NTFS scan internal cancelled.");
      scanInternCanceled = true;
      return;
    }
    LogFmt(TLogLevel::INFO, "FindLostFilesBegin: FRecovery.ScanDiskBlock=%d", FEngine->scanDiskBlock);
    MftRanges = std::make_unique<TRangeCollection>();
    // The run of system files starts out unbroken. ExamineRecord sets the flag again for each
    // record it sees.
    SysSeqBroken = false;
    // Keyed by a folder's parent MFT number, so DetectAndSaveIndexBlocks keeps at most one INDX
    // block per folder. The table owns the blocks it holds.
    indexPoolMFTNo = new THashTable64(4);
    RecordPools = std::make_shared<TNTFSRecordPools>();
    try {
      // Records found by the scan are created against this volume in both ExamineRecord and
      // PoolRecord. A constructor that throws cancels the scan here rather than in the outer
      // handler.
      PoolVolume = new TNTFSVolume(disk, FEngine->scanParams.get());
    } catch (const std::exception&) {
      Log(TLogLevel::ERROR, "FindLostFilesBegin: fRecovery.AnalyseVolume is nil or not TNTFSVolume.");
      scanInternCanceled = true;
      return;
    }
    // Records made against PoolVolume share RecordPools with the analyser, which fills it through
    // PoolRecord and AddToPools.
    PoolVolume->SetPools(RecordPools);
    reconstructedVolumes.reserve(16);
    SkipUsedBlocks = true;
    // Both detectors copy a structure into this buffer before applying fixups, because the scan
    // buffer is read-only here.
    FStructBuf.assign(kNTFSMaxRecordSize, 0);
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "FindLostFilesBegin: EXCEPTION occured: %s at address %p", e.what(),
           static_cast<const void*>(nullptr));
  }
  Log(TLogLevel::INFO, "FindLostFilesBegin: done");
}

// Called for each scan block. Index blocks and attribute-list bodies are looked for only outside a
// quick scan. FILE records are looked for only when the block lies outside every $MFT already
// mapped into MftRanges and no INDX signature was seen. Boot sectors are looked for only when
// neither earlier detector reported anything.
void TNTFSAnalyser::FindLostFilesScan() {
  if (!PoolVolume) return;
  int64_t distance = 0;
  // FindRange returns a non-negative index when the current block lies in one of the mapped
  // ranges. The distance it sets is not used here.
  const bool inMft = MftRanges && MftRanges->Count() > 0 && MftRanges->FindRange(FEngine->scanDiskBlock, distance) >= 0;
  bool any = false;
  if (!FEngine->hasOption(TRecoveryOption::quickScan)) {
    any = DetectAndSaveIndexBlocks();
    DetectListBodies();
  }
  if (!inMft && !any) any = DetectAndSaveFileRecords();
  if (!any) DetectAndSaveBootSectors();
}

// Walks the block in 512-byte steps. When an INDX header carries a usable size, the walk steps
// over the whole block so that its later sectors are not read again. Returns true whenever an INDX
// signature is seen, even if that block is then rejected; this stops FindLostFilesScan from
// looking for records or boot sectors in the same block.
bool TNTFSAnalyser::DetectAndSaveIndexBlocks() {
  const uint8_t* buf = FEngine->FScanBuffer.data();
  const int64_t bufSize = FEngine->FScanBuffer.getSize();
  int64_t ofs = FEngine->scanDiskOfs;
  bool answer = false;
  try {
    // The buffer must hold at least one 4096-byte index block, or nothing is scanned.
    if (bufSize < 4096) {
      LogFmt(TLogLevel::ERROR, "DetectAndSaveIndexBlocks: bufSize < DefaultIdxBlockSize; (%d < %d); currOfs=%d", bufSize,
             4096, ofs);
      return false;
    }
    // Only the first blockSize bytes are searched for a start. A block that starts there may run
    // on into the rest of the buffer, which the InRange checks allow.
    const int64_t blockSize = std::min<int64_t>(FEngine->scanEngineBlockSize, bufSize);
    for (int64_t off = 0; off < blockSize;) {
      int64_t step = 512;
      const uint8_t* p = buf + off;
      // The header up to 0x24 must lie inside the buffer before the size field at 0x20 is read.
      if (std::memcmp(p, "INDX", 4) == 0 && InRange(static_cast<uint64_t>(off), 0x24, static_cast<uint64_t>(bufSize))) {
        answer = true;
        // Kept as 32 bits: 65536 is a valid size.
        uint32_t size = LE32(p + 0x20);
        // A size outside 1..65536 is logged, and the walk moves on by one 512-byte step.
        if (size < 1 || size > 65536) {
          LogFmt(TLogLevel::ERROR, "DetectAndSaveIndexBlocks: idxblockSize=%d is wrong, currOfs=%d. Skipping index block.",
                 size, ofs);
        } else {
          // The size is rounded up to whole sectors: 4000 becomes 4096, while 4096 and 65536 stay
          // as they are.
          size = (size + 511) & ~511u;
          step = size;
          // A block that would overrun the buffer is logged and skipped, but the walk still steps
          // over its full size.
          if (!InRange(static_cast<uint64_t>(off), size, static_cast<uint64_t>(bufSize))) {
            LogFmt(TLogLevel::ERROR,
                   "DetectAndSaveIndexBlocks: PCheck error: idxBlock+idxBlockSize exceeds buf+bufsize by %d bytes; check "
                   "PreferredAnalyseSize; IdxBlockSize=%d",
                   off + size - bufSize, size);
          } else {
            std::memcpy(FStructBuf.data(), p, size);
            ApplyNTFSFixups(FStructBuf.data(), size);
            TRcvdIndxBlk* blk = TRcvdIndxBlk::CreateFromBuf(FStructBuf.data(), size, ofs);
            // This is the block already kept for the same parent, if the new block is valid.
            auto* held = blk->Valid ? static_cast<TRcvdIndxBlk*>(indexPoolMFTNo->find(blk->ParentMFTNo)) : nullptr;
            // Only a folder's first block (VCN 0) rebuilds a volume: a later block never replaces it.
            if (!blk->Valid || blk->ParentMFTNo <= 16 || (held && held->VCN == 0 && blk->VCN != 0)) {
              delete blk;
            } else {
              // A block that gets this far replaces the one held. A VCN-0 block replaces any held
              // block, and a later-VCN block replaces only another later-VCN block. For example,
              // if VCN 3 is held and VCN 0 arrives, VCN 0 is kept; if VCN 0 is held and VCN 3
              // arrives, VCN 3 is dropped. The held block is deleted because the table owns it.
              delete static_cast<TRcvdIndxBlk*>(indexPoolMFTNo->remove(blk->ParentMFTNo));
              indexPoolMFTNo->put(blk->ParentMFTNo, blk);
              found(blk);
              // Progress is logged once every 4096 blocks held.
              if (indexPoolMFTNo->Count() % 4096 == 0)
                LogFmt(TLogLevel::INFO, "DetectAndSaveIndexBlocks: indexPoolMFTNo.count=%d; currOfs=%d",
                       indexPoolMFTNo->Count(), ofs);
            }
          }
        }
      }
      // off and ofs advance together, so ofs stays the disk offset of p.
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

// Walks the block in 1024-byte steps, stepping by a record's own size when its header gives a
// valid one. Returns true whenever a FILE signature is seen, even if the record is then rejected.
// The walk stops early after ExamineRecord has rebuilt a volume.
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
      // The header up to 0x20 must lie inside the buffer before the size field at 0x1C is read.
      if (std::memcmp(p, "FILE", 4) == 0 && InRange(static_cast<uint64_t>(off), 0x20, static_cast<uint64_t>(bufSize))) {
        answer = true;
        const uint32_t size = LE32(p + 0x1C);
        // The size must be a non-zero multiple of 512, at most 65536. For example, 4096 passes and
        // 1000 fails; a failed record advances the walk by the default 1024 bytes.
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
              // Cleared before each record. RebuildFromRun sets it as soon as it starts reading
              // the disk, so the loop can tell a mount happened.
              FDiskReadInBlock = false;
              ExamineRecord(FStructBuf.data(), size, ofs);
              // A mount read through the cache, which may have reused the window's memory.
              if (FDiskReadInBlock) break;
            } catch (const std::exception& e) {
              // An exception from one record is logged, and the walk moves on to the next
              // position.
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

// Sorts out one FILE record and decides whether to pool it. It also follows a run of NTFS
// metafiles that may lead to a rebuilt volume. The run accepts $MFT only as its first member,
// $MFTMirr within the first two, and "." within the first six. Reaching "." starts RebuildFromRun.
// Any invalid record or non-metafile resets the run state, as does a finished rebuild. The record
// is parsed here only to classify it; pooling parses the raw bytes again.
void TNTFSAnalyser::ExamineRecord(const uint8_t* mem, uint32_t size, int64_t ofs) {
  std::unique_ptr<TFileRecord> det(TFileRecord::CreateFromMem(mem, size, PoolVolume, ofs, RF_ATTRIBUTES | RF_COPYBODIES));
  // Record 0 of a long-used volume keeps its name in an extension record that only its own data
  // reaches: it may start a run, and the mount that follows reads the name and tells.
  const std::string name = MaybeMFTWithList(det.get()) ? std::string("$MFT") : det->FileName();
  LogFmt(TLogLevel::DEBUG, "ntfs rec @%d, recSize=%d, isValid=%d, name=%s", ofs, size, static_cast<int>(det->isValid()),
         name);
  // The run is assumed broken unless this record proves to be a valid metafile.
  SysSeqBroken = true;
  bool pool = false;
  // Sightings of $MFT and $MFTMirr are noted for every valid record, whether or not it belongs to
  // a run.
  if (det->isValid()) NoteMftSighting(det.get(), name, ofs);
  if (!det->isValid()) {
    LogFmt(TLogLevel::DEBUG, "DetectAndSaveFileRecords: record %s @ %d is invalid", name, ofs);
  } else if (!IsNTFSMetafileName(name)) {
    // Ordinary records are pooled, except for these three names.
    pool = name != "System Volume Information" && name != "MountPointManagerRemoteDatabase" && name != "tracking.log";
  } else {
    SysSeqBroken = false;
    int64_t lcn = -1;
    uint32_t count = 0, pos = 0;
    // lcn is reset on every call, so if FirstRun fails or there is no non-resident data, lcn is
    // left at -1 and the test fails.
    auto firstLcn = [&]() {
      lcn = -1;
      return det->dataObj && !det->dataObj->isResident() && det->dataObj->FirstRun(lcn, count, pos) && lcn >= 0;
    };
    // The offset of the $MFT record and its first LCN let RebuildFromRun place the volume at
    // MftRecOfs minus cluster size times MftLcn. Its allocated size also sets the record size used
    // there.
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
    // Every valid metafile counts toward the run's position, including ones that matched no case
    // above.
    ++SysFileCount;
  }
  // With this option, only records whose parent is record 5 are pooled.
  if (FEngine->hasOption(TRecoveryOption::onlyRootItemsLostFileScan) && det->ParentMFTNo() != 5) pool = false;
  // The parsed record is freed here, because PoolRecord builds its own from mem with other flags.
  det.reset();
  if (pool && !FEngine->hasOption(TRecoveryOption::quickScan)) PoolRecord(mem, size, ofs);
  // Resetting clears all run positions and drops detectVol. Any volume RebuildFromRun made has by
  // then been stored or deleted there.
  if (SysSeqBroken) {
    detectVol = nullptr;
    SysFileCount = 0;
    MftRecOfs = MftLcn = MftMirrRecOfs = MftMirrLcn = RootRecOfs = 0;
    MftRecSize = 0;
  }
}

// Notes two kinds of record, and only when the record's $DATA is non-resident and starts at VCN 0.
// For a $MFT record numbered 0, it keeps the offset, record size, cluster size and full run list,
// up to kMaxMftSightings entries. A $MFTMirr record only adds its first LCN to the latest
// sighting.
void TNTFSAnalyser::NoteMftSighting(TFileRecord* det, const std::string& name, int64_t ofs) {
  const TAttribute* a = det->dataObj;
  if (!a || a->isResident() || a->LowVCN() != 0) return;
  if (name == "$MFTMirr") {
    // Copies of the first records are the mirror's: the $MFT record just before this one lies in it.
    TMftSighting* s = MftSightings.empty() ? nullptr : &MftSightings.back();
    int64_t lcn = -1;
    uint32_t count = 0, pos = 0;
    // The mirror LCN is set once, and only when this record directly follows the last sighting on
    // disk. For example, with $MFT seen at 0x10000 with 1024-byte records, the mirror record must
    // be at 0x10400.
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
  // A sighting is dropped if it has no runs, if its first run starts at LCN 0 or below, or if its
  // record size lies outside 512..kNTFSMaxRecordSize.
  if (s.Runs.empty() || s.Runs.front().first <= 0 || s.RecSize < 512 || s.RecSize > kNTFSMaxRecordSize) return;
  // A sighting equal in runs, cluster size, record size and offset to one already kept is not
  // stored twice.
  for (const TMftSighting& seen : MftSightings)
    if (seen.Runs == s.Runs && seen.OwnClusterSize == s.OwnClusterSize && seen.RecSize == s.RecSize &&
        seen.Ofs == s.Ofs)
      return;
  MftSightings.push_back(std::move(s));
}

// True for a valid, in-use base record numbered 0 that has an attribute list but no FILE_NAME
// attribute, and whose $DATA is non-resident from VCN 0. A resident list must name a FILE_NAME
// entry; a non-resident list is accepted unread.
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
  // Record 5 is read through the candidate volume's own geometry. It must be valid, be named ".",
  // and lie at exactly the disk offset where the run found the root.
  std::unique_ptr<TFileRecord> root(TFileRecord::CreateFromMFTNo(5, vol, TRecParse::RF_ATTRIBUTES));
  if (!root->isValid() || root->FileName() != "." || root->Ofs != RootRecOfs) return false;
  return vol->UpcaseReadsRight() != 0;
}

// Builds a volume from a run of system files ending in the root record. It guesses the cluster
// size from the root's index root and tries to mount at each guess until one passes
// RunVolumeReadsRoot. It then compares the result with volumes already rebuilt, keeping one of the
// pair, and either adds it to the engine (root has children) or only lists it (empty root).
void TNTFSAnalyser::RebuildFromRun(TFileRecord* det) {
  detectVol = nullptr;
  RootRecOfs = det->Ofs;
  // Without an index root no volume is made, and FDiskReadInBlock stays false, so the record scan
  // carries on.
  if (!det->IndexRoot) return;
  // This is set before the first disk read, so DetectAndSaveFileRecords stops walking a window
  // whose memory the cache may reuse.
  FDiskReadInBlock = true;
  TDisk* disk = ScanDisk();
  const int64_t diskSize = disk->GetSize();
  auto* v = new TNTFSVolume(disk, FEngine->scanParams.get());
  detectVol = v;
  LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: creating volume for reconstruction, detectvol ptr=%s, name=%s",
         Sprintf("%p", static_cast<const void*>(v)), v->FName);
  const uint32_t idx = det->IndexRoot->BytesPerIndexBlock ? det->IndexRoot->BytesPerIndexBlock : 4096;
  const uint32_t cpi = det->IndexRoot->ClusPerIndexBlock ? det->IndexRoot->ClusPerIndexBlock : 1;
  // Zero fields fall back to 4096 and 1. For example, 4096 bytes over 1 cluster gives 4096-byte
  // clusters.
  uint64_t bpc = idx / cpi;
  // Eight clusters per block names 512-byte clusters or, in 512-byte units, any cluster above the block size.
  bool fromRoot = IsPow2ClusterSize(bpc) && cpi != 8;
  // When the root gives a usable size, that size is tried first, then 65536 down to 512 by halves.
  // Otherwise the tries start at 65536.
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
    // With no $MFT from the run, the volume is placed at disk offset 0 and not flagged as rebuilt.
    // For example, with MftLcn 786432 and 4096-byte clusters, a $MFT record at 3222274048 gives
    // offset 1048576.
    if (MftRecOfs == 0 || MftLcn == 0) {
      offset = 0;
      v->setFlag(TVolumeFlag::flag_bsrebuilt, false);
    } else {
      offset = MftRecOfs - static_cast<int64_t>(bpc) * MftLcn;
      v->setFlag(TVolumeFlag::flag_bsrebuilt, true);
    }
    // An offset before the disk or past its end is not mounted, and the next cluster size is
    // tried.
    if (offset >= 0 && offset < diskSize) {
      v->setDiskOffset(offset);
      // Its label, when it has one, replaces this name.
      v->FName = TrFmtOr("core_ntfs_bootsectorrebuilt", "NTFS BS rebuilt at block %d", offset / disk->GetBlockSize());
      mounted = v->mount(true) && RunVolumeReadsRoot(v);
      LogFmt(TLogLevel::INFO,
             "DetectAndSaveFileRecords: volname=%s, ptr=%s, diskOfs=%d, MFTClus=%d, calcBytesPerClus=%d, mount "
             "result=%d (1=success)",
             v->FName, Sprintf("%p", static_cast<const void*>(v)), offset, MftLcn, bpc, static_cast<int>(mounted));
      // A failed mount is undone and its success flag cleared before the next cluster size is
      // tried.
      if (!mounted) {
        v->unmount();
        v->setFlag(TVolumeFlag::flag_mountSuccess, false);
      }
    }
    if (mounted) break;
    bpc = fromRoot ? 65536 : bpc / 2;
    fromRoot = false;
  }
  // The root counts as empty until a mounted root is shown to have children.
  v->setFlag(TVolumeFlag::flag_rootEmpty, true);
  if (!mounted) {
    Log(TLogLevel::ERROR, "DetectAndSaveFileRecords: no valid mount parameter combination detected");
  } else {
    LogFmt(TLogLevel::DEBUG, "DetectAndSaveFileRecords: successfull mounted at diskOffset=%d with these parameters:",
           v->getDiskOffset());
    v->Params->OutputValuesToLog();
    // The size comes from the cluster bitmap. For example, a 32768-byte bitmap with 4096-byte
    // clusters gives 32768×8×4096 = 1073741824 bytes.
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
    // The root is non-empty only if adding its children succeeds and yields at least one child.
    if (root && root->addChildren(0, 0) && root->getChildCount(true) > 0)
      v->setFlag(TVolumeFlag::flag_rootEmpty, false);
    else
      LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: volume \"%s\" diskofs=%d has empty root", v->FName,
             v->getDiskOffset());
  }
  const bool empty = v->hasFlag(TVolumeFlag::flag_rootEmpty);
  // A volume counts as the same when it has the same disk offset and the same four geometry
  // values.
  const int same = FindSameVolume(v);
  if (same >= 0) {
    TNTFSVolume* s = reconstructedVolumes[static_cast<size_t>(same)];
    LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: same volume \"%s\" at diskOfs=%d already exists in list.", s->FName,
           s->getDiskOffset());
    // The older volume gives way only when it has an empty root, the new one does not, and the
    // older one is not yet flagged as added to the GUI. It is then removed from every container
    // that holds it and deleted. In every other case the new volume is the one deleted, and
    // nothing is added.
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
  // The new volume's $MFT is mapped into MftRanges, so FindLostFilesScan no longer reads FILE
  // records inside it.
  if (!empty) {
    LogFmt(TLogLevel::INFO,
           "DetectAndSaveFileRecords: adding volume \"%s\" (rebuilt from sysfilelist) to reconstructedVolumes list",
           v->FName);
    v->setFlag(kOwnStructuresFlags, true);
    v->MapMFTToCollection(*MftRanges);
    found(v);
    reconstructedVolumes.push_back(v);
    FEngine->addVolume(TFileSystemType::NTFS, v);
    FEngine->fireItemChanged(FEngine->FRootItem);
  } else {
    LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: adding volume with empty root \"%s\" diskofs=%d to reconstructedVolumes",
           v->FName, v->getDiskOffset());
    // A volume with an empty root stays in the list, so FindSameVolume compares later rebuilds
    // against it, but it is not added to the engine.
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

// Re-parses a record for pooling, with its index root, and marks it shared. An extension record
// goes into BMFTNo under its base number, or is deleted if that number is 0. A base record with
// parent 0 is kept in UnnamedBaseRecords when it lacks a name but has a list; otherwise it is
// deleted. Every other record goes to AddToPools. A record kept in any of these places is owned
// there.
void TNTFSAnalyser::PoolRecord(const uint8_t* mem, uint32_t size, int64_t ofs) {
  TFileRecord* rec = TFileRecord::CreateFromMem(mem, size, PoolVolume, ofs, RF_INDEXROOT | RF_ATTRIBUTES | RF_COPYBODIES);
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

// Files a record by its own number in SMFTNo and by its parent in PMFTNo. The root, recognised by
// the name ".", is forced to number 5 and goes to Extra instead of PMFTNo. A record numbered 0
// whose large index is incomplete has its non-resident attributes read again first.
void TNTFSAnalyser::AddToPools(TFileRecord* rec) {
  TNTFSRecordPools* pools = RecordPools.get();
  const int64_t ofs = rec->Ofs;
  if (rec->FileName() == ".") rec->MFTNo = 5;
  if (rec->MFTNo == 0 && rec->IndexRoot && rec->IndexRoot->IsLargeIndex() && !rec->IndexRoot->IsComplete()) {
    Log(TLogLevel::DEBUG, "rec.ReInitAllNonResidentAttr");
    rec->ReInitAllNonResidentAttr(false);
    if (rec->IndexRoot->Allocation) rec->IndexRoot->Allocation->SetValid(true);
  }
  // Records numbered 0 are not filed by their own number.
  if (rec->MFTNo > 0) pools->SMFTNo->add(rec->MFTNo, rec);
  if (rec->MFTNo != 5)
    pools->PMFTNo->add(rec->ParentMFTNo(), rec);
  else
    pools->Extra.push_back(rec);
  LogFmt(TLogLevel::DEBUG, "DetectAndSaveFileRecords: rec added to pool: %s, MFTNo=%d, ParentMFTNo=%d, MFTofs=%d, diskOfs=%d",
         rec->FileName(), rec->MFTNo, rec->ParentMFTNo(), rec->Ofs, ofs);
  // Progress is logged once every 4096 records in PMFTNo.
  if (pools->PMFTNo->Count() % 4096 == 0)
    LogFmt(TLogLevel::INFO, "DetectAndSaveFileRecords: recordPoolPMFTNo.count=%d, recordPoolSMFTNo.count=%d, currOfs=%d",
           pools->PMFTNo->Count(), pools->SMFTNo->Count(), ofs);
  found(rec);
}

// Looks for a boot sector at each 512-byte step and handles at most one per call: the loop breaks
// after the first sector found, whether it was a duplicate or a new volume. A new volume is always
// listed, mounted or not. Always returns false.
bool TNTFSAnalyser::DetectAndSaveBootSectors() {
  try {
    const uint8_t* buf = FEngine->FScanBuffer.data();
    const int64_t bufSize = FEngine->FScanBuffer.getSize();
    TDisk* disk = ScanDisk();
    // A sector must start within the block and end within the buffer.
    const int64_t limit = static_cast<int64_t>(FEngine->scanEngineBlockSize) - 512;
    for (int64_t k = 0; k <= limit && k + 512 <= bufSize; k += 512) {
      const uint8_t* s = buf + k;
      if (!IsNTFSBootSector(s)) continue;
      // Asked only for a found sector: the look-up runs down the whole disk chain.
      const uint32_t bs = disk->GetBlockSize();
      const int64_t offset = FEngine->scanDiskOfs + k;
      const uint64_t bps = LE16(s + 0x0B);
      // Used only for the log. For example, 2097152 sectors of 512 bytes at offset 1048576 end at
      // 1074790399.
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
      // The geometry is taken from the copied boot sector, not from the scan buffer.
      v->Params->CalcParamsFromBootB();
      v->setAllocBlockSize(v->Params->BytesPerClus);
      v->setFlag(TVolumeFlag::flag_bsrebuilt, true);
      // A duplicate is freed, and the sectors after it in this window are not checked in this
      // call.
      if (FindSameVolume(v) >= 0) {
        LogFmt(TLogLevel::INFO, "DetectAndSaveBootSectors: volume at %d already exists in list", offset);
        delete v;
        break;
      }
      // An unmountable volume is still listed below, with an empty root.
      if (!v->mount(true)) {
        LogFmt(TLogLevel::ERROR, "DetectAndSaveBootSectors: volume at %d could not be mounted", offset);
        v->setFlag(TVolumeFlag::flag_rootEmpty, true);
      } else {
        found(v);
        TVolumeItem* root = v->getRootItem();
        if (!root || !root->addChildren(0, 0) || root->getChildCount(true) == 0) {
          v->setFlag(TVolumeFlag::flag_rootEmpty, true);
        } else {
          v->setFlag(kOwnStructuresFlags, true);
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

// Returns the index of the first listed volume, other than vol itself and skipping null entries,
// that has the same disk offset, cluster, sector, record and index-block sizes; names are not
// compared. Returns -1 when no volume matches.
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

// Records the disk offset of each attribute-list body start found at a 512-byte step, keyed by the
// reference the check returns. Up to 8 offsets are kept per reference. Once the map holds
// kMaxListBodies references, no further offsets are recorded, even for references already in it.
void TNTFSAnalyser::DetectListBodies() {
  const uint8_t* buf = FEngine->FScanBuffer.data();
  const int64_t bufSize = FEngine->FScanBuffer.getSize();
  const int64_t blockSize = std::min<int64_t>(FEngine->scanEngineBlockSize, bufSize);
  // A list body starts a cluster.
  for (int64_t off = 0; off < blockSize; off += 512) {
    uint64_t ref = 0;
    // The check may read past the block into the rest of the buffer, up to its end.
    if (!IsAttrListBodyStart(buf + off, static_cast<size_t>(bufSize - off), ref) || ListBodies.size() >= kMaxListBodies)
      continue;
    // The first sighting of a reference creates its entry.
    std::vector<int64_t>& at = ListBodies[ref];
    // Older copies of a list stay where it lay before it moved; a few are enough.
    if (at.size() < 8) at.push_back(FEngine->scanDiskOfs + off);
  }
}
