#pragma once
// The program's own files (its log, its settings, its temporary files, its reports, printed reports, the
// disk viewer's saved selections and the bad-block list) never go onto a disk read in this run: a file
// written there may take the very clusters of the files being recovered. The engine names the disk it
// reads; every file and folder of ours is made through the opener below, which asks first.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "core/streams.h"
#include "core/unicodestream.h"

// Whether a path lies on a disk being read.
using TSourceTest = std::function<bool(const std::string& path)>;

// The disk being read changes (null: none any more); name is how the person knows it, for telling why a
// place is refused. Every disk read in this run is kept: one read earlier may still hold files the person
// has not saved yet. The watchers run afterwards, on the calling thread.
void SetRecoverySource(TSourceTest test, std::string name = "");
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

// ---- The opener of our files ----

// The question the opener asks: the place lies on a disk read in this run. disk gets the name that disk
// was chosen under (empty when it came without one).
bool OwnPlaceRefused(const std::string& path, std::string* disk = nullptr);

enum class TOwnOpen {
  Create,  // made, or emptied when it is there
  Append,  // made when missing, written at its end
  Unique,  // made new and private (0600) under the path with its trailing "XXXXXX" made unique
};

// A file of ours opened for writing: Handle (close-on-exec, the caller's to close) and the Path it has.
// Refused: the place lies on a disk read in this run (Disk names it) and nothing was written; else Error
// is the system's errno.
struct TOwnFile {
  int Handle = -1;
  std::string Path;
  bool Refused = false;
  std::string Disk;
  int Error = 0;
  explicit operator bool() const { return Handle >= 0; }
};
// askedAndAllowed: the person was asked, the disk named, and said Yes to this place (nothing else may
// write there).
TOwnFile OpenOwnFile(const std::string& path, TOwnOpen how, mode_t mode = 0666, bool askedAndAllowed = false);

// A folder of ours with every missing parent, asked about as a file is (Handle stays -1). Unique makes a
// new private folder under the path with its trailing "XXXXXX" replaced; Create makes the folder unless
// it is there.
TOwnFile MakeOwnFolder(const std::string& path, TOwnOpen how = TOwnOpen::Create, bool askedAndAllowed = false);

// Raised by TOwnFileStream for a place on a disk read in this run.
class EOwnPlaceRefused : public EFCreateError {
public:
  EOwnPlaceRefused(const std::string& path, std::string disk);
  const char* ClassName() const noexcept override { return "EOwnPlaceRefused"; }
  std::string Path, Disk;
};

// A file of ours as a stream, made or emptied through OpenOwnFile. Raises EOwnPlaceRefused for a place on
// a disk read in this run, EFCreateError when the file cannot be made.
class TOwnFileStream : public THandleStreamUNC {
public:
  explicit TOwnFileStream(const std::string& path, const char* className = "TOwnFileStream");
  ~TOwnFileStream() override;

  const std::string FileName;
};
