// ctest-labels: ntfs-n2
// The raw form of encrypted files: the format byte for byte against golden files, and a damaged $EFS
// stream that must not size an allocation.

#include <gtest/gtest.h>

#include "fs/ntfs/ntfsitems.h"
#include "tests/ntfs/ntfstestutil.h"

namespace efs_test {
using namespace TRecParse;
// Builds a 64-byte $EFS value: Put32 stores 64 in the first four bytes, and every later byte holds
// its own offset, so any shift or cut in the copy shows up in the byte compare of the raw form.
std::string EfsBody() {
  std::string b(64, '\0');
  Put32(b, 0, 64);
  for (size_t i = 4; i < b.size(); ++i) b[i] = static_cast<char>(i);
  return b;
}

// An encrypted file of dataSize bytes in allocSize bytes of 4096-byte clusters from LCN 0x10.
std::string EncryptedRecord(uint64_t dataSize, uint64_t allocSize, const std::string& efs) {
  // Whole 4096-byte clusters: 200704 gives 49. The next line stores this count in one byte, so it
  // wraps above 255, and clusters - 1 (48 here) becomes the last VCN.
  const uint64_t clusters = allocSize / 4096;
  std::string runs("\x21", 1);
  runs.push_back(static_cast<char>(clusters));
  runs += std::string("\x10\x00\x00", 3);
  return FileRecord({ResidentAttr(0x30, FileNameValue("secret.bin", 1, 5, 0x4020)),
                     NonResidentAttr(0x80, runs, 0, clusters - 1, allocSize, dataSize, "", 0x4000), efs});
}

std::string SaveRaw(TMemVolume& mv, const std::string& record, TTempDir& dir) {
  auto rec = mv.Record(record, RF_COPYBODIES);
  EXPECT_TRUE(rec->isValid());
  const std::string target = dir / "secret.bin";
  rec->SaveEncryptedTo(target);
  return std::filesystem::exists(target + ".$efs") ? TTempDir::ReadFile(target + ".$efs") : "<none>";
}

// Reads a little-endian 32-bit value at offset at; the caller must keep at + 4 within s.
uint32_t U32At(const std::string& s, size_t at) { return LE32(reinterpret_cast<const uint8_t*>(&s[at])); }

TEST(NTFSEfsRaw, FormatEqualsGoldenFiles) {
  // The golden files are xz-compressed, so without xz the test cannot compare against them.
  if (!HaveTool("xz")) GTEST_SKIP() << "tool missing: xz";
  struct Row {
    const char* golden;
    uint64_t dataSize, allocSize;
    std::vector<uint32_t> blockSizes, validBytes;
  };
  // Row two: 200000 bytes make three full 65536-byte blocks plus 200000 - 196608 = 3392 valid
  // bytes. The last block is 4096 bytes because 200704 = 3 * 65536 + 4096.
  const Row rows[] = {
      {"efs_100_of_4096.raw.xz", 100, 4096, {4096}, {100}},
      {"efs_49_clusters.raw.xz", 200000, 200704, {65536, 65536, 65536, 4096}, {65536, 65536, 65536, 200000 - 3 * 65536}},
  };
  for (const auto& row : rows) {
    TMemVolume mv(4096, 0x100);
    // Cluster 0x10 + c holds the byte 0x40 + c. Block k starts at cluster 0x10 + 16k, so its first
    // byte is 0x40 + 16k, which is how the block check tells where each block's bytes came from.
    for (int c = 0; c < 64; ++c) mv.FillCluster(0x10 + c, static_cast<uint8_t>(0x40 + c));
    TTempDir dir;
    const std::string raw = SaveRaw(mv, EncryptedRecord(row.dataSize, row.allocSize, ResidentAttr(0x100, EfsBody(), "$EFS")), dir);
    // The fields of the format, read independently of the writer.
    ASSERT_GT(raw.size(), 20u + 30 + 16 + 64 + 42);
    EXPECT_EQ(U32At(raw, 0), 0x100u);
    EXPECT_EQ(raw.substr(4, 8), U16("ROBS"));
    EXPECT_EQ(U32At(raw, 20), 30u);
    EXPECT_EQ(raw.substr(24, 8), U16("NTFS"));
    // The $EFS stream header at 50 counts its 16 bytes plus the 64-byte body. The body therefore
    // fills 66 to 130, where the 42-byte data stream header begins.
    EXPECT_EQ(U32At(raw, 50), 64u + 16);
    EXPECT_EQ(raw.substr(54, 8), U16("GURE"));
    EXPECT_EQ(raw.substr(66, 64), EfsBody());
    EXPECT_EQ(U32At(raw, 130), 42u);
    EXPECT_EQ(raw.substr(130 + 0x1C, 14), U16("::$DATA"));
    // The first block header follows the data stream header: 130 + 42 = 172.
    size_t at = 172;
    for (size_t k = 0; k < row.blockSizes.size(); ++k) {
      ASSERT_LE(at + 470, raw.size());
      // Each block's first field counts its 470-byte header plus the block's own size.
      EXPECT_EQ(U32At(raw, at), row.blockSizes[k] + 470) << k;
      EXPECT_EQ(U32At(raw, at + 0x12), k);
      EXPECT_EQ(U32At(raw, at + 0x18), 454u);
      EXPECT_EQ(U32At(raw, at + 0x1C), row.validBytes[k]) << k;
      EXPECT_EQ(U32At(raw, at + 0x20), row.validBytes[k]) << k;
      EXPECT_EQ(U32At(raw, at + 0x24), 0x10100000u);
      EXPECT_EQ(U32At(raw, at + 0x28), 0x00010109u);
      EXPECT_EQ(U32At(raw, at + 0x2C), row.blockSizes[k]);
      EXPECT_EQ(static_cast<uint8_t>(raw[at + 470]), 0x40 + (k * 65536) / 4096) << k;
      // Steps past the header and the block. After the last block, at must equal the raw form's
      // size, so no bytes trail it.
      at += 470 + row.blockSizes[k];
    }
    EXPECT_EQ(at, raw.size());
    const std::string golden = SourceDir() + "/tests/ntfs/data/" + row.golden;
    // The independent field checks above and the whole-file golden compare must both pass.
    EXPECT_TRUE(DecompressXz(golden) == raw) << row.golden;
  }
}

TEST(NTFSEfsRaw, OversizedEfsStreamWritesNothing) {
  TMemVolume mv(4096, 0x100);
  TTempDir dir;
  // A non-resident $EFS whose allocated size is 2^40 bytes.
  const std::string efs = NonResidentAttr(0x100, std::string("\x11\x01\x20\x00", 4), 0, 0, uint64_t(1) << 40, 64, "$EFS");
  // With 2^40 bytes claimed as the $EFS stream's allocated size, no .$efs file may appear at all.
  EXPECT_EQ(SaveRaw(mv, EncryptedRecord(100, 4096, efs), dir), "<none>");
}

TEST(NTFSEfsRaw, ItemWritesNoDataOfItsOwn) {
  TMemVolume mv(4096, 0x100);
  TTempDir dir;
  const std::string r = EncryptedRecord(100, 4096, ResidentAttr(0x100, EfsBody(), "$EFS"));
  std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromRecord(
      TFileRecord::CreateFromMem(reinterpret_cast<const uint8_t*>(r.data()), 1024, mv.Volume.get(), -1, RF_COPYBODIES),
      mv.Volume.get()));
  const std::string target = dir / "secret.bin";
  // The test expects PreSave to answer false while the .$efs raw form already exists after it.
  // PostSave must leave that file in place.
  EXPECT_FALSE(item->PreSave(target));
  EXPECT_TRUE(std::filesystem::exists(target + ".$efs"));
  item->PostSave(target);
  EXPECT_TRUE(std::filesystem::exists(target + ".$efs"));
}

// Saved, an encrypted file is written as its raw encrypted form: the save counts it and names it with
// that form; one whose raw form cannot be written is a failure, not a saved file.
TEST(NTFSEfsRaw, TheSaveTellsTheRawFormOrItsFailure) {
  struct TRow {
    const char* Name;
    bool WithEfs;
  };
  for (const TRow row : {TRow{"raw form written", true}, TRow{"no $EFS stream", false}}) {
    SCOPED_TRACE(row.Name);
    TMemVolume mv(4096, 0x100);
    TTempDir dir;
    // A resident attribute named $NOPE with an empty value gives the record no $EFS stream.
    const std::string efs = row.WithEfs ? ResidentAttr(0x100, EfsBody(), "$EFS") : ResidentAttr(0x100, "", "$NOPE");
    const std::string r = EncryptedRecord(100, 4096, efs);
    std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromRecord(
        TFileRecord::CreateFromMem(reinterpret_cast<const uint8_t*>(r.data()), 1024, mv.Volume.get(), -1, RF_COPYBODIES),
        mv.Volume.get()));
    const TSaveInto save(dir.Path, {item.get()});
    const TSaveParams& params = save.Params;
    const std::string target = dir / "secret.bin";
    // In both rows, the encrypted data must never land under the plain file name.
    EXPECT_FALSE(std::filesystem::exists(target)) << "the encrypted bytes were saved as the file";
    if (row.WithEfs) {
      EXPECT_EQ(params.FErrorCount, 0);
      EXPECT_EQ(params.FItemsProcessed, 1);
      EXPECT_EQ(params.FRawFormCount, 1);
      EXPECT_EQ(params.FRawForms, (std::vector<TSaveParams::TRawFormNote>{{target, target + ".$efs"}}));
      EXPECT_TRUE(std::filesystem::exists(target + ".$efs"));
    } else {
      // Without $EFS, the item counts as one RawFormFailed error for target and not as a processed
      // item.
      EXPECT_EQ(params.FItemsProcessed, 0);
      EXPECT_EQ(params.FRawFormCount, 0);
      EXPECT_EQ(params.FErrorCount, 1);
      ASSERT_EQ(params.FFailures.size(), 1u);
      EXPECT_EQ(params.FFailures[0].Kind, TSaveParams::TFailure::RawFormFailed);
      EXPECT_EQ(params.FFailures[0].Path, target);
    }
  }
}

}  // namespace efs_test
