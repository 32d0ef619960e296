#pragma once
// Helpers of the engine's item operations (save, wipe, folder report, search), whose bodies live in
// itemoperations.cpp as methods of TRecovery.

#include <ctime>
#include <string>

#include "engine/volumes.h"

class TDisk;
class TRecovery;
class TWipeParams;

// The "SearchResults" folder: lists found items without becoming their parent, so that their paths,
// their index in their own folder and their topmost ancestor stay what they were.
class TSearchResultsFolder : public TDummyVolumeItem {
public:
  TSearchResultsFolder(const std::string& name, TVolume* volume);

  // Appends without setParent and without touching FIndex.
  void listItem(TVolumeItem* item);
  // Forgets the found items below any of the given ones: wiping those folders frees what they hold.
  void forgetItemsBelow(const TVolumeItemList& list);
};

// After a wipe through the mounted file system: the names of the items the system removed that stay in
// their folders' removed entries, looked for with the program's own reader on the volume's device, are
// counted in the wipe parameters (FNamesLeftCount, FNamesLeft). Reads only.
void FindWipedNamesLeft(TRecovery* engine, TWipeParams* p);

// Replaces & < > " ' by their entities.
std::string HtmlEscape(const std::string& text);

// "MM/DD/YYYY hh:nn:ss" and "MM-DD-YYYY hh-nn-ss" of a Unix time in local time.
std::string WipeDeletionDateText(time_t when);
std::string WipeReportDateText(time_t when);
// The wipe report of a whole disk, written in one go into the wipe parameters' report stream: the disk,
// the date the wipe began, the method (zeros), the bytes overwritten of the disk's size and whether the
// disk was wiped, and a cancel.
void WriteDiskWipeReport(TRecovery* engine, TWipeParams* p, TDisk* disk, int64_t written, bool wiped, bool cancelled,
                         time_t started);
