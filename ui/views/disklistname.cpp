#include "ui/views/disklistname.h"

#include "core/lang.h"
#include "engine/recoverymounter.h"
#include "engine/volumes.h"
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

std::string DiskPlaceName(TDisk* disk) {
  std::string text = DiskListName(disk);
  if (!disk || disk->GetIsPhysical()) return text;
  // A volume the system lists has a device of its own; one found on a disk lies on that disk.
  if (dynamic_cast<TWinDisk*>(disk)) {
    const std::string device = disk->GetDisplayPath();
    if (!device.empty() && text.find(device) == std::string::npos) text += "  " + device;
    return text;
  }
  TDisk* parent = disk->ParentDisk();
  if (parent && parent != disk) return TrFmt("vol_on", text, DiskListName(parent));
  return text;
}

namespace {
// The kinds' names as the result views name them.
std::string KindName(TFileSystemType kind) {
  switch (kind) {
    case TFileSystemType::FAT: return Tr("class_TFATVolumeItem");
    case TFileSystemType::ExFAT: return Tr("class_TExFATVolumeItem");
    case TFileSystemType::NTFS: return Tr("class_TNTFSVolumeItem");
    case TFileSystemType::HFS: return Tr("class_THFSVolumeItem");
    case TFileSystemType::ISO: return Tr("class_TISOVolumeItem");
    case TFileSystemType::EXT2: return Tr("class_TEXT2VolumeItem");
    default: return FileSystemName(kind);
  }
}
}  // namespace

std::string VolumeListName(TDisk* disk) {
  TFileSystemType kind = TFileSystemType::None;
  std::string label;
  if (!TRecoveryMounter::MountsDirectly(disk, &kind, &label)) return "";
  return label.empty() ? KindName(kind) : label + " (" + KindName(kind) + ")";
}

std::string VolumeNameShown(const TVolume* volume) {
  const std::string label = volume ? VolumeLabel(*volume) : std::string();
  return label.empty() ? Tr("vol_noname") : label;
}
