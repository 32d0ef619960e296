#include "fs/ext2/ext2register.h"

void RegisterExt2FileSystem() {}
