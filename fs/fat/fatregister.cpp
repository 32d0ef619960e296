#include "fs/fat/fatregister.h"

void RegisterFATFileSystem() {}
