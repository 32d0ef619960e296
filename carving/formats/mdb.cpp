// Access MDB and ACCDB databases, measured page by page.

#include <string>

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
// Two signatures, one for each kind: the bytes 00 01 00 00 at offset 0, then "Standard Jet DB" or
// "Standard ACE DB".
const TFormatDescription kMDB{
    "TMDBStreamAnalyser",
    {
        {"application/mdb", "mdb", "ico_audio", "Microsoft MDB Access database"},
        {"application/accdb", "accdb", "ico_audio", "Microsoft Access database ACCDB"},
    },
    {{{0, Sig("\x00\x01\x00\x00Standard Jet DB")}}, {{0, Sig("\x00\x01\x00\x00Standard ACE DB")}}},
};

// Caps the page walk at 4194304 pages, which is 16 GiB with 4096-byte pages and 8 GiB with
// 2048-byte ones.
constexpr uint32_t kMaxPages = 1u << 22;

class TMDBStreamAnalyser : public TFormatAnalyser {
public:
  TMDBStreamAnalyser() : TFormatAnalyser(kMDB) { SetFirstBytes(4, {'S'}); SetSecondBytes(1, {0x01}); }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    FileStart = stream.Position();
    PageCount = 0;
    uint8_t h[0x15];
    if (!ReadAt(stream, FileStart, h, sizeof h) || std::memcmp(h, "\x00\x01\x00\x00Standard ", 13) != 0) {
      stream.Seek(FileStart, 0);
      return false;
    }
    // Bytes 13 to 18 name the kind, "Jet DB" or "ACE DB", and choose the MIME type below.
    DatabaseKind.assign(reinterpret_cast<const char*>(h + 13), 6);
    if (DatabaseKind != "Jet DB" && DatabaseKind != "ACE DB") {
      stream.Seek(FileStart, 0);
      return false;
    }
    // Jet 3 databases (version byte 0) use 2048-byte pages.
    const int64_t pageSize = h[0x14] == 0 ? 2048 : 4096;
    LogFmt(DEBUG, "<START>");
    // Each page counts only if its last byte can be read from the disk and its first two bytes
    // look like a page type. A second 00 01 (another database's header) ends the walk, as does a
    // first byte above 9 or a second above 1.
    while (PageCount < kMaxPages) {
      uint8_t id[2];
      if (!ReadAt(stream, FileStart + PageCount * pageSize + pageSize - 1, id, 1)) break;
      if (!ReadAt(stream, FileStart + PageCount * pageSize, id, 2)) break;
      if ((PageCount > 0 && id[0] == 0 && id[1] == 1) || id[0] > 9 || id[1] > 1) break;
      ++PageCount;
    }
    // The stream is returned to the file's start whatever the walk found.
    stream.Seek(FileStart, 0);
    if (PageCount == 0) return false;
    result.MimeType = DatabaseKind == "Jet DB" ? "application/mdb" : "application/accdb";
    result.Start = FileStart;
    result.StopIsMinimum = false;
    // For example, 3 pages of 4096 bytes from offset 0 give Stop 12287.
    result.Stop = FileStart + PageCount * pageSize - 1;
    LogFmt(DEBUG, "mimeType: %s", result.MimeType);
    return true;
  }

  int64_t PageCount = 0;
  int64_t FileStart = 0;
  std::string DatabaseKind = "      ";
};
}  // namespace

TStreamAnalyser* CreateMDBStreamAnalyser(const TFormatContext&) { return new TMDBStreamAnalyser(); }
