// An ext3 or ext2 volume (64 MiB, 4 KiB blocks) filled with a folder of photos, the folder then removed
// with rm -r: the inodes no longer lead to the photos, only the content search finds them. A photo whose
// blocks lie in two runs is carved from its first run into whatever follows; it is told possibly damaged
// (its structure breaks), and where the carving ran on to the next find or to the volume's end it is cut
// where it broke, never listed as megabytes of blank blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "carving/carvingregister.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/cjpeg.h"
#include "tests/support/tempdir.h"

namespace {

constexpr int64_t kBlock = 4096;

int Run(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code;
}

std::string Photo(const TTempDir& dir, int width, int height, uint32_t seed) {
  return CjpegPhoto(dir, "p", width, height, GradientNoise(width, height, seed, 2, 25), 92);
}

// The runs of data blocks debugfs lists for a file (its indirect blocks left out).
int DataRuns(const std::string& img, const std::string& path) {
  const std::string text = RunCapture({"debugfs", "-R", "stat " + path, img});
  const size_t at = text.find("BLOCKS:");
  if (at == std::string::npos) return 0;
  static const std::regex entry("\\((\\d+)(-(\\d+))?\\):(\\d+)(-(\\d+))?");
  int runs = 0;
  int64_t nextBlock = -1;
  const std::string blocks = text.substr(at);
  for (auto it = std::sregex_iterator(blocks.begin(), blocks.end(), entry); it != std::sregex_iterator(); ++it) {
    const int64_t first = std::stoll((*it)[4]);
    const int64_t last = (*it)[6].matched ? std::stoll((*it)[6]) : first;
    if (first != nextBlock) ++runs;
    nextBlock = last + 1;
  }
  return runs;
}

struct TVolumeMade {
  std::string Image;
  std::string How;
  std::map<std::string, std::string> Photos;  // name -> bytes
  std::map<std::string, int> Runs;            // name -> runs of data blocks it took
};

// Filled through the kernel where it can be mounted; otherwise made from the folder by mke2fs and the
// photos removed with debugfs, which leaves the same photos in two runs (the indirect block between).
TVolumeMade MakeVolume(const TTempDir& dir, const std::string& type, const std::string& error) {
  TVolumeMade v;
  const std::string src = dir / ("src-" + type);
  std::filesystem::create_directories(src + "/DCIM");
  // Two photos under 48 KiB (the direct blocks), four above.
  const int sizes[][2] = {{237, 173}, {262, 188}, {311, 219}, {348, 242}, {385, 265}, {422, 288}};
  for (int n = 1; n <= 6; ++n) {
    const std::string name = "IMG_000" + std::to_string(n) + ".JPG";
    v.Photos[name] = Photo(dir, sizes[n - 1][0], sizes[n - 1][1], uint32_t(n));
    if (v.Photos[name].empty()) return {};
    dir.WriteFile("src-" + type + "/DCIM/" + name, v.Photos[name]);
  }
  const std::string img = dir / (type + ".img");
  { std::ofstream(img, std::ios::binary); }
  if (truncate(img.c_str(), 64 << 20) != 0) return {};
  const std::string mnt = dir / ("mnt-" + type);
  std::filesystem::create_directories(mnt);
  bool kernel = false;
  if (geteuid() == 0 && Run({"mke2fs", "-q", "-F", "-t", type, "-b", "4096", img}) == 0 &&
      Run({"mount", "-o", "loop", img, mnt}) == 0) {
    const bool copied = Run({"cp", "-r", src + "/DCIM", mnt + "/"}) == 0;
    kernel = Run({"umount", mnt}) == 0 && copied;
  }
  if (kernel) {
    for (const auto& [name, bytes] : v.Photos) v.Runs[name] = DataRuns(img, "/DCIM/" + name);
    if (Run({"mount", "-o", "loop", img, mnt}) != 0) return {};
    const bool removed = Run({"rm", "-r", mnt + "/DCIM"}) == 0;
    if (Run({"umount", mnt}) != 0 || !removed) return {};
    v.How = "filled and emptied through the kernel";
  } else {
    if (Run({"mke2fs", "-q", "-F", "-t", type, "-b", "4096", "-d", src, img}) != 0) return {};
    for (const auto& [name, bytes] : v.Photos) {
      v.Runs[name] = DataRuns(img, "/DCIM/" + name);
      if (Run({"debugfs", "-w", "-R", "rm /DCIM/" + name, img}) != 0) return {};
    }
    if (Run({"debugfs", "-w", "-R", "rmdir /DCIM", img}) != 0) return {};
    v.How = "made by mke2fs -d, emptied by debugfs (" + error + ")";
  }
  v.Image = img;
  return v;
}

class CarvedExt : public ::testing::TestWithParam<const char*> {};

TEST_P(CarvedExt, PhotosInTwoRunsAreToldAndCutWhereTheyBreak) {
  for (const char* tool : {"mke2fs", "debugfs", "cjpeg"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool not installed: " << tool;
  EnsureTestLogger();
  const std::string type = GetParam();
  TTempDir dir;
  const TVolumeMade v = MakeVolume(dir, type, geteuid() == 0 ? "no loop mount here" : "not root");
  ASSERT_FALSE(v.Image.empty());
  SCOPED_TRACE(v.How);
  std::map<std::string, std::string> byHash;  // photo hash -> name
  int64_t written = 0;  // every photo's bytes: what the volume holds besides blank blocks
  int twoRuns = 0;
  for (const auto& [name, bytes] : v.Photos) {
    byHash[Sha256Hex(bytes)] = name;
    written += (int64_t(bytes.size()) + kBlock - 1) / kBlock * kBlock + kBlock;
    ASSERT_GE(v.Runs.at(name), 1) << name;
    twoRuns += v.Runs.at(name) > 1;
  }
  ASSERT_GE(twoRuns, 2) << "no photo lies in two runs: the volume shows nothing";

  RegisterAllReaders();
  RegisterCarving();
  TImageDisk disk(v.Image);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();

  TVolumeItemList carved;
  std::set<std::string> whole;  // photos carved exact
  int told = 0;
  std::vector<TVolumeItem*> jpegs;
  std::vector<TVolumeItem*> stack{engine.FRootItem};
  while (!stack.empty()) {
    TVolumeItem* item = stack.back();
    stack.pop_back();
    for (uint32_t i = 0; i < item->getChildCount(true); ++i) stack.push_back(item->getChild(i, true));
    if (auto* raw = dynamic_cast<TRawVolumeItem*>(item); raw && raw->FMimeType == "image/jpeg") jpegs.push_back(raw);
  }
  for (TVolumeItem* item : jpegs) {
    SCOPED_TRACE(item->getName() + " (" + std::to_string(item->getSize()) + " bytes)");
    carved.PushBack(item);
    EXPECT_LE(item->getSize(), written) << "a photo that runs on over blank blocks";
    const auto it = byHash.find(Sha256Hex(ReadAll(item)));
    if (it != byHash.end()) {
      whole.insert(it->second);
      EXPECT_FALSE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "exact but told damaged";
    } else {
      ++told;
      EXPECT_TRUE(item->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole with other bytes";
      EXPECT_EQ(item->doubtReason(), TDoubtReason::StructureBroken);
    }
  }
  for (const auto& [name, bytes] : v.Photos) {
    if (v.Runs.at(name) == 1) EXPECT_TRUE(whole.count(name)) << name << " lies in one run but is not carved exact";
    else EXPECT_FALSE(whole.count(name)) << name;
  }
  EXPECT_EQ(told, twoRuns) << "each photo in two runs is carved once, told";

  // PhotoRec, run on the same volume, keeps exactly the photos listed whole.
  if (HaveTool("photorec")) {
    const std::string out = dir / ("photorec-" + type);
    std::filesystem::create_directories(out);
    RunCapture({"photorec", "/d", out + "/r", "/cmd", v.Image,
                "partition_none,fileopt,everything,disable,jpg,enable,search"});
    std::set<std::string> kept;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out, ec))
      if (e.is_regular_file() && e.path().extension() == ".jpg")
        if (auto it = byHash.find(Sha256Hex(TTempDir::ReadFile(e.path().string()))); it != byHash.end())
          kept.insert(it->second);
    EXPECT_EQ(kept, whole) << "the photos listed whole are those PhotoRec keeps";
  }

  const std::string saved = dir / "saved";
  std::filesystem::create_directories(saved);
  engine.FSavePath = saved;
  engine.doSave(carved);
  EXPECT_EQ(engine.FSaveParams->FPossiblyDamagedCount, told) << "the save tells each of them";
  engine.setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Volumes, CarvedExt, ::testing::Values("ext3", "ext2"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
