#pragma once
// Where saved files may go: never onto the disk under recovery, and, as the settings say, not onto the
// volume or the disk of the running system. Compared by device identity, never by path prefix.

#include <string>
#include <vector>

class TDisk;

// False when destPath lies on a physical disk (or image file) beneath source; true without a source.
bool SavingPathSafe(const std::string& destPath, TDisk* source);
// entries: the disk list as the disk manager walks it, each disk followed by its partitions.
// True when path lies on the file system of the system volume.
bool SavingPathOnOSVol(const std::string& path, const std::vector<TDisk*>& entries);
// True when path lies on a physical disk that holds the system.
bool SavingPathOnOSDisk(const std::string& path, const std::vector<TDisk*>& entries);
// The language key of the refusal of a chosen save path, in the order the checks run; "" to accept.
std::string SaveTargetRefusal(const std::string& path, TDisk* source, const std::vector<TDisk*>& entries,
                              bool allowOSVolume, bool allowOSDisk);
