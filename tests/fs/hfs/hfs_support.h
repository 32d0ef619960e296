#pragma once
// Mounting test images on an in-memory disk and reading items whole.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../../support/fakedisk.h"
#include "fs/hfs/hfsvolume.h"
#include "fs/hfs/hfsvolumeitem.h"

namespace hfstest {

// The image placed at byte `at` of a disk of the given block size, opened for reading.
inline std::unique_ptr<TFakeDisk> DiskWith(const std::vector<uint8_t>& image, uint32_t blockSize = 512, size_t at = 0,
                                           size_t extraBytes = 0) {
  const size_t bytes = at + image.size() + extraBytes;
  auto disk = std::make_unique<TFakeDisk>(static_cast<int64_t>((bytes + blockSize - 1) / blockSize), blockSize);
  std::fill(disk->Data.begin(), disk->Data.end(), 0);
  std::memcpy(disk->Data.data() + at, image.data(), image.size());
  disk->open(false);
  return disk;
}

// A volume mounted with its root item; the root goes before the volume.
struct TMounted {
  std::unique_ptr<TFakeDisk> disk;
  std::unique_ptr<THFSVolume> volume;
  bool mounted = false;
  ~TMounted() {
    if (volume) delete volume->getRootItem();
  }
  TVolumeItem* root() const { return volume->getRootItem(); }
};

inline std::unique_ptr<TMounted> Mount(const std::vector<uint8_t>& image, uint32_t blockSize = 512, size_t at = 0) {
  auto m = std::make_unique<TMounted>();
  m->disk = DiskWith(image, blockSize, at);
  m->volume = std::make_unique<THFSVolume>(m->disk.get(), nullptr);
  if (at) m->volume->setDiskOffset(static_cast<int64_t>(at));
  m->mounted = m->volume->mount(true);
  return m;
}

inline TVolumeItem* Child(TVolumeItem* folder, const std::string& name) {
  if (!folder) return nullptr;
  if (!folder->hasChildren()) folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i)
    if (folder->getChild(i, true)->getName() == name) return folder->getChild(i, true);
  return nullptr;
}

inline std::vector<std::string> ChildNames(TVolumeItem* folder) {
  std::vector<std::string> names;
  if (!folder->hasChildren()) folder->addChildren(0, 0);
  for (uint32_t i = 0; i < folder->getChildCount(true); ++i) names.push_back(folder->getChild(i, true)->getName());
  return names;
}

// The data fork read in chunks of `chunk` bytes; empty when a read fails.
inline std::vector<uint8_t> ReadAll(TVolumeItem* item, int32_t chunk = 7000) {
  std::vector<uint8_t> out(static_cast<size_t>(item->getSize()));
  for (size_t at = 0; at < out.size();) {
    const int32_t want = static_cast<int32_t>(std::min<size_t>(chunk, out.size() - at));
    if (item->readData(static_cast<int64_t>(at), out.data() + at, want) != want) return {};
    at += want;
  }
  return out;
}

}  // namespace hfstest
