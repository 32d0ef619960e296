/*
 * Builds an HFS+ image into one byte vector in a fixed order of allocation blocks: the boot area
 * and volume header, one bitmap block, a two-node extents-overflow tree, the catalog tree, then
 * each file's forks with a free block after every extent, and finally the alternate header. The
 * caller sets the public inputs and calls build(), which sorts the catalog records, places the
 * forks, and only then writes the trees, bitmap and headers. The result fields and
 * addRecordNearLeafEnd() are meaningful only after build() has run.
 */
#pragma once
// A byte-level writer of small HFS+ volumes for the reader's tests: a volume header and its alternate,
// an allocation bitmap, an extents-overflow tree and a catalog tree (one leaf, or several leaves under
// one index node), files with data and resource forks split into as many extents as asked.

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace hfstest {

// Big-endian writers and readers; vector::at throws std::out_of_range instead of writing or
// reading past the buffer.
inline void PutBE16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b.at(at) = static_cast<uint8_t>(v >> 8);
  b.at(at + 1) = static_cast<uint8_t>(v);
}
inline void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline uint32_t GetBE16(const std::vector<uint8_t>& b, size_t at) { return (b.at(at) << 8) | b.at(at + 1); }
inline uint32_t GetBE32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b.at(at)) << 24) | (uint32_t(b.at(at + 1)) << 16) | (uint32_t(b.at(at + 2)) << 8) | b.at(at + 3);
}

// EVP_Digest sets length to the digest size, 32 bytes for SHA-256, and each byte becomes two
// lowercase hex digits, high nibble first.
inline std::string Sha256Hex(const uint8_t* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}
inline std::string Sha256Hex(const std::vector<uint8_t>& v) { return Sha256Hex(v.data(), v.size()); }

// Bytes that differ from block to block, so that a wrongly mapped block shows.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& c : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<uint8_t>(x);
  }
  return v;
}

// One catalog child; parent defaults to 2, the id build() gives the root folder.
struct TEntry {
  std::string name;  // ASCII
  uint32_t id = 0;
  uint32_t parent = 2;
  bool folder = false;
  std::vector<uint8_t> data;
  std::vector<uint8_t> rsrc;
  // place() clamps this to between 1 and the fork's block count.
  uint32_t fragments = 1;  // extents of the data fork, each apart from the next
  uint32_t rsrcFragments = 1;
  uint16_t flags = 0;
};

struct TExtent {
  uint32_t start, count;
};

// The four date fields of every folder and file record get kDates+0 to kDates+3.
constexpr uint32_t kDates = 0xD0000000u;

class THFSBuilder {
public:
  uint32_t blockSize = 4096;
  uint32_t nodeSize = 4096;
  std::string volumeName = "TestVol";
  std::vector<TEntry> entries;
  // Otherwise leaves of this many records each, under a single index node.
  uint32_t recordsPerLeaf = 0;  // 0: one leaf
  // Overflow records (file id, fork type, fork start block) left out of the extents tree.
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> dropOverflow;

  // Results of build().
  std::vector<uint8_t> image;
  // Keyed by file id; an empty fork maps to no extents.
  std::map<uint32_t, std::vector<TExtent>> dataExtents, rsrcExtents;
  // All in allocation blocks.
  uint32_t catalogStart = 0, extentsStart = 0, leafCount = 0, totalBlocks = 0;

  // Node 0 is the header node, nodes 1 to leafCount are leaves, and node leafCount+1 is the index
  // node when there is one.
  size_t catalogNode(uint32_t n) const { return size_t(catalogStart) * blockSize + size_t(n) * nodeSize; }
  size_t extentsNode(uint32_t n) const { return size_t(extentsStart) * blockSize + size_t(n) * nodeSize; }
  // build() reserves blocksFor(1024) blocks at the end of the image so this offset stays inside
  // it.
  size_t alternateHeader() const { return size_t(totalBlocks) * blockSize - 1024; }

  // After build(): one more record in the first catalog leaf, 100 bytes before the node end, keyed as a
  // file record (which needs 248 bytes).
  void addRecordNearLeafEnd() {
    const size_t node = catalogNode(1);
    // Offset 10 holds the record count. Offset slots grow backwards from the node end, so slot n
    // held the free-space offset and now points to the new record, while slot n+1 becomes the
    // free-space word.
    const uint32_t n = GetBE16(image, node + 10);
    const uint32_t at = nodeSize - 100;
    PutBE16(image, node + 10, n + 1);
    PutBE16(image, node + nodeSize - 2 - 2 * n, at);
    PutBE16(image, node + nodeSize - 4 - 2 * n, at);
    // The 14-byte key plus the 2-byte type end at nodeSize-84, so a 248-byte file body would reach
    // past the node end.
    const std::vector<uint8_t> key = CatalogKey(2, "zzz");
    std::memcpy(image.data() + node + at, key.data(), key.size());
    PutBE16(image, node + at + key.size(), 2);
  }

  std::vector<uint8_t>& build() {
    const uint32_t bs = blockSize;
    // Rounds up: with 4096-byte blocks, 2048 bytes take 1 block and 0 bytes take 0.
    auto blocksFor = [bs](uint64_t bytes) { return static_cast<uint32_t>((bytes + bs - 1) / bs); };
    // Records of the catalog.
    struct TRec {
      uint32_t parent;
      std::string name;
      std::vector<uint8_t> data;
      int entry = -1;  // the file entry of a file record
    };
    // The first 2048 bytes hold the volume header at 1024, which is one block at 4096 bytes and
    // four at 512.
    uint32_t cursor = blocksFor(2048);
    const uint32_t allocStart = cursor;
    cursor += 1;
    extentsStart = cursor;
    cursor += blocksFor(2 * nodeSize);

    // Catalog size depends on the records only; lay out file data after it.
    std::vector<TRec> pending;
    // An 88-byte folder record of type 1, with its id at 8 and dates from 12.
    auto folderData = [](uint32_t id, uint16_t flags) {
      std::vector<uint8_t> d(88, 0);
      PutBE16(d, 0, 1);
      PutBE16(d, 2, flags);
      PutBE32(d, 8, id);
      for (int i = 0; i < 4; ++i) PutBE32(d, 12 + 4 * i, kDates + i);
      return d;
    };
    // Thread type 3 is for a folder and 4 for a file; it stores the parent and a UTF-16BE copy of
    // the ASCII name.
    auto threadData = [](uint16_t type, uint32_t parent, const std::string& name) {
      std::vector<uint8_t> d(10 + 2 * name.size(), 0);
      PutBE16(d, 0, type);
      PutBE32(d, 4, parent);
      PutBE16(d, 8, static_cast<uint32_t>(name.size()));
      for (size_t i = 0; i < name.size(); ++i) PutBE16(d, 10 + 2 * i, static_cast<uint8_t>(name[i]));
      return d;
    };
    // The root folder is keyed by parent 1 and the volume name and gets id 2; its thread is keyed
    // by id 2 and an empty name.
    pending.push_back({1, volumeName, folderData(2, 0)});
    pending.push_back({2, "", threadData(3, 1, volumeName)});
    for (size_t i = 0; i < entries.size(); ++i) {
      const TEntry& e = entries[i];
      pending.push_back({e.parent, e.name, e.folder ? folderData(e.id, e.flags) : std::vector<uint8_t>(248, 0),
                         e.folder ? -1 : static_cast<int>(i)});
      pending.push_back({e.id, "", threadData(e.folder ? 3 : 4, e.parent, e.name)});
    }
    // Catalog order is parent id, then the name's bytes, so a thread (empty name) sorts first
    // among its parent's keys.
    std::sort(pending.begin(), pending.end(),
              [](const TRec& a, const TRec& b) { return std::tie(a.parent, a.name) < std::tie(b.parent, b.name); });
    const uint32_t perLeaf = recordsPerLeaf ? recordsPerLeaf : static_cast<uint32_t>(pending.size());
    leafCount = static_cast<uint32_t>((pending.size() + perLeaf - 1) / perLeaf);
    // Header plus leaves, plus one index node when there are several leaves: 10 records at 4 per
    // leaf give 3 leaves and 5 nodes.
    const uint32_t catalogNodes = 1 + leafCount + (leafCount > 1 ? 1 : 0);
    catalogStart = cursor;
    cursor += blocksFor(uint64_t(catalogNodes) * nodeSize);

    // File data.
    struct TOverflow {
      uint32_t id, forkType, startBlock;
      std::vector<TExtent> extents;
    };
    std::vector<TOverflow> overflow;
    std::vector<std::pair<uint32_t, const std::vector<uint8_t>*>> writes;  // block, bytes
    // Splits a fork into parts extents at the cursor and fills its fork record.
    auto place = [&](const TEntry& e, const std::vector<uint8_t>& bytes, uint32_t parts, uint32_t forkType,
                     std::vector<uint8_t>& record) {
      const uint32_t blocks = blocksFor(bytes.size());
      parts = std::max<uint32_t>(1, std::min(parts, blocks));
      std::vector<TExtent> extents;
      uint32_t done = 0;
      for (uint32_t p = 0; p < parts; ++p) {
        // The remainder goes to the first extents: 10 blocks in 3 parts give 4, 3, 3.
        const uint32_t n = blocks / parts + (p < blocks % parts ? 1 : 0);
        extents.push_back({cursor, n});
        cursor += n + 1;  // a gap keeps the extents apart
        done += n;
      }
      // For an empty fork the one zero-length extent is dropped, though the cursor has already
      // moved one block.
      if (blocks == 0) extents.clear();
      (forkType ? rsrcExtents : dataExtents)[e.id] = extents;
      // In the file record the data fork sits at 88 and the resource fork at 168: a 64-bit size,
      // the total blocks at +12, and eight extent descriptors from +16.
      const size_t at = forkType ? 168 : 88;
      PutBE32(record, at, static_cast<uint32_t>(uint64_t(bytes.size()) >> 32));
      PutBE32(record, at + 4, static_cast<uint32_t>(bytes.size()));
      PutBE32(record, at + 12, done);
      for (size_t i = 0; i < extents.size() && i < 8; ++i) {
        PutBE32(record, at + 16 + 8 * i, extents[i].start);
        PutBE32(record, at + 20 + 8 * i, extents[i].count);
      }
      uint32_t forkBlock = 0;
      for (size_t i = 0; i < extents.size(); ++i) {
        // Each later group of up to eight extents becomes an overflow record keyed by the fork
        // block it starts at. Twenty one-block extents give records at block 8 (extents 8–15) and
        // block 16 (16–19).
        if (i >= 8 && i % 8 == 0) {
          std::vector<TExtent> chunk(extents.begin() + i, extents.begin() + std::min(extents.size(), i + 8));
          overflow.push_back({e.id, forkType, forkBlock, chunk});
        }
        forkBlock += extents[i].count;
      }
    };
    std::vector<std::pair<std::vector<TExtent>, const std::vector<uint8_t>*>> contents;
    for (TRec& r : pending) {
      if (r.entry < 0) continue;
      const TEntry* e = &entries[static_cast<size_t>(r.entry)];
      PutBE16(r.data, 0, 2);
      PutBE16(r.data, 2, e->flags);
      PutBE32(r.data, 8, e->id);
      for (int i = 0; i < 4; ++i) PutBE32(r.data, 12 + 4 * i, kDates + i);
      // Forks are placed in sorted catalog order, data before resource, so block numbers follow
      // key order and not the order of entries.
      place(*e, e->data, e->fragments, 0, r.data);
      contents.push_back({dataExtents[e->id], &e->data});
      place(*e, e->rsrc, e->rsrcFragments, 0xFF, r.data);
      contents.push_back({rsrcExtents[e->id], &e->rsrc});
    }
    totalBlocks = cursor + blocksFor(1024);
    if (totalBlocks > 8 * bs) throw std::runtime_error("volume too large for a one-block bitmap");
    image.assign(size_t(totalBlocks) * bs, 0);

    for (auto& [extents, bytes] : contents) {
      size_t from = 0;
      for (const TExtent& x : extents) {
        // The last extent copies only the remaining bytes; the rest of its block stays zero.
        const size_t n = std::min<size_t>(size_t(x.count) * bs, bytes->size() - from);
        std::memcpy(image.data() + size_t(x.start) * bs, bytes->data() + from, n);
        from += n;
      }
    }

    // Catalog tree.
    std::vector<std::vector<uint8_t>> keys;
    for (const TRec& r : pending) keys.push_back(CatalogKey(r.parent, r.name));
    std::vector<uint32_t> firstOfLeaf;
    for (uint32_t leaf = 0; leaf < leafCount; ++leaf) {
      std::vector<std::vector<uint8_t>> records;
      const size_t first = size_t(leaf) * perLeaf;
      firstOfLeaf.push_back(static_cast<uint32_t>(first));
      for (size_t i = first; i < std::min(pending.size(), first + perLeaf); ++i) {
        std::vector<uint8_t> rec = keys[i];
        rec.insert(rec.end(), pending[i].data.begin(), pending[i].data.end());
        records.push_back(rec);
      }
      // Leaf i is node i+1, so the forward link is leaf+2, 0 ends the chain, and the back link to
      // node leaf is 0 for the first leaf.
      WriteNode(catalogNode(1 + leaf), -1, 1, leaf + 1 < leafCount ? leaf + 2 : 0, leaf > 0 ? leaf : 0, records);
    }
    uint32_t root = 1, depth = 1;
    if (leafCount > 1) {
      std::vector<std::vector<uint8_t>> records;
      for (uint32_t leaf = 0; leaf < leafCount; ++leaf) {
        // An index record is a leaf's first key, at full length, followed by that leaf's node
        // number.
        std::vector<uint8_t> rec = keys[firstOfLeaf[leaf]];
        rec.resize(rec.size() + 4);
        PutBE32(rec, rec.size() - 4, leaf + 1);
        records.push_back(rec);
      }
      root = leafCount + 1;
      depth = 2;
      WriteNode(catalogNode(root), 0, 2, 0, 0, records);
    }
    // Attributes 0x6 select big keys and variable-length index keys; 516 is the catalog's maximum
    // key length.
    WriteHeaderNode(catalogNode(0), depth, root, static_cast<uint32_t>(pending.size()), 1, leafCount, 516, catalogNodes,
                    0x6);

    // Extents-overflow tree.
    std::sort(overflow.begin(), overflow.end(), [](const TOverflow& a, const TOverflow& b) {
      return std::tie(a.id, a.forkType, a.startBlock) < std::tie(b.id, b.forkType, b.startBlock);
    });
    std::vector<std::vector<uint8_t>> extentRecords;
    for (const TOverflow& o : overflow) {
      // A dropped record's extents can no longer be found from the tree, while the catalog's total
      // block count still includes them.
      if (std::find(dropOverflow.begin(), dropOverflow.end(), std::make_tuple(o.id, o.forkType, o.startBlock)) !=
          dropOverflow.end())
        continue;
      // Key length 10, with a pad byte at 3, followed by eight descriptors.
      std::vector<uint8_t> rec(12 + 64, 0);
      PutBE16(rec, 0, 10);
      rec[2] = static_cast<uint8_t>(o.forkType);
      PutBE32(rec, 4, o.id);
      PutBE32(rec, 8, o.startBlock);
      for (size_t i = 0; i < o.extents.size(); ++i) {
        PutBE32(rec, 12 + 8 * i, o.extents[i].start);
        PutBE32(rec, 16 + 8 * i, o.extents[i].count);
      }
      extentRecords.push_back(rec);
    }
    if (!extentRecords.empty()) WriteNode(extentsNode(1), -1, 1, 0, 0, extentRecords);
    // With no overflow records, only the header node is written, with depth 0 and root 0.
    const bool haveLeaf = !extentRecords.empty();
    WriteHeaderNode(extentsNode(0), haveLeaf ? 1 : 0, haveLeaf ? 1 : 0, static_cast<uint32_t>(extentRecords.size()),
                    haveLeaf ? 1 : 0, haveLeaf ? 1 : 0, 10, 2, 0x2);

    // Bitmap: every block up to the cursor except the gaps, and the alternate header's blocks.
    std::vector<bool> used(totalBlocks, false);
    // Marks the boot area, the bitmap, the extents tree and the catalog; the gaps after extents
    // stay free.
    for (uint32_t b = 0; b < catalogStart + blocksFor(uint64_t(catalogNodes) * nodeSize); ++b) used[b] = true;
    for (auto& [extents, bytes] : contents)
      for (const TExtent& x : extents)
        for (uint32_t b = 0; b < x.count; ++b) used[x.start + b] = true;
    for (uint32_t b = cursor; b < totalBlocks; ++b) used[b] = true;
    for (uint32_t b = 0; b < totalBlocks; ++b)
      if (used[b]) image[size_t(allocStart) * bs + b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));

    // Volume header and its alternate.
    std::vector<uint8_t> h(512, 0);
    // Signature "H+", version 4 and attribute 0x100 (unmounted), then file and folder counts,
    // block size, total blocks and the next catalog id, 1000.
    PutBE16(h, 0, 0x482B);
    PutBE16(h, 2, 4);
    PutBE32(h, 4, 0x100);
    uint32_t files = 0, folders = 0;
    for (const TEntry& e : entries) (e.folder ? folders : files)++;
    PutBE32(h, 32, files);
    PutBE32(h, 36, folders);
    PutBE32(h, 40, bs);
    PutBE32(h, 44, totalBlocks);
    PutBE32(h, 64, 1000);
    // A special-file fork with its size, total blocks, and one extent at +16.
    auto fork = [&](size_t at, uint64_t size, uint32_t start, uint32_t count) {
      PutBE32(h, at, static_cast<uint32_t>(size >> 32));
      PutBE32(h, at + 4, static_cast<uint32_t>(size));
      PutBE32(h, at + 12, count);
      PutBE32(h, at + 16, start);
      PutBE32(h, at + 20, count);
    };
    fork(112, (totalBlocks + 7) / 8, allocStart, 1);
    fork(192, 2 * nodeSize, extentsStart, blocksFor(2 * nodeSize));
    fork(272, uint64_t(catalogNodes) * nodeSize, catalogStart, blocksFor(uint64_t(catalogNodes) * nodeSize));
    std::memcpy(image.data() + 1024, h.data(), 512);
    std::memcpy(image.data() + alternateHeader(), h.data(), 512);
    return image;
  }

  static std::vector<uint8_t> CatalogKey(uint32_t parent, const std::string& name) {
    std::vector<uint8_t> k(2 + 6 + 2 * name.size(), 0);
    // The key length excludes its own two bytes.
    PutBE16(k, 0, static_cast<uint32_t>(6 + 2 * name.size()));
    PutBE32(k, 2, parent);
    PutBE16(k, 6, static_cast<uint32_t>(name.size()));
    for (size_t i = 0; i < name.size(); ++i) PutBE16(k, 8 + 2 * i, static_cast<uint8_t>(name[i]));
    return k;
  }

  // Writes a node with its records from byte 14 on and the offset table (with the free-space word).
  void WriteNode(size_t at, int8_t kind, uint8_t height, uint32_t fLink, uint32_t bLink,
                 const std::vector<std::vector<uint8_t>>& records) {
    std::vector<uint8_t> n(nodeSize, 0);
    PutBE32(n, 0, fLink);
    PutBE32(n, 4, bLink);
    n[8] = static_cast<uint8_t>(kind);
    n[9] = height;
    PutBE16(n, 10, static_cast<uint32_t>(records.size()));
    size_t pos = 14;
    for (size_t i = 0; i < records.size(); ++i) {
      // Leaves room for an offset slot for every record plus the free-space slot.
      if (pos + records[i].size() + 2 * (records.size() + 1) > nodeSize) throw std::runtime_error("node overflow");
      PutBE16(n, nodeSize - 2 - 2 * i, static_cast<uint32_t>(pos));
      std::memcpy(n.data() + pos, records[i].data(), records[i].size());
      pos += records[i].size();
    }
    // The slot after the last record's offset holds where free space begins.
    PutBE16(n, nodeSize - 2 - 2 * records.size(), static_cast<uint32_t>(pos));
    std::memcpy(image.data() + at, n.data(), nodeSize);
  }

  void WriteHeaderNode(size_t at, uint32_t depth, uint32_t root, uint32_t leafRecords, uint32_t firstLeaf,
                       uint32_t lastLeaf, uint32_t maxKey, uint32_t totalNodes, uint32_t attributes) {
    std::vector<uint8_t> n(nodeSize, 0);
    // Three records, at 14, 120 and 248: the header record, the 128-byte user area and the map;
    // free space starts at nodeSize-8.
    n[8] = 1;
    PutBE16(n, 10, 3);
    PutBE16(n, 14, depth);
    PutBE32(n, 16, root);
    PutBE32(n, 20, leafRecords);
    PutBE32(n, 24, firstLeaf);
    PutBE32(n, 28, lastLeaf);
    PutBE16(n, 32, nodeSize);
    PutBE16(n, 34, maxKey);
    PutBE32(n, 36, totalNodes);
    PutBE32(n, 52, attributes);
    PutBE16(n, nodeSize - 2, 14);
    PutBE16(n, nodeSize - 4, 120);
    PutBE16(n, nodeSize - 6, 248);
    PutBE16(n, nodeSize - 8, nodeSize - 8);
    // Marks nodes 0 to totalNodes-1 as in use in the map record, most significant bit first.
    for (uint32_t i = 0; i < totalNodes; ++i) n[248 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    std::memcpy(image.data() + at, n.data(), nodeSize);
  }
};

}  // namespace hfstest
