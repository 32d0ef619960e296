// An ext3 or ext2 volume (64 MiB, 4 KiB blocks) filled with a folder of photos, the folder then removed
// with rm -r: the inodes no longer lead to the photos, only the content search finds them. A photo whose
// blocks lie in two runs is carved from its first run into whatever follows; it is told possibly damaged
// (its structure breaks), and where the carving ran on to the next find or to the volume's end it is cut
// where it broke, never listed as megabytes of blank blocks. A photo in one run with its block map among
// its data (after its 12th block, as ext2 and ext3 put it) is carved exact: the search steps over the map.
// The same on a stick with 1 KiB blocks, where photos of a few hundred kilobytes hold several map blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <set>

#include "carving/carvingregister.h"
#include "carving/rawvolumeitem.h"
#include "engine/recovery.h"
#include "readers/registerreaders.h"
#include "storage/imagedisk.h"
#include "tests/engine/scan_fakes.h"
#include "tests/support/fs_tools.h"
#include "tests/support/run_capture.h"
#include "tests/support/cjpeg.h"
#include "tests/support/tempdir.h"

namespace carvedext_test {

constexpr int64_t kBlock = 4096;

int Run(const std::vector<std::string>& args) {
  int code = -1;
  RunCapture(args, &code);
  return code;
}

std::string Photo(const TTempDir& dir, int width, int height, uint32_t seed) {
  return CjpegPhoto(dir, "p", width, height, GradientNoise(width, height, seed, 2, 25), 92);
}

// The runs of data blocks debugfs lists for a file: a block map block that stands between two runs of
// data joins them, as the content search steps over it; one kept elsewhere is left out.
int DataRuns(const std::string& img, const std::string& path) {
  const std::string text = RunCapture({"debugfs", "-R", "stat " + path, img});
  const size_t at = text.find("BLOCKS:");
  if (at == std::string::npos) return 0;
  static const std::regex entry("\\(([0-9]+|IND|DIND|TIND)(-(\\d+))?\\):(\\d+)(-(\\d+))?");
  int runs = 0;
  int64_t nextBlock = -1;
  const std::string blocks = text.substr(at);
  for (auto it = std::sregex_iterator(blocks.begin(), blocks.end(), entry); it != std::sregex_iterator(); ++it) {
    const int64_t first = std::stoll((*it)[4]);
    const int64_t last = (*it)[6].matched ? std::stoll((*it)[6]) : first;
    const bool map = !std::isdigit(static_cast<unsigned char>((*it)[1].str()[0]));
    // A map block kept elsewhere is no part of the data's run.
    if (map && first != nextBlock) continue;
    if (first != nextBlock) ++runs;
    nextBlock = last + 1;
  }
  return runs;
}

// The photos (by hash) that PhotoRec, with its JPEG search alone and the options given, saves exact.
std::set<std::string> PhotoRecKeeps(const std::string& out, const std::string& image, const std::string& options,
                                    const std::map<std::string, std::string>& byHash) {
  std::filesystem::create_directories(out);
  RunCapture({"photorec", "/d", out + "/r", "/cmd", image,
              "partition_none," + options + "fileopt,everything,disable,jpg,enable,search"});
  std::set<std::string> kept;
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(out, ec))
    if (e.is_regular_file() && e.path().extension() == ".jpg")
      if (auto it = byHash.find(Sha256Hex(TTempDir::ReadFile(e.path().string()))); it != byHash.end())
        kept.insert(it->second);
  return kept;
}

const std::string kByKernel = "filled and emptied through the kernel";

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
    v.How = kByKernel;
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
  // mke2fs -d writes each photo in one run with its block map among its data, which the search steps
  // over: only the kernel's allocator splits them.
  if (twoRuns < 2 && v.How != kByKernel) GTEST_SKIP() << "every photo lies in one run: " << v.How;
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
      // Broken where other bytes follow its first run, incomplete where blank space does.
      EXPECT_TRUE(item->doubtReason() == TDoubtReason::StructureBroken ||
                  item->doubtReason() == TDoubtReason::EndMissing)
          << int(item->doubtReason());
    }
  }
  for (const auto& [name, bytes] : v.Photos) {
    if (v.Runs.at(name) == 1) EXPECT_TRUE(whole.count(name)) << name << " lies in one run but is not carved exact";
    else EXPECT_FALSE(whole.count(name)) << name;
  }
  EXPECT_EQ(told, twoRuns) << "each photo in two runs is carved once, told";

  // PhotoRec, run on the same volume, keeps exactly the photos listed whole.
  if (HaveTool("photorec"))
    EXPECT_EQ(PhotoRecKeeps(dir / ("photorec-" + type), v.Image, "", byHash), whole)
        << "the photos listed whole are those PhotoRec keeps";

  const std::string saved = dir / "saved";
  std::filesystem::create_directories(saved);
  engine.FSavePath = saved;
  engine.doSave(carved);
  EXPECT_EQ(engine.FSaveParams->FPossiblyDamagedCount, told) << "the save tells each of them";
  engine.setDisk(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Volumes, CarvedExt, ::testing::Values("ext3", "ext2"),
                         [](const auto& info) { return std::string(info.param); });

// A stick of 1 KiB blocks as debugfs and mke2fs write it: each photo of more than 12 blocks holds its
// indirect block after its 12th block, one of more than 268 blocks its double indirect block and a further
// indirect block after each 256 blocks. Some photos are deleted. A formatted-volume scan lists every photo
// exact where its block map is intact; one whose map was cleared breaks at its 13th block and is told and
// cut where it breaks, not listed to its end marker.
TEST(CarvedExtSmallBlocks, PhotosAreExactAcrossTheirBlockMaps) {
  for (const char* tool : {"mke2fs", "debugfs", "cjpeg"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool not installed: " << tool;
  EnsureTestLogger();
  TTempDir dir;
  std::filesystem::create_directories(dir / "src/DCIM");
  // From under 12 blocks to about 1.2 MiB (five indirect blocks and a double indirect one).
  const int sizes[][2] = {{120, 80}, {300, 220}, {640, 480}, {1024, 768}, {1400, 1050}};
  std::map<std::string, std::string> photos;
  for (int n = 0; n < 5; ++n) {
    const std::string name = "IMG_010" + std::to_string(n) + ".JPG";
    photos[name] = Photo(dir, sizes[n][0], sizes[n][1], uint32_t(10 + n));
    ASSERT_FALSE(photos[name].empty());
    dir.WriteFile("src/DCIM/" + name, photos[name]);
  }
  ASSERT_GT(photos["IMG_0104.JPG"].size(), 300u << 10) << "the largest photo needs a double indirect block";
  const std::string img = dir / "stick.img";
  { std::ofstream(img, std::ios::binary); }
  ASSERT_EQ(truncate(img.c_str(), 32 << 20), 0);
  ASSERT_EQ(carvedext_test::Run({"mke2fs", "-q", "-F", "-t", "ext3", "-b", "1024", "-d", dir / "src", img}), 0);
  // The map of one photo cleared, as a file system may leave it when it frees the file.
  const std::string cleared = "IMG_0102.JPG";
  const int64_t ind = Ext2IndirectBlock(img, "/DCIM/" + cleared);
  ASSERT_GT(ind, 0);
  const std::string zeros(1024, '\0');
  WriteAt(img, ind * 1024, zeros.data(), zeros.size());
  for (const char* gone : {"IMG_0101.JPG", "IMG_0103.JPG"})
    ASSERT_EQ(carvedext_test::Run({"debugfs", "-w", "-R", std::string("rm /DCIM/") + gone, img}), 0);

  RegisterAllReaders();
  RegisterCarving();
  TImageDisk disk(img);
  TRecovery engine;
  ASSERT_TRUE(engine.setDisk(&disk));
  engine.FScanType = TScanType::scanLostFiles;
  engine.doScan();
  std::map<std::string, std::string> byHash;
  for (const auto& [name, bytes] : photos) byHash[Sha256Hex(bytes)] = name;
  std::set<std::string> exact;
  int toldCut = 0;
  bool changed = false;
  engine.FRootItem->walkChildren(
      [&](TVolumeItem* i, bool&, bool&) {
        auto* raw = dynamic_cast<TRawVolumeItem*>(i);
        if (!raw || raw->FMimeType != "image/jpeg") return;
        SCOPED_TRACE(raw->getName() + " (" + std::to_string(raw->getSize()) + " bytes)");
        const auto it = byHash.find(Sha256Hex(ReadAll(raw)));
        if (it != byHash.end()) {
          exact.insert(it->second);
          EXPECT_FALSE(raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
          return;
        }
        // Only the photo with the cleared map is not exact: told, and cut before its second map.
        EXPECT_TRUE(raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
        EXPECT_EQ(raw->doubtReason(), TDoubtReason::StructureBroken);
        EXPECT_LE(raw->getSize(), 268 * 1024) << "listed to its end marker";
        ++toldCut;
      },
      false, true, 0, changed);
  std::set<std::string> expected;
  for (const auto& [name, bytes] : photos)
    if (name != cleared) expected.insert(name);
  EXPECT_EQ(exact, expected);
  EXPECT_EQ(toldCut, 1);
  engine.setDisk(nullptr);

  // PhotoRec in its ext2/ext3 mode, on the same stick, keeps the same photos exact.
  if (HaveTool("photorec"))
    EXPECT_EQ(PhotoRecKeeps(dir / "photorec", img, "options,mode_ext2,", byHash), exact)
        << "the photos listed exact are those PhotoRec keeps";
}

}  // namespace carvedext_test
