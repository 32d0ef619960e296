#pragma once
// The questions before a disk is written or the disk list made anew: a disk named the way a person finds
// it again (DISK numbers follow the order in which devices were found and change when one comes or
// goes), Return taking No, and the disks a new list would drop named before it drops them.

#include <string>
#include <vector>

#include "ui/views/disklistname.h"

class QWidget;
class TDisk;

// The disk's name as listed, then its device path (or the device it is a part of), the model of the drive
// it lies on where the name does not already hold it, and its size, one per line.
std::string DiskAsKnown(TDisk* disk);
// Asks text with Yes and No, Return taking No; true only on Yes.
bool ConfirmedDiskWrite(const std::string& text, QWidget* parent);
// False, after its log line and error box, when the device the disk lies on no longer holds the disk the
// list and its questions named (pulled, or another disk attached in its place since): nothing is then
// read or written. True for a disk on no device of the machine (an image file, a RAID set).
bool DiskStillAsListed(TDisk* disk, QWidget* parent);
// One line per disk that a new disk list drops: an image file by its name, a RAID set and a lost volume
// said to be one (the lost volume with the disk it was found on).
std::string DroppedDiskLines(const std::vector<TDisk*>& disks);
