#include "fs/ntfs/ntfsregister.h"

void RegisterNTFSFileSystem() {}
