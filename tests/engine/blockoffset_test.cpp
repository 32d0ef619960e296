// Detection of a shifted block offset: real boot sectors and superblocks moved by a few bytes, a
// bogus "H+" that must not win, and the cache that must not hand out bytes read under the old offset.
// ctest-labels: engine-scan

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/recovery.h"
#include "scan_fakes.h"
#include "storage/cacheddisk.h"
#include "storage/imagedisk.h"

namespace blockoffset_test {

class BlockOffsetTest : public ScanTest {
protected:
  // Copies the first bytes of a freshly made file system into a sparse image, shifted by shift bytes.
  std::string ShiftedImage(const std::string& source, int64_t size, uint32_t shift, size_t copyBytes) {
    // The image is sparse and all zero, so the copied bytes are the only data on it and the shift
    // bytes before them read as zeros.
    const std::string path = MakeSparseImage(Dir, "shifted.img", size);
    std::vector<uint8_t> head = ReadAt(source, 0, copyBytes);
    WriteAt(path, shift, head.data(), head.size());
    return path;
  }
  TTempDir Dir;
};

TEST_F(BlockOffsetTest, ShiftedFat32IsFoundAndTheScanSeesItsBootSectorAtZero) {
  const std::string fat = MakeSparseImage(Dir, "fat.img", 40 << 20);
  int rc = -1;
  RunCapture({"mkfs.vfat", "-F", "32", fat}, &rc);
  ASSERT_EQ(rc, 0);
  // Puts an 8-byte name into the FAT boot sector's OEM name field, bytes 3 to 10, before the head
  // is copied.
  WriteAt(fat, 3, "MSWIN4.1", 8);
  // Copies the first MiB to byte 4, so the boot sector's first byte sits at image byte 4 rather
  // than 0.
  const std::string path = ShiftedImage(fat, 40 << 20, 4, 1 << 20);

  auto record = std::make_shared<TScanRecord>();
  RegisterCarvingAnalyser([record](TRecovery* e) { return new TRecordingAnalyser(e, record); });
  // A kind that reads block 0 while mounting, so the cache holds it before the detection runs.
  RegisterFakeKind(TFileSystemType::FAT, TFakeMount::Accept);
  TImageDisk disk(path);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.setOption(TRecoveryOption::autoblockoffsetDetection, true);
  // Limits the scan to 64 sectors of 512 bytes, that is bytes 0 to 32767, which holds the shifted
  // boot sector.
  engine.scanParams->setScanRangeOfs(&disk, 0, 64 * 512);
  engine.doScan();
  // Checks both the disk handed to the engine and the engine's own FDisk, since the scan reads
  // through the latter.
  EXPECT_EQ(disk.physicalBlockOfs, 4u);
  EXPECT_EQ(engine.FDisk->physicalBlockOfs, 4u);
  EXPECT_TRUE(Capture->Contains("FAT bootsector at scanBlk=0, ofs=4 found. Stopping detection."));
  // EB 58 90 is the FAT32 jump that mkfs.vfat writes at byte 0. Block 0 read at offset 4 starts
  // with it; a copy of block 0 still read at offset 0 would start with the four zero bytes
  // instead.
  ASSERT_GE(record->firstBufferAtZero.size(), 3u);
  EXPECT_EQ(record->firstBufferAtZero[0], 0xEB);
  EXPECT_EQ(record->firstBufferAtZero[1], 0x58);
  EXPECT_EQ(record->firstBufferAtZero[2], 0x90);
}

// Each case places bytes on a blank image and names the offset detection must settle on.
struct TOffsetCase {
  const char* name;
  std::function<void(const std::string& image, BlockOffsetTest* test)> prepare;
  uint32_t expected;
};

class OffsetTable : public BlockOffsetTest, public ::testing::WithParamInterface<TOffsetCase> {
public:
  std::string Image() { return Dir / "disk.img"; }
};

// Lays out a 64-byte header: "H+" at 0, the version big-endian at 2 and 3, and the block size
// big-endian at 40 to 43. For example, 4096 is written as 00 00 10 00.
void PutHfsHeader(const std::string& image, int64_t at, uint16_t version, uint32_t blockSize) {
  uint8_t h[64] = {'H', '+'};
  h[2] = static_cast<uint8_t>(version >> 8);
  h[3] = static_cast<uint8_t>(version);
  for (int i = 0; i < 4; ++i) h[40 + i] = static_cast<uint8_t>(blockSize >> (24 - 8 * i));
  WriteAt(image, at, h, sizeof h);
}

TEST_P(OffsetTable, DetectionSettlesOnTheExpectedOffset) {
  MakeSparseImage(Dir, "disk.img", 4 << 20);
  GetParam().prepare(Image(), this);
  TImageDisk disk(Image());
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  // Runs only the detection, without a scan, and reads the settled offset from the disk
  // afterwards.
  engine.detectBlockOffset(engine.FDisk);
  EXPECT_EQ(disk.physicalBlockOfs, GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, OffsetTable,
    ::testing::Values(
        TOffsetCase{"blank keeps the old offset", [](const std::string&, BlockOffsetTest*) {}, 0},
        TOffsetCase{"H+ followed by zeros is no header",
                    [](const std::string& img, BlockOffsetTest*) { WriteAt(img, 50 * 512 + 100, "H+", 2); }, 0},
        TOffsetCase{"H+ with block size 0 is no header",
                    [](const std::string& img, BlockOffsetTest*) { PutHfsHeader(img, 1024 + 100, 4, 0); }, 0},
        TOffsetCase{"HX with an odd block size is no header",
                    [](const std::string& img, BlockOffsetTest*) { PutHfsHeader(img, 1024 + 100, 5, 1536); }, 0},
        TOffsetCase{"HFS+ header shifted by 4",
                    [](const std::string& img, BlockOffsetTest*) { PutHfsHeader(img, 1024 + 4, 4, 4096); }, 4},
        TOffsetCase{"ext2 superblock shifted by 4",
                    [](const std::string& img, BlockOffsetTest*) {
                      // mkfs.ext2 places its superblock at byte 1024, so copying the first 64 KiB
                      // to byte 4 moves it to byte 1028.
                      TTempDir tmp;
                      const std::string fs = MakeSparseImage(tmp, "ext2.img", 4 << 20);
                      int rc = -1;
                      RunCapture({"mkfs.ext2", "-q", "-F", fs}, &rc);
                      ASSERT_EQ(rc, 0);
                      std::vector<uint8_t> head = ReadAt(fs, 0, 64 << 10);
                      WriteAt(img, 4, head.data(), head.size());
                    },
                    4}),
    [](const auto& info) {
      // gtest accepts only letters, digits and underscores in test names, so every other character
      // becomes '_'. For example, "H+ with" becomes "H__with".
      std::string n = info.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(BlockOffsetTest, OldOffsetIsRestoredWhenNothingIsFound) {
  MakeSparseImage(Dir, "disk.img", 1 << 20);
  TImageDisk disk(Dir / "disk.img");
  // A nonzero starting offset on a blank image shows that a failed detection puts back the value
  // it began with instead of leaving 0.
  disk.physicalBlockOfs = 8;
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.detectBlockOffset(engine.FDisk);
  EXPECT_EQ(disk.physicalBlockOfs, 8u);
  EXPECT_TRUE(Capture->Contains("using old physicalofs=8 for the main scan."));
}

}  // namespace blockoffset_test
