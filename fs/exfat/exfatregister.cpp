/*
 * Registers exFAT with the recovery engine: one factory makes a TExFATVolume for a disk and scan
 * parameters, the other an analyser.
 */
#include "fs/exfat/exfatregister.h"

#include "engine/recoverymounter.h"
#include "fs/exfat/exfatanalyser.h"
#include "fs/exfat/exfatvolume.h"

void RegisterExFATFileSystem() {
  RegisterFileSystemKind(
      TFileSystemType::ExFAT,
      [](TDisk* disk, TScanParams* params) -> TVolume* { return new TExFATVolume(disk, params); },
      [](TRecovery* engine) -> TAbstractAnalyser* { return new TexFATAnalyser(engine); });
}
