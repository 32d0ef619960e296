// The NTFS scan plug-in: what the engine calls for each scan, and the lost-volume scan. The deleted-file scan,
// the lost-file scan's detection and its end each have a source of their own.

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
#include "fs/ntfs/ntfsdeletedlist.h"
#include "fs/ntfs/ntfsindex.h"
#include "fs/ntfs/ntfsitems.h"
#include "fs/ntfs/ntfsscanparts.h"
#include "fs/ntfs/ntfsutils.h"
#include "fs/ntfs/ntfsvolume.h"
#include "storage/cacheddisk.h"
#include "storage/partition.h"

TNTFSAnalyser::TNTFSAnalyser(TRecovery* engine) : TAbstractAnalyser(engine, "TNTFSAnalyser") {
  Log(TLogLevel::DEBUG, "Create");
  Log(TLogLevel::DEBUG, "Create: done");
}

TNTFSAnalyser::~TNTFSAnalyser() {
  DeletedList.reset();
  // A scan that never reached its end still frees what it collected.
  FreeLostFileScan();
  Log(TLogLevel::DEBUG, "Destroy: done");
}

TNTFSVolume* TNTFSAnalyser::DeletedVolume() const { return dynamic_cast<TNTFSVolume*>(FEngine->FAnalyseVolume); }

void TNTFSAnalyser::scanBegin() {
  Log(TLogLevel::DEBUG, "ScanBegin");
  scanInternCanceled = false;
  DeletedList.reset();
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

TDisk* TNTFSAnalyser::ScanDisk() const { return FEngine->FDisk; }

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
