#pragma once
// A disk named as the disk lists show it, in the main window and in the RAID window's member lists alike.

#include <string>

class TDisk;
class TVolume;

// The disk's name as the disk list shows it: a drive (named by the order it was found in, "DISK04") with
// its device ("DISK04  /dev/loop4"), a partition that the drive lists twice with the name of its other
// entry ("Part00 (Linux_Data) = loop4p1").
std::string DiskListName(TDisk* disk);
// The disk as the pages after the disk list name the one chosen: its list name, and for a volume the
// device or disk it lies on, so that two volumes of one name on two disks are told apart ("FRAGS (NTFS)
// /dev/sdc1", "FRAGS (NTFS) on walk.img").
std::string DiskPlaceName(TDisk* disk);
// The name the list gives the volume that begins at the disk's first block: its label and the kind of
// its file system ("KVEXT (ext2/3)"), the kind alone where it has no label; "" where no file system of
// the program's readers mounts there.
std::string VolumeListName(TDisk* disk);
// A volume named as the window names it to the user: its label, or words that say it has none in the
// user's language (never a reader's placeholder).
std::string VolumeNameShown(const TVolume* volume);
