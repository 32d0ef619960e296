// Microsoft ASF streaming containers.

#include <cstdint>
#include <cstring>
#include <span>

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
// Both signatures at offset 0 are the same sixteen bytes as kHeaderV1 and kHeaderV2, so either
// header object selects this analyser.
const TFormatDescription kASF{
    "TASFStreamAnalyser",
    {
        {"video/x-ms-asf", "asf", "ico_audio", "Microsoft ASF streaming container format"},
    },
    {
        {{0, Sig("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C")}},
        {{0, Sig("\xD1\x29\xE2\xD6\xDA\x35\xD1\x11\x90\x34\x00\xA0\xC9\x03\x49\xBE")}},
    },
};

class TASFStreamAnalyser : public TFormatAnalyser {
public:
  // The quick filter takes the first two bytes of the two header GUIDs: 0x30 or 0xD1, then 0x26 or
  // 0x29.
  TASFStreamAnalyser() : TFormatAnalyser(kASF) { SetFirstBytes(0, {0x30, 0xD1}); SetSecondBytes(1, {0x26, 0x29}); }
  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (stream.MatchBytes(kHeaderV1)) {
      HeaderVersion = 1;
    } else {
      // A failed MatchBytes may have moved the stream, so it is put back before the second header
      // is tried.
      stream.Seek(start, 0);
      if (!stream.MatchBytes(kHeaderV2)) return false;
      HeaderVersion = 2;
    }
    // ReadObject expects to start at an object's GUID, so the stream goes back to the start of the
    // header object.
    stream.Seek(start, 0);
    stream.SetLittleEndian(true);
    // The first object may have any GUID, but the one after it must be the data object; each call
    // leaves the stream just past its object.
    if (!ReadObject(stream, nullptr) || !ReadObject(stream, kData)) return false;
    int64_t end = stream.Position();
    while (ReadObject(stream, nullptr) && IsIndex()) end = stream.Position();
    result.MimeType = "video/x-ms-asf";
    result.Start = start;
    result.StopIsMinimum = false;
    // Stop is inclusive: an end of 1000 gives a last byte of 999.
    result.Stop = end - 1;
    result.Analyser = this;
    return true;
  }

  // Each ReadObject overwrites this with the GUID it read, and IsIndex compares against it.
  uint8_t ObjectGUID[16] = {};
  uint8_t HeaderVersion = 0;

private:
  static constexpr uint8_t kHeaderV1[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static constexpr uint8_t kHeaderV2[16] = {0xD1, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11,
                                            0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE};
  static constexpr uint8_t kData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  static constexpr uint8_t kIndexes[4][16] = {
      {0x90, 0x08, 0x00, 0x33, 0xB1, 0xE5, 0xCF, 0x11, 0x89, 0xF4, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB},
      {0xD3, 0x29, 0xE2, 0xD6, 0xDA, 0x35, 0xD1, 0x11, 0x90, 0x34, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xBE},
      {0xF8, 0x03, 0xB1, 0xFE, 0xAD, 0x12, 0x64, 0x4C, 0x84, 0x0F, 0x2A, 0x1D, 0x2F, 0x7A, 0xD4, 0x8C},
      {0xD0, 0x3F, 0xB7, 0x3C, 0x4A, 0x0C, 0x03, 0x48, 0x95, 0x3D, 0xED, 0xF7, 0xB6, 0x22, 0x8F, 0x0C},
  };

  bool IsIndex() const {
    for (const auto& g : kIndexes)
      if (std::memcmp(ObjectGUID, g, 16) == 0) return true;
    return false;
  }

  bool ReadObject(TComfortDataStream& stream, const uint8_t* expected) {
    const int64_t objectStart = stream.Position();
    if (stream.Read(16, ObjectGUID) < 16) return false;
    uint8_t s[8];
    if (stream.Read(8, s) < 8) return false;
    uint64_t size = 0;
    // The size is eight little-endian bytes, with the last byte the highest: 1E 00 00 00 00 00 00
    // 00 gives 30.
    for (int i = 7; i >= 0; --i) size = size << 8 | s[i];
    // A size of 24 or less would not cover the object's own GUID and size fields, and could leave
    // the stream where it is.
    if (size <= 24) return false;
    if (expected && std::memcmp(ObjectGUID, expected, 16) != 0) return false;
    // This keeps objectStart + size from overflowing int64_t.
    if (size > static_cast<uint64_t>(INT64_MAX - objectStart)) return false;
    const int64_t target = objectStart + static_cast<int64_t>(size);
    // A seek that stops short, as at the stream's end, counts as a failed read.
    return stream.Seek(target, 0) == target;
  }
};
}  // namespace

TStreamAnalyser* CreateASFStreamAnalyser(const TFormatContext&) { return new TASFStreamAnalyser(); }
