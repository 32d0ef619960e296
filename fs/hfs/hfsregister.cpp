#include "fs/hfs/hfsregister.h"

void RegisterHFSFileSystem() {}
