#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "core/lang.h"
#include "fs/ext2/ext2volume.h"

using enum TLogLevel;

TEXT2VolumeItem::TEXT2VolumeItem(const std::string& name, TVolume* volume, bool isContainer, uint32_t inodeNo)
    : TVolumeItem(name, volume, isContainer, "TEXT2VolumeItem"), FInodeNumber(inodeNo) {
  try {
    TEXT2Volume* v = ext2Volume();
    std::unique_ptr<TEXT2Inode> inode(v ? v->getInode(inodeNo) : nullptr);
    if (!inode) return;
    FUID = inode->uid();
    FGID = inode->gid();
    FMode = inode->mode();
    FFileSize = isContainer || inode->hasNoData() ? 0 : static_cast<int64_t>(inode->fileSize());
    FMTime = inode->mtime();
    FATime = inode->atime();
    FCTime = inode->ctime();
  } catch (const std::exception& e) {
    LogCaught(e);
  }
}

TEXT2Volume* TEXT2VolumeItem::ext2Volume() const { return dynamic_cast<TEXT2Volume*>(FVolume); }

int64_t TEXT2VolumeItem::getFirstDataBlock() {
  if (isContainer()) return 0;
  TEXT2Volume* v = ext2Volume();
  std::unique_ptr<TEXT2Inode> inode(v ? v->getInode(FInodeNumber) : nullptr);
  uint32_t block = 0;
  if (!inode || inode->isFastSymlink() || inode->hasNoData() || !inode->getBlockByOfs(0, block)) return 0;
  return block;
}

int32_t TEXT2VolumeItem::readData(int64_t offset, void* buffer, int32_t count) {
  if (offset < 0 || count <= 0) return 0;
  try {
    TEXT2Volume* v = ext2Volume();
    std::unique_ptr<TEXT2Inode> inode(v ? v->getInode(FInodeNumber) : nullptr);
    if (!inode) return 0;
    const uint32_t done = inode->read(static_cast<uint64_t>(offset), static_cast<uint32_t>(count), buffer);
    // Found only by reading: the list tells it from then on, as the save does.
    if (inode->FPointerLoop) markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PointersLoop);
    if (done < static_cast<uint32_t>(count) && static_cast<uint64_t>(offset) + done < inode->readableSize()) {
      if (inode->FReadEnded == TEXT2ReadEnd::IntoTables)
        markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PointersIntoTables);
      else if (inode->FReadEnded == TEXT2ReadEnd::PastVolume)
        markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastVolumeEnd);
    }
    return static_cast<int32_t>(done);
  } catch (const std::exception& e) {
    LogCaught(e);
    return 0;
  }
}

void TEXT2VolumeItem::judgeBlocksEnd() {
  if (isContainer() || FFileSize <= 0) return;
  TEXT2Volume* v = ext2Volume();
  TDisk* disk = v ? v->getDisk() : nullptr;
  std::unique_ptr<TEXT2Inode> inode(v ? v->getInode(FInodeNumber) : nullptr);
  if (!inode || !disk || inode->hasNoData() || inode->isFastSymlink()) return;
  const int64_t bs = v->blockSize();
  const int64_t diskBlocks = bs > 0 ? (disk->GetSize() - v->getDiskOffset()) / bs : 0;
  const uint64_t blocks = (uint64_t(FFileSize) + bs - 1) / bs;
  // The words the inode keeps: the first twelve blocks and the roots of the three pointer trees, each used
  // only as far as the file's size reaches.
  bool pastVolume = false, pastDisk = false, intoTables = false;
  // Logical blocks before each pointer tree: a tree is read only where the size reaches into it.
  const uint64_t p = uint64_t(bs) / 4;
  const uint64_t treeStart[3] = {12, 12 + p, 12 + p + p * p};
  for (uint32_t i = 0; i < 15; ++i) {
    if (i < 12 && i >= blocks) continue;
    const uint32_t word = inode->blockWord(i);
    if (word == 0) continue;
    if (word >= v->FBlockCount) pastVolume = true;
    else if (int64_t(word) >= diskBlocks) pastDisk = true;
    // A pointer block in the volume's tables names no blocks of the file: its read ends there. Asked of the
    // roots the inode keeps, which costs no read.
    else if (i >= 12 && blocks > treeStart[i - 12] && v->isTableBlock(word)) intoTables = true;
  }
  // The volume goes on past the disk: the blocks below the pointer blocks may too.
  if (!pastVolume && !pastDisk && int64_t(v->FBlockCount) > diskBlocks)
    inode->walkBlocks(v->FBlockCount, [&pastDisk, diskBlocks](uint32_t block, bool) {
      pastDisk = int64_t(block) >= diskBlocks;
      return !pastDisk;
    });
  if (static_cast<uint64_t>(FFileSize) > inode->readableSize()) {
    LogFmt(INFO, "%s: its inode gives it %d bytes, more than its volume holds", FName, FFileSize);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::SizePastVolume);
  }
  if (pastVolume) {
    LogFmt(INFO, "%s: its inode points past the volume's last block", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastVolumeEnd);
  } else if (intoTables) {
    LogFmt(INFO, "%s: a pointer block of its inode lies in the volume's tables", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PointersIntoTables);
  } else if (pastDisk) {
    LogFmt(INFO, "%s: its blocks lie past the end of the disk", FName);
    markDoubt(TVolumeItemFlag::POSSIBLY_DAMAGED, TDoubtReason::PastDiskEnd);
  }
}

int64_t TEXT2VolumeItem::parentPlaceNamed() {
  if (!isContainer()) return kNoFolderPlace;
  TEXT2Volume* v = ext2Volume();
  std::unique_ptr<TEXT2Inode> inode(v ? v->getInode(FInodeNumber) : nullptr);
  const uint32_t parent = inode ? inode->parentNamed() : 0;
  return parent > 0 ? int64_t(parent) : kNoFolderPlace;
}

namespace {
// The folders above a listed one whose inodes its entries are compared with.
constexpr int32_t kNearFoldersChecked = 64;
}  // namespace

bool TEXT2VolumeItem::addChildren(int32_t level, int32_t maxLevel) {
  if (!isContainer() || hasFlag(TVolumeItemFlag::NOADDCHILDREN)) return false;
  if (hasChildren()) return true;
  TEXT2Volume* v = ext2Volume();
  std::unique_ptr<TEXT2Inode> inode(v ? v->getInode(FInodeNumber) : nullptr);
  if (!inode) return true;
  std::vector<TEXT2VolumeItem*> list;
  list.reserve(16);
  if (!inode->readDirectory(list)) {
    LogFmt(ERROR, "the listing of folder %s could not be read whole", FName);
    setFlag(TVolumeItemFlag::LISTING_INCOMPLETE, true);
  }
  inode.reset();
  for (TEXT2VolumeItem* child : list) {
    if (!addChild(child)) {
      delete child;
      continue;
    }
    child->setVolume(FVolume);
    // An entry naming this folder or one just above it is not listed again by this reader's own listing. The
    // walks and the views know every folder by its inode whatever its depth (ListFolder): a climb to the
    // root here would cost the tree's depth for each folder listed.
    int32_t hops = 0;
    for (TVolumeItem* up = this; up && child->isContainer() && hops < kNearFoldersChecked; up = up->getParent(), ++hops) {
      auto* ext = dynamic_cast<TEXT2VolumeItem*>(up);
      if (ext && ext->FInodeNumber == child->FInodeNumber) {
        LogFmt(DEBUG, "folder %s repeats inode %d of a folder above it", child->getName(), child->FInodeNumber);
        child->setFlag(TVolumeItemFlag::NOADDCHILDREN, true);
        break;
      }
    }
    if (level < maxLevel) child->addChildren(level + 1, 0);
    child->judgeBlocksEnd();
  }
  return TVolumeItem::addChildren(level, maxLevel);
}

std::string EXT2AttributesText(uint16_t uid, uint16_t gid, uint32_t mode) {
  std::string text = Sprintf("UID=%d GID=%d, (ACL=%d)", uid, gid, mode);
  // The words in the user's language where the language files have them.
  auto add = [&text](const char* key, const char* word) {
    text += ", ";
    text += TrOr(key, word);
  };
  switch (mode & 0xF000) {
    case 0xC000: add("attr_ext2socket", "socket"); break;
    case 0xA000: add("attr_ext2symlink", "symbolic link"); break;
    case 0x8000: add("attr_ext2regular", "regular file"); break;
    case 0x6000: add("attr_ext2blockdevice", "block device"); break;
    case 0x4000: add("attr_ext2directory", "directory"); break;
    case 0x2000: add("attr_ext2chardevice", "character device"); break;
    case 0x1000: add("attr_ext2fifo", "fifo"); break;
    default: break;
  }
  if (mode & 0x800) add("attr_ext2setuid", "user id set");
  if (mode & 0x400) add("attr_ext2setgid", "group id set");
  if (mode & 0x200) add("attr_ext2sticky", "sticky bit set");
  const struct {
    uint32_t any;
    const char *key, *who;
    uint32_t r, w, x;
  } classes[] = {{0x1C0, "attr_ext2usermay", "user may:", 0x100, 0x80, 0x40},
                 {0x38, "attr_ext2groupmay", "group may:", 0x20, 0x10, 0x8},
                 {0x7, "attr_ext2othermay", "other may:", 0x4, 0x2, 0x1}};
  for (const auto& c : classes) {
    if (!(mode & c.any)) continue;
    // A language file's text loses its trailing blank: the blank is ours.
    text += ", " + TrOr(c.key, c.who) + " ";
    if (mode & c.r) add("attr_ext2read", "read");
    if (mode & c.w) add("attr_ext2write", "write");
    if (mode & c.x) add("attr_ext2execute", "execute");
  }
  return text;
}

void TEXT2VolumeItem::getAttributesText(std::string& text) { text = EXT2AttributesText(FUID, FGID, FMode); }

void TEXT2VolumeItem::PostSave(const std::string& targetPath) {
  if (Logger) Logger->Log(DEBUG, "TEXT2VolumeItem.PostSave");
  // Linux keeps no settable creation time; modified and accessed times are set.
  struct timespec times[2];
  times[0].tv_sec = FATime;
  times[0].tv_nsec = 0;
  times[1].tv_sec = FMTime;
  times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, targetPath.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    Log(WARNING, "SetFileDateUnix - Exception");
  // Only the permission bits: never set-id, sticky or ownership.
  if (fchmodat(AT_FDCWD, targetPath.c_str(), FMode & 0777, 0) != 0) Log(WARNING, "SetFileACLUnix - Exception");
  if (Logger) Logger->Log(DEBUG, "TEXT2VolumeItem.PostSave: done");
}
