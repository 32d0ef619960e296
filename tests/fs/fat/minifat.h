#pragma once
// A byte-level writer of small FAT volumes for tests that need a damaged or unusual layout that no
// formatting tool makes: the boot sector, the tables, the fixed root and the clusters, set one by one.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fakedisk.h"

struct TMiniFat {
  uint32_t bytesPerSector = 512;
  uint32_t secPerClus = 1;
  uint32_t reserved = 1;
  uint32_t fatCount = 2;
  uint32_t rootEntries = 512;
  uint32_t fatSectors = 32;
  uint32_t totalSectors = 4096;
  uint32_t rootCluster = 0;  // FAT32 only
  int fatBits = 16;
  uint8_t media = 0xF8;
  std::vector<uint8_t> image;

  uint32_t clusterSize() const { return bytesPerSector * secPerClus; }
  int64_t fatOfs() const { return int64_t(reserved) * bytesPerSector; }
  int64_t rootOfs() const { return fatOfs() + int64_t(fatCount) * fatSectors * bytesPerSector; }
  int64_t rootSize() const {
    return (int64_t(rootEntries) * 32 + bytesPerSector - 1) / bytesPerSector * bytesPerSector;
  }
  int64_t dataOfs() const { return rootOfs() + rootSize(); }
  int64_t clusterOfs(uint32_t c) const { return dataOfs() + (int64_t(c) - 2) * clusterSize(); }

  // Writes the boot sector; the image covers `imageBytes` (all of the volume when 0).
  void format(int64_t imageBytes = 0) {
    image.assign(static_cast<size_t>(imageBytes ? imageBytes : int64_t(totalSectors) * bytesPerSector), 0);
    uint8_t* b = image.data();
    b[0] = 0xEB;
    put16(11, bytesPerSector);
    b[13] = static_cast<uint8_t>(secPerClus);
    put16(14, reserved);
    b[16] = static_cast<uint8_t>(fatCount);
    put16(17, fatBits == 32 ? 0 : rootEntries);
    if (totalSectors < 0x10000 && fatBits != 32)
      put16(19, totalSectors);
    else
      put32(32, totalSectors);
    b[21] = media;
    if (fatBits == 32) {
      put32(36, fatSectors);
      put32(44, rootCluster);
      put16(50, 6);
      std::memcpy(b + 71, "MINI       ", 11);
    } else {
      put16(22, fatSectors);
      std::memcpy(b + 43, "MINI       ", 11);
    }
    b[510] = 0x55;
    b[511] = 0xAA;
    setFat(0, 0xFFFFFF00u | media);
    setFat(1, 0xFFFFFFFFu);
  }

  void put16(int64_t ofs, uint32_t v) {
    image[ofs] = uint8_t(v);
    image[ofs + 1] = uint8_t(v >> 8);
  }
  void put32(int64_t ofs, uint32_t v) {
    put16(ofs, v & 0xFFFF);
    put16(ofs + 2, v >> 16);
  }

  // Sets an entry in every copy of the table.
  void setFat(uint32_t cluster, uint32_t value) {
    for (uint32_t f = 0; f < fatCount; ++f) {
      const int64_t base = fatOfs() + int64_t(f) * fatSectors * bytesPerSector;
      if (fatBits == 16) {
        put16(base + 2 * cluster, value & 0xFFFF);
      } else if (fatBits == 32) {
        put32(base + 4 * cluster, value & 0x0FFFFFFF);
      } else {
        const int64_t o = base + cluster + cluster / 2;
        uint16_t w = uint16_t(image[o] | image[o + 1] << 8);
        w = (cluster & 1) ? uint16_t((w & 0x000F) | (value & 0xFFF) << 4) : uint16_t((w & 0xF000) | (value & 0xFFF));
        put16(o, w);
      }
    }
  }

  // A short entry at a byte offset of the image; name11 is the raw 11-byte name.
  void entry(int64_t ofs, const std::string& name11, uint8_t attr, uint32_t cluster, uint32_t size,
             uint16_t wdate = 0x5A21, uint16_t wtime = 0x6000) {
    uint8_t* e = image.data() + ofs;
    std::memset(e, 0, 32);
    std::memcpy(e, name11.data(), std::min<size_t>(11, name11.size()));
    e[11] = attr;
    put16(ofs + 20, cluster >> 16);
    put16(ofs + 22, wtime);
    put16(ofs + 24, wdate);
    put16(ofs + 26, cluster & 0xFFFF);
    put32(ofs + 28, size);
  }
  // The "." and ".." pair at the start of a directory cluster.
  void dotPair(uint32_t cluster, uint32_t parent) {
    entry(clusterOfs(cluster), ".          ", 0x10, cluster, 0);
    entry(clusterOfs(cluster) + 32, "..         ", 0x10, parent, 0);
  }
  // A long-name piece (13 UTF-16 units taken from text, ASCII only) at a byte offset.
  void lfn(int64_t ofs, uint8_t seq, const std::string& text13, uint8_t checksum) {
    uint8_t* e = image.data() + ofs;
    std::memset(e, 0, 32);
    e[0] = seq;
    e[11] = 0x0F;
    e[13] = checksum;
    static const int pos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
      uint16_t u = i < int(text13.size()) ? uint8_t(text13[i]) : (i == int(text13.size()) ? 0 : 0xFFFF);
      put16(ofs + pos[i], u);
    }
  }
  void fill(int64_t ofs, const std::string& bytes) { std::memcpy(image.data() + ofs, bytes.data(), bytes.size()); }

  std::unique_ptr<TFakeDisk> disk(uint32_t blockSize = 512) const {
    auto d = std::make_unique<TFakeDisk>(static_cast<int64_t>(image.size() / blockSize), blockSize);
    std::memcpy(d->Data.data(), image.data(), image.size() / blockSize * blockSize);
    d->open(false);
    return d;
  }
};
