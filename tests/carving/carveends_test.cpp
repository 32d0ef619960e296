// Files whose end their format gives, made by real tools and planted at cluster boundaries among other
// data (each followed by the zero slack of its last cluster): the content search cuts each at its own end
// and lists it exact; one whose structure breaks is cut where it broke and told possibly damaged; one of a
// kind whose format gives no end is told "size not known". Never other files' bytes under a whole file's
// name.
// ctest-labels: carving;carving-docs
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "carvedocs_support.h"
#include "carving/carvingregister.h"
#include "carving/formats/bulk.h"
#include "carving/rawvolumeitem.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"

namespace carveends_test {
using namespace carvedocs;

constexpr int64_t kCluster = 4096;

enum class TTold { No, Damaged, SizeNotKnown };

struct TRow {
  std::string What;
  std::string Bytes;       // as planted
  std::string Mime;
  TTold Told = TTold::No;
  int64_t Size = -1;       // for a told file: the size listed (-1: any up to the next file)
  int64_t OwnBytes = -1;   // for a told file: its first bytes that are its own (-1: all it lists)
};

int RunTool(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code;
}

std::string Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

std::string TextLines(size_t n, const std::string& word) {
  std::string out;
  for (int i = 0; out.size() < n; ++i) out += word + " line " + std::to_string(i) + " of some text\n";
  out.resize(n);
  return out;
}

// The file with `inserted` put in at the cluster boundary nearest `at`: what a file split by another's
// clusters reads as from its first one.
std::string SplitBy(const std::string& file, int64_t at, const std::string& inserted) {
  const size_t cut = static_cast<size_t>(at / kCluster * kCluster);
  return file.substr(0, cut) + inserted + file.substr(cut);
}

// One past the last whole Ogg page before `limit`.
int64_t OggPagesBefore(const std::string& ogg, int64_t limit) {
  int64_t at = 0, last = 0;
  while (at + 27 <= int64_t(ogg.size()) && ogg.compare(size_t(at), 4, "OggS") == 0) {
    const uint8_t segments = uint8_t(ogg[size_t(at) + 26]);
    int64_t body = 0;
    for (int i = 0; i < segments; ++i) body += uint8_t(ogg[size_t(at) + 27 + i]);
    const int64_t end = at + 27 + segments + body;
    if (end > limit) break;
    last = at = end;
  }
  return last;
}

// Where two byte strings first differ (their common length when one is a prefix of the other).
size_t FirstDifference(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// A one-page PDF updated `updates` times, each update a new contents stream for the page and a
// cross-reference section whose trailer names the one before it (/Prev), as an editor appends them. With a
// picture, the first update adds it with its data on a sector (where the content search finds it).
std::string UpdatedPdf(int updates, const std::string& jpeg = "") {
  std::string pdf = "%PDF-1.4\n";
  std::map<int, size_t> offsets;
  const auto object = [&](int number, const std::string& body) {
    offsets[number] = pdf.size();
    pdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
  };
  const auto contents = [&](int revision) {
    const std::string text = "BT /F1 12 Tf 72 " + std::to_string(700 - revision % 600) + " Td (Revision " +
                             std::to_string(revision) + ") Tj ET";
    object(4, "<< /Length " + std::to_string(text.size()) + " >>\nstream\n" + text + "\nendstream");
  };
  const auto xref = [&](const std::vector<int>& numbers, long prev) {
    const size_t at = pdf.size();
    pdf += "xref\n";
    if (prev < 0) pdf += "0 " + std::to_string(numbers.size() + 1) + "\n0000000000 65535 f \n";
    for (int n : numbers) {
      char line[32];
      if (prev >= 0) pdf += std::to_string(n) + " 1\n";
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[n]);
      pdf += line;
    }
    pdf += "trailer\n<< /Size 5 /Root 1 0 R" + (prev >= 0 ? " /Prev " + std::to_string(prev) : std::string()) +
           " >>\nstartxref\n" + std::to_string(at) + "\n%%EOF\n";
    return long(at);
  };
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  contents(0);
  long prev = xref({1, 2, 3, 4}, -1);
  for (int revision = 1; revision <= updates; ++revision) {
    contents(revision);
    if (revision > 1 || jpeg.empty()) {
      prev = xref({4}, prev);
      continue;
    }
    const std::string head = "6 0 obj\n<< /Type /XObject /Subtype /Image /Width 160 /Height 120 /ColorSpace /DeviceRGB "
                             "/BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(jpeg.size()) + " >>\nstream\n";
    const size_t bare = pdf.size() + std::string("5 0 obj\n()\nendobj\n").size() + head.size();
    object(5, "(" + std::string((512 - bare % 512) % 512, 'x') + ")");
    offsets[6] = pdf.size();
    pdf += head + jpeg + "\nendstream\nendobj\n";
    prev = xref({4, 5, 6}, prev);
  }
  return pdf;
}

std::string SignatureRecord(const std::string& ext, const std::string& mime, const std::string& sig) {
  TFileSignature s;
  s.Extension = ext;
  s.Mime = mime;
  s.Signature1.assign(sig.begin(), sig.end());
  s.Flags = 1;
  const std::vector<uint8_t> bytes = s.Save();
  return std::string(bytes.begin(), bytes.end());
}

class CarveEnds : public LoggedTest {
protected:
  static void SetUpTestSuite() {
    Made = new TMade;
    Made->Build();
  }
  static void TearDownTestSuite() {
    delete Made;
    Made = nullptr;
  }
  void SetUp() override {
    LoggedTest::SetUp();
    if (!Made->Missing.empty()) GTEST_SKIP() << "tool missing: " << Made->Missing;
  }

  struct TMade {
    TTempDir Dir;
    std::string Missing;
    std::vector<TRow> Rows;
    std::string SignatureFile;

    std::string Tool(const std::vector<std::string>& args, const std::string& out) {
      if (!Missing.empty()) return "";
      if (RunTool(args) != 0) Missing = args[0];
      return Missing.empty() ? TTempDir::ReadFile(Dir / out) : "";
    }
    std::string Convert(std::vector<std::string> args, const std::string& out) {
      args.insert(args.begin(), "convert-im6.q16");
      args.push_back(Dir / out);
      return Tool(args, out);
    }
    std::string Retag(const std::string& from, const std::string& out, const std::vector<std::string>& tags) {
      Dir.WriteFile(out, TTempDir::ReadFile(Dir / from));
      std::vector<std::string> args = {"exiftool", "-q", "-overwrite_original"};
      args.insert(args.end(), tags.begin(), tags.end());
      args.push_back(Dir / out);
      return Tool(args, out);
    }
    std::string Ffmpeg(const std::vector<std::string>& codec, const std::string& out) {
      std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                       "sine=frequency=523:duration=6", "-fflags", "+bitexact"};
      args.insert(args.end(), codec.begin(), codec.end());
      args.push_back(Dir / out);
      return Tool(args, out);
    }

    void Build() {
      // gzip: one member, two members one after the other, and one whose clusters another file split.
      Dir.WriteFile("a.txt", TextLines(300000, "alpha"));
      Dir.WriteFile("b.txt", Random(60000, 3) + TextLines(90000, "beta"));
      const std::string gz = Tool({"gzip", "-k", "-9", Dir / "a.txt"}, "a.txt.gz");
      const std::string gzb = Tool({"gzip", "-k", "-1", Dir / "b.txt"}, "b.txt.gz");
      Add({"a gzip file", gz, "application/x-gzip"});
      Add({"a gzip file of two members", gz + gzb, "application/x-gzip"});
      const std::string gzSplit = SplitBy(gzb, int64_t(gzb.size()) / 2, Random(2 * kCluster, 5));
      Add({"a gzip file split by other data", gzSplit, "application/x-gzip", TTold::Damaged, -1,
           int64_t(gzb.size()) / 2 / kCluster * kCluster});

      // TIFF and the RAW kinds built on it, each ending with its last strip, tile or directory.
      const std::string le = Convert({"-size", "300x200", "plasma:"}, "le.tif");
      Add({"a TIFF of ImageMagick (its directory after the strips)", le, "image/tiff"});
      Add({"a big-endian TIFF", Convert({"-size", "200x120", "plasma:", "-define", "tiff:endian=msb"}, "be.tif"),
           "image/tiff"});
      Add({"an LZW TIFF", Convert({"-size", "300x200", "gradient:", "-compress", "lzw"}, "lzw.tif"), "image/tiff"});
      Convert({"-size", "160x120", "plasma:", "-size", "80x60", "gradient:", "-size", "40x30", "plasma:", "-adjoin"},
              "pages.tif");
      Add({"a TIFF of three pages (a chain of directories)", TTempDir::ReadFile(Dir / "pages.tif"), "image/tiff"});
      Tool({"tiffcp", "-t", "-w", "64", "-l", "64", Dir / "le.tif", Dir / "tiled.tif"}, "tiled.tif");
      Add({"a tiled TIFF", TTempDir::ReadFile(Dir / "tiled.tif"), "image/tiff"});
      Convert({"-size", "200x200", "plasma:", "-depth", "16", "+compress"}, "raw.tif");
      const std::string nef = Retag("raw.tif", "raw.nef", {"-Make=NIKON", "-Model=D70"});
      Add({"an uncompressed RAW of 240 KB (its directory first)", nef, "image/nef"});
      Add({"a Canon RAW of three directories in a chain", Retag("pages.tif", "chain.cr2", {"-Make=Canon"}),
           "image/cr2"});
      Add({"a DNG", Retag("le.tif", "a.dng", {"-DNGVersion=1.4.0.0", "-Make=Canon"}), "image/dng"});
      // Text where ImageMagick's directory was: the header leads to no directory.
      // Listed up to the text: what follows it cannot be told to be the file's.
      Add({"a TIFF split by text", SplitBy(le, int64_t(le.size()) / 2, TextLines(8 * kCluster, "gamma")),
           "image/tiff", TTold::Damaged, int64_t(le.size()) / 2 / kCluster * kCluster});

      // Pictures the bulk signatures find.
      Add({"a TGA picture", Convert({"-size", "120x90", "plasma:"}, "a.tga"), "image/x-tga"});
      Add({"a PCX picture of 24 bits", Convert({"-size", "150x100", "plasma:"}, "a.pcx"), "image/x-pcx"});
      Add({"a PCX picture with its palette",
           Convert({"-size", "150x100", "plasma:", "-type", "palette"}, "p.pcx"), "image/x-pcx"});

      // Documents of text: XML and HTML end where their root element closes, also among other text.
      std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- a list -->\n<list a=\"x>y\">\n";
      for (int i = 0; i < 3000; ++i)
        xml += "  <item n=\"" + std::to_string(i) + "\"><name>Item " + std::to_string(i) + "</name><empty/>"
               "<![CDATA[</list>]]></item>\n";
      xml += "</list>\n";
      Add({"an XML document", xml, "document/xml"}, TextLines(2 * kCluster, "delta"));
      const std::string xmlCut = xml.substr(0, xml.size() / 2 / kCluster * kCluster + 100);
      Add({"an XML document cut short", xmlCut, "document/xml", TTold::Damaged, int64_t(xmlCut.size())});
      std::string html = "<html><head><title>t</title></head><body>\n";
      for (int i = 0; i < 2000; ++i) html += "<p>paragraph " + std::to_string(i) + "<br></p>\n";
      html += "</body></html>\r\n";
      Add({"an HTML page", html, "document/html"}, TextLines(kCluster, "epsilon"));
      // RTF ends with the line end after the brace that closes it.
      const std::string rtf = "{\\rtf1\\ansi\\deff0 {\\fonttbl {\\f0 Times;}}\n" + TextLines(20000, "\\par iota") + "}";
      Add({"an RTF document and its last line end", rtf + "\n", "document/rtf"});
      Add({"an RTF document of a writer ending its lines with CR LF", rtf + "\r\n", "document/rtf"});
      // A PDF is each revision its /Prev chain leads back from its last end marker.
      Add({"a PDF updated 300 times", UpdatedPdf(300), "document/pdf"});
      // The picture found inside it closes it there: its end is where its chain of updates ends.
      const std::string picture = Convert({"-size", "160x120", "plasma:", "-quality", "80"}, "picture.jpg");
      Add({"a PDF updated 300 times, a picture in its first update", UpdatedPdf(300, picture), "document/pdf"});

      // Ogg: whole, and split by random bytes (cut at its last whole page, told).
      const std::string vorbis = Ffmpeg({"-c:a", "libvorbis"}, "a.ogg");
      Add({"a Vorbis Ogg", vorbis, "audio/ogg"});
      Add({"an Opus Ogg", Ffmpeg({"-c:a", "libopus"}, "a.opus"), "audio/ogg"});
      const int64_t oggCut = int64_t(vorbis.size()) / 2 / kCluster * kCluster;
      Add({"a Vorbis Ogg split by random bytes", SplitBy(vorbis, oggCut, Random(6 * kCluster, 9)), "audio/ogg",
           TTold::Damaged, OggPagesBefore(vorbis, oggCut)});

      // Compound files, measured from their sector table even where the header's fields are wrong.
      Dir.WriteFile("WordDocument", Random(70000, 12));
      Dir.WriteFile("Data", TextLines(20000, "zeta"));
      const std::string doc = Tool({"gsf", "createole", Dir / "a.doc", Dir / "WordDocument", Dir / "Data"}, "a.doc");
      Add({"a compound document", doc, "application/msword"});
      if (!doc.empty()) {
        std::string badHeader = doc;
        badHeader[0x1E] = 0;                 // sector shift
        Put32(badHeader, 0x2C, 0x7FFFFFFF);  // count of FAT sectors
        Add({"a compound document whose header fields are not valid", badHeader, "application/msword"});
        std::string noTable = doc;
        for (size_t i = 0x4C; i < 0x200; i += 4) Put32(noTable, i, 0x00ABCDEF);
        Add({"a compound document without its sector table", noTable, "application/ole2", TTold::SizeNotKnown, -1});
      }

      // Same size, other bytes: the noise of coded sound in a WAV's samples and lines of text in a bitmap's
      // pixels tell them; they are kept at the size their header gives.
      const std::string wav = Ffmpeg({"-c:a", "pcm_s16le"}, "a.wav");
      const std::string mp3 = Ffmpeg({"-c:a", "libmp3lame", "-b:a", "128k"}, "a.mp3");
      if (!wav.empty() && !mp3.empty()) {
        std::string wavSplit = wav;
        wavSplit.replace(size_t(4 * kCluster), size_t(4 * kCluster), mp3.substr(size_t(2 * kCluster), size_t(4 * kCluster)));
        Add({"a WAV with MP3 data in its clusters", wavSplit, "audio/wav", TTold::Damaged, int64_t(wav.size())});
      }
      const std::string bmp = Convert({"-size", "160x120", "plasma:"}, "a.bmp");
      if (!bmp.empty()) {
        std::string bmpSplit = bmp;
        bmpSplit.replace(size_t(2 * kCluster), size_t(2 * kCluster), TextLines(size_t(2 * kCluster), "eta"));
        Add({"a BMP with text in its clusters", bmpSplit, "image/bitmap", TTold::Damaged, int64_t(bmp.size())});
      }

      // Kinds of the user's signature file: a text kind ends with its text, any other is told.
      SignatureFile = Dir.WriteFile("kvsig.dat", SignatureRecord("kvx", "application/x-kvx", "KVXDATA1") +
                                                     SignatureRecord("txt", "text/x-kvnote", "KVNOTE:"));
      Add({"a file of a signature-file kind", "KVXDATA1" + Random(50000, 21), "application/x-kvx",
           TTold::SizeNotKnown, -1});
      Add({"a text of a signature-file kind", "KVNOTE:" + TextLines(30000, "theta"), "text/x-kvnote"});
    }

    // after: the bytes right after the file (where not given, the zeros of its last cluster, then random
    // bytes).
    void Add(TRow row, const std::string& after = "") {
      if (row.Bytes.empty() && Missing.empty()) Missing = row.What;
      Rows.push_back(std::move(row));
      After.push_back(after);
    }
    std::vector<std::string> After;
  };
  static TMade* Made;
};
CarveEnds::TMade* CarveEnds::Made = nullptr;

// Every item of the scan by its first byte.
std::map<int64_t, TRawVolumeItem*> ItemsByStart(TVolumeItem* root) {
  std::map<int64_t, TRawVolumeItem*> out;
  std::vector<TVolumeItem*> stack{root};
  while (!stack.empty()) {
    TVolumeItem* item = stack.back();
    stack.pop_back();
    for (uint32_t i = 0; i < item->getChildCount(true); ++i) stack.push_back(item->getChild(i, true));
    if (auto* raw = dynamic_cast<TRawVolumeItem*>(item)) out[raw->StartOffset] = raw;
  }
  return out;
}

TEST_F(CarveEnds, EachFileIsCutAtItsOwnEndOrTold) {
  // Each file from a cluster boundary, the rest of its last cluster zeros or the bytes given, then other data.
  std::vector<std::pair<int64_t, std::string>> plants;
  std::vector<int64_t> starts;
  int64_t at = 16 * kCluster;
  for (size_t i = 0; i < Made->Rows.size(); ++i) {
    const std::string& bytes = Made->Rows[i].Bytes;
    const std::string& after = Made->After[i];
    std::string planted =
        bytes + (after.empty() ? std::string(size_t((kCluster - int64_t(bytes.size()) % kCluster) % kCluster), '\0') : after);
    starts.push_back(at);
    plants.push_back({at, planted});
    at += (int64_t(planted.size()) + kCluster - 1) / kCluster * kCluster + 3 * kCluster;
  }
  for (bool preMatch : {false, true}) {
    SCOPED_TRACE(preMatch ? "with the pre-match" : "without the pre-match");
    TCarveScan scan(at + 16 * kCluster, plants);
    scan.Run(0, preMatch, "", Made->SignatureFile);
    const auto byStart = ItemsByStart(scan.Engine->FRootItem);
    for (size_t i = 0; i < Made->Rows.size(); ++i) {
      const TRow& row = Made->Rows[i];
      SCOPED_TRACE(row.What);
      const auto it = byStart.find(starts[i]);
      ASSERT_NE(it, byStart.end()) << "not found";
      TRawVolumeItem* item = it->second;
      EXPECT_EQ(item->mimeType(), row.Mime);
      const std::string listed = ReadAll(item);
      const bool damaged = item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED);
      const bool sizeNotKnown =
          item->hasFlag(TVolumeItemFlag::DATA_GUESSED) && item->doubtReason() == TDoubtReason::SizeNotKnown;
      EXPECT_EQ(damaged, row.Told == TTold::Damaged);
      EXPECT_EQ(sizeNotKnown, row.Told == TTold::SizeNotKnown);
      if (row.Told == TTold::No) {
        EXPECT_EQ(item->getSize(), int64_t(row.Bytes.size())) << "not cut at its own end";
        EXPECT_EQ(Sha256Hex(listed), Sha256Hex(row.Bytes)) << "not exact: differs at " << FirstDifference(listed, row.Bytes);
        continue;
      }
      if (row.Size >= 0) {
        EXPECT_EQ(item->getSize(), row.Size);
      }
      // A told file never runs past the next file planted.
      EXPECT_LE(it->first + item->getSize(), i + 1 < starts.size() ? starts[i + 1] : at);
      const size_t own = size_t(std::min({row.OwnBytes >= 0 ? row.OwnBytes : item->getSize(), item->getSize(),
                                          int64_t(row.Bytes.size())}));
      EXPECT_GE(FirstDifference(listed, row.Bytes), own) << "its own bytes are not listed";
    }
  }
}

// A PDF without its end marker: where another file found follows it, it ends there and is told; where
// nothing does up to the disk's end, further than a PDF's check reads, its size is told not known.
TEST_F(CarveEnds, APdfWithoutItsEndMarkerIsTold) {
  const std::string cut = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  ASSERT_EQ(cut.size(), 45u);
  const std::string next = UpdatedPdf(1);
  constexpr int64_t kPdfAt = 1 << 20;
  struct TCase {
    const char* what;
    int64_t disk;    // bytes; all zeros but the plants
    int64_t nextAt;  // where the next file lies (0: none)
    TTold told;
    int64_t size;    // listed
  };
  const TCase cases[] = {
      {"another PDF 64 KiB on", 4 << 20, kPdfAt + (64 << 10), TTold::Damaged, 64 << 10},
      {"blank space up to the disk's end, 300 MiB on", int64_t(300) << 20, 0, TTold::SizeNotKnown,
       (int64_t(300) << 20) - kPdfAt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    const std::string image = dir / "blank.img";
    {
      std::ofstream out(image, std::ios::binary);
    }
    std::filesystem::resize_file(image, uint64_t(c.disk));
    WriteAt(image, kPdfAt, cut.data(), cut.size());
    if (c.nextAt) WriteAt(image, c.nextAt, next.data(), next.size());
    RegisterCarving();
    TImageDisk disk(image);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = TScanType::scanLostFiles;
    engine.doScan();
    const auto byStart = ItemsByStart(engine.FRootItem);
    const auto it = byStart.find(kPdfAt);
    ASSERT_NE(it, byStart.end()) << "not found";
    TRawVolumeItem* item = it->second;
    EXPECT_EQ(item->mimeType(), "document/pdf");
    EXPECT_EQ(item->getSize(), c.size);
    EXPECT_EQ(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED), c.told == TTold::Damaged);
    EXPECT_EQ(item->hasFlag(TVolumeItemFlag::DATA_GUESSED) && item->doubtReason() == TDoubtReason::SizeNotKnown,
              c.told == TTold::SizeNotKnown);
    engine.setDisk(nullptr);
  }
}

}  // namespace carveends_test
