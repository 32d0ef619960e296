#include "fs/ntfs/ntfsvolume.h"

void TNTFSVolume::AddRootItem() {}

void TNTFSVolume::DropRootItem() {}
