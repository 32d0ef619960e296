// Files that hold other files by their own structure: the JPEG preview of a camera RAW (pointed at by a
// directory, held in its strips or tiles, named by a maker note, kept in a tag's bytes), the thumbnail of a
// HEIC's Exif item, the cover picture of a song (an MP3's or AIFF's ID3 tag, an M4A's covr atom, a WAV's id3
// chunk), a Photoshop document's thumbnail resource, a photo's Exif thumbnail, a PDF's picture; and the parts a
// file's own index places: a motion JPEG movie's frames (its sample tables, wherever its movie box lies), an
// icon's PNG pictures, an MPO's second picture (its MPF index), the picture a PDF's incremental update adds
// (the update's cross-reference section), a tar's picture member (its header). Where such a
// picture begins at a 512-byte or a 4 KiB boundary the content search finds it inside the file; the file is
// still listed whole, exact and untold, and its picture is not listed apart, between random bytes and on a
// FAT32 card alike. A photo at the same place that the structure does not point at, or a newer photo written
// over the picture or over the file's tail, still ends the file before it and is told. The rows of one kind of
// layout share one image, scanned once.
// ctest-labels: carving-media
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/carving/carve_scan.h"
#include "tests/fs/fat/cameracard.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"
#include "tests/support/tifflayout.h"

namespace embeddedfinds_test {

using Bytes = std::string;
using TEntry = TTiffLayout::TEntry;
constexpr int64_t kCluster = 4096;

// Where the picture begins inside its file: a 512-byte boundary that is no 4 KiB one, or a 4 KiB one.
enum class TAlign { Sector, Cluster };
int64_t Alignment(TAlign a) { return a == TAlign::Sector ? 512 : kCluster; }
bool OnBoundary(int64_t at, TAlign a) { return at % Alignment(a) == 0 && (a == TAlign::Cluster || at % kCluster != 0); }

// A file and the picture its structure holds.
struct THost {
  Bytes File;
  int64_t PictureAt = -1;
  int64_t PictureSize = 0;
  // The same file with nothing in its structure pointing at the picture, which still lies there (RAW files
  // only; empty where there is none).
  Bytes Unreferenced;
};

int64_t Find(const Bytes& file, const Bytes& picture) {
  const size_t at = file.find(picture);
  return at == Bytes::npos ? -1 : int64_t(at);
}

// A one-page PDF showing the JPEG, a comment of pad bytes before the picture's object.
Bytes PdfWithPicture(const Bytes& jpeg, int width, int height, int pad) {
  std::vector<size_t> offsets;
  Bytes pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  const auto object = [&](const Bytes& body) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  const std::string w = std::to_string(width), h = std::to_string(height);
  const Bytes draw = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
         "] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>");
  pdf += "%" + Bytes(size_t(pad), 'x') + "\n";
  object("<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
         " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) +
         " >>\nstream\n" + jpeg + "\nendstream");
  object("<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t at : offsets) {
    char line[24];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Makes a file whose picture lies on the boundary asked for: make(pad) writes it with pad more bytes before
// the picture, which moves it on by about as many (by twice as many where a value is written twice, rounded
// to even where the format keeps its values even).
THost AlignedByPad(const std::function<Bytes(int)>& make, const Bytes& picture, TAlign align) {
  int pad = 2, lastPad = -1;
  int64_t lastAt = -1;
  for (int round = 0; round < 12; ++round) {
    const Bytes file = make(pad);
    const int64_t at = Find(file, picture);
    if (file.empty() || at < 0) return {};
    if (OnBoundary(at, align)) return {file, at, int64_t(picture.size()), {}};
    int64_t target = (at / Alignment(align) + 1) * Alignment(align);
    if (!OnBoundary(target, align)) target += Alignment(align);
    const double slope = lastPad >= 0 && at > lastAt ? double(at - lastAt) / (pad - lastPad) : 1.0;
    lastPad = pad;
    lastAt = at;
    pad += std::max(1, int(double(target - at) / std::max(slope, 1.0)));
  }
  return {};
}

// The camera RAW files, laid out as their makers lay them out, with the picture at `at`.
enum class TRaw {
  Ifd0Preview,    // its first directory points at the preview (JPEGInterchangeFormat), as Sony's and Pentax's
  StripPreview,   // the first directory's strips are the preview, the raw data in the next (Canon's)
  SubIfdPreview,  // a sub-directory points at the preview, another holds the raw data (Nikon's)
  JpegTiles,      // the picture in JPEG tiles (a DNG's)
  PentaxNote,     // the maker note names the preview's place and length
  OlympusNote,    // the maker note's camera settings do, counting from the note's start
  NikonNote,      // the maker note's preview directory does, counting from the note's own TIFF header
  TagBytes,       // a tag's bytes are the preview (Panasonic's JpgFromRaw)
  Thumbnail,      // a TIFF's second directory points at its thumbnail
};

struct TRawPictures {
  Bytes Preview;
  std::vector<Bytes> Tiles;
  Bytes Pixels;  // the raw data: 256 x 128 samples of 16 bits
};

// The raw data's directory entries.
std::vector<TEntry> RawStrips(uint32_t at, uint32_t size) {
  return {{256, 4, 1, 256}, {257, 4, 1, 128}, {258, 3, 1, 16}, {259, 3, 1, 1},     {262, 3, 1, 32803},
          {273, 4, 1, at},  {277, 3, 1, 1},   {278, 4, 1, 128}, {279, 4, 1, size}};
}

THost CameraRaw(TRaw kind, uint32_t at, bool referenced, const TRawPictures& p) {
  constexpr uint32_t kSubs = 0x300, kTexts = 0x700, kNote = 0x900;
  const uint16_t magic = kind == TRaw::TagBytes ? 0x55 : kind == TRaw::OlympusNote ? 0x4F52 : 42;
  TTiffLayout t(false, magic);
  uint32_t textAt = kTexts;
  const auto text = [&](uint16_t tag, const std::string& s) {
    t.Put(textAt, s + '\0');
    const TEntry e{tag, 2, uint32_t(s.size() + 1), textAt};
    textAt += uint32_t(s.size() + 2) / 2 * 2;
    return e;
  };
  const auto maker = [&](const std::string& make, const std::string& model) {
    return std::vector<TEntry>{text(271, make), text(272, model)};
  };
  const auto join = [](std::vector<TEntry> a, const std::vector<TEntry>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes& picture = kind == TRaw::JpegTiles ? p.Tiles.front() : p.Preview;
  const uint32_t size = uint32_t(picture.size());
  // The raw data after the picture.
  uint32_t pixelsAt = (at + size + 512 + kCluster - 1) / kCluster * kCluster;
  if (kind == TRaw::JpegTiles) {
    // Four tiles one after another from the picture on, each at a 512-byte boundary; where nothing points
    // at the picture, the four after it.
    std::vector<uint32_t> offsets, counts;
    uint32_t pos = at;
    for (size_t i = 0; i < (referenced ? 4 : 5) && i < p.Tiles.size(); ++i) {
      t.Put(pos, p.Tiles[i]);
      if (referenced ? i < 4 : i > 0) {
        offsets.push_back(pos);
        counts.push_back(uint32_t(p.Tiles[i].size()));
      }
      pos = (pos + uint32_t(p.Tiles[i].size()) + 511) / 512 * 512;
    }
    const uint32_t tables = kSubs + 0x100;
    for (size_t i = 0; i < offsets.size(); ++i) {
      t.Put(tables + uint32_t(4 * i), t.U32(offsets[i]));
      t.Put(tables + 0x40 + uint32_t(4 * i), t.U32(counts[i]));
    }
    t.Put(tables + 0x80, t.U16(8) + t.U16(8) + t.U16(8));
    t.Directory(8, join(maker("Canon", "Canon EOS R5"), {{330, 4, 1, kSubs}, {50706, 1, 4, 0x0401}}));
    t.Directory(kSubs, {{256, 4, 1, 256},
                        {257, 4, 1, 256},
                        {258, 3, 3, tables + 0x80},
                        {259, 3, 1, 7},
                        {262, 3, 1, 6},
                        {277, 3, 1, 3},
                        {322, 3, 1, 128},
                        {323, 3, 1, 128},
                        {324, 4, uint32_t(offsets.size()), tables},
                        {325, 4, uint32_t(counts.size()), tables + 0x40}});
    return {t.Bytes(), at, size, {}};
  }
  t.Put(at, picture);
  t.Put(pixelsAt, p.Pixels);
  const std::vector<TEntry> raw = RawStrips(pixelsAt, uint32_t(p.Pixels.size()));
  const std::vector<TEntry> pointer =
      referenced ? std::vector<TEntry>{{513, 4, 1, at}, {514, 4, 1, size}} : std::vector<TEntry>{};
  // A maker note inside the Exif directory.
  const auto note = [&](const Bytes& bytes) {
    t.Put(kNote, bytes);
    t.Directory(kSubs, {{37500, 7, uint32_t(bytes.size()), kNote}});
    return TEntry{34665, 4, 1, kSubs};
  };
  switch (kind) {
    case TRaw::Ifd0Preview: t.Directory(8, join(join(maker("SONY", "ILCE-7M3"), raw), pointer)); break;
    case TRaw::StripPreview: {
      // The header names the raw data's directory after "CR", as Canon's does.
      t.Put(8, Bytes("CR\x02\x00", 4) + t.U32(kSubs));
      t.FirstDirectory(16);
      std::vector<TEntry> first = join(maker("Canon", "Canon EOS 5D Mark IV"), {{259, 3, 1, 6}});
      if (referenced) first = join(first, {{273, 4, 1, at}, {279, 4, 1, size}});
      t.Directory(16, first, kSubs);
      t.Directory(kSubs, raw);
      break;
    }
    case TRaw::SubIfdPreview: {
      t.Put(kSubs - 8, t.U32(kSubs) + t.U32(kSubs + 0x100));
      t.Directory(8, join(maker("NIKON CORPORATION", "NIKON D850"), {{330, 4, 2, kSubs - 8}}));
      t.Directory(kSubs, join({{259, 3, 1, 6}}, pointer));
      t.Directory(kSubs + 0x100, raw);
      break;
    }
    case TRaw::PentaxNote: {
      const std::vector<TEntry> entries = referenced ? std::vector<TEntry>{{3, 4, 1, size}, {4, 4, 1, at}}
                                                     : std::vector<TEntry>{{1, 3, 1, 0}};
      const TEntry exif = note(Bytes("AOC\0II", 6) + t.DirectoryBytes(entries));
      t.Directory(8, join(join(maker("PENTAX", "PENTAX K-1"), raw), {exif}));
      break;
    }
    case TRaw::OlympusNote: {
      // Offsets count from the note's start: its directory at 12, the camera settings' after it.
      const std::vector<TEntry> settings = referenced
                                               ? std::vector<TEntry>{{0x101, 4, 1, at - kNote}, {0x102, 4, 1, size}}
                                               : std::vector<TEntry>{{0x100, 4, 1, 0}};
      const Bytes head = Bytes("OLYMPUS\0II\x03\x00", 12) + t.DirectoryBytes({{0x2020, 13, 1, 0x40}});
      const TEntry exif = note(head + Bytes(0x40 - head.size(), '\0') + t.DirectoryBytes(settings));
      t.Directory(8, join(join(maker("OLYMPUS CORPORATION", "E-M1MarkII"), raw), {exif}));
      break;
    }
    case TRaw::NikonNote: {
      // Offsets count from the TIFF header 10 bytes into the note.
      const uint32_t base = kNote + 10;
      const std::vector<TEntry> preview = referenced
                                              ? std::vector<TEntry>{{0x201, 4, 1, at - base}, {0x202, 4, 1, size}}
                                              : std::vector<TEntry>{{0x103, 3, 1, 6}};
      const Bytes head = Bytes("Nikon\0\x02\x10\0\0II*\0", 14) + t.U32(8) + t.DirectoryBytes({{0x11, 13, 1, 0x40}});
      const TEntry exif = note(head + Bytes(0x40 + 10 - head.size(), '\0') + t.DirectoryBytes(preview));
      t.Directory(8, join(join(maker("NIKON CORPORATION", "NIKON Z 7"), raw), {exif}));
      break;
    }
    case TRaw::TagBytes: {
      std::vector<TEntry> first = join(maker("Panasonic", "DMC-FZ8"), raw);
      if (referenced) first.push_back({46, 7, size, at});
      t.Directory(8, first);
      break;
    }
    case TRaw::Thumbnail: {
      t.Directory(8, {{256, 4, 1, 256},
                      {257, 4, 1, 256},
                      {258, 3, 1, 8},
                      {259, 3, 1, 1},
                      {262, 3, 1, 1},
                      {273, 4, 1, pixelsAt},
                      {277, 3, 1, 1},
                      {278, 4, 1, 256},
                      {279, 4, 1, uint32_t(p.Pixels.size())}},
                  kSubs);
      t.Directory(kSubs, join({{259, 3, 1, 6}}, pointer));
      break;
    }
    case TRaw::JpegTiles: break;
  }
  return {t.Bytes(), at, size, {}};
}

const char* RawName(TRaw k) {
  switch (k) {
    case TRaw::Ifd0Preview: return "raw_ifd0_preview";
    case TRaw::StripPreview: return "raw_strip_preview";
    case TRaw::SubIfdPreview: return "raw_subifd_preview";
    case TRaw::JpegTiles: return "dng_jpeg_tiles";
    case TRaw::PentaxNote: return "raw_pentax_note_preview";
    case TRaw::OlympusNote: return "raw_olympus_note_preview";
    case TRaw::NikonNote: return "raw_nikon_note_preview";
    case TRaw::TagBytes: return "raw_tag_bytes_preview";
    case TRaw::Thumbnail: return "tiff_thumbnail";
  }
  return "";
}
constexpr TRaw kRaws[] = {TRaw::Ifd0Preview, TRaw::StripPreview, TRaw::SubIfdPreview,
                          TRaw::JpegTiles,   TRaw::PentaxNote,   TRaw::OlympusNote,
                          TRaw::NikonNote,   TRaw::TagBytes,     TRaw::Thumbnail};

// Files whose own index places their parts: a motion JPEG movie's sample tables its frames, an icon's
// directory its PNG pictures, an MPO's MPF index its second picture, a PDF revision's cross-reference
// section its picture, a tar header its member.

// The first place at or after pos on the boundary asked for.
int64_t NextBoundary(int64_t pos, TAlign a) {
  int64_t at = (pos + 511) / 512 * 512;
  while (!OnBoundary(at, a)) at += 512;
  return at;
}

Bytes Le16(uint32_t v) { return {char(v), char(v >> 8)}; }
Bytes Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
Bytes Be16(uint32_t v) { return {char(v >> 8), char(v)}; }
Bytes Be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// A motion JPEG movie that `make(seconds)` writes, the shortest from 8 seconds on with a frame after its first
// that begins on the boundary: that frame is its picture (frames follow one another in its media data, and
// no JPEG's coded data hold FF D8 FF). Where the movie's index follows its media data (indexLast), its frames
// lie where they lie in the longest movie: the longest tells from which length on to look.
THost MotionJpeg(const std::function<Bytes(int)>& make, TAlign align, bool indexLast) {
  static const Bytes kStart = "\xFF\xD8\xFF";
  constexpr int kLongest = 60, kRate = 25;
  // The first frame after the first on the boundary with a frame after it, and the frames before it.
  const auto picture = [&](const Bytes& file, int64_t* before) -> THost {
    for (size_t at = 512; at + 3 <= file.size(); at += 512) {
      if (!OnBoundary(int64_t(at), align) || file.compare(at, 3, kStart) != 0) continue;
      const size_t next = file.find(kStart, at + 3);
      if (next == Bytes::npos) continue;
      if (before) {
        *before = 0;
        for (size_t p = file.find(kStart); p < at; p = file.find(kStart, p + 3)) ++*before;
      }
      return {file, int64_t(at), int64_t(next - at), {}};
    }
    return {};
  };
  int from = 8;
  if (indexLast) {
    int64_t frames = 0;
    if (picture(make(kLongest), &frames).PictureAt < 0) return {};
    from = std::max<int>(from, int(frames / kRate));
  }
  for (int seconds = from; seconds <= kLongest; ++seconds) {
    const Bytes file = make(seconds);
    if (file.empty()) return {};
    const THost host = picture(file, nullptr);
    if (host.PictureAt > 0) return host;
  }
  return {};
}

// An icon whose PNG pictures each begin on the boundary, after its directory.
THost IconOfPngs(const std::vector<Bytes>& pngs, TAlign align) {
  Bytes head = Le16(0) + Le16(1) + Le16(uint32_t(pngs.size()));
  std::vector<int64_t> at;
  int64_t pos = 6 + 16 * int64_t(pngs.size());
  for (const Bytes& png : pngs) {
    at.push_back(NextBoundary(pos, align));
    pos = at.back() + int64_t(png.size());
  }
  Bytes icon(size_t(pos), '\0');
  for (size_t i = 0; i < pngs.size(); ++i) {
    head += Bytes(4, '\0') + Le16(1) + Le16(32) + Le32(uint32_t(pngs[i].size())) + Le32(uint32_t(at[i]));
    icon.replace(size_t(at[i]), pngs[i].size(), pngs[i]);
  }
  icon.replace(0, head.size(), head);
  return {icon, at[0], int64_t(pngs[0].size()), {}};
}

// A stereo pair as a camera writes it: the left picture with an MPF index naming both after its JFIF
// segment, a comment of pad bytes, then the right picture directly after the left.
Bytes StereoPair(const Bytes& left, const Bytes& right, int pad) {
  if (left.size() < 6 || uint8_t(left[3]) != 0xE0) return {};
  const size_t jfifEnd = 4 + (size_t(uint8_t(left[4])) << 8 | uint8_t(left[5]));
  const uint32_t entriesAt = 8 + 2 + 3 * 12 + 4;
  Bytes index = Bytes("MM\0*", 4) + Be32(8) + Be16(3) + Be16(0xB000) + Be16(7) + Be32(4) + "0100" + Be16(0xB001) +
                Be16(4) + Be32(1) + Be32(2) + Be16(0xB002) + Be16(7) + Be32(32) + Be32(entriesAt) + Be32(0);
  const Bytes app2Head = Bytes("\xFF\xE2", 2) + Be16(uint32_t(2 + 4 + index.size() + 32)) + Bytes("MPF\0", 4);
  const Bytes comment = Bytes("\xFF\xFE", 2) + Be16(uint32_t(2 + pad)) + Bytes(size_t(pad), 'x');
  const size_t base = jfifEnd + app2Head.size();  // where the index's byte-order mark lies
  const size_t leftSize = left.size() + app2Head.size() + index.size() + 32 + comment.size();
  index += Be32(0x20020002) + Be32(uint32_t(leftSize)) + Be32(0) + Be32(0);
  index += Be32(0x00020002) + Be32(uint32_t(right.size())) + Be32(uint32_t(leftSize - base)) + Be32(0);
  return left.substr(0, jfifEnd) + app2Head + index + comment + left.substr(jfifEnd) + right;
}

// A one-page PDF and an incremental update after it that shows the JPEG: a string object of pad bytes, the
// picture, the page again and its new contents, a cross-reference section naming the first as its /Prev.
Bytes PdfUpdateWithPicture(const Bytes& jpeg, int width, int height, int pad) {
  Bytes pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, size_t> offsets;
  const auto object = [&](int number, const Bytes& body) {
    offsets[number] = pdf.size();
    pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  const auto xref = [&](const std::vector<std::pair<int, int>>& runs, const Bytes& trailer) {
    const size_t at = pdf.size();
    pdf += "xref\n";
    for (const auto& [first, count] : runs) {
      pdf += std::to_string(first) + " " + std::to_string(count) + "\n";
      for (int n = first; n < first + count; ++n) {
        char line[24];
        if (n == 0) std::snprintf(line, sizeof line, "0000000000 65535 f \n");
        else std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
        pdf += line;
      }
    }
    pdf += "trailer\n<< " + trailer + " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return at;
  };
  const std::string w = std::to_string(width), h = std::to_string(height);
  const Bytes text = "BT /F1 24 Tf 72 72 Td (A page) Tj ET";
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h + "] /Contents 4 0 R >>");
  object(4, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
  const size_t first = xref({{0, 5}}, "/Size 5 /Root 1 0 R");
  const Bytes draw = "q " + w + " 0 0 " + h + " 0 0 cm /Im0 Do Q";
  object(5, "(" + Bytes(size_t(pad), 'x') + ")");
  object(6, "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
            " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) +
            " >>\nstream\n" + jpeg + "\nendstream");
  object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
            "] /Resources << /XObject << /Im0 6 0 R >> >> /Contents 7 0 R >>");
  object(7, "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream");
  xref({{0, 1}, {3, 1}, {5, 3}}, "/Size 8 /Root 1 0 R /Prev " + std::to_string(first));
  return pdf;
}

// A tar archive `make(pad)` writes, with a text member of pad bytes before the picture's member: the first
// whose picture's data begin on the boundary.
THost TarWithPicture(const std::function<Bytes(int)>& make, const Bytes& picture, TAlign align) {
  for (int blocks = 0; blocks < 16; ++blocks) {
    const Bytes file = make(blocks * 512);
    const int64_t at = Find(file, picture);
    if (file.empty() || at < 0) return {};
    if (OnBoundary(at, align)) return {file, at, int64_t(picture.size()), {}};
  }
  return {};
}

// The files the tools write, made once for the whole program: per host and boundary. Both suites use them;
// they go when the program ends.
class EmbeddedFinds : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (Dir) return;
    Dir = std::make_unique<TTempDir>();
    const auto tool = [](std::vector<std::string> argv) {
      int code = -1;
      RunCapture(argv, &code);
      return code == 0;
    };
    const auto picture = [&](const std::string& name, const std::string& size, const std::string& seed) {
      const std::string path = *Dir / name;
      return tool({"convert", "-seed", seed, "-size", size, "plasma:fractal", "-quality", "80", path})
                 ? TTempDir::ReadFile(path)
                 : Bytes();
    };
    TRawPictures raw;
    raw.Preview = picture("preview.jpg", "640x427", "21");
    for (int i = 0; i < 5; ++i) raw.Tiles.push_back(picture("tile" + std::to_string(i) + ".jpg", "128x128", std::to_string(31 + i)));
    raw.Pixels = RandomBytes(256 * 128 * 2, 23);
    Cover = picture("cover.jpg", "320x240", "41");
    // Smaller than every picture: written over one, it leaves the file's structure as it was.
    Foreign = picture("foreign.jpg", "96x72", "51");
    const bool pictures = !raw.Preview.empty() && !Cover.empty() && !Foreign.empty();
    for (const Bytes& tile : raw.Tiles)
      if (tile.empty()) return;
    if (!pictures) return;
    for (const TAlign align : {TAlign::Sector, TAlign::Cluster}) {
      const uint32_t at = align == TAlign::Sector ? 0x1200 : 0x2000;
      for (const TRaw kind : kRaws) {
        THost host = CameraRaw(kind, at, true, raw);
        host.Unreferenced = CameraRaw(kind, at, false, raw).File;
        Hosts[{RawName(kind), align}] = host;
      }
    }
    const std::string cover = *Dir / "cover.jpg";
    const auto made = [&](const std::string& name, const std::vector<std::string>& argv) {
      std::vector<std::string> all = argv;
      all.push_back(*Dir / name);
      return tool(all) ? TTempDir::ReadFile(*Dir / name) : Bytes();
    };
    const auto xs = [](int n) { return std::string(size_t(n), 'x'); };
    // Songs with their cover, a title before it to move it.
    const auto song = [&](const std::string& name, const std::string& key, const std::vector<std::string>& codec) {
      return [=](int pad) {
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact",
                                         "-f", "lavfi", "-i", "sine=duration=3", "-i", cover, "-map", "0", "-map", "1",
                                         "-c:v", "copy", "-disposition:v", "attached_pic", "-metadata", key + "=" + xs(pad)};
        argv.insert(argv.end(), codec.begin(), codec.end());
        return made(name, argv);
      };
    };
    const std::function<Bytes(int)> mp3 = song("song.mp3", "title", {"-c:a", "libmp3lame", "-id3v2_version", "3"});
    const std::function<Bytes(int)> m4a = song("song.m4a", "title", {"-c:a", "aac"});
    // The title goes into a chunk of the AIFF file too: a text of the tag's own moves the cover.
    const std::function<Bytes(int)> aiff = song("song.aiff", "pad", {"-write_id3v2", "1"});
    // A WAV file with the MP3's tag in an id3 chunk after its samples, the samples cut to move the cover (in
    // steps of two bytes: the tag is one whose cover lies at an even place in it).
    Bytes tagged = mp3(2);
    if (Find(tagged, Cover) % 2) tagged = mp3(3);
    const Bytes wave = made("plain.wav", {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-fflags", "+bitexact",
                                          "-f", "lavfi", "-i", "sine=duration=3", "-c:a", "pcm_s16le"});
    const std::function<Bytes(int)> wav = [&](int pad) -> Bytes {
      if (tagged.size() < 10 || wave.size() < 44 + 8192) return {};
      const auto le32 = [](uint32_t v) { return Bytes{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
      const size_t tagSize = 10 + (size_t(uint8_t(tagged[6])) << 21 | size_t(uint8_t(tagged[7])) << 14 |
                                   size_t(uint8_t(tagged[8])) << 7 | uint8_t(tagged[9]));
      const Bytes tag = tagged.substr(0, tagSize);
      const size_t samples = (wave.size() - 44 - 8192 + size_t(pad)) / 2 * 2;
      const Bytes body = Bytes("WAVE", 4) + Bytes("fmt ", 4) + le32(16) + wave.substr(20, 16) + Bytes("data", 4) +
                         le32(uint32_t(samples)) + wave.substr(44, samples) + Bytes("id3 ", 4) +
                         le32(uint32_t(tag.size())) + tag + (tag.size() % 2 ? Bytes(1, '\0') : Bytes());
      return Bytes("RIFF", 4) + le32(uint32_t(body.size())) + body;
    };
    // A HEIC with a thumbnail in its Exif, an XMP item written after it moving it on.
    const Bytes heic = made("base.heic", {"convert", "-size", "640x480", "plasma:fractal", "-quality", "60"});
    const std::function<Bytes(int)> heif = [&](int pad) -> Bytes {
      const std::string path = Dir->WriteFile("thumb.heic", heic);
      if (heic.empty() || !tool({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + cover, path}) ||
          !tool({"exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=" + xs(pad), path}))
        return {};
      return TTempDir::ReadFile(path);
    };
    // A Photoshop document with a thumbnail resource after an XMP one that moves it.
    const Bytes document = made("base.psd", {"convert", "-size", "400x300", "plasma:fractal", "-depth", "8"});
    const std::function<Bytes(int)> psd = [&](int pad) -> Bytes {
      const std::string path = Dir->WriteFile("thumb.psd", document);
      if (document.empty() || !tool({"exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=" + xs(pad), path}) ||
          !tool({"exiftool", "-q", "-overwrite_original", "-PhotoshopThumbnail<=" + cover, path}))
        return {};
      return TTempDir::ReadFile(path);
    };
    // A photo with its thumbnail in its Exif, a description before it moving it on.
    const Bytes large = picture("large.jpg", "1024x768", "61");
    const std::function<Bytes(int)> exif = [&](int pad) -> Bytes {
      const std::string path = Dir->WriteFile("thumb.jpg", large);
      if (large.empty() || !tool({"exiftool", "-q", "-overwrite_original", "-ImageDescription=" + xs(pad),
                                  "-ThumbnailImage<=" + cover, path}))
        return {};
      return TTempDir::ReadFile(path);
    };
    const std::function<Bytes(int)> pdf = [&](int pad) { return PdfWithPicture(Cover, 320, 240, pad); };
    for (const TAlign align : {TAlign::Sector, TAlign::Cluster}) {
      for (const auto& [name, make] : std::vector<std::pair<std::string, std::function<Bytes(int)>>>{
               {"heic_exif_thumbnail", heif}, {"mp3_id3_cover", mp3}, {"m4a_covr", m4a}, {"aiff_id3_cover", aiff},
               {"wav_id3_cover", wav}, {"psd_thumbnail", psd}, {"jpeg_exif_thumbnail", exif}, {"pdf_picture", pdf}}) {
        const THost host = AlignedByPad(make, Cover, align);
        if (host.PictureAt > 0) Hosts[{name, align}] = host;
      }
    }
    MakeIndexedHosts(picture);
  }

  // The files whose own index places their parts (see above).
  static void MakeIndexedHosts(const std::function<Bytes(const std::string&, const std::string&, const std::string&)>&
                                   picture) {
    const auto made = [](const std::string& name, std::vector<std::string> argv) {
      argv.push_back(*Dir / name);
      int code = -1;
      RunCapture(argv, &code);
      return code == 0 ? TTempDir::ReadFile(*Dir / name) : Bytes();
    };
    // One encoding for every layout: a layout's movie of some seconds is its first seconds copied, the same
    // bytes as an encoding of that length.
    const Bytes master = made("motion.mov", {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=s=320x240:r=25", "-t", "60", "-c:v", "mjpeg", "-q:v", "5",
                                             "-fflags", "+bitexact", "-flags", "+bitexact"});
    for (const auto& [name, extension, moovFirst] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"mjpeg_mov", "mov", false}, {"mjpeg_mov_moov_first", "mov", true}, {"mjpeg_mp4", "mp4", false},
             {"mjpeg_mp4_moov_first", "mp4", true}}) {
      if (master.empty()) break;
      const std::function<Bytes(int)> movie = [&, extension = extension, moovFirst = moovFirst](int seconds) {
        std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", *Dir / "motion.mov",
                                         "-t", std::to_string(seconds), "-c", "copy", "-fflags", "+bitexact", "-flags",
                                         "+bitexact"};
        if (moovFirst) argv.insert(argv.end(), {"-movflags", "+faststart"});
        return made("layout." + extension, argv);
      };
      const THost host = MotionJpeg(movie, TAlign::Sector, !moovFirst);
      if (host.PictureAt > 0) Hosts[{name, TAlign::Sector}] = host;
    }
    std::vector<Bytes> pngs;
    for (const char* size : {"128x128", "64x64", "48x48", "32x32"}) {
      const Bytes png =
          made(std::string("icon") + size + ".png", {"convert", "-seed", "71", "-size", size, "plasma:fractal"});
      if (png.empty()) return;
      pngs.push_back(png);
    }
    const Bytes left = picture("left.jpg", "800x600", "81"), right = picture("right.jpg", "800x600", "82");
    // tar's own format (GNU), a text member, then the picture.
    Dir->WriteFile("cover.jpg", Cover);
    const std::function<Bytes(int)> tar = [&](int pad) {
      Dir->WriteFile("a.txt", std::string(size_t(pad), 'x'));
      int code = -1;
      RunCapture({"tar", "-C", Dir->Path, "-cf", *Dir / "host.tar", "a.txt", "cover.jpg"}, &code);
      return code == 0 ? TTempDir::ReadFile(*Dir / "host.tar") : Bytes();
    };
    for (const TAlign align : {TAlign::Sector, TAlign::Cluster}) {
      Hosts[{"ico_png_pictures", align}] = IconOfPngs(pngs, align);
      if (!left.empty() && !right.empty()) {
        const THost pair = AlignedByPad([&](int pad) { return StereoPair(left, right, pad); }, right, align);
        if (pair.PictureAt > 0) Hosts[{"mpo_second_picture", align}] = pair;
      }
      const THost pdf = AlignedByPad([&](int pad) { return PdfUpdateWithPicture(Cover, 320, 240, pad); }, Cover, align);
      if (pdf.PictureAt > 0) Hosts[{"pdf_update_picture", align}] = pdf;
      const THost archive = TarWithPicture(tar, Cover, align);
      if (archive.PictureAt > 0) Hosts[{"tar_picture_member", align}] = archive;
    }
  }
  void SetUp() override { EnsureTestLogger(); }

  static const THost* Host(const std::string& name, TAlign align) {
    const auto it = Hosts.find({name, align});
    return it == Hosts.end() ? nullptr : &it->second;
  }

  static inline std::unique_ptr<TTempDir> Dir;
  static inline std::map<std::pair<std::string, TAlign>, THost> Hosts;
  static inline Bytes Cover, Foreign;
};

enum class TVariant {
  Own,           // the file as written: whole and untold, its picture not listed apart
  ForeignOver,   // a newer photo written over the file from its picture's place on
  ForeignTail,   // a newer photo written over the file's tail, at its last 4 KiB boundary
  Unreferenced,  // the same bytes, but nothing in the structure points at the picture
};

// Where a newer photo written over the file's tail begins.
int64_t TailAt(const Bytes& file) { return (int64_t(file.size()) - 1) / kCluster * kCluster; }

struct TRow {
  std::string Host;
  TAlign Align;
  TVariant Variant;
};

std::string RowName(const TRow& r) {
  const char* variant[] = {"", "_photo_over_it", "_photo_over_its_tail", "_not_pointed_at"};
  return r.Host + (r.Align == TAlign::Sector ? "_at_512" : "_at_4096") + variant[int(r.Variant)];
}

// Where each row's file lies in the image its variant's rows share, and what the scan of that image listed.
struct TSharedScan {
  std::map<std::pair<std::string, TAlign>, int64_t> At;
  std::map<int64_t, TListed> Items;
};

class EmbeddedFindsTable : public EmbeddedFinds, public ::testing::WithParamInterface<TRow> {
protected:
  static void TearDownTestSuite() { Scans.clear(); }

  // The file as the row lays it (the photo over it where the row says), and where that photo begins in it.
  static Bytes Laid(const TRow& row, const THost& host, int64_t& photoAt) {
    Bytes file = row.Variant == TVariant::Unreferenced ? host.Unreferenced : host.File;
    if (file.empty()) return file;
    if (row.Variant == TVariant::ForeignOver) file.replace(size_t(host.PictureAt), Foreign.size(), Foreign);
    photoAt = row.Variant == TVariant::ForeignTail ? TailAt(file) : host.PictureAt;
    if (row.Variant == TVariant::ForeignTail) file.replace(size_t(photoAt), Foreign.size(), Foreign);
    return file;
  }

  // The files of every row of the variant, each at a 4 KiB boundary after 256 KiB of random bytes, in one
  // image scanned once: a scan's cost is the bytes it reads, most of them the random ones around a file.
  static const TSharedScan& Scan(TVariant variant, const std::vector<TRow>& rows) {
    const auto done = Scans.find(variant);
    if (done != Scans.end()) return done->second;
    TSharedScan& shared = Scans[variant];
    Bytes image;
    uint32_t seed = 17;
    for (const TRow& row : rows) {
      const THost* host = row.Variant == variant ? Host(row.Host, row.Align) : nullptr;
      int64_t photoAt = 0;
      const Bytes file = host ? Laid(row, *host, photoAt) : Bytes();
      if (file.empty()) continue;
      image += RandomBytes(size_t(kGap + (kCluster - int64_t(image.size()) % kCluster) % kCluster), seed++);
      shared.At[{row.Host, row.Align}] = int64_t(image.size());
      image += file;
    }
    image += RandomBytes(size_t(kGap), seed);
    shared.Items = CarveBytes(image);
    return shared;
  }

  static constexpr int64_t kGap = 256 << 10;
  static inline std::map<TVariant, TSharedScan> Scans;
};

std::vector<TRow> Rows();

TEST_P(EmbeddedFindsTable, AFilesOwnPictureNeitherCutsItNorIsListedApart) {
  const TRow& row = GetParam();
  const THost* host = Host(row.Host, row.Align);
  if (!host) GTEST_SKIP() << "a tool could not write " << row.Host << " with its picture on the boundary";
  ASSERT_TRUE(OnBoundary(host->PictureAt, row.Align));
  if (row.Variant == TVariant::ForeignOver) {
    ASSERT_LT(int64_t(Foreign.size()), host->PictureSize);
  }
  int64_t photoAt = 0;
  const Bytes file = Laid(row, *host, photoAt);
  ASSERT_FALSE(file.empty());
  ASSERT_GT(photoAt, 0);
  const TSharedScan& scan = Scan(row.Variant, Rows());
  ASSERT_TRUE(scan.At.count({row.Host, row.Align}));
  const int64_t hostAt = scan.At.at({row.Host, row.Align});
  const std::map<int64_t, TListed>& items = scan.Items;

  const auto at = items.find(hostAt);
  ASSERT_NE(at, items.end()) << row.Host << " not found";
  const TListed& h = at->second;
  const int64_t pictureAt = hostAt + photoAt;
  if (row.Variant == TVariant::Own) {
    EXPECT_EQ(Sha256Hex(h.Data), Sha256Hex(file)) << h.Mime << " not exact: " << h.Size << " of " << file.size()
                                                  << " bytes";
    EXPECT_FALSE(h.Told) << h.Mime << " told: " << int(h.Why);
    // Nothing else listed inside it: its picture is its own.
    for (const auto& [start, item] : items)
      EXPECT_FALSE(start > hostAt && start < hostAt + int64_t(file.size()))
          << item.Mime << " listed at " << start - hostAt << " inside " << h.Mime;
    return;
  }
  // The photo at the picture's place is no part of the file: found exact, and the file ends before it, told.
  const Bytes inner =
      row.Variant == TVariant::Unreferenced ? file.substr(size_t(host->PictureAt), size_t(host->PictureSize)) : Foreign;
  const auto in = items.find(pictureAt);
  ASSERT_NE(in, items.end()) << "the photo at " << photoAt << " not found";
  EXPECT_EQ(Sha256Hex(in->second.Data), Sha256Hex(inner)) << in->second.Size << " bytes";
  EXPECT_FALSE(in->second.Told);
  EXPECT_TRUE(h.Told) << h.Mime << " listed untold, " << h.Size << " bytes";
  // Exactly there: not at its own picture before it either. A PDF whose end the photo took gives no end, and
  // its own picture found at a block ends it as the next find; a later revision, an MPO's listed picture or
  // a movie's index at its end that the photo took is not followed, and the file ends with what stands
  // whole before it.
  const bool endTaken = row.Host == "pdf_picture" || row.Host == "pdf_update_picture" ||
                        row.Host == "mpo_second_picture" || row.Host == "mjpeg_mov" || row.Host == "mjpeg_mp4";
  if (endTaken && row.Variant == TVariant::ForeignTail)
    EXPECT_LE(hostAt + h.Size, pictureAt) << h.Mime << " runs into the photo";
  else
    EXPECT_EQ(hostAt + h.Size, pictureAt) << h.Mime << " does not end where the photo begins";
}

std::vector<TRow> Rows() {
  std::vector<TRow> rows;
  for (const TAlign align : {TAlign::Sector, TAlign::Cluster}) {
    for (const TRaw kind : kRaws)
      for (const TVariant v : {TVariant::Own, TVariant::ForeignOver, TVariant::ForeignTail, TVariant::Unreferenced})
        rows.push_back({RawName(kind), align, v});
    for (const char* host :
         {"heic_exif_thumbnail", "mp3_id3_cover", "m4a_covr", "aiff_id3_cover", "wav_id3_cover", "psd_thumbnail"})
      for (const TVariant v : {TVariant::Own, TVariant::ForeignOver, TVariant::ForeignTail})
        rows.push_back({host, align, v});
    // A photo's thumbnail and a PDF's picture lie inside what the file's check decodes: a photo written over
    // them is inside the file's own bytes as far as anything tells.
    for (const char* host : {"jpeg_exif_thumbnail", "pdf_picture"})
      for (const TVariant v : {TVariant::Own, TVariant::ForeignTail}) rows.push_back({host, align, v});
    // Parts the file's own index places. A photo over an icon's picture leaves no icon (its directory names
    // no picture there); a tar's tail is its padding.
    for (const char* host : {"mpo_second_picture", "pdf_update_picture"})
      for (const TVariant v : {TVariant::Own, TVariant::ForeignOver, TVariant::ForeignTail})
        rows.push_back({host, align, v});
    for (const TVariant v : {TVariant::Own, TVariant::ForeignTail}) rows.push_back({"ico_png_pictures", align, v});
    for (const TVariant v : {TVariant::Own, TVariant::ForeignOver}) rows.push_back({"tar_picture_member", align, v});
  }
  // A motion JPEG movie's frames lie on 512-byte places by chance only (a 40 s clip's, most of the time).
  for (const char* host : {"mjpeg_mov", "mjpeg_mov_moov_first", "mjpeg_mp4", "mjpeg_mp4_moov_first"})
    for (const TVariant v : {TVariant::Own, TVariant::ForeignOver, TVariant::ForeignTail})
      rows.push_back({host, TAlign::Sector, v});
  return rows;
}

// Every file on a FAT32 card of 1 KiB clusters, one after another, the card then quick-formatted: each is
// found at its first cluster whole, exact and untold, and nothing is listed inside it.
TEST_F(EmbeddedFinds, OnAQuickFormattedFat32CardEachFileIsFoundWholeWithItsPictures) {
  for (const char* t : {"mkfs.fat", "mcopy", "mshowfat"})
    if (!fatfixture::HaveTool(t)) GTEST_SKIP() << t << " is not installed";
  const std::string img = fatfixture::MakeFat(*Dir, "card.img", 32, 72 << 20, {"-s", "2"});
  ASSERT_FALSE(img.empty());
  std::map<int64_t, std::pair<std::string, Bytes>> placed;
  int n = 0;
  for (const auto& [key, host] : Hosts) {
    if (key.second != TAlign::Sector) continue;
    const std::string name = "::/FILE" + std::to_string(++n) + ".DAT";
    ASSERT_TRUE(fatfixture::Put(*Dir, img, name, host.File)) << key.first;
    const auto runs = fatfixture::ClusterRuns(img, name);
    ASSERT_EQ(runs.size(), 1u) << key.first << " is not in one run";
    placed[fatfixture::ClusterOffset(img, runs[0].first)] = {key.first, host.File};
  }
  ASSERT_GE(placed.size(), 15u);
  ASSERT_EQ(fatfixture::Run({"mkfs.fat", "-F", "32", "-s", "2", "-n", "CARD", img}), 0);
  RegisterCarving();
  fatfixture::TCardScan scan(img, 0);
  ASSERT_TRUE(scan.Ready);
  std::map<int64_t, TListed> items;
  for (const auto& [path, item] : fatfixture::Tree(scan.Engine.FRootItem))
    if (auto* raw = dynamic_cast<TRawVolumeItem*>(item))
      items[raw->StartOffset] = {raw->StartOffset, raw->mimeType(), raw->getSize(),
                                 raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), raw->doubtReason(),
                                 fatfixture::ItemData(raw)};
  for (const auto& [at, file] : placed) {
    SCOPED_TRACE(file.first);
    const auto it = items.find(at);
    ASSERT_NE(it, items.end()) << "not found";
    EXPECT_EQ(Sha256Hex(it->second.Data), Sha256Hex(file.second))
        << it->second.Mime << ": " << it->second.Size << " of " << file.second.size() << " bytes";
    EXPECT_FALSE(it->second.Told) << it->second.Mime << " told: " << int(it->second.Why);
    for (auto inside = std::next(it); inside != items.end() && inside->first < at + int64_t(file.second.size()); ++inside)
      ADD_FAILURE() << inside->second.Mime << " listed at " << inside->first - at << " inside " << it->second.Mime;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, EmbeddedFindsTable, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return RowName(info.param); });

}  // namespace embeddedfinds_test
