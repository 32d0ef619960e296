// ctest-labels: ntfs-n3
// The structure check of a mounted NTFS volume (what tells a RAID layout that places only the boot
// sector right): a volume as mkntfs and ntfscp made it agrees everywhere; each kind of damage far from
// the boot sector is counted as disagreeing, and bytes from anywhere are judged without harm.

#include <gtest/gtest.h>

#include "fs/ntfs/ntfsattributes.h"
#include "tests/ntfs/ntfstestutil.h"
#include "tests/support/capture_sink.h"
#include "tests/support/structuredamage.h"

namespace structures_test {

// Where the damage goes, found through the volume mounted before it.
struct TPlaces {
  TNTFSVolume& Volume;
  int64_t Cluster(int64_t lcn) const { return lcn * Volume.Params->BytesPerClus; }
  // The $MFT lies in one piece on a volume this young.
  int64_t Record(int64_t no) const { return Cluster(Volume.Params->MetaMftStartLcn) + no * Volume.Params->BytesPerFileRecord; }
  int64_t DataOf(int64_t no) {
    std::unique_ptr<TFileRecord> r(TFileRecord::CreateFromMFTNo(no, &Volume, TRecParse::RF_ATTRIBUTES));
    return r->dataObj ? Cluster(r->dataObj->FirstLCN()) : -1;
  }
  int64_t RootIndex() {
    std::unique_ptr<TFileRecord> r(TFileRecord::CreateFromMFTNo(5, &Volume, TRecParse::RF_ATTRIBUTES));
    TAttribute* a = r->FindAttribute(TAttrType::INDEX_ALLOCATION, 0, 0, "$I30", false, 0);
    return a ? Cluster(a->FirstLCN()) : -1;
  }
};

class NTFSStructures : public LoggedTest {
protected:
  void SetUp() override { InstallLogger(TLogLevel::WARNING); }
};

TEST_F(NTFSStructures, AgreesAsMadeAndCountsEachDamageFarFromTheBootSector) {
  NTFS_REQUIRE_TOOLS();
  TTempDir dir;
  const std::string img = dir / "v.img";
  ASSERT_TRUE(MakeNTFSImage(img, 24));
  std::map<std::string, std::string> files;
  for (int f = 0; f < 6; ++f) files["f" + std::to_string(f) + ".bin"] = RandomBytes(20000 + 7000 * f, f + 1);
  ASSERT_TRUE(FillRoot(img, files, dir));
  const std::string bytes = TTempDir::ReadFile(img);
  const TStructureDamage<TPlaces> cases[] = {
      {"as made", [](TPlaces&, std::vector<uint8_t>&) {}, false},
      {"a record carries another's number",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         ASSERT_EQ(std::memcmp(d.data() + p.Record(64), "FILE", 4), 0);
         d[p.Record(64) + 0x2C] ^= 1;
       },
       true},
      {"a record in use reads empty",
       [](TPlaces& p, std::vector<uint8_t>& d) { std::fill_n(d.begin() + p.Record(65), 1024, 0); }, true},
      {"$MFTMirr differs from the $MFT",
       [](TPlaces& p, std::vector<uint8_t>& d) { d[p.Cluster(p.Volume.Params->MetaMftMirrorStartLcn) + 0x100] ^= 1; },
       true},
      {"$UpCase does not map a to A", [](TPlaces& p, std::vector<uint8_t>& d) { d[p.DataOf(10) + 2 * 'a'] ^= 2; }, true},
      {"$AttrDef does not begin with $STANDARD_INFORMATION",
       [](TPlaces& p, std::vector<uint8_t>& d) { d[p.DataOf(4) + 2] ^= 1; }, true},
      {"the root's index block is no INDX block",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         ASSERT_GT(p.RootIndex(), 0);
         d[p.RootIndex()] = 'X';
       },
       true},
      {"the boot sector's copy at the volume's end differs",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         const int64_t copy = p.Volume.Params->BackupBootSectorOfs;
         ASSERT_EQ(copy + 512, static_cast<int64_t>(d.size()));
         ASSERT_EQ(std::memcmp(d.data() + copy, d.data(), 512), 0);
         d[copy + 0x48] ^= 1;  // the serial number
       },
       true},
      {"the root's first index block carries another block number",
       [](TPlaces& p, std::vector<uint8_t>& d) {
         ASSERT_GT(p.RootIndex(), 0);
         ASSERT_EQ(std::memcmp(d.data() + p.RootIndex(), "INDX", 4), 0);
         d[p.RootIndex() + 0x10] = 1;
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeDisk disk(static_cast<int64_t>(bytes.size() / 512));
    std::memcpy(disk.Data.data(), bytes.data(), disk.Data.size());
    disk.open(false);
    {
      TNTFSVolume before(&disk, nullptr);
      ASSERT_TRUE(before.mount(false));
      TPlaces places{before};
      c.Damage(places, disk.Data);
      if (HasFatalFailure()) return;
    }
    TNTFSVolume volume(&disk, nullptr);
    ASSERT_TRUE(volume.mount(false));
    const TStructureTally tally = volume.checkStructures();
    // The records in use, the mirror, the two system files and the root's index.
    ExpectTally(tally, 30, c.Disagrees);
    disk.close();
  }
  // Everything past the $MFT's first 30 records from elsewhere: judged without harm, found disagreeing.
  TFakeDisk disk(static_cast<int64_t>(bytes.size() / 512));
  std::memcpy(disk.Data.data(), bytes.data(), disk.Data.size());
  disk.open(false);
  int64_t from = 0;
  {
    TNTFSVolume before(&disk, nullptr);
    ASSERT_TRUE(before.mount(false));
    from = TPlaces{before}.Record(30);
  }
  const std::string noise = RandomBytes(disk.Data.size() - static_cast<size_t>(from), 11);
  std::memcpy(disk.Data.data() + from, noise.data(), noise.size());
  TNTFSVolume volume(&disk, nullptr);
  if (volume.mount(false)) {
    EXPECT_GT(volume.checkStructures().Disagree, 0u);
  }
  disk.close();
}

}  // namespace structures_test
