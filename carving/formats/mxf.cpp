// MXF generic containers.

#include <cstdint>
#include <cstring>

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
// Names the analyser, the one MIME type it reports, and an 11-byte signature at offset 0. That
// signature is the key-start bytes followed by the partition bytes, which ReadKLV checks again on
// the first key.
const TFormatDescription kMXF{
    "TMXFStreamAnalyser",
    {
        {"video/mxf", "mxf", "ico_video", "MXF format generic container"},
    },
    {
        {{0, Sig("\x06\x0E\x2B\x34\x02\x05\x01\x01\x0D\x01\x02")}},
    },
};

class TMXFStreamAnalyser : public TFormatAnalyser {
public:
  TMXFStreamAnalyser() : TFormatAnalyser(kMXF) {
    SetFirstBytes(0, {0x06});
    SetSecondBytes(1, {0x0E});
  }
  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    // KLVEnd always holds the position just after the last triplet whose value was fully skipped.
    // Stop is therefore KLVEnd - 1: one triplet at 1000 with a 16-byte key, a 1-byte length and 88
    // value bytes gives KLVEnd 1105 and Stop 1104.
    FileStart = KLVEnd = stream.Position();
    KLVCount = 0;
    FooterFound = false;
    while (ReadKLV(stream)) ++KLVCount;
    // No triplet means the first key failed, so result is left untouched.
    if (KLVCount == 0) return false;
    LogFmt(DEBUG, "DONE!");
    result.MimeType = "video/mxf";
    result.Start = FileStart;
    result.StopIsMinimum = false;
    result.Stop = KLVEnd - 1;
    result.Analyser = this;
    return true;
  }

  uint32_t KLVCount = 0;
  bool FooterFound = false;
  int64_t FileStart = 0;
  int64_t KLVEnd = 0;

private:
  static constexpr uint64_t kPartitionPackBytes = 88;

  bool ReadKLV(TComfortDataStream& stream) {
    const int64_t pos = stream.Position();
    static constexpr uint8_t kKeyStart[] = {0x06, 0x0E, 0x2B, 0x34};
    static constexpr uint8_t kPartition[] = {0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02};
    static constexpr uint8_t kFooter[] = {0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x04};
    uint8_t key[16];
    // A short read or a key without the four key-start bytes ends the walk; after the first
    // triplet this is how the walk normally stops.
    if (stream.Read(16, key) < 16 || std::memcmp(key, kKeyStart, 4) != 0) {
      if (KLVCount > 0) LogFmt(DEBUG, "KeyStart fail (ofs %d)", pos - FileStart);
      return false;
    }
    // Only the first key must carry the partition bytes at key offsets 4 to 10; later keys need
    // just the key-start prefix.
    if (KLVCount == 0) {
      if (std::memcmp(key + 4, kPartition, sizeof kPartition) != 0) return false;
      LogFmt(DEBUG, "Found MXF");
    } else if (std::memcmp(key + 4, kFooter, sizeof kFooter) == 0 && (key[14] == 2 || key[14] == 4) && key[15] == 0) {
      FooterFound = true;
      LogFmt(DEBUG, "Found Footer");
    }
    uint64_t length = 0;
    if (!ReadBERLength(stream, length)) {
      LogFmt(DEBUG, "Size parsing fail (ofs %d)", pos - FileStart);
      return false;
    }
    // A partition pack's fields take 88 bytes: a shorter first one is a key met by chance.
    if (KLVCount == 0 && length < kPartitionPackBytes) return false;
    const int64_t here = stream.Position();
    // Checks that here + length fits in int64 before seeking, and a seek that does not land
    // exactly at the value's end stops the walk, so a cut-off value is not counted.
    if (length > static_cast<uint64_t>(INT64_MAX - here) ||
        stream.Seek(here + static_cast<int64_t>(length), 0) != here + static_cast<int64_t>(length)) {
      LogFmt(DEBUG, "Seek fail (size %u)", length);
      return false;
    }
    KLVEnd = stream.Position();
    return true;
  }

  // Short form (below 0x80) is the length itself; the long form takes up to 8 bytes in 64 bits; 0x80
  // (indefinite) cannot be walked.
  static bool ReadBERLength(TComfortDataStream& stream, uint64_t& length) {
    uint8_t first = 0;
    if (stream.Read(1, &first) < 1) return false;
    if (first < 0x80) {
      length = first;
      return true;
    }
    // The low seven bits give the number of length bytes; 0x80 and counts above 8 are refused.
    const uint8_t count = first & 0x7F;
    if (count == 0 || count > 8) return false;
    uint8_t b[8];
    if (stream.Read(count, b) < count) return false;
    length = 0;
    // Bytes are taken big-endian: 0x82 0x01 0x2C gives count 2 and length 0x012C, which is 300.
    for (int i = 0; i < count; ++i) length = length << 8 | b[i];
    return true;
  }
};
}  // namespace

// The context argument is not used.
TStreamAnalyser* CreateMXFStreamAnalyser(const TFormatContext&) { return new TMXFStreamAnalyser(); }
