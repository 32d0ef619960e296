#pragma once
// The program's own files (its log, its settings, its temporary files and its reports) never go onto the
// disk a recovery reads: a file written there may take the very clusters of the files being recovered.
// The engine names the disk it reads; every writer of a file of ours asks here first.

#include <functional>
#include <string>
#include <vector>

// Whether a path lies on a disk being read.
using TSourceTest = std::function<bool(const std::string& path)>;

// The disk being read changes (null: none any more). Every disk read in this run is kept: one read earlier
// may still hold files the person has not saved yet. The watchers run afterwards, on the calling thread.
void SetRecoverySource(TSourceTest test);
// A disk was chosen in this run.
bool RecoverySourceKnown();
// The path lies on the disk being read now.
bool LiesOnRecoverySource(const std::string& path);
// The path lies on a disk read at any time of this run.
bool LiesOnAnyRecoverySource(const std::string& path);

// Runs after each change of the disk being read; answers an id for RemoveSourceWatcher.
int AddSourceWatcher(std::function<void()> watcher);
void RemoveSourceWatcher(int id);

// The places of our files, by what they hold ("log", "settings", "temp"); an empty path forgets one. The
// window tells the person once when the disk being read holds any of them.
void SetOwnPlace(const std::string& what, const std::string& path);
struct TOwnPlace {
  std::string What, Path;
};
// The places that lie on the disk being read: the first time any do in this run, then never again.
std::vector<TOwnPlace> TakeOwnPlacesOnSourceNotice();

// A new run: no disk read yet, nothing told (the program body's start; tests).
void ResetRecoverySources();
