// Ogg files: walked page by page, each page's checksum and each logical stream's page sequence checked,
// up to the page that ends the last of its streams. A page that breaks the walk before that ends the
// file there, broken: the rest of it lies elsewhere or is lost.

#include <array>
#include <cstring>
#include <vector>

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
const TFormatDescription kOGG{
    "TOGGStreamAnalyser",
    {
        {"audio/ogg", "ogg", "ico_audio", "OGG audio"},
    },
    {
        {{0, Sig("OggS\x00")}},
    },
};

constexpr uint8_t kContinued = 0x01;
constexpr uint8_t kFirstPage = 0x02;
constexpr uint8_t kLastPage = 0x04;
constexpr size_t kHeaderSize = 27;
constexpr size_t kMaxPage = kHeaderSize + 255 + 255 * 255;
// More logical streams than this in one file is damage, not a file.
constexpr size_t kMaxStreams = 64;

// The page checksum: CRC-32 with the polynomial 0x04C11DB7, not reflected, starting from 0.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    t[i] = r;
  }
  return t;
}();

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

uint32_t OggPageCrc(const uint8_t* page, size_t size) {
  uint32_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    // The checksum field itself counts as zeros.
    const uint8_t b = i >= 22 && i < 26 ? 0 : page[i];
    crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
  }
  return crc;
}

namespace {
class TOGGStreamAnalyser : public TFormatAnalyser {
public:
  TOGGStreamAnalyser() : TFormatAnalyser(kOGG), FPage(kMaxPage) {
    SetFirstBytes(0, {'O'});
    SetSecondBytes(1, {'g'});
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    PageCount = 0;
    FStreams.clear();
    int64_t end = start;
    const char* why = "";
    for (;;) {
      why = ReadPage(stream, end);
      if (*why) break;
      ++PageCount;
      end += static_cast<int64_t>(FPageSize);
      if (AllEnded()) break;
    }
    stream.Seek(start, 0);
    // A file begins with the first page of a stream.
    if (PageCount == 0) return false;
    result.MimeType = "audio/ogg";
    result.Start = start;
    result.Stop = end - 1;
    result.StopIsMinimum = false;
    result.Broken = !AllEnded();
    result.Analyser = this;
    if (result.Broken)
      LogFmt(DEBUG, "ogg at %d: %d pages, broken at %d: %s", start, PageCount, end, why);
    else
      LogFmt(DEBUG, "ogg found: %d pages, end at %d", PageCount, result.Stop);
    return true;
  }

  uint32_t PageCount = 0;

private:
  struct TLogicalStream {
    uint32_t Serial = 0;
    uint32_t NextSequence = 0;
    bool Ended = false;
  };

  bool AllEnded() const {
    if (FStreams.empty()) return false;
    for (const TLogicalStream& s : FStreams)
      if (!s.Ended) return false;
    return true;
  }

  // Reads the page at `at` into FPage; empty when it is sound and belongs to the file, else why not.
  const char* ReadPage(TComfortDataStream& stream, int64_t at) {
    uint8_t* p = FPage.data();
    if (stream.Seek(at, 0) != at || stream.Read(kHeaderSize, p) != static_cast<int32_t>(kHeaderSize))
      return "the disk ends";
    if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return "no page";
    const uint8_t type = p[5];
    if (type & ~(kContinued | kFirstPage | kLastPage)) return "unknown page flags";
    const uint8_t segments = p[26];
    if (segments && stream.Read(segments, p + kHeaderSize) != segments) return "the disk ends";
    size_t body = 0;
    for (uint8_t i = 0; i < segments; ++i) body += p[kHeaderSize + i];
    const size_t header = kHeaderSize + segments;
    if (body && stream.Read(static_cast<uint32_t>(body), p + header) != static_cast<int32_t>(body))
      return "the disk ends";
    FPageSize = header + body;
    if (OggPageCrc(p, FPageSize) != Le32(p + 22)) return "page checksum";

    const uint32_t serial = Le32(p + 14);
    const uint32_t sequence = Le32(p + 18);
    TLogicalStream* s = nullptr;
    for (TLogicalStream& known : FStreams)
      if (known.Serial == serial) s = &known;
    if (!s) {
      // A new logical stream opens with its first page; all of a file's streams open before its data.
      if (!(type & kFirstPage) || sequence != 0) return "a page of an unknown stream";
      if (PageCount > FStreams.size()) return "a stream opened after the data";
      if (FStreams.size() >= kMaxStreams) return "too many streams";
      FStreams.push_back({serial, 0, false});
      s = &FStreams.back();
    } else if (s->Ended) {
      return "a page after its stream's last";
    } else if (type & kFirstPage) {
      return "a stream opened twice";
    }
    if (sequence != s->NextSequence) return "page sequence";
    s->NextSequence = sequence + 1;
    if (type & kLastPage) s->Ended = true;
    return "";
  }

  std::vector<uint8_t> FPage;
  size_t FPageSize = 0;
  std::vector<TLogicalStream> FStreams;
};
}  // namespace

TStreamAnalyser* CreateOGGStreamAnalyser(const TFormatContext&) { return new TOGGStreamAnalyser(); }
