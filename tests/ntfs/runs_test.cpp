// ctest-labels: ntfs-n1
// Run lists, run lookup, the head/middle/tail split of body reads, compression units, and the
// zero-filling of clusters that cannot be read.

#include <gtest/gtest.h>

#include "tests/ntfs/ntfstestutil.h"

namespace runs_test {
using namespace TRecParse;
std::unique_ptr<TFileRecord> DataRecord(TMemVolume& mv, const std::string& runs, uint64_t highVcn, uint64_t size,
                                        uint16_t flags = 0, uint8_t cuExp = 0) {
  const std::string fn = ResidentAttr(0x30, FileNameValue("d.bin", 1));
  return mv.Record(FileRecord({fn, NonResidentAttr(0x80, runs, 0, highVcn, (highVcn + 1) * mv.Volume->Params->BytesPerClus,
                                                   size, "", flags, cuExp)}));
}

TEST(NTFSRunList, DecodesAndStopsOnDamage) {
  TMemVolume mv(4096, 0x10000);
  struct Run {
    int64_t lcn;
    uint32_t count;
  };
  struct Row {
    const char* what;
    std::string runs;
    std::vector<Run> expected;
    bool validAfterCopy;
  };
  const Row rows[] = {
      {"21 11 34 12", std::string("\x21\x11\x34\x12\x00", 5), {{0x1234, 0x11}}, true},
      {"sparse keeps the base", std::string("\x11\x10\x20\x01\x08\x11\x10\x10\x00", 9),
       {{0x20, 0x10}, {-1, 8}, {0x30, 0x10}}, true},
      {"negative offset", std::string("\x11\x10\x40\x11\x04\xF0\x00", 7), {{0x40, 0x10}, {0x30, 4}}, true},
      {"L = 9 ends a damaged list", std::string("\x11\x10\x20\x19\x01\x00", 6), {{0x20, 0x10}}, false},
      {"O = 9 ends a damaged list", std::string("\x11\x10\x20\x91\x01\x00", 6), {{0x20, 0x10}}, false},
      {"L = 0 ends a damaged list", std::string("\x11\x10\x20\x10\x01\x00", 6), {{0x20, 0x10}}, false},
  };
  for (const auto& row : rows) {
    // Without a copy the list is decoded in place, inside the attribute.
    auto rec = DataRecord(mv, row.runs, 0x100, 0x1000);
    TAttribute* a = nullptr;
    {
      std::string r = FileRecord({ResidentAttr(0x30, FileNameValue("d.bin", 1)),
                                  NonResidentAttr(0x80, row.runs, 0, 0x100, 0x101000, 0x1000)});
      std::unique_ptr<TFileRecord> inPlace(mv.Record(r, RF_ATTRIBUTES));
    }
    a = rec->dataObj;
    EXPECT_EQ(a != nullptr, row.validAfterCopy) << row.what;
    if (!a) continue;
    int64_t lcn = 0, base = 0;
    uint32_t count = 0, pos = 0;
    std::vector<Run> got;
    while (true) {
      lcn = base;
      if (!a->NextRun(lcn, count, pos)) break;
      got.push_back({lcn, count});
      if (lcn != -1) base = lcn;
    }
    ASSERT_EQ(got.size(), row.expected.size()) << row.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].lcn, row.expected[i].lcn) << row.what;
      EXPECT_EQ(got[i].count, row.expected[i].count) << row.what;
    }
  }
  // A list without its terminating zero at the end of the record becomes invalid on copy.
  std::string r = FileRecord({NonResidentAttr(0x80, std::string("\x11\x10\x20", 3), 0, 0x10, 0x11000, 0x1000)});
  // Overwrite the padding and the end marker so nothing inside the attribute terminates the list.
  const size_t attrEnd = 0x38 + LE32(reinterpret_cast<const uint8_t*>(&r[0x38 + 4]));
  for (size_t i = 0x38 + 0x40 + 3; i < attrEnd; ++i) r[i] = 0x11;
  EXPECT_EQ(mv.Record(r)->dataObj, nullptr);
}

// Decoded in place, a list is bounded by its attribute, not by the record: a last header whose length and
// offset bytes run past the attribute's end must not take the record's next bytes (its end marker) as
// its fields.
TEST(NTFSRunList, HeaderRunningPastTheAttributeInPlaceGivesNoRun) {
  TMemVolume mv(4096, 0x10000);
  // Eight bytes, no padding: two runs, then 0x21 (one length byte, two offset bytes) with one byte left.
  const std::string runs("\x11\x10\x20\x11\x04\x10\x21\x05", 8);
  const std::string r = FileRecord({NonResidentAttr(0x80, runs, 0, 0x100, 0x101000, 0x1000)});
  const auto* attr = reinterpret_cast<const uint8_t*>(r.data()) + 0x38;
  const uint32_t attrLen = LE32(attr + 4), rlOff = LE16(attr + 0x20);
  ASSERT_EQ(attrLen - rlOff, 8u);
  ASSERT_EQ(LE32(attr + attrLen), 0xFFFFFFFFu);  // decodable: length 5 at offset -1

  auto rec = DataRecord(mv, std::string("\x11\x10\x20\x00", 4), 0x100, 0x1000);
  TAttribute* a = rec->dataObj;
  ASSERT_NE(a, nullptr);
  a->SetRunList(attr + rlOff, attrLen - rlOff);
  std::vector<std::pair<int64_t, uint32_t>> got;
  int64_t lcn = 0;
  uint32_t count = 0, pos = 0;
  while (a->NextRun(lcn, count, pos)) got.emplace_back(lcn, count);
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, uint32_t>>{{0x20, 0x10}, {0x30, 4}}));
  a->SetRunList(nullptr, 0);
}

TEST(NTFSRunList, FindRunAndFirstLCN) {
  TMemVolume mv(4096, 0x10000);
  auto rec = DataRecord(mv, std::string("\x01\x08\x11\x10\x20\x01\x08\x11\x10\x10\x00", 11), 47, 48 * 4096);
  TAttribute* a = rec->dataObj;
  ASSERT_NE(a, nullptr);
  struct Row {
    int64_t vcn;
    bool found;
    int64_t lcn;
    uint32_t count;
  };
  const Row rows[] = {{0, true, -1, 8},  {7, true, -1, 1},  {8, true, 0x20, 16}, {10, true, 0x22, 14},
                      {24, true, -1, 8}, {32, true, 0x30, 16}, {47, true, 0x3F, 1}, {48, false, 0, 0}};
  for (const auto& row : rows) {
    int64_t lcn = 0, base = 0;
    uint32_t count = 0, pos = 0;
    EXPECT_EQ(a->FindRun(row.vcn, lcn, count, pos, base), row.found) << row.vcn;
    if (!row.found) continue;
    EXPECT_EQ(lcn, row.lcn) << row.vcn;
    EXPECT_EQ(count, row.count) << row.vcn;
  }
  EXPECT_EQ(a->FirstLCN(), 0x20);
}

TEST(NTFSBodyRead, HeadMiddleTailSplit) {
  TMemVolume mv(4096, 256);
  for (int c = 0; c < 8; ++c) mv.FillCluster(0x10 + c, static_cast<uint8_t>(0xA0 + c));
  auto rec = DataRecord(mv, std::string("\x11\x08\x10\x00", 4), 7, 8 * 4096);
  std::vector<uint8_t> buf(10000);
  const size_t readsBefore = mv.Disk.ReadCount();
  EXPECT_EQ(rec->dataObj->ReadNonResidentBody(buf.data(), 10000, 100, 10000, false, false), 10000u);
  EXPECT_EQ(mv.Disk.ReadCount() - readsBefore, 3u);  // head cluster, one whole cluster, tail cluster
  for (size_t i = 0; i < 10000; ++i) {
    const int64_t p = 100 + static_cast<int64_t>(i);
    ASSERT_EQ(buf[i], 0xA0 + p / 4096) << i;
  }
  // Cut at the data size, or at the allocated size.
  auto small = DataRecord(mv, std::string("\x11\x08\x10\x00", 4), 7, 5000);
  EXPECT_EQ(small->dataObj->ReadNonResidentBody(buf.data(), 10000, 0, 10000, false, false), 5000u);
  EXPECT_EQ(small->dataObj->ReadNonResidentBody(buf.data(), 10000, 0, 10000, true, false), 10000u);
}

TEST(NTFSBodyRead, UnreadableClustersAreZerosNotStaleBytes) {
  TMemVolume mv(4096, 256, 65536);
  for (int c = 0; c < 256; ++c) mv.FillCluster(c, 0x55);
  // The second run moves the LCN below 0; a run past the volume end reads as zeros too.
  auto rec = DataRecord(mv, std::string("\x11\x02\x10\x11\x02\xE0\x21\x02\x00\x10\x00", 11), 5, 6 * 4096);
  std::vector<uint8_t> buf(6 * 4096, 0xAA);
  mv.Disk.Reads.clear();
  EXPECT_EQ(rec->dataObj->ReadNonResidentBody(buf.data(), static_cast<uint32_t>(buf.size()), 0,
                                              static_cast<uint32_t>(buf.size()), false, false),
            buf.size());
  for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], i < 8192 ? 0x55 : 0x00) << i;
  for (auto& [first, count] : mv.Disk.Reads) EXPECT_GE(first, 65536 / 512) << "read before the volume";
}

// Past the valid data length the data read as zeros, but only within the clusters the runs map: a data size
// that runs past them (a record that lies) gives no zeros for bytes the file never had.
TEST(NTFSBodyRead, PastTheValidLengthZerosStandOnlyForMappedClusters) {
  TMemVolume mv(4096, 256);
  for (int c = 0; c < 8; ++c) mv.FillCluster(0x10 + c, 0x77);
  struct TRow {
    const char* what;
    std::string runs;
    uint64_t highVcn, size, valid;
    int64_t firstUnread;
  };
  const TRow rows[] = {
      {"size within the runs", std::string("\x11\x02\x10\x00", 4), 1, 8192, 4096, -1},
      {"size past the runs", std::string("\x11\x02\x10\x00", 4), 1, 5 * 4096, 4096, 8192},
      {"size past the runs, nothing valid", std::string("\x11\x01\x10\x00", 4), 0, 3 * 4096, 0, 4096},
      {"size past the runs, in mid-cluster", std::string("\x11\x02\x10\x00", 4), 1, 3 * 4096, 100, 8192},
      {"a sparse run maps its clusters", std::string("\x11\x01\x10\x01\x02\x00", 6), 2, 3 * 4096, 4096, -1},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.what);
    std::string attr = NonResidentAttr(0x80, row.runs, 0, row.highVcn, (row.highVcn + 1) * 4096, row.size);
    Put64(attr, 0x38, row.valid);
    auto rec = mv.Record(FileRecord({ResidentAttr(0x30, FileNameValue("v.bin", 1)), attr}));
    ASSERT_NE(rec->dataObj, nullptr);
    // The part past the valid length, read by itself as a save's later pieces read it.
    const uint32_t n = static_cast<uint32_t>(row.size - row.valid);
    std::vector<uint8_t> buf(n, 0xAA);
    EXPECT_EQ(rec->dataObj->ReadNonResidentBody(buf.data(), n, static_cast<int64_t>(row.valid), n, false, false), n);
    EXPECT_EQ(rec->dataObj->FirstUnreadPos(), row.firstUnread);
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], 0) << i;
  }
}

TEST(NTFSCompression, UnitsOnDiskPartlySparseAndSparse) {
  TMemVolume mv(512, 4096);
  // Unit 0: 16 clusters on disk (stored plain). Unit 1: 5 clusters of LZNT1 data + 11 sparse. Unit 2: sparse.
  std::string plain0 = RandomBytes(16 * 512, 1);
  mv.PutBytes(0x100 * 512, plain0);
  // One chunk: a literal 'Q', then a back-reference at p=1 (4 offset bits): displacement 1, length 4095.
  std::string stream;
  {
    std::string body;
    uint8_t flags = 0x02;  // token 0 literal, token 1 reference
    body.push_back(static_cast<char>(flags));
    body.push_back('Q');
    const uint16_t tok = static_cast<uint16_t>(((1 - 1) << 12) | (4095 - 3));
    body.push_back(static_cast<char>(tok & 0xFF));
    body.push_back(static_cast<char>(tok >> 8));
    const uint16_t hdr = static_cast<uint16_t>(0xB000 | (body.size() - 1));
    stream.push_back(static_cast<char>(hdr & 0xFF));
    stream.push_back(static_cast<char>(hdr >> 8));
    stream += body;
    stream += std::string(2, '\0');
  }
  std::string unit1 = stream;
  unit1.resize(5 * 512, '\0');
  mv.PutBytes(0x200 * 512, unit1);
  // Runs: 16 at 0x100, 5 at 0x200, 11 sparse, 16 sparse.
  const std::string runs("\x21\x10\x00\x01\x21\x05\x00\x01\x01\x0B\x01\x10\x00", 13);
  auto rec = DataRecord(mv, runs, 47, 48 * 512, 0x0001, 4);
  ASSERT_NE(rec->dataObj, nullptr);
  const std::string all = ReadAll(rec.get());
  ASSERT_EQ(all.size(), 48u * 512);
  EXPECT_EQ(all.substr(0, 8192), plain0);
  EXPECT_EQ(all.substr(8192, 4096), std::string(4096, 'Q'));
  EXPECT_EQ(all.substr(8192 + 4096, 4096), std::string(4096, '\0'));
  EXPECT_EQ(all.substr(16384), std::string(8192, '\0'));
}

TEST(NTFSCompression, MissingOrUnreadableUnitsReadAsZeros) {
  TMemVolume mv(512, 4096);
  mv.PutBytes(0x100 * 512, RandomBytes(8192, 5));
  struct Row {
    const char* what;
    std::string runs;
  };
  const Row rows[] = {
      {"run list ends after the first unit", std::string("\x21\x10\x00\x01\x00", 5)},
      {"second unit lies beyond the volume", std::string("\x21\x10\x00\x01\x31\x10\x00\x10\x00\x00", 10)},
  };
  for (const auto& row : rows) {
    auto rec = DataRecord(mv, row.runs, 31, 32 * 512, 0x0001, 4);
    ASSERT_NE(rec->dataObj, nullptr) << row.what;
    std::vector<uint8_t> buf(32 * 512, 0xAA);
    // The thread's scratch buffers hold the first unit's bytes from a read just before.
    ReadAll(rec.get());
    EXPECT_EQ(rec->dataObj->ReadVCNs(0, 32, buf.data(), static_cast<uint32_t>(buf.size()), true), buf.size());
    for (size_t i = 8192; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0) << row.what << " at " << i;
  }
}

TEST(NTFSBodyRead, ABadClusterCostsOnlyItself) {
  TMemVolume mv(4096, 256);
  for (int c = 0; c < 8; ++c) mv.FillCluster(0x10 + c, static_cast<uint8_t>(0xA0 + c));
  mv.Disk.Failing.insert((0x13 * 4096) / 512);
  auto rec = DataRecord(mv, std::string("\x11\x08\x10\x00", 4), 7, 8 * 4096);
  std::vector<uint8_t> buf(8 * 4096, 0xEE);
  EXPECT_EQ(rec->dataObj->ReadVCNs(0, 8, buf.data(), static_cast<uint32_t>(buf.size()), false), buf.size());
  for (int c = 0; c < 8; ++c) EXPECT_EQ(buf[c * 4096 + 100], c == 3 ? 0 : 0xA0 + c) << c;
}

}  // namespace runs_test
