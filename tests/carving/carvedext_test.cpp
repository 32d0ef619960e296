// An ext3 or ext2 volume (64 MiB, 4 KiB blocks) filled with a folder of photos, the folder then removed
// with rm -r: the inodes no longer lead to the photos, only the content search finds them. A photo whose
// blocks lie in two runs is carved from its first run into whatever follows; it is told possibly damaged
// (its structure breaks), and where the carving ran on to the next find or to the volume's end it is cut
// where it broke, never listed as megabytes of blank blocks. A photo in one run with its block map among
// its data (after its 12th block, as ext2 and ext3 put it) is carved exact: the search steps over the map.
// The same on a stick with 1 KiB blocks, where photos of a few hundred kilobytes hold several map blocks.
// Photos ext3 deleted, their map blocks zeroed among their data, are carved exact past those zeros where
// their check holds across them, and told as before where it does not.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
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
    if (auto* raw = dynamic_cast<TRawVolumeItem*>(item); raw && raw->mimeType() == "image/jpeg") jpegs.push_back(raw);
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
// exact where its block map is intact, and also where its first indirect block was cleared to zeros (as
// ext3 leaves it) with its double indirect block after it intact; one whose indirect block was cleared and
// whose data block after it a newer file took breaks at its 13th block and is told and cut where it breaks,
// not listed to its end marker.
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
  // The map of one photo cleared, as ext3 leaves it when it frees the file; another's cleared too and its
  // block after the map taken by a newer file.
  const std::string cleared = "IMG_0102.JPG", taken = "IMG_0101.JPG";
  const std::string zeros(1024, '\0');
  for (const std::string& name : {cleared, taken}) {
    const int64_t ind = Ext2IndirectBlock(img, "/DCIM/" + name);
    ASSERT_GT(ind, 0);
    WriteAt(img, ind * 1024, zeros.data(), zeros.size());
    if (name == taken) {
      std::string newer(1024, '\0');
      for (size_t i = 0; i < newer.size(); ++i) newer[i] = static_cast<char>(i * 7 + 3);
      WriteAt(img, (ind + 1) * 1024, newer.data(), newer.size());
    }
  }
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
        if (!raw || raw->mimeType() != "image/jpeg") return;
        SCOPED_TRACE(raw->getName() + " (" + std::to_string(raw->getSize()) + " bytes)");
        const auto it = byHash.find(Sha256Hex(ReadAll(raw)));
        if (it != byHash.end()) {
          exact.insert(it->second);
          EXPECT_FALSE(raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
          return;
        }
        // Only the photo whose block after its cleared map was taken is not exact: told, and cut before
        // its second map.
        EXPECT_TRUE(raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED));
        EXPECT_EQ(raw->doubtReason(), TDoubtReason::StructureBroken);
        EXPECT_LE(raw->getSize(), 268 * 1024) << "listed to its end marker";
        ++toldCut;
      },
      false, true, 0, changed);
  std::set<std::string> expected;
  for (const auto& [name, bytes] : photos)
    if (name != taken) expected.insert(name);
  EXPECT_EQ(exact, expected);
  EXPECT_EQ(toldCut, 1);
  engine.setDisk(nullptr);

  // PhotoRec in its ext2/ext3 mode, on the same stick, keeps no photo exact that is not listed exact.
  if (HaveTool("photorec")) {
    const std::set<std::string> kept = PhotoRecKeeps(dir / "photorec", img, "options,mode_ext2,", byHash);
    EXPECT_TRUE(std::includes(exact.begin(), exact.end(), kept.begin(), kept.end()))
        << "PhotoRec keeps a photo not listed exact";
  }
}

// The inode numbers and indirect blocks debugfs lists for files of an ext2 or ext3 image, and whether each
// file lies in one run with its indirect block right after its 12th block, as ext3 writes a file on a
// fresh volume.
struct TExtFile {
  int64_t Inode = -1;
  int64_t Indirect = -1;
  bool OneRun = false;
};
TExtFile ExtFileOf(const std::string& img, const std::string& path) {
  const std::string text = RunCapture({"debugfs", "-R", "stat " + path, img});
  static const std::regex inode("Inode: (\\d+)"), direct("\\(0-11\\):(\\d+)-(\\d+), \\(IND\\):(\\d+), \\(12[-)]");
  TExtFile f;
  std::smatch m;
  if (std::regex_search(text, m, inode)) f.Inode = std::stoll(m[1]);
  f.Indirect = Ext2IndirectBlock(img, path);
  f.OneRun = std::regex_search(text, m, direct) && std::stoll(m[2]) + 1 == std::stoll(m[3]) && DataRuns(img, path) == 1;
  return f;
}

// A PDF of one page updated `updates` times, each update appending the page, a cross-reference section for it
// and a trailer naming the section before.
std::string UpdatedPdf(int updates) {
  std::string pdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const int64_t second = static_cast<int64_t>(pdf.size());
  pdf += "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n";
  char line[200];
  int64_t prev = -1;
  for (int k = 0; k <= updates; ++k) {
    const int64_t page = static_cast<int64_t>(pdf.size());
    std::snprintf(line, sizeof line, "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 %d] >>\nendobj\n",
                  200 + k % 100);
    pdf += line;
    const int64_t xref = static_cast<int64_t>(pdf.size());
    if (k == 0)
      std::snprintf(line, sizeof line, "xref\n0 4\n0000000000 65535 f \n%010d 00000 n \n%010lld 00000 n \n%010lld 00000 n \n"
                    "trailer\n<< /Size 4 /Root 1 0 R >>\n", 9, static_cast<long long>(second), static_cast<long long>(page));
    else
      std::snprintf(line, sizeof line, "xref\n3 1\n%010lld 00000 n \ntrailer\n<< /Size 4 /Root 1 0 R /Prev %lld >>\n",
                    static_cast<long long>(page), static_cast<long long>(prev));
    pdf += line;
    pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
    prev = xref;
  }
  return pdf;
}

// 30 photos of 65 to 500 KB copied into a 256 MiB ext3 volume of 4 KiB blocks, then deleted, as a user
// does on a card. debugfs writes them as ext3 does on a fresh volume (each in one run, its indirect block
// after its 12th block); they are then deleted as ext3 deletes: the entry and inode freed, the inode's
// block pointers and size zeroed, and the indirect block's entries zeroed, the data left where they lay.
// The inodes lead nowhere; the content search finds each photo, and both the deleted-file scan and the
// formatted-volume scan list every one exact: the zeros where the indirect block stands are stepped over,
// the photo's check holding across them. One photo whose block after its zeroed indirect block a newer
// file took is told, as before. PhotoRec keeps no photo exact that the scans do not. A PDF of 2,000 updates
// deleted with them is exact too: its end search, which reads the disk as it lies, takes a revision
// across the zeros for none of the file's, where its check walks every revision.
TEST(CarvedExtDeleted, PhotosExt3DeletedAreExactPastTheirZeroedIndirectBlocks) {
  for (const char* tool : {"mke2fs", "debugfs", "cjpeg"})
    if (!HaveTool(tool)) GTEST_SKIP() << "tool not installed: " << tool;
  EnsureTestLogger();
  TTempDir dir;
  const std::string img = dir / "card.img";
  { std::ofstream(img, std::ios::binary); }
  ASSERT_EQ(truncate(img.c_str(), 256 << 20), 0);
  ASSERT_EQ(carvedext_test::Run({"mke2fs", "-q", "-F", "-t", "ext3", "-b", "4096", img}), 0);
  std::map<std::string, std::string> photos;  // name -> bytes
  std::string writes = "mkdir DCIM\n";
  for (int n = 0; n < 30; ++n) {
    const std::string name = "IMG_2" + std::to_string(100 + n) + ".JPG";
    const int width = 320 + 19 * n;
    photos[name] = Photo(dir, width, width * 3 / 4, uint32_t(40 + n));
    ASSERT_FALSE(photos[name].empty());
    writes += "write " + dir.WriteFile(name, photos[name]) + " DCIM/" + name + "\n";
  }
  ASSERT_GE(photos.begin()->second.size(), 60u << 10);
  ASSERT_LE(photos.rbegin()->second.size(), 520u << 10);
  const std::string pdf = UpdatedPdf(2000);
  ASSERT_GT(pdf.size(), 300u << 10);
  writes += "write " + dir.WriteFile("UPDATES.PDF", pdf) + " DCIM/UPDATES.PDF\n";
  ASSERT_EQ(carvedext_test::Run({"debugfs", "-w", "-f", dir.WriteFile("writes.txt", writes), img}), 0);
  std::string deletes;
  std::vector<int64_t> indirect;
  std::vector<std::string> inodes;
  std::vector<std::string> deleted;
  for (const auto& [name, bytes] : photos) deleted.push_back(name);
  deleted.push_back("UPDATES.PDF");
  for (const std::string& name : deleted) {
    const TExtFile f = ExtFileOf(img, "/DCIM/" + name);
    ASSERT_GT(f.Inode, 0) << name;
    ASSERT_TRUE(f.OneRun) << name << " is not written as ext3 writes it on a fresh volume";
    indirect.push_back(f.Indirect);
    deletes += "rm /DCIM/" + name + "\n";
    const std::string inode = "<" + std::to_string(f.Inode) + ">";
    for (int b = 0; b < 12; ++b) deletes += "sif " + inode + " block[" + std::to_string(b) + "] 0\n";
    for (const char* map : {"IND", "DIND", "TIND"}) deletes += "sif " + inode + " block[" + map + "] 0\n";
    deletes += "sif " + inode + " size 0\nsif " + inode + " blocks 0\n";
    inodes.push_back(inode);
  }
  ASSERT_EQ(carvedext_test::Run({"debugfs", "-w", "-f", dir.WriteFile("deletes.txt", deletes), img}), 0);
  for (const std::string& inode : inodes) {
    const std::string dump = RunCapture({"debugfs", "-R", "inode_dump -b " + inode, img});
    // Zeros only: one line of them and a mark that the rest repeats it.
    ASSERT_TRUE(!dump.empty() && dump.find_first_not_of("0 .*\n") == std::string::npos)
        << inode << " keeps a block pointer:\n" << dump;
  }
  const std::string zeros(kBlock, '\0');
  for (int64_t block : indirect) WriteAt(img, block * kBlock, zeros.data(), zeros.size());
  // A newer file took the block after one photo's indirect block.
  const std::string taken = std::next(photos.begin(), 7)->first;
  std::string newer(kBlock, '\0');
  for (size_t i = 0; i < newer.size(); ++i) newer[i] = static_cast<char>(i * 13 + 5);
  WriteAt(img, (indirect[7] + 1) * kBlock, newer.data(), newer.size());
  ASSERT_EQ(RunCapture({"debugfs", "-R", "stat /DCIM/" + taken, img}).find("BLOCKS:"), std::string::npos)
      << "the photos are still listed";

  std::map<std::string, std::string> byHash;
  for (const auto& [name, bytes] : photos) byHash[Sha256Hex(bytes)] = name;
  RegisterAllReaders();
  RegisterCarving();
  std::vector<std::set<std::string>> exactIn;  // per scan
  for (const TScanType scan : {TScanType::scanDeletedFiles, TScanType::scanLostFiles}) {
    SCOPED_TRACE(scan == TScanType::scanDeletedFiles ? "deleted-file scan" : "formatted-volume scan");
    TImageDisk disk(img);
    TRecovery engine;
    ASSERT_TRUE(engine.setDisk(&disk));
    engine.FScanType = scan;
    engine.doScan();
    std::set<std::string> exact;
    int told = 0;
    bool changed = false, pdfExact = false;
    engine.FRootItem->walkChildren(
        [&](TVolumeItem* i, bool&, bool&) {
          auto* raw = dynamic_cast<TRawVolumeItem*>(i);
          if (raw && raw->mimeType() == "document/pdf") {
            SCOPED_TRACE(raw->getName() + " (" + std::to_string(raw->getSize()) + " bytes)");
            EXPECT_FALSE(pdfExact) << "listed twice";
            pdfExact = ReadAll(raw) == pdf;
            EXPECT_TRUE(pdfExact) << "the PDF is not its bytes";
            EXPECT_FALSE(raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "the PDF is told";
          }
          if (!raw || raw->mimeType() != "image/jpeg") return;
          SCOPED_TRACE(raw->getName() + " (" + std::to_string(raw->getSize()) + " bytes)");
          const auto it = byHash.find(Sha256Hex(ReadAll(raw)));
          if (it != byHash.end()) {
            EXPECT_TRUE(exact.insert(it->second).second) << "listed twice";
            EXPECT_FALSE(raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "exact but told";
            return;
          }
          EXPECT_TRUE(raw->hasFlag(TVolumeItemFlag::POSSIBLY_DAMAGED)) << "listed whole with other bytes";
          ++told;
        },
        false, true, 0, changed);
    std::set<std::string> expected;
    for (const auto& [name, bytes] : photos)
      if (name != taken) expected.insert(name);
    EXPECT_EQ(exact, expected);
    EXPECT_EQ(told, 1) << "the photo whose block a newer file took";
    EXPECT_TRUE(pdfExact) << "the PDF is not listed exact";
    engine.setDisk(nullptr);
    exactIn.push_back(std::move(exact));
  }
  if (HaveTool("photorec")) {
    const std::set<std::string> kept = PhotoRecKeeps(dir / "photorec", img, "", byHash);
    for (const std::set<std::string>& exact : exactIn) {
      EXPECT_TRUE(std::includes(exact.begin(), exact.end(), kept.begin(), kept.end()))
          << "PhotoRec keeps a photo not listed exact";
      EXPECT_GT(exact.size(), kept.size()) << "no more photos exact than PhotoRec keeps";
    }
  }
}

}  // namespace carvedext_test
