// ctest-labels: ntfs-n1
// FILE records: fixups, the attribute walk, name preference, header MFT numbers, damaged records,
// body reloads and the cluster test of deleted records.

#include <gtest/gtest.h>

#include "fs/ntfs/ntfsutils.h"
#include "tests/ntfs/ntfstestutil.h"

namespace records_test {
using namespace TRecParse;
using namespace TRecState;

// The update sequence array starts with the sequence word, then holds one word per 512-byte
// stride, which replaces that stride's last two bytes (at 510 and 1022 here). A count of 9 names
// eight words, but 1024 bytes hold only two strides, so two are applied. An array at 1020 with
// count 3 needs bytes up to 1026, past the record.
TEST(NTFSFixups, AppliesOnlyWordsThatFitTheRecord) {
  struct Row {
    const char* what;
    uint16_t usaOfs, usaCount;
    bool applied510, applied1022;
  };
  const Row rows[] = {
      {"count 9 is cut to the two strides of 1024 bytes", 0x30, 9, true, true},
      {"count 2 applies one word", 0x30, 2, true, false},
      {"count 0 applies none", 0x30, 0, false, false},
      {"array outside the record applies none", 1020, 3, false, false},
  };
  for (const auto& row : rows) {
    std::string r(1024, '\0');
    Put16(r, 4, row.usaOfs);
    Put16(r, 6, row.usaCount);
    Put16(r, 510, 0x1111);
    Put16(r, 1022, 0x1111);
    // The array's six bytes are written only where they fit. For the row at 1020 they do not fit,
    // so both strides keep 0x1111.
    if (row.usaOfs + 6 <= 1024) {
      Put16(r, row.usaOfs, 0x0001);  // sequence number differs from the words it replaces: not compared
      Put16(r, row.usaOfs + 2, 0xAAAA);
      Put16(r, row.usaOfs + 4, 0xBBBB);
    }
    ApplyNTFSFixups(reinterpret_cast<uint8_t*>(&r[0]), 1024);
    EXPECT_EQ(LE16(reinterpret_cast<const uint8_t*>(&r[510])), row.applied510 ? 0xAAAA : 0x1111) << row.what;
    EXPECT_EQ(LE16(reinterpret_cast<const uint8_t*>(&r[1022])), row.applied1022 ? 0xBBBB : 0x1111) << row.what;
  }
}

// Each stopper sits between $STANDARD_INFORMATION and $FILE_NAME and ends the walk: a zero length,
// the 0xFFFFFFFF end marker, type 0x200, a length of 5000 past the record, or a length of 0x10.
// The record stays valid, with only the first attribute and no name.
TEST(NTFSRecord, AttributeWalkStopsAndKeepsWhatCameBefore) {
  TMemVolume mv(4096, 64);
  const std::string si = ResidentAttr(0x10, std::string(0x48, '\0'));
  const std::string fn = ResidentAttr(0x30, FileNameValue("a.txt", 1));
  auto withStop = [&](const std::string& stopper) {
    std::string attrs = si + stopper + fn;
    return FileRecord({attrs});
  };
  std::string zeroLen = ResidentAttr(0x80, "x");
  Put32(zeroLen, 4, 0);
  std::string endType = ResidentAttr(0x80, "x");
  Put32(endType, 0, 0xFFFFFFFF);
  std::string bigType = ResidentAttr(0x200, "x");
  std::string pastEnd = ResidentAttr(0x80, "x");
  Put32(pastEnd, 4, 5000);
  std::string shortLen = ResidentAttr(0x80, "x");
  Put32(shortLen, 4, 0x10);
  for (const auto* stop : {&zeroLen, &endType, &bigType, &pastEnd, &shortLen}) {
    auto rec = mv.Record(withStop(*stop));
    EXPECT_TRUE(rec->isValid());
    EXPECT_EQ(rec->Attributes().size(), 1u);
    EXPECT_EQ(rec->FileNameAttr, nullptr);
  }
  // A negative type counts as a generic attribute and the walk goes on.
  std::string negative = ResidentAttr(0x80000000u, "x");
  auto rec = mv.Record(withStop(negative));
  // The negative type is kept beside the other two, and the name after it is still found.
  EXPECT_EQ(rec->Attributes().size(), 3u);
  ASSERT_NE(rec->FileNameAttr, nullptr);
  EXPECT_EQ(rec->FileName(), "a.txt");
}

TEST(NTFSRecord, OnlyAnInvalidFileNameLeavesTheRecordInvalid) {
  TMemVolume mv(4096, 64);
  // A $FILE_NAME value of 0x30 zero bytes is shorter than the name's fixed fields. AttributeError
  // keeps the type of the attribute that failed.
  auto rec = mv.Record(FileRecord({ResidentAttr(0x30, std::string(0x30, '\0'))}));
  EXPECT_FALSE(rec->isValid());
  EXPECT_EQ(rec->AttributeError, 0x30u);
  // A name length that runs past the value is refused as well.
  std::string v = FileNameValue("abc", 1);
  // Byte 0x40 of the value is the name length in UTF-16 characters, so 100 of them need 200 bytes
  // the value does not have.
  v[0x40] = 100;
  auto rec2 = mv.Record(FileRecord({ResidentAttr(0x30, v)}));
  EXPECT_FALSE(rec2->isValid());
}

// Namespace 2 is the DOS name and 1 the Win32 name. Either order yields the Win32 name. When the
// DOS name comes first it is replaced, leaving one attribute; after a Win32 name it stays as a
// second one.
TEST(NTFSRecord, Win32NameIsPreferredOverDosName) {
  TMemVolume mv(4096, 64);
  const std::string dos = ResidentAttr(0x30, FileNameValue("LONGNA~1.TXT", 2));
  const std::string win = ResidentAttr(0x30, FileNameValue("long name.txt", 1));
  auto a = mv.Record(FileRecord({dos, win}));
  EXPECT_EQ(a->FileName(), "long name.txt");
  EXPECT_EQ(a->Attributes().size(), 1u);
  auto b = mv.Record(FileRecord({win, dos}));
  EXPECT_EQ(b->FileName(), "long name.txt");
  EXPECT_EQ(b->Attributes().size(), 2u);
}

// 0x4000 is the encrypted file attribute. A 0x100 stream named $EFS sets it only when its value
// has at least one byte.
TEST(NTFSRecord, LoggedUtilityStreamMarksEncryptedOnlyWhenNotEmpty) {
  TMemVolume mv(4096, 64);
  const std::string fn = ResidentAttr(0x30, FileNameValue("e.txt", 1));
  auto empty = mv.Record(FileRecord({fn, ResidentAttr(0x100, "", "$EFS")}), RF_ATTRIBUTES);
  EXPECT_EQ(empty->FileAttributes() & 0x4000, 0u);
  auto one = mv.Record(FileRecord({fn, ResidentAttr(0x100, "x", "$EFS")}), RF_ATTRIBUTES);
  EXPECT_EQ(one->FileAttributes() & 0x4000, 0x4000u);
}

TEST(NTFSRecord, ParentAndHeaderNumbers) {
  TMemVolume mv(4096, 64);
  auto rec = mv.Record(FileRecord({ResidentAttr(0x30, FileNameValue("p.txt", 1, 0))}, 1024, 77));
  // A parent number of 0 in the name is reported as 5, the root directory's record.
  EXPECT_EQ(rec->ParentMFTNo(), 5);
  EXPECT_EQ(rec->MFTNo, 77);
  // Records with the older short header do not store their number.
  std::string old = FileRecord({ResidentAttr(0x30, FileNameValue("p.txt", 1, 0))}, 1024, 77);
  // Offset 4 is where the update sequence array begins. At 0x2A the header ends before the field
  // at 0x2C that holds the record number, so MFTNo stays 0.
  Put16(old, 4, 0x2A);
  EXPECT_EQ(mv.Record(old)->MFTNo, 0);
}

// Names match regardless of case. A leading '$' alone does not make a metafile, and '.' counts
// while '..' and the empty name do not.
TEST(NTFSRecord, MetafileNames) {
  const std::pair<const char*, bool> rows[] = {{"$MFT", true},   {"$mft", true},     {"$MfT", true},  {"$TxfLog", true},
                                               {"$txf", true},   {".", true},        {"MFT", false},  {"$Foo", false},
                                               {"", false},      {"$Extend", true},  {"..", false},   {"$Tops", true}};
  for (auto& [name, expected] : rows) EXPECT_EQ(IsNTFSMetafileName(name), expected) << name;
}

// The raw bytes (fixups applied) of record n of a freshly made image, whose $MFT is one run.
std::string RawRecord(TMountedImage& m, const std::string& img, int64_t n) {
  const uint32_t R = m.Volume->Params->BytesPerFileRecord;
  // Record n lies n record sizes past the start of $MFT, which holds only while $MFT is one run.
  // For example, start LCN 4 with 4096-byte clusters puts record 64 of 1024 bytes at 16384 + 65536
  // = 81920.
  const int64_t ofs = m.Volume->Params->MetaMftStartLcn * m.Volume->Params->BytesPerClus + n * R;
  std::ifstream in(img, std::ios::binary);
  in.seekg(ofs);
  std::string r(R, '\0');
  in.read(&r[0], R);
  ApplyNTFSFixups(reinterpret_cast<uint8_t*>(&r[0]), R);
  return r;
}

// Every byte of the header and the first three attributes of a real record is set in turn to 0x00,
// 0x7F and 0xFF. Each copy is parsed under two flag sets, and its data and name are read. Nothing
// is asserted: the test fails only on a crash or a sanitizer report.
TEST(NTFSRecord, MutatedRecordsStayInBounds) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "m.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8, {"-c", "1024"}));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("f.bin", RandomBytes(20000, 3)), "f.bin"));
  TMountedImage m(img);
  ASSERT_TRUE(m.Mounted);
  const std::string seed = RawRecord(m, img, 64);
  auto ok = m.Volume.get();
  std::unique_ptr<TFileRecord> good(TFileRecord::CreateFromMem(reinterpret_cast<const uint8_t*>(seed.data()), 1024,
                                                               ok, -1, RF_COPYBODIES));
  ASSERT_TRUE(good->isValid());
  EXPECT_EQ(good->MFTNo, 64);
  // The header and the first three attributes.
  size_t end = LE16(reinterpret_cast<const uint8_t*>(&seed[0x14]));
  for (int i = 0; i < 3; ++i) end += LE32(reinterpret_cast<const uint8_t*>(&seed[end + 4]));
  // The mutated range must stay inside the seed, so every index below end is a real byte of the
  // record.
  ASSERT_LT(end, 1024u);
  std::vector<uint8_t> buf(4096);
  for (size_t at = 0; at < end; ++at) {
    for (uint8_t v : {0x00, 0x7F, 0xFF}) {
      std::string r = seed;
      r[at] = static_cast<char>(v);
      for (uint32_t flags : {uint32_t(RF_COPYBODIES | RF_INDEXROOT), uint32_t(RF_ATTRIBUTES | RF_INDEXROOT)}) {
        // An exact-size heap copy, so that ASan sees any read past the record.
        std::vector<uint8_t> mem(r.begin(), r.end());
        std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromMem(mem.data(), 1024, ok, -1, flags));
        int64_t pos = 0;
        uint32_t got = 0;
        rec->ReadData(pos, 4096, buf.data(), 4096, got, true);
        (void)rec->FileName();
      }
    }
  }
}

// Record 0 is overwritten with the bytes of record 64, a valid record of another file. Mounting
// must fail, and record 0 read by number must not pass as valid.
TEST(NTFSRecord, RecordZeroHoldingAnotherRecordIsNotTheMFT) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "z.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("f.bin", RandomBytes(20000, 4)), "f.bin"));
  int64_t mftOfs = 0;
  std::string rec64;
  {
    TMountedImage m(img);
    ASSERT_TRUE(m.Mounted);
    mftOfs = m.Volume->Params->MetaMftStartLcn * m.Volume->Params->BytesPerClus;
    std::ifstream in(img, std::ios::binary);
    in.seekg(mftOfs + 64 * 1024);
    rec64.resize(1024);
    in.read(&rec64[0], 1024);
  }
  {
    std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(mftOfs);
    io.write(rec64.data(), 1024);
  }
  TImageDisk disk(img);
  ASSERT_TRUE(disk.open(false));
  {
    // The volume has its own scope so that it is destroyed before the disk is closed.
    TNTFSVolume vol(&disk, nullptr);
    EXPECT_FALSE(vol.mount(false));
    std::unique_ptr<TFileRecord> r0(TFileRecord::CreateFromMFTNo(0, &vol, 0x13));
    EXPECT_FALSE(r0->isValid());
  }
  disk.close();
}

// Records read only by disk offset must take their number from the header. Deleted entries and
// numbers of 1000 or more are skipped, and more than 15 checks must run.
TEST(NTFSRecord, DiskOffsetConstructorTakesTheNumberFromTheHeader) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "n.img";
  ASSERT_TRUE(MakeNTFSImage(img, 8));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(NtfsCp(img, dir.WriteFile("f", RandomBytes(100 + i * 3000, i)), "f" + std::to_string(i)));
  TMountedImage m(img);
  ASSERT_TRUE(m.Mounted);
  const auto& P = *m.Volume->Params;
  int checked = 0;
  for (auto& e : Fls(img)) {
    if (e.Deleted || e.MFTNo >= 1000) continue;
    const int64_t ofs = P.MetaMftStartLcn * P.BytesPerClus + e.MFTNo * P.BytesPerFileRecord;
    std::unique_ptr<TFileRecord> rec(TFileRecord::CreateFromDiskOfs(ofs, m.Volume.get(), RF_ATTRIBUTES));
    EXPECT_TRUE(rec->isValid()) << e.Path;
    EXPECT_EQ(rec->MFTNo, e.MFTNo) << e.Path;
    ++checked;
  }
  EXPECT_GT(checked, 15);
}

// The image uses 4096-byte records while the volume is told 1024, and the bytes handed in are
// freed right after creation. The record must still take its size from its own header and read all
// 70000 bytes. Once the on-disk copy is zeroed, the same read yields nothing.
TEST(NTFSRecord, BodiesOfALargerRecordComeBackAndGoneBodiesReadNothing) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "s.img";
  ASSERT_TRUE(MakeNTFSImage(img, 16, {"-s", "4096"}));
  const std::string data = RandomBytes(70000, 9);
  ASSERT_TRUE(NtfsCp(img, dir.WriteFile("f.bin", data), "f.bin"));
  int64_t recOfs = 0;
  {
    TMountedImage m(img);
    ASSERT_TRUE(m.Mounted);
    ASSERT_EQ(m.Volume->Params->BytesPerFileRecord, 4096u);
    const std::string raw = RawRecord(m, img, 64);
    // This is the record's offset in the image, computed as in RawRecord and reused below to zero
    // that record.
    recOfs = m.Volume->Params->MetaMftStartLcn * m.Volume->Params->BytesPerClus + 64 * 4096;
    // The volume of a scan keeps its default record size.
    m.Volume->Params->BytesPerFileRecord = 1024;
    std::unique_ptr<TFileRecord> rec;
    {
      std::vector<uint8_t> mem(raw.begin(), raw.end());
      rec.reset(TFileRecord::CreateFromMem(mem.data(), 4096, m.Volume.get(), recOfs, RF_ATTRIBUTES));
    }
    ASSERT_TRUE(rec->isValid());
    EXPECT_EQ(rec->AllocatedSize, 4096u);
    EXPECT_TRUE(ReadAll(rec.get()) == data);
  }
  // The record on disk is gone as well: the data reads as nothing, without touching freed memory.
  TMountedImage m(img);
  ASSERT_TRUE(m.Mounted);
  const std::string raw = RawRecord(m, img, 64);
  {
    std::fstream io(img, std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(recOfs);
    const std::string zeros(4096, '\0');
    io.write(zeros.data(), 4096);
  }
  std::unique_ptr<TFileRecord> rec;
  {
    std::vector<uint8_t> mem(raw.begin(), raw.end());
    rec.reset(TFileRecord::CreateFromMem(mem.data(), 4096, m.Volume.get(), recOfs, RF_ATTRIBUTES));
  }
  EXPECT_EQ(ReadAll(rec.get()).size(), 0u);
}

// Bitmap bits are taken lowest bit first, so bit 0 of byte 7 is cluster 0x38. In the first row the
// sparse run does not reset the base, so offset 0x10 is added to LCN 0x20. That run covers
// 0x30..0x3F and meets the used cluster. The last row maps 8 clusters at 0x80, free in the bitmap.
TEST(NTFSRecord, DataClusterVerdicts) {
  TMemVolume mv(4096, 4096);
  auto& V = *mv.Volume;
  V.ClusBitmap.assign(64, 0);  // 512 clusters described
  V.clusbitmapsize = 64;
  V.ClusBitmap[0x20 / 8] = 0x00;
  V.ClusBitmap[0x38 / 8] = 0x01;  // cluster 0x38 used
  const std::string fn = ResidentAttr(0x30, FileNameValue("d.bin", 1));
  struct Row {
    const char* what;
    std::string runs;
    uint16_t expected;
  };
  const Row rows[] = {
      // Runs 0x20..0x2F, sparse 8, then 0x30..0x3F relative to the first run: 0x38 is used.
      {"sparse between two runs, second run at its true LCN", std::string("\x11\x10\x20\x01\x08\x11\x10\x10\x00", 9),
       REC_DATAOVERWRITTEN},
      {"free run", std::string("\x11\x10\x20\x00", 4), REC_DATAINTACT},
      {"run of 0xFFFFFFFF clusters passes the bitmap", std::string("\x14\xFF\xFF\xFF\xFF\x20\x00", 7),
       REC_DATAOVERWRITTEN},
      {"only sparse", std::string("\x01\x10\x00", 3), REC_DATAINTACT},
      {"clusters above clusbitmapsize but inside the bitmap are judged by it", std::string("\x21\x08\x80\x00\x00", 5),
       REC_DATAINTACT},
  };
  for (const auto& row : rows) {
    auto rec = mv.Record(FileRecord({fn, NonResidentAttr(0x80, row.runs, 0, 0x1000, 0x100000, 0x1000)}));
    ASSERT_TRUE(rec->dataObj) << row.what;
    // The verdict is one of two state bits, so the mask compares only those two.
    rec->CheckDataClusters();
    EXPECT_EQ(rec->State & (REC_DATAINTACT | REC_DATAOVERWRITTEN), row.expected) << row.what;
  }
}

}  // namespace records_test
