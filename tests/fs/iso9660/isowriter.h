#pragma once
// Byte-level writing of ISO 9660 structures: both-endian fields, directory records, and images whose
// files are laid out as the caller says (several extents per file, records across folder sectors), written
// sparse so that a file of 4 GiB costs no disk space.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

inline void PutBoth32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline void PutBoth16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline size_t IsoRecordLength(size_t nameLength) { return (33 + nameLength + 1) & ~size_t{1}; }

// One directory record; answers its length.
inline size_t PutRecord(uint8_t* p, uint32_t extent, uint32_t size, bool dir, const std::string& name,
                        uint8_t moreFlags = 0) {
  const size_t length = IsoRecordLength(name.size());
  std::memset(p, 0, length);
  p[0] = static_cast<uint8_t>(length);
  PutBoth32(p + 2, extent);
  PutBoth32(p + 10, size);
  const uint8_t date[7] = {120, 1, 2, 3, 4, 5, 0};
  std::memcpy(p + 18, date, 7);
  p[25] = static_cast<uint8_t>((dir ? 0x02 : 0) | moreFlags);
  PutBoth16(p + 28, 1);
  p[32] = static_cast<uint8_t>(name.size());
  std::memcpy(p + 33, name.data(), name.size());
  return length;
}

inline std::string Utf16BE(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  }
  return out;
}

// An ISO image of one root folder per tree (primary, and Joliet when asked), its files laid where the
// caller says: a file of several parts gets one record per part, flagged "more extents" on every part but
// the last, as xorriso writes a file of 4 GiB and more. Sectors 16-18 hold the descriptors, 19-22 the path
// tables; the folders follow from sector 23 on; data sectors are the caller's and must lie after them.
struct TIsoLayout {
  struct TPart {
    uint32_t Extent;
    uint32_t Size;
  };
  struct TFile {
    std::string Name;  // without the version suffix
    std::vector<TPart> Parts;
    bool CutBeforeLast = false;  // the record of the last part is left out
  };
  std::vector<TFile> Files;
  bool Joliet = true;
  int64_t Sectors = 0;  // the image's size in 2048-byte sectors
  // Every record placed, by tree and name, with the folder sector it landed in.
  std::map<std::string, std::vector<int64_t>> RecordSectors;

  // The image's metadata sectors by number; folders take as many sectors as their records need (a record
  // never crosses a sector).
  std::map<int64_t, std::vector<uint8_t>> Build() {
    std::map<int64_t, std::vector<uint8_t>> sectors;
    auto sector = [&](int64_t n) -> uint8_t* {
      auto& s = sectors[n];
      if (s.empty()) s.assign(2048, 0);
      return s.data();
    };
    RecordSectors.clear();
    auto folder = [&](int64_t first, bool joliet) {
      struct TRec {
        std::string Name;
        uint32_t Extent, Size;
        uint8_t Flags;
        std::string Key;
      };
      std::vector<TRec> recs;
      for (const TFile& f : Files) {
        const std::string name = joliet ? Utf16BE(std::u16string(f.Name.begin(), f.Name.end())) : f.Name + ";1";
        const size_t count = f.CutBeforeLast ? f.Parts.size() - 1 : f.Parts.size();
        for (size_t i = 0; i < count; ++i)
          recs.push_back({name, f.Parts[i].Extent, f.Parts[i].Size,
                          static_cast<uint8_t>(i + 1 < f.Parts.size() ? 0x80 : 0),
                          (joliet ? "J:" : "P:") + f.Name});
      }
      // Lay the records out first to know the folder's size.
      std::vector<std::pair<int64_t, size_t>> places;
      int64_t at = 0;
      size_t pos = 2 * IsoRecordLength(1);
      for (const TRec& r : recs) {
        const size_t length = IsoRecordLength(r.Name.size());
        if (pos + length > 2048) {
          ++at;
          pos = 0;
        }
        places.push_back({at, pos});
        pos += length;
      }
      const uint32_t size = static_cast<uint32_t>((at + 1) * 2048);
      uint8_t* p = sector(first);
      p += PutRecord(p, static_cast<uint32_t>(first), size, true, std::string(1, '\0'));
      PutRecord(p, static_cast<uint32_t>(first), size, true, std::string(1, '\1'));
      for (size_t i = 0; i < recs.size(); ++i) {
        PutRecord(sector(first + places[i].first) + places[i].second, recs[i].Extent, recs[i].Size, false, recs[i].Name,
                  recs[i].Flags);
        RecordSectors[recs[i].Key].push_back(first + places[i].first);
      }
      return std::pair<int64_t, uint32_t>{first, size};
    };
    // Sectors 19 to 22 hold the path tables (type L, then M) of each tree; the folders follow.
    const auto primaryRoot = folder(23, false);
    const int64_t jolietFirst = primaryRoot.first + primaryRoot.second / 2048;
    const auto jolietRoot = Joliet ? folder(jolietFirst, true) : primaryRoot;
    auto descriptor = [&](int n, uint8_t type, const std::string& volId, std::pair<int64_t, uint32_t> root) {
      uint8_t* d = sector(n);
      d[0] = type;
      std::memcpy(d + 1, "CD001", 5);
      d[6] = 1;
      std::memset(d + 8, ' ', 32);
      std::memset(d + 40, ' ', 32);
      std::memcpy(d + 40, volId.data(), std::min<size_t>(volId.size(), 32));
      PutBoth32(d + 80, static_cast<uint32_t>(Sectors));
      PutBoth16(d + 120, 1);
      PutBoth16(d + 124, 1);
      PutBoth16(d + 128, 2048);
      PutRecord(d + 156, static_cast<uint32_t>(root.first), root.second, true, std::string(1, '\0'));
      // One path table entry, the root's: its number is 1 and it is its own parent.
      const int64_t table = n == 16 ? 19 : 21;
      PutBoth32(d + 132, 10);
      for (int i = 0; i < 4; ++i) d[140 + i] = static_cast<uint8_t>(table >> (8 * i));
      for (int i = 0; i < 4; ++i) d[148 + i] = static_cast<uint8_t>((table + 1) >> (8 * (3 - i)));
      uint8_t* little = sector(table);
      uint8_t* big = sector(table + 1);
      little[0] = big[0] = 1;
      for (int i = 0; i < 4; ++i) {
        little[2 + i] = static_cast<uint8_t>(root.first >> (8 * i));
        big[2 + i] = static_cast<uint8_t>(root.first >> (8 * (3 - i)));
      }
      little[6] = 1;
      big[7] = 1;
    };
    descriptor(16, 1, "SPLIT", primaryRoot);
    int terminator = 17;
    if (Joliet) {
      const std::string id = Utf16BE(u"Split");
      descriptor(17, 2, id + std::string(32 - id.size(), '\0'), jolietRoot);
      std::memcpy(sector(17) + 88, "%/E", 3);
      terminator = 18;
    }
    sector(terminator)[0] = 255;
    std::memcpy(sector(terminator) + 1, "CD001", 5);
    return sectors;
  }
};

// Writes bytes at an offset of a file; what is never written stays a hole of zeros.
inline bool PutAt(int fd, int64_t offset, const void* bytes, size_t count) {
  return pwrite(fd, bytes, count, offset) == static_cast<ssize_t>(count);
}

// The layout's image as a sparse file: its metadata, then each data write.
inline bool WriteIsoImage(const std::string& path, TIsoLayout& layout,
                          const std::vector<std::pair<int64_t, std::string>>& data) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, layout.Sectors * 2048) == 0;
  for (const auto& [n, bytes] : layout.Build()) ok = ok && PutAt(fd, n * 2048, bytes.data(), bytes.size());
  for (const auto& [offset, bytes] : data) ok = ok && PutAt(fd, offset, bytes.data(), bytes.size());
  return close(fd) == 0 && ok;
}
