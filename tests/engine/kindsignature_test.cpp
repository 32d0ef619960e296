// What a file's name says of its first bytes, the place a RAID layout check reads for each such file:
// files of real formats made at test time fit their names in any case of the extension, the same names
// over other bytes do not, and names of no sure kind or heads too short to tell judge nothing.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/kindsignature.h"
#include "tests/support/run_capture.h"
#include "tests/support/tempdir.h"

namespace kindsignature_test {

std::string SourceDir() {
  const char* s = std::getenv("KV_SOURCE_DIR");
  return s ? s : ".";
}

TKindFit Fit(const std::string& name, const std::string& head) {
  return FileHeadFitsName(name, reinterpret_cast<const uint8_t*>(head.data()), head.size());
}

TEST(KindSignature, RealFilesFitTheirNamesAndOtherBytesDoNot) {
  TTempDir dir;
  const std::vector<std::string> names = {"a.jpg", "b.png", "c.gif", "d.pdf", "e.zip", "f.docx", "g.wav"};
  std::vector<std::string> args = {Python3(), SourceDir() + "/tests/support/kindfiles.py", dir.Path, "3"};
  for (const std::string& n : names) args.push_back(n + ":20000");
  int code = -1;
  const std::string out = RunCapture(args, &code);
  ASSERT_EQ(code, 0) << out;
  const std::string noise = TTempDir::ReadFile(dir / "e.zip").substr(1000, kKindHeadBytes);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const std::string head = TTempDir::ReadFile(dir / n).substr(0, kKindHeadBytes);
    EXPECT_EQ(Fit(n, head), TKindFit::Fits);
    std::string upper = n;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Fit(upper, head), TKindFit::Fits);
    // Read from where another file's middle lies.
    EXPECT_EQ(Fit(n, noise), TKindFit::DoesNotFit);
    // Too few bytes to tell.
    EXPECT_EQ(Fit(n, head.substr(0, 2)), TKindFit::Unknown);
  }
  const std::string jpeg = TTempDir::ReadFile(dir / "a.jpg").substr(0, kKindHeadBytes);
  for (const char* vague : {"notes.txt", "data.bin", "picture.raw", "noextension", "trailing.", "a.jpg.part"})
    EXPECT_EQ(Fit(vague, jpeg), TKindFit::Unknown) << vague;
  // One kind named by several extensions.
  EXPECT_EQ(Fit("photo.JPEG", jpeg), TKindFit::Fits);
  EXPECT_EQ(Fit("sheet.xlsx", TTempDir::ReadFile(dir / "e.zip").substr(0, 64)), TKindFit::Fits);
}

// The starts of kinds whose writers the test does not run: camera RAW files (TIFF, big-endian or
// BigTIFF, and their makers' own forms), Office files under the names their writers give (the compound
// file, the newer form under a FAT short name, RTF and HTML), and media with a fixed start.
TEST(KindSignature, FixedStartsOfRawOfficeAndMediaFiles) {
  const std::string tiffLE("II*\0\x08\0\0\0", 8), tiffBE("MM\0*\0\0\0\x08", 8), bigTiff("II+\0\x08\0\0\0", 8);
  const std::string ole2("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0", 10), zip("PK\x03\x04\x14\0\0\0", 8);
  const std::string asf("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C\0\0", 18);
  const std::string jpeg("\xFF\xD8\xFF\xE1\0\x10" "Exif\0\0\0\0\0\0\0\0\0\0", 20);
  struct TRow {
    const char* Name;
    std::string Head;
    TKindFit Fit;
  } rows[] = {
      {"DSC_0001.NEF", tiffLE, TKindFit::Fits},
      {"IMG_0001.CR2", tiffLE, TKindFit::Fits},
      {"photo.dng", tiffBE, TKindFit::Fits},
      {"DSC00001.ARW", tiffLE, TKindFit::Fits},
      {"scan.tif", bigTiff, TKindFit::Fits},
      {"DSC_0001.NEF", jpeg, TKindFit::DoesNotFit},
      {"P1000001.ORF", std::string("IIRO\x08\0\0\0", 8), TKindFit::Fits},
      {"P1000001.RW2", std::string("IIU\0\x08\0\0\0", 8), TKindFit::Fits},
      {"DSCF0001.RAF", std::string("FUJIFILMCCD-RAW 0201", 20), TKindFit::Fits},
      {"DSCF0001.RAF", tiffLE + tiffLE + tiffLE, TKindFit::DoesNotFit},
      {"letter.doc", ole2, TKindFit::Fits},
      {"REPORT~1.DOC", zip, TKindFit::Fits},
      {"letter.doc", "{\\rtf1\\ansi\\deff0", TKindFit::Fits},
      {"export.xls", "\xEF\xBB\xBF\r\n  <html><body>", TKindFit::Fits},
      {"letter.doc", jpeg, TKindFit::DoesNotFit},
      {"budget.xls", tiffLE, TKindFit::DoesNotFit},
      {"song.flac", "fLaC\0\0\0\x22", TKindFit::Fits},
      {"song.flac", "ID3\x04\0\0\0\0", TKindFit::Fits},
      {"clip.mkv", "\x1A\x45\xDF\xA3\x01\0\0\0", TKindFit::Fits},
      {"clip.wmv", asf, TKindFit::Fits},
      {"clip.wmv", jpeg, TKindFit::DoesNotFit},
      {"voice.ogg", "OggS\0\x02\0\0", TKindFit::Fits},
      {"layers.psd", "8BPS\0\x01\0\0", TKindFit::Fits},
      {"pic.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), TKindFit::Fits},
      {"pic.webp", std::string("RIFF\x10\0\0\0AVI LIST", 16), TKindFit::DoesNotFit},
      // A JPEG's own start: a marker that may follow the start, and the next marker where its segment ends.
      {"IMG_0001.JPG", jpeg, TKindFit::Fits},
      {"IMG_0001.JPG", std::string("\xFF\xD8\xFF\xDB\0\x04\x10\x20\xFF\xC4", 10), TKindFit::Fits},
      {"IMG_0001.JPG", std::string("\xFF\xD8\xFF\xFF\xFE\0\x03!\xFF\xDB", 10), TKindFit::Fits},
      {"IMG_0001.JPG", std::string("\xFF\xD8\xFF\x9F\x3C\x81\x07\xE2\x55\x10", 10), TKindFit::DoesNotFit},
      {"IMG_0001.JPG", std::string("\xFF\xD8\xFF\xD9\0\x04\x10\x20\xFF\xC4", 10), TKindFit::DoesNotFit},
      {"IMG_0001.JPG", std::string("\xFF\xD8\xFF\xE0\0\x01\x10\x20\xFF\xC4", 10), TKindFit::DoesNotFit},
      {"IMG_0001.JPG", std::string("\xFF\xD8\xFF\xDB\0\x04\x10\x20\x37\xC4", 10), TKindFit::DoesNotFit},
  };
  for (const TRow& row : rows) EXPECT_EQ(Fit(row.Name, row.Head), row.Fit) << row.Name << " " << row.Head.size();
}

}  // namespace kindsignature_test
