/*
 * Registers HFS with the mounter through two factories: one makes a THFSVolume for a disk, the
 * other a THFSAnalyser for an engine.
 */
#include "fs/hfs/hfsregister.h"

#include "engine/recoverymounter.h"
#include "fs/hfs/hfsanalyser.h"
#include "fs/hfs/hfsvolume.h"

void RegisterHFSFileSystem() {
  RegisterFileSystemKind(
      TFileSystemType::HFS, [](TDisk* disk, TScanParams* params) -> TVolume* { return new THFSVolume(disk, params); },
      [](TRecovery* engine) -> TAbstractAnalyser* { return new THFSAnalyser(engine); });
}
