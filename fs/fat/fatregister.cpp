/*
 * Registers the FAT file system kind, with one factory that builds a TFATVolume from a disk and
 * scan parameters and another that builds a TFATAnalyser for a recovery engine.
 */
#include "fs/fat/fatregister.h"

#include "engine/recoverymounter.h"
#include "fs/fat/fatanalyser.h"
#include "fs/fat/fatvolume.h"

void RegisterFATFileSystem() {
  RegisterFileSystemKind(
      TFileSystemType::FAT, [](TDisk* disk, TScanParams* params) -> TVolume* { return new TFATVolume(disk, params); },
      [](TRecovery* engine) -> TAbstractAnalyser* { return new TFATAnalyser(engine); });
}
