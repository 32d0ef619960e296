// The item locations of HEIF pictures (HEIC, AVIF), read from the iloc box, and the QuickTime-family
// check of such a picture: whole where every item lies inside its bytes (the file's, or the meta box's
// item data), told where one lies past them, broken where the boxes do not hold together.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/contentkind.h"
#include "engine/contentkind_heif.h"
#include "tests/support/heifwriter.h"
#include "tests/support/tiffwriter.h"

namespace heifitems_test {

using Bytes = std::string;

// Writes v big-endian in n bytes, high byte first; BE(0x1234, 2) gives 0x12 then 0x34, and n of 0
// gives nothing, which is how an absent field of width 0 is left out.
Bytes BE(uint64_t v, int n) {
  Bytes out;
  for (int i = n - 1; i >= 0; --i) out += char(v >> (8 * i));
  return out;
}
// The size field counts its own 4 bytes and the 4-byte type, so a 12-byte payload gives 20; type
// is appended up to its terminator and must be four characters.
Bytes Box(const char* type, const Bytes& payload) { return BE(8 + payload.size(), 4) + type + payload; }

// One extent as the reader should report it: its offset already includes the item's base offset.
struct TExtent {
  uint32_t item;
  uint8_t method;
  uint16_t reference;
  uint64_t offset, length;
};

// An iloc payload of the given version and field widths (offset, length, base offset, index), each item
// with its method, reference, base offset and extents (offset, length).
struct TItem {
  uint32_t id;
  uint8_t method;
  uint16_t reference;
  // The reader adds this base to each extent's offset; a base of 1000 with an extent at 8 is
  // expected back as 1008.
  uint64_t base;
  std::vector<std::pair<uint64_t, uint64_t>> extents;
};
Bytes Iloc(int version, int offsetSize, int lengthSize, int baseSize, int indexSize, const std::vector<TItem>& items) {
  // The full-box header: version in the top byte, flags left zero.
  Bytes p = BE(uint64_t(version) << 24, 4);
  // Offset and length widths share one byte as nibbles; widths 4 and 4 give 0x44.
  p += char(offsetSize << 4 | lengthSize);
  // The low nibble is the index width only from version 1; version 0 keeps it zero.
  p += char(baseSize << 4 | (version ? indexSize : 0));
  // Item counts and ids are 16-bit below version 2 and 32-bit in version 2.
  p += BE(items.size(), version < 2 ? 2 : 4);
  for (const TItem& it : items) {
    p += BE(it.id, version < 2 ? 2 : 4);
    // The construction method is present only from version 1.
    if (version) p += BE(it.method, 2);
    p += BE(it.reference, 2) + BE(it.base, baseSize) + BE(it.extents.size(), 2);
    // From version 1 each extent opens with an index field of indexSize bytes, written as zero.
    for (const auto& [offset, length] : it.extents)
      p += BE(0, version ? indexSize : 0) + BE(offset, offsetSize) + BE(length, lengthSize);
  }
  return p;
}

TEST(HeifItems, ItemLocationsAreReadAsTheBoxGivesThem) {
  struct TRow {
    const char* name;
    Bytes payload;
    bool reads;
    std::vector<TExtent> extents;
  };
  // Widths: the "cut" row is 22 bytes whole (8 of header, 14 for the item, 8 for its one extent)
  // and is cut to 20; the last row's base of all ones plus an extent at 1 would pass 2^64, so the
  // reader must refuse it rather than wrap.
  const std::vector<TRow> rows = {
      {"ImageMagick's: version 0, one item, 4-byte fields", Iloc(0, 4, 4, 4, 0, {{1, 0, 0, 0, {{356, 232898}}}}),
       true, {{1, 0, 0, 356, 232898}}},
      {"version 1: an item in the item data, one in two extents past a base offset",
       Iloc(1, 8, 4, 4, 4, {{1, 1, 0, 0, {{0, 16}}}, {2, 0, 0, 1000, {{8, 500}, {600, 0}}}}), true,
       {{1, 1, 0, 0, 16}, {2, 0, 0, 1008, 500}, {2, 0, 0, 1600, 0}}},
      {"version 2: 32-bit ids, a part of another item, another file's data",
       Iloc(2, 4, 4, 0, 0, {{70000, 2, 0, 0, {{0, 50}}}, {70001, 0, 1, 0, {{9, 9}}}}), true,
       {{70000, 2, 0, 0, 50}, {70001, 0, 1, 9, 9}}},
      {"no items", Iloc(0, 4, 4, 0, 0, {}), true, {}},
      {"version 3", Iloc(0, 4, 4, 0, 0, {{1, 0, 0, 0, {{1, 1}}}}).replace(0, 1, "\x03"), false, {}},
      {"a field width of 2", Iloc(0, 2, 4, 0, 0, {{1, 0, 0, 0, {{1, 1}}}}), false, {}},
      {"construction method 3", Iloc(1, 4, 4, 0, 0, {{1, 3, 0, 0, {{1, 1}}}}), false, {}},
      {"an item without extents", Iloc(0, 4, 4, 0, 0, {{1, 0, 0, 0, {}}}), false, {}},
      {"cut inside its last extent", Iloc(0, 4, 4, 0, 0, {{1, 0, 0, 0, {{1, 1}}}}).substr(0, 20), false, {}},
      {"an offset past 2^64", Iloc(0, 8, 4, 8, 0, {{1, 0, 0, ~uint64_t{0}, {{1, 1}}}}), false, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<THeifExtent> got;
    // ASSERT ends the whole test on a mismatch, so a wrong result stops the rows that follow.
    ASSERT_EQ(ReadItemLocations(reinterpret_cast<const uint8_t*>(row.payload.data()), row.payload.size(), got),
              row.reads);
    // A refused payload has no extents to compare.
    if (!row.reads) continue;
    ASSERT_EQ(got.size(), row.extents.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Item, row.extents[i].item);
      EXPECT_EQ(got[i].Method, row.extents[i].method);
      EXPECT_EQ(got[i].DataReference, row.extents[i].reference);
      EXPECT_EQ(got[i].Offset, row.extents[i].offset);
      EXPECT_EQ(got[i].Length, row.extents[i].length);
    }
  }
}

// Version-3 entries carry 32-bit ids, earlier ones 16-bit; a zero protection index follows, the
// type only from version 2, and one zero byte as an empty name.
Bytes Infe(int version, uint32_t id, const char* type) {
  Bytes p = BE(uint64_t(version) << 24, 4) + BE(id, version >= 3 ? 4 : 2) + BE(0, 2);
  if (version >= 2) p += type;
  return Box("infe", p + Bytes(1, '\0'));
}

TEST(HeifItems, ItemInfosAreReadWithTheirTypes) {
  struct TRow {
    const char* name;
    Bytes payload;
    bool reads;
    std::vector<std::pair<uint32_t, Bytes>> items;  // id, type ("" for none)
  };
  // Three version-2 entries, each 21 bytes, reused by several rows.
  const Bytes three = Infe(2, 1, "hvc1") + Infe(2, 2, "hvc1") + Infe(2, 3, "Exif");
  // In "a count past its entries" the count says 4 over three entries; "an entry running past the
  // payload" keeps 14 of the box's 21 bytes.
  const std::vector<TRow> rows = {
      {"a camera's: a picture, its thumbnail, its Exif", BE(0, 4) + BE(3, 2) + three, true,
       {{1, "hvc1"}, {2, "hvc1"}, {3, "Exif"}}},
      {"version 1 of the box, a 32-bit count; entries of version 3 with 32-bit ids",
       BE(1u << 24, 4) + BE(2, 4) + Infe(3, 70000, "av01") + Infe(3, 70001, "mime"), true,
       {{70000, "av01"}, {70001, "mime"}}},
      {"an entry of version 0 names no type", BE(0, 4) + BE(1, 2) + Infe(0, 5, ""), true, {{5, ""}}},
      {"a count past its entries", BE(0, 4) + BE(4, 2) + three, false, {}},
      {"an entry that is no infe box", BE(0, 4) + BE(1, 2) + Box("free", Bytes(12, '\0')), false, {}},
      {"an entry running past the payload", BE(0, 4) + BE(1, 2) + Infe(2, 1, "hvc1").substr(0, 14), false, {}},
      {"an entry too short for its type", BE(0, 4) + BE(1, 2) + Box("infe", BE(2u << 24, 4) + BE(1, 2)), false, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<THeifItemInfo> got;
    ASSERT_EQ(ReadItemInfos(reinterpret_cast<const uint8_t*>(row.payload.data()), row.payload.size(), got), row.reads);
    if (!row.reads) continue;
    ASSERT_EQ(got.size(), row.items.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Item, row.items[i].first);
      // A version-0 entry is expected to report its type as four zero bytes.
      const Bytes type = row.items[i].second.empty() ? Bytes(4, '\0') : row.items[i].second;
      EXPECT_EQ(Bytes(got[i].Type, 4), type);
    }
  }
}

// Three property boxes of 31, 20 and 31 bytes; ipma indices below count from 1, with the top bit
// marking a property as essential.
TEST(HeifItems, ItemPropertiesAreTheContainersBoxes) {
  const Bytes ipco = Box("hvcC", Bytes(23, '\x01')) + Box("ispe", Bytes(12, '\0')) + Box("hvcC", Bytes(23, '\x03'));
  struct TRow {
    const char* name;
    Bytes ipco, ipma;
    bool reads;
    std::vector<std::pair<uint32_t, std::vector<uint16_t>>> byItem;
  };
  // 0x81 and 0x83 name properties 1 and 3, which come back 0-based as 0 and 2; with flags bit 1
  // the index is 15 bits wide, so 0x8003 gives 2; version 1 makes the item id 32-bit.
  const std::vector<TRow> rows = {
      {"one-byte indices, the first essential", ipco,
       BE(0, 4) + BE(2, 4) + BE(1, 2) + BE(2, 1) + "\x81\x02" + BE(2, 2) + BE(2, 1) + "\x83\x02", true,
       {{1, {0, 1}}, {2, {2, 1}}}},
      {"two-byte indices and 32-bit ids (flags 1, version 1)", ipco,
       BE(1u << 24 | 1, 4) + BE(1, 4) + BE(9, 4) + BE(1, 1) + BE(0x8003, 2), true, {{9, {2}}}},
      {"an index of 0 names no property", ipco, BE(0, 4) + BE(1, 4) + BE(1, 2) + BE(1, 1) + BE(0, 1), true,
       {{1, {}}}},
      {"an index past the container", ipco, BE(0, 4) + BE(1, 4) + BE(1, 2) + BE(1, 1) + BE(4, 1), false, {}},
      {"associations cut short", ipco, BE(0, 4) + BE(1, 4) + BE(1, 2) + BE(2, 1) + BE(1, 1), false, {}},
      {"a count of 2^31 entries", ipco, BE(0, 4) + BE(0x80000000u, 4) + BE(1, 2) + BE(0, 1), false, {}},
      {"a property running past the container", ipco.substr(0, ipco.size() - 1), BE(0, 4) + BE(0, 4), false, {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    THeifProperties got;
    ASSERT_EQ(ReadItemProperties(reinterpret_cast<const uint8_t*>(row.ipco.data()), row.ipco.size(),
                                 reinterpret_cast<const uint8_t*>(row.ipma.data()), row.ipma.size(), got),
              row.reads);
    if (!row.reads) continue;
    // Each row shares the same container, so the boxes read are the same three whenever the
    // associations are accepted.
    ASSERT_EQ(got.Boxes.size(), 3u);
    EXPECT_EQ(Bytes(got.Boxes[1].Type, 4), "ispe");
    // 59 is where the third box's payload begins inside the container: 31 + 20 for the boxes
    // before it plus its own 8-byte header.
    EXPECT_EQ(got.Boxes[2].Payload, 31u + 20u + 8u);
    EXPECT_EQ(got.ByItem, row.byItem);
  }
}

// A picture laid out as libheif lays it out: ftyp, meta (hdlr, pitm, iloc, idat), mdat. Items are given by
// their place in the media data (or the item data).
Bytes Picture(const char* brand, const std::vector<TItem>& items, const Bytes& idat, int64_t mediaData,
              bool withMeta = true) {
  // Payload: the major brand, a minor version of 0, then the compatible brands mif1 and the brand
  // itself.
  const Bytes ftyp = Box("ftyp", Bytes(brand, 4) + BE(0, 4) + "mif1" + brand);
  // Offsets are absolute: the media data's payload follows ftyp, meta and the mdat header. The iloc
  // box has a fixed size whatever its values, so it is laid out once to measure where the data begin.
  const auto metaBox = [&](int64_t shift) {
    // Only items of method 0 point into the file and get moved; method-1 items stay relative to
    // the item data.
    std::vector<TItem> moved = items;
    for (TItem& it : moved)
      if (it.method == 0) it.base += uint64_t(shift);
    Bytes inner = Box("hdlr", BE(0, 8) + "pict" + Bytes(13, '\0')) + Box("pitm", BE(0, 4) + BE(1, 2)) +
                  Box("iloc", Iloc(1, 4, 4, 4, 0, moved));
    if (!idat.empty()) inner += Box("idat", idat);
    return Box("meta", BE(0, 4) + inner);
  };
  // The meta box is measured unshifted, which works because the iloc's 4-byte base fields keep its
  // size fixed; the extra 8 is the mdat header, and without meta the media data follow ftyp
  // directly.
  const int64_t dataAt = int64_t(ftyp.size() + (withMeta ? metaBox(0).size() : 0) + 8);
  return ftyp + (withMeta ? metaBox(dataAt) : Bytes()) + Box("mdat", Bytes(size_t(mediaData), '\x5A'));
}

TContentFit Walk(const Bytes& file, TContentWalk& walk) {
  // Any read not wholly inside the file answers 0, as a cut disk would.
  return WalkContent(TContentKind::QuickTime, int64_t(file.size()), [&](int64_t ofs, void* buffer, int32_t count) {
    if (ofs < 0 || count <= 0 || ofs + count > int64_t(file.size())) return 0;
    std::memcpy(buffer, file.data() + ofs, size_t(count));
    return count;
  }, walk);
}

TEST(HeifItems, APictureIsWholeWhereEveryItemLiesInsideItsBytes) {
  struct TRow {
    const char* name;
    Bytes file;
    TContentFit fit;
    bool partMissing;
  };
  // An extent of 5000 over 4000 bytes of media data reaches past the file, so a part is missing;
  // an extent of 8 at 4 in 8 bytes of item data does not fit but leaves nothing missing; a data
  // reference of 1 leaves the verdict Unknown.
  const std::vector<TRow> rows = {
      {"a HEIC of one item", Picture("heic", {{1, 0, 0, 0, {{0, 4000}}}}, "", 4000), TContentFit::Fits, false},
      {"an AVIF of a picture, its Exif and its thumbnail in two extents",
       Picture("avif", {{1, 0, 0, 0, {{0, 3000}}}, {2, 0, 0, 3000, {{0, 200}}}, {3, 0, 0, 3200, {{0, 300}, {300, 0}}}},
               "", 4000),
       TContentFit::Fits, false},
      {"a grid description in the item data", Picture("mif1", {{1, 1, 0, 0, {{0, 8}}}, {2, 0, 0, 0, {{0, 100}}}}, Bytes(8, 1), 100),
       TContentFit::Fits, false},
      {"an item reaching past the file", Picture("heix", {{1, 0, 0, 0, {{0, 5000}}}}, "", 4000), TContentFit::DoesNotFit,
       true},
      {"an item past the item data", Picture("heic", {{1, 1, 0, 0, {{4, 8}}}}, Bytes(8, 1), 100), TContentFit::DoesNotFit,
       false},
      {"an item in another file", Picture("heic", {{1, 0, 1, 0, {{0, 10}}}}, "", 100), TContentFit::Unknown, false},
      {"no meta box", Picture("heic", {}, "", 4000, false), TContentFit::DoesNotFit, true},
      // Not a picture brand: a movie without its movie box, as before.
      {"an MP4 of the same boxes", Picture("isom", {{1, 0, 0, 0, {{0, 4000}}}}, "", 4000), TContentFit::DoesNotFit,
       true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TContentWalk walk;
    EXPECT_EQ(Walk(row.file, walk), row.fit);
    EXPECT_EQ(walk.PartMissing, row.partMissing);
    // A whole picture is expected to end exactly at the file's end.
    if (row.fit == TContentFit::Fits) {
      EXPECT_EQ(walk.End, int64_t(row.file.size()));
    }
  }
}

// Pictures laid out as a camera lays them out (a picture, its thumbnail and its Exif data as items), whose
// coded pictures are NAL units (HEIC) or OBUs (AVIF): whole, they fit; where their units do not chain to
// their ends, keep no escapes, or the Exif item holds no Exif, they break there.
TEST(HeifItems, EachItemHoldsWhatItsTypeTells) {
  // An HEVC picture: NAL units with 4-byte length prefixes, as its hvcC property (lengthSizeMinusOne 3) says.
  const auto nal = [](uint8_t type, const Bytes& payload) {
    // The length prefix counts the 2-byte header and the payload; the type sits in bits 1 to 6 of
    // the first header byte.
    return heifwriter::BE(2 + payload.size(), 4) + char(type << 1) + '\x01' + payload;
  };
  heifwriter::TCoded hevc;
  hevc.Properties = {heifwriter::Box("hvcC", Bytes(21, '\x01') + '\xFF' + Bytes(1, '\0')),
                     heifwriter::FullBox("ispe", 0, heifwriter::BE(64, 4) + heifwriter::BE(48, 4))};
  // The first unit takes 4 + 2 + 300 = 306 bytes, so picture + 306 is the second unit's length
  // prefix, which the "length past its picture" row overwrites.
  hevc.Data = nal(19, Bytes(300, '\x55')) + nal(1, Bytes(200, '\x66'));
  heifwriter::TCoded thumb = hevc;
  thumb.Data = nal(19, Bytes(120, '\x77'));
  // An AV1 picture: a sequence header OBU and a frame OBU, each with its size.
  heifwriter::TCoded av1;
  av1.Properties = {heifwriter::Box("av1C", "\x81\x00\x0C\x00")};
  // 0x0A is a sequence header OBU with its size flag, size 5; 0x32 is a frame OBU whose size 0x90
  // 0x01 is read as 16 + 128 = 144, matching the 144 bytes after it.
  av1.Data = Bytes("\x0A\x05", 2) + Bytes(5, '\x10') + Bytes("\x32\x90\x01", 3) + Bytes(144, '\x20');
  const Bytes exif = CameraRawFile(false, "2024:05:06 07:08:09", "2024:05:06 07:08:09", 1, 1, Bytes(3, '\x40'));
  const Bytes heic = heifwriter::CameraHeif("heic", "hvc1", hevc, thumb, exif);
  const Bytes avif = heifwriter::CameraHeif("avif", "av01", av1, av1, exif);
  // exifAt is taken as exif.size() + 10 bytes before the file's end; the row that spoils exifAt +
  // 10 expects the break reported at exifAt.
  const size_t picture = heic.find(hevc.Data), thumbnail = heic.rfind(thumb.Data), exifAt = heic.size() - exif.size() - 10;
  // Takes b by value, so each row changes its own copy.
  const auto changed = [](Bytes b, size_t at, const Bytes& with) { return b.replace(at, with.size(), with); };
  // Offset 8 holds the major brand when the file opens with an ftyp box.
  const auto branded = [&](const char* brand) { return changed(heic, 8, brand); };
  struct TRow {
    const char* name;
    Bytes file;
    TContentFit fit;
    int64_t brokeAt;
  };
  // In the OBU rows, offset 8 of the AV1 data is the frame's size, and 0xFF 0x0F reads as 127 + 15
  // * 128 = 2047, past the 144 bytes there, so the break is reported at the frame's header at
  // offset 7; 0x8A sets the forbidden bit of the first header.
  const std::vector<TRow> rows = {
      {"a HEIC", heic, TContentFit::Fits, -1},
      {"an AVIF", avif, TContentFit::Fits, -1},
      {"a HEIC of the brand heim", branded("heim"), TContentFit::Fits, -1},
      {"a HEIC of the brand heis", branded("heis"), TContentFit::Fits, -1},
      {"a NAL unit's length past its picture", changed(heic, picture + 306, heifwriter::BE(900, 4)),
       TContentFit::DoesNotFit, int64_t(picture) + 306},
      {"a NAL unit of a type no standard defines", changed(heic, picture + 4, "\x7E"), TContentFit::DoesNotFit,
       int64_t(picture)},
      {"three zeros in the thumbnail's data", changed(heic, thumbnail + 50, Bytes(3, '\0')), TContentFit::DoesNotFit,
       int64_t(thumbnail) + 50},
      {"Exif data that are none", changed(heic, exifAt + 10, "XX"), TContentFit::DoesNotFit, int64_t(exifAt)},
      {"an OBU larger than its picture", changed(avif, avif.find(av1.Data) + 8, "\xFF\x0F"), TContentFit::DoesNotFit,
       int64_t(avif.find(av1.Data)) + 7},
      {"an OBU with its forbidden bit", changed(avif, avif.rfind(av1.Data), "\x8A"), TContentFit::DoesNotFit,
       int64_t(avif.rfind(av1.Data))},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TContentWalk walk;
    EXPECT_EQ(Walk(row.file, walk), row.fit);
    EXPECT_FALSE(walk.PartMissing);
    // SoundLength is where the walk found the data stop holding; rows with -1 expect no break.
    if (row.brokeAt >= 0) {
      EXPECT_EQ(walk.SoundLength, row.brokeAt);
    }
  }
}

}  // namespace heifitems_test
