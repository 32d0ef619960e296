#pragma once
// TIFF files laid out byte by byte where the caller says, as cameras lay out their RAW files: the header,
// directories whose entries point at values, strips, tiles, previews and maker notes, each placed at an
// offset of the caller's choosing; the bytes between them zeros.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

class TTiffLayout {
public:
  struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 4;  // LONG
    uint32_t Count = 1;
    // The value itself where it fits the entry's four bytes (a SHORT in the first two), else where the
    // values lie.
    uint32_t Value = 0;
  };

  // magic: 42 for TIFF, 0x55 as Panasonic writes, 0x4F52 as Olympus writes.
  explicit TTiffLayout(bool bigEndian = false, uint16_t magic = 42) : FBig(bigEndian) {
    Put(0, bigEndian ? "MM" : "II");
    Put(2, U16(magic));
    Put(4, U32(8));
  }

  void FirstDirectory(uint32_t offset) { Put(4, U32(offset)); }

  void Put(uint32_t offset, const std::string& bytes) {
    if (FBytes.size() < offset + bytes.size()) FBytes.resize(offset + bytes.size(), '\0');
    FBytes.replace(offset, bytes.size(), bytes);
  }

  // A directory at offset, its entries sorted by tag as the format asks, and the offset of the next one.
  void Directory(uint32_t offset, std::vector<TEntry> entries, uint32_t next = 0) {
    std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
    Put(offset, DirectoryBytes(entries, next));
  }

  // The bytes of a directory (for one inside a maker note, placed by the caller).
  std::string DirectoryBytes(const std::vector<TEntry>& entries, uint32_t next = 0) const {
    std::string s = U16(static_cast<uint16_t>(entries.size()));
    for (const TEntry& e : entries) {
      s += U16(e.Tag) + U16(e.Type) + U32(e.Count);
      const bool inlineShort = (e.Type == 3 || e.Type == 8) && e.Count <= 2;
      s += inlineShort && e.Count == 1 ? U16(static_cast<uint16_t>(e.Value)) + std::string(2, '\0') : U32(e.Value);
    }
    return s + U32(next);
  }

  std::string U16(uint32_t v) const {
    std::string s;
    for (int i = 0; i < 2; ++i) s += static_cast<char>(v >> (8 * (FBig ? 1 - i : i)));
    return s;
  }
  std::string U32(uint32_t v) const {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * (FBig ? 3 - i : i)));
    return s;
  }

  const std::string& Bytes() const { return FBytes; }

private:
  bool FBig;
  std::string FBytes;
};
