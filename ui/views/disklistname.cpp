#include "ui/views/disklistname.h"

#include "storage/disks.h"
#include "storage/platform/windisk.h"

std::string DiskListName(TDisk* disk) {
  if (!disk) return "";
  std::string text = disk->GetName();
  // A drive's number says nothing of which one it is; its device does, as the questions before a write
  // name it.
  if (dynamic_cast<TWinDisk*>(disk) && disk->GetIsPhysical())
    if (const std::string device = disk->GetDisplayPath(); !device.empty() && text.find(device) == std::string::npos)
      text += "  " + device;
  if (TDisk* twin = SamePartitionListedTwice(disk)) text += " = " + twin->GetName();
  return text;
}
