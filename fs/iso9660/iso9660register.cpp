/*
 * Registers the ISO file system kind: a factory for TISOVolume on a disk and one for the
 * TISOAnalyser that scans for lost ISO data.
 */
#include "fs/iso9660/iso9660register.h"

#include "engine/recoverymounter.h"
#include "fs/iso9660/isoanalyser.h"
#include "fs/iso9660/isovolume.h"

void RegisterISOFileSystem() {
  RegisterFileSystemKind(
      TFileSystemType::ISO, [](TDisk* disk, TScanParams* params) -> TVolume* { return new TISOVolume(disk, params); },
      [](TRecovery* engine) -> TAbstractAnalyser* { return new TISOAnalyser(engine); });
}
