// Compound files (OLE2): Word, Excel, PowerPoint, Publisher and Ichitaro documents and others,
// measured through their FAT.

#include <algorithm>
#include <vector>

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"
#include "engine/compoundtable.h"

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
  TOLE2StreamAnalyser() : TFormatAnalyser(kOLE2) { SetFirstBytes(0, {0xD0}); SetSecondBytes(1, {0xCF}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t magic[4];
    if (stream.Read(4, magic) != 4 || std::memcmp(magic, "\xD0\xCF\x11\xE0", 4) != 0) return false;
    if (Logger) Logger->Log(TLogLevel::DEBUG, "ole2 found");
    result.MimeType = "application/ole2";
    result.Start = start;
    result.StopIsMinimum = false;
    if (const int64_t size = Measure(stream, start); size > 0) {
      result.Stop = start + size - 1;
      FindKind(stream, start, size, result);
    } else {
      // Without its sector table nothing tells where the file ends.
      result.Stop = 0;
      result.SizeUnknown = true;
      FindKind(stream, start, 1024, result);
    }
    stream.Seek(start, 0);
    return true;
  }

private:
  // The file's size from its sector table, 0 when the table cannot be read or does not hold together.
  // The header's own fields are only a first guess: a writer that fills some of them wrongly (the
  // sector size, the count of table sectors) still leaves a table that tells the file's extent.
  int64_t Measure(TComfortDataStream& s, int64_t start) {
    uint8_t h[512];
    if (!ReadAt(s, start, h, 512)) return 0;
    const auto largest = static_cast<int64_t>(std::min<uint64_t>(MaxStreamSize, INT64_MAX));
    const int64_t room = std::min<int64_t>(s.Size() - start, largest);
    for (const uint32_t sectorSize : compound::SectorSizes(h)) {
      if (const int64_t size = MeasureWith(s, start, h, sectorSize, room); size > 0) return size;
    }
    return 0;
  }

  int64_t MeasureWith(TComfortDataStream& s, int64_t start, const uint8_t* h, uint32_t sectorSize, int64_t room) {
    const uint32_t perSector = sectorSize / 4;
    // The header takes one sector of the file's own size.
    if (room < 2 * int64_t{sectorSize}) return 0;
    const uint64_t sectorCount = static_cast<uint64_t>(room / sectorSize - 1);
    std::vector<uint32_t> fat, difatSectors;
    const auto read = [&](uint32_t sector, uint8_t* out) {
      return ReadAt(s, start + (static_cast<int64_t>(sector) + 1) * sectorSize, out, sectorSize);
    };
    if (!compound::ListTableSectors(h, sectorSize, sectorCount, kMaxFatSectors, read, fat, difatSectors)) return 0;
    std::vector<uint32_t> fatSorted = fat;
    std::sort(fatSorted.begin(), fatSorted.end());
    if (std::adjacent_find(fatSorted.begin(), fatSorted.end()) != fatSorted.end() || fatSorted.back() >= sectorCount)
      return 0;
    std::sort(difatSectors.begin(), difatSectors.end());
    // Every table sector and every table-list sector marks itself in the table, and the directory's first
    // sector is in use: a list read at the wrong sector size, or from a damaged header, does not hold so.
    const uint32_t directory = Le32(h + 0x30);
    auto nextFat = fatSorted.begin();
    auto nextDifat = difatSectors.begin();
    bool directoryUsed = false;
    std::vector<uint8_t> sector(sectorSize);
    int64_t last = -1;
    for (uint32_t j = 0; j < fat.size(); ++j) {
      if (!ReadAt(s, start + (static_cast<int64_t>(fat[j]) + 1) * sectorSize, sector.data(), sectorSize)) return 0;
      const uint64_t first = static_cast<uint64_t>(j) * perSector;
      const auto entry = [&](uint64_t index) { return Le32(&sector[4 * (index - first)]); };
      for (; nextFat != fatSorted.end() && *nextFat < first + perSector; ++nextFat)
        if (*nextFat < first || entry(*nextFat) != compound::kTableSector) return 0;
      for (; nextDifat != difatSectors.end() && *nextDifat < first + perSector; ++nextDifat)
        if (*nextDifat < first || entry(*nextDifat) != compound::kTableListSector) return 0;
      if (directory >= first && directory < first + perSector) directoryUsed = entry(directory) != compound::kNoSector;
      for (uint32_t k = 0; k < perSector; ++k)
        if (Le32(&sector[4 * k]) != compound::kNoSector) last = static_cast<int64_t>(first + k);
    }
    if (nextFat != fatSorted.end() || nextDifat != difatSectors.end() || !directoryUsed) return 0;
    // The file ends with its last sector in use.
    const int64_t size = (last + 2) * int64_t{sectorSize};
    return last >= 0 && size <= room ? size : 0;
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
