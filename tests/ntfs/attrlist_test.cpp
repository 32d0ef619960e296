// ctest-labels: ntfs-n1
// Attribute lists: choosing the part that holds a VCN across the base record and its extension
// records, and reading a split attribute from either side.

#include <gtest/gtest.h>

#include "core/hashtable.h"
#include "tests/ntfs/ntfstestutil.h"

namespace attrlist_test {
using namespace TRecParse;
std::string ListEntry(uint32_t type, uint64_t lowVcn, uint64_t mftNo, const std::string& name = "") {
  std::string e(0x20, '\0');
  Put32(e, 0, type);
  e[6] = static_cast<char>(name.size());
  e[7] = 0x1A;
  Put64(e, 8, lowVcn);
  Put64(e, 0x10, mftNo | (uint64_t(1) << 48));
  e.resize(0x1A);
  e += U16(name);
  e = Pad8(e);
  Put16(e, 4, static_cast<uint16_t>(e.size()));
  return e;
}

// Runs of one piece: count clusters at lcn, 2-byte fields.
std::string OneRun(uint16_t count, uint16_t lcn) {
  std::string r("\x22", 1);
  r.push_back(static_cast<char>(count & 0xFF));
  r.push_back(static_cast<char>(count >> 8));
  r.push_back(static_cast<char>(lcn & 0xFF));
  r.push_back(static_cast<char>(lcn >> 8));
  r.push_back('\0');
  return r;
}

struct TSplitFile {
  // VCN 0..99 in record 64 at LCN 0x100, 100..249 in record 65 at 0x400, 250..299 in record 66 at 0x800.
  explicit TSplitFile(bool duplicateAt100 = false) : mv(512, 0x1000) {
    mv.Volume->SetPools(std::make_shared<TNTFSRecordPools>());
    const uint64_t size = 300 * 512;
    for (int v = 0; v < 300; ++v) mv.FillCluster(LcnOf(v), static_cast<uint8_t>(v));
    std::string list = ListEntry(0x30, 0, 64) + ListEntry(0x80, 0, 64) + ListEntry(0x80, 100, 65) +
                       ListEntry(0x80, 250, 66) + ListEntry(0x200, 0, 66);
    if (duplicateAt100) list += ListEntry(0x80, 100, 67);
    base = mv.Record(FileRecord({ResidentAttr(0x30, FileNameValue("split.bin", 1)), ResidentAttr(0x20, list),
                                 NonResidentAttr(0x80, OneRun(100, 0x100), 0, 99, size, size)},
                                1024, 64),
                     RF_COPYBODIES);
    Ext(65, NonResidentAttr(0x80, OneRun(150, 0x400), 100, 249, 0, 0));
    Ext(66, NonResidentAttr(0x80, OneRun(50, 0x800), 250, 299, 0, 0));
    if (duplicateAt100) Ext(67, NonResidentAttr(0x80, OneRun(150, 0xC00), 100, 249, 0, 0));
    mv.Volume->Pools()->SMFTNo->add(64, base.get());
  }
  static int64_t LcnOf(int v) { return v < 100 ? 0x100 + v : v < 250 ? 0x400 + (v - 100) : 0x800 + (v - 250); }
  void Ext(uint32_t no, const std::string& attr) {
    std::string r = FileRecord({attr}, 1024, no, 64 | (uint64_t(1) << 48));
    TFileRecord* rec = TFileRecord::CreateFromMem(reinterpret_cast<const uint8_t*>(r.data()), 1024, mv.Volume.get(),
                                                  -1, RF_COPYBODIES);
    rec->Volume = mv.Volume.get();
    mv.Volume->Pools()->BMFTNo->add(64, rec);
    ext.push_back(rec);
  }
  TMemVolume mv;
  std::unique_ptr<TFileRecord> base;
  std::vector<TFileRecord*> ext;
};

TEST(NTFSAttrList, PartSelectionByVCN) {
  TSplitFile f;
  ASSERT_TRUE(f.base->isValid());
  ASSERT_NE(f.base->AttrList, nullptr);
  EXPECT_EQ(f.base->AttrList->Entries.size(), 2u);  // own entries skipped, type 0x200 dropped
  EXPECT_GE(f.base->AttrList->ErrorCount, 1u);
  struct Row {
    int64_t vcn;
    int64_t ownerNo;
  };
  for (const Row& row : {Row{50, 64}, Row{100, 65}, Row{180, 65}, Row{249, 65}, Row{250, 66}, Row{299, 66}}) {
    TAttribute* a = f.base->FindAttribute(0x80, row.vcn, 0, "", false, 0);
    ASSERT_NE(a, nullptr) << row.vcn;
    EXPECT_EQ(a->Owner->MFTNo, row.ownerNo) << row.vcn;
  }
  EXPECT_EQ(f.base->FindAttribute(0x80, 300, 0, "", false, 0), nullptr);
  // Two entries with the same lowest VCN: the later one wins.
  TSplitFile dup(true);
  TAttribute* a = dup.base->FindAttribute(0x80, 180, 0, "", false, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Owner->MFTNo, 67);
}

TEST(NTFSAttrList, SplitDataReadsFromEitherSide) {
  TSplitFile f;
  const std::string all = ReadAll(f.base.get());
  ASSERT_EQ(all.size(), 300u * 512);
  for (int v = 0; v < 300; ++v) ASSERT_EQ(static_cast<uint8_t>(all[v * 512 + 7]), static_cast<uint8_t>(v)) << v;
  // From the extension record's attribute: VCN 150 is its own, VCN 50 comes through the base record.
  TAttribute* extData = f.ext[0]->FirstOfType(0x80);
  ASSERT_NE(extData, nullptr);
  std::vector<uint8_t> buf(512);
  for (int v : {150, 50, 260}) {
    ASSERT_EQ(extData->ReadVCNs(v, 1, buf.data(), 512, false), 512u);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(v)) << v;
  }
  // The pooled extension records are shared: the base record's entries do not free them.
  for (auto* e : f.base->AttrList->Entries) {
    if (e->Record) {
      EXPECT_TRUE(e->Record->State & TRecState::REC_SHARED);
    }
  }
}

// A list whose entries all name the base record itself leaves no foreign entries; looking up an
// attribute the record lacks must come back empty instead of re-reading the list without end.
TEST(NTFSAttrList, ListOfOnlyOwnEntriesEndsTheLookup) {
  TMemVolume mv(512, 0x100);
  mv.Volume->SetPools(std::make_shared<TNTFSRecordPools>());
  const std::string list = ListEntry(0x30, 0, 64) + ListEntry(0x80, 0, 64);
  auto rec = mv.Record(
      FileRecord({ResidentAttr(0x30, FileNameValue("own.bin", 1)), ResidentAttr(0x20, list)}, 1024, 64), RF_COPYBODIES);
  ASSERT_NE(rec->AttrList, nullptr);
  EXPECT_TRUE(rec->AttrList->Entries.empty());
  for (uint32_t type : {0x80u, 0x90u, 0xA0u}) EXPECT_EQ(rec->FindAttribute(type, 0, 0, "", true, 0), nullptr) << type;
  rec->ReInitAllNonResidentAttr(true);
  EXPECT_EQ(rec->FileName(), "own.bin");
}

// Two folder records whose lists each name the other for $DATA: neither holds it, and the lookup that
// goes from one to the other must give up after a few hops instead of recursing without end.
TEST(NTFSAttrList, ListsNamingEachOtherEndTheLookup) {
  TMemVolume mv(512, 0x100);
  mv.Volume->SetPools(std::make_shared<TNTFSRecordPools>());
  std::string root(0x20, '\0');
  Put32(root, 0, 0x30);
  Put32(root, 4, 1);
  Put32(root, 8, 4096);
  Put32(root, 0x0C, 1);
  Put32(root, 0x10, 0x10);
  Put32(root, 0x14, 0x20);
  Put32(root, 0x18, 0x20);
  std::string end(0x10, '\0');
  Put16(end, 8, 0x10);
  Put32(end, 0x0C, 2);
  root += end;
  std::vector<TFileRecord*> records;
  for (uint32_t no : {64u, 65u}) {
    const uint32_t other = no == 64 ? 65 : 64;
    const std::string list = ListEntry(0x30, 0, no) + ListEntry(0x80, 0, other);
    const std::string r =
        FileRecord({ResidentAttr(0x30, FileNameValue("d" + std::to_string(no), 1, 5, 0x10000000)),
                    ResidentAttr(0x20, list), ResidentAttr(0x90, root, "$I30")},
                   1024, no, other | (uint64_t(1) << 48));
    TFileRecord* rec = TFileRecord::CreateFromMem(reinterpret_cast<const uint8_t*>(r.data()), 1024, mv.Volume.get(),
                                                  -1, RF_COPYBODIES);
    rec->Volume = mv.Volume.get();
    mv.Volume->Pools()->BMFTNo->add(other, rec);
    records.push_back(rec);
  }
  for (TFileRecord* rec : records) {
    ASSERT_NE(rec->AttrList, nullptr);
    EXPECT_EQ(rec->AttrList->Entries.size(), 1u);
    EXPECT_EQ(rec->dataObj, nullptr);
  }
  EXPECT_EQ(records[0]->FindAttribute(0x80, 0, 0, "", false, 0), nullptr);
  EXPECT_EQ(records[1]->FindAttribute(0x80, 0, 0, "", false, 0), nullptr);
  // The pools own both records.
}

}  // namespace attrlist_test
