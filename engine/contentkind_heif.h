#pragma once
// Where the items of a HEIF picture (HEIC, AVIF) lie: its meta box's item location box (iloc). Such a
// picture keeps its coded images and its metadata as items, each in one or more extents of the file, of
// the meta box's own item data box (idat), or of another item; it has no movie box.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct THeifExtent {
  uint32_t Item = 0;
  uint8_t Method = 0;          // 0: the file's bytes; 1: the meta box's item data box; 2: another item's data
  uint16_t DataReference = 0;  // 0: this file
  uint64_t Offset = 0;         // the item's base offset plus the extent's own
  uint64_t Length = 0;         // 0: to the end of what holds the item
};

// The extents of every item, in the order the box lists them, from the payload of an iloc box (what
// follows its 8-byte header). False where the payload does not read as one: a version or field width
// the format does not define, a construction method it does not know, an item without extents, an
// offset past 2^64, or fields running past the payload.
bool ReadItemLocations(const uint8_t* payload, size_t size, std::vector<THeifExtent>& extents);

// An item's id and type, as the item information box (iinf) lists it.
struct THeifItemInfo {
  uint32_t Item = 0;
  char Type[4] = {};  // "hvc1", "av01", "Exif", "grid", ...; zeros where the entry names none
};

// The items of an iinf box's payload (what follows its 8-byte header). False where the payload does not
// read as one: entries that run past it, or an entry that is no infe box.
bool ReadItemInfos(const uint8_t* payload, size_t size, std::vector<THeifItemInfo>& items);

// The properties an item has, from the payloads of the property container (ipco) and the property
// association box (ipma): for each item, the places (0-based) of its properties among the container's
// boxes. False where either payload does not read as one.
struct THeifProperties {
  struct TBox {
    char Type[4] = {};
    size_t Payload = 0;  // where its payload begins in the container's payload
    size_t Size = 0;
  };
  std::vector<TBox> Boxes;
  std::vector<std::pair<uint32_t, std::vector<uint16_t>>> ByItem;
};
bool ReadItemProperties(const uint8_t* ipco, size_t ipcoSize, const uint8_t* ipma, size_t ipmaSize,
                        THeifProperties& properties);

// The major brands of a picture kept this way: judged by its items, not by a movie box.
bool IsHeifPictureBrand(const char brand[4]);
