#pragma once
// Images made by real tools: the HFS+ part of an xorriso hybrid image, patched so that one file needs an
// extents-overflow record and another has a resource fork; and The Sleuth Kit's view of an image.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../../support/run_capture.h"
#include "../../support/tempdir.h"
#include "hfs_builder.h"
#include "tests/support/tempdir.h"

namespace hfstest {

inline bool HaveTool(const std::string& name) {
  int code = -1;
  RunCapture({"sh", "-c", "command -v " + name}, &code);
  return code == 0;
}

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  const std::string bytes = TTempDir::ReadFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct TPatchedImage {
  std::vector<uint8_t> image;
  uint32_t blockSize = 0;
  uint32_t fragmentedID = 0;  // the file split into ten extents
  uint32_t resourceID = 0;    // the file given a resource fork
  std::vector<uint8_t> resource;
  std::string error;
};

// The catalog leaf record of a file by name: byte offset of its data in the image, or 0.
inline size_t FindFileRecord(const std::vector<uint8_t>& img, uint32_t bs, const std::string& name) {
  const uint32_t catStart = GetBE32(img, 1024 + 272 + 16);
  const uint64_t catSize = (uint64_t(GetBE32(img, 1024 + 272)) << 32) | GetBE32(img, 1024 + 276);
  const size_t base = size_t(catStart) * bs;
  const uint32_t nodeSize = GetBE16(img, base + 14 + 18);
  if (nodeSize == 0) return 0;
  for (size_t node = 1; node < catSize / nodeSize; ++node) {
    const size_t n = base + node * nodeSize;
    if (img.at(n + 8) != 0xFF) continue;
    const uint32_t count = GetBE16(img, n + 10);
    for (uint32_t i = 0; i < count; ++i) {
      const size_t r = n + GetBE16(img, n + nodeSize - 2 - 2 * i);
      const uint32_t keyLength = GetBE16(img, r);
      const uint32_t chars = GetBE16(img, r + 6);
      std::string key;
      for (uint32_t c = 0; c < chars; ++c) key += static_cast<char>(GetBE16(img, r + 8 + 2 * c));
      const size_t data = r + 2 + keyLength;
      if (key == name && GetBE16(img, data) == 2) return data;
    }
  }
  return 0;
}

// xorriso's HFS+ volume from byte 65536 of the hybrid image, cut at the volume's end and grown by four
// blocks: two for an extents-overflow tree of two nodes, one for a resource fork, one for the moved
// alternate header. fragmented names the file split into ten extents (physically in reverse order).
inline TPatchedImage MakePatchedXorrisoImage(const TTempDir& dir, const std::string& fragmented,
                                             const std::string& withResource) {
  TPatchedImage out;
  const std::string iso = dir / "hybrid.iso";
  int code = -1;
  RunCapture({"xorriso", "-as", "mkisofs", "-quiet", "-hfsplus", "-o", iso, dir / "src"}, &code);
  if (code != 0) {
    out.error = "xorriso failed";
    return out;
  }
  std::vector<uint8_t> all = ReadFile(iso);
  if (all.size() < 65536 + 2048) {
    out.error = "image too small";
    return out;
  }
  std::vector<uint8_t> img(all.begin() + 65536, all.end());
  const uint32_t bs = GetBE32(img, 1024 + 40);
  const uint32_t total = GetBE32(img, 1024 + 44);
  out.blockSize = bs;
  if (GetBE16(img, 1024) != 0x482B || bs < 1024 || size_t(total) * bs > img.size()) {
    out.error = "unexpected volume header";
    return out;
  }
  img.resize(size_t(total) * bs);
  const uint32_t newTotal = total + 4;
  const uint64_t bitmapBytes = (uint64_t(GetBE32(img, 1024 + 112)) << 32) | GetBE32(img, 1024 + 116);
  const uint32_t extStart = GetBE32(img, 1024 + 192 + 16);
  const uint32_t nodeSize = GetBE16(img, size_t(extStart) * bs + 14 + 18);
  // A bitmap too short for the new blocks grows within its own allocation block.
  const uint64_t bitmapRoom = uint64_t(GetBE32(img, 1024 + 112 + 12)) * bs;
  if (bitmapBytes * 8 < newTotal && (newTotal + 7) / 8 <= bitmapRoom) PutBE32(img, 1024 + 116, (newTotal + 7) / 8);
  if ((newTotal + 7) / 8 > std::max(bitmapBytes, bitmapRoom) || nodeSize == 0 || nodeSize > bs) {
    out.error = "no room for the patch";
    return out;
  }
  std::memset(img.data() + size_t(total) * bs - 1024, 0, 1024);  // the old alternate header
  img.resize(size_t(newTotal) * bs, 0);
  const uint32_t x = total;

  // Split the file's one extent into ten pieces laid out in reverse order.
  const size_t rec = FindFileRecord(img, bs, fragmented);
  if (!rec || GetBE32(img, rec + 88 + 24) != 0) {
    out.error = "file to fragment not found or not contiguous";
    return out;
  }
  out.fragmentedID = GetBE32(img, rec + 8);
  const uint32_t s = GetBE32(img, rec + 88 + 16), c = GetBE32(img, rec + 88 + 20);
  if (c < 10) {
    out.error = "file to fragment too small";
    return out;
  }
  std::vector<uint8_t> original(img.begin() + size_t(s) * bs, img.begin() + size_t(s + c) * bs);
  std::vector<uint32_t> sizes(10, c / 10);
  sizes[9] += c % 10;
  std::vector<TExtent> pieces(10);
  uint32_t after = 0;
  for (int i = 9; i >= 0; --i) {
    pieces[i] = {s + after, sizes[i]};
    after += sizes[i];
  }
  uint32_t forkBlock = 0;
  for (int i = 0; i < 10; ++i) {
    std::memcpy(img.data() + size_t(pieces[i].start) * bs, original.data() + size_t(forkBlock) * bs,
                size_t(pieces[i].count) * bs);
    if (i < 8) {
      PutBE32(img, rec + 88 + 16 + 8 * i, pieces[i].start);
      PutBE32(img, rec + 88 + 20 + 8 * i, pieces[i].count);
    }
    forkBlock += pieces[i].count;
  }
  const uint32_t overflowStart = c - sizes[8] - sizes[9];

  // Extents-overflow tree: the old header node, now with one leaf.
  std::vector<uint8_t> header(img.begin() + size_t(extStart) * bs, img.begin() + size_t(extStart) * bs + nodeSize);
  PutBE16(header, 14, 1);
  PutBE32(header, 16, 1);
  PutBE32(header, 20, 1);
  PutBE32(header, 24, 1);
  PutBE32(header, 28, 1);
  PutBE32(header, 36, 2);
  PutBE32(header, 40, 0);
  header.at(248) |= 0xC0;
  std::memcpy(img.data() + size_t(x) * bs, header.data(), nodeSize);
  std::vector<uint8_t> leaf(nodeSize, 0);
  leaf[8] = 0xFF;
  leaf[9] = 1;
  PutBE16(leaf, 10, 1);
  PutBE16(leaf, 14, 10);
  leaf[16] = 0;
  PutBE32(leaf, 18, out.fragmentedID);
  PutBE32(leaf, 22, overflowStart);
  for (int i = 0; i < 2; ++i) {
    PutBE32(leaf, 26 + 8 * i, pieces[8 + i].start);
    PutBE32(leaf, 30 + 8 * i, pieces[8 + i].count);
  }
  PutBE16(leaf, nodeSize - 2, 14);
  PutBE16(leaf, nodeSize - 4, 14 + 12 + 64);
  std::memcpy(img.data() + size_t(x) * bs + nodeSize, leaf.data(), nodeSize);
  std::vector<uint8_t> forkRecord(80, 0);
  PutBE32(forkRecord, 4, 2 * nodeSize);
  const uint32_t extBlocks = (2 * nodeSize + bs - 1) / bs;
  PutBE32(forkRecord, 12, extBlocks);
  PutBE32(forkRecord, 16, x);
  PutBE32(forkRecord, 20, extBlocks);
  std::memcpy(img.data() + 1024 + 192, forkRecord.data(), 80);

  // A resource fork in block x + 2.
  const size_t rrec = FindFileRecord(img, bs, withResource);
  if (!rrec) {
    out.error = "file for the resource fork not found";
    return out;
  }
  out.resourceID = GetBE32(img, rrec + 8);
  out.resource = Pattern(1500, 77);
  std::memcpy(img.data() + size_t(x + 2) * bs, out.resource.data(), out.resource.size());
  std::vector<uint8_t> rfork(80, 0);
  PutBE32(rfork, 4, static_cast<uint32_t>(out.resource.size()));
  PutBE32(rfork, 12, 1);
  PutBE32(rfork, 16, x + 2);
  PutBE32(rfork, 20, 1);
  std::memcpy(img.data() + rrec + 168, rfork.data(), 80);

  // The new blocks are in use; the header counts them and is copied to the new end.
  const size_t bitmap = size_t(GetBE32(img, 1024 + 112 + 16)) * bs;
  for (uint32_t b = x; b < newTotal; ++b) img.at(bitmap + b / 8) |= static_cast<uint8_t>(0x80 >> (b % 8));
  PutBE32(img, 1024 + 44, newTotal);
  PutBE32(img, 1024 + 48, 0);
  std::memcpy(img.data() + size_t(newTotal) * bs - 1024, img.data() + 1024, 512);
  out.image = std::move(img);
  return out;
}

// The source tree the xorriso image is made from.
inline void MakeSourceTree(const TTempDir& dir) {
  WriteFile(dir / "src/a.txt", Pattern(700, 11));
  WriteFile(dir / "src/dir1/big.bin", Pattern(100000, 12));
  WriteFile(dir / "src/dir1/sub/c.txt", Pattern(3, 13));
  WriteFile(dir / "src/dir1/sub/empty.dat", {});
  WriteFile(dir / "src/name with spaces.txt", Pattern(5000, 14));
}

struct TSleuthEntry {
  bool folder = false;
  std::string inode;
};

// fls -r -p of an HFS image: path -> entry, without the file system's own files.
inline std::map<std::string, TSleuthEntry> SleuthListing(const std::string& image) {
  std::map<std::string, TSleuthEntry> out;
  std::istringstream lines(RunCapture({"fls", "-r", "-p", "-f", "hfs", image}));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(":\t");
    if (colon == std::string::npos || line.size() < 4) continue;
    const std::string path = line.substr(colon + 2);
    if (path.empty() || path[0] == '$') continue;
    TSleuthEntry e;
    e.folder = line[0] == 'd';
    const size_t space = line.find(' ');
    e.inode = line.substr(space + 1, colon - space - 1);
    out[path] = e;
  }
  return out;
}

inline std::string SleuthHash(const std::string& image, const std::string& inode) {
  const std::string bytes = RunCapture({"icat", "-f", "hfs", image, inode});
  return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace hfstest
