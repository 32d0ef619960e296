// Compound files (OLE2): Word, Excel, PowerPoint, Publisher and Ichitaro documents and others,
// measured through their FAT.

#include <algorithm>
#include <vector>

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
const TFormatDescription kOLE2{
    "TOLE2StreamAnalyser",
    {
        {"application/ole2", "ole2", "ico_word", "OLE2/Word file"},
        {"application/msword", "doc", "ico_word", "OLE2/Word file"},
        {"application/msexcel", "xls", "ico_excel", "OLE2/Excel file"},
        {"application/mspowerpoint", "ppt", "ico_pwrpoint", "OLE2/Powerpoint file"},
        {"application/mspublisher", "pub", "ico_word", "OLE2/Publisher file"},
        {"application/ichitaro", "jtd", "ico_word", "OLE2/Ichitaro file"},
    },
    {{{0, Sig("\xD0\xCF\x11\xE0")}}},
};

// FAT sectors followed at most: 2^20 sectors of 4 KiB map 4 TiB.
constexpr uint32_t kMaxFatSectors = 1u << 20;
// Bytes searched for the kind at most.
constexpr int64_t kMaxKindSearch = 64 << 20;

struct TKind {
  std::vector<uint8_t> Bytes;
  const char* Mime;
};

std::vector<uint8_t> Utf16(const char* s) {
  std::vector<uint8_t> v;
  for (; *s; ++s) {
    v.push_back(static_cast<uint8_t>(*s));
    v.push_back(0);
  }
  return v;
}

const std::vector<TKind>& Kinds() {
  static const std::vector<TKind> kinds = [] {
    std::vector<TKind> k{
        {Utf16("Word"), "application/msword"},     {Utf16("Power"), "application/mspowerpoint"},
        {Utf16("PP40"), "application/mspowerpoint"}, {Utf16("Workb"), "application/msexcel"},
        {Utf16("Book"), "application/msexcel"},
    };
    std::vector<uint8_t> jsrv{4, 0};
    for (uint8_t b : Utf16("JSRV_")) jsrv.push_back(b);
    jsrv.resize(12);
    k.push_back({jsrv, "application/ichitaro"});
    k.push_back({Sig("Microsoft Publisher"), "application/mspublisher"});
    return k;
  }();
  return kinds;
}

class TOLE2StreamAnalyser : public TFormatAnalyser {
public:
  TOLE2StreamAnalyser() : TFormatAnalyser(kOLE2) { SetFirstBytes(0, {0xD0}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t magic[4];
    if (stream.Read(4, magic) != 4 || std::memcmp(magic, "\xD0\xCF\x11\xE0", 4) != 0) return false;
    if (Logger) Logger->Log(TLogLevel::DEBUG, "ole2 found");
    result.MimeType = "application/ole2";
    result.Start = start;
    result.StopIsMinimum = false;
    int64_t last = 0;
    uint32_t sectorSize = 0;
    if (FindLastSector(stream, start, last, sectorSize)) {
      result.Stop = start + (last + 2) * sectorSize - 1;
      FindKind(stream, start, (last + 2) * sectorSize, result);
    } else {
      result.Stop = 0;
      FindKind(stream, start, 1024, result);
    }
    stream.Seek(start, 0);
    return true;
  }

private:
  // The highest sector the FAT uses; false when the header cannot be measured.
  bool FindLastSector(TComfortDataStream& s, int64_t start, int64_t& last, uint32_t& sectorSize) {
    uint8_t h[512];
    if (!ReadAt(s, start, h, 512)) return false;
    const uint16_t shift = Le16(h + 0x1E);
    if (shift != 9 && shift != 12) return false;
    sectorSize = 1u << shift;
    const uint32_t perSector = sectorSize / 4;
    const uint32_t n = Le32(h + 0x2C);
    if (n > kMaxFatSectors) return false;
    // A file of n FAT sectors is at least n sectors long: a count the disk (or the largest file) cannot
    // hold is damage, and walking it would read the same few sectors millions of times.
    const auto largest = static_cast<int64_t>(std::min<uint64_t>(MaxStreamSize, INT64_MAX));
    const int64_t room = std::min<int64_t>(s.Size() - start, largest);
    if (room <= 0 || n > room / sectorSize) return false;
    // The FAT sectors: 109 in the header, the rest along the DIFAT chain.
    std::vector<uint32_t> fat;
    for (uint32_t i = 0; i < 109 && fat.size() < n; ++i) fat.push_back(Le32(h + 0x4C + 4 * i));
    uint32_t difat = Le32(h + 0x44);
    const uint32_t difatCount = Le32(h + 0x48);
    std::vector<uint8_t> sector(sectorSize);
    for (uint32_t d = 0; d < difatCount && fat.size() < n && difat < 0xFFFFFFFA; ++d) {
      if (!ReadAt(s, start + (static_cast<int64_t>(difat) + 1) * sectorSize, sector.data(), sectorSize)) break;
      for (uint32_t i = 0; i + 1 < perSector && fat.size() < n; ++i) fat.push_back(Le32(&sector[4 * i]));
      difat = Le32(&sector[sectorSize - 4]);
    }
    last = 0;
    const uint64_t sectors = static_cast<uint64_t>(n) * perSector;
    for (uint32_t j = 0; j < fat.size(); ++j) {
      if (fat[j] >= 0xFFFFFFFA) break;
      if (!ReadAt(s, start + (static_cast<int64_t>(fat[j]) + 1) * sectorSize, sector.data(), sectorSize)) break;
      for (uint32_t k = 0; k < perSector; ++k) {
        const uint32_t v = Le32(&sector[4 * k]);
        const int64_t index = static_cast<int64_t>(j) * perSector + k;
        if (v < sectors) last = std::max<int64_t>({last, v, index});
        else if (v >= 0xFFFFFFFC && v <= 0xFFFFFFFE) last = std::max(last, index);
      }
    }
    return true;
  }

  void FindKind(TComfortDataStream& s, int64_t start, int64_t size, TAnalyseResult& result) {
    std::vector<uint8_t> chunk(4096);
    size = std::min(size, kMaxKindSearch);
    for (int64_t ofs = 0; ofs < size; ofs += 4096) {
      const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(4096, size - ofs));
      if (s.Seek(start + ofs, 0) != start + ofs) return;
      const int32_t got = s.Read(want, chunk.data());
      for (int32_t i = 0; i + 32 <= got; i += 32)
        for (const TKind& k : Kinds())
          if (std::equal(k.Bytes.begin(), k.Bytes.end(), chunk.begin() + i)) {
            result.MimeType = k.Mime;
            return;
          }
      if (got < static_cast<int32_t>(want)) return;
    }
  }
};
}  // namespace

TStreamAnalyser* CreateOLE2StreamAnalyser(const TFormatContext&) { return new TOLE2StreamAnalyser(); }
