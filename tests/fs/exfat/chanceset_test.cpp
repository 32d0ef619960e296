// ctest-labels: exfat
// A card holding a long H.264 clip, scanned for lost files: the clip's bytes may look like an exFAT entry set
// (a file entry, a stream extension, a name) that names more data than the whole disk holds. Such a set is
// chance bytes, never a find; a set of a size the disk can hold, met the same way, still is one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "core/byteorder.h"
#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/fs/exfat/exfat_fuse.h"
#include "tests/fs/fat/fatfixture.h"
#include "tests/support/fs_tools.h"

namespace chanceset_test {

// A file entry, its stream extension and one name entry, as a driver writes a set (the checksum is not
// one: a scan does not weigh it).
std::string EntrySet(const std::u16string& name, uint32_t firstCluster, uint64_t dataLength) {
  std::string set(96, '\0');
  auto* e = reinterpret_cast<uint8_t*>(set.data());
  e[0] = 0x85;
  e[1] = 2;
  e[4] = 0x20;
  const uint32_t stamp = 0x58A65F20;  // 2024-05-06 11:57:00
  for (int at : {8, 12, 16}) std::memcpy(e + at, &stamp, 4);
  e[32] = 0xC0;
  e[33] = 0x01;
  e[35] = static_cast<uint8_t>(name.size());
  std::memcpy(e + 32 + 8, &dataLength, 8);
  std::memcpy(e + 32 + 20, &firstCluster, 4);
  std::memcpy(e + 32 + 24, &dataLength, 8);
  e[64] = 0xC1;
  for (size_t i = 0; i < name.size() && i < 15; ++i) {
    const auto unit = static_cast<uint16_t>(name[i]);
    std::memcpy(e + 64 + 2 + 2 * i, &unit, 2);
  }
  return set;
}

struct TFind {
  std::string Path;
  int64_t Size;
};

// Every file the lost-file scan of the image lists, by path.
std::vector<TFind> LostFiles(const std::string& image) {
  EnsureTestLogger();
  RegisterAllReaders();
  TImageDisk disk(image);
  std::vector<TFind> out;
  TRecovery engine;
  if (!engine.setDisk(&disk)) return out;
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  if (engine.FRootItem)
    for (const auto& [path, item] : fatfixture::Tree(engine.FRootItem))
      if (!item->isContainer()) out.push_back({path, item->getSize()});
  engine.setDisk(nullptr);
  return out;
}

struct TChanceCase {
  const char* What;
  uint64_t DataLength;
  bool Found;
};

class ChanceSets : public ::testing::TestWithParam<TChanceCase> {};

TEST_P(ChanceSets, ASetNamingMoreThanTheDiskIsNoFind) {
  const TChanceCase& c = GetParam();
  TTempDir temp;
  if (!HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not available";
  const std::string clipPath = temp / "clip.mp4";
  int rc = -1;
  RunCapture({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "testsrc=duration=8:size=320x240:rate=25", "-c:v", "libx264", "-b:v", "2M", "-pix_fmt", "yuv420p", clipPath},
             &rc);
  std::string clip = TTempDir::ReadFile(clipPath);
  if (rc != 0 || clip.size() < 40000) GTEST_SKIP() << "ffmpeg made no H.264 clip";
  // The clip's coded pictures hold, 32-byte aligned as a cluster's entries are, bytes that read as a set.
  const std::string set = EntrySet(u"Qx7rTm2ZpLw9Kd4", 40, c.DataLength);
  clip.replace(clip.size() / 2 / 32 * 32, set.size(), set);

  TExFATFuseVolume card(temp, "card.img", 32 << 20, "32K", "CAMERA");
  SKIP_IF(card.Why());
  ASSERT_TRUE(card.Mkdir("DCIM/100CAM01"));
  ASSERT_TRUE(card.Write("DCIM/100CAM01/MVI_0001.MP4", clip));
  ASSERT_TRUE(card.Finish());

  const std::vector<TFind> finds = LostFiles(card.Image());
  ASSERT_FALSE(finds.empty());
  int named = 0;
  for (const TFind& f : finds) {
    SCOPED_TRACE(f.Path);
    EXPECT_LE(f.Size, int64_t{32} << 20) << "a file larger than the disk is listed";
    if (f.Path.find("Qx7rTm2ZpLw9Kd4") != std::string::npos) ++named;
  }
  // The clip itself is listed, and the set at most once.
  EXPECT_TRUE(std::any_of(finds.begin(), finds.end(), [](const TFind& f) { return f.Path.find("MVI_0001.MP4") != std::string::npos; }));
  if (c.Found)
    EXPECT_EQ(named, 1);
  else
    EXPECT_EQ(named, 0);
}

const TChanceCase kChance[] = {
    {"aLengthOfTenToTheEighteen", 1063959643644491982ull, false},
    {"aLengthJustPastTheDisk", (uint64_t{32} << 20) + 1, false},
    {"aLengthTheDiskHolds", 300000, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChanceSets, ::testing::ValuesIn(kChance),
                         [](const auto& info) { return std::string(info.param.What); });

}  // namespace chanceset_test
