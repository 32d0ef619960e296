#include "storage/cacheddisk.h"
#include "storage/disks.h"
#include "storage/fssimdisk.h"
#include "storage/imagedisk.h"
#include "storage/platform/windisk.h"

std::string DiskTypeName(TDisk* disk) {
  // The most specific kind wins, as the tests below run from the general to the specific.
  std::string name = "Unknown type";
  if (!disk) return name;
  name = "TDisk";
  if (dynamic_cast<TCachedDisk*>(disk)) name = "TCachedDisk";
  if (dynamic_cast<TWinDisk*>(disk)) name = "TWinDisk";
  if (dynamic_cast<TImageDisk*>(disk)) name = "TImageDisk";
  if (dynamic_cast<TFileSystemSimDisk*>(disk)) name = "TFileSystemSimDisk";
  if (dynamic_cast<TSparseDisk*>(disk)) name = "TSparseDisk";
  return name;
}
