#include "fs/iso9660/iso9660register.h"

void RegisterISOFileSystem() {}
