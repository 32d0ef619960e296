// ctest-labels: fat
// A whole FAT volume mounted and read as a scan and the views read it: the structure check, the walk that
// marks the clusters live files hold (and the runs it answers), where the folders' deleted files begin,
// the root listed (its claims gathered) and its files read, live and deleted. The first input byte picks
// the volume; the rest is laid as the fat_table, fat_directory or fat_bootsector target lays its input:
//   0: the small FAT12/16 volume whose table is the input, with a root of 16 files;
//   1: the FAT16 volume whose root and folders are the input, its table chaining every cluster;
//   2: the input is the disk, mounted plain and forced from its boot sector, browsed two folders deep.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fs/fat/fatitem.h"
#include "fs/fat/fatliveclusters.h"
#include "fs/fat/fatvolume.h"
#include "fuzz/fatfuzzdisk.h"
#include "fuzz/support/fuzztarget.h"

namespace fat_volume_fuzz {

// Only clusters of the volume are ever a live file's, and the runs the walk answers are those its
// questions cluster by cluster give.
void CheckLiveClusters(TFATVolume& volume) {
  const TFATLiveClusters live(volume);
  for (uint32_t c : {0u, 1u, volume.FClusterCount + 2, volume.FClusterCount + 100})
    if (live.holdsFileDataOnly(c)) std::abort();
  constexpr uint32_t kRun = 70;
  const uint32_t lastStart = std::min<uint32_t>(volume.FClusterCount + 3, 300);
  static std::vector<uint32_t> dataFrom;
  dataFrom.assign(lastStart + kRun + 1, 0);
  for (uint32_t c = lastStart + kRun; c-- > 0;)
    dataFrom[c] = live.holdsFileDataOnly(c) ? std::min(kRun, dataFrom[c + 1] + 1) : 0;
  for (uint32_t c = 0; c <= lastStart; ++c)
    if (live.fileDataRun(c, kRun) != dataFrom[c]) std::abort();
}

// Every item of the folder read from its start and from inside, folders entered down to the depth.
void Browse(TVolumeItem* folder, int depth, int maxDepth, std::vector<uint8_t>& buffer) {
  if (depth > maxDepth || !folder->addChildren(0, 0)) return;
  std::string text;
  for (uint32_t i = 0; i < folder->getChildCount(true) && i < 64; ++i) {
    TVolumeItem* child = folder->getChild(i, true);
    child->getAttributesText(text);
    if (child->isContainer()) {
      Browse(child, depth + 1, maxDepth, buffer);
      continue;
    }
    child->readData(0, buffer.data(), static_cast<int32_t>(std::min<int64_t>(child->getSize(), buffer.size())));
    child->readData(700, buffer.data(), 1000);
  }
}

// The table target's volume: FAT12 or FAT16 by the first byte, the table (2 KiB) from the input, a root of
// 16 entries whose first clusters and sizes come from the input too, every other one deleted.
void TableVolume(const uint8_t* data, size_t size) {
  using namespace smallfat;
  if (size < 2 || size > (1 << 16)) return;
  static std::vector<uint8_t> kept;
  std::vector<uint8_t>& image = LayTableImage(kept, data, size);
  uint8_t* b = image.data();
  for (uint32_t i = 0; i < 16; ++i) {
    const TTableFile file = TableFile(data, size, i);
    PutFileEntry(b, i, file.Deleted);
    Put16(b, kRootOfs + 32 * i + 26, file.First);
    Put16(b, kRootOfs + 32 * i + 28, file.Bytes);
    Put16(b, kRootOfs + 32 * i + 16, 0x5000 + i);  // creation dates differ: the reverse lookup compares them
  }
  TFatFuzzDisk disk(image.data(), image.size());
  TFATVolume volume(&disk, nullptr);
  if (!volume.mount(true)) return;
  std::unique_ptr<TVolumeItem> root(volume.getRootItem());
  volume.checkStructures();
  CheckLiveClusters(volume);
  // The files are judged with the links counted, as a scan's are.
  volume.chainCheck();
  static std::vector<uint8_t> buffer;
  ZeroedBuffer(buffer, 64 * 512);
  Browse(root.get(), 0, 0, buffer);
}

// The directory target's volume: its bytes are the root and the clusters after it.
void FolderVolume(const uint8_t* data, size_t size) {
  using fatdirs::kRootOfs;
  if (size > (1 << 18)) return;
  static std::vector<uint8_t> kept;
  std::vector<uint8_t>& image = ZeroedBuffer(kept, kRootOfs + std::max<size_t>(size, 1024));
  fatdirs::Lay(image.data());
  if (size) std::memcpy(image.data() + kRootOfs, data, size);
  TFatFuzzDisk disk(image.data(), image.size());
  TFATVolume volume(&disk, nullptr);
  if (!volume.mount(true)) return;
  std::unique_ptr<TVolumeItem> root(volume.getRootItem());
  root->addChildren(0, 1);
  std::string text;
  for (uint32_t i = 0; i < root->getChildCount(true); ++i) root->getChild(i, true)->getAttributesText(text);
  CheckLiveClusters(volume);
  // Where the deleted files of the folders begin, read from the disk: inside the volume's 8000 sectors,
  // ascending, each once.
  const std::vector<int64_t> starts = volume.deletedFileStarts();
  for (size_t i = 0; i < starts.size(); ++i)
    if (starts[i] < int64_t(kRootOfs) || starts[i] >= 8000 * 512 || (i > 0 && starts[i] <= starts[i - 1]))
      std::abort();
  volume.checkStructures();
}

// The boot sector target's disk.
void WholeDisk(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return;
  TFatFuzzDisk disk(data, size, 64 * 1024);
  static std::vector<uint8_t> buffer(4096);
  for (bool forced : {false, true}) {
    TFATVolume volume(&disk, nullptr);
    if (!volume.mountFAT(true, forced, false)) continue;
    std::unique_ptr<TVolumeItem> root(volume.getRootItem());
    volume.checkStructures();
    Browse(root.get(), 0, 2, buffer);
  }
}

KV_FUZZ_TARGET(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
    case 0:
      TableVolume(data + 1, size - 1);
      break;
    case 1:
      FolderVolume(data + 1, size - 1);
      break;
    default:
      WholeDisk(data + 1, size - 1);
      break;
  }
  return 0;
}

}  // namespace fat_volume_fuzz
