// MySQL table definition files (.frm).

#include <string>

#include "carving/formats/byteread.h"
#include "carving/formats/format.h"

using namespace byteread;
using enum TLogLevel;

namespace {
// Two MIME types are listed, but Analyse reports only the form type; the signature is FE 01 at
// offset 0.
const TFormatDescription kMySQL{
    "TMySQLStreamAnalyser",
    {
        {"application/x-mysql-frm", "frm", "ico_access", "MySQL form"},
        {"application/x-mysql", "myd", "ico_access", "MySQL DB"},
    },
    {{{0, Sig("\xFE\x01")}}},
};

class TMySQLStreamAnalyser : public TFormatAnalyser {
public:
  TMySQLStreamAnalyser() : TFormatAnalyser(kMySQL) {
    SetFirstBytes(0, {0xFE});
    SetSecondBytes(1, {0x01});
  }

  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    FileStart = stream.Position();
    FileSize = 0;
    const bool ok = ReadFormHeader(stream);
    // The stream is put back at FileStart whether or not the header parsed.
    stream.Seek(FileStart, 0);
    if (!ok) return false;
    result.MimeType = "application/x-mysql-frm";
    result.Start = FileStart;
    result.StopIsMinimum = FileSize == 0;
    // Example: FileStart 0 with FileSize 8596 gives Stop 8595.
    result.Stop = FileSize ? FileStart + FileSize - 1 : 0;
    return true;
  }

  int64_t FileStart = 0;
  int64_t FileSize = 0;

private:
  bool ReadFormHeader(TComfortDataStream& s) {
    uint8_t h[64];
    if (!ReadAt(s, FileStart, h, 2) || h[0] != 0xFE || h[1] != 0x01) return false;
    if (Logger) Logger->Log(TLogLevel::DEBUG, "MySQL forms file found!");
    if (!ReadAt(s, FileStart, h, 64)) return false;
    // These little-endian fields place the engine name and the form block read below.
    const uint16_t ioSize = Le16(h + 6), recLength = Le16(h + 16);
    if (Logger) {
      Logger->LogFmt(TLogLevel::DEBUG, "MySQL Form Version   = %d", h[2]);
      Logger->LogFmt(TLogLevel::DEBUG, "MySQL DB Type        = %d", h[3]);
      Logger->LogFmt(TLogLevel::DEBUG, "MySQL io_size        = %d", ioSize);
      Logger->LogFmt(TLogLevel::DEBUG, "MySQL tmp_key_length = %d", Le16(h + 14));
      Logger->LogFmt(TLogLevel::DEBUG, "MySQL rec_length     = %d", recLength);
      Logger->LogFmt(TLogLevel::DEBUG, "MySQL key_info_len   = %d", Le16(h + 28));
    }
    // Each of these fixed bytes and fields must hold exactly; any mismatch rejects the candidate.
    if (h[4] != 3 || h[5] != 0 || h[26] != 0 || h[27] != 2 || h[32] != 0 || h[33] != 5 || h[39] != 0 ||
        Le32(h + 41) != 0 || Le16(h + 45) != 0)
      return false;
    uint8_t name[6];
    // Example: ioSize 4096, the 32-bit field at 47 holding 1000 and recLength 20 put the six name
    // bytes at FileStart + 5120.
    if (!ReadAt(s, FileStart + ioSize + static_cast<int64_t>(Le32(h + 47)) + recLength + 4, name, 6)) return false;
    std::string engine(reinterpret_cast<const char*>(name), 6);
    // Control bytes are blanked only in the logged copy; the engine check below uses the raw
    // bytes.
    std::string shown = engine;
    for (char& c : shown)
      if (static_cast<uint8_t>(c) < 32) c = ' ';
    if (Logger) Logger->LogFmt(TLogLevel::DEBUG, "MySQL Database Driver= %s", shown);
    if (engine != "MyISAM" && engine != "InnoDB") return false;
    uint8_t form[20];
    // The form block sits at FileStart + 2 * ioSize + 256; its first word must be 1, the column
    // count is at +2 and the extra byte count at +18.
    if (!ReadAt(s, FileStart + 2 * static_cast<int64_t>(ioSize) + 256, form, 20) || Le16(form) != 1) return false;
    const uint16_t columns = Le16(form + 2), extra = Le16(form + 18);
    int64_t pos = FileStart + 2 * static_cast<int64_t>(ioSize) + 338;
    int64_t total = 0;
    // Each column record is a length byte, that many bytes, then 2 more. With lengths 3 and 5, pos
    // advances 6 and 8, and total becomes 8.
    for (uint16_t i = 0; i < columns; ++i) {
      uint8_t length;
      if (!ReadAt(s, pos, &length, 1)) return false;
      total += length;
      pos += 1 + length + 2;
    }
    // Continuing with ioSize 4096: 8192 + 338 + 14 = 8544 walked, plus 34 for two columns, plus 8,
    // plus an extra of 10, gives 8596.
    FileSize = (pos - FileStart) + 17 * static_cast<int64_t>(columns) + total + extra;
    return true;
  }
};
}  // namespace

TStreamAnalyser* CreateMySQLStreamAnalyser(const TFormatContext&) { return new TMySQLStreamAnalyser(); }
