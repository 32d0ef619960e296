#include "engine/kindsignature.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool At(const uint8_t* head, size_t length, size_t offset, const char* bytes, size_t count) {
  return offset + count <= length && std::memcmp(head + offset, bytes, count) == 0;
}

// What the start of each kind must hold; each accepts every form its writers use, so a sound file never
// fails it. Kinds whose extension names formats of many starts (txt, dat, raw) are not listed; an Office
// name of three letters also stands for the newer form on FAT's short names (REPORT~1.DOC for a .docx),
// and writers save RTF or HTML under it.
enum class TKind {
  None, Jpeg, Png, Gif, Pdf, Zip, Mp3, IsoMedia, Avi, Wav, Bmp, Tiff, Gzip, SevenZip, Rar, Office, OlympusRaw,
  PanasonicRaw, FujiRaw, Flac, Ogg, Matroska, Asf, Psd, Flv, WebP
};

// An Office file of the older form (its compound file), the newer form under a short name, or the RTF or
// HTML that writers also save under these names (after a byte-order mark and blanks).
bool OfficeStart(const uint8_t* h, size_t n) {
  if (At(h, n, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) || At(h, n, 0, "PK\x03\x04", 4) || At(h, n, 0, "{\\rtf", 5))
    return true;
  size_t i = At(h, n, 0, "\xEF\xBB\xBF", 3) ? 3 : 0;
  while (i < n && i < 256 && (h[i] == ' ' || h[i] == '\t' || h[i] == '\r' || h[i] == '\n')) ++i;
  return i < n && h[i] == '<';
}

TKind KindOfExtension(std::string ext) {
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const struct {
    const char* Ext;
    TKind Kind;
  } table[] = {{"jpg", TKind::Jpeg},  {"jpeg", TKind::Jpeg},    {"jpe", TKind::Jpeg},     {"png", TKind::Png},
               {"gif", TKind::Gif},   {"pdf", TKind::Pdf},      {"zip", TKind::Zip},      {"docx", TKind::Zip},
               {"xlsx", TKind::Zip},  {"pptx", TKind::Zip},     {"odt", TKind::Zip},      {"ods", TKind::Zip},
               {"odp", TKind::Zip},   {"epub", TKind::Zip},     {"jar", TKind::Zip},      {"mp3", TKind::Mp3},
               {"mp4", TKind::IsoMedia}, {"m4a", TKind::IsoMedia}, {"m4v", TKind::IsoMedia}, {"mov", TKind::IsoMedia},
               {"3gp", TKind::IsoMedia}, {"avi", TKind::Avi},    {"wav", TKind::Wav},      {"bmp", TKind::Bmp},
               {"tif", TKind::Tiff},  {"tiff", TKind::Tiff},    {"gz", TKind::Gzip},      {"tgz", TKind::Gzip},
               {"7z", TKind::SevenZip}, {"rar", TKind::Rar},
               // Camera RAW files that cameras write as TIFF.
               {"nef", TKind::Tiff},  {"nrw", TKind::Tiff},     {"cr2", TKind::Tiff},     {"dng", TKind::Tiff},
               {"arw", TKind::Tiff},  {"srf", TKind::Tiff},     {"sr2", TKind::Tiff},     {"pef", TKind::Tiff},
               {"srw", TKind::Tiff},  {"erf", TKind::Tiff},     {"kdc", TKind::Tiff},     {"dcr", TKind::Tiff},
               {"3fr", TKind::Tiff},  {"orf", TKind::OlympusRaw}, {"rw2", TKind::PanasonicRaw},
               {"raf", TKind::FujiRaw}, {"cr3", TKind::IsoMedia}, {"heic", TKind::IsoMedia}, {"heif", TKind::IsoMedia},
               {"avif", TKind::IsoMedia}, {"3g2", TKind::IsoMedia},
               {"doc", TKind::Office}, {"xls", TKind::Office},  {"ppt", TKind::Office},
               {"flac", TKind::Flac}, {"ogg", TKind::Ogg},      {"oga", TKind::Ogg},      {"ogv", TKind::Ogg},
               {"opus", TKind::Ogg},  {"mkv", TKind::Matroska}, {"mka", TKind::Matroska}, {"webm", TKind::Matroska},
               {"wmv", TKind::Asf},   {"wma", TKind::Asf},      {"asf", TKind::Asf},      {"psd", TKind::Psd},
               {"flv", TKind::Flv},   {"webp", TKind::WebP}};
  for (const auto& row : table)
    if (ext == row.Ext) return row.Kind;
  return TKind::None;
}

// The least number of bytes each kind's test needs.
size_t NeedBytes(TKind kind) {
  switch (kind) {
    case TKind::Asf:
    case TKind::FujiRaw: return 16;
    case TKind::Avi:
    case TKind::Wav:
    case TKind::WebP:
    case TKind::IsoMedia: return 12;
    case TKind::Office: return 8;
    case TKind::Png: return 8;
    case TKind::Gif:
    case TKind::SevenZip:
    case TKind::Rar: return 6;
    case TKind::Pdf: return 5;
    case TKind::Jpeg: return 6;
    default: return 4;
  }
}

bool Fits(TKind kind, const uint8_t* h, size_t n) {
  switch (kind) {
    case TKind::Jpeg: {
      const int64_t end = JpegFirstSegmentEnd(h, n);
      return end >= 0 && (static_cast<uint64_t>(end) >= n || h[end] == 0xFF);
    }
    case TKind::Png: return At(h, n, 0, "\x89PNG\r\n\x1a\n", 8);
    case TKind::Gif: return At(h, n, 0, "GIF87a", 6) || At(h, n, 0, "GIF89a", 6);
    case TKind::Pdf:
      // Readers accept a little before the header.
      for (size_t i = 0; i + 5 <= std::min<size_t>(n, 1024); ++i)
        if (At(h, n, i, "%PDF-", 5)) return true;
      return false;
    case TKind::Zip: return At(h, n, 0, "PK\x03\x04", 4) || At(h, n, 0, "PK\x05\x06", 4) || At(h, n, 0, "PK\x07\x08", 4);
    case TKind::Mp3: return At(h, n, 0, "ID3", 3) || (h[0] == 0xFF && (h[1] & 0xE0) == 0xE0);
    case TKind::IsoMedia:
      for (const char* box : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot", "uuid"})
        if (At(h, n, 4, box, 4)) return true;
      return false;
    case TKind::Avi: return At(h, n, 0, "RIFF", 4) && At(h, n, 8, "AVI ", 4);
    case TKind::Wav: return (At(h, n, 0, "RIFF", 4) || At(h, n, 0, "RF64", 4)) && At(h, n, 8, "WAVE", 4);
    case TKind::Bmp: return At(h, n, 0, "BM", 2);
    case TKind::Tiff: return At(h, n, 0, "II*\0", 4) || At(h, n, 0, "MM\0*", 4) || At(h, n, 0, "II+\0", 4) || At(h, n, 0, "MM\0+", 4);
    case TKind::OlympusRaw:
      return At(h, n, 0, "IIRO", 4) || At(h, n, 0, "IIRS", 4) || At(h, n, 0, "MMOR", 4) || At(h, n, 0, "II*\0", 4);
    case TKind::PanasonicRaw: return At(h, n, 0, "IIU\0", 4) || At(h, n, 0, "II*\0", 4);
    case TKind::FujiRaw: return At(h, n, 0, "FUJIFILMCCD-RAW", 15);
    case TKind::Office: return OfficeStart(h, n);
    case TKind::Flac: return At(h, n, 0, "fLaC", 4) || At(h, n, 0, "ID3", 3);
    case TKind::Ogg: return At(h, n, 0, "OggS", 4);
    case TKind::Matroska: return At(h, n, 0, "\x1A\x45\xDF\xA3", 4);
    case TKind::Asf: return At(h, n, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16);
    case TKind::Psd: return At(h, n, 0, "8BPS", 4);
    case TKind::Flv: return At(h, n, 0, "FLV", 3);
    case TKind::WebP: return At(h, n, 0, "RIFF", 4) && At(h, n, 8, "WEBP", 4);
    case TKind::Gzip: return h[0] == 0x1F && h[1] == 0x8B;
    case TKind::SevenZip: return At(h, n, 0, "7z\xBC\xAF\x27\x1C", 6);
    case TKind::Rar: return At(h, n, 0, "Rar!\x1A\x07", 6);
    case TKind::None: break;
  }
  return false;
}

}  // namespace

int64_t JpegFirstSegmentEnd(const uint8_t* head, size_t length) {
  if (!head || length < 4 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return -1;
  // Fill bytes may stand before a marker.
  size_t at = 3;
  while (at < length && at < 16 && head[at] == 0xFF) ++at;
  if (at + 3 > length) return -1;
  const uint8_t marker = head[at];
  if (!((marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDB && marker <= 0xFE))) return -1;
  const size_t segment = size_t{head[at + 1]} << 8 | head[at + 2];
  if (segment < 2) return -1;
  return static_cast<int64_t>(at + 1 + segment);
}

bool ExtensionGivesKind(const std::string& extension) { return KindOfExtension(extension) != TKind::None; }

TKindFit FileHeadFitsExtension(const std::string& extension, const uint8_t* head, size_t length) {
  const TKind kind = KindOfExtension(extension);
  if (kind == TKind::None || !head || length < NeedBytes(kind)) return TKindFit::Unknown;
  return Fits(kind, head, length) ? TKindFit::Fits : TKindFit::DoesNotFit;
}

TKindFit FileHeadFitsName(const std::string& name, const uint8_t* head, size_t length) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 >= name.size() || name.size() - dot > 6) return TKindFit::Unknown;
  return FileHeadFitsExtension(name.substr(dot + 1), head, length);
}
