// The archive and document analysers on files made by real tools and by small writers: each must be
// measured to its exact last byte, and damaged headers must end the walks cleanly.
// ctest-labels: carving;carving-docs
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>

#include "carvedocs_support.h"

std::array<uint8_t, 108> DwgR2004HeaderMask();

namespace carvearchives_test {
using namespace carvedocs;
using namespace std::chrono_literals;

struct TExact {
  const char* file;
  TFactory factory;
  const char* mime;
};

class CarveDocs : public LoggedTest {
protected:
  void SetUp() override {
    LoggedTest::SetUp();
    InstallLogger(TLogLevel::WARNING);
  }
  // The file planted at 4096 among random bytes must be found from its first to its last byte.
  void ExpectExact(TFactory factory, const std::string& file, const std::string& mime, const std::string& what) {
    TAnalyserRun run(factory, Planted(file));
    ASSERT_TRUE(run.At(4096)) << what;
    EXPECT_EQ(run.Result.MimeType, mime) << what;
    EXPECT_EQ(run.Result.Start, 4096) << what;
    EXPECT_FALSE(run.Result.StopIsMinimum) << what;
    EXPECT_EQ(run.Result.Stop, 4096 + static_cast<int64_t>(file.size()) - 1) << what;
  }
  std::string Tool(const std::vector<std::string>& argv, const std::string& output) {
    int rc = -1;
    RunCapture(argv, &rc);
    if (rc != 0) return "";
    return ReadFile(output);
  }
  TTempDir Dir;
};

TEST_F(CarveDocs, WriterFilesAreMeasuredToTheirLastByte) {
  const auto& files = WriterFiles();
  if (files.empty()) GTEST_SKIP() << "python3 missing";
  const TExact cases[] = {
      {"plain.rar", CreateRARStreamAnalyser, "archive/rar"},
      {"level0.lha", CreateLHAStreamAnalyser, "archive/lha"},
      {"level1.lha", CreateLHAStreamAnalyser, "archive/lha"},
      {"level2.lha", CreateLHAStreamAnalyser, "archive/lha"},
      {"braces.rtf", CreateRTFStreamAnalyser, "document/rtf"},
      {"mail.pst", CreatePSTStreamAnalyser, "application/pst"},
      {"mail.ost", CreatePSTStreamAnalyser, "application/ost"},
      {"jet3.mdb", CreateMDBStreamAnalyser, "application/mdb"},
      {"ace.accdb", CreateMDBStreamAnalyser, "application/accdb"},
      {"table.frm", CreateMySQLStreamAnalyser, "application/x-mysql-frm"},
      {"r2000.dwg", CreateDWGStreamAnalyser, "application/x-dwg"},
      {"r2004.dwg", CreateDWGStreamAnalyser, "application/x-dwg"},
      {"sector4096.ole2", CreateOLE2StreamAnalyser, "application/msword"},
      {"fat120.ole2", CreateOLE2StreamAnalyser, "application/msexcel"},
      {"writer.docx", CreateZipStreamAnalyser, "application/zip-msword"},
      {"writer.xlsx", CreateZipStreamAnalyser, "application/zip-msexcel"},
      {"writer.pptx", CreateZipStreamAnalyser, "application/zip-mspowerpoint"},
  };
  for (const TExact& c : cases) {
    ASSERT_TRUE(files.count(c.file)) << c.file;
    ExpectExact(c.factory, files.at(c.file), c.mime, c.file);
  }
}

TEST_F(CarveDocs, RtfEscapedBracesAreLiterals) {
  // Text and where the file ends in it: an escaped backslash leaves the brace after it a brace.
  const std::pair<std::string, size_t> cases[] = {
      {"{\\rtf1 a \\{ b}", 14},
      {"{\\rtf1 a \\} b}", 14},
      {"{\\rtf1 a \\\\} b}", 12},
  };
  for (const auto& [text, length] : cases) {
    TAnalyserRun run(CreateRTFStreamAnalyser, Planted(text));
    ASSERT_TRUE(run.At(4096)) << text;
    EXPECT_EQ(run.Result.Stop, 4096 + static_cast<int64_t>(length) - 1) << text;
  }
  // A byte above 0x7F before the closing brace: not RTF.
  TAnalyserRun run(CreateRTFStreamAnalyser, Planted(std::string("{\\rtf1 caf\xE9}")));
  EXPECT_FALSE(run.At(4096));
  // Without its version the control word is text met by chance ("{\rtf}" was a 6-byte file).
  for (const char* text : {"{\\rtf}", "{\\rtf a}"}) EXPECT_FALSE(TAnalyserRun(CreateRTFStreamAnalyser, Planted(std::string(text))).At(4096)) << text;
}

TEST_F(CarveDocs, ZipArchivesFromZipAreMeasuredByTheirOwnDirectory) {
  int rc = -1;
  RunCapture({"zip", "-v"}, &rc);
  if (rc != 0) GTEST_SKIP() << "zip missing";
  Dir.WriteFile("note.txt", std::string(3000, 'n'));
  Dir.WriteFile("a", "alpha alpha alpha");
  Dir.WriteFile("b", std::string(5000, 'b'));
  RunCapture({"zip", "-q", "-j", Dir / "inner.zip", Dir / "a", Dir / "b"});
  const std::string outer = Tool({"zip", "-q", "-j", Dir / "outer.zip", Dir / "inner.zip", Dir / "note.txt"}, Dir / "outer.zip");
  ASSERT_FALSE(outer.empty());
  // The inner archive is stored whole: its directory signature comes first.
  ASSERT_NE(outer.find("PK\x01\x02"), outer.rfind("PK\x01\x02"));
  ExpectExact(CreateZipStreamAnalyser, outer, "application/zip-compressed", "outer.zip");

  // From a pipe: data descriptors, a ZIP64 end record and its locator before the end record.
  const std::string input = Dir.WriteFile("x.txt", "x");
  ASSERT_EQ(RunWithInput({"sh", "-c", "zip -q " + Dir / "piped.zip" + " -"}, input), 0);
  const std::string piped = ReadFile(Dir / "piped.zip");
  ASSERT_NE(piped.find("PK\x06\x06"), std::string::npos) << "zip wrote no ZIP64 end record";
  ExpectExact(CreateZipStreamAnalyser, piped, "application/zip-compressed", "piped.zip");

  // Cut before its directory: the local headers still cover both entries.
  ASSERT_EQ(RunWithInput({"sh", "-c", "cd " + Dir.Path + " && zip -q - a b > s.zip"}, input), 0);
  const std::string streamed = ReadFile(Dir / "s.zip");
  const size_t directory = streamed.find("PK\x01\x02");
  ASSERT_NE(directory, std::string::npos);
  TAnalyserRun cut(CreateZipStreamAnalyser, Planted(streamed.substr(0, directory)));
  ASSERT_TRUE(cut.At(4096));
  EXPECT_GE(cut.Result.Stop, 4096 + static_cast<int64_t>(directory) - 1);
  EXPECT_LE(cut.Result.Stop, 4096 + static_cast<int64_t>(directory) + 3);
}

// A zip archive whose end record lies partly in a cluster that another file took (its fields after the
// signature are that file's text): it ends with the record's 22 bytes, and the analyser marks it broken,
// for the check behind it to tell it possibly damaged; the same archive whole is not marked.
TEST_F(CarveDocs, AZipWhoseEndRecordHoldsAnotherFilesBytesIsMarkedBroken) {
  int rc = -1;
  RunCapture({"zip", "-v"}, &rc);
  if (rc != 0) GTEST_SKIP() << "zip missing";
  Dir.WriteFile("a", std::string(3000, 'a'));
  Dir.WriteFile("b", std::string(5000, 'b'));
  const std::string zip = Tool({"zip", "-q", "-j", "-0", Dir / "end.zip", Dir / "a", Dir / "b"}, Dir / "end.zip");
  ASSERT_FALSE(zip.empty());
  const size_t end = zip.rfind("PK\x05\x06");
  ASSERT_EQ(end + 22, zip.size()) << "an end record with a comment";
  std::string other = zip.substr(0, end + 5);
  const std::string text = "12 0 obj\n<< /Type /Page /Parent 2 0 R >>\nendobj\n";
  other += text.substr(0, 17);
  TAnalyserRun whole(CreateZipStreamAnalyser, Planted(zip));
  ASSERT_TRUE(whole.At(4096));
  EXPECT_FALSE(whole.Result.Broken);
  TAnalyserRun run(CreateZipStreamAnalyser, Planted(other));
  ASSERT_TRUE(run.At(4096));
  EXPECT_TRUE(run.Result.Broken) << "its end record's fields are another file's, and it is not marked";
  EXPECT_EQ(run.Result.Stop, 4096 + static_cast<int64_t>(end) + 22 - 1);
}

// An archive of empty stored members, written as zip tools write it: each member's local header, the
// directory, the end record.
std::string EmptyMembersZip(int members) {
  std::string local, central;
  const auto le = [](std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  for (int i = 0; i < members; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i % 100000);
    const uint64_t offset = local.size();
    le(local, 0x04034B50, 4), le(local, 20, 2), le(local, 0, 2), le(local, 0, 2), le(local, 0x6B21, 4);
    le(local, 0, 4), le(local, 0, 4), le(local, 0, 4), le(local, 6, 2), le(local, 0, 2);
    local += std::string(name, 6);
    le(central, 0x02014B50, 4), le(central, 20, 2), le(central, 20, 2), le(central, 0, 2), le(central, 0, 2);
    le(central, 0x6B21, 4), le(central, 0, 4), le(central, 0, 4), le(central, 0, 4), le(central, 6, 2);
    le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 2), le(central, 0, 4);
    le(central, offset, 4);
    central += std::string(name, 6);
  }
  std::string end;
  le(end, 0x06054B50, 4), le(end, 0, 2), le(end, 0, 2), le(end, members, 2), le(end, members, 2);
  le(end, central.size(), 4), le(end, local.size(), 4), le(end, 0, 2);
  return local + central + end;
}

// A member's header met at a block is the archive's own, which its first find walked: offered every
// block of an archive of 3,000 members, as the scan offers them, the analyser walks the archive once, not
// again from each member that begins a block. Counted by the stream's reads.
TEST_F(CarveDocs, ZipMembersAtBlocksAreNotWalkedAgain) {
  const std::string zip = EmptyMembersZip(3000);
  TAnalyserRun run(CreateZipStreamAnalyser, Planted(zip));
  int64_t reads = 0;
  run.Stream->OnRead = [&](TDataStream*, int64_t, uint32_t) { ++reads; };
  int found = 0, membersAtBlocks = 0;
  for (int64_t at = 0; at < static_cast<int64_t>(run.Disk->Data.size()); at += 512) {
    const bool member = at >= 4096 && at < 4096 + 3000 * 36 && (at - 4096) % 36 == 0;
    membersAtBlocks += member && at > 4096;
    if (run.At(at)) {
      ++found;
      EXPECT_EQ(run.Result.Start, 4096);
      EXPECT_EQ(run.Result.Stop, 4096 + static_cast<int64_t>(zip.size()) - 1);
    }
  }
  EXPECT_EQ(found, 1) << "each member at a block is a find of its own";
  ASSERT_GT(membersAtBlocks, 20);
  // A walk reads each header once or twice and each directory entry twice; the other blocks, a few bytes.
  EXPECT_LE(reads, 4 * 3000 + 2 * static_cast<int64_t>(run.Disk->Data.size() / 512));
}

// python's zipfile writes an archive of 65,536 members with ZIP64 end records (its end record's count
// 0xFFFF). Planted among random bytes, the content search lists it as one file, exact and untold: its
// check reads the true count and directory from the ZIP64 record, and its members' headers at blocks
// are its own.
TEST_F(CarveDocs, ZipOf65536MembersWithZip64EndIsOneFileExact) {
  int rc = -1;
  RunCapture({"python3", "-c", "import zipfile"}, &rc);
  if (rc != 0) GTEST_SKIP() << "python3 missing";
  const std::string path = Dir / "many.zip";
  RunCapture({"python3", "-c",
              "import sys, zipfile\n"
              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
              "    for i in range(65536): z.writestr('m%05d' % i, b'')\n",
              path},
             &rc);
  ASSERT_EQ(rc, 0);
  const std::string zip = ReadFile(path);
  ASSERT_NE(zip.find("PK\x06\x06"), std::string::npos) << "no ZIP64 end record";
  ASSERT_EQ(static_cast<uint8_t>(zip[zip.size() - 12]), 0xFF) << "the end record's count is the ZIP64 mark";
  TCarveScan scan(8 << 20, {{1 << 20, zip}});
  scan.Run(0, false);
  std::vector<TVolumeItem*> zips;
  bool changed = false;
  scan.Engine->FRootItem->walkChildren(
      [&](TVolumeItem* i, bool&, bool&) {
        if (!i->isContainer() && i->getName().find(".zip") != std::string::npos) zips.push_back(i);
      },
      false, true, 0, changed);
  ASSERT_EQ(zips.size(), 1u) << "carved in pieces";
  EXPECT_EQ(zips[0]->getName(), std::to_string((1 << 20) / 512) + ".zip");
  EXPECT_EQ(zips[0]->getSize(), static_cast<int64_t>(zip.size()));
  EXPECT_FALSE(zips[0]->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
  std::string data(zip.size(), '\0');
  EXPECT_EQ(zips[0]->readData(0, data.data(), static_cast<int32_t>(data.size())), static_cast<int32_t>(data.size()));
  EXPECT_TRUE(data == zip) << "not the archive's bytes";
}

TEST_F(CarveDocs, ZipKindIsTheLastMarkerEntryInAnyCase) {
  int rc = -1;
  RunCapture({"zip", "-v"}, &rc);
  if (rc != 0) GTEST_SKIP() << "zip missing";
  std::filesystem::create_directories(Dir / "xl");
  std::filesystem::create_directories(Dir / "Word");
  Dir.WriteFile("xl/workbook.xml", "<workbook/>");
  Dir.WriteFile("Word/Document.XML", "<document/>");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"xl/workbook.xml", "Word/Document.XML"}, "application/zip-msword"},
      {{"Word/Document.XML", "xl/workbook.xml"}, "application/zip-msexcel"},
  };
  int n = 0;
  for (const auto& [members, mime] : cases) {
    const std::string name = "kind" + std::to_string(n++) + ".zip";
    std::vector<std::string> argv{"sh", "-c", "cd " + Dir.Path + " && zip -q " + name};
    for (const std::string& m : members) argv[2] += " " + m;
    RunCapture(argv, &rc);
    ASSERT_EQ(rc, 0);
    ExpectExact(CreateZipStreamAnalyser, ReadFile(Dir / name), mime, name);
  }
}

TEST_F(CarveDocs, ArLibraryAndItsSizeField) {
  Dir.WriteFile("one.o", std::string(33, 'o'));
  Dir.WriteFile("two.o", std::string(100, 't'));
  const std::string lib =
      Tool({"ar", "rcs", Dir / "libkv.a", Dir / "one.o", Dir / "two.o"}, Dir / "libkv.a");
  if (lib.empty()) GTEST_SKIP() << "ar missing";
  ExpectExact(CreateARStreamAnalyser, lib, lib.compare(8, 16, "/               ") == 0 ? "application/x-lib" : "application/x-ar",
              "libkv.a");
  // A member header whose size is not a plain decimal number ends the walk before that member.
  const std::string first = "!<arch>\nfirst.o/        0           0     0     644     6         `\nabcdef";
  for (const std::string size : {"$10      ", "+6       ", "-6       ", "6x       ", "         "}) {
    const std::string bad = first + "second.o/       0           0     0     644     " + size + " `\nzz";
    TAnalyserRun run(CreateARStreamAnalyser, Planted(bad));
    ASSERT_TRUE(run.At(4096)) << size;
    EXPECT_EQ(run.Result.Stop, 4096 + static_cast<int64_t>(first.size()) - 1) << size;
  }
}

// tar archives, in tar's own format with a long name and in POSIX's, are walked header by header to their
// end-of-archive blocks and the writer's padding. A later header of an archive walked before is that
// archive's own until a new scan begins; a header whose checksum fails ends the walk before it, told broken.
TEST_F(CarveDocs, TarArchivesAreWalkedHeaderByHeader) {
  const std::string longName = std::string(120, 'b') + ".txt";
  Dir.WriteFile("a.txt", std::string(3000, 'a'));
  Dir.WriteFile(longName, "b");
  const std::string gnu = Tool({"tar", "-C", Dir.Path, "-cf", Dir / "gnu.tar", "a.txt", longName}, Dir / "gnu.tar");
  const std::string posix =
      Tool({"tar", "--format=posix", "-C", Dir.Path, "-cf", Dir / "posix.tar", "a.txt", longName}, Dir / "posix.tar");
  if (gnu.empty() || posix.empty()) GTEST_SKIP() << "tar missing";
  ExpectExact(CreateBulkStreamAnalyser, gnu, "application/x-tar", "gnu.tar");
  ExpectExact(CreateBulkStreamAnalyser, posix, "application/x-tar", "posix.tar");
  // a.txt's header and its 3000 bytes in 6 blocks; the next header (the long name's) after them.
  constexpr int64_t kSecond = 512 + 6 * 512;
  TAnalyserRun run(CreateBulkStreamAnalyser, Planted(gnu));
  ASSERT_TRUE(run.At(4096));
  EXPECT_FALSE(run.At(4096 + kSecond)) << "a later header of the archive walked is listed as an archive";
  run.Analyser->ScanBegins();
  ASSERT_TRUE(run.At(4096 + kSecond));
  EXPECT_EQ(run.Result.Stop, 4096 + static_cast<int64_t>(gnu.size()) - 1);
  std::string bad = gnu;
  bad[kSecond] ^= 1;
  TAnalyserRun broken(CreateBulkStreamAnalyser, Planted(bad));
  ASSERT_TRUE(broken.At(4096));
  EXPECT_TRUE(broken.Result.Broken);
  EXPECT_FALSE(broken.Result.StopIsMinimum);
  EXPECT_EQ(broken.Result.Stop, 4096 + kSecond - 1);
}

TEST_F(CarveDocs, RpmbuildPackageEndsAfterTheSignaturePadding) {
  int rc = -1;
  RunCapture({"rpmbuild", "--version"}, &rc);
  if (rc != 0) GTEST_SKIP() << "rpmbuild missing";
  Dir.WriteFile("kv.spec",
                "Name: kvtest\nVersion: 1\nRelease: 1\nSummary: t\nLicense: MIT\nBuildArch: noarch\n"
                "%description\nt\n%install\nmkdir -p %{buildroot}/opt\necho hi > %{buildroot}/opt/kv.txt\n"
                "%files\n/opt/kv.txt\n");
  RunCapture({"rpmbuild", "--quiet", "--define", "_topdir " + Dir / "top", "-bb", Dir / "kv.spec"}, &rc);
  ASSERT_EQ(rc, 0);
  const std::string rpm = ReadFile(Dir / "top/RPMS/noarch/kvtest-1-1.noarch.rpm");
  ASSERT_FALSE(rpm.empty());
  ExpectExact(CreateRPMStreamAnalyser, rpm, "application/x-rpm", "rpmbuild");
}

TEST_F(CarveDocs, GsfCompoundFilesKeepTheirMeasure) {
  int rc = -1;
  Dir.WriteFile("WordDocument", std::string(7000, 'w'));
  Dir.WriteFile("Workbook", std::string(9000, 'k'));
  RunCapture({"gsf", "createole", Dir / "gsf.doc", Dir / "WordDocument", Dir / "Workbook"}, &rc);
  if (rc != 0) GTEST_SKIP() << "gsf missing";
  const std::string ole = ReadFile(Dir / "gsf.doc");
  TAnalyserRun run(CreateOLE2StreamAnalyser, Planted(ole));
  ASSERT_TRUE(run.At(4096));
  EXPECT_EQ(run.Result.MimeType, "application/msword");
  EXPECT_EQ(run.Result.GetSize(), static_cast<int64_t>(ole.size()));
}

TEST_F(CarveDocs, RarBlockOfHeadSizeZeroEndsTheWalk) {
  std::string rar("Rar!\x1A\x07\x00", 7);
  rar += std::string("\x00\x00\x73\x00\x00\x0D\x00", 7) + std::string(6, '\0');
  rar += std::string("\x00\x00\x74\x00\x00\x00\x00", 7);  // a file block claiming 0 header bytes
  TAnalyserRun run(CreateRARStreamAnalyser, Planted(rar));
  auto done = std::async(std::launch::async, [&] { return run.At(4096); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready) << "the walk does not end";
  ASSERT_TRUE(done.get());
  EXPECT_TRUE(run.Result.StopIsMinimum);
  EXPECT_EQ(run.Result.Stop, 0);
}

TEST_F(CarveDocs, UnicodePstOverFourGiBKeepsItsWholeSize) {
  constexpr int64_t kGiB = int64_t{1} << 30;
  const std::string image = MakeSparseImage(Dir, "big.img", 6 * kGiB);
  std::string header(512, '\0');
  header.replace(0, 4, "!BDN");
  header[8] = 'S';
  header[9] = 'M';
  header[10] = 23;
  const uint64_t eof = 5 * static_cast<uint64_t>(kGiB);
  for (int i = 0; i < 8; ++i) header[184 + i] = static_cast<char>(eof >> (8 * i));
  WriteAt(image, 0, header.data(), header.size());
  TImageDisk disk(image);
  TCachedDisk cache(&disk, 8 * 4096, 4096);
  ASSERT_TRUE(cache.open(false));
  {
    TDiskDataStream inner(&cache);
    TComfortDataStream stream(&inner);
    std::unique_ptr<TStreamAnalyser> pst(CreatePSTStreamAnalyser(TFormatContext{}));
    TAnalyseResult result;
    ASSERT_TRUE(pst->Analyse(stream, result));
    EXPECT_EQ(result.Stop, 5 * kGiB - 1);
  }
  cache.close();
}

TEST_F(CarveDocs, DwgHeaderMaskUnmasksAKnownHeader) {
  // The first 16 bytes at 0x80 of every R2004 drawing: the masked "AcFssFcAJMB", a zero byte and the
  // zero field after it.
  const uint8_t known[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                             0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
  const auto mask = DwgR2004HeaderMask();
  std::string plain;
  for (int i = 0; i < 12; ++i) plain += static_cast<char>(known[i] ^ mask[i]);
  EXPECT_EQ(plain, std::string("AcFssFcAJMB\0", 12));
  for (int i = 12; i < 16; ++i) EXPECT_EQ(known[i] ^ mask[i], 0) << i;
}

TEST_F(CarveDocs, DamagedHeadersEndWalksCleanly) {
  const auto& files = WriterFiles();
  if (files.empty()) GTEST_SKIP() << "python3 missing";
  // OLE2 with an unknown sector shift: measured from its sector table at the sector size its version
  // gives.
  std::string ole = files.at("sector4096.ole2");
  ole[0x1E] = 10;
  TAnalyserRun olerun(CreateOLE2StreamAnalyser, Planted(ole));
  ASSERT_TRUE(olerun.At(4096));
  EXPECT_EQ(olerun.Result.GetSize(), static_cast<int64_t>(ole.size()));
  EXPECT_FALSE(olerun.Result.SizeUnknown);
  // A DWG of an unknown version and an LHA method -lh8- are refused.
  std::string dwg = files.at("r2000.dwg");
  dwg[5] = '3';
  EXPECT_FALSE(TAnalyserRun(CreateDWGStreamAnalyser, Planted(dwg)).At(4096));
  std::string lha = files.at("level0.lha");
  lha[5] = '8';
  EXPECT_FALSE(TAnalyserRun(CreateLHAStreamAnalyser, Planted(lha)).At(4096));
  // A PST of format byte 15.
  std::string pst = files.at("mail.pst");
  pst[10] = 15;
  EXPECT_FALSE(TAnalyserRun(CreatePSTStreamAnalyser, Planted(pst)).At(4096));
  // gzip with a reserved flag bit.
  EXPECT_FALSE(TAnalyserRun(CreateGZStreamAnalyser, Planted(std::string("\x1F\x8B\x08\x20\0\0\0\0\0\x03", 10))).At(4096));
  // A gzip header before bytes that do not decode: broken where the decoder noticed it, at the latest.
  TAnalyserRun gz(CreateGZStreamAnalyser, Planted(std::string("\x1F\x8B\x08\x00\0\0\0\0\0\x03", 10)));
  ASSERT_TRUE(gz.At(4096));
  EXPECT_TRUE(gz.Result.Broken);
  EXPECT_TRUE(gz.Result.StopIsMaximum);
  EXPECT_GT(gz.Result.Stop, 4096 + 10);
}

// gzip files end with the trailer of their deflate stream, and of the last member that follows right
// after; a trailer whose checksum does not match the data, or a stream the disk cuts off, breaks the file.
TEST_F(CarveDocs, GzipEndsWithItsTrailer) {
  Dir.WriteFile("a", std::string(100000, 'a') + "end");
  Dir.WriteFile("b", "some other lines\n");
  int rc = -1;
  RunCapture({"gzip", "-k", Dir / "a", Dir / "b"}, &rc);
  if (rc != 0) GTEST_SKIP() << "gzip missing";
  const std::string a = ReadFile(Dir / "a.gz"), b = ReadFile(Dir / "b.gz");
  std::string badCheck = a;
  badCheck[badCheck.size() - 8] ^= 1;
  struct TCase {
    const char* what;
    std::string file;
    size_t after;  // random bytes, then the disk ends
    int64_t size;
    bool broken;
  };
  const std::vector<TCase> cases = {
      {"one member", a, 8192, int64_t(a.size()), false},
      {"two members", a + b, 8192, int64_t(a.size() + b.size()), false},
      {"a trailer whose checksum does not match", badCheck, 8192, int64_t(a.size()), true},
      {"a stream the disk cuts off", a.substr(0, a.size() - 20), 0, -1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> disk = Planted(c.file, 4096, c.after);
    TAnalyserRun run(CreateGZStreamAnalyser, disk);
    ASSERT_TRUE(run.At(4096));
    EXPECT_FALSE(run.Result.StopIsMinimum);
    EXPECT_EQ(run.Result.Broken, c.broken);
    if (c.size < 0) {
      EXPECT_EQ(run.Result.Stop, static_cast<int64_t>(disk.size()) - 1);
    } else if (c.broken) {
      // Noticed within its trailer.
      EXPECT_LE(run.Result.GetSize(), c.size);
      EXPECT_GE(run.Result.GetSize(), c.size - 8);
    } else {
      EXPECT_EQ(run.Result.GetSize(), c.size);
    }
  }
}

// A header that claims a million FAT sectors, all of them sector 0, with a DIFAT chain that loops on
// itself: such a file could not fit the disk, and walking the claimed sectors would read the same sector
// a million times. The compound file is still found, without a measure.
TEST_F(CarveDocs, FatSectorCountBeyondTheDiskIsNotWalked) {
  std::string ole(4 * 512, '\0');
  const char magic[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
  std::copy(magic, magic + 8, ole.begin());
  auto put32 = [&ole](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) ole[at + i] = static_cast<char>(v >> (8 * i));
  };
  ole[0x1E] = 9;
  put32(0x2C, 1u << 20);   // FAT sectors
  put32(0x44, 0);          // first DIFAT sector: sector 0, which names itself as the next
  put32(0x48, 0xFFFFFFF0);
  TAnalyserRun run(CreateOLE2StreamAnalyser, Planted(ole));
  ASSERT_TRUE(run.At(4096));
  EXPECT_EQ(run.Result.MimeType, "application/ole2");
  EXPECT_EQ(run.Result.Stop, 0);
  EXPECT_TRUE(run.Result.SizeUnknown);
}

}  // namespace carvearchives_test
