/*
 * Pulls the readers' registration entry points together so one call registers the engine's own
 * kinds, each file-system reader named in the body, and the carving.
 */
#include "readers/registerreaders.h"

#include "carving/carvingregister.h"
#include "engine/recoverymounter.h"
#include "fs/exfat/exfatregister.h"
#include "fs/ext2/ext2register.h"
#include "fs/fat/fatregister.h"
#include "fs/hfs/hfsregister.h"
#include "fs/iso9660/iso9660register.h"
#include "fs/ntfs/ntfsregister.h"

void RegisterAllReaders() {
  RegisterEngineFileSystemKinds();
  RegisterFATFileSystem();
  RegisterExFATFileSystem();
  RegisterHFSFileSystem();
  RegisterExt2FileSystem();
  RegisterISOFileSystem();
  RegisterNTFSFileSystem();
  RegisterCarving();
}
