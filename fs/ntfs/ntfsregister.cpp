/*
 * Registers NTFS by giving the engine two factories: one builds a TNTFSVolume for a disk, the
 * other a TNTFSAnalyser.
 */
#include "fs/ntfs/ntfsregister.h"

#include "engine/recoverymounter.h"
#include "fs/ntfs/ntfsanalyser.h"
#include "fs/ntfs/ntfsvolume.h"

void RegisterNTFSFileSystem() {
  RegisterFileSystemKind(
      TFileSystemType::NTFS,
      [](TDisk* disk, TScanParams* scanParams) -> TVolume* { return new TNTFSVolume(disk, scanParams); },
      [](TRecovery* engine) -> TAbstractAnalyser* { return new TNTFSAnalyser(engine); });
}
