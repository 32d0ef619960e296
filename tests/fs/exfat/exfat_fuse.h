#pragma once
// Volumes filled by the exFAT FUSE driver, laid out as that driver lays them out: mkfs.exfat on an image, a
// loop device over it (the driver wants a block device), mount.exfat-fuse in the foreground so that its
// end is waited for, the test's own writes and deletes, then umount. Why() names what is missing.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/fs_tools.h"
#include "../../support/fusemount.h"
#include "../../support/run_capture.h"
#include "../../support/tempdir.h"
#include "core/byteorder.h"

// Skips a test whose volume could not be made, naming why.
#define SKIP_IF(why) \
  if (!(why).empty()) GTEST_SKIP() << (why)

class TExFATFuseVolume {
public:
  // format: a new image of bytes is made and formatted; otherwise the image of that name is mounted as it is.
  TExFATFuseVolume(const TTempDir& temp, const std::string& name, int64_t bytes, const std::string& clusterSize,
                   const std::string& label = "", bool format = true)
      : FImage(temp / name), FDir(temp / (name + ".mnt")) {
    if (getuid() != 0) {
      FWhy = "the FUSE driver needs root for its loop device";
      return;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
      FWhy = "no /dev/fuse";
      return;
    }
    for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
      if (!HaveTool(tool)) {
        FWhy = std::string(tool) + " is not available";
        return;
      }
    int rc = -1;
    if (format) {
      { std::ofstream(FImage, std::ios::binary | std::ios::trunc); }
      std::vector<std::string> mkfs = {"mkfs.exfat", "-c", clusterSize};
      if (!label.empty()) mkfs.insert(mkfs.end(), {"-L", label});
      mkfs.push_back(FImage);
      if (truncate(FImage.c_str(), bytes) == 0) RunCapture(mkfs, &rc);
      if (rc != 0) {
        FWhy = "mkfs.exfat failed";
        return;
      }
    }
    const std::string loop = RunCapture({"losetup", "-f", "--show", FImage}, &rc);
    if (rc != 0 || loop.empty()) {
      FWhy = "no free loop device";
      return;
    }
    FLoop = loop.substr(0, loop.find_last_not_of("\n") + 1);
    std::filesystem::create_directories(FDir);
    // -d keeps the driver in the foreground: its end, after it wrote the last of the volume, is ours to see.
    FMount.Start({"mount.exfat-fuse", "-d", FLoop, FDir}, FDir);
    if (!FMount.Mounted()) FWhy = "mount.exfat-fuse did not mount the loop device";
  }
  ~TExFATFuseVolume() { Finish(); }

  const std::string& Why() const { return FWhy; }
  const std::string& Image() const { return FImage; }
  // The loop device the driver writes through, while it is mounted.
  const std::string& Loop() const { return FLoop; }
  std::string Path(const std::string& inside) const { return FDir + "/" + inside; }

  bool Write(const std::string& inside, const std::string& bytes) const {
    std::ofstream out(Path(inside), std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    return out.good();
  }
  bool Mkdir(const std::string& inside) const { return std::filesystem::create_directories(Path(inside)); }
  bool Remove(const std::string& inside) const {
    std::error_code ec;
    return std::filesystem::remove_all(Path(inside), ec) > 0 && !ec;
  }

  // Unmounts, waits for the driver and detaches the loop device; true when the driver ended well.
  bool Finish() {
    const bool ok = FMount.Finish();
    if (!FLoop.empty()) {
      RunCapture({"losetup", "-d", FLoop});
      FLoop.clear();
    }
    return ok;
  }

private:
  std::string FImage;
  std::string FDir;
  std::string FLoop;
  std::string FWhy;
  TFuseMount FMount;
};

// Random bytes from a fixed seed.
inline std::string SeededBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}

// The places of an image's FAT, heap and root folder, from its boot sector.
struct TExFATImageGeometry {
  int64_t fatOfs = 0;
  int64_t heapOfs = 0;
  int64_t clusterSize = 0;
  uint32_t rootCluster = 0;
  int64_t clusterOfs(uint32_t cluster) const { return heapOfs + (int64_t{cluster} - 2) * clusterSize; }
};

inline TExFATImageGeometry ReadExFATGeometry(const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  uint8_t boot[512] = {};
  in.read(reinterpret_cast<char*>(boot), sizeof boot);
  TExFATImageGeometry g;
  const int64_t sector = int64_t{1} << boot[108];
  g.fatOfs = int64_t{LE32(boot + 80)} * sector;
  g.heapOfs = int64_t{LE32(boot + 88)} * sector;
  g.clusterSize = sector << boot[109];
  g.rootCluster = LE32(boot + 96);
  return g;
}

// Rewrites bytes of an image in place.
inline void PatchImage(const std::string& image, int64_t offset, const void* bytes, size_t count) {
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
}

// count bytes from offset, zeros past the image's end.
inline std::string ReadImage(const std::string& image, int64_t offset, size_t count) {
  std::string out = TTempDir::ReadFileAt(image, offset, count);
  out.resize(count);
  return out;
}

// The disk offset of the file entry of the set (in use or deleted) named name in the root folder's first
// cluster, or -1.
inline int64_t FindRootEntrySet(const std::string& image, const std::string& name) {
  const TExFATImageGeometry g = ReadExFATGeometry(image);
  const std::string root = ReadImage(image, g.clusterOfs(g.rootCluster), static_cast<size_t>(g.clusterSize));
  for (size_t at = 0; at + 64 <= root.size(); at += 32) {
    const auto* e = reinterpret_cast<const uint8_t*>(root.data() + at);
    if ((e[0] & 0x7F) != 0x05 || at + (e[1] + 1) * 32 > root.size()) continue;
    std::u16string units;
    for (size_t k = 2; k <= e[1]; ++k)
      for (size_t u = 0; u < 15; ++u)
        if (const uint16_t unit = LE16(e + k * 32 + 2 + 2 * u); unit != 0) units.push_back(static_cast<char16_t>(unit));
    if (units == std::u16string(name.begin(), name.end())) return g.clusterOfs(g.rootCluster) + static_cast<int64_t>(at);
  }
  return -1;
}

// Sets the modification stamp of the entry set at offset (packed date and time, its 10 ms byte and UTC
// offset byte) and its checksum, as a driver that kept that time would have written it.
inline void SetModifiedStamp(const std::string& image, int64_t offset, uint32_t stamp, uint8_t tenMs, uint8_t utc) {
  const std::string head = ReadImage(image, offset, 32);
  const size_t count = (static_cast<uint8_t>(head[1]) + 1) * 32;
  std::string set = ReadImage(image, offset, count);
  auto* e = reinterpret_cast<uint8_t*>(set.data());
  std::memcpy(e + 12, &stamp, 4);
  e[21] = tenMs;
  e[23] = utc;
  uint16_t sum = 0;
  for (size_t i = 0; i < count; ++i)
    if (i != 2 && i != 3) sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + e[i]);
  std::memcpy(e + 2, &sum, 2);
  PatchImage(image, offset, set.data(), set.size());
}

// The clusters The Sleuth Kit gives the file or folder at path (as `fls -r -p` names it; of two entries of
// that path, the one listed last), in order, and its entry number in inode.
inline std::vector<uint32_t> TskClusters(const std::string& image, const std::string& path, std::string& inode) {
  std::istringstream fls(RunCapture({"fls", "-r", "-p", "-f", "exfat", image}));
  std::string line;
  while (std::getline(fls, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos || line.substr(tab + 1) != path) continue;
    const size_t colon = line.rfind(':', tab);
    const size_t space = line.rfind(' ', colon);
    inode = line.substr(space + 1, colon - space - 1);
  }
  std::vector<uint32_t> clusters;
  if (inode.empty()) return clusters;
  const TExFATImageGeometry g = ReadExFATGeometry(image);
  std::istringstream istat(RunCapture({"istat", "-f", "exfat", image, inode}));
  bool sectors = false;
  while (std::getline(istat, line)) {
    if (line.rfind("Sectors:", 0) == 0) {
      sectors = true;
      continue;
    }
    if (!sectors) continue;
    std::istringstream words(line);
    int64_t sector = 0;
    while (words >> sector)
      if (sector != 0 && (sector * 512 - g.heapOfs) % g.clusterSize == 0)
        clusters.push_back(static_cast<uint32_t>((sector * 512 - g.heapOfs) / g.clusterSize + 2));
  }
  return clusters;
}
