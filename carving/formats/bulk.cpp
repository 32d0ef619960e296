// The bulk signatures: many types known only by a leading signature. Those whose format gives an end (text,
// XML, HTML, TGA, PCX, tar) are measured; the others run to the next detection, their size told not known.

#include "carving/formats/bulk.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "carving/carvedcheck.h"
#include "carving/formats/measure.h"
#include "carving/formats/pdfend.h"
#include "carving/formats/textend.h"
#include "core/logging.h"
#include "engine/kindregistry.h"
#include "engine/tarwalk.h"

using enum TLogLevel;

namespace {
struct TBulkEntry {
  const char* Mime;
  const char* Extension;
  int16_t Offset1;
  std::vector<uint8_t> Signature1;
  std::vector<uint8_t> Signature2;
  int16_t Offset2;
};

// The built-in entries by entry number: 181 of one signature, then 18 of two (from 181 on). An entry
// without bytes keeps its number and type but matches nothing.
const std::vector<TBulkEntry>& BuiltInEntries() {
  static const std::vector<TBulkEntry> entries = {
      {"image/eps", "eps", 0, Sig("%!PS-Adobe-3.0 EPSF"), {}, -1},  // 0
      {"image/eps", "eps", 0, Sig("\xC5\xD0\xD3\xC6"), {}, -1},  // 1
      {"image/x-psp", "psp", 0, Sig("Paint Shop Pro Image File"), {}, -1},  // 2
      {"image/wmf", "wmf", 0, Sig("\xD7\xCD\xC6\x9A"), {}, -1},  // 3
      {"image/x-img", "img", 0, {}, {}, -1},  // 4: signature not established
      {"document/pdf", "pdf", 0, Sig("%PDF"), {}, -1},  // 5
      {"document/xml", "xml", 0, Sig("<?xml"), {}, -1},  // 6
      {"document/html", "html", 0, Sig("<html"), {}, -1},  // 7
      {"audio/dss", "dss", 0, Sig("\x02""dss"), {}, -1},  // 8
      {"audio/x-au", "au", 0, Sig(".snd"), {}, -1},  // 9
      {"audio/x-voc", "voc", 0, Sig("Creative Voice File"), {}, -1},  // 10
      {"audio/x-msv", "msv", 0, Sig("MS_VOICE"), {}, -1},  // 11
      {"audio/mid", "mid", 0, Sig("MThd\x00\x00\x00\x06"), {}, -1},  // 12
      {"audio/x-amr", "amr", 0, Sig("#!AMR"), {}, -1},  // 13
      {"text/html", "htm", 0, Sig("<HTML"), {}, -1},  // 14
      {"text/html", "htm", 0, Sig("<!DOCTYPE HTML"), {}, -1},  // 15
      {"application/x-zip-compressed", "zip", 0, Sig("PK\x01\x02"), {}, -1},  // 16
      {"application/x-zoo", "zoo", 20, Sig("\xDC\xA7\xC4\xFD"), {}, -1},  // 17
      {"application/x-tar", "tar", 257, Sig("ustar"), {}, -1},  // 18: a NUL (POSIX) or a blank (GNU) follows
      {"application/x-tar.z", "tar.z", 0, Sig("\x1F\x9D\x90"), {}, -1},  // 19
      {"application/msword", "doc", 0, Sig("W\x00o\x00r\x00""d\x00""D\x00o\x00""c\x00u\x00m\x00""e\x00n\x00t\x00"), {}, -1},  // 20
      {"application/msword", "doc", 0, Sig("\xDB\xA5\x2D\x00"), {}, -1},  // 21
      {"application/msword", "doc", 512, Sig("\xEC\xA5\xC1\x00"), {}, -1},  // 22
      {"application/msword", "doc", 0, {}, {}, -1},  // 23: signature not established
      {"application/msword", "doc", 0, {}, {}, -1},  // 24: signature not established
      {"application/x-msexcel", "xls", 0, Sig("\x09\x04\x06\x00\x00\x00\x10\x00"), {}, -1},  // 25
      {"application/x-msexcel", "xls", 0, Sig("\x09\x02\x06\x00\x00\x00\x10\x00"), {}, -1},  // 26
      {"application/x-msexcel", "xls", 0, Sig("\x09\x00\x04\x00\x02\x00\x10\x00"), {}, -1},  // 27
      {"application/x-msexcel", "xls", 0, {}, {}, -1},  // 28: signature not established
      {"application/x-msexcel", "xls", 0, {}, {}, -1},  // 29: signature not established
      {"application/x-mspowerpoint", "ppt", 0, Sig("P\x00o\x00w\x00""e\x00r\x00P\x00o\x00i\x00n\x00t\x00 \x00""D\x00o\x00""c\x00u\x00m\x00""e\x00n\x00t\x00"), {}, -1},  // 30
      {"application/x-mspowerpoint", "ppt", 0, {}, {}, -1},  // 31: signature not established
      {"application/x-mspowerpoint", "ppt", 0, {}, {}, -1},  // 32: signature not established
      {"application/x-mspowerpoint", "ppt", 0, {}, {}, -1},  // 33: signature not established
      {"application/x-wri", "wri", 0, Sig("\x31\xBE\x00\x00\x00\xAB\x00\x00\x00\x00\x00\x00\x00\x00"), {}, -1},  // 34
      {"application/x-wri", "wri", 0, Sig("\x32\xBE\x00\x00\x00\xAB\x00\x00\x00\x00\x00\x00\x00\x00"), {}, -1},  // 35
      {"application/x-pif", "pif", 369, Sig("MICROSOFT PIFEX"), {}, -1},  // 36
      {"application/x-scd", "scd", 64, Sig("\x97\x41\x43\x43"), {}, -1},  // 37
      {"application/x-ldb", "ldb", 32, Sig("Admin"), {}, -1},  // 38
      {"application/x-ldb", "ldb", 32, Sig("admin"), {}, -1},  // 39
      {"application/x-idf", "idf", 20, Sig("MMAP"), {}, -1},  // 40
      {"application/x-ttf", "ttf", 11, Sig("LTSH"), {}, -1},  // 41
      {"application/x-icw", "icw", 8, Sig("Nationwide"), {}, -1},  // 42
      {"application/x-icw", "icw", 6, Sig("Nationwide"), {}, -1},  // 43
      {"application/x-fmt", "fmt", 5, Sig("Paper Format Description File"), {}, -1},  // 44
      {"application/x-mdb", "mdb", 4, Sig("Standard Jet DB"), {}, -1},  // 45
      {"application/x-edb", "edb", 4, Sig("\xEF\xCD\xAB\x89\x50\x05"), {}, -1},  // 46
      {"application/x-dll", "dll", 78, Sig("This program cannot be run in DOS mode"), {}, -1},  // 47
      {"application/x-dll", "dll", 78, Sig("This program requires Microsoft Windows"), {}, -1},  // 48
      {"application/x-lib", "lib", 0, Sig("!<arch>\x0A/               "), {}, -1},  // 49
      {"application/x-aw", "aw", 0, {}, {}, -1},  // 50: signature not established
      {"application/x-icw", "icw", 0, {}, {}, -1},  // 51: signature not established
      {"application/x-icw", "icw", 0, {}, {}, -1},  // 52: signature not established
      {"application/x-cnt", "cnt", 0, Sig(":Base "), {}, -1},  // 53
      {"application/x-hlp", "hlp", 0, Sig("\x3F\x5F\x03\x00"), {}, -1},  // 54
      {"application/x-adm", "adm", 0, {}, {}, -1},  // 55: signature not established
      {"application/x-cabinet", "cab", 0, Sig("MSCF\x00\x00\x00\x00"), {}, -1},  // 56
      {"application/x-chm", "chm", 0, Sig("ITSF\x03\x00\x00\x00"), {}, -1},  // 57
      {"application/x-oe-mbx", "mbx", 0, Sig("\xCF\xAD\x12\xFE\xC5\xFD\x74\x6F"), {}, -1},  // 58
      {"application/x-oe-idx", "idx", 0, {}, {}, -1},  // 59: signature not established
      {"application/x-lnk", "lnk", 0, Sig("\x4C\x00\x00\x00\x01\x14\x02\x00"), {}, -1},  // 60
      {"application/x-cabinet", "cab", 0, Sig("ISc("), {}, -1},  // 61
      {"application/x-tlb", "tlb", 0, Sig("MSFT\x02\x00\x01\x00"), {}, -1},  // 62
      {"application/x-ffx", "ffx", 0, {}, {}, -1},  // 63: signature not established
      {"application/x-pdb", "pdb", 0, Sig("Microsoft C/C++ program database 2.00"), {}, -1},  // 64
      {"application/x-ilk", "ilk", 0, Sig("Microsoft Linker Database"), {}, -1},  // 65
      {"application/x-grp", "grp", 0, Sig("PMCC"), {}, -1},  // 66
      {"application/x-reg", "reg", 0, Sig("REGEDIT4"), {}, -1},  // 67
      {"application/x-scc", "scc", 0, {}, {}, -1},  // 68: signature not established
      {"application/x-mif", "mif", 0, Sig("<MakerFile"), {}, -1},  // 69
      {"application/x-mpd", "mpd", 0, {}, {}, -1},  // 70: signature not established
      {"application/x-mif", "mif", 0, Sig("<MIFFile"), {}, -1},  // 71
      {"application/x-fts", "fts", 0, {}, {}, -1},  // 72: signature not established
      {"application/x-vsd", "vsd", 0, {}, {}, -1},  // 73: signature not established
      {"application/x-bdr", "bdr", 0, {}, {}, -1},  // 74: signature not established
      {"application/x-url", "url", 0, Sig("[InternetShortcut]"), {}, -1},  // 75
      {"application/x-ecf", "ecf", 0, {}, {}, -1},  // 76: signature not established
      {"application/x-url", "url", 0, Sig("[DEFAULT]"), {}, -1},  // 77
      {"application/x-dsn", "dsn", 0, Sig("[ODBC]"), {}, -1},  // 78
      {"application/x-dun", "dun", 0, {}, {}, -1},  // 79: signature not established
      {"application/x-isu", "isu", 0, {}, {}, -1},  // 80: signature not established
      {"application/x-dat", "dat", 0, {}, {}, -1},  // 81: signature not established
      {"application/x-fts", "fts", 0, {}, {}, -1},  // 82: signature not established
      {"application/x-pwd", "pwd", 0, {}, {}, -1},  // 83: signature not established
      {"application/x-pwl", "pwl", 0, Sig("\xE3\x82\x85\x96"), {}, -1},  // 84
      {"application/x-ind", "ind", 0, {}, {}, -1},  // 85: signature not established
      {"application/x-cpi", "cpi", 0, Sig("\xFF""FONT"), {}, -1},  // 86
      {"application/msentourage", "", 0, Sig("\x00\x00\x00\x03\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00"), {}, -1},  // 87
      {"application/msentourage", "", 0, {}, {}, -1},  // 88: signature not established
      {"application/x-mbd", "mbd", 0, {}, {}, -1},  // 89: signature not established
      {"application/x-mbw", "mbw", 0, {}, {}, -1},  // 90: signature not established
      {"application/x-fh3", "fh3", 0, {}, {}, -1},  // 91: signature not established
      {"application/x-fh8", "fh8", 0, {}, {}, -1},  // 92: signature not established
      {"application/x-fh9", "fh9", 0, {}, {}, -1},  // 93: signature not established
      {"application/x-cgg", "cgg", 0, {}, {}, -1},  // 94: signature not established
      {"application/x-cgt", "cgt", 0, {}, {}, -1},  // 95: signature not established
      {"application/x-sfw", "sfw", 0, {}, {}, -1},  // 96: signature not established
      {"application/x-pwp", "pwp", 0, {}, {}, -1},  // 97: signature not established
      {"application/x-tlx", "tlx", 0, {}, {}, -1},  // 98: signature not established
      {"application/x-clx", "clx", 0, {}, {}, -1},  // 99: signature not established
      {"application/x-qda", "qda", 0, {}, {}, -1},  // 100: signature not established
      {"application/x-pie", "pie", 0, {}, {}, -1},  // 101: signature not established
      {"application/x-cvi", "cvi", 0, {}, {}, -1},  // 102: signature not established
      {"application/x-skr", "skr", 0, {}, {}, -1},  // 103: signature not established
      {"application/x-pkr", "pkr", 0, {}, {}, -1},  // 104: signature not established
      {"application/x-icm", "icm", 4, Sig("KCMS\x02\x00\x00\x00"), {}, -1},  // 105
      {"application/x-pt", "pt", 0, {}, {}, -1},  // 106: signature not established
      {"application/x-cv5", "cv5", 24, Sig("\x00""CANVAS5"), {}, -1},  // 107
      {"application/x-qbw", "qbw", 96, Sig("MAUI"), {}, -1},  // 108
      {"application/x-qxd", "qxd", 4, Sig("XPR3"), {}, -1},  // 109
      {"application/x-drw", "drw", 0, {}, {}, -1},  // 110: signature not established
      {"application/x-ebx", "ebx", 0, {}, {}, -1},  // 111: signature not established
      {"application/x-anm", "anm", 0, {}, {}, -1},  // 112: signature not established
      {"application/x-bqy", "bqy", 0, {}, {}, -1},  // 113: signature not established
      {"application/x-p3c", "p3c", 0, {}, {}, -1},  // 114: signature not established
      {"application/x-mcd", "mcd", 0, {}, {}, -1},  // 115: signature not established
      {"application/x-nlm", "nlm", 0, Sig("NetWare Loadable Module"), {}, -1},  // 116
      {"application/x-otp", "otp", 0, {}, {}, -1},  // 117: signature not established
      {"application/x-btr", "btr", 0, {}, {}, -1},  // 118: signature not established
      {"application/x-cgd", "cgd", 0, {}, {}, -1},  // 119: signature not established
      {"application/x-pbd", "pbd", 0, {}, {}, -1},  // 120: signature not established
      {"application/x-pp5", "pp5", 0, {}, {}, -1},  // 121: signature not established
      {"application/x-spa", "spa", 0, {}, {}, -1},  // 122: signature not established
      {"application/x-upi", "upi", 0, {}, {}, -1},  // 123: signature not established
      {"application/x-dca", "dca", 0, {}, {}, -1},  // 124: signature not established
      {"application/x-hlb", "hlb", 0, {}, {}, -1},  // 125: signature not established
      {"application/x-class", "class", 0, Sig("\xCA\xFE\xBA\xBE"), {}, -1},  // 126
      {"application/x-toc", "toc", 0, {}, {}, -1},  // 127: signature not established
      {"application/x-toc", "toc", 0, {}, {}, -1},  // 128: signature not established
      {"application/x-mbx", "mbx", 0, {}, {}, -1},  // 129: signature not established
      {"application/x-wk4", "wk4", 0, Sig("\x00\x00\x1A\x00\x02\x10\x04\x00"), {}, -1},  // 130
      {"application/x-123", "123", 0, {}, {}, -1},  // 131: signature not established
      {"application/x-12m", "12m", 0, {}, {}, -1},  // 132: signature not established
      {"application/x-scm", "scm", 0, {}, {}, -1},  // 133: signature not established
      {"application/x-sam", "sam", 0, {}, {}, -1},  // 134: signature not established
      {"application/x-lwp", "lwp", 0, {}, {}, -1},  // 135: signature not established
      {"application/x-prz", "prz", 0, {}, {}, -1},  // 136: signature not established
      {"application/x-pre", "pre", 0, {}, {}, -1},  // 137: signature not established
      {"application/x-ntf", "ntf", 0, {}, {}, -1},  // 138: signature not established
      {"application/x-nsf", "nsf", 0, Sig("\x1A\x00\x00\x04\x00\x00"), {}, -1},  // 139
      {"application/x-smi", "smi", 0, {}, {}, -1},  // 140: signature not established
      {"application/x-apd", "apd", 0, {}, {}, -1},  // 141: signature not established
      {"application/x-pic", "pic", 0, {}, {}, -1},  // 142: signature not established
      {"application/x-pic", "pic", 524, Sig("\x02\xFF\x0C\x00"), {}, -1},  // 143
      {"application/x-3dm", "3dm", 0, Sig("3D Geometry File Format"), {}, -1},  // 144
      {"application/x-hqx", "hqx", 34, Sig("BinHex 4.0"), {}, -1},  // 145
      {"application/x-mac", "mac", 6, Sig("\x02\x00\x5B\x1B"), {}, -1},  // 146
      {"application/x-68k", "68k", 0, {}, {}, -1},  // 147: signature not established
      {"application/x-ppc", "ppc", 0, {}, {}, -1},  // 148: signature not established
      {"application/x-sit", "sit", 0, Sig("SIT!"), {}, -1},  // 149
      {"application/x-sit", "sit", 0, Sig("StuffIt (c)"), {}, -1},  // 150
      {"application/x-cwl", "cwl", 0, {}, {}, -1},  // 151: signature not established
      {"application/x-pfb", "pfb", 6, Sig("%!PS-AdobeFont-1.0"), {}, -1},  // 152
      {"application/x-ppd", "ppd", 0, Sig("*PPD-Adobe"), {}, -1},  // 153
      {"application/x-ppd", "ppd", 0, {}, {}, -1},  // 154: signature not established
      {"application/x-boo", "boo", 0, {}, {}, -1},  // 155: signature not established
      {"application/x-mif", "mif", 0, {}, {}, -1},  // 156: signature not established
      {"application/x-mif", "mif", 0, {}, {}, -1},  // 157: signature not established
      {"application/x-fm", "fm", 0, {}, {}, -1},  // 158: signature not established
      {"application/x-fm", "fm", 0, {}, {}, -1},  // 159: signature not established
      {"application/x-afm", "afm", 0, Sig("StartFontMetrics"), {}, -1},  // 160
      {"application/x-cdd", "cdd", 4, Sig("EXPW\x00\x01"), {}, -1},  // 161
      {"application/x-usr", "usr", 0, {}, {}, -1},  // 162: signature not established
      {"application/x-crv", "crv", 0, {}, {}, -1},  // 163: signature not established
      {"application/x-tex", "tex", 0, {}, {}, -1},  // 164: signature not established
      {"application/x-pat", "pat", 0, {}, {}, -1},  // 165: signature not established
      {"application/x-cdr", "cdr", 0, {}, {}, -1},  // 166: signature not established
      {"application/x-dxf", "dxf", 5, Sig("SECTION\x0D\x0A"), {}, -1},  // 167
      {"application/x-dxf", "dxf", 0, Sig("AutoCAD Binary DXF"), {}, -1},  // 168
      {"application/x-ccp", "ccp", 0, {}, {}, -1},  // 169: signature not established
      {"application/x-sld", "sld", 0, Sig("AutoCAD Slide\x0D\x0A\x1A"), {}, -1},  // 170
      {"application/x-slb", "slb", 0, Sig("AutoCAD Slide Library"), {}, -1},  // 171
      {"application/x-shx", "shx", 0, Sig("AutoCAD-86 shapes"), {}, -1},  // 172
      {"application/x-dat", "dat", 0, {}, {}, -1},  // 173: signature not established
      {"application/x-pdb", "pdb", 60, Sig("DATA"), {}, -1},  // 174
      {"application/x-mg-pdb", "pdb", 60, Sig("VMAP"), {}, -1},  // 175
      {"application/x-pdb", "pdb", 60, Sig("smfr"), {}, -1},  // 176
      {"application/x-prc", "prc", 60, Sig("appl"), {}, -1},  // 177
      {"application/x-prc", "prc", 60, Sig("libr"), {}, -1},  // 178
      {"application/x-prc", "prc", 60, Sig("macr"), {}, -1},  // 179
      {"application/x-prc", "prc", 60, Sig("sprf"), {}, -1},  // 180
      {"application/x-pqa", "pqa", 60, Sig("pqa"), Sig("clpr"), 64},  // 181
      {"application/x-frx", "frx", 8, Sig("\x61\x09\x1D\x01"), Sig("PLATFORM"), 32},  // 182
      {"application/x-frt", "frt", 4, Sig("\x00\x00\x00\x21"), Sig("\x00\x00\x00\x01"), 528},  // 183
      {"application/x-frt", "frt", 4, Sig("\x00\x00\x00\x40"), Sig("\x00\x00\x00\x01"), 512},  // 184
      {"application/x-flc", "flc", 4, Sig("\x12\xAF"), Sig("\x00\xF1"), 132},  // 185
      {"application/x-flc", "flc", 4, Sig("\x12\xAF"), Sig("\xFA\xF1"), 132},  // 186
      {"application/x-cur", "cur", 0, Sig("\x00\x00\x02\x00"), Sig("\x00\x00"), 8},  // 187
      {"application/x-wk-", "wk-", 0, Sig("\x00\x00\x02\x00"), Sig("\x04\x06\x00\x08"), 5},  // 188
      {"application/x-pfm", "pfm", 0, Sig("\x00\x01"), Sig("PostScript"), 199},  // 189
      {"image/x-pcx", "pcx", 0, Sig("\x0A\x05\x01"), Sig("\x00\x00\x00\x00"), 74},  // 190
      {"application/x-pab", "pab", 0, Sig("!BDN"), Sig("\x42\x41\x0E\x00"), 8},  // 191
      {"image/x-ai", "ai", 0, Sig("%!PS-Adobe"), Sig("\x0D"), 15},  // 192
      {"image/eps", "eps", 0, Sig("%!PS-Adobe"), Sig("EPSF"), 15},  // 193
      {"application/x-cpt", "cpt", 0, Sig("CPT"), Sig("FILE"), 4},  // 194
      {"application/x-exe", "exe", 0, Sig("MZ"), Sig("\x40\x00\x00\x00"), 24},  // 195
      {"application/x-wpd", "wpd", 0, Sig("\xFFWPC"), Sig("\x0A\x02"), 9},  // 196
      {"application/x-wpg", "wpg", 0, Sig("\xFFWPC"), Sig("\x01\x16\x01\x00"), 8},  // 197
      {"application/x-wpg", "wpg", 0, Sig("\xFFWPC"), Sig("\x01\x16\x02\x00"), 8},  // 198
  };
  return entries;
}

const TFormatDescription kBulk{"TBulkStreamAnalyser", {}, {}};
constexpr const char* kPdfMime = "document/pdf";

// External files larger than this are refused unread.
constexpr size_t kMaxFileSize = 16 << 20;

std::string Printable(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<uint8_t>(c) < 32 || c == 127) c = '?';
  return out;
}

int32_t ReadI32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void GLog(TLogLevel level, const std::string& text) {
  if (Logger) Logger->Log(level, text);
}

template <typename... Args>
void GLogF(TLogLevel level, std::string_view format, const Args&... args) {
  if (Logger) Logger->LogFmt(level, format, args...);
}

std::string SanitisePart(const std::string& part) {
  if (part.empty() || part == "." || part == "..") return "_";
  std::string out = part;
  for (char& c : out) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '+' || c == '-';
    if (!ok) c = '_';
  }
  return out;
}
}  // namespace

std::string SanitiseSignatureName(const std::string& text, bool isMime) {
  std::string out;
  const size_t slash = isMime ? text.find('/') : std::string::npos;
  if (slash == std::string::npos) out = SanitisePart(text);
  else out = SanitisePart(text.substr(0, slash)) + "/" + SanitisePart(text.substr(slash + 1));
  if (out.size() > 64) out.resize(64);
  return out;
}

std::string TFileSignature::SignatureText(int32_t offset, const std::vector<uint8_t>& signature) {
  std::string s = "       ofs " + std::to_string(offset) + ": ";
  for (uint8_t b : signature) {
    if (b >= 32 && b <= 126) {
      s += static_cast<char>(b);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#x%02X", b);
      s += hex;
    }
  }
  return s;
}

std::vector<uint8_t> TFileSignature::Save() const {
  std::vector<uint8_t> out;
  if (!(Flags & 1)) return out;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  out.push_back(0xCC);
  put32(static_cast<uint32_t>(Extension.size()));
  out.insert(out.end(), Extension.begin(), Extension.end());
  put32(static_cast<uint32_t>(Mime.size()));
  out.insert(out.end(), Mime.begin(), Mime.end());
  put32(static_cast<uint32_t>(Signature1.size()));
  out.insert(out.end(), Signature1.begin(), Signature1.end());
  put32(static_cast<uint32_t>(Signature2.size()));
  out.insert(out.end(), Signature2.begin(), Signature2.end());
  put16(static_cast<uint16_t>(Offset1));
  put16(static_cast<uint16_t>(Offset2));
  put16(Flags);
  return out;
}

TBulkStreamAnalyser::TBulkStreamAnalyser(std::string signatureFileName)
    : TFormatAnalyser(kBulk), FSignatureFileName(std::move(signatureFileName)) {
  for (const TBulkEntry& e : BuiltInEntries()) {
    auto entry = std::make_unique<TFileSignature>();
    entry->Mime = e.Mime;
    entry->Extension = e.Extension;
    entry->Signature1 = e.Signature1;
    entry->Offset1 = e.Offset1;
    entry->Signature2 = e.Signature2;
    entry->Offset2 = e.Offset2;
    AddFileSignature(std::move(entry));
  }
  LoadExtFileSignatures();
  for (const auto& e : Entries) AddMimeEntry(e->Mime, e->Extension, "ico_photoicon", "Bulk format: " + e->Extension);
  AddMimeEntry(kTgaMime, "tga", "ico_photoicon", "TGA picture");
  EntryMatcher.Compile();
}

void TBulkStreamAnalyser::AddFileSignature(std::unique_ptr<TFileSignature> entry) {
  const auto number = static_cast<uint8_t>(Entries.size());
  if (!entry->Signature1.empty()) {
    std::vector<TSignature> group{{static_cast<uint32_t>(entry->Offset1), entry->Signature1}};
    if (entry->Offset2 != -1) group.push_back({static_cast<uint32_t>(entry->Offset2), entry->Signature2});
    EntryMatcher.AddSignatures(number, group);
  }
  AddLead(*entry);
  Entries.push_back(std::move(entry));
  for (TUniformMatch& known : FUniform) known.Known = false;
}

namespace {
// Spreads the pairs of one offset over the table; any value would do, a multiplier keeps the offsets'
// pairs apart.
uint32_t LeadMix(uint32_t offset) { return (offset * 0x9E3779B1u) >> 16; }
}  // namespace

void TBulkStreamAnalyser::AddLead(const TFileSignature& entry) {
  const std::vector<uint8_t>& sig = entry.Signature1;
  // An offset past the window (a negative one included) never matches: Analyse looks at kWindow bytes.
  const auto offset = static_cast<uint32_t>(static_cast<int32_t>(entry.Offset1));
  if (sig.empty() || offset >= kWindow) return;
  auto lead = std::lower_bound(FLeads.begin(), FLeads.end(), offset,
                               [](const TLead& l, uint32_t o) { return l.Offset < o; });
  if (lead == FLeads.end() || lead->Offset != offset) {
    lead = FLeads.insert(lead, TLead{});
    lead->Offset = offset;
    lead->Mix = LeadMix(offset);
  }
  lead->First.set(sig[0]);
  const auto setPair = [&](uint32_t pair) {
    const uint32_t key = (pair ^ lead->Mix) & 0xFFFF;
    FPairBits[key >> 6] |= uint64_t{1} << (key & 63);
  };
  if (sig.size() >= 2) {
    const auto pair = static_cast<uint16_t>(sig[0] | (uint32_t{sig[1]} << 8));
    setPair(pair);
    if (std::find(lead->Pairs.begin(), lead->Pairs.end(), pair) == lead->Pairs.end()) lead->Pairs.push_back(pair);
  } else {
    for (uint32_t second = 0; second < 256; ++second) setPair(sig[0] | (second << 8));
    lead->OneByte.set(sig[0]);
    lead->AnySecond = true;
  }
  FPairOffsets.clear();
  FPairMixes.clear();
  FComparedOffsets.clear();
  FComparedPairs.clear();
  std::fill(FManyPairBits.begin(), FManyPairBits.end(), 0);
  std::vector<const TLead*> compared;
  for (const TLead& l : FLeads) {
    if (l.Offset + 1 >= kWindow) continue;
    if (l.AnySecond || l.Pairs.size() > kComparedPairs) {
      FPairOffsets.push_back(l.Offset);
      FPairMixes.push_back(l.Mix & 0xFFFF);
      const auto setMany = [&](uint32_t pair) {
        const uint32_t key = (pair ^ l.Mix) & 0xFFFF;
        FManyPairBits[key >> 6] |= uint64_t{1} << (key & 63);
      };
      for (const uint16_t pair : l.Pairs) setMany(pair);
      for (uint32_t first = 0; l.AnySecond && first < 256; ++first)
        if (l.OneByte.test(first))
          for (uint32_t second = 0; second < 256; ++second) setMany(first | (second << 8));
      continue;
    }
    compared.push_back(&l);
  }
  // A copy of a lead, or of a pair, answers as the lead or the pair does; the leads of many pairs are
  // looked at four at a time.
  while (!FPairOffsets.empty() && FPairOffsets.size() % 4 != 0) {
    FPairOffsets.push_back(FPairOffsets.front());
    FPairMixes.push_back(FPairMixes.front());
  }
  while (compared.size() % kLanes != 0) compared.push_back(compared.front());
  for (size_t g = 0; g < compared.size(); g += kLanes) {
    for (size_t k = 0; k < kLanes; ++k) FComparedOffsets.push_back(compared[g + k]->Offset);
    for (size_t row = 0; row < kComparedPairs; ++row)
      for (size_t k = 0; k < kLanes; ++k) {
        const std::vector<uint16_t>& pairs = compared[g + k]->Pairs;
        FComparedPairs.push_back(pairs[row < pairs.size() ? row : 0]);
      }
  }
}

// Whether a pair of some lead lies in place in a whole window; a lead at the window's last byte aside.
// The leads of many pairs are the n at offsets and mixes (a caller's copy of the first ones may stay in
// registers from window to window).
[[gnu::always_inline]] inline bool TBulkStreamAnalyser::PairsMayMatch(const uint8_t* w, const uint32_t* offsets,
                                                                      const uint32_t* mixes, size_t n) const {
  const uint64_t* bits = FManyPairBits.data();
  const auto look = [w, bits](uint32_t offset, uint32_t mix) {
    // The pair in one load: its first byte the low one.
    uint16_t pair;
    std::memcpy(&pair, w + offset, 2);
    if constexpr (std::endian::native == std::endian::big) pair = static_cast<uint16_t>(pair << 8 | pair >> 8);
    const uint32_t key = pair ^ mix;
    return bits[key >> 6] >> (key & 63);
  };
  uint64_t hit = 0;
  size_t i = 0;
  // Four at a time: most windows walk every lead, and the loop's own steps cost as much as a look.
  for (; i + 4 <= n; i += 4)
    hit |= look(offsets[i], mixes[i]) | look(offsets[i + 1], mixes[i + 1]) | look(offsets[i + 2], mixes[i + 2]) |
           look(offsets[i + 3], mixes[i + 3]);
  for (; i < n; ++i) hit |= look(offsets[i], mixes[i]);
  if (hit & 1) return true;
  // The leads of few pairs: eight leads at a time, each lane loaded at its lead's offset and compared
  // with the rows of their pairs.
  const uint32_t* at = FComparedOffsets.data();
  const uint16_t* pairs = FComparedPairs.data();
  const size_t lanes = FComparedOffsets.size();
#if defined(__SSE2__)
  static_assert(kLanes == 8 && kComparedPairs == 2, "one compare holds eight pairs; two rows a group");
  const auto load = [w](uint32_t offset) {
    uint16_t pair;
    std::memcpy(&pair, w + offset, 2);
    return static_cast<int>(pair);
  };
  __m128i any = _mm_setzero_si128();
  for (size_t g = 0; g < lanes; g += kLanes, pairs += kLanes * kComparedPairs) {
    __m128i got = _mm_cvtsi32_si128(load(at[g]));
    got = _mm_insert_epi16(got, load(at[g + 1]), 1);
    got = _mm_insert_epi16(got, load(at[g + 2]), 2);
    got = _mm_insert_epi16(got, load(at[g + 3]), 3);
    got = _mm_insert_epi16(got, load(at[g + 4]), 4);
    got = _mm_insert_epi16(got, load(at[g + 5]), 5);
    got = _mm_insert_epi16(got, load(at[g + 6]), 6);
    got = _mm_insert_epi16(got, load(at[g + 7]), 7);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + kLanes));
    any = _mm_or_si128(any, _mm_or_si128(_mm_cmpeq_epi16(got, first), _mm_cmpeq_epi16(got, second)));
  }
  return _mm_movemask_epi8(any) != 0;
#else
  bool found = false;
  for (size_t g = 0; g < lanes; g += kLanes, pairs += kLanes * kComparedPairs)
    for (size_t k = 0; k < kLanes; ++k) {
      uint16_t pair;
      std::memcpy(&pair, w + at[g + k], 2);
      if constexpr (std::endian::native == std::endian::big) pair = static_cast<uint16_t>(pair << 8 | pair >> 8);
      for (size_t row = 0; row < kComparedPairs; ++row) found |= pair == pairs[row * kLanes + k];
    }
  return found;
#endif
}

[[gnu::always_inline]] inline bool TBulkStreamAnalyser::WholeWindowMayMatch(const uint8_t* w) const {
  if (PairsMayMatch(w, FPairOffsets.data(), FPairMixes.data(), FPairOffsets.size())) return true;
  return LastByteMayMatch(w);
}

[[gnu::always_inline]] inline bool TBulkStreamAnalyser::LastByteMayMatch(const uint8_t* w) const {
  // A lead at the window's last byte is judged by that byte alone; offsets ascend.
  return !FLeads.empty() && FLeads.back().Offset == kWindow - 1 && FLeads.back().First.test(w[kWindow - 1]);
}

bool TBulkStreamAnalyser::MayMatch(std::span<const uint8_t> window) const {
  const size_t size = window.size();
  const uint8_t* w = window.data();
  const uint64_t* bits = FPairBits.data();
  // Every lead whose pair lies in the window, without a branch per lead: most windows pass none.
  uint64_t hit = 0;
  if (size == kWindow) return WholeWindowMayMatch(w);
  size_t l = 0;
  for (; l < FLeads.size() && FLeads[l].Offset + 1 < size; ++l) {
    const uint32_t o = FLeads[l].Offset;
    const uint32_t key = ((w[o] | (uint32_t{w[o + 1]} << 8)) ^ FLeads[l].Mix) & 0xFFFF;
    hit |= bits[key >> 6] >> (key & 63);
  }
  if (hit & 1) return true;
  // A lead at the window's last byte is judged by that byte alone; offsets ascend.
  for (; l < FLeads.size() && FLeads[l].Offset < size; ++l)
    if (FLeads[l].First.test(w[FLeads[l].Offset])) return true;
  return false;
}

bool TBulkStreamAnalyser::CanFind(const std::string& mime) const {
  // A TGA picture is found by the cursor entry whose signature its header matches.
  const std::string by = mime == kTgaMime ? "application/x-cur" : mime;
  return std::any_of(Entries.begin(), Entries.end(),
                     [&](const auto& e) { return e->Mime == by && !e->Signature1.empty(); });
}

void TBulkStreamAnalyser::RegisterSignatures(TSigMatcher& matcher, uint8_t analyserId) {
  uint32_t skipped = 0;
  for (const auto& e : Entries) {
    if (e->Signature1.empty()) continue;
    if (matcher.GroupCount() >= TSigMatcher::kMaxGroups) {
      ++skipped;
      continue;
    }
    std::vector<TSignature> group{{static_cast<uint32_t>(e->Offset1), e->Signature1}};
    if (e->Offset2 != -1) group.push_back({static_cast<uint32_t>(e->Offset2), e->Signature2});
    matcher.AddSignatures(analyserId, group);
  }
  if (skipped)
    LogFmt(ERROR, "%d signatures not given to the pre-match: no signature group left", static_cast<int32_t>(skipped));
}

void TBulkStreamAnalyser::LoadExtFileSignatures() {
  GLogF(INFO, "TBulkStreamAnalyser.LoadExtFileSignatures: %s", Printable(FSignatureFileName));
  if (FSignatureFileName.empty()) {
    GLog(WARNING, "No external signature filename defined.");
    return;
  }
  std::ifstream in(FSignatureFileName, std::ios::binary);
  if (!in) {
    GLogF(ERROR, "TBulkStreamAnalyser.LoadExtFileSignatures: Exception %s occured loading %s", "cannot open the file",
         Printable(FSignatureFileName));
    return;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff fileSize = in.tellg();
  in.seekg(0, std::ios::beg);
  if (fileSize < 0 || static_cast<uint64_t>(fileSize) > kMaxFileSize) {
    GLogF(ERROR, "TBulkStreamAnalyser.LoadExtFileSignatures: Exception %s occured loading %s", "file too large",
         Printable(FSignatureFileName));
    return;
  }
  std::vector<uint8_t> data(static_cast<size_t>(fileSize));
  if (!data.empty() && !in.read(reinterpret_cast<char*>(data.data()), fileSize)) {
    GLogF(ERROR, "TBulkStreamAnalyser.LoadExtFileSignatures: Exception %s occured loading %s", "read error",
         Printable(FSignatureFileName));
    return;
  }
  size_t pos = 0;
  const size_t size = data.size();
  while (pos < size) {
    GLogF(INFO, "Processing entry at pos=%d ", static_cast<int64_t>(pos));
    if (data[pos] != 0xCC) {
      // One line for the whole stretch up to the next sync byte.
      GLogF(ERROR, "TFileSignature.LoadFromStream: Sync byte $CC at stream pos %d not found.",
           static_cast<int64_t>(pos + 1));
      while (pos < size && data[pos] != 0xCC) ++pos;
      continue;
    }
    const size_t recordStart = pos++;
    auto entry = std::make_unique<TFileSignature>();
    bool cut = false;
    auto readBytes = [&](std::vector<uint8_t>& out) {
      if (size - pos < 4) return !(cut = true);
      const int32_t n = ReadI32(&data[pos]);
      pos += 4;
      if (n <= 0) return true;
      if (static_cast<size_t>(n) > size - pos) return !(cut = true);
      out.assign(data.begin() + static_cast<std::ptrdiff_t>(pos), data.begin() + static_cast<std::ptrdiff_t>(pos) + n);
      pos += static_cast<size_t>(n);
      return true;
    };
    std::vector<uint8_t> ext, mime;
    if (!readBytes(ext) || !readBytes(mime) || !readBytes(entry->Signature1) || !readBytes(entry->Signature2) ||
        size - pos < 6) {
      GLogF(ERROR, "TBulkStreamAnalyser.LoadExtFileSignatures: Exception %s occured loading %s",
           "record at pos=" + std::to_string(recordStart) + " cut off or longer than the file",
           Printable(FSignatureFileName));
      break;
    }
    entry->Extension.assign(ext.begin(), ext.end());
    entry->Mime.assign(mime.begin(), mime.end());
    entry->Offset1 = static_cast<int16_t>(data[pos] | (data[pos + 1] << 8));
    entry->Offset2 = static_cast<int16_t>(data[pos + 2] | (data[pos + 3] << 8));
    entry->Flags = static_cast<uint16_t>(data[pos + 4] | (data[pos + 5] << 8));
    pos += 6;

    const char* refusal = nullptr;
    if (entry->Signature1.empty()) refusal = "empty first signature";
    else if (entry->Offset1 < 0 || entry->Offset2 < -1) refusal = "negative offset";
    else if (entry->Offset1 + entry->Signature1.size() > kMatchReach ||
             (entry->Offset2 >= 0 && entry->Offset2 + entry->Signature2.size() > kMatchReach))
      refusal = "signature ends past byte 600";
    else if (entry->Offset2 >= 0 && entry->Signature2.empty()) refusal = "empty second signature";
    else if (entry->Signature1.size() > TSigMatcher::kMaxSignatureLength ||
             entry->Signature2.size() > TSigMatcher::kMaxSignatureLength)
      refusal = "signature longer than 255 bytes";
    else if (Entries.size() >= kMaxEntries) refusal = "no signature group left";
    const std::string fields =
        Sprintf("%s, %s, %d, sig1: %s @ofs=%d, sig2: %s @ofs=%d", Printable(entry->Extension),
                Printable(entry->Mime), entry->Flags, TFileSignature::SignatureText(0, entry->Signature1),
                entry->Offset1, TFileSignature::SignatureText(0, entry->Signature2), entry->Offset2);
    if (refusal) {
      GLogF(ERROR, "External signature invalid: %s (%s)", fields, refusal);
      continue;
    }
    const std::string extension = entry->Extension.empty() ? "" : SanitiseSignatureName(entry->Extension, false);
    entry->Mime = SanitiseSignatureName(entry->Mime, true);
    entry->Extension = extension;
    GLogF(INFO, "Adding external signature: %s", fields);
    AddFileSignature(std::move(entry));
  }
  GLog(INFO, "TBulkStreamAnalyser.LoadExtFileSignatures: done");
}

namespace {
enum class TBulkEnd { None, Text, Xml, Html, Tga, Pcx, Tar };

// How a file of the entry's kind ends, by its extension: the built-in and the external entries alike.
TBulkEnd EndOf(const TFileSignature& entry) {
  std::string ext = entry.Extension;
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "xml" || ext == "svg" || ext == "xhtml") return TBulkEnd::Xml;
  if (ext == "html" || ext == "htm") return TBulkEnd::Html;
  // Other texts: the kinds' own names for them.
  if (const TKindDescription* kind = KindOfExtension(ext); kind && kind->Kind == TContentKind::Text) return TBulkEnd::Text;
  // A cursor's signature is also the header of an uncompressed TGA picture.
  if (ext == "tga" || ext == "cur") return TBulkEnd::Tga;
  if (ext == "pcx") return TBulkEnd::Pcx;
  if (ext == "tar") return TBulkEnd::Tar;
  return TBulkEnd::None;
}
}  // namespace

bool TBulkStreamAnalyser::Analyse(TComfortDataStream& stream, TAnalyseResult& result) {
  const int64_t start = stream.Position();
  const std::span<const uint8_t> data = stream.GetData(kWindow);
  TBits256 matches;
  if (data.size() < kWindow) {
  } else if (data[0] == data[1] && std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0) {
    TUniformMatch& known = FUniform[data[0]];
    if (!known.Known) known = {true, EntryMatcher.Match(data)};
    matches = known.Matches;
  } else if (MayMatch(data)) {
    matches = EntryMatcher.Match(data);
  }
  stream.Seek(start, 0);
  // The lowest matching entry whose type the filter enables decides.
  for (uint32_t word = 0; word < 4; ++word)
    for (uint64_t bits = matches.w[word]; bits; bits &= bits - 1) {
      const uint32_t i = word * 64 + static_cast<uint32_t>(std::countr_zero(bits));
      if (i >= Entries.size() || i >= kMaxEntries) return false;
      if (Report(stream, start, *Entries[i], result)) return true;
    }
  return false;
}

bool TBulkStreamAnalyser::FinishOnlySearchesEnd(const TAnalyseResult& result) const {
  return result.MimeType == kPdfMime;
}

bool TBulkStreamAnalyser::Finish(TComfortDataStream& stream, TAnalyseResult& result) {
  if (result.MimeType != kPdfMime) return true;
  static constexpr std::string_view kEnd = "%%EOF";
  // No further than a PDF's check reads it whole.
  const int64_t reach = std::min<int64_t>(static_cast<int64_t>(MaxStreamSize), TCarvedLimits{}.MaxWhole);
  if (stream.Seek(result.Start, 0) < 0 || !stream.SearchPattern(kEnd, reach)) {
    // Its end is not there (or not within reach): it runs to the next find, a size nothing gives.
    LogFmt(INFO, "PDF at %d: no end marker within %d bytes; its size is not known", result.Start, reach);
    result.SizeUnknown = true;
    return false;
  }
  // The line's end after the marker is the file's too, and so are the revisions appended after it.
  const TPdfRevisions revisions = PdfRevisions(stream, result.Start, PdfEofLineEnd(stream, stream.Position()), reach);
  result.Stop = revisions.End - 1;
  result.StopIsMinimum = false;
  if (revisions.LaterBroken) {
    LogFmt(INFO, "PDF at %d: a later revision begins at %d but does not end as one of this file's", result.Start,
           revisions.End);
    result.Broken = true;
  }
  return true;
}

bool TBulkStreamAnalyser::FindsNothingInZeros(uint32_t bytes) {
  if (bytes < kWindow) return false;
  TUniformMatch& known = FUniform[0];
  if (!known.Known) {
    const std::vector<uint8_t> zeros(kWindow, 0);
    known = {true, EntryMatcher.Match(zeros)};
  }
  return known.Matches.none();
}

bool TBulkStreamAnalyser::FindsNothingAt(std::span<const uint8_t> bytes) const {
  if (bytes.size() < kWindow) return false;
  // A window of one byte value throughout is answered from the matches kept per value, not here; but for
  // zeros (a raw disk's empty space), known since the scan began: each such block would be a call.
  if (bytes[0] == bytes[1]) {
    if (bytes[0] != 0 || std::memcmp(bytes.data(), bytes.data() + 1, kWindow - 1) != 0) return false;
    const TUniformMatch& known = FUniform[0];
    return known.Known && known.Matches.none();
  }
  return !WholeWindowMayMatch(bytes.data());
}

uint32_t TBulkStreamAnalyser::QuietRun(const uint8_t* data, size_t held, uint32_t count, uint32_t step) const {
  if (FPairOffsets.size() == 4) {
    // The built-in leads of many pairs: their offsets and mixes held from window to window.
    const uint32_t offsets[4] = {FPairOffsets[0], FPairOffsets[1], FPairOffsets[2], FPairOffsets[3]};
    const uint32_t mixes[4] = {FPairMixes[0], FPairMixes[1], FPairMixes[2], FPairMixes[3]};
    for (uint32_t i = 0; i < count; ++i) {
      const size_t at = static_cast<size_t>(i) * step;
      const uint8_t* w = data + at;
      if (held - at < kWindow || w[0] == w[1]) {
        if (!FindsNothingAt({w, held - at})) return i;
      } else if (PairsMayMatch(w, offsets, mixes, 4) || LastByteMayMatch(w)) {
        return i;
      }
    }
    return count;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = static_cast<size_t>(i) * step;
    const uint8_t* w = data + at;
    // A short window, or one that may be of one byte value: as FindsNothingAt answers it.
    if (held - at < kWindow || w[0] == w[1]) {
      if (!FindsNothingAt({w, held - at})) return i;
    } else if (WholeWindowMayMatch(w)) {
      return i;
    }
  }
  return count;
}

bool TBulkStreamAnalyser::Report(TComfortDataStream& stream, int64_t start, const TFileSignature& entry,
                                 TAnalyseResult& result) {
  const TBulkEnd end = EndOf(entry);
  std::string mime = entry.Mime;
  TMeasure picture;
  if (end == TBulkEnd::Tga) {
    picture = MeasureTga(stream, start);
    if (picture.Fits && entry.Mime == "application/x-cur") mime = kTgaMime;
  }
  if (IsTypeActive && !IsTypeActive(mime)) {
    stream.Seek(start, 0);
    return false;
  }
  if (end == TBulkEnd::Tar) return ReportTar(stream, start, mime, result);
  result.MimeType = mime;
  result.Start = start;
  result.Stop = 0;
  result.StopIsMinimum = true;
  if (end == TBulkEnd::Pcx) picture = MeasurePcx(stream, start);
  if (picture.Fits) {
    result.Stop = picture.End - 1;
    result.StopIsMinimum = false;
  } else if (end == TBulkEnd::Text) {
    ReportText(stream, start, nullptr, result);
  } else if (end == TBulkEnd::Xml || end == TBulkEnd::Html) {
    const TMarkup markup = end == TBulkEnd::Xml ? TMarkup::Xml : TMarkup::Html;
    ReportText(stream, start, &markup, result);
  }
  // A kind whose check finds its end needs no telling; any other runs to the next find, its size told not
  // known.
  if (result.StopIsMinimum && CarvedKindOf(mime) == TContentKind::None) result.SizeUnknown = true;
  stream.Seek(start, 0);
  return true;
}

bool TBulkStreamAnalyser::ReportTar(TComfortDataStream& stream, int64_t start, const std::string& mime,
                                    TAnalyseResult& result) {
  // A header of an archive walked from an earlier header is that archive's own.
  std::erase_if(FTars, [start](const TTarArchive& a) { return a.End <= start; });
  for (const TTarArchive& a : FTars)
    if (start > a.Start && std::binary_search(a.Headers.begin(), a.Headers.end(), start)) {
      stream.Seek(start, 0);
      return false;
    }
  TTarArchive archive{start, start, {}};
  const TTarBlockReader read = [&](int64_t ofs, uint8_t* block) {
    return stream.Seek(start + ofs, 0) == start + ofs && stream.Read(uint32_t{kTarBlock}, block) == kTarBlock;
  };
  const int64_t reach = static_cast<int64_t>(std::min<uint64_t>(MaxStreamSize, INT64_MAX));
  const TTarEnd walked = WalkTar(read, std::min(stream.Size() - start, reach),
                                 [&](const TTarMember& m) { archive.Headers.push_back(start + m.Header); });
  stream.Seek(start, 0);
  if (walked.Members == 0) return false;
  result.MimeType = mime;
  result.Start = start;
  if (walked.End > 0) {
    result.Stop = start + walked.End - 1;
    result.StopIsMinimum = false;
  } else if (walked.OverLimit) {
    // Larger than a walk goes, or cut by the disk's end: it runs to the next find.
    result.Stop = 0;
    result.StopIsMinimum = true;
    result.SizeUnknown = true;
  } else {
    LogFmt(DEBUG, "tar at %d: no header where the member before it ends, at %d", start, start + walked.WalkedTo);
    result.Stop = start + walked.WalkedTo - 1;
    result.StopIsMinimum = false;
    result.Broken = true;
  }
  archive.End = start + std::max(walked.End, walked.WalkedTo);
  if (FTars.size() >= kMaxTarsHeld) FTars.erase(FTars.begin());
  FTars.push_back(std::move(archive));
  return true;
}

void TBulkStreamAnalyser::ReportText(TComfortDataStream& stream, int64_t start, const TMarkup* markup,
                                     TAnalyseResult& result) {
  const auto largest = static_cast<int64_t>(std::min<uint64_t>(MaxStreamSize, INT64_MAX));
  const TTextRun run = TextRun(stream, start, std::min(stream.Size() - start, largest));
  if (markup) {
    // Markup may close in the text its last block begins with, whatever old bytes follow it there.
    const TMarkupEnd document = MarkupEnd(stream, start, run.Reach, *markup);
    if (document.Closed) {
      result.StopIsMinimum = false;
      result.Stop = document.End - 1;
      return;
    }
  }
  if (run.End <= start) return;
  result.StopIsMinimum = false;
  result.Stop = run.End - 1;
  // A run of text may go on into the next file of text: its end is the furthest the file reaches.
  result.StopIsMaximum = true;
  // An XML document whose root element does not close before its text ends is cut short.
  if (markup && *markup == TMarkup::Xml) result.Broken = true;
}

TStreamAnalyser* CreateBulkStreamAnalyser(const TFormatContext& context) {
  return new TBulkStreamAnalyser(context.SignatureFileName);
}
