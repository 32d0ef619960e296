/*
 * Holds the geometry of one NTFS volume: sector, cluster, file-record and index-block sizes, total
 * bytes, cluster count, and where $MFT and its mirror start. The constructor fills defaults from
 * the disk. CalcParamsFromBootB replaces them from the 512 bytes a caller has copied into
 * BootSector, while PrepareParams sets cluster size, index-block size and total bytes directly.
 * Every one of these paths ends by recomputing ClusPerFileRecordMinOneClus and CountOfClusters
 * from the new cluster size, so those two follow BytesPerClus. A field that fails its test gets a
 * fixed fallback, and CalcParamsFromBootB then reports the boot sector invalid.
 */
#include "fs/ntfs/ntfsparams.h"

#include <algorithm>
#include <exception>

#include "core/byteorder.h"
#include "storage/disks.h"

TNTFSParams::TNTFSParams(TDisk* disk) : TBaseObject("TNTFSParams"), Disk(disk) {
  const uint32_t bs = disk ? disk->GetBlockSize() : 512;
  BytesPerSectorBPB = static_cast<uint16_t>(bs);
  BytesPerClus = 4096;
  // Disks with sectors larger than 512 bytes get 4096-byte records and the rest get 1024; for
  // example, a 4096-byte-sector disk gives 4096.
  BytesPerFileRecord = bs > 512 ? 4096 : 1024;
  BytesPerIndexBlock = 4096;
  // A record smaller than a cluster still counts as one cluster: 1024 / 4096 gives 0, which is
  // raised to 1.
  ClusPerFileRecordMinOneClus = std::max<uint32_t>(1, BytesPerFileRecord / BytesPerClus);
  // Without a disk, TotalBytes is 0 and so is the cluster count.
  TotalBytes = disk ? disk->GetSize() : 0;
  CountOfClusters = TotalBytes / BytesPerClus;
}

// The clusters-per-record rule of the boot sector: v < 0x80 counts clusters, else 2^(256 - v).
static uint64_t SizeFromClusWord(uint32_t v, uint32_t bytesPerClus, int limit) {
  // Values below 0x80 count clusters; for example, 2 with 4096-byte clusters gives 8192 bytes.
  if (v < 0x80) return uint64_t(v) * bytesPerClus;
  // For 0xF6, e is 10 and the size is 1024 bytes.
  const int64_t e = 256 - static_cast<int64_t>(v);
  // An exponent above limit (12 for records, 16 for index blocks) falls back to 4096.
  if (e <= limit) {
    // Folding into 0..31 keeps the shift in range, and a word with its upper bytes set reads like
    // its low byte: 0xFFFFFFF6 gives e = -4294967030, whose remainder -22 becomes exponent 10, the
    // same as 0xF6.
    const int64_t exp = ((e % 32) + 32) % 32;
    return uint64_t(1) << exp;
  }
  return 4096;
}

// Fields are read in dependency order: sector size feeds cluster size, and cluster size feeds the
// record and index sizes and the cluster count. Every bad field is replaced and sets invalid, so
// one call both fills all fields and answers whether none needed correction.
bool TNTFSParams::CalcParamsFromBootB() {
  bool invalid = false;
  const int64_t diskSize = Disk ? Disk->GetSize() : 0;
  const uint32_t blockSize = Disk ? Disk->GetBlockSize() : 512;
  LogFmt(TLogLevel::DEBUG, "CalcParamsFromBootB: entered for NTFS volume %s, TotalBytes=%d --------------",
         Disk ? Disk->GetName() : std::string(), TotalBytes);
  // An exception leaves the fields set so far in place and answers false.
  try {
    uint32_t bps = LE16(BootSector + 0x0B);
    // The sector size must be a nonzero multiple of 512; otherwise the disk's block size stands
    // in.
    if (bps == 0 || bps % 512 != 0) {
      invalid = true;
      bps = blockSize;
      LogFmt(TLogLevel::ERROR, "CalcParamsFromBootB: BytesPerSectorBPB corrected: %d", bps);
    }
    BytesPerSectorBPB = static_cast<uint16_t>(bps);
    uint32_t spc = NtfsSectorsPerCluster(BootSector[0x0D]);
    // Accepts powers of two from 1 to 4096 sectors.
    auto validSpc = [](uint32_t s) { return s != 0 && s <= 4096 && (s & (s - 1)) == 0; };
    // A cluster beyond the largest NTFS cluster is corrected like a bad sectors-per-cluster value.
    if (!validSpc(spc) || uint64_t(spc) * bps > kNTFSMaxClusterSize) {
      invalid = true;
      // With 512-byte sectors, 8 sectors make a 4096-byte cluster.
      spc = 8;
      LogFmt(TLogLevel::ERROR, "CalcParamsFromBootB: SectorsPerCluster corrected: %d", spc);
    }
    BytesPerClus = spc * BytesPerSectorBPB;
    const uint64_t rec = SizeFromClusWord(LE32(BootSector + 0x40), BytesPerClus, 12);
    const uint64_t idx = SizeFromClusWord(LE32(BootSector + 0x44), BytesPerClus, 16);
    LogFmt(TLogLevel::DEBUG, "CalcParamsFromBootB: BytesPerFileRecord= %d (typ. 1024)", rec);
    LogFmt(TLogLevel::DEBUG, "CalcParamsFromBootB: BytesPerIndexBlock= %d (typ. 4096)", idx);
    // A record of 0 bytes or above the largest accepted record cannot be read.
    if (rec % 512 != 0 || rec == 0 || rec > kNTFSMaxRecordSize) {
      invalid = true;
      BytesPerFileRecord = 4096;
      LogFmt(TLogLevel::ERROR, "CalcParamsFromBootB: BytesPerFileRecord corrected: %d", BytesPerFileRecord);
    } else {
      BytesPerFileRecord = static_cast<uint32_t>(rec);
    }
    // Index blocks must be a multiple of 512 and at most 64 KiB; anything else becomes 4096.
    if (idx % 512 != 0 || idx > 65536) {
      invalid = true;
      BytesPerIndexBlock = 4096;
      LogFmt(TLogLevel::ERROR, "CalcParamsFromBootB: BytesPerIndexBlock corrected: %d", BytesPerIndexBlock);
    } else {
      BytesPerIndexBlock = static_cast<uint32_t>(idx);
    }
    uint64_t totalSectors = LE64(BootSector + 0x28);
    // A count of zero or above 2^48 sectors is replaced from the disk size; for example, a 1 GiB
    // disk with 512-byte sectors gives 2097152 sectors.
    if (totalSectors == 0 || totalSectors > (uint64_t(1) << 48)) {
      invalid = true;
      totalSectors = static_cast<uint64_t>(diskSize) / BytesPerSectorBPB;
      LogFmt(TLogLevel::ERROR,
             "CalcParamsFromBootB: error: lTotalSectors<=0; corrected to disk.size div BytesPerSectorBPB=%d",
             totalSectors);
    }
    TotalBytes = static_cast<int64_t>(totalSectors * BytesPerSectorBPB);
    // A mismatch is only logged, and TotalBytes keeps the boot sector's value.
    if (TotalBytes != diskSize)
      LogFmt(TLogLevel::WARNING, "CalcParamsFromBootB: warning: TotalSectors*BytesPerSector <> volume.disk.size: %d<>%d",
             TotalBytes, diskSize);
    ClusPerFileRecordMinOneClus = std::max<uint32_t>(1, BytesPerFileRecord / BytesPerClus);
    CountOfClusters = TotalBytes / BytesPerClus;
    LogFmt(TLogLevel::DEBUG,
           "CalcParamsFromBootB: ClusPerFileRecordMinOneClus=%d; totalBytes=%d, totalSectors=%d, countOfClusters=%d",
           ClusPerFileRecordMinOneClus, TotalBytes, totalSectors, CountOfClusters);
    // The starting LCNs of $MFT and $MFTMirr are taken as written, without a range test.
    MetaMftStartLcn = static_cast<int64_t>(LE64(BootSector + 0x30));
    MetaMftMirrorStartLcn = static_cast<int64_t>(LE64(BootSector + 0x38));
    LogFmt(TLogLevel::DEBUG, "CalcParamsFromBootB: MetaMftStartLcn=%d; MetaMftMirrorStartLcn=%d", MetaMftStartLcn,
           MetaMftMirrorStartLcn);
    BootSectorValid = !invalid;
    if (invalid)
      Log(TLogLevel::ERROR, "CalcParamsFromBootB: boot sector seems to be invalid!");
    else
      OutputValuesToLog();
  } catch (const std::exception& e) {
    LogFmt(TLogLevel::ERROR, "CalcParamsFromBootB: BLOCK1-EXCEPTION occured: %s at address: %p", e.what(),
           static_cast<const void*>(nullptr));
    BootSectorValid = false;
  }
  Log(TLogLevel::DEBUG, "CalcParamsFromBootB: done");
  return BootSectorValid;
}

// Sets the geometry without a boot sector. BytesPerFileRecord keeps its current value, and the
// $MFT and mirror LCNs are reset to 0.
void TNTFSParams::PrepareParams(uint32_t indexBlockSize, uint32_t bytesPerClus, int64_t totalBytes) {
  // Forcing a nonzero cluster size keeps the two divisions below from dividing by zero.
  if (bytesPerClus == 0 || bytesPerClus > kNTFSMaxClusterSize) {
    LogFmt(TLogLevel::DEBUG, "Prepareparams: aBytesPerClus=%d is wrong. Correcting to 4096.", bytesPerClus);
    bytesPerClus = 4096;
  }
  BytesPerClus = bytesPerClus;
  BytesPerIndexBlock = indexBlockSize;
  // An index-block size that is not a positive multiple of 512 becomes 4096.
  if (indexBlockSize == 0 || indexBlockSize % 512 != 0) {
    BytesPerIndexBlock = 4096;
    LogFmt(TLogLevel::DEBUG, "PrepareParams: BytesPerIndexBlock=0 corrected to BytesPerIndexBlock=%d",
           BytesPerIndexBlock);
  }
  ClusPerFileRecordMinOneClus = std::max<uint32_t>(1, BytesPerFileRecord / BytesPerClus);
  MetaMftStartLcn = 0;
  MetaMftMirrorStartLcn = 0;
  TotalBytes = totalBytes;
  CountOfClusters = totalBytes / BytesPerClus;
}

void TNTFSParams::OutputValuesToLog() {
  LogFmt(TLogLevel::DEBUG, "OutputValuesToLog: BytesPerSectorBPB=%d, BytesPerClus=%d", BytesPerSectorBPB, BytesPerClus);
  LogFmt(TLogLevel::DEBUG, "OutputValuesToLog: BytesPerIndexBlock=%d, BytesPerFileRecord=%d", BytesPerIndexBlock,
         BytesPerFileRecord);
  LogFmt(TLogLevel::DEBUG, "OutputValuesToLog: ClusPerFileRecordMinOneClus=%d", ClusPerFileRecordMinOneClus);
  LogFmt(TLogLevel::DEBUG, "OutputValuesToLog: MetaMftStartLcn=%d, MetaMftMirrorStartLcn=%d", MetaMftStartLcn,
         MetaMftMirrorStartLcn);
  LogFmt(TLogLevel::DEBUG, "OutputValuesToLog: TotalBytes=%d, CountOfClusters=%d", TotalBytes, CountOfClusters);
}
