// The names a wipe through the mounted file system leaves: the system removes a file by marking its entry
// free, and FAT and exFAT keep the entry's name (an exFAT driver that renames by writing a new entry leaves
// the old one too), where any scan for deleted files finds it. The device is read with the program's own
// reader after the wipe; the wipe never writes onto it while the system has it mounted.

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/utils.h"
#include "engine/itemoperations.h"
#include "engine/osvolume.h"
#include "engine/recovery.h"
#include "engine/recoverymounter.h"
#include "storage/cacheddisk.h"
#include "storage/disks.h"

using enum TLogLevel;

namespace {

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// A deleted FAT entry loses its short name's first character; the rest of a listed name is the file's.
bool NameStays(const std::string& listed, const std::string& name) {
  if (listed == name) return true;
  return listed.size() == name.size() && listed.size() > 1 && listed.compare(1, std::string::npos, name, 1) == 0;
}

TVolumeItem* LiveFolderNamed(TVolumeItem* folder, const std::string& name) {
  if (!folder->hasChildren()) folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    if (child && child->isContainer() && !child->isDeleted() && child->getName() == name) return child;
  }
  return nullptr;
}

}  // namespace

void FindWipedNamesLeft(TRecovery* engine, TWipeParams* p) {
  if (!engine || !p || p->FRemoved.empty() || !dynamic_cast<TOSVolume*>(engine->FAnalyseVolume) || !engine->FDisk)
    return;
  const std::string mount = WithSlash(engine->FDisk->GetPath());
  if (mount.size() < 2) return;
  // The system's writes first reach the device; what the disk's cache held of it before the wipe is gone.
  if (const int fd = ::open(mount.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  engine->FDisk->invalidate();
  TRecoveryMounter mounter(nullptr);
  TVolume* volume = nullptr;
  TFileSystemType kind = TFileSystemType::None;
  if (!mounter.automount(engine->FDisk, true, volume, kind) || !volume || !volume->getRootItem()) {
    engine->Log(INFO, "wipe: the volume's device does not read as a file system the program knows; its folders' "
                      "removed entries are not looked at");
    if (volume) {
      delete volume->getRootItem();
      delete volume;
    }
    return;
  }
  std::unique_ptr<TVolume> owned(volume);
  std::unique_ptr<TVolumeItem> root(volume->getRootItem());
  for (const TWipeParams::TRemoved& removed : p->FRemoved) {
    const std::string folder = WithSlash(removed.Folder);
    if (folder.compare(0, mount.size(), mount) != 0 && folder != mount) continue;
    // The folder's place below the mount point, one name at a time.
    TVolumeItem* at = root.get();
    const std::string below = folder.size() > mount.size() ? folder.substr(mount.size()) : std::string();
    for (size_t from = 0; at && from < below.size();) {
      const size_t slash = below.find('/', from);
      const std::string part = below.substr(from, slash - from);
      if (!part.empty()) at = LiveFolderNamed(at, part);
      from = slash == std::string::npos ? below.size() : slash + 1;
    }
    if (!at) continue;
    if (!at->hasChildren()) at->addChildren(0, 0);
    bool stays = false;
    for (uint32_t i = 0; i < at->getChildCount(true) && !stays; ++i) {
      TVolumeItem* child = at->getChild(i, true);
      stays = child && child->isDeleted() && NameStays(child->getName(), removed.Name);
    }
    if (!stays) continue;
    const std::string path = folder + removed.Name;
    engine->LogFmt(WARNING, "wipe: the name of %s stays in its folder's removed entries", path);
    ++p->FNamesLeftCount;
    if (p->FNamesLeft.size() < TWipeParams::MaxNamesLeftNotes) p->FNamesLeft.push_back(path);
  }
}
