/*
 * Presents a folder of the running system as a volume whose items are its files and folders, and
 * wipes them. TOSVolume::mount makes a root item from the disk's path. TOSVolumeItem lists
 * children without following links and reads through a descriptor it opens when first needed,
 * keeping the mode it opened it in. wipe sends a file to wipeFile (overwrite, flush, truncate,
 * rename, delete) and a folder to wipeFolder, which calls wipe on each child. Writes, flushes and
 * truncates go through the TOSFileOps that SetOSFileOps installs.
 */
#include "engine/osvolume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>

#include "core/unicodestream.h"
#include "storage/disks.h"

using enum TLogLevel;

// ---------------------------------------------------------------------------------------------------
// File calls of the wipe

ssize_t TOSFileOps::Write(int fd, const void* buffer, size_t count, off_t offset) {
  ssize_t n;
  // The write is retried only while a signal interrupts it. A short count is returned as it is,
  // and wipeFile loops for the rest.
  do {
    n = ::pwrite(fd, buffer, count, offset);
  } while (n < 0 && errno == EINTR);
  return n;
}

int TOSFileOps::DataSync(int fd) { return ::fdatasync(fd); }

int TOSFileOps::Truncate(int fd, off_t length) { return ::ftruncate(fd, length); }

namespace {

TOSFileOps RealFileOps;
TOSFileOps* FileOps = &RealFileOps;

// Renames path to a free random 8.3 name in the same folder without ever replacing an entry.
bool RenameToRandomName(const std::string& path, const std::string& folder, std::string& renamed) {
  // Up to 16 random names are tried. Only a clash (EEXIST) leads to another try; any other failure
  // ends at once, and the caller then goes on with the old path.
  for (int attempt = 0; attempt < 16; ++attempt) {
    renamed = folder + RandomShortName();
    if (RenameFileUNC(path, renamed)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

// Answers the ops in use until now so a caller can put them back; a null puts the real calls back.
TOSFileOps* SetOSFileOps(TOSFileOps* ops) {
  TOSFileOps* previous = FileOps;
  FileOps = ops ? ops : &RealFileOps;
  return previous;
}

std::string RandomShortName() {
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> letter(0, 25);
  std::string name(12, 'A');
  for (char& c : name) c = static_cast<char>('A' + letter(random));
  // Twelve letters with a dot put at index 8 give eight letters, the dot and three letters, as in
  // an 8.3 name.
  name[8] = '.';
  return name;
}

// ---------------------------------------------------------------------------------------------------
// TOSVolume

TOSVolume::TOSVolume(TDisk* disk, TScanParams* scanParams, const char* className)
    : TVolume(disk, scanParams, className) {
  try {
    if (!disk) return;
    FName = disk->GetName();
    // Without a disk name the path is used, minus trailing slashes: "/mnt/data//" gives
    // "/mnt/data", while "/" stays as it is because one character is always kept.
    if (FName.empty()) {
      FName = disk->GetPath();
      while (FName.size() > 1 && FName.back() == '/') FName.pop_back();
    }
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "TOSVolume.Create: EXCEPTION occured: %s at address: %p", e.what(),
                   static_cast<const void*>(this));
  }
}

bool TOSVolume::mount(bool addRootItem) {
  bool result = TVolume::mount(addRootItem);
  Log(INFO, "TOSVolume::mount entered");
  try {
    std::string path = FDisk ? FDisk->GetPath() : "";
    // A trailing slash lets child paths be joined directly; "/" and an empty path are left as they
    // are.
    if (path != "/" && !path.empty() && path.back() != '/') path += '/';
    LogFmt(INFO, "diskPath=%s", path);
    if (!path.empty()) {
      // Stored directly: the root item of a folder tree does not carry IS_FS_ROOT.
      if (addRootItem) {
        // A second mount replaces the root; one that no parent holds would otherwise be lost.
        if (TVolumeItem* old = FRoot) {
          FRoot = nullptr;
          // A root that a parent holds is left for that parent to free.
          if (!old->getParent()) delete old;
        }
        FRoot = new TOSVolumeItem(FName, path, this, true, 0);
      }
      // Where the path is not empty, the base mount's result is replaced by whether the folder
      // exists; that answer also sets flag_mountSuccess.
      result = DirectoryExistsUNC(path);
    }
  } catch (const std::exception& e) {
    LogFmt(ERROR, "TOSVolume.mount: EXCEPTION occured: %s at address: %p", e.what(), static_cast<const void*>(this));
  }
  setFlag(TVolumeFlag::flag_mountSuccess, result);
  LogFmt(DEBUG, "TOSVolume::mount done, result=%d (1=success)", result ? 1 : 0);
  return result;
}

// ---------------------------------------------------------------------------------------------------
// TOSVolumeItem

TOSVolumeItem::TOSVolumeItem(const std::string& name, const std::string& folderPath, TVolume* volume,
                             bool isContainer, int64_t size, const char* className)
    : TVolumeItem(name, volume, isContainer, className), FSize(size), FFolderPath(folderPath) {
  // The folder path always ends in a slash, so a name can be appended to it.
  if (!FFolderPath.empty() && FFolderPath.back() != '/') FFolderPath += '/';
}

TOSVolumeItem::~TOSVolumeItem() { ReleaseHandle(); }

bool TOSVolumeItem::isVolumeRoot() const { return FVolume && FVolume->getRootItem() == this; }

void TOSVolumeItem::AutoOpenHandle(uint16_t mode) {
  // A descriptor already open in the asked mode is reused; any other is closed first, so going
  // from read to write reopens the file.
  if (FHandle >= 0 && FHandleMode == mode) return;
  ReleaseHandle();
  const std::string path = getOSPath();
  // Only a regular file is opened: a link is not followed, and a pipe or device never blocks or is written.
  const int access = (mode & 3) == fmOpenWrite ? O_WRONLY : ((mode & 3) == fmOpenReadWrite ? O_RDWR : O_RDONLY);
  int fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  FOpenError = fd < 0 ? errno : 0;
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // A folder gives EISDIR and any other kind that is not a regular file gives EINVAL.
      // FOpenError keeps the code, and wipeFile reports it as its reason.
      FOpenError = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
      ::close(fd);
      fd = -1;
    }
  }
  if (fd < 0) {
    Logger->LogFmt(ERROR, "TOSVolumeItem.AutoOpenHandle: error creating handle for %s (%s)", path, std::strerror(FOpenError));
    return;
  }
  FHandle = fd;
  FHandleMode = mode;
}

void TOSVolumeItem::ReleaseHandle() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FHandleMode = 0;
}

int32_t TOSVolumeItem::readData(int64_t offset, void* buffer, int32_t count) {
  // Folders and empty or negative requests read nothing. 0 stands both for those and for a failed
  // open or read.
  if (isContainer() || !buffer || count <= 0 || offset < 0) return 0;
  try {
    AutoOpenHandle(fmOpenRead);
    if (FHandle < 0) return 0;
    ssize_t n;
    do {
      // pread reads at the given offset without moving the descriptor's position.
      n = ::pread(FHandle, buffer, static_cast<size_t>(count), offset);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : static_cast<int32_t>(n);
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "TOSVolumeItem.readData: EXCEPTION occured: %s at address: %p", e.what(),
                   static_cast<const void*>(this));
    return 0;
  }
}

bool TOSVolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  if (!isContainer()) return false;
  Logger->LogFmt(DEBUG, "====== TOSVolumeItem.addChildren called for: %s ", FName);
  const bool root = isVolumeRoot();
  // The root lists its stored folder path; any other item lists its OS path with a slash added.
  const std::string folder = root ? FFolderPath : getOSPath() + "/";
  try {
    // The mounted folder itself may be reached through a link; nothing below it is.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (root ? 0 : O_NOFOLLOW));
    // On success fdopendir takes over fd, so only a failed fdopendir closes it by hand. The
    // unique_ptr closes the stream on every way out.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fd >= 0 ? ::fdopendir(fd) : nullptr, ::closedir);
    if (!dir) {
      if (fd >= 0) ::close(fd);
      Logger->LogFmt(ERROR, "TOSVolumeItem.addChildren: cannot list %s", folder);
    } else {
      while (struct dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // Each entry is looked at relative to the open folder, without following a link. An entry
        // removed between readdir and fstatat is skipped.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          Logger->LogFmt(DEBUG, "TOSVolumeItem.addChildren: %s vanished while listed", name);
          continue;
        }
        // Only real folders are folders, and only regular files have data to read.
        const bool isFolder = S_ISDIR(st.st_mode);
        // Only regular files get a size; links, devices and the rest are listed with size 0.
        const int64_t size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
        auto* child = new TOSVolumeItem(name, folder, FVolume, isFolder, size);
        // Times at 0, before 1970, or past what 32 bits hold are stored as 0.
        child->FModifiedTime = st.st_mtime > 0 && st.st_mtime <= INT64_C(0xFFFFFFFF) ? static_cast<uint32_t>(st.st_mtime) : 0;
        // A child that addChild refuses is freed here.
        if (!addChild(child)) {
          delete child;
          continue;
        }
        Logger->LogFmt(DEBUG, "TOSVolumeItem.addChildren: item %s added", name);
        // Each call goes one level deeper until maxLevel, so addChildren(0, 0) lists only this
        // folder.
        if (level < maxLevel) child->addChildren(level + 1, maxLevel);
      }
    }
  } catch (const std::exception& e) {
    Logger->LogFmt(ERROR, "TOSVolumeItem.addChildren: EXCEPTION occured: %s at address: %p", e.what(),
                   static_cast<const void*>(this));
  }
  Logger->Log(DEBUG, "====== TOSVolumeItem.addChildren done");
  // The base addChildren runs even when the folder could not be listed, and every container
  // answers true.
  TVolumeItem::addChildren(level, maxLevel);
  return true;
}

int32_t TOSVolumeItem::wipe(TWipeParams* p) {
  // Without params or a buffer nothing is reported to p; every other case ends with itemDone.
  if (!p || !p->FBuffer) return TWipeResult::NotWiped;
  int32_t result = TWipeResult::NotWiped;
  std::string why;
  // A cancel before the start and the volume root are reported as done without touching anything.
  if (p->cancelOperation) {
    result = TWipeResult::CancelledBeforeBegin;
  } else if (isVolumeRoot()) {
    result = TWipeResult::VolumeRoot;
  } else {
    Logger->LogFmt(INFO, "TOSVolumeItem.wipe: wiping %s", FName);
    p->FCurrentItem = this;
    p->FCurrentItemText = getOSPath();
    p->itemBegin(this);
    const char* what = isContainer() ? "folder" : "file";
    try {
      result = isContainer() ? wipeFolder(p, why) : wipeFile(p, why);
    } catch (const std::exception& e) {
      Logger->LogFmt(ERROR, "TOSVolumeItem.wipe: %s wipe EXCEPTION occured: %s at address: %p", what, e.what(),
                     static_cast<const void*>(this));
      // A throw may leave the write handle open, so it is closed before the result is reported.
      ReleaseHandle();
      result = TWipeResult::NotWiped;
      why = e.what();
    }
  }
  p->FResult = result;
  p->FCurrentItem = this;
  // A folder's children named themselves meanwhile: the folder's own line and note carry its own path.
  p->FCurrentItemText = getOSPath();
  p->FSystemText = why;
  p->itemDone(this);
  return result;
}

int32_t TOSVolumeItem::removeWithoutOpening(TWipeParams* p, const std::string& path, std::string& why) {
  // unlink removes the entry itself; a link's target is left alone.
  if (::unlink(path.c_str()) != 0) {
    why = std::strerror(errno);
    Logger->LogFmt(ERROR, "TOSVolumeItem.wipe: cannot remove %s (%s)", path, why);
    return TWipeResult::NotWiped;
  }
  setFlag(TVolumeItemFlag::WIPED, true);
  p->noteRemoved(FFolderPath, FName);
  ++p->FItemsProcessed;
  return TWipeResult::WipeOk;
}

int32_t TOSVolumeItem::wipeFile(TWipeParams* p, std::string& why) {
  const std::string path = getOSPath();
  struct stat st {};
  // lstat sees a link as a link, not as its target.
  if (::lstat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return TWipeResult::NotWritable;
  }
  if (S_ISDIR(st.st_mode)) {
    why = std::strerror(EISDIR);
    return TWipeResult::NotWiped;
  }
  // Links, pipes, sockets and device nodes hold no data of their own: they go without being opened.
  if (!S_ISREG(st.st_mode)) return removeWithoutOpening(p, path, why);

  FileSetAttrUNC(path, 0);
  AutoOpenHandle(fmOpenWrite);
  if (FHandle < 0) {
    why = std::strerror(FOpenError);
    return TWipeResult::NotWritable;
  }
  // The size now, not the one listed: the file may have grown since.
  struct stat open {};
  if (::fstat(FHandle, &open) != 0) {
    why = std::strerror(errno);
    ReleaseHandle();
    return TWipeResult::NotWiped;
  }
  int64_t remaining = static_cast<int64_t>(open.st_size);
  int64_t offset = 0;
  ssize_t written = 1;
  // The loop ends once the whole size is written, or on a write of 0 bytes or an error. Each pass
  // writes at most FBufferSize bytes from the same buffer: 10 MiB with a 4 MiB buffer takes writes
  // of 4, 4 and 2 MiB.
  while (remaining > 0 && written > 0) {
    const size_t chunk = static_cast<size_t>(std::min<int64_t>(p->FBufferSize, remaining));
    written = FileOps->Write(FHandle, p->FBuffer, chunk, offset);
    if (written < 0) why = std::strerror(errno);
    if (written > 0) {
      remaining -= written;
      offset += written;
      p->TotalBytesProcessed += written;
    }
    // A cancel is checked after each chunk; it closes the handle and answers NotWiped, leaving the
    // file partly overwritten.
    if (p->checkCancel(this)) {
      ReleaseHandle();
      return TWipeResult::NotWiped;
    }
    p->progress(this);
  }
  // A file whose writing stopped early keeps its name and data and is reported
  // NotOverwrittenCompletely.
  int32_t result = TWipeResult::NotOverwrittenCompletely;
  if (remaining == 0) {
    // The pattern must reach the medium before the truncate drops the dirty pages.
    if (FileOps->DataSync(FHandle) != 0) {
      why = std::strerror(errno);
      Logger->LogFmt(ERROR, "TOSVolumeItem.wipe: flushing %s failed (%s)", path, why);
      ReleaseHandle();
      ++p->FItemsProcessed;
      return TWipeResult::NotOverwrittenCompletely;
    }
    // The truncate's result is not checked; the rename and delete follow either way.
    FileOps->Truncate(FHandle, 0);
    ReleaseHandle();
    result = TWipeResult::OverwrittenNotDeleted;
    std::string renamed;
    // The renamed entry is deleted when the rename worked, else the old name. Where deleting fails
    // the result stays OverwrittenNotDeleted.
    const bool deleted = RenameToRandomName(path, FFolderPath, renamed) ? DeleteFileUNC(renamed) : DeleteFileUNC(path);
    if (deleted) {
      result = TWipeResult::WipeOk;
      setFlag(TVolumeItemFlag::WIPED, true);
      p->noteRemoved(FFolderPath, FName);
    } else {
      why = std::strerror(errno);
    }
  } else {
    ReleaseHandle();
  }
  // Only files that got past opening and writing without a cancel are counted here.
  ++p->FItemsProcessed;
  return result;
}

int32_t TOSVolumeItem::wipeFolder(TWipeParams* p, std::string& why) {
  const std::string path = getOSPath();
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    why = std::strerror(errno);
    return TWipeResult::NotWiped;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = std::strerror(ENOTDIR);
    return TWipeResult::NotWiped;
  }
  // A folder never listed is listed one level deep first, so its children can be wiped.
  if (FChildren.Count() == 0) addChildren(0, 0);
  for (uint32_t i = 0; i < FChildren.Count(); ++i) {
    TVolumeItem* child = FChildren.Get(i);
    if (!child) continue;
    // The shared depth goes up for each child and down after it. Past MaxWalkDepth the child is
    // skipped and the whole wipe is cancelled.
    if (++p->FDepth > MaxWalkDepth) {
      LogFmt(ERROR, "maximum recursion depth=%d reached. Fatal error- exiting!", p->FDepth);
      p->cancelOperation = true;
    } else {
      int32_t childResult = TWipeResult::NotWiped;
      try {
        // An exception from a child is dropped, and the child counts as NotWiped.
        childResult = child->wipe(p);
      } catch (...) {
      }
      // Only a child wiped in full has its slot set to null before Compact; the others stay
      // listed.
      if (childResult == TWipeResult::WipeOk) FChildren.Set(i, nullptr);
    }
    --p->FDepth;
    if (p->checkCancel(this)) break;
  }
  FChildren.Compact();
  FChildren.FModified = true;
  // A cancelled walk, or any child left, keeps the folder in place.
  if (p->cancelOperation) return TWipeResult::NotWiped;
  if (FChildren.Count() > 0) return TWipeResult::FolderHasChildren;

  std::string renamed;
  // The folder is renamed first, and rmdir works on whichever name it has now.
  const bool wasRenamed = RenameToRandomName(path, FFolderPath, renamed);
  const std::string& current = wasRenamed ? renamed : path;
  if (::rmdir(current.c_str()) == 0) {
    setFlag(TVolumeItemFlag::WIPED, true);
    p->noteRemoved(FFolderPath, FName);
    return TWipeResult::WipeOk;
  }
  const int error = errno;
  why = std::strerror(error);
  // Entries that appeared after the listing were never overwritten: they stay, and so does the folder's name.
  if (error == ENOTEMPTY || error == EEXIST) {
    if (wasRenamed && !RenameFileUNC(renamed, path))
      Logger->LogFmt(ERROR, "TOSVolumeItem.wipe: cannot give %s its name %s back", renamed, path);
    return TWipeResult::FolderHasChildren;
  }
  // Any other rmdir error answers EmptyFolderNotRemoved, and a renamed folder keeps its random
  // name.
  return TWipeResult::EmptyFolderNotRemoved;
}
