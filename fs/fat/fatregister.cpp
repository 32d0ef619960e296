#include "fs/fat/fatregister.h"

#include "engine/recoverymounter.h"
#include "fs/fat/fatvolume.h"

void RegisterFATFileSystem() {
  RegisterFileSystemKind(
      TFileSystemType::FAT, [](TDisk* disk, TScanParams* params) -> TVolume* { return new TFATVolume(disk, params); },
      nullptr);
}
