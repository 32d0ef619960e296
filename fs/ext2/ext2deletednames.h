#pragma once
// The names that folders still hold for deleted inodes. Unlinking an entry adds its room to the entry
// before it; its inode number, type and name stay in that room until a new entry is written there.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class TEXT2Volume;

struct TEXT2BlockEntry {
  uint32_t Inode = 0;
  uint8_t FileType = 0;  // 0 where the volume keeps no type in its entries
  std::string Name;
  bool Live = false;  // on the chain of entries; else left in the room of the entry before it
};

// The entries of one folder block, live and deleted, "." and ".." left out. The walk ends at a damaged
// live entry; a deleted one is taken only where its name fits the room it lies in. Any bytes are safe.
void EXT2BlockEntries(const uint8_t* data, uint32_t length, uint32_t inodesCount, std::vector<TEXT2BlockEntry>& out);

// Whether an entry's type (1-7) fits an inode's mode; 0 (no type kept) fits any.
bool EXT2EntryTypeFits(uint8_t fileType, uint16_t mode);

// A name a folder still holds for a deleted inode.
struct TEXT2DeletedName {
  // The folders from the volume's root, then the name.
  std::vector<std::string> Path;
  // The folder's inode.
  uint32_t Folder = 0;
  // The entry's type fits the inode's mode: a name of another type was another file's.
  bool TypeFits = true;
};

class TEXT2DeletedNames {
public:
  // Reads every live folder from the root once, then the deleted folders among wanted (inode -> mode). A
  // deleted file keeps every name its folders hold for it (an inode a later file took again has the names
  // of both); a deleted folder keeps the first whose type fits, the one its files are listed under.
  // cancelled, asked between folders, ends the walk early.
  TEXT2DeletedNames(TEXT2Volume* volume, const std::map<uint32_t, uint16_t>& wanted,
                    const std::function<bool()>& cancelled);

  // The names of a deleted inode as its folders still hold them, in the order the folders were read;
  // empty when no folder holds one. A deleted folder without a name of its own stands as "inode N" at the
  // root.
  std::vector<TEXT2DeletedName> namesOf(uint32_t inode) const;

private:
  struct TName {
    std::string Name;
    uint32_t Folder;
    bool TypeFits = true;
  };
  void readFolder(TEXT2Volume* volume, uint32_t folder, const std::map<uint32_t, uint16_t>& wanted,
                  std::vector<uint32_t>& queue);
  void addName(const TEXT2BlockEntry& entry, uint32_t folder, uint16_t mode);
  bool folderPath(uint32_t folder, std::vector<std::string>& path, int depth) const;

  std::map<uint32_t, std::vector<TName>> FNames;  // deleted inode -> its names and their folders
  std::map<uint32_t, TName> FLiveFolders;         // live folder -> its name and the folder above it
  std::set<uint32_t> FRead;                       // folders read
};
