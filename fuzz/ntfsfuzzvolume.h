#pragma once
// A small in-memory disk with an NTFS volume of 512-byte clusters over it, for the NTFS fuzz targets.

#include <memory>

#include "fs/ntfs/filerecord.h"
#include "fs/ntfs/ntfsvolume.h"
#include "tests/support/fakedisk.h"

struct TNTFSFuzzVolume {
  TNTFSFuzzVolume() : Disk(2048) {
    Disk.KeepCallLog = false;
    Disk.open(false);
    Volume = std::make_unique<TNTFSVolume>(&Disk, nullptr);
    Volume->Params->PrepareParams(4096, 512, 2048 * 512);
    Volume->TVolume::setAllocBlockSize(512);
    Volume->ClusBitmap.assign(256, 0x0F);
    Volume->clusbitmapsize = 256;
  }
  ~TNTFSFuzzVolume() {
    Volume.reset();
    Disk.close();
  }
  // Reads what a caller of the record would read: data, streams, the cluster verdict and the clusters.
  static void Exercise(TFileRecord* rec) {
    static thread_local std::vector<uint8_t> buf(65536);
    int64_t pos = 0;
    uint32_t got = 0;
    rec->ReadData(pos, 65536, buf.data(), 65536, got, true);
    (void)rec->FileName();
    (void)rec->ParentMFTNo();
    for (auto& s : rec->StreamList()) {
      if (s.second) s.second->ReadNonResidentBody(buf.data(), 4096, 0, 4096, false, true);
    }
    rec->CheckDataClusters();
    // The clusters a deleted file is read from lie on the volume.
    for (const TFileRecord::TClusterRun& run : rec->DataClusters())
      if (run.Lcn < 0 || run.Count <= 0 || run.Lcn + run.Count > 2048) __builtin_trap();
    if (rec->dataObj) (void)rec->dataObj->FirstLCN();
  }
  TFakeDisk Disk;
  std::unique_ptr<TNTFSVolume> Volume;
};
