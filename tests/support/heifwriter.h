#pragma once
// HEIF pictures (HEIC, AVIF) as cameras and libheif lay them out: ftyp, then meta (hdlr, pitm, iinf, iref,
// iprp, iloc), then mdat holding the picture, its thumbnail and its Exif data, in that order. The coded
// pictures are those of files ImageMagick wrote (which hold one item and no Exif): their properties and
// their one item's bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace heifwriter {

inline std::string BE(uint64_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
  return out;
}
inline uint32_t BE32At(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
inline std::string Box(const std::string& type, const std::string& payload) {
  return BE(8 + payload.size(), 4) + type + payload;
}
inline std::string FullBox(const std::string& type, int version, const std::string& payload) {
  return Box(type, BE(uint64_t(version) << 24, 4) + payload);
}

// One coded picture of a file ImageMagick wrote: its properties' boxes, in order, and its coded bytes.
struct TCoded {
  std::vector<std::string> Properties;
  std::string Data;
};

// The boxes of [from, to) of b as (type, start, size).
struct TBoxAt {
  std::string Type;
  size_t Start = 0, Size = 0;
};
inline std::vector<TBoxAt> BoxesIn(const std::string& b, size_t from, size_t to) {
  std::vector<TBoxAt> out;
  for (size_t p = from; p + 8 <= to;) {
    const size_t size = BE32At(b, p);
    if (size < 8 || p + size > to) break;
    out.push_back({b.substr(p + 4, 4), p, size});
    p += size;
  }
  return out;
}

// False where the file is not laid out as ImageMagick writes it (one item filling the media data).
inline bool CodedOf(const std::string& file, TCoded& coded) {
  coded = {};
  const TBoxAt* meta = nullptr;
  const TBoxAt* mdat = nullptr;
  const std::vector<TBoxAt> top = BoxesIn(file, 0, file.size());
  for (const TBoxAt& box : top) {
    if (box.Type == "meta") meta = &box;
    if (box.Type == "mdat") mdat = &box;
  }
  if (!meta || !mdat) return false;
  for (const TBoxAt& box : BoxesIn(file, meta->Start + 12, meta->Start + meta->Size)) {
    if (box.Type != "iprp") continue;
    for (const TBoxAt& inner : BoxesIn(file, box.Start + 8, box.Start + box.Size)) {
      if (inner.Type != "ipco") continue;
      for (const TBoxAt& property : BoxesIn(file, inner.Start + 8, inner.Start + inner.Size))
        coded.Properties.push_back(file.substr(property.Start, property.Size));
    }
  }
  coded.Data = file.substr(mdat->Start + 8, mdat->Size - 8);
  return !coded.Properties.empty() && !coded.Data.empty();
}

// brand: "heic" or "avif"; itemType: "hvc1" or "av01"; exifTiff: a TIFF of Exif data; freeBytes: a free box
// of that many bytes (at least 8) between meta and mdat, which moves mdat on.
inline std::string CameraHeif(const std::string& brand, const std::string& itemType, const TCoded& picture,
                              const TCoded& thumbnail, const std::string& exifTiff, size_t freeBytes = 0) {
  const std::string ftyp = Box("ftyp", brand + BE(0, 4) + "mif1" + brand + "miaf");
  const std::string exif = BE(6, 4) + std::string("Exif\0\0", 6) + exifTiff;
  const std::string infe = FullBox("infe", 2, BE(1, 2) + BE(0, 2) + itemType + std::string(1, '\0')) +
                           FullBox("infe", 2, BE(2, 2) + BE(0, 2) + itemType + std::string(1, '\0')) +
                           FullBox("infe", 2, BE(3, 2) + BE(0, 2) + "Exif" + std::string(1, '\0'));
  const std::string iref = FullBox("iref", 0,
                                   Box("thmb", BE(2, 2) + BE(1, 2) + BE(1, 2)) + Box("cdsc", BE(3, 2) + BE(1, 2) + BE(1, 2)));
  std::string ipco;
  for (const std::string& p : picture.Properties) ipco += p;
  for (const std::string& p : thumbnail.Properties) ipco += p;
  // Each picture's properties in turn, its codec configuration (the first) essential.
  const auto associations = [](uint16_t item, size_t first, size_t count) {
    std::string out = BE(item, 2) + BE(count, 1);
    for (size_t i = 0; i < count; ++i) out += static_cast<char>((i == 0 ? 0x80 : 0) | (first + i + 1));
    return out;
  };
  const std::string ipma = FullBox("ipma", 0, BE(2, 4) + associations(1, 0, picture.Properties.size()) +
                                                  associations(2, picture.Properties.size(), thumbnail.Properties.size()));
  const std::string iprp = Box("iprp", Box("ipco", ipco) + ipma);
  const auto metaWith = [&](uint64_t dataAt) {
    const uint64_t at[] = {dataAt, dataAt + picture.Data.size(), dataAt + picture.Data.size() + thumbnail.Data.size()};
    const uint64_t length[] = {picture.Data.size(), thumbnail.Data.size(), exif.size()};
    std::string iloc = BE(0x44, 1) + BE(0, 1) + BE(3, 2);
    for (int i = 0; i < 3; ++i) iloc += BE(i + 1, 2) + BE(0, 2) + BE(1, 2) + BE(at[i], 4) + BE(length[i], 4);
    return FullBox("meta", 0,
                   FullBox("hdlr", 0, BE(0, 4) + "pict" + std::string(13, '\0')) + FullBox("pitm", 0, BE(1, 2)) +
                       FullBox("iinf", 0, BE(3, 2) + infe) + iref + iprp + FullBox("iloc", 0, iloc));
  };
  const std::string free = freeBytes >= 8 ? Box("free", std::string(freeBytes - 8, '\0')) : std::string();
  // The item locations take the same room whatever their values.
  const uint64_t dataAt = ftyp.size() + metaWith(0).size() + free.size() + 8;
  return ftyp + metaWith(dataAt) + free + Box("mdat", picture.Data + thumbnail.Data + exif);
}

}  // namespace heifwriter
