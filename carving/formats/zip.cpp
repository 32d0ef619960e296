// ZIP archives and the office formats built on them.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
const TFormatDescription kZip{
    "TZipStreamAnalyser",
    {
        {"application/zip-compressed", "zip", "ico_zip", "ZIP archive"},
        {"application/zip-msword", "docx", "ico_word", "Word file"},
        {"application/zip-msexcel", "xlsx", "ico_excel", "Excel file"},
        {"application/zip-mspowerpoint", "pptx", "ico_pwrpoint", "Powerpoint file"},
        {"image/cdr", "cdr", "ico_bmp", "Corel file"},
    },
    {{{0, Sig("PK\x03\x04")}}},
};

constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;
constexpr uint32_t kEnd64Sig = 0x06064B50;
constexpr uint32_t kLocator64Sig = 0x07064B50;
constexpr uint32_t kDescriptorSig = 0x08074B50;
// Directory entries walked for one candidate at most; each costs one read.
constexpr uint32_t kMaxZipEntries = 1u << 20;

class TZipStreamAnalyser : public TFormatAnalyser {
public:
  TZipStreamAnalyser() : TFormatAnalyser(kZip) {
    MaxStreamSize = 0x1000000;
    SetFirstBytes(0, {'P'});
    SetSecondBytes(1, {'K'});
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    uint8_t sig[4];
    if (stream.Read(4, sig) != 4 || Le32(sig) != kLocalSig) return false;
    stream.SetLittleEndian(true);
    // A member's header of an archive found before is that archive's own: walking the archive again from
    // each of its members met at a block would take its size times its members.
    std::erase_if(FArchives, [start](const TArchive& a) { return a.End <= start; });
    for (const TArchive& a : FArchives)
      if (start > a.Start && std::binary_search(a.Headers.begin(), a.Headers.end(), start)) {
        stream.Seek(start, 0);
        return false;
      }
    if (Logger) Logger->Log(TLogLevel::DEBUG, "zip found");
    result.MimeType = "application/zip-compressed";
    result.Start = start;
    result.StopIsMinimum = false;
    FNames.clear();
    FEndDisagrees = false;
    TArchive archive{start, start, {}};
    FHeaders = &archive.Headers;
    int64_t end = FindConfirmedDirectory(stream, start);
    if (end < 0) end = WalkLocalHeaders(stream, start);
    FHeaders = nullptr;
    std::sort(archive.Headers.begin(), archive.Headers.end());
    archive.End = std::max(end, start + 1);
    if (FArchives.size() >= kMaxArchivesHeld) FArchives.erase(FArchives.begin());
    FArchives.push_back(std::move(archive));
    // An end record whose fields are not its directory's: they are another file's bytes (its last cluster
    // lies elsewhere), and so is whatever they would make the archive's end.
    result.Broken = FEndDisagrees;
    for (const std::string& name : FNames) {
      std::string shown = name;
      for (char& c : shown)
        if (static_cast<uint8_t>(c) < 32) c = ' ';
      if (Logger) Logger->LogFmt(TLogLevel::DEBUG, "zip entry: %s", shown);
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower == "word/document.xml") result.MimeType = "application/zip-msword";
      else if (lower == "ppt/presentation.xml") result.MimeType = "application/zip-mspowerpoint";
      else if (lower == "xl/workbook.xml") result.MimeType = "application/zip-msexcel";
      else if (lower == "content/riffdata.cdr") result.MimeType = "image/cdr";
    }
    result.Stop = end - 1;
    stream.Seek(start, 0);
    return true;
  }

  void ScanBegins() override { FArchives.clear(); }

private:
  // Steps over the central directory entries from pos; answers the position after them and collects
  // the names when wanted, and counts the entries.
  int64_t WalkCentral(TComfortDataStream& s, int64_t pos, int64_t limit, std::vector<std::string>* names,
                      uint32_t* count = nullptr, int64_t start = -1) {
    uint8_t h[46];
    if (count) *count = 0;
    for (uint32_t i = 0; i < kMaxZipEntries && pos < limit; ++i) {
      if (!ReadAt(s, pos, h, 46) || Le32(h) != kCentralSig) break;
      if (count) ++*count;
      // The member headers the directory places (from the archive's start, where it is known).
      if (start >= 0 && FHeaders && Le32(h + 42) != 0xFFFFFFFF) FHeaders->push_back(start + Le32(h + 42));
      const uint16_t nameLength = Le16(h + 28);
      if (names && nameLength) {
        std::string name(nameLength, '\0');
        if (s.Read(nameLength, name.data()) != nameLength) break;
        names->push_back(std::move(name));
      }
      pos += 46 + nameLength + Le16(h + 30) + Le16(h + 32);
    }
    return pos;
  }

  // After the directory: an optional ZIP64 end record and locator, then the end record. Answers the end
  // of the archive when the end record's directory offset and size, counted from start, lead to
  // directory and dirEnd, and its count of entries is the directory's; -1 otherwise.
  int64_t ConfirmEnd(TComfortDataStream& s, int64_t start, int64_t directory, int64_t dirEnd, uint32_t entries) {
    int64_t pos = dirEnd;
    uint8_t h[56];
    bool have64 = false;
    uint64_t size64 = 0, offset64 = 0;
    if (ReadAt(s, pos, h, 56) && Le32(h) == kEnd64Sig) {
      const uint64_t recordSize = Le64(h + 4);
      if (recordSize < 44 || recordSize > (1u << 20)) return -1;
      size64 = Le64(h + 40);
      offset64 = Le64(h + 48);
      have64 = true;
      pos += 12 + static_cast<int64_t>(recordSize);
      if (ReadAt(s, pos, h, 20) && Le32(h) == kLocator64Sig) pos += 20;
    }
    if (!ReadAt(s, pos, h, 22) || Le32(h) != kEndSig) return -1;
    uint64_t size = Le32(h + 12), offset = Le32(h + 16), count = Le16(h + 10);
    if (have64) {
      size = size64;
      offset = offset64;
      count = entries;  // the ZIP64 record's count is not read
    }
    if (static_cast<int64_t>(offset) != directory - start || static_cast<int64_t>(size) != dirEnd - directory ||
        (count != entries && count != 0xFFFF))
      return -1;
    return pos + 22 + Le16(h + 20);
  }

  // Only a directory that an end record confirms belongs to this archive: a stored inner archive has
  // its own directory signatures before the outer one.
  int64_t FindConfirmedDirectory(TComfortDataStream& s, int64_t start) {
    const int64_t limit = start + static_cast<int64_t>(std::min<uint64_t>(MaxStreamSize, INT64_MAX / 4));
    int64_t from = start + 4;
    static const uint8_t kPattern[4] = {'P', 'K', 1, 2};
    while (from < limit) {
      if (s.Seek(from, 0) != from || !s.SearchPattern(std::span(kPattern, 4), limit - from)) return -1;
      const int64_t directory = s.Position();
      if (Logger) Logger->Log(TLogLevel::DEBUG, "central dir signature found");
      uint32_t entries = 0;
      const int64_t dirEnd = WalkCentral(s, directory, limit, nullptr, &entries);
      const int64_t end = ConfirmEnd(s, start, directory, dirEnd, entries);
      if (end > 0) {
        WalkCentral(s, directory, limit, &FNames, nullptr, start);
        return end;
      }
      // Entries already walked belong to the refused directory: search on behind them.
      from = std::max(dirEnd, directory + 1);
    }
    return -1;
  }

  // Without a confirmed directory: the local headers, then whatever directory and end record follow.
  int64_t WalkLocalHeaders(TComfortDataStream& s, int64_t start) {
    const int64_t limit = start + static_cast<int64_t>(std::min<uint64_t>(MaxStreamSize, INT64_MAX / 4));
    int64_t pos = start;
    uint8_t h[30];
    for (uint32_t i = 0; i < kMaxZipEntries && pos < limit; ++i) {
      if (!ReadAt(s, pos, h, 30) || Le32(h) != kLocalSig) break;
      if (FHeaders) FHeaders->push_back(pos);
      const uint16_t flags = Le16(h + 6);
      const uint16_t nameLength = Le16(h + 26), extraLength = Le16(h + 28);
      bool zip64 = false;
      if (extraLength) {
        std::vector<uint8_t> extra(extraLength);
        if (ReadAt(s, pos + 30 + nameLength, extra.data(), extraLength))
          for (size_t e = 0; e + 4 <= extra.size(); e += 4 + Le16(&extra[e + 2]))
            if (Le16(&extra[e]) == 1) zip64 = true;
      }
      pos += 30 + static_cast<int64_t>(Le32(h + 18)) + nameLength + extraLength;
      if (flags & 8) {
        uint8_t d[4];
        const bool signature = ReadAt(s, pos, d, 4) && Le32(d) == kDescriptorSig;
        pos += (zip64 ? 20 : 12) + (signature ? 4 : 0);
      }
    }
    uint32_t entries = 0;
    const int64_t dirEnd = WalkCentral(s, pos, limit, &FNames, &entries);
    if (dirEnd > pos) {
      const int64_t end = ConfirmEnd(s, start, pos, dirEnd, entries);
      if (end > 0) return end;
      uint8_t e[22];
      if (ReadAt(s, dirEnd, e, 22) && Le32(e) == kEndSig) {
        // Offsets counted from elsewhere (a stub before the archive) still leave its directory's size and
        // count: then its comment's length is its own too.
        if (Le16(e + 10) == entries && static_cast<int64_t>(Le32(e + 12)) == dirEnd - pos)
          return dirEnd + 22 + Le16(e + 20);
        if (Logger)
          Logger->LogFmt(TLogLevel::DEBUG, "zip at %d: its end record's fields are not its directory's; it ends "
                         "with the record's signature and its 22 bytes", start);
        FEndDisagrees = true;
        return dirEnd + 22;
      }
    }
    return dirEnd;
  }

  std::vector<std::string> FNames;
  bool FEndDisagrees = false;
  // The archives found lately, with the places of their members' headers (ascending) up to their ends.
  struct TArchive {
    int64_t Start = 0;
    int64_t End = 0;
    std::vector<int64_t> Headers;
  };
  static constexpr size_t kMaxArchivesHeld = 8;  // archives stored inside archives
  std::vector<TArchive> FArchives;
  std::vector<int64_t>* FHeaders = nullptr;  // where the walks of the archive in hand note its headers
};
}  // namespace

TStreamAnalyser* CreateZipStreamAnalyser(const TFormatContext&) { return new TZipStreamAnalyser(); }
