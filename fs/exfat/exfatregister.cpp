#include "fs/exfat/exfatregister.h"

void RegisterExFATFileSystem() {}
