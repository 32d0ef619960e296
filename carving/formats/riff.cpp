// RIFF and RIFX containers: AVI, WAV, MIDI, Corel, animations, palettes, Macromedia movies.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "carving/formats/format.h"

using enum TLogLevel;

namespace {
const TFormatDescription kRIFF{
    "TRIFFStreamAnalyser",
    {
        {"images/riff", "riff", "ico_bmp", "RIFF container"},
        {"video/avi", "avi", "ico_avi", "AVI container"},
        {"audio/wav", "wav", "ico_audio", "WAV file"},
        {"audio/rmid", "mid", "ico_audio", "MIDI file"},
        {"image/cdr", "cdr", "ico_bmp", "Corel file"},
        {"image/cdt", "cdt", "ico_bmp", "Corel file"},
        {"image/cmx", "cmx", "ico_bmp", "Corel file"},
        {"image/ani", "ani", "ico_bmp", "Microsoft Animation file"},
        {"application/x-pal", "pal", "ico_bmp", "Palette file"},
        {"video/mmm", "mmm", "ico_avi", "Macromedia movie"},
        {"image/pat", "pat", "ico_bmp", "Corel file"},
        {"application/x-dcr", "dcr", "ico_avi", "Shockwave Director file"},
        {"application/x-dxr", "dxr", "ico_avi", "Macromedia Protected Movie file"},
        {"image/webp", "webp", "ico_photoicon", "WebP image"},
    },
    {
        {{0, Sig("RIFF")}},
        {{0, Sig("RIFX")}},
    },
};

// Takes the byte order from the fourth magic byte, the end from the size field and the MIME type
// from the form type. It then walks the chunks to check that end, and an AVI goes on over any
// following AVIX parts.
class TRIFFStreamAnalyser : public TFormatAnalyser {
public:
  TRIFFStreamAnalyser() : TFormatAnalyser(kRIFF) { SetFirstBytes(0, {'R'}); SetSecondBytes(1, {'I'}); }
  bool Analyse(TComfortDataStream& stream, TAnalyseResult& result) override {
    const int64_t start = stream.Position();
    if (!stream.MatchString("RIF")) return false;
    const uint8_t order = stream.ReadByte();
    if (order != 'F' && order != 'X') return false;
    // RIFX holds its numbers big-endian. The stream is set back to little-endian before Analyse
    // returns.
    stream.SetLittleEndian(order == 'F');
    LogFmt(DEBUG, "RIFF found, v=$%x ($46=Intel, $49=Motorola)", order);
    result.MimeType = "images/riff";
    result.Start = start;
    result.Stop = 0;
    result.Analyser = this;
    // The size counts only the bytes after the size field, so adding 8 covers the identifier and
    // the size itself. Example: a size of 36 at start 0 gives riffSize 44 and Stop 43.
    uint32_t riffSize = stream.ReadDWord() + 8;
    if (riffSize > 1) result.Stop = start + riffSize - 1;
    char form[4] = {};
    // A short read leaves the form zeroed, and FormMime maps that to the generic RIFF type.
    stream.Read(4, form);
    result.MimeType = FormMime(form);

    // The walk starts after the 12-byte header. A lastGood of 0 means an error at the first
    // identifier sets Stop to 0.
    TWalk walk = WalkChunks(stream, result.Stop, riffSize > 1, 0);
    // OpenDML: an AVI over 1 GiB goes on in further RIFF parts of the form AVIX, each walked the same.
    for (int part = 0; result.MimeType == std::string_view("video/avi") && !walk.error && walk.endReached &&
                       part < kMaxParts;
         ++part) {
      // Each part starts after the previous part's last byte, plus a pad byte when that part's
      // size is odd.
      const int64_t next = result.Stop + 1 + (riffSize & 1);
      uint8_t h[12];
      if (stream.Seek(next, 0) != next || stream.Read(12, h) < 12 || std::memcmp(h, "RIFF", 4) != 0 ||
          std::memcmp(h + 8, "AVIX", 4) != 0)
        break;
      // The part's size is assembled little-endian from its header bytes, whatever byte order the
      // stream is set to.
      const uint32_t partSize = uint32_t{h[4]} | uint32_t{h[5]} << 8 | uint32_t{h[6]} << 16 | uint32_t{h[7]} << 24;
      // An AVIX part holds at least its form type. The upper bound keeps partSize + 8 within 32
      // bits.
      if (partSize < 4 || partSize > UINT32_MAX - 8) break;
      LogFmt(DEBUG, "RIFF AVIX part at %d, size %d", next, partSize);
      riffSize = partSize + 8;
      result.Stop = next + riffSize - 1;
      // The part's walk starts after its 12-byte header, so that header is kept when the part's
      // first chunk fails.
      walk = WalkChunks(stream, result.Stop, true, next + 12);
    }
    // On error, the end falls back to the last position at which the walk was still consistent.
    if (walk.error) result.Stop = walk.lastGood;
    result.StopIsMinimum = !walk.endReached;
    const bool error = walk.error, endReached = walk.endReached;
    LogFmt(INFO,
           "Riff parsing finished at filePos=%d, header RiffFileSize=%d, startPos=%d, error=%d, endReached=%d, "
           "isMinEnd=%d",
           stream.Position(), riffSize, start, error, endReached, result.StopIsMinimum);
    stream.SetLittleEndian(true);
    return true;
  }

  bool Finish(TComfortDataStream&, TAnalyseResult&) override { return true; }

private:
  static constexpr int kMaxParts = 1 << 16;

  // Outcome of one chunk walk. error is set by a bad identifier, an oversized chunk or a failed
  // seek; endReached is set once the position reaches stop.
  struct TWalk {
    bool error = false;
    bool endReached = false;
    int64_t lastGood = 0;
  };

  // The chunks from the stream's position up to stop (the RIFF's last byte; checked only when sized);
  // lastGood: the end to keep when the first identifier already fails (0: unknown).
  static TWalk WalkChunks(TComfortDataStream& stream, int64_t stop, bool sized, int64_t lastGood) {
    TWalk w;
    w.lastGood = lastGood;
    while (!w.error && !w.endReached) {
      char id[4];
      if (stream.Read(4, id) < 4 || !IsChunkId(id)) {
        w.error = true;
        break;
      }
      // Set just after a valid identifier, so a chunk whose size then fails cuts the file at that
      // point.
      w.lastGood = stream.Position();
      uint32_t size = stream.ReadDWord();
      // Odd sizes are rounded up to cover the pad byte: 7 becomes 8.
      size += size & 1;
      // A LIST chunk's body is not skipped. Only its 4-byte type is read, and its sub-chunks are
      // then walked as ordinary chunks.
      if (std::string_view(id, 4) == "LIST") {
        w.lastGood = stream.Position();
        char type[4];
        if (stream.Read(4, type) < 4 || !IsChunkId(type)) {
          w.error = true;
          break;
        }
        w.lastGood = stream.Position();
        continue;
      }
      const int64_t target = stream.Position() + size;
      if (sized) {
        // The bytes left, rounded up to even: a last odd chunk whose pad byte the RIFF size leaves
        // out still fits.
        int64_t remaining = stop - stream.Position() + 1;
        // Example: stop 99 with the position at 92 leaves 8 bytes, so a chunk of size 7, rounded
        // up to 8, fits.
        remaining += remaining & 1;
        if (size > remaining) {
          w.error = true;
          break;
        }
      }
      // A chunk that runs past the disk cannot be walked over.
      if (stream.Seek(target, 0) != target) {
        w.error = true;
        break;
      }
      // An unsized walk never sets endReached, so it ends only through an error, and the end then
      // falls back to lastGood.
      if (sized) w.endReached = stop - stream.Position() <= 0;
    }
    return w;
  }

  static bool IsChunkId(const char* id) {
    for (int i = 0; i < 4; ++i) {
      const char c = id[i];
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ')) return false;
    }
    return true;
  }

  // CDR, CDT and CMX match on their first three letters, whatever the fourth is. Any form not
  // listed keeps the generic RIFF type.
  static const char* FormMime(const char* f) {
    const std::string_view form(f, 4);
    if (form == "AVI ") return "video/avi";
    if (form == "WAVE") return "audio/wav";
    if (form == "RMID") return "audio/rmid";
    if (form.substr(0, 3) == "CDR") return "image/cdr";
    if (form.substr(0, 3) == "CDT") return "image/cdt";
    if (form.substr(0, 3) == "CMX") return "image/cmx";
    if (form == "ACON") return "image/ani";
    if (form == "PAL ") return "application/x-pal";
    if (form == "RMMP") return "video/mmm";
    if (form == "cdr6") return "image/pat";
    if (form == "FGDM") return "application/x-dcr";
    if (form == "MV93") return "application/x-dxr";
    if (form == "WEBP") return "image/webp";
    return "images/riff";
  }
};
}  // namespace

TStreamAnalyser* CreateRIFFStreamAnalyser(const TFormatContext&) { return new TRIFFStreamAnalyser(); }
