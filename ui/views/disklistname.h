#pragma once
// A disk named as the disk lists show it, in the main window and in the RAID window's member lists alike.

#include <string>

class TDisk;

// The disk's name as the disk list shows it: a drive (named by the order it was found in, "DISK04") with
// its device ("DISK04  /dev/loop4"), a partition that the drive lists twice with the name of its other
// entry ("Part00 (Linux_Data) = loop4p1").
std::string DiskListName(TDisk* disk);
