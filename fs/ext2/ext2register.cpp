/*
 * Registers the EXT2 file-system kind with factories that build a TEXT2Volume for a disk and a
 * TEXT2Analyser for a recovery engine.
 */
#include "fs/ext2/ext2register.h"

#include "engine/recoverymounter.h"
#include "fs/ext2/ext2analyser.h"
#include "fs/ext2/ext2volume.h"

void RegisterExt2FileSystem() {
  RegisterFileSystemKind(
      TFileSystemType::EXT2, [](TDisk* disk, TScanParams* params) -> TVolume* { return new TEXT2Volume(disk, params); },
      [](TRecovery* engine) -> TAbstractAnalyser* { return new TEXT2Analyser(engine); });
}
