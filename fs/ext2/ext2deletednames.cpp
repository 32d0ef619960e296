#include "fs/ext2/ext2deletednames.h"

#include <memory>

#include "core/byteorder.h"
#include "core/utils.h"
#include "fs/ext2/ext2volume.h"

using enum TLogLevel;

namespace {
constexpr uint32_t kRootInode = 2;
// Folders nest no deeper than a path can; a chain longer than this loops.
constexpr int kMaxDepth = 2048;
// Names kept for one inode: a damaged folder may name one inode in every entry.
constexpr size_t kMaxNames = 64;

uint32_t entrySize(uint8_t nameLength) { return (8u + nameLength + 3u) & ~3u; }

bool isDotName(const std::string& name) { return name == "." || name == ".."; }

// A deleted entry at p of the room [p, end): an inode the volume has, a name that fits and holds no byte
// a name cannot hold, an own length that could have been its room.
bool plausibleDeleted(const uint8_t* e, uint32_t room, uint32_t inodesCount) {
  if (room < 8) return false;
  const uint32_t inode = LE32(e);
  const uint16_t recLen = LE16(e + 4);
  const uint8_t nameLength = e[6];
  if (inode == 0 || inode > inodesCount || nameLength == 0 || 8u + nameLength > room) return false;
  if (recLen < 8u + nameLength || recLen % 4 != 0 || e[7] > 7) return false;
  for (uint32_t i = 0; i < nameLength; ++i)
    if (e[8 + i] == 0 || e[8 + i] == '/') return false;
  return true;
}
}  // namespace

void EXT2BlockEntries(const uint8_t* data, uint32_t length, uint32_t inodesCount, std::vector<TEXT2BlockEntry>& out) {
  uint32_t p = 0;
  while (p + 8 <= length) {
    const uint8_t* e = data + p;
    const uint16_t recLen = LE16(e + 4);
    const uint8_t nameLength = e[6];
    if (recLen < 8 || recLen > length - p || 8u + nameLength > recLen) return;
    const uint32_t inode = LE32(e);
    if (inode != 0 && nameLength > 0) {
      TEXT2BlockEntry entry{inode, e[7], std::string(reinterpret_cast<const char*>(e + 8), nameLength), true};
      if (!isDotName(entry.Name)) out.push_back(std::move(entry));
    }
    // The room after the entry's own bytes; entries unlinked after it lie there, each in turn.
    const uint32_t end = p + recLen;
    uint32_t q = p + entrySize(nameLength);
    while (q + 8 <= end) {
      const uint8_t* d = data + q;
      if (!plausibleDeleted(d, end - q, inodesCount)) {
        q += 4;
        continue;
      }
      TEXT2BlockEntry entry{LE32(d), d[7], std::string(reinterpret_cast<const char*>(d + 8), d[6]), false};
      if (!isDotName(entry.Name)) out.push_back(std::move(entry));
      q += entrySize(d[6]);
    }
    p = end;
  }
}

bool EXT2EntryTypeFits(uint8_t fileType, uint16_t mode) {
  static const uint16_t kTypes[8] = {0, 0x8000, 0x4000, 0x2000, 0x6000, 0x1000, 0xC000, 0xA000};
  return fileType == 0 || (fileType < 8 && (mode & 0xF000) == kTypes[fileType]);
}

TEXT2DeletedNames::TEXT2DeletedNames(TEXT2Volume* volume, const std::map<uint32_t, uint16_t>& wanted,
                                     const std::function<bool()>& cancelled) {
  std::vector<uint32_t> queue{kRootInode};
  // Live folders first, so that a deleted folder's own name is known before its entries are read.
  for (size_t i = 0; i < queue.size() && !cancelled(); ++i) readFolder(volume, queue[i], wanted, queue);
  for (const auto& [inode, mode] : wanted) {
    if ((mode & 0xF000) != 0x4000 || cancelled()) continue;
    std::vector<uint32_t> none;
    readFolder(volume, inode, wanted, none);
  }
}

void TEXT2DeletedNames::readFolder(TEXT2Volume* volume, uint32_t folder, const std::map<uint32_t, uint16_t>& wanted,
                                   std::vector<uint32_t>& queue) {
  if (!FRead.insert(folder).second) return;
  std::unique_ptr<TEXT2Inode> inode(volume->getInode(folder));
  if (!inode || !inode->isDirectory() || inode->isFastSymlink() || inode->hasNoData()) return;
  const uint32_t blockSize = volume->blockSize();
  const uint64_t blocks = std::min<uint64_t>((uint64_t{inode->sizeLow()} + blockSize - 1) / blockSize, volume->FBlockCount);
  std::vector<uint8_t> data(blockSize);
  std::vector<TEXT2BlockEntry> entries;
  for (uint64_t index = 0; index < blocks; ++index) {
    uint32_t block = 0;
    uint64_t run = 1;
    if (inode->mapBlock(index, block, &run) != TEXT2BlockMap::Block) {
      index += run - 1;
      continue;
    }
    if (!volume->read(static_cast<int64_t>(block) * blockSize, blockSize, data.data())) continue;
    entries.clear();
    EXT2BlockEntries(data.data(), blockSize, volume->FInodesCount, entries);
    for (const TEXT2BlockEntry& e : entries) {
      if (auto w = wanted.find(e.Inode); w != wanted.end()) {
        addName(e, folder, w->second);
        continue;
      }
      if (!e.Live || (e.FileType != 0 && e.FileType != 2) || FRead.count(e.Inode) || FLiveFolders.count(e.Inode)) continue;
      if (!volume->isInodeUsed(e.Inode)) continue;
      if (e.FileType == 0) {
        std::unique_ptr<TEXT2Inode> child(volume->getInode(e.Inode));
        if (!child || !child->isDirectory()) continue;
      }
      FLiveFolders[e.Inode] = {e.Name, folder};
      queue.push_back(e.Inode);
    }
  }
}

void TEXT2DeletedNames::addName(const TEXT2BlockEntry& e, uint32_t folder, uint16_t mode) {
  const bool fits = EXT2EntryTypeFits(e.FileType, mode);
  std::vector<TName>& names = FNames[e.Inode];
  if ((mode & 0xF000) == 0x4000) {
    if (fits && names.empty()) names.push_back({e.Name, folder, true});
    return;
  }
  // A block keeps the same deleted entry once in its chain and again in the room another entry left.
  for (const TName& n : names)
    if (n.Folder == folder && n.Name == e.Name) return;
  if (names.size() < kMaxNames) names.push_back({e.Name, folder, fits});
}

bool TEXT2DeletedNames::folderPath(uint32_t folder, std::vector<std::string>& path, int depth) const {
  if (depth > kMaxDepth) return false;
  if (folder == kRootInode) return true;
  const TName* name = nullptr;
  if (auto it = FLiveFolders.find(folder); it != FLiveFolders.end()) name = &it->second;
  else if (auto d = FNames.find(folder); d != FNames.end() && !d->second.empty()) name = &d->second.front();
  if (!name) {
    // A deleted folder of no name: the item listed for it.
    path.push_back(Sprintf("inode %d", folder));
    return true;
  }
  if (!folderPath(name->Folder, path, depth + 1)) return false;
  path.push_back(name->Name);
  return true;
}

std::vector<TEXT2DeletedName> TEXT2DeletedNames::namesOf(uint32_t inode) const {
  std::vector<TEXT2DeletedName> out;
  auto it = FNames.find(inode);
  if (it == FNames.end()) return out;
  for (const TName& n : it->second) {
    TEXT2DeletedName name;
    if (!folderPath(n.Folder, name.Path, 0)) continue;
    name.Path.push_back(n.Name);
    name.Folder = n.Folder;
    name.TypeFits = n.TypeFits;
    out.push_back(std::move(name));
  }
  return out;
}
