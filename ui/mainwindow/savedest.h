#pragma once
// Where saved files may go: never onto the disk under recovery, and, as the settings say, not onto the
// volume or the disk of the running system. Compared by device identity, never by path prefix.

#include <ctime>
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

// The language key of the refusal of a raw write onto target (copy, restore, wipe, refresh, clean-up),
// "" to allow: target holds what source reads (the copy's source; nullptr for the others), or a disk of
// the list that reads an image file, also through the device under the file. A disk read through target
// itself (a partition found inside an image) is target's own content, not a source.
std::string WriteTargetRefusal(TDisk* target, TDisk* source, const std::vector<TDisk*>& entries);

// A date-time pattern filled in: YYYY and YY the year, MM the month, DD the day, hh the hour, nn the minute
// and ss the second (letters in either case); everything else is copied.
std::string FormatSaveDateTime(const std::string& pattern, const struct tm& when);
// The proposed save folder: base, the folder name made valid and, when asked, a time-stamped subfolder
// whose name begins with a blank. Always ends in a path delimiter.
std::string DefaultSavePath(const std::string& base, const std::string& folderName, bool addDateTime,
                            const std::string& dateTimeFormat, const struct tm& when);
